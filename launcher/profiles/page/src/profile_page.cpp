// The profile page as the sequence of its parts: the header card with the
// section pills and the name block, then the chosen section; My games is a
// grid of game cards, each its band and tile, its name and detail line, its
// completion figures and its two buttons.
#include "launcher/profiles/page/profile_page.h"

#include <algorithm>
#include <cmath>

#include "launcher/profiles/page/achievement_widgets.h"
#include "launcher/profiles/page/profile_pictures.h"
#include "launcher/profiles/page/profile_widgets.h"
#include "launcher/profiles/profile_pages.h"
#include "launcher/profiles/profile_texts.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// Packed with alpha on top and red in the lowest byte, the order ProfileGameTile relies on when it
// takes a colour apart channel by channel.
constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kSoft = 0xffb2a9a9;
constexpr uint32_t kLight = 0xffd0c9c9;
constexpr uint32_t kMuted = 0xff8a8080;
constexpr uint32_t kCardFill = 0xed151212;
constexpr uint32_t kCardOutline = 0x14ffffff;
constexpr uint32_t kDarkFill = 0xb30d0a0a;
constexpr uint32_t kDarkOutline = 0x2effffff;

const TextStyle kName{kOswaldBold, 34.0f, 0.0f};
const TextStyle kMotto{kSourceSansRegular, 14.0f, 0.0f};
const TextStyle kLevel{kSourceSansBold, 13.0f, 0.06f};
const TextStyle kXp{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kPill{kOswaldSemiBold, 17.0f, 0.04f};
const TextStyle kNoGames{kSourceSansRegular, 15.0f, 0.0f};
const TextStyle kBadge{kSourceSansBold, 11.0f, 0.08f};
const TextStyle kGameName{kOswaldBold, 22.0f, 0.02f};
const TextStyle kDetail{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kRowLabel{kSourceSansRegular, 14.0f, 0.0f};
const TextStyle kRowValue{kSourceSansBold, 14.0f, 0.0f};
const TextStyle kButton{kSourceSansBold, 15.0f, 0.0f};

// The page's measures, in points.
struct ProfileLayout {
  float side = 40;      // left and right margins
  float card_top = 24;  // of the header card
  float card_height = 112;
  float section_gap = 16;  // between the header card and the section
  float bottom = 20;
  // Leaves room for the avatar, which starts 20 points into the card and is 80 wide: it ends at
  // 100, and 20 more separate it from the name.
  float name_left = 120;  // of the name block in the header card
  float games_gap = 16;   // between two game cards
  // A game card is otherwise as tall as the section; below this height the section scrolls instead
  // of squeezing the card's contents together.
  float game_min_height = 400;
  // GameCard centres the tile with a plain 66, half of this value, so the two have to change
  // together.
  float band_height = 132;  // the accent band on top of a game card
};
constexpr ProfileLayout kLayout;

// HeaderButtons places the button 23 points above the card's middle, half of this height, and
// gives the section pills the same 46 points so that all three line up.
PromptButtonStyle EditStyle() {
  PromptButtonStyle style;
  style.kind = kPromptButtonDark;
  style.glyph = 'Y';
  style.text = {kSourceSansSemiBold, 15.0f, 0.0f};
  style.height = 46;
  style.padding = 16;
  style.rounding = 23;
  style.glyph_size = 22;
  style.gap = 8;
  return style;
}

// A card's button: the label cut to its width and centred.
HitFlags CardButton(const char* id, const ImRect& rect, bool enabled, uint32_t fill,
                    uint32_t outline, uint32_t text_colour, std::string_view label) {
  // `enabled` reaches only the hit target. The button does not dim itself, so the caller has to
  // pass a muted text colour for a disabled one.
  const HitFlags hit = HitTargetById(id, rect, enabled);
  FillRect(rect, hit.hovered ? Brighten(fill) : fill, 10);
  // An outline of 0 means none, as the filled Play button of the running title's card uses it.
  if (outline != 0) StrokeRect(rect, outline, 10, 1);
  // Keeps 8 points free on each side of the label, however long its translation is.
  const std::string cut = Ellipsize(kButton, label, rect.GetWidth() - Scaled(16));
  const float w = MeasureText(kButton, cut).x;
  DrawText(kButton, ImVec2(std::floor(rect.GetCenter().x - w / 2), rect.Min.y), text_colour, cut,
           rect.GetHeight());
  if (hit.nav_focused) DrawFocusRing(rect, 10);
  return hit;
}

// Name, motto and the level row, as one block centred on the header card,
// from x0 to `available` points further.
void NameBlock(const LauncherTexts& texts, const PlayerProfile& profile, uint32_t xp, float x0,
               float m, float available) {
  // The block is the name's line tightened by 8 points, a gap of 4 and the level row of 24. The
  // row is placed from the bottom of the block, so its position does not depend on the motto.
  const float name_line = LineHeight(kName);
  const float block = name_line - Scaled(8) + Scaled(4 + 24);
  const float block_top = m - block / 2;
  const float name_top = block_top - Scaled(4);
  // `available` can be negative when the header's buttons leave no room, hence the clamp. The
  // motto needs none, since its condition already demands more than the name's width and the gap.
  const std::string name = Ellipsize(kName, ToUpper(profile.name), std::max(0.0f, available));
  DrawText(kName, ImVec2(x0, name_top), kText, name);
  const float name_width = MeasureText(kName, name).x;
  if (!profile.motto.empty() && available > name_width + Scaled(12)) {
    // Moves the smaller motto down by about 26.2 points beside the larger name. The 34 and 14
    // repeat the sizes of kName and kMotto, so a change to either style has to be repeated here.
    const float motto_top = name_top + Scaled(34 * 1.193f - 14 * 1.024f);
    DrawText(kMotto, ImVec2(x0 + name_width + Scaled(12), motto_top), kSoft,
             Ellipsize(kMotto, profile.motto, available - name_width - Scaled(12)));
  }
  const float row_top = block_top + block - Scaled(24);
  const float row_middle = row_top + Scaled(12);
  const std::string level = ToUpper(FormatText(texts[333], static_cast<int>(ProfileLevel(xp))));
  const float level_width = MeasureText(kLevel, level).x + Scaled(20);
  const ImRect level_pill(x0, row_top, x0 + level_width, row_top + Scaled(24));
  FillRect(level_pill, colour::kAccent, 4);
  DrawText(kLevel, ImVec2(x0 + Scaled(10), row_top), colour::kOnAccent, level, Scaled(24));
  // The 120 leaves room for the two gaps and the XP text. With 400 available and a level pill of
  // 80 the bar gets 200; with 800 it stops at 220, and with 200 it stays at 60, so in a very tight
  // header the row can run past `available`.
  const float bar_width =
      std::clamp(available - level_width - Scaled(120), Scaled(60), Scaled(220));
  const float bar_left = level_pill.Max.x + Scaled(12);
  DrawProgressBar(
      ImRect(bar_left, row_middle - Scaled(4), bar_left + bar_width, row_middle + Scaled(4)),
      LevelXp(xp) / 100.0f, 0x1fffffff, colour::kAccent);
  DrawText(kXp, ImVec2(bar_left + bar_width + Scaled(12), row_top), kSoft,
           std::to_string(LevelXp(xp)) + " / 100 XP", Scaled(24));
}

// The square that stands for a game: `picture` (this game's title image or
// the game's icon), else its stroke icon on its accent darkened; `side` in
// points.
void ProfileGameTile(ImVec2 position, float side, const ProfileGame& game, UiTexture picture) {
  const ImRect tile(position, ImVec2(position.x + Scaled(side), position.y + Scaled(side)));
  // A radius in plain points, as the other calls to FillRect pass it, while the rectangle is
  // already scaled. A side of 100 gives 22.
  const float rounding = 0.22f * side;
  if (picture != nullptr) {
    DrawTextureRounded(picture, tile, rounding);
    StrokeRect(tile, WithAlpha(kText, 0.08f), rounding, 1);
    return;
  }
  // The game's accent darkened toward the base dark red, green and blue.
  const uint32_t accent = GameAccent(game.info.accent);
  const uint32_t base[3] = {23, 23, 26};
  uint32_t fill = 0xff000000u;
  for (int channel = 0; channel < 3; ++channel) {
    const float value = static_cast<float>((accent >> (8 * channel)) & 0xff);
    const float b = static_cast<float>(base[channel]);
    fill |= static_cast<uint32_t>(b + (value - b) * 0.14f + 0.5f) << (8 * channel);
  }
  FillRect(tile, fill, rounding);
  // A game with neither a picture nor a stroke icon keeps the plain darkened square.
  if (game.info.icon.empty()) return;
  const float icon = kGameTileIconShare * side;
  // The position is computed in scaled pixels and rounded down to whole ones, while the size is
  // passed in points.
  DrawSvgIcon(game.info.icon,
              ImVec2(std::floor(tile.GetCenter().x - Scaled(icon) / 2),
                     std::floor(tile.GetCenter().y - Scaled(icon) / 2)),
              icon, accent, kGameTileIconStroke);
}

// A game card's completion: the ring with its percentage, and the
// achievements and gamerscore rows beside it, from `y` down.
void GameFigures(const LauncherTexts& texts, const std::optional<AchievementList>& list,
                 uint32_t accent, float left, float right, float y) {
  // An absent list reads as zeros throughout, so the card keeps its layout and shows 0 / 0.
  const uint32_t unlocked = list ? list->unlocked_count : 0;
  const uint32_t size = list ? static_cast<uint32_t>(list->achievements.size()) : 0;
  const uint32_t earned = list ? list->unlocked_score : 0;
  const uint32_t total = list ? list->total_score : 0;
  // The ring measures gamerscore and the bar beside it measures the number of achievements, so
  // they may disagree. With 10 of 50 unlocked, worth 100 of 1000 G, the ring is given 100 and 1000
  // while the bar fills to 0.2.
  const int percent = CompletionPercent(earned, total);
  const float box_top = y + Scaled(16);
  const ImVec2 ring(left + Scaled(50), box_top + Scaled(30));
  DrawProgressRing(ring, Scaled(28), Scaled(5), percent / 100.0f, 0x1fffffff, accent);
  {
    const std::string text = std::to_string(percent) + "%";
    const ImVec2 measured = MeasureText(kRowValue, text);
    DrawText(kRowValue, ImVec2(std::floor(ring.x - measured.x / 2), ring.y - measured.y / 2), kText,
             text);
  }
  const float rows_left = left + Scaled(100);
  const float rows_right = right - Scaled(20);
  // Starting 4 points higher puts the bar exactly one line height below box_top. It is 6 points
  // high and the second row starts 16 below the same line, which leaves 10 between them.
  const float first_row = box_top - Scaled(4);
  DrawText(kRowLabel, ImVec2(rows_left, first_row), kLight, texts[1]);
  const std::string counts = std::to_string(unlocked) + " / " + std::to_string(size);
  DrawText(kRowValue, ImVec2(rows_right - MeasureText(kRowValue, counts).x, first_row), kText,
           counts);
  const float bar_top = first_row + LineHeight(kRowLabel) + Scaled(4);
  DrawProgressBar(ImRect(rows_left, bar_top, rows_right, bar_top + Scaled(6)),
                  size == 0 ? 0.0f : static_cast<float>(unlocked) / size, 0x1fffffff, accent);
  const float second_row = box_top + LineHeight(kRowLabel) + Scaled(16);
  DrawText(kRowLabel, ImVec2(rows_left, second_row), kLight, "Gamerscore");
  const std::string score = std::to_string(earned) + " / " + std::to_string(total) + " G";
  DrawText(kRowValue, ImVec2(rows_right - MeasureText(kRowValue, score).x, second_row), accent,
           score);
}

}  // namespace

// Edit profile, then the two pills right to left: the order in which they
// take the focus.
bool ProfilePage::HeaderButtons(PageShell& shell, const ImRect& card, bool writable,
                                float& summary_left) {
  // Returns whether Edit was pressed rather than opening the editor, so that Draw can do so after
  // everything is drawn. summary_left hands back where the buttons begin, which bounds the name
  // block.
  const LauncherTexts& texts = shell.texts();
  const float m = card.GetCenter().y;
  const PromptButtonStyle edit_style = EditStyle();
  const float edit_width = PromptButtonWidth(edit_style, texts[343]);
  const float edit_left = card.Max.x - Scaled(24) - edit_width;
  const bool edit_pressed = PromptButton("##profile_edit", ImVec2(edit_left, m - Scaled(23)),
                                         edit_style, texts[343], writable)
                                .pressed;

  // Indexed by the section constants themselves, so these have to stay 0 and 1 and match the order
  // of the two texts.
  const std::string labels[2] = {ToUpper(texts[341]), ToUpper(texts[342])};
  // The pills are placed leftwards from the Edit button. If that starts at 900, My games ends at
  // 880; at a width of 140 it starts at 740, and Summary ends 8 further left, at 732.
  float pill_right = edit_left - Scaled(20);
  summary_left = pill_right;
  for (const int section : {kProfileSectionMyGames, kProfileSectionSummary}) {
    const std::string& label = labels[section];
    const float width = MeasureText(kPill, label).x + Scaled(40);
    const ImRect pill(pill_right - width, m - Scaled(23), pill_right, m + Scaled(23));
    ImGui::PushID(section);
    const HitFlags hit = HitTargetById("##section", pill, true);
    ImGui::PopID();
    if (hit.pressed) {
      // The section takes effect in this frame, since Draw picks the content after this call. A
      // pill drawn earlier in the loop still shows the old selection, however, so another frame is
      // requested.
      section_ = section;
      shell.RequestRedraw();
    }
    const bool selected = section_ == section;
    const uint32_t fill = selected ? colour::kAccent : kDarkFill;
    FillRect(pill, hit.hovered ? Brighten(fill) : fill, 23);
    if (!selected) StrokeRect(pill, kDarkOutline, 23, 1);
    DrawText(kPill, ImVec2(pill.Min.x + Scaled(20), pill.Min.y),
             selected ? colour::kOnAccent : kText, label, pill.GetHeight());
    if (hit.nav_focused) DrawFocusRing(pill, 23);
    // Overwritten by each pill; the loop ends with the leftmost, Summary, and that edge is what
    // the caller receives.
    summary_left = pill.Min.x;
    pill_right = pill.Min.x - Scaled(8);
  }
  return edit_pressed;
}

void ProfilePage::Draw(PageShell& shell, ProfilesShell& profiles, const ImRect& area) {
  const PlayerProfile* profile = FindCurrentProfile(profiles.store());
  if (profile == nullptr) {
    shell.GoToPage(kPagePlay, false);
    return;
  }
  // Read before anything is drawn, and used only for the prompt at the end: a key meant for an
  // open popup must not open the editor. The Edit button does not depend on it.
  const bool popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  const ImRect card(area.Min.x + Scaled(kLayout.side), area.Min.y + Scaled(kLayout.card_top),
                    area.Max.x - Scaled(kLayout.side),
                    area.Min.y + Scaled(kLayout.card_top + kLayout.card_height));
  const float m = card.GetCenter().y;
  FillRect(card, kCardFill, 14);
  StrokeRect(card, kCardOutline, 14, 1);
  DrawAvatar(ImVec2(card.Min.x + Scaled(20), m - Scaled(40)), 80, profile->avatar,
             profiles.photos().Of(*profile), profile->color);

  // A store with a newer schema is shown but not edited. This disables the Edit button and also
  // blocks the prompt, which does not go through the button.
  const bool writable = !profiles.store().newer_schema;
  float summary_left = 0;
  // Has to run before NameBlock, which needs summary_left to know its width. With the name at 160
  // and the pills starting at 600, at scale 1, it gets 600 - 24 - 160 = 416.
  const bool edit_pressed = HeaderButtons(shell, card, writable, summary_left);
  const float x0 = card.Min.x + Scaled(kLayout.name_left);
  // The level has no counter of its own here: the gamerscore summed over the held games serves as
  // the XP.
  NameBlock(shell.texts(), *profile, SumProfileTotals(profiles.held_games().games).gamerscore, x0,
            m, summary_left - Scaled(24) - x0);

  const ImRect section(area.Min.x + Scaled(kLayout.side), card.Max.y + Scaled(kLayout.section_gap),
                       area.Max.x - Scaled(kLayout.side), area.Max.y - Scaled(kLayout.bottom));
  // Any value other than My games shows the summary.
  if (section_ == kProfileSectionMyGames) {
    GamesSection(shell, profiles, section);
  } else {
    ProfileSummarySection(shell, profiles, section);
  }
  // The editor last: it replaces the page's state only after the page drew.
  if (writable && (edit_pressed || (!popup_open && PromptPressed(kPromptActionY))))
    profiles.OpenEditProfile();
}

void ProfilePage::GamesSection(PageShell& shell, ProfilesShell& profiles, const ImRect& rect) {
  const std::vector<ProfileGame>& games = profiles.held_games().games;
  // Returns before the scroll area is begun, so that BeginScrollArea and EndScrollArea stay
  // paired.
  if (games.empty()) {
    DrawWrappedText(kNoGames, rect.Min, rect.GetWidth(), 1.5f, kSoft, shell.texts()[354]);
    return;
  }
  BeginScrollArea("##profile_games", rect);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float usable = rect.GetWidth() - (window->ScrollbarY ? Scaled(14) : 0.0f);
  const float gap = Scaled(kLayout.games_gap);
  // There are three columns at any width, with a gap after the first and the second: 1232 usable
  // points give (1232 - 32) / 3 = 400 for each card. A single game keeps that width instead of
  // filling the row.
  const float w = (usable - Scaled(2 * kLayout.games_gap)) / 3;
  // One row fills the section exactly, so scrolling starts with the fourth game or when the
  // section is lower than the minimum height.
  const float h = std::max(rect.GetHeight(), Scaled(kLayout.game_min_height));
  for (size_t i = 0; i < games.size(); ++i) {
    const float left = origin.x + static_cast<float>(i % 3) * (w + gap);
    const float top = origin.y + static_cast<float>(i / 3) * (h + gap);
    GameCard(shell, profiles, i, ImRect(left, top, left + w, top + h));
  }
  // Rounded up to whole rows, so 4 games need 2. The last row has no gap below it, hence the gap
  // subtracted in the height: two rows of 400 make 2 * 416 - 16 = 816.
  const size_t rows = (games.size() + 2) / 3;
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(usable, static_cast<float>(rows) * (h + gap) - gap));
  EndScrollArea();
}

void ProfilePage::GameCard(PageShell& shell, ProfilesShell& profiles, size_t index,
                           const ImRect& card) {
  const LauncherTexts& texts = shell.texts();
  // `index` is the game's place in the held games. It also separates the buttons' ids and is what
  // OpenProfileGame receives, so it must not be a position in some sorted or filtered copy.
  const ProfileGame& game = profiles.held_games().games[index];
  const uint32_t accent = GameAccent(game.info.accent);
  const float left = card.Min.x, top = card.Min.y, right = card.Max.x;
  const float w = card.GetWidth();
  FillRect(card, kCardFill, 14);
  StrokeRect(card, game.own_title ? WithAlpha(accent, 0.5f) : kCardOutline, 14, 1);
  const float band_bottom = top + Scaled(kLayout.band_height);
  FillRect(ImRect(left, top, right, band_bottom), WithAlpha(accent, 0.18f), 14,
           ImDrawFlags_RoundCornersTop);
  // The picture is chosen in steps: the title's own texture for the running title, then the game's
  // icon, and if both are null ProfileGameTile falls back to the stroke icon.
  UiTexture picture = game.own_title ? profiles.title_texture() : nullptr;
  if (picture == nullptr) picture = profiles.held_games().Icon(game);
  ProfileGameTile(
      ImVec2(std::floor(card.GetCenter().x - Scaled(36)), std::floor(top + Scaled(66 - 36))),
      kGameTileSide, game, picture);
  if (game.own_title) {
    const std::string badge = ToUpper(texts[517]);
    const ImVec2 size = MeasureText(kBadge, badge);
    const ImRect pill(left + Scaled(12), top + Scaled(12), left + Scaled(12) + size.x + Scaled(16),
                      top + Scaled(12) + size.y + Scaled(6));
    FillRect(pill, accent, 4);
    DrawText(kBadge, ImVec2(pill.Min.x + Scaled(8), pill.Min.y), colour::kOnAccent, badge,
             pill.GetHeight());
  }
  const float text_width = w - Scaled(40);
  float y = band_bottom + Scaled(18);
  // The wrapped name reports the height it used, so a name of two lines pushes the detail line and
  // the figures down. The buttons hang from the bottom edge and do not move, so a longer name
  // takes its space from the gap above them.
  y += DrawWrappedText(kGameName, ImVec2(left + Scaled(20), y), text_width, 1.1f, kText,
                       ToUpper(game.info.name));
  y += Scaled(4);
  // A last-played time of 0 means there is none, and the day then comes from info.seen.
  const int64_t last = game.time_played.last != 0 ? game.time_played.last : game.info.seen;
  const std::string detail =
      FormatText(texts[370], FormatPlayTime(texts, game.time_played.seconds).c_str()) + " · " +
      FormatText(texts[347], CapitalisedFirstByte(profiles.DayText(last)).c_str());
  DrawText(kDetail, ImVec2(left + Scaled(20), y), kSoft, Ellipsize(kDetail, detail, text_width));
  y += LineHeight(kDetail);
  const std::optional<AchievementList>& list = game.achievements;
  GameFigures(texts, list, accent, left, right, y);

  const float buttons_top = card.Max.y - Scaled(20 + 46);
  // Half of what the 20-point margins and the gap of 10 leave: a card 400 wide gives 175. Play
  // runs from the end of the first button to the right margin, so both edges line up with the text
  // above.
  const float see_width = (w - Scaled(40 + 10)) / 2;
  const ImRect see(left + Scaled(20), buttons_top, left + Scaled(20) + see_width,
                   buttons_top + Scaled(46));
  const ImRect play(see.Max.x + Scaled(10), buttons_top, right - Scaled(20), see.Max.y);
  ImGui::PushID(static_cast<int>(index));
  // Tests whether there is a list at all, not whether it has entries; an empty list still opens
  // the games page.
  const bool has_list = list.has_value();
  const bool see_pressed = CardButton("##see", see, has_list, kDarkFill, kDarkOutline,
                                      has_list ? kText : kMuted, texts[20])
                               .pressed;
  // In the second branch own_title is false, so this comes down to launcher_present, which decides
  // the colour, the label and whether the button reacts.
  const bool can_play = game.own_title || game.launcher_present;
  bool play_pressed = false;
  if (game.own_title) {
    play_pressed =
        CardButton("##play", play, true, colour::kAccent, 0, colour::kOnAccent, texts[369]).pressed;
  } else {
    play_pressed = CardButton("##play", play, can_play, kDarkFill, kDarkOutline,
                              can_play ? kText : kMuted, can_play ? texts[518] : texts[519])
                       .pressed;
  }
  ImGui::PopID();
  // Both presses are only noted while drawing and acted on here, once the card is complete and its
  // id is popped, so opening a page or starting a game does not interrupt a half-drawn card.
  if (see_pressed) profiles.OpenProfileGame(index, false);
  if (play_pressed) profiles.PlayProfileGame(game);
}

}  // namespace launcher
