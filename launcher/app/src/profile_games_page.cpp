// Page 10: the achievements of one game of the current profile's list, with
// the game's completion, a filter, and the stars that pin up to three
// unlocked achievements to the profile's showcase (written to profile.toml
// at once).
#include <algorithm>
#include <cmath>

#include "launcher/app/app.h"
#include "launcher/app/errors.h"
#include "launcher/app/page_widgets.h"
#include "launcher/log.h"
#include "launcher/profiles/profile_pages.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// Rebuilds the page from the held games and the profile's showcase whenever it is drawn.
// ProfileGamesPage leaves early when there is no profile or no game, then draws the header,
// settles the filter and hands the achievements that pass it one by one to ProfileAchievementCard.
// The card only draws itself and reports that its pin should change; the page alone edits the
// showcase, saves it and puts it back when the save fails. A press is handled while parts of the
// frame are already drawn, so each change of filter or pin also asks for a redraw.
constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kMuted = 0xff8a8080;
constexpr uint32_t kGreen = 0xff89c45b;
constexpr uint32_t kLight = 0xffd0c9c9;
constexpr uint32_t kSoft = 0xffb2a9a9;
constexpr uint32_t kLockedStatus = 0xff9c9393;
// The top byte of these colours is the alpha: 0xed lets a little of the background through, and
// 0x14 leaves only a faint outline.
constexpr uint32_t kCardFill = 0xed151212;
constexpr uint32_t kCardOutline = 0x14ffffff;
constexpr uint32_t kDarkFill = 0xb30d0a0a;
constexpr uint32_t kDarkOutline = 0x2effffff;

const TextStyle kChip{kSourceSansBold, 14.0f, 0.0f};
const TextStyle kRingText{kSourceSansBold, 14.0f, 0.0f};
const TextStyle kGameName{kOswaldBold, 34.0f, 0.0f};
const TextStyle kSubtitle{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kEmpty{kSourceSansRegular, 15.0f, 0.0f};
const TextStyle kCardTitle{kSourceSansBold, 15.0f, 0.0f};
const TextStyle kCardSubtitle{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kCardStatus{kSourceSansBold, 12.0f, 0.0f};
const TextStyle kCardScore{kOswaldBold, 20.0f, 0.0f};
const TextStyle kBadge{kSourceSansBold, 10.0f, 0.08f};

constexpr std::string_view kStarPath =
    "<path d='M12 3.2l2.7 5.6 6.1.8-4.5 4.2 1.1 6.1L12 17l-5.4 2.9 1.1-6.1-4.5-4.2 6.1-.8z'/>";

}  // namespace

// Draws one card and returns true when its pin should be toggled; the showcase itself is left to
// the caller. The texture may be null, as the page passes none for cards out of view.
bool ProfileAchievementCard(App& app, const ImRect& rect, const Achievement& achievement,
                            UiTexture texture, bool pinned, bool can_pin) {
  const LauncherTexts& texts = app.texts();
  const bool unlocked = AchievementUnlocked(achievement);
  // The achievements page's reveal does not reach this page.
  const bool hidden = !unlocked && AchievementSecret(achievement);
  // A locked achievement can't be toggled, whatever the caller passes in can_pin.
  const bool enabled = can_pin && unlocked;
  // Each card uses the same "star" and "card" names, so the achievement's id has to be on the ID
  // stack to keep their targets apart.
  ImGui::PushID(static_cast<int>(achievement.id));

  const float star_size = Scaled(38);
  // The star's box is placed from the right edge inwards, and the score and text column below are
  // measured from it. Its side of 38 matches the circle of radius 19 drawn in it.
  const ImRect star(rect.Max.x - Scaled(14) - star_size, rect.GetCenter().y - star_size / 2,
                    rect.Max.x - Scaled(14), rect.GetCenter().y + star_size / 2);
  // The star first: where they overlap the star takes the mouse.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const HitFlags star_hit = HitTargetById("star", star, enabled);
  ImGui::PopItemFlag();
  const HitFlags card_hit = HitTargetById("card", rect, true);
  ImGui::PopID();
  // The card itself toggles only when activated by keyboard or pad: a click
  // away from the star does nothing.
  const bool by_navigation = !ImGui::IsMouseClicked(0) && !ImGui::IsMouseReleased(0);
  // The star's target already received enabled, but the card's target is active for locked
  // achievements too so that they can be focused. That is why enabled is tested again for the
  // card.
  const bool toggle = star_hit.pressed || (card_hit.pressed && by_navigation && enabled);

  FillRect(rect, card_hit.hovered ? Brighten(kCardFill) : kCardFill, 10);
  StrokeRect(rect, kCardOutline, 10, 1);
  const float icon_side = Scaled(48);
  const ImRect icon(rect.Min.x + Scaled(14), rect.GetCenter().y - icon_side / 2,
                    rect.Min.x + Scaled(14) + icon_side, rect.GetCenter().y + icon_side / 2);
  AchievementIconTile(texture, icon, unlocked, hidden);

  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 centre = star.GetCenter();
  if (pinned) {
    draw->AddCircleFilled(centre, Scaled(19), WithAlpha(colour::kAccent, 0.15f), 40);
    draw->AddCircle(centre, Scaled(18.5f), colour::kAccent, 40, Scaled(1));
  } else {
    draw->AddCircleFilled(centre, Scaled(19), star_hit.hovered ? Brighten(kDarkFill) : kDarkFill,
                          40);
    draw->AddCircle(centre, Scaled(18.5f), kDarkOutline, 40, Scaled(1));
  }
  const uint32_t star_colour =
      pinned ? colour::kAccent : (enabled ? kLight : WithAlpha(kMuted, 0.5f));
  DrawSvgIcon(kStarPath, ImVec2(centre.x - Scaled(9), centre.y - Scaled(9)), 18, star_colour,
              pinned ? 3.0f : 1.8f);

  // The row is laid out from the right: star, score, then whatever is left for the text. On a card
  // 500 wide at scale 1 the star starts at 448 and the score ends at 434; with a score 50 wide and
  // the column starting at 76, the text gets 434 - 50 - 14 - 76 = 294.
  const std::string score = std::to_string(achievement.gamerscore) + " G";
  const float score_width = MeasureText(kCardScore, score).x;
  const float score_right = star.Min.x - Scaled(14);
  DrawText(kCardScore, ImVec2(score_right - score_width, rect.Min.y),
           unlocked ? colour::kAccent : kMuted, score, rect.GetHeight());

  const float column_left = icon.Max.x + Scaled(14);
  // Held at zero, since a narrow card or a long score could otherwise make the width negative.
  const float column_width = std::max(0.0f, score_right - score_width - Scaled(14) - column_left);
  std::string title = hidden ? texts[209] : achievement.label;
  std::string subtitle = hidden     ? std::string(texts[210])
                         : unlocked ? achievement.description
                                    : achievement.unachieved_description;
  std::string status;
  if (unlocked) {
    const std::string date =
        FormatDate(static_cast<uint64_t>(achievement.unlocked), app.language());
    // With no date to show, the status falls back to a text without one.
    status = date.empty() ? std::string(texts[205]) : FormatText(texts[355], date.c_str());
  } else {
    status = texts[206];
  }
  const float block = LineHeight(kCardTitle) + LineHeight(kCardSubtitle) + LineHeight(kCardStatus);
  float y = rect.GetCenter().y - block / 2;
  // Shortened before the badge is placed, because the badge's left edge is measured from the title
  // as drawn.
  title = Ellipsize(kCardTitle, title, column_width);
  DrawText(kCardTitle, ImVec2(column_left, y), kText, title);
  if (unlocked && AchievementSecret(achievement)) {
    const std::string badge = ToUpper(texts[398]);
    const float badge_left = column_left + MeasureText(kCardTitle, title).x + Scaled(8);
    const float badge_width = MeasureText(kBadge, badge).x + Scaled(12);
    // The badge is dropped rather than cut when it doesn't fit beside the title.
    if (badge_left + badge_width <= column_left + column_width) {
      const float middle = y + LineHeight(kCardTitle) / 2;
      const ImRect pill(badge_left, middle - Scaled(8), badge_left + badge_width,
                        middle + Scaled(8));
      FillRect(pill, 0xff40282c, 4);
      DrawText(kBadge, ImVec2(pill.Min.x + Scaled(6), pill.Min.y), 0xfff2c0c9, badge,
               pill.GetHeight());
    }
  }
  y += LineHeight(kCardTitle);
  DrawText(kCardSubtitle, ImVec2(column_left, y), kSoft,
           Ellipsize(kCardSubtitle, subtitle, column_width));
  y += LineHeight(kCardSubtitle);
  DrawText(kCardStatus, ImVec2(column_left, y), unlocked ? kGreen : kLockedStatus,
           Ellipsize(kCardStatus, status, column_width));
  // The star is kept out of keyboard and pad navigation, so the focus ring goes round the whole
  // card.
  if (card_hit.nav_focused) DrawFocusRing(rect, 10);
  return toggle;
}

void App::ProfileGamesPage(const ImRect& area) {
  PlayerProfile* profile = FindProfile(store_, store_.current);
  if (profile == nullptr) {
    GoToPage(kPagePlay, false);
    return;
  }
  if (held_.games.empty()) {
    GoToPage(kPageProfile, false);
    return;
  }
  // The index can outlast the list it was chosen from, so it is checked before it is used.
  if (selected_profile_game_ >= held_.games.size()) selected_profile_game_ = 0;
  ProfileGame& game = held_.games[selected_profile_game_];
  const std::optional<AchievementList>& list = game.achievements;
  const uint32_t accent = GameAccent(game.info.accent);
  // While a popup is open the page ignores the pad prompts, so one press can't act on both.
  const bool popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);

  const float left = area.Min.x + Scaled(40);
  const float right = area.Max.x - Scaled(40);
  const ImRect panel(left, area.Min.y + Scaled(24), right, area.Min.y + Scaled(24 + 96));
  const float middle = panel.GetCenter().y;
  FillRect(panel, kCardFill, 14);
  StrokeRect(panel, kCardOutline, 14, 1);

  // Leaving by Back, the prompt or the button, shows the profile's games.
  if (!popup_open && PromptPressed(kPromptBack)) profile_section_ = kProfileSectionMyGames;
  // The back button and the chips are skipped by navigation, as the pad reaches them through their
  // prompts. The flag is popped after the chips, which keeps the cards reachable.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  PromptButtonStyle back_style;
  back_style.kind = kPromptButtonDark;
  back_style.glyph = 'B';
  back_style.text = {kSourceSansBold, 15.0f, 0.0f};
  back_style.height = 44;
  back_style.padding = 16;
  back_style.rounding = 22;
  back_style.glyph_size = 22;
  back_style.gap = 8;
  const float back_width = PromptButtonWidth(back_style, texts_[346]);
  if (PromptButton("##back", ImVec2(panel.Min.x + Scaled(20), middle - Scaled(22)), back_style,
                   texts_[346])
          .pressed) {
    profile_section_ = kProfileSectionMyGames;
    // Focus moves to the first item only when the left mouse button is idle, so a click on the
    // button doesn't bring up a focus there.
    GoToPage(kPageProfile, LeftMouseIdle());
  }

  // A game without an achievement list still gets its header, with every figure at zero.
  const uint32_t unlocked = list ? list->unlocked_count : 0;
  const uint32_t total = list ? static_cast<uint32_t>(list->achievements.size()) : 0;
  const uint32_t earned = list ? list->unlocked_score : 0;
  const uint32_t score_total = list ? list->total_score : 0;
  // Completion is measured by score, not by the number of achievements, so it can differ from what
  // the chips' counts suggest.
  const int percent = CompletionPercent(earned, score_total);
  const float ring_x = panel.Min.x + Scaled(20) + back_width + Scaled(24 + 30);
  DrawProgressRing(ImVec2(ring_x, middle), Scaled(28), Scaled(5), percent / 100.0f, 0x1fffffff,
                   accent);
  {
    const std::string text = std::to_string(percent) + "%";
    const ImVec2 size = MeasureText(kRingText, text);
    DrawText(kRingText, ImVec2(std::floor(ring_x - size.x / 2), middle - size.y / 2), kText, text);
  }

  // Filter chips, right-aligned.
  const std::string labels[3] = {FormatText(texts_[202], static_cast<int>(unlocked)),
                                 FormatText(texts_[203], static_cast<int>(total - unlocked)),
                                 texts_[409]};
  float widths[3];
  // Starts with the two gaps between three chips. Labels 60, 50 and 20 wide at scale 1 give chips
  // of 92, 82 and 52, and 242 in all.
  float chips_width = Scaled(8) * 2;
  for (int i = 0; i < 3; ++i) {
    widths[i] = MeasureText(kChip, labels[i]).x + Scaled(32);
    chips_width += widths[i];
  }
  float x = panel.Max.x - Scaled(20) - chips_width;
  const float glyph_width = PadGlyphSize(kPromptActionX, 24);
  const float glyph_left = x - Scaled(8) - glyph_width;
  DrawPadGlyph(kPromptActionX, ImVec2(glyph_left, middle - Scaled(12)), 24, false);
  // The prompt is taken before the chips are drawn, so that the chips and
  // the list under them show the same filter in the same frame.
  if (!popup_open && PromptPressed(kPromptActionX)) {
    profile_game_filter_ = NextFilter(profile_game_filter_);
    RequestRedraw();
  }
  for (int i = 0; i < 3; ++i) {
    const ImRect chip(x, middle - Scaled(20), x + widths[i], middle + Scaled(20));
    ImGui::PushID(i);
    const HitFlags hit = HitTargetById("##filter", chip, true);
    ImGui::PopID();
    if (hit.pressed) {
      profile_game_filter_ = i;
      // Chips before the pressed one were already drawn with the old selection, so this frame may
      // show two selected; the redraw corrects it.
      RequestRedraw();
    }
    const bool selected = profile_game_filter_ == i;
    FillRect(chip, selected ? colour::kAccent : (hit.hovered ? Brighten(kDarkFill) : kDarkFill),
             20);
    if (!selected) StrokeRect(chip, kDarkOutline, 20, 1);
    DrawText(kChip, ImVec2(chip.Min.x + Scaled(16), chip.Min.y),
             selected ? colour::kOnAccent : kText, labels[i], chip.GetHeight());
    x += widths[i] + Scaled(8);
  }
  ImGui::PopItemFlag();

  // The game's name and its figures between the ring and the glyph.
  {
    const float text_left = ring_x + Scaled(30 + 22);
    const float width = std::max(0.0f, glyph_left - Scaled(20) - text_left);
    // The last figure counts the pins of the whole profile, not just those of this game.
    const std::string subtitle =
        FormatText(texts_[520], static_cast<int>(unlocked), static_cast<int>(total),
                   static_cast<int>(earned), static_cast<int>(score_total)) +
        " · " + FormatText(texts_[521], static_cast<int>(profile->showcase.size()));
    const float title_height = LineHeight(kGameName);
    const float block = title_height - Scaled(6) + LineHeight(kSubtitle);
    const float top = middle - block / 2;
    DrawText(kGameName, ImVec2(text_left, top - Scaled(3)), kText,
             Ellipsize(kGameName, ToUpper(game.info.name), width));
    DrawText(kSubtitle, ImVec2(text_left, top + title_height - Scaled(6)), kSoft,
             Ellipsize(kSubtitle, subtitle, width));
  }
  if (!list) return;

  // These are positions in the full list, not copies, so the same index serves the achievement and
  // its icon.
  const std::vector<size_t> visible =
      VisibleAchievements(list->achievements, ProfileGamesPageFilter(profile_game_filter_));
  const ImRect area_rect(left, panel.Max.y + Scaled(16), right, area.Max.y - Scaled(20));
  if (visible.empty()) {
    const float w = MeasureText(kEmpty, texts_[211]).x;
    DrawText(kEmpty,
             ImVec2(std::floor(area_rect.GetCenter().x - w / 2), area_rect.Min.y + Scaled(40)),
             kSoft, texts_[211]);
    return;
  }

  BeginScrollArea("##profile_game_list", area_rect);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Leaves a margin of 4 on each side, and room for the scroll bar when there is one. A width of
  // 1200 with a scroll bar gives 1178 at scale 1, so two columns of (1178 - 12) / 2 = 583.
  const float usable = area_rect.GetWidth() - Scaled(8) - (window->ScrollbarY ? Scaled(14) : 0.0f);
  const int columns = usable >= Scaled(900) ? 2 : 1;
  const float card_w = std::floor((usable - (columns == 2 ? Scaled(12) : 0.0f)) / columns);
  const float view_top = window->InnerClipRect.Min.y;
  const float view_bottom = window->InnerClipRect.Max.y;
  // A store written by a newer launcher can be viewed here, but its pins can't be changed.
  const bool writable = !store_.newer_schema;
  for (size_t j = 0; j < visible.size(); ++j) {
    const size_t index = visible[j];
    const Achievement& achievement = list->achievements[index];
    // Cards fill row by row. With two columns of 583, j = 3 is column 1 of row 1, at 4 + 595 = 599
    // across and 4 + 92 = 96 down; the step of 92 leaves 10 between cards 82 high.
    const float cx = origin.x + Scaled(4) + static_cast<float>(j % columns) * (card_w + Scaled(12));
    const float cy = origin.y + Scaled(4) + static_cast<float>(j / columns) * Scaled(92);
    const ImRect card(cx, cy, cx + card_w, cy + Scaled(82));
    // The pin holds the game's title id as well, since the showcase is shared by all the profile's
    // games.
    const std::string pin = PinText(game.info.title_id, achievement.id);
    const bool pinned = std::find(profile->showcase.begin(), profile->showcase.end(), pin) !=
                        profile->showcase.end();
    const bool can_pin =
        CanTogglePin(writable, AchievementUnlocked(achievement), pinned, profile->showcase.size());
    // Cards out of view keep their place for the navigation; their icons are
    // not made until they are seen.
    const bool seen = card.Max.y >= view_top && card.Min.y <= view_bottom;
    const UiTexture icon = seen ? ProfileGameAchievementIcon(game, index) : nullptr;
    if (!ProfileAchievementCard(*this, card, achievement, icon, pinned, can_pin)) continue;
    // The card was drawn with its old pin state before the press was known, so the new one needs
    // another frame.
    RequestRedraw();
    // Must be copied before TogglePin, which edits the showcase in place.
    const std::vector<std::string> before = profile->showcase;
    TogglePin(profile->showcase, pin);
    if (!WriteProfileToml(store_, *profile)) {
      // What the page shows stays what the file holds.
      profile->showcase = before;
      LogLine("the showcase could not be saved in %s",
              PathToUtf8(profile->folder / "profile.toml").c_str());
    } else {
      // pinned still holds the state from before the toggle, so true here means the pin was just
      // removed.
      LogLine("showcase: %s %s", pinned ? "unpinned" : "pinned", pin.c_str());
    }
  }
  // Rounds up, so a part-filled last row counts: 5 cards in two columns make 3 rows.
  const size_t rows = (visible.size() + columns - 1) / columns;
  ImGui::SetCursorScreenPos(origin);
  // Reserves the list's full height so that it can scroll to the end. The 8 is the margin above
  // and below, and the 10 is the gap the last row doesn't need: 3 rows take 276 - 2 = 274 at scale
  // 1.
  ImGui::Dummy(ImVec2(card_w, static_cast<float>(rows) * Scaled(92) + Scaled(8 - 10)));
  EndScrollArea();
}

}  // namespace launcher
