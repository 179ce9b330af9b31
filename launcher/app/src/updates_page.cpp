// Page 7: the installed version, the last check and its result, the button
// that checks again or installs the newer release with the updater's
// progress under it, the check-on-start setting, and the release notes of
// the releases newer than this one.  The page keeps nothing between frames:
// it draws from the last check, the check task and the updater's status.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "launcher/app/app.h"
#include "launcher/app/errors.h"
#include "launcher/app/release_notes.h"
#include "launcher/log.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"
#include "launcher/updates/http_client.h"

namespace launcher {
namespace {

// The web page that lists every release of the project.
constexpr std::string_view kReleaseHistoryUrl = "https://github.com/Brakmoor/Corvane/releases";

// Colours are packed as ImGui's default order has them, alpha first, then blue, green and red:
// kFailure has red 0xf0 in its lowest byte, and kCardFill's 0xed makes the card about 93% opaque.
constexpr uint32_t kCardFill = 0xed151212;
constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kMuted = 0xffb2a9a9;
constexpr uint32_t kLabel = 0xff9c9393;
constexpr uint32_t kBody = 0xffd0c9c9;
constexpr uint32_t kFailure = 0xff6b7bf0;
constexpr uint32_t kSuccess = 0xff89c45b;

const TextStyle kPageTitleStyle{kOswaldBold, 40.0f, 0.0f};
const TextStyle kCardTitleStyle{kOswaldBold, 26.0f, 0.0f};
const TextStyle kSubtitleStyle{kSourceSansRegular, 14.0f, 0.0f};
const TextStyle kCellLabelStyle{kSourceSansBold, 12.0f, 0.1f};
const TextStyle kCellValueStyle{kOswaldSemiBold, 20.0f, 0.0f};
const TextStyle kSmallStyle{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kButtonStyle{kOswaldBold, 20.0f, 0.05f};
const TextStyle kSettingLabelStyle{kSourceSansBold, 15.0f, 0.0f};
const TextStyle kLinkStyle{kSourceSansBold, 14.0f, 0.0f};
const TextStyle kNotesPanelHeadingStyle{kOswaldBold, 24.0f, 0.0f};
const TextStyle kPlaceholderStyle{kSourceSansRegular, 15.0f, 0.0f};
const TextStyle kReleaseHeaderStyle{kSourceSansBold, 12.0f, 0.1f};

// The line box of the card's title: kCardTitleStyle's size of 26 times a line height of 1.1, or
// 28.6 units. Change it together with that style.
constexpr float kTitleBox = 26.0f * 1.1f;
constexpr double kMiB = 1048576.0;

// One decimal is kept, so 1572864 bytes give "1.5". Even the largest 64-bit count needs 16
// characters, which fits the buffer.
std::string Mib(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(bytes) / kMiB);
  return text;
}

}  // namespace

// A release's date in the launcher's language, or the first ten characters
// of its published text when they are not a date and time.
std::string App::ReleaseDateText(const Release& release) const {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // All six numbers must be read, or the raw text is used. What follows the seconds is not looked
  // at, so a trailing "Z" does no harm.
  if (std::sscanf(release.published.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour,
                  &minute, &second) == 6) {
    std::tm utc{};
    // std::tm counts years from 1900 and months from 0: May 2024 becomes 124 and 4.
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    // timegm reads the fields as UTC whatever the local time zone is; mktime would shift the date
    // by the zone's offset.
    const std::time_t stamp = timegm(&utc);
    // -1 is timegm's error value. The lower bound is 1601-01-01, where file times begin; an
    // earlier stamp would turn negative before the cast to unsigned.
    if (stamp != static_cast<std::time_t>(-1) && stamp >= -11644473600LL) {
      // Seconds since 1970 become 100-nanosecond steps since 1601: a stamp of 0 gives
      // 116444736000000000, the constant that LastCheckText adds.
      const uint64_t filetime = (static_cast<uint64_t>(stamp + 11644473600LL)) * 10000000ull;
      const std::string text = FormatDate(filetime, language_);
      if (!text.empty()) return text;
    }
  }
  // Also reached when FormatDate returns nothing. A text shorter than ten characters is returned
  // whole, and an empty one stays empty.
  return release.published.substr(0, 10);
}

std::string App::LastCheckText() const {
  const int64_t stamp = options_.launcher_last_update_check;
  // Zero or less stands for no check so far. PollUpdateCheck sets the stamp after a successful
  // check, so failed ones do not show here.
  if (stamp <= 0) return texts_[22];
  const uint64_t filetime = static_cast<uint64_t>(stamp) * 10000000ull + 116444736000000000ull;
  std::string text = FormatDate(filetime, language_);
  const std::time_t time = static_cast<std::time_t>(stamp);
  std::tm local{};
  // If the local time cannot be worked out, the date stands without hours and minutes.
  if (localtime_r(&time, &local) != nullptr)
    text += FormatText(" %02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

// The order of the tests decides what wins: a running check hides the last result, a newer release
// comes before a failure, and the installed version is the title only when there is no result at
// all. UpdatesPage picks the subtitle, the tile and the icon in the same order, so the two must
// change together.
std::string UpdateStateTitle(const LauncherTexts& texts, bool checking, const UpdateCheck* check,
                             const Release* newer) {
  if (checking) return texts[449];
  if (newer != nullptr) return FormatText(texts[233], ReleaseTagShown(newer->tag).c_str());
  if (check != nullptr && !check->ok) return texts[451];
  if (check != nullptr) return texts[380];
  return FormatText(texts[9], std::string(kLauncherVersion).c_str());
}

// Heights are worked out before anything is drawn on a card, because its fill has to lie under its
// contents. The status is copied once, so the layout, the button and the progress line of one
// frame agree even if the updater moves on meanwhile.
void App::UpdatesPage(const ImRect& area) {
  const ReleaseVersion running = ParseVersion(kLauncherVersion);
  const bool checking = update_task_.Running();
  // Points into the stored result. A press on the button only starts a new check, whose result
  // PollUpdateCheck stores in a later frame, so the pointer holds for this whole call.
  const UpdateCheck* check = last_update_check_ ? &*last_update_check_ : nullptr;
  const Release* newer = check != nullptr ? check->NewerRelease(running) : nullptr;
  const UpdateStatus status = updater_ ? updater_->Status() : UpdateStatus{};
  const std::string version(kLauncherVersion);
  ImDrawList* draw = ImGui::GetWindowDrawList();

  const float left = area.Min.x + Scaled(40);
  const float card_width = Scaled(520);
  DrawText(kPageTitleStyle, ImVec2(left, area.Min.y + Scaled(24)), kText,
           Ellipsize(kPageTitleStyle, ToUpper(texts_[212]), card_width));

  // Status card: which state, then its height, then its contents.
  std::string title, subtitle;
  // These values serve the state without any result; each branch below replaces what differs.
  uint32_t tile = WithAlpha(colour::kAccent, 0.14f);
  Icon icon = Icon::kRedo;
  uint32_t icon_colour = colour::kAccent;
  uint32_t subtitle_colour = kMuted;
  title = UpdateStateTitle(texts_, checking, check, newer);
  if (checking) {
    subtitle = texts_[450];
    // No icon, because the turning arc is drawn on the tile instead.
    icon = Icon::kNone;
  } else if (newer != nullptr) {
    subtitle =
        FormatText(texts_[226], ReleaseDateText(*newer).c_str(), Mib(newer->archive_size).c_str());
    tile = colour::kAccent;
    icon = Icon::kArrowDown;
    icon_colour = colour::kOnAccent;
  } else if (check != nullptr && !check->ok) {
    subtitle = check->rate_limited ? std::string(texts_[225])
                                   : FormatText(texts_[224], check->error.c_str());
    tile = WithAlpha(kFailure, 0.16f);
    icon = Icon::kAlert;
    icon_colour = subtitle_colour = kFailure;
  } else if (check != nullptr) {
    subtitle = texts_[214];
    tile = WithAlpha(kSuccess, 0.16f);
    icon = Icon::kCheck;
    icon_colour = kSuccess;
  } else {
    subtitle = texts_[219];
  }
  const float inner_left = left + Scaled(24);
  const float inner_right = left + card_width - Scaled(24);
  const float inner_width = inner_right - inner_left;
  // The text starts after the tile's 56 units and a gap of 16. At scale 1 that leaves 520 - 48 -
  // 72 = 400 units up to inner_right.
  const float text_left = inner_left + Scaled(56 + 16);
  // With the last argument false the text is measured and not drawn. The drawing call further down
  // must keep the same style, width and line spacing, or the text will not fit the height reserved
  // here.
  const float subtitle_height =
      DrawWrappedText(kSubtitleStyle, ImVec2(0, 0), inner_right - text_left, 1.35f, subtitle_colour,
                      subtitle, false);
  // The taller of the tile and the text wins. At scale 1 a subtitle 19 high makes 28.6 + 4 + 19 =
  // 51.6, so the tile's 56 holds; one 38 high makes 70.6 and stretches the card.
  const float header = std::max(Scaled(56), Scaled(kTitleBox + 4) + subtitle_height);
  const float cell_height =
      Scaled(12 + 12) + LineHeight(kCellLabelStyle) + Scaled(4) + LineHeight(kCellValueStyle);
  // The range takes in a failure, whose reason is shown in the same place, and relies on the
  // states being numbered in the order of the work.
  const bool updater_block =
      status.state >= UpdateStatus::kDownloading && status.state <= UpdateStatus::kFailed;
  // A gap, one line of text, a gap of 8 and the bar's 6. These must match the steps of y in the
  // updater's block at the end of this card. A failure draws no bar but keeps its room.
  const float block_height = Scaled(14) + LineHeight(kSmallStyle) + Scaled(8 + 6);
  const float card_top = area.Min.y + Scaled(80);
  // Adds up the same parts, in the same order, that y moves through below: header, cells, the
  // button's 56 and the updater's block, with 24 at both ends. A new row needs its height here as
  // well.
  const float card_height = Scaled(24) + header + Scaled(18) + cell_height + Scaled(18) +
                            Scaled(56) + (updater_block ? block_height : 0.0f) + Scaled(24);
  const ImRect card(left, card_top, left + card_width, card_top + card_height);
  FillRect(card, kCardFill, 14.0f);
  StrokeRect(card, 0x1affffffu, 14.0f, 1.0f);

  float y = card_top + Scaled(24);
  {
    const ImRect tile_rect(inner_left, std::floor(y + (header - Scaled(56)) * 0.5f),
                           inner_left + Scaled(56), 0);
    const ImRect tile_box(tile_rect.Min,
                          ImVec2(tile_rect.Min.x + Scaled(56), tile_rect.Min.y + Scaled(56)));
    FillRect(tile_box, tile, 12.0f);
    if (checking) {
      // The arc is 4.7 radians long, about 269 degrees, and turns at 5 radians a second. IsActive
      // holds while the check runs, so frames keep coming to move it.
      const float start = 5.0f * static_cast<float>(ImGui::GetTime());
      draw->PathArcTo(tile_box.GetCenter(), Scaled(10.5f), start, start + 4.7f, 32);
      draw->PathStroke(colour::kAccent, 0, Scaled(2.4f));
    } else {
      DrawIcon(icon, ImVec2(tile_box.Min.x + Scaled(14), tile_box.Min.y + Scaled(14)), 28,
               icon_colour, 2.4f, false);
    }
    const float text_block = Scaled(kTitleBox + 4) + subtitle_height;
    // Centres title and subtitle as one block. With a header of 56 and a block of 51.6 the title
    // starts 2.2 units down, before rounding to a whole pixel.
    const float title_top = std::floor(y + (header - text_block) * 0.5f);
    DrawText(kCardTitleStyle, ImVec2(text_left, title_top), kText,
             Ellipsize(kCardTitleStyle, title, inner_right - text_left), Scaled(kTitleBox));
    DrawWrappedText(kSubtitleStyle, ImVec2(text_left, title_top + Scaled(kTitleBox + 4)),
                    inner_right - text_left, 1.35f, subtitle_colour, subtitle);
  }
  y += header + Scaled(18);
  {
    // Two equal cells with a gap of 10: at scale 1, (472 - 10) / 2 = 231 each.
    const float cell_width = (inner_width - Scaled(10)) * 0.5f;
    const struct {
      size_t label;
      std::string value;
    } cells[] = {{453, version}, {452, LastCheckText()}};
    for (int c = 0; c < 2; ++c) {
      const float cell_left = inner_left + c * (cell_width + Scaled(10));
      const ImRect cell(cell_left, y, cell_left + cell_width, y + cell_height);
      FillRect(cell, 0x0dffffffu, 8.0f);
      const float room = cell_width - Scaled(28);
      const ImVec2 label_at(cell_left + Scaled(14), y + Scaled(12));
      DrawText(kCellLabelStyle, label_at, kLabel,
               Ellipsize(kCellLabelStyle, ToUpper(texts_[cells[c].label]), room));
      const ImVec2 value_at(label_at.x, label_at.y + LineHeight(kCellLabelStyle) + Scaled(4));
      const std::string value = Ellipsize(kCellValueStyle, cells[c].value, room);
      DrawText(kCellValueStyle, value_at, kText, value);
      if (c == 0) {
        const std::string framework =
            FormatText(texts_[10], std::string(kLauncherWriterVersion).c_str());
        const float x = value_at.x + MeasureText(kCellValueStyle, value).x + Scaled(10);
        // The writer's version is shown after the launcher's only if it fits whole before the
        // cell's edge; otherwise it is left out, not shortened.
        if (x + MeasureText(kSmallStyle, framework).x <= cell.Max.x - Scaled(12)) {
          // On the value's baseline: both lines end at the same descent.
          const float baseline = value_at.y + LineHeight(kCellValueStyle) * 0.8f;
          DrawText(kSmallStyle, ImVec2(x, baseline - LineHeight(kSmallStyle) * 0.8f), kMuted,
                   framework);
        }
      }
    }
  }
  y += cell_height + Scaled(18);
  {
    // Unlike updater_block this range ends at done and leaves out a failure: a finished update
    // keeps the button off, while a failed one can be started again.
    const bool busy =
        status.state >= UpdateStatus::kDownloading && status.state <= UpdateStatus::kDone;
    const bool enabled = !checking && !busy;
    // A newer release is tested first, so its label stays while another check runs, though the
    // button is then disabled.
    const char* label = newer != nullptr   ? texts_[227]
                        : checking         ? texts_[449]
                        : check != nullptr ? texts_[455]
                                           : texts_[213];
    const ImRect button(inner_left, y, inner_right, y + Scaled(56));
    const ImGuiID id = ImGui::GetID("##update_button");
    const HitFlags hit = HitTarget(id, button, enabled);
    // Names the button as the page's first item to focus; Frame prefers it to the first one the
    // focus frame found.
    page_focus_item_ = id;
    uint32_t fill = colour::kAccent;
    if (hit.hovered) fill = Brighten(fill);
    if (!enabled) fill = WithAlpha(fill, 0.6f);
    FillRect(button, fill, 10.0f);
    const std::string text = ToUpper(label);
    const float glyph = PadGlyphSize(kPromptConfirm, 26.0f);
    const float text_room = inner_width - glyph - Scaled(12) - Scaled(32);
    // Shortened before the pair is measured, so glyph and label are centred by the width that is
    // really drawn. The 32 units taken from the room stay free at the sides.
    const std::string shown = Ellipsize(kButtonStyle, text, text_room);
    const float pair = glyph + Scaled(12) + MeasureText(kButtonStyle, shown).x;
    const float x = std::floor(button.GetCenter().x - pair * 0.5f);
    DrawPadGlyph(kPromptConfirm, ImVec2(x, std::floor(button.GetCenter().y - Scaled(13))), 26.0f,
                 true);
    DrawText(kButtonStyle, ImVec2(x + glyph + Scaled(12), button.Min.y), colour::kOnAccent, shown,
             button.GetHeight());
    if (hit.nav_focused) DrawFocusRing(button, 10.0f);
    if (hit.pressed && enabled) {
      // The same test that chose the label chooses the action, so the button does what it says
      // within this frame.
      if (newer != nullptr) {
        LogLine("update: starting for %s", newer->tag.c_str());
        updater_->Start(*newer, program_folder_);
      } else {
        CheckForUpdatesNow();
      }
    }
    y = button.Max.y;
  }
  if (updater_block) {
    y += Scaled(14);
    std::string line;
    switch (status.state) {
      case UpdateStatus::kDownloading:
        line = FormatText(texts_[228], Mib(status.done).c_str(), Mib(status.total).c_str());
        break;
      case UpdateStatus::kVerifying:
        line = texts_[229];
        break;
      case UpdateStatus::kInstalling:
      case UpdateStatus::kDone:
        line = texts_[230];
        break;
      // Inside updater_block only the failed state is left for this case. The updater's own
      // message is the fallback; the three known reasons replace it with a text in the launcher's
      // language.
      default: {
        std::string reason = status.message;
        if (status.reason == UpdateStatus::kNoChecksum) reason = texts_[236];
        if (status.reason == UpdateStatus::kChecksumMismatch) reason = texts_[237];
        if (status.reason == UpdateStatus::kFileInUse)
          reason = FormatText(texts_[238], status.detail.c_str());
        line = FormatText(texts_[231], reason.c_str());
        break;
      }
    }
    const bool failed = status.state == UpdateStatus::kFailed;
    DrawText(kSmallStyle, ImVec2(inner_left, y), failed ? kFailure : kBody,
             Ellipsize(kSmallStyle, line, inner_width));
    y += LineHeight(kSmallStyle) + Scaled(8);
    if (!failed) {
      // The bar is full while verifying, installing and done, and only a download moves it: 30 of
      // 120 MiB gives 0.25. A total of 0 shows an empty bar and avoids the division.
      float fraction = 1.0f;
      if (status.state == UpdateStatus::kDownloading)
        fraction = status.total != 0 ? static_cast<float>(static_cast<double>(status.done) /
                                                          static_cast<double>(status.total))
                                     : 0.0f;
      DrawProgressBar(ImRect(inner_left, y, inner_right, y + Scaled(6)), fraction, 0x1fffffffu,
                      colour::kAccent);
    }
  }

  // Settings card.
  {
    // Hangs from the status card's bottom edge, so it moves down when the updater's block or a
    // longer subtitle makes that card taller.
    const float top = card.Max.y + Scaled(16);
    // The 36 is 18 above and 18 below; the rest are the label, a gap of 2, the hint, a gap of 14
    // and the link.
    const float height = Scaled(36) + LineHeight(kSettingLabelStyle) + Scaled(2) +
                         LineHeight(kSmallStyle) + Scaled(14) + LineHeight(kLinkStyle);
    const ImRect box(left, top, left + card_width, top + height);
    FillRect(box, kCardFill, 14.0f);
    StrokeRect(box, 0x14ffffffu, 14.0f, 1.0f);
    const float row_left = left + Scaled(20);
    const float row_right = left + card_width - Scaled(20);
    const float row_top = top + Scaled(18);
    const float row_height = LineHeight(kSettingLabelStyle) + Scaled(2) + LineHeight(kSmallStyle);
    const ImRect row(row_left, row_top, row_right, row_top + row_height);
    // The whole row takes the press, text included, not just the box at its right end.
    const HitFlags hit = HitTargetById("##check_on_start", row, true);
    const float text_room = row.GetWidth() - Scaled(22 + 12);
    DrawText(kSettingLabelStyle, row.Min, kText,
             Ellipsize(kSettingLabelStyle, texts_[218], text_room));
    // The status card uses this text too, as its subtitle before there is a result, so new wording
    // shows in both places.
    DrawText(kSmallStyle, ImVec2(row.Min.x, row.Min.y + LineHeight(kSettingLabelStyle) + Scaled(2)),
             kMuted, Ellipsize(kSmallStyle, texts_[219], text_room));
    const float box_top = std::floor(row.GetCenter().y - Scaled(11));
    const ImRect check_box(row.Max.x - Scaled(22), box_top, row.Max.x, box_top + Scaled(22));
    if (options_.launcher_check_updates) {
      FillRect(check_box, colour::kAccent, 4.0f);
      DrawIcon(Icon::kCheck, ImVec2(check_box.Min.x + Scaled(3), check_box.Min.y + Scaled(3)), 16,
               colour::kOnAccent, 3.0f, false);
    } else {
      FillRect(check_box, 0xb30d0a0au, 4.0f);
      StrokeRect(check_box, 0x5affffffu, 4.0f, 1.5f);
    }
    if (hit.nav_focused) DrawFocusRing(row, 6.0f);
    const float link_top = row.Max.y + Scaled(14);
    if (LinkButton("##history", ImVec2(row_left, link_top), texts_[239], 14.0f))
      OpenUrlWithShell(kReleaseHistoryUrl);
    // The box above was drawn with the old value, so a redraw is asked for to show the new one.
    // The option is saved at once.
    if (hit.pressed) {
      options_.launcher_check_updates = !options_.launcher_check_updates;
      SaveOptions();
      RequestRedraw();
    }
  }

  // Release notes.
  const ImRect panel(card.Max.x + Scaled(24), area.Min.y + Scaled(24), area.Max.x - Scaled(40),
                     area.Max.y - Scaled(20));
  // No more than the two margins of 24 would be left, so the panel is skipped. At scale 1 the area
  // must be wider than 584 + 48 + 40 = 672 units for the notes to appear.
  if (panel.GetWidth() <= Scaled(48)) return;
  FillRect(panel, kCardFill, 14.0f);
  StrokeRect(panel, 0x14ffffffu, 14.0f, 1.0f);
  const float panel_left = panel.Min.x + Scaled(24);
  const float panel_right = panel.Max.x - Scaled(24);
  const float panel_top = panel.Min.y + Scaled(24);
  const std::string heading =
      Ellipsize(kNotesPanelHeadingStyle, ToUpper(texts_[454]), panel_right - panel_left);
  DrawText(kNotesPanelHeadingStyle, ImVec2(panel_left, panel_top), kText, heading);
  std::vector<const Release*> shown;
  // While a new check runs, the last good result goes on being listed. With nothing newer, the
  // running version's own notes are shown if the result has them; otherwise the list stays empty
  // and a placeholder is drawn.
  if (check != nullptr && check->ok) {
    for (const Release& release : check->releases)
      if (IsNewer(release.version, running)) shown.push_back(&release);
    if (shown.empty()) {
      if (const Release* own = check->FindRelease(running)) shown.push_back(own);
    }
  }
  const float heading_line = LineHeight(kNotesPanelHeadingStyle);
  if (!shown.empty()) {
    const float heading_end =
        panel_left + MeasureText(kNotesPanelHeadingStyle, heading).x + Scaled(12);
    // Takes the first listed release and is cut to what the heading leaves free. The room is held
    // at 0 or more, since a long heading can reach the panel's edge.
    const std::string when = Ellipsize(
        kSmallStyle,
        ReleaseTagShown(shown.front()->tag) + " \xc2\xb7 " + ReleaseDateText(*shown.front()),
        std::max(0.0f, panel_right - heading_end));
    if (!when.empty()) {
      const float width = MeasureText(kSmallStyle, when).x;
      const float baseline = panel_top + heading_line * 0.8f;
      DrawText(kSmallStyle, ImVec2(panel_right - width, baseline - LineHeight(kSmallStyle) * 0.8f),
               kMuted, when);
    }
  }
  // Reaches 8 units further right than the heading, and the notes' width is cut by 16 below, which
  // keeps the text clear of the area's right edge.
  const ImRect body(panel_left, panel_top + heading_line + Scaled(16), panel.Max.x - Scaled(16),
                    panel.Max.y - Scaled(24));
  if (body.GetHeight() <= 0.0f) return;
  if (shown.empty()) {
    const float spacing = 1.5f;
    const std::vector<WrappedLine> lines =
        WrapText(kPlaceholderStyle, checking ? texts_[223] : texts_[221], panel_right - panel_left);
    // Must be the same text that was wrapped above, as each line holds only a begin and an end
    // within it.
    const std::string_view text = checking ? texts_[223] : texts_[221];
    float line_y = body.Min.y;
    const float advance = spacing * kPlaceholderStyle.size * UiScale();
    for (const WrappedLine& line : lines) {
      // Stops before a line that would cross the bottom. At scale 1 a line takes 1.5 * 15 = 22.5
      // units, so a body 50 high shows two.
      if (line_y + advance > body.Max.y) break;
      DrawText(kPlaceholderStyle, ImVec2(panel_left, line_y), kBody,
               text.substr(line.begin, line.end - line.begin), advance);
      line_y += advance;
    }
    // Leaves before BeginScrollArea, so there is no EndScrollArea to call on this path.
    return;
  }
  BeginScrollArea("##notes", body);
  {
    // The cursor's place on the screen moves with the scrolling, so text placed from it scrolls
    // too.
    const float start = ImGui::GetCursorScreenPos().y;
    const float width = ImGui::GetContentRegionAvail().x - Scaled(16);
    float notes_y = start;
    for (size_t i = 0; i < shown.size(); ++i) {
      // A single release needs no header here, as its tag and date already stand beside the
      // panel's heading.
      if (shown.size() > 1) {
        if (i > 0) notes_y += Scaled(18);
        const std::string header =
            Ellipsize(kReleaseHeaderStyle, FormatText(texts_[222], shown[i]->tag.c_str()), width);
        DrawText(kReleaseHeaderStyle, ImVec2(body.Min.x, notes_y), kLabel, header);
        notes_y += LineHeight(kReleaseHeaderStyle) + Scaled(12);
      }
      // The notes are drawn at a given place and their height comes back, which puts the next
      // release below them.
      notes_y += DrawReleaseNotes(shown[i]->notes, ImVec2(body.Min.x, notes_y), width);
    }
    ImGui::SetCursorScreenPos(ImVec2(body.Min.x, start));
    // The text was drawn at fixed places, which tells ImGui nothing of its size. This empty item,
    // from the start to the last line, gives the area the height it can scroll over; it is at
    // least 1 even for empty notes.
    ImGui::Dummy(ImVec2(1.0f, std::max(1.0f, notes_y - start)));
  }
  EndScrollArea();
}

}  // namespace launcher
