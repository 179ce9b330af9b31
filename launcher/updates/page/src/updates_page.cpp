// The Updates page, as a sequence of its parts: the status card (its state,
// the version cells, the button and the updater's progress), the settings
// card and the release notes panel.
#include "launcher/updates/page/updates_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "launcher/log.h"
#include "launcher/options/options.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"
#include "launcher/updates/http_client.h"
#include "launcher/updates/page/release_notes.h"
#include "platform/local_time.h"
#include "profile_store/profile_store.h"

namespace launcher {
namespace {

// The web page that lists every release of the project.
constexpr std::string_view kReleaseHistoryUrl = "https://github.com/Brakmoor/Corvane/releases";

// These colours are packed the way ImGui packs them by default, with alpha in the top byte, then
// blue, green and red. For instance, kFailure 0xff6b7bf0 has red 0xf0, green 0x7b and blue 0x6b at
// full alpha, so it reads as a light red.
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

// The page's measures, in points.
struct UpdatesLayout {
  float left = 40;         // of the status and settings cards
  float card_width = 520;  // of both cards
  float title_top = 24;
  float card_top = 80;      // of the status card
  float padding = 24;       // inside the status card
  float tile = 56;          // the state's tile, and the button's height
  float tile_gap = 16;      // between the tile and the title
  float gap = 18;           // between the status card's rows
  float cell_gap = 10;      // between the two version cells
  float settings_gap = 16;  // between the status and settings cards
  float panel_gap = 24;     // between the cards and the notes panel
};
// The measures are unscaled, so each use passes through Scaled before it meets a screen position.
// At a scale of 1 the status card's inner width is 520 - 2 * 24 = 472, and its title has 472 - 56
// - 16 = 400.
constexpr UpdatesLayout kLayout;

// 26 is the size in kCardTitleStyle, giving a box 28.6 points high. StatusFrame measures with it
// and StatusHeader draws with it, so a new title size has to be entered here too.
constexpr float kTitleBox = 26.0f * 1.1f;
constexpr double kMiB = 1048576.0;

// One decimal is kept, so 1572864 bytes gives "1.5". The largest uint64_t value comes to 14 digits
// before the point, which fits the buffer.
std::string Mib(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(bytes) / kMiB);
  return text;
}

// A release's date in the launcher's language, or the first ten characters
// of its published text when they are not a date and time.
std::string ReleaseDateText(const Release& release, int language) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // All six fields must be read for the text to count as a date and time. Whatever follows the
  // seconds, such as a trailing "Z", is not looked at, and the fields are taken as UTC.
  if (std::sscanf(release.published.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour,
                  &minute, &second) == 6) {
    std::tm utc{};
    // std::tm counts years from 1900 and months from 0, so 2024-05 becomes 124 and 4.
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    std::time_t stamp = 0;
    // 11644473600 is the number of seconds from 1601-01-01, where FILETIME starts, to 1970-01-01.
    // The lower bound keeps the sum below from going negative before it is cast to unsigned; a
    // FILETIME counts in 100 ns units, hence the factor of ten million.
    if (platform::TimeOfUtc(utc, stamp) && stamp >= -11644473600LL) {
      const uint64_t filetime = (static_cast<uint64_t>(stamp + 11644473600LL)) * 10000000ull;
      const std::string text = FormatDate(filetime, language);
      if (!text.empty()) return text;
    }
  }
  // Reached when parsing, the time conversion or the formatting gives nothing usable.
  // "2024-05-01T10:00:00Z" would give "2024-05-01", and a text shorter than ten characters comes
  // back whole.
  return release.published.substr(0, 10);
}

// What the status card shows for the state of the check and the updater,
// and the measures of its rows.
struct StatusCard {
  // Borrowed from the check result in the view, not owned by the card, and null when there is no
  // newer release. It has to be set before StatusState runs, which chooses the title and the
  // colours by it.
  const Release* newer = nullptr;
  std::string title;
  std::string subtitle;
  // These defaults are what a running check and a launcher without any check result show; the
  // other states replace them in StatusState.
  uint32_t tile = WithAlpha(colour::kAccent, 0.14f);
  Icon icon = Icon::kRedo;
  uint32_t icon_colour = colour::kAccent;
  uint32_t subtitle_colour = kMuted;
  float inner_left = 0, inner_right = 0, inner_width = 0, text_left = 0;
  float subtitle_height = 0, header = 0, cell_height = 0, block_height = 0;
  // Set in StatusFrame, which then makes the card taller by block_height. UpdatesPage draws the
  // progress block under the same flag, so the space and the content appear together.
  bool updater_block = false;
  ImRect rect;
};

// The card's state: which title, subtitle, tile and icon.
void StatusState(const LauncherTexts& texts, int language, const UpdatesView& view,
                 StatusCard& card) {
  const bool checking = view.checking;
  const UpdateCheck* check = view.check;
  card.title = UpdateStateTitle(texts, checking, check, card.newer);
  // The branches follow the same priority as UpdateStateTitle: a running check first, then a newer
  // release, a failed check, a successful check and finally no check. Keep the two in step, or the
  // title and the subtitle will describe different states.
  if (checking) {
    card.subtitle = texts[450];
    // StatusHeader draws the spinner in place of an icon while a check runs.
    card.icon = Icon::kNone;
  } else if (card.newer != nullptr) {
    card.subtitle = FormatText(texts[226], ReleaseDateText(*card.newer, language).c_str(),
                               Mib(card.newer->archive_size).c_str());
    card.tile = colour::kAccent;
    card.icon = Icon::kArrowDown;
    card.icon_colour = colour::kOnAccent;
  } else if (check != nullptr && !check->ok) {
    // Being rate limited has a message of its own; other failures put the check's error text into
    // the subtitle.
    card.subtitle = check->rate_limited ? std::string(texts[225])
                                        : FormatText(texts[224], check->error.c_str());
    card.tile = WithAlpha(kFailure, 0.16f);
    card.icon = Icon::kAlert;
    card.icon_colour = card.subtitle_colour = kFailure;
  } else if (check != nullptr) {
    card.subtitle = texts[214];
    card.tile = WithAlpha(kSuccess, 0.16f);
    card.icon = Icon::kCheck;
    card.icon_colour = kSuccess;
  } else {
    card.subtitle = texts[219];
  }
}

// The card's rows measured, and its frame drawn.
void StatusFrame(const UpdatesView& view, const ImRect& area, StatusCard& card) {
  const float left = area.Min.x + Scaled(kLayout.left);
  const float card_width = Scaled(kLayout.card_width);
  card.inner_left = left + Scaled(kLayout.padding);
  card.inner_right = left + card_width - Scaled(kLayout.padding);
  card.inner_width = card.inner_right - card.inner_left;
  card.text_left = card.inner_left + Scaled(kLayout.tile + kLayout.tile_gap);
  // Only the height is wanted here: the final false asks for measuring without drawing, so the
  // position does not matter. Width, style and the 1.35 line spacing must equal those in
  // StatusHeader, or the wrapped text will not fit the height reserved for it. The subtitle must
  // already be set.
  card.subtitle_height =
      DrawWrappedText(kSubtitleStyle, ImVec2(0, 0), card.inner_right - card.text_left, 1.35f,
                      card.subtitle_colour, card.subtitle, false);
  // The row is as high as the taller of the tile and the text block. At a scale of 1 the title
  // takes 28.6 + 4 = 32.6, so a subtitle higher than 23.4 makes the text block outgrow the
  // 56-point tile.
  card.header = std::max(Scaled(kLayout.tile), Scaled(kTitleBox + 4) + card.subtitle_height);
  card.cell_height =
      Scaled(12 + 12) + LineHeight(kCellLabelStyle) + Scaled(4) + LineHeight(kCellValueStyle);
  // The range test depends on the order of the enumerators in UpdateStatus: the states that show
  // progress or a failure must lie between these two.
  card.updater_block =
      view.status.state >= UpdateStatus::kDownloading && view.status.state <= UpdateStatus::kFailed;
  // This mirrors the steps in UpdaterProgress: 14 above the line, the line itself, 8 below it and
  // a bar 6 high. A failure draws no bar but keeps its space.
  card.block_height = Scaled(14) + LineHeight(kSmallStyle) + Scaled(8 + 6);
  const float card_top = area.Min.y + Scaled(kLayout.card_top);
  // The sum repeats the steps by which UpdatesPage moves y down the card. A row or gap added there
  // must be added here too, or the content will run past the frame.
  const float card_height = Scaled(kLayout.padding) + card.header + Scaled(kLayout.gap) +
                            card.cell_height + Scaled(kLayout.gap) + Scaled(kLayout.tile) +
                            (card.updater_block ? card.block_height : 0.0f) +
                            Scaled(kLayout.padding);
  card.rect = ImRect(left, card_top, left + card_width, card_top + card_height);
  // The frame is drawn before the rows because later drawing covers earlier drawing.
  FillRect(card.rect, kCardFill, 14.0f);
  StrokeRect(card.rect, 0x1affffffu, 14.0f, 1.0f);
}

// The state's tile (a spinner while checking), its title and subtitle.
void StatusHeader(const UpdatesView& view, const StatusCard& card, float y) {
  // Only the top left corner of this rectangle is used; tile_box below builds the real square from
  // it. Rounding down puts the tile's top on a whole pixel.
  const ImRect tile_rect(card.inner_left,
                         std::floor(y + (card.header - Scaled(kLayout.tile)) * 0.5f),
                         card.inner_left + Scaled(kLayout.tile), 0);
  const ImRect tile_box(tile_rect.Min, ImVec2(tile_rect.Min.x + Scaled(kLayout.tile),
                                              tile_rect.Min.y + Scaled(kLayout.tile)));
  FillRect(tile_box, card.tile, 12.0f);
  if (view.checking) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The angle grows by 5 radians a second, a full turn in about 1.26 seconds. The arc spans 4.7
    // radians, roughly three quarters of a circle, which leaves the gap that makes the turning
    // visible.
    const float start = 5.0f * static_cast<float>(ImGui::GetTime());
    draw->PathArcTo(tile_box.GetCenter(), Scaled(10.5f), start, start + 4.7f, 32);
    draw->PathStroke(colour::kAccent, 0, Scaled(2.4f));
  } else {
    // An icon of 28 inset by 14 on each side is centred in the tile of 56.
    DrawIcon(card.icon, ImVec2(tile_box.Min.x + Scaled(14), tile_box.Min.y + Scaled(14)), 28,
             card.icon_colour, 2.4f, false);
  }
  const float text_block = Scaled(kTitleBox + 4) + card.subtitle_height;
  // The title and subtitle are centred as one block within the row, so a short text lines up with
  // the middle of the tile.
  const float title_top = std::floor(y + (card.header - text_block) * 0.5f);
  DrawText(kCardTitleStyle, ImVec2(card.text_left, title_top), kText,
           Ellipsize(kCardTitleStyle, card.title, card.inner_right - card.text_left),
           Scaled(kTitleBox));
  DrawWrappedText(kSubtitleStyle, ImVec2(card.text_left, title_top + Scaled(kTitleBox + 4)),
                  card.inner_right - card.text_left, 1.35f, card.subtitle_colour, card.subtitle);
}

// The installed version (with the profile writer's beside it when it fits)
// and the last check, side by side.
void VersionCells(PageShell& shell, const StatusCard& card, float y) {
  const LauncherTexts& texts = shell.texts();
  const float cell_width = (card.inner_width - Scaled(kLayout.cell_gap)) * 0.5f;
  // The order matters: the loop treats the first entry as the installed version and places the
  // writer's version beside it.
  const struct {
    size_t label;
    std::string value;
  } cells[] = {
      {453, std::string(kLauncherVersion)},
      {452, LastCheckText(texts, shell.language(), shell.options().launcher_last_update_check)}};
  for (int c = 0; c < 2; ++c) {
    const float cell_left = card.inner_left + c * (cell_width + Scaled(kLayout.cell_gap));
    const ImRect cell(cell_left, y, cell_left + cell_width, y + card.cell_height);
    FillRect(cell, 0x0dffffffu, 8.0f);
    // The 28 is the cell's padding of 14 on both sides. At a scale of 1 a cell is (472 - 10) / 2 =
    // 231 wide, leaving 203 for text.
    const float room = cell_width - Scaled(28);
    const ImVec2 label_at(cell_left + Scaled(14), y + Scaled(12));
    DrawText(kCellLabelStyle, label_at, kLabel,
             Ellipsize(kCellLabelStyle, ToUpper(texts[cells[c].label]), room));
    const ImVec2 value_at(label_at.x, label_at.y + LineHeight(kCellLabelStyle) + Scaled(4));
    const std::string value = Ellipsize(kCellValueStyle, cells[c].value, room);
    DrawText(kCellValueStyle, value_at, kText, value);
    if (c == 0) {
      const std::string framework =
          FormatText(texts[10], std::string(kLauncherWriterVersion).c_str());
      const float x = value_at.x + MeasureText(kCellValueStyle, value).x + Scaled(10);
      // The writer's version is left out altogether, not shortened, when it would come closer than
      // 12 points to the cell's right edge.
      if (x + MeasureText(kSmallStyle, framework).x <= cell.Max.x - Scaled(12)) {
        // On the value's baseline: both lines end at the same descent.
        const float baseline = value_at.y + LineHeight(kCellValueStyle) * 0.8f;
        DrawText(kSmallStyle, ImVec2(x, baseline - LineHeight(kSmallStyle) * 0.8f), kMuted,
                 framework);
      }
    }
  }
}

// The button that installs the newer release or checks again; the bottom
// of the button.
float UpdateButton(PageShell& shell, const UpdatesView& view, const StatusCard& card, float y,
                   UpdatesRequest& request) {
  const LauncherTexts& texts = shell.texts();
  // This also depends on the order of the enumerators. Whether a failed update can be started
  // again rests on kFailed lying outside the range from kDownloading to kDone.
  const bool busy =
      view.status.state >= UpdateStatus::kDownloading && view.status.state <= UpdateStatus::kDone;
  const bool enabled = !view.checking && !busy;
  // A known newer release decides the label first, so the install label stays during a new check
  // although the button is then disabled. The card's title puts the running check first instead.
  const char* label = card.newer != nullptr   ? texts[227]
                      : view.checking         ? texts[449]
                      : view.check != nullptr ? texts[455]
                                              : texts[213];
  const ImRect button(card.inner_left, y, card.inner_right, y + Scaled(kLayout.tile));
  const ImGuiID id = ImGui::GetID("##update_button");
  const HitFlags hit = HitTarget(id, button, enabled);
  shell.SetPageFocusItem(id);
  uint32_t fill = colour::kAccent;
  if (hit.hovered) fill = Brighten(fill);
  if (!enabled) fill = WithAlpha(fill, 0.6f);
  FillRect(button, fill, 10.0f);
  const std::string text = ToUpper(label);
  const float glyph = PadGlyphSize(kPromptConfirm, 26.0f);
  // The room left for the label is the inner width less the glyph, the gap of 12 after it and 32
  // for the margins. With a glyph 26 wide at a scale of 1 that is 472 - 26 - 12 - 32 = 402.
  const float text_room = card.inner_width - glyph - Scaled(12) - Scaled(32);
  const std::string shown = Ellipsize(kButtonStyle, text, text_room);
  // The glyph, gap and label are measured together so that they are centred as one group; the
  // label must be shortened before this.
  const float pair = glyph + Scaled(12) + MeasureText(kButtonStyle, shown).x;
  const float x = std::floor(button.GetCenter().x - pair * 0.5f);
  DrawPadGlyph(kPromptConfirm, ImVec2(x, std::floor(button.GetCenter().y - Scaled(13))), 26.0f,
               true);
  DrawText(kButtonStyle, ImVec2(x + glyph + Scaled(12), button.Min.y), colour::kOnAccent, shown,
           button.GetHeight());
  if (hit.nav_focused) DrawFocusRing(button, 10.0f);
  // The button starts nothing itself. It fills in the request that UpdatesPage returns, and
  // without a press the request keeps its default value. The release in an install request is a
  // borrowed pointer, valid only while the check result it points into lives.
  if (hit.pressed && enabled) {
    if (card.newer != nullptr) {
      request = {UpdatesRequest::kInstall, card.newer};
    } else {
      request = {UpdatesRequest::kCheckNow, nullptr};
    }
  }
  return button.Max.y;
}

// The updater's line (downloaded, verifying, installing, or why it failed)
// and its progress bar.
void UpdaterProgress(const LauncherTexts& texts, const UpdateStatus& status, const StatusCard& card,
                     float y) {
  y += Scaled(14);
  std::string line;
  switch (status.state) {
    case UpdateStatus::kDownloading:
      line = FormatText(texts[228], Mib(status.done).c_str(), Mib(status.total).c_str());
      break;
    case UpdateStatus::kVerifying:
      line = texts[229];
      break;
    case UpdateStatus::kInstalling:
    case UpdateStatus::kDone:
      line = texts[230];
      break;
    // The updater's own message is the fallback reason. The three known reasons replace it with
    // one of the launcher's texts, and a file in use also names the detail. The result is then
    // wrapped in the general failure line.
    default: {
      std::string reason = status.message;
      if (status.reason == UpdateStatus::kNoChecksum) reason = texts[236];
      if (status.reason == UpdateStatus::kChecksumMismatch) reason = texts[237];
      if (status.reason == UpdateStatus::kFileInUse)
        reason = FormatText(texts[238], status.detail.c_str());
      line = FormatText(texts[231], reason.c_str());
      break;
    }
  }
  const bool failed = status.state == UpdateStatus::kFailed;
  DrawText(kSmallStyle, ImVec2(card.inner_left, y), failed ? kFailure : kBody,
           Ellipsize(kSmallStyle, line, card.inner_width));
  y += LineHeight(kSmallStyle) + Scaled(8);
  if (!failed) {
    // Verifying, installing and done show a full bar, since only the download has a measured
    // share. 3 MiB of 12 MiB gives 0.25; a total of zero gives an empty bar and avoids a division
    // by zero.
    float fraction = 1.0f;
    if (status.state == UpdateStatus::kDownloading)
      fraction = status.total != 0 ? static_cast<float>(static_cast<double>(status.done) /
                                                        static_cast<double>(status.total))
                                   : 0.0f;
    DrawProgressBar(ImRect(card.inner_left, y, card.inner_right, y + Scaled(6)), fraction,
                    0x1fffffffu, colour::kAccent);
  }
}

// The check-on-start setting and the link to every release, under the
// status card.
void SettingsCard(PageShell& shell, const ImRect& status_card) {
  const LauncherTexts& texts = shell.texts();
  // A reference, so the toggle at the end of this method changes the shell's own options, which
  // SaveOptions is then asked to save.
  Options& options = shell.options();
  const float left = status_card.Min.x;
  const float card_width = Scaled(kLayout.card_width);
  const float top = status_card.Max.y + Scaled(kLayout.settings_gap);
  // 36 is the padding of 18 above and below. The rest repeats the rows drawn below: label, gap of
  // 2, small text, gap of 14 and link.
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
  // The whole row is the target, so a press on the label toggles the setting as well as one on the
  // box.
  const HitFlags hit = HitTargetById("##check_on_start", row, true);
  // Keeps the texts clear of the check box, which is 22 wide, with a gap of 12 before it.
  const float text_room = row.GetWidth() - Scaled(22 + 12);
  DrawText(kSettingLabelStyle, row.Min, kText,
           Ellipsize(kSettingLabelStyle, texts[218], text_room));
  DrawText(kSmallStyle, ImVec2(row.Min.x, row.Min.y + LineHeight(kSettingLabelStyle) + Scaled(2)),
           kMuted, Ellipsize(kSmallStyle, texts[219], text_room));
  const float box_top = std::floor(row.GetCenter().y - Scaled(11));
  const ImRect check_box(row.Max.x - Scaled(22), box_top, row.Max.x, box_top + Scaled(22));
  if (options.launcher_check_updates) {
    FillRect(check_box, colour::kAccent, 4.0f);
    DrawIcon(Icon::kCheck, ImVec2(check_box.Min.x + Scaled(3), check_box.Min.y + Scaled(3)), 16,
             colour::kOnAccent, 3.0f, false);
  } else {
    FillRect(check_box, 0xb30d0a0au, 4.0f);
    StrokeRect(check_box, 0x5affffffu, 4.0f, 1.5f);
  }
  if (hit.nav_focused) DrawFocusRing(row, 6.0f);
  const float link_top = row.Max.y + Scaled(14);
  if (LinkButton("##history", ImVec2(row_left, link_top), texts[239], 14.0f))
    shell.OpenUrl(kReleaseHistoryUrl);
  // The box above was drawn with the old value, so the redraw is needed for the change to show.
  if (hit.pressed) {
    options.launcher_check_updates = !options.launcher_check_updates;
    shell.SaveOptions();
    shell.RequestRedraw();
  }
}

// The releases whose notes the panel shows: those newer than this one, else
// this one's own.
std::vector<const Release*> ShownReleases(const UpdateCheck* check, const ReleaseVersion& running) {
  // The pointers lead into the check result, which must outlive the list. Without a successful
  // check the list is empty, and NotesPanel then shows the placeholder.
  std::vector<const Release*> shown;
  if (check != nullptr && check->ok) {
    // The order of the check's releases is kept, and NotesHeading names the first one. Running 1.2
    // with 1.4, 1.3 and 1.2 listed gives 1.4 and 1.3; with only 1.2 and 1.1 listed, nothing is
    // newer and 1.2 is shown alone.
    for (const Release& release : check->releases)
      if (IsNewer(release.version, running)) shown.push_back(&release);
    if (shown.empty()) {
      if (const Release* own = check->FindRelease(running)) shown.push_back(own);
    }
  }
  return shown;
}

// The panel's heading, with the first shown release's tag and date at its
// right; the heading's line height.
float NotesHeading(PageShell& shell, const std::vector<const Release*>& shown, float panel_left,
                   float panel_right, float panel_top) {
  const std::string heading =
      Ellipsize(kNotesPanelHeadingStyle, ToUpper(shell.texts()[454]), panel_right - panel_left);
  DrawText(kNotesPanelHeadingStyle, ImVec2(panel_left, panel_top), kText, heading);
  const float heading_line = LineHeight(kNotesPanelHeadingStyle);
  if (!shown.empty()) {
    const float heading_end =
        panel_left + MeasureText(kNotesPanelHeadingStyle, heading).x + Scaled(12);
    // The bytes \xc2\xb7 are the middle dot in UTF-8. The text gets only the space left after the
    // heading, held at zero or more when the heading fills the panel, and is skipped if shortening
    // leaves nothing.
    const std::string when = Ellipsize(kSmallStyle,
                                       ReleaseTagShown(shown.front()->tag) + " \xc2\xb7 " +
                                           ReleaseDateText(*shown.front(), shell.language()),
                                       std::max(0.0f, panel_right - heading_end));
    if (!when.empty()) {
      const float width = MeasureText(kSmallStyle, when).x;
      const float baseline = panel_top + heading_line * 0.8f;
      DrawText(kSmallStyle, ImVec2(panel_right - width, baseline - LineHeight(kSmallStyle) * 0.8f),
               kMuted, when);
    }
  }
  return heading_line;
}

// Without notes to show: what is being waited for, line by line while the
// lines fit.
void NotesPlaceholder(const LauncherTexts& texts, bool checking, const ImRect& body,
                      float panel_left, float panel_right) {
  const float spacing = 1.5f;
  const std::vector<WrappedLine> lines =
      WrapText(kPlaceholderStyle, checking ? texts[223] : texts[221], panel_right - panel_left);
  // The wrapped lines hold offsets into the text, so this must choose the same text that was
  // passed to WrapText above.
  const std::string_view text = checking ? texts[223] : texts[221];
  float line_y = body.Min.y;
  const float advance = spacing * kPlaceholderStyle.size * UiScale();
  for (const WrappedLine& line : lines) {
    // Stops before a line that would cross the bottom edge. At a scale of 1 a line advances 1.5 *
    // 15 = 22.5, so a body 50 high shows two lines.
    if (line_y + advance > body.Max.y) break;
    DrawText(kPlaceholderStyle, ImVec2(panel_left, line_y), kBody,
             text.substr(line.begin, line.end - line.begin), advance);
    line_y += advance;
  }
}

// The shown releases' notes in a scrolling area, each under its tag when
// there are several.
void NotesList(const LauncherTexts& texts, const std::vector<const Release*>& shown,
               const ImRect& body) {
  BeginScrollArea("##notes", body);
  {
    // The cursor's screen position moves with the scrolling, so notes placed from it scroll too,
    // while the horizontal position comes from the fixed body.
    const float start = ImGui::GetCursorScreenPos().y;
    const float width = ImGui::GetContentRegionAvail().x - Scaled(16);
    float notes_y = start;
    for (size_t i = 0; i < shown.size(); ++i) {
      // A single release needs no header, because the panel's heading already shows its tag.
      if (shown.size() > 1) {
        if (i > 0) notes_y += Scaled(18);
        const std::string header =
            Ellipsize(kReleaseHeaderStyle, FormatText(texts[222], shown[i]->tag.c_str()), width);
        DrawText(kReleaseHeaderStyle, ImVec2(body.Min.x, notes_y), kLabel, header);
        notes_y += LineHeight(kReleaseHeaderStyle) + Scaled(12);
      }
      notes_y += DrawReleaseNotes(shown[i]->notes, ImVec2(body.Min.x, notes_y), width);
    }
    // The notes are placed at explicit positions, so the cursor is put back and an item of their
    // full height is added. That tells ImGui how tall the content is and so how far it can scroll;
    // the height is at least 1 even for empty notes.
    ImGui::SetCursorScreenPos(ImVec2(body.Min.x, start));
    ImGui::Dummy(ImVec2(1.0f, std::max(1.0f, notes_y - start)));
  }
  EndScrollArea();
}

// The release notes panel right of the cards, when there is room for it.
void NotesPanel(PageShell& shell, const UpdatesView& view, const ReleaseVersion& running,
                const ImRect& status_card, const ImRect& area) {
  const ImRect panel(status_card.Max.x + Scaled(kLayout.panel_gap), area.Min.y + Scaled(24),
                     area.Max.x - Scaled(40), area.Max.y - Scaled(20));
  // 48 is the padding of 24 on both sides, so a narrower panel would have no width for text. At a
  // scale of 1 the panel starts at 584 and ends 40 before the right edge, so the area must be
  // wider than 672.
  if (panel.GetWidth() <= Scaled(48)) return;
  FillRect(panel, kCardFill, 14.0f);
  StrokeRect(panel, 0x14ffffffu, 14.0f, 1.0f);
  const float panel_left = panel.Min.x + Scaled(24);
  const float panel_right = panel.Max.x - Scaled(24);
  const float panel_top = panel.Min.y + Scaled(24);
  const std::vector<const Release*> shown = ShownReleases(view.check, running);
  const float heading_line = NotesHeading(shell, shown, panel_left, panel_right, panel_top);
  const ImRect body(panel_left, panel_top + heading_line + Scaled(16), panel.Max.x - Scaled(16),
                    panel.Max.y - Scaled(24));
  // With no height left under the heading, the panel keeps its frame and heading only.
  if (body.GetHeight() <= 0.0f) return;
  if (shown.empty()) {
    NotesPlaceholder(shell.texts(), view.checking, body, panel_left, panel_right);
    return;
  }
  NotesList(shell.texts(), shown, body);
}

}  // namespace

std::string LastCheckText(const LauncherTexts& texts, int language, int64_t stamp) {
  // Zero or a negative stamp counts as no recorded check.
  if (stamp <= 0) return texts[22];
  // Turns Unix seconds into a FILETIME: ten million units of 100 ns per second, plus the distance
  // from 1601 to 1970. A stamp of 1700000000 becomes 133444736000000000.
  const uint64_t filetime = static_cast<uint64_t>(stamp) * 10000000ull + 116444736000000000ull;
  std::string text = FormatDate(filetime, language);
  const std::time_t time = static_cast<std::time_t>(stamp);
  std::tm local{};
  // The time is added only if the conversion to local time works; otherwise the date stands alone.
  if (platform::LocalTime(time, local))
    text += FormatText(" %02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

std::string ReleaseTagShown(std::string_view tag) {
  // Drops a single leading letter, so "v1.4.0" becomes "1.4.0". A tag that is just "v" stays as it
  // is, so this never empties a tag.
  if (tag.size() > 1 && (tag[0] == 'v' || tag[0] == 'V')) tag.remove_prefix(1);
  return std::string(tag);
}

std::string UpdateStateTitle(const LauncherTexts& texts, bool checking, const UpdateCheck* check,
                             const Release* newer) {
  // A running check hides an earlier result, whether that was a newer release or a failure. The
  // tests on check guard against null, which stands for no result yet.
  if (checking) return texts[449];
  if (newer != nullptr) return FormatText(texts[233], ReleaseTagShown(newer->tag).c_str());
  if (check != nullptr && !check->ok) return texts[451];
  if (check != nullptr) return texts[380];
  return FormatText(texts[9], std::string(kLauncherVersion).c_str());
}

UpdatesRequest UpdatesPage(PageShell& shell, const UpdatesView& view, const ImRect& area) {
  const ReleaseVersion running = ParseVersion(kLauncherVersion);
  const LauncherTexts& texts = shell.texts();
  UpdatesRequest request;
  const float left = area.Min.x + Scaled(kLayout.left);
  DrawText(kPageTitleStyle, ImVec2(left, area.Min.y + Scaled(kLayout.title_top)), kText,
           Ellipsize(kPageTitleStyle, ToUpper(texts[212]), Scaled(kLayout.card_width)));

  StatusCard card;
  // The pointer stays within the check result of the view, so neither the card nor the returned
  // request may be used after that result is gone.
  card.newer = view.check != nullptr ? view.check->NewerRelease(running) : nullptr;
  // The order is fixed: StatusState sets the subtitle, StatusFrame measures it and draws the
  // background, and the rows are then drawn over it using those measures.
  StatusState(texts, shell.language(), view, card);
  StatusFrame(view, area, card);
  float y = card.rect.Min.y + Scaled(kLayout.padding);
  StatusHeader(view, card, y);
  y += card.header + Scaled(kLayout.gap);
  VersionCells(shell, card, y);
  y += card.cell_height + Scaled(kLayout.gap);
  y = UpdateButton(shell, view, card, y, request);
  // No gap is added before this call, because UpdaterProgress starts with its own step of 14,
  // already counted in block_height.
  if (card.updater_block) UpdaterProgress(texts, view.status, card, y);

  // The settings card hangs from the measured bottom of the status card, so it moves down when the
  // progress block appears.
  SettingsCard(shell, card.rect);
  NotesPanel(shell, view, running, card.rect, area);
  return request;
}

}  // namespace launcher
