// The profile games page as the sequence of its parts: the header panel with
// the Back button, the completion ring, the filter chips and the game's
// name, then the list of achievement cards with their pin stars.
#include "launcher/profiles/page/profile_games_page.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "launcher/log.h"
#include "launcher/profiles/page/achievement_widgets.h"
#include "launcher/profiles/page/profile_pictures.h"
#include "launcher/profiles/profile_pages.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// Colours are packed with alpha in the top byte, then blue, green and red in the lowest byte, so
// kGreen 0xff89c45b is red 0x5b, green 0xc4, blue 0x89 and fully opaque. Written in the usual
// red-first order a colour would swap its red and blue. The fills and outlines below carry a lower
// alpha and let what is behind them show through.
constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kMuted = 0xff8a8080;
constexpr uint32_t kGreen = 0xff89c45b;
constexpr uint32_t kLight = 0xffd0c9c9;
constexpr uint32_t kSoft = 0xffb2a9a9;
constexpr uint32_t kLockedStatus = 0xff9c9393;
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

// The page's measures, in points.
struct GamesPageLayout {
  float side = 40;  // left and right margins
  float panel_top = 24;
  float panel_height = 96;
  float list_gap = 16;  // between the panel and the list
  float bottom = 20;
  float card_height = 82;
  // Must stay larger than card_height: 92 - 82 leaves the 10 points between two rows.
  // AchievementCards subtracts that same 10 as a plain number when it sizes the scrolled content,
  // so a change here has to be made there too.
  float card_step = 92;     // from one row of cards to the next
  // Compared with the width left after the side inset and any scroll bar, not with the width of
  // the panel.
  float two_columns = 900;  // the list's width from which it has two
};
constexpr GamesPageLayout kLayout;

// BackButton places the button 22 points above the panel's middle, which centres it only while
// height is 44; rounding 22 is likewise half the height and gives round ends.
PromptButtonStyle BackStyle() {
  PromptButtonStyle style;
  style.kind = kPromptButtonDark;
  style.glyph = 'B';
  style.text = {kSourceSansBold, 15.0f, 0.0f};
  style.height = 44;
  style.padding = 16;
  style.rounding = 22;
  style.glyph_size = 22;
  style.gap = 8;
  return style;
}

}  // namespace

bool ProfileAchievementCard(const LauncherTexts& texts, int language, const ImRect& rect,
                            const Achievement& achievement, UiTexture texture, bool pinned,
                            bool can_pin) {
  // The card only draws and reports: it returns true when the user asked for the pin to change,
  // and AchievementCards makes the change and saves it. `pinned` therefore shows the state from
  // before the press.
  const bool unlocked = AchievementUnlocked(achievement);
  // The achievements page's reveal does not reach this page.
  const bool hidden = !unlocked && AchievementSecret(achievement);
  // An achievement that is still locked never toggles here, whatever `can_pin` says. The card's
  // own hit target stays enabled all the same, so that keyboard and pad can move across locked
  // cards as well.
  const bool enabled = can_pin && unlocked;
  // Both hit targets use fixed names, "star" and "card", so the achievement's id is what keeps the
  // cards of one list apart. It must be unique within the list, or two cards would share focus and
  // presses.
  ImGui::PushID(static_cast<int>(achievement.id));

  const float star_size = Scaled(38);
  const ImRect star(rect.Max.x - Scaled(14) - star_size, rect.GetCenter().y - star_size / 2,
                    rect.Max.x - Scaled(14), rect.GetCenter().y + star_size / 2);
  // The star first: where they overlap the star takes the mouse.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  // The star is left out of keyboard and pad navigation, so each card is a single stop there; its
  // toggle is then reached through the card's own press below.
  const HitFlags star_hit = HitTargetById("star", star, enabled);
  ImGui::PopItemFlag();
  const HitFlags card_hit = HitTargetById("card", rect, true);
  ImGui::PopID();
  // The card itself toggles only when activated by keyboard or pad: a click
  // away from the star does nothing.
  const bool by_navigation = !ImGui::IsMouseClicked(0) && !ImGui::IsMouseReleased(0);
  // Both the click and the release are ruled out because a mouse press may be reported in either
  // of those frames. `enabled` is tested again for the card since its hit target was made without
  // that condition, while the star's press already includes it.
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
  // A pinned star keeps the accent even when it cannot be toggled, for example in a store that
  // must not be written. Only an unpinned star shows whether it is available: light when it can be
  // pinned, half-transparent grey when not.
  const uint32_t star_colour =
      pinned ? colour::kAccent : (enabled ? kLight : WithAlpha(kMuted, 0.5f));
  const LinePicture& star_picture = pinned ? kPinnedStarPicture : kStarPicture;
  // The offset of 9 centres the star only while its picture is 18 points wide; the size itself
  // comes from the picture, so a different `points` needs a different offset.
  DrawSvgIcon(star_picture.drawing, ImVec2(centre.x - Scaled(9), centre.y - Scaled(9)),
              star_picture.points, star_colour, star_picture.stroke_width);

  // The row is laid out from both ends: star and score from the right, icon from the left, and the
  // texts get what remains. On a card 490 wide at scale 1 the star starts at 438 and the score
  // ends at 424; with a score 40 wide and the column starting at 76, the texts have 424 - 40 - 14
  // - 76 = 294.
  const std::string score = std::to_string(achievement.gamerscore) + " G";
  const float score_width = MeasureText(kCardScore, score).x;
  const float score_right = star.Min.x - Scaled(14);
  DrawText(kCardScore, ImVec2(score_right - score_width, rect.Min.y),
           unlocked ? colour::kAccent : kMuted, score, rect.GetHeight());

  const float column_left = icon.Max.x + Scaled(14);
  // On a very narrow card the difference can fall below zero; the clamp keeps a negative width
  // away from Ellipsize and the badge test.
  const float column_width = std::max(0.0f, score_right - score_width - Scaled(14) - column_left);
  std::string title = hidden ? texts[209] : achievement.label;
  std::string subtitle = hidden     ? std::string(texts[210])
                         : unlocked ? achievement.description
                                    : achievement.unachieved_description;
  std::string status;
  if (unlocked) {
    const std::string date = FormatDate(static_cast<uint64_t>(achievement.unlocked), language);
    // An unlock time that yields no date text still counts as unlocked and gets the wording
    // without a date.
    status = date.empty() ? std::string(texts[205]) : FormatText(texts[355], date.c_str());
  } else {
    status = texts[206];
  }
  const float block = LineHeight(kCardTitle) + LineHeight(kCardSubtitle) + LineHeight(kCardStatus);
  float y = rect.GetCenter().y - block / 2;
  // Shortened before it is drawn because the badge is placed after the width of the title as
  // shown, not of the full label.
  title = Ellipsize(kCardTitle, title, column_width);
  DrawText(kCardTitle, ImVec2(column_left, y), kText, title);
  if (unlocked && AchievementSecret(achievement)) {
    const std::string badge = ToUpper(texts[398]);
    const float badge_left = column_left + MeasureText(kCardTitle, title).x + Scaled(8);
    const float badge_width = MeasureText(kBadge, badge).x + Scaled(12);
    // The badge is left out rather than cut when it does not fit. In a column of 294, a title of
    // 200 and a badge of 52 end at 200 + 8 + 52 = 260 and both are drawn; with a title of 240 the
    // end would be 300, so the badge is dropped.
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
  // Drawn last so that the card's own fill and contents do not cover the ring.
  if (card_hit.nav_focused) DrawFocusRing(rect, 10);
  return toggle;
}

// What the parts of one Draw call share. It holds references into the store, the held games and
// the caller's area, so it must not outlive that call. The last three fields pass positions along:
// BackButton sets back_width, CompletionRing needs it to set ring_x, FilterChips sets glyph_left,
// and GameTitle fits the name between the last two. Calling them in another order would lay out
// with zeros.
struct ProfileGamesPage::Frame {
  const LauncherTexts& texts;
  PlayerProfile& profile;
  ProfileGame& game;
  const std::optional<AchievementList>& list;
  const ImRect& area;
  uint32_t accent = 0;
  bool popup_open = false;
  ImRect panel{};
  float middle = 0.0f;
  // The game's figures.
  uint32_t unlocked = 0;
  uint32_t total = 0;
  uint32_t earned = 0;
  uint32_t score_total = 0;
  // Where the ring's centre and the filter's glyph are.
  float back_width = 0.0f;
  float ring_x = 0.0f;
  float glyph_left = 0.0f;
};

namespace {

// The completion ring with its percentage, right of the Back button.
void CompletionRing(ProfileGamesPage::Frame& frame) {
  // The percentage is of gamerscore, not of the number of achievements, so it can differ from the
  // share the counts in the subtitle suggest.
  const int percent = CompletionPercent(frame.earned, frame.score_total);
  // The 30 is half the width kept for the ring, which is drawn with radius 28; GameTitle adds the
  // same 30 on the other side. With a Back button 100 wide at scale 1 the centre lies 20 + 100 +
  // 24 + 30 = 174 from the panel's left edge, and the name starts at 226.
  frame.ring_x = frame.panel.Min.x + Scaled(20) + frame.back_width + Scaled(24 + 30);
  DrawProgressRing(ImVec2(frame.ring_x, frame.middle), Scaled(28), Scaled(5), percent / 100.0f,
                   0x1fffffff, frame.accent);
  const std::string text = std::to_string(percent) + "%";
  const ImVec2 size = MeasureText(kRingText, text);
  DrawText(kRingText, ImVec2(std::floor(frame.ring_x - size.x / 2), frame.middle - size.y / 2),
           kText, text);
}

// The game's name and its figures between the ring and the glyph.
void GameTitle(const ProfileGamesPage::Frame& frame) {
  const LauncherTexts& texts = frame.texts;
  const float text_left = frame.ring_x + Scaled(30 + 22);
  const float width = std::max(0.0f, frame.glyph_left - Scaled(20) - text_left);
  // The showcase count is read before the cards run, so a pin toggled in this frame appears here
  // only in the next one; AchievementCards requests that redraw.
  const std::string subtitle =
      FormatText(texts[520], static_cast<int>(frame.unlocked), static_cast<int>(frame.total),
                 static_cast<int>(frame.earned), static_cast<int>(frame.score_total)) +
      " · " + FormatText(texts[521], static_cast<int>(frame.profile.showcase.size()));
  const float title_height = LineHeight(kGameName);
  // The two line boxes overlap by 6 points to bring the subtitle closer to the name, and the same
  // 6 is taken off again where the subtitle is drawn.
  const float block = title_height - Scaled(6) + LineHeight(kSubtitle);
  const float top = frame.middle - block / 2;
  DrawText(kGameName, ImVec2(text_left, top - Scaled(3)), kText,
           Ellipsize(kGameName, ToUpper(frame.game.info.name), width));
  DrawText(kSubtitle, ImVec2(text_left, top + title_height - Scaled(6)), kSoft,
           Ellipsize(kSubtitle, subtitle, width));
}

// Pins or unpins `pin` and writes the profile; what the page shows stays
// what the file holds.
void TogglePinned(ProfileStore& store, PlayerProfile& profile, const std::string& pin,
                  bool pinned) {
  // The whole list is copied, so a failed write brings back the order of the pins as well as their
  // number.
  const std::vector<std::string> before = profile.showcase;
  TogglePin(profile.showcase, pin);
  if (!WriteProfileToml(store, profile)) {
    profile.showcase = before;
    LogLine("the showcase could not be saved in %s",
            PathToUtf8(profile.folder / "profile.toml").c_str());
  } else {
    // `pinned` is the state before the toggle, which is why true is logged as "unpinned".
    LogLine("showcase: %s %s", pinned ? "unpinned" : "pinned", pin.c_str());
  }
}

}  // namespace

// Leaving by Back, the prompt or the button, shows the profile's games.
void ProfileGamesPage::BackButton(PageShell& shell, ProfilesShell& profiles, Frame& frame) {
  // Ignored while a popup is open, so that a Back meant for the popup does not also change the
  // section. The prompt only chooses the section here; the button below also requests the page
  // change.
  if (!frame.popup_open && PromptPressed(kPromptBack))
    profiles.SetProfileSection(kProfileSectionMyGames);
  const PromptButtonStyle back_style = BackStyle();
  const char* label = frame.texts[346];
  frame.back_width = PromptButtonWidth(back_style, label);
  if (PromptButton("##back", ImVec2(frame.panel.Min.x + Scaled(20), frame.middle - Scaled(22)),
                   back_style, label)
          .pressed) {
    profiles.SetProfileSection(kProfileSectionMyGames);
    shell.GoToPage(kPageProfile, LeftMouseIdle());
  }
}

// The filter chips, right-aligned, with the prompt's glyph before them.
void ProfileGamesPage::FilterChips(PageShell& shell, Frame& frame) {
  const LauncherTexts& texts = frame.texts;
  const float middle = frame.middle;
  // A label's position is its filter's number: a press stores `i` in filter_, and AchievementCards
  // turns that number into the filter. The order here has to follow that numbering. The
  // subtraction is unsigned and relies on the unlocked count not exceeding the total; without a
  // list both are zero.
  const std::string labels[3] = {
      FormatText(texts[202], static_cast<int>(frame.unlocked)),
      FormatText(texts[203], static_cast<int>(frame.total - frame.unlocked)), texts[409]};
  float widths[3];
  // The total width is needed before the first chip can be placed, because the row is
  // right-aligned: two gaps of 8, plus each label with 16 points of padding on either side.
  float chips_width = Scaled(8) * 2;
  for (int i = 0; i < 3; ++i) {
    widths[i] = MeasureText(kChip, labels[i]).x + Scaled(32);
    chips_width += widths[i];
  }
  float x = frame.panel.Max.x - Scaled(20) - chips_width;
  const float glyph_width = PadGlyphSize(kPromptActionX, 24);
  frame.glyph_left = x - Scaled(8) - glyph_width;
  DrawPadGlyph(kPromptActionX, ImVec2(frame.glyph_left, middle - Scaled(12)), 24, false);
  // The prompt is taken before the chips are drawn, so that the chips and
  // the list under them show the same filter in the same frame.
  if (!frame.popup_open && PromptPressed(kPromptActionX)) {
    filter_ = NextFilter(filter_);
    shell.RequestRedraw();
  }
  for (int i = 0; i < 3; ++i) {
    const ImRect chip(x, middle - Scaled(20), x + widths[i], middle + Scaled(20));
    ImGui::PushID(i);
    const HitFlags hit = HitTargetById("##filter", chip, true);
    ImGui::PopID();
    if (hit.pressed) {
      // Chips before this one are already drawn with the old selection. Going from filter 0 to 2
      // shows both chips selected for one frame, which the requested redraw corrects; the list
      // below uses the new filter at once.
      filter_ = i;
      shell.RequestRedraw();
    }
    const bool selected = filter_ == i;
    FillRect(chip, selected ? colour::kAccent : (hit.hovered ? Brighten(kDarkFill) : kDarkFill),
             20);
    if (!selected) StrokeRect(chip, kDarkOutline, 20, 1);
    DrawText(kChip, ImVec2(chip.Min.x + Scaled(16), chip.Min.y),
             selected ? colour::kOnAccent : kText, labels[i], chip.GetHeight());
    x += widths[i] + Scaled(8);
  }
}

// Needs frame.list to hold a value; Draw checks that before calling.
void ProfileGamesPage::AchievementCards(PageShell& shell, ProfilesShell& profiles, Frame& frame) {
  const LauncherTexts& texts = frame.texts;
  const AchievementList& list = *frame.list;
  PlayerProfile& profile = frame.profile;
  // Holds indices into list.achievements, not copies, so the icon lookup further down gets the
  // achievement's place in the full list and not its place on the screen.
  const std::vector<size_t> visible =
      VisibleAchievements(list.achievements, ProfileGamesPageFilter(filter_));
  const ImRect area_rect(frame.panel.Min.x, frame.panel.Max.y + Scaled(kLayout.list_gap),
                         frame.panel.Max.x, frame.area.Max.y - Scaled(kLayout.bottom));
  if (visible.empty()) {
    const float w = MeasureText(kEmpty, texts[211]).x;
    DrawText(kEmpty,
             ImVec2(std::floor(area_rect.GetCenter().x - w / 2), area_rect.Min.y + Scaled(40)),
             kSoft, texts[211]);
    return;
  }

  BeginScrollArea("##profile_game_list", area_rect);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // The scroll bar's width is taken off only while there is one. For an area 1000 wide at scale 1
  // without it, 992 are usable, which gives two columns of (992 - 12) / 2 = 490; with it, 978 give
  // 483 each.
  const float usable = area_rect.GetWidth() - Scaled(8) - (window->ScrollbarY ? Scaled(14) : 0.0f);
  const int columns = usable >= Scaled(kLayout.two_columns) ? 2 : 1;
  const float card_w = std::floor((usable - (columns == 2 ? Scaled(12) : 0.0f)) / columns);
  const float view_top = window->InnerClipRect.Min.y;
  const float view_bottom = window->InnerClipRect.Max.y;
  ProfileStore& store = profiles.store();
  const bool writable = !store.newer_schema;
  for (size_t j = 0; j < visible.size(); ++j) {
    const size_t index = visible[j];
    const Achievement& achievement = list.achievements[index];
    const float cx = origin.x + Scaled(4) + static_cast<float>(j % columns) * (card_w + Scaled(12));
    const float cy =
        origin.y + Scaled(4) + static_cast<float>(j / columns) * Scaled(kLayout.card_step);
    const ImRect card(cx, cy, cx + card_w, cy + Scaled(kLayout.card_height));
    const std::string pin = PinText(frame.game.info.title_id, achievement.id);
    // Looked up afresh for each card, so a pin changed by an earlier card in this loop already
    // counts for the later ones, both here and in the showcase size passed to CanTogglePin.
    const bool pinned =
        std::find(profile.showcase.begin(), profile.showcase.end(), pin) != profile.showcase.end();
    const bool can_pin =
        CanTogglePin(writable, AchievementUnlocked(achievement), pinned, profile.showcase.size());
    // Cards out of view keep their place for the navigation; their icons are
    // not made until they are seen.
    const bool seen = card.Max.y >= view_top && card.Min.y <= view_bottom;
    const UiTexture icon =
        seen ? profiles.held_games().AchievementIcon(frame.game, index) : nullptr;
    if (!ProfileAchievementCard(texts, shell.language(), card, achievement, icon, pinned, can_pin))
      continue;
    shell.RequestRedraw();
    TogglePinned(store, profile, pin, pinned);
  }
  // Rounded up so that a half-filled last row counts: 5 cards in 2 columns are 3 rows.
  const size_t rows = (visible.size() + columns - 1) / columns;
  // The cards are placed by screen coordinates, so this empty item is what tells the scroll area
  // its height. Three rows give 3 * 92 + 8 - 10 = 274 points, while the last card ends at 4 + 2 *
  // 92 + 82 = 270, leaving the same 4 points below as above.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(
      ImVec2(card_w, static_cast<float>(rows) * Scaled(kLayout.card_step) + Scaled(8 - 10)));
  EndScrollArea();
}

void ProfileGamesPage::Draw(PageShell& shell, ProfilesShell& profiles, const ImRect& area) {
  ProfileStore& store = profiles.store();
  PlayerProfile* profile = FindProfile(store, store.current);
  // Without a current profile, or without games in the check after it, there is nothing to show:
  // the page asks for another one and draws nothing in this frame.
  if (profile == nullptr) {
    shell.GoToPage(kPagePlay, false);
    return;
  }
  std::vector<ProfileGame>& games = profiles.held_games().games;
  if (games.empty()) {
    shell.GoToPage(kPageProfile, false);
    return;
  }
  // The remembered index can lie past the end once there are fewer games; it then falls back to
  // the first one. The empty check above guarantees that index 0 exists.
  if (game_ >= games.size()) game_ = 0;
  ProfileGame& game = games[game_];
  Frame frame{shell.texts(), *profile, game, game.achievements, area};
  frame.accent = GameAccent(game.info.accent);
  frame.popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);

  const float left = area.Min.x + Scaled(kLayout.side);
  const float right = area.Max.x - Scaled(kLayout.side);
  frame.panel = ImRect(left, area.Min.y + Scaled(kLayout.panel_top), right,
                       area.Min.y + Scaled(kLayout.panel_top + kLayout.panel_height));
  frame.middle = frame.panel.GetCenter().y;
  FillRect(frame.panel, kCardFill, 14);
  StrokeRect(frame.panel, kCardOutline, 14, 1);

  const std::optional<AchievementList>& list = frame.list;
  // A game whose list is absent still gets its header, with every figure at zero; only the cards
  // are skipped.
  frame.unlocked = list ? list->unlocked_count : 0;
  frame.total = list ? static_cast<uint32_t>(list->achievements.size()) : 0;
  frame.earned = list ? list->unlocked_score : 0;
  frame.score_total = list ? list->total_score : 0;
  // Keeps the Back button and the chips out of keyboard and pad navigation, which reach them by
  // their prompts instead. The flag is popped before the cards, as those must take the focus.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  BackButton(shell, profiles, frame);
  CompletionRing(frame);
  FilterChips(shell, frame);
  ImGui::PopItemFlag();
  GameTitle(frame);
  if (list) AchievementCards(shell, profiles, frame);
}

}  // namespace launcher
