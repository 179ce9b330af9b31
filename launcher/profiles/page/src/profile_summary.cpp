// The Summary section of the profile page: five tiles of the profile's
// record, then three panels side by side: the week's play by day, the most
// recent unlocks across all games, and the achievements pinned to the
// showcase.  Drawn every frame from the profile's games in memory.
#include <algorithm>
#include <cmath>

#include "launcher/profiles/page/achievement_widgets.h"
#include "launcher/profiles/page/profile_page.h"
#include "launcher/profiles/page/profile_widgets.h"
#include "launcher/profiles/profile_pages.h"
#include "launcher/profiles/profile_texts.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// ImGui packs the alpha in the top byte of these colours, so kTileFill at 0xed (237 of 255) is
// about 93 percent opaque and kTileOutline at 0x14 (20 of 255) is a faint line of about 8 percent.
constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kSoft = 0xffb2a9a9;
constexpr uint32_t kLight = 0xffd0c9c9;
constexpr uint32_t kTileFill = 0xed151212;
constexpr uint32_t kTileOutline = 0x14ffffff;

const TextStyle kTileLabel{kSourceSansBold, 12.0f, 0.12f};
const TextStyle kTileValue{kOswaldBold, 30.0f, 0.0f};
const TextStyle kTileDetail{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kPanelTitle{kOswaldBold, 20.0f, 0.02f};
const TextStyle kWeekTotal{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kWeekTotalValue{kSourceSansBold, 13.0f, 0.0f};
const TextStyle kBarLabel{kSourceSansRegular, 12.0f, 0.0f};
const TextStyle kDayName{kSourceSansBold, 13.0f, 0.0f};
const TextStyle kSmall{kSourceSansRegular, 13.0f, 0.0f};
const TextStyle kRowTitle{kSourceSansBold, 15.0f, 0.0f};
const TextStyle kRowScore{kOswaldBold, 18.0f, 0.0f};
const TextStyle kLink{kSourceSansBold, 14.0f, 0.0f};

// Each held game's achievement list, null for none.
std::vector<const AchievementList*> AchievementLists(const std::vector<ProfileGame>& games) {
  // The pointers lead into `games` itself, so the result must not outlive that vector or any
  // change that moves its elements.
  std::vector<const AchievementList*> lists;
  lists.reserve(games.size());
  // A game without achievements still gets an entry, which keeps position i in the result equal to
  // position i in `games`. RecentAchievementsPanel relies on this when it uses an unlock's game
  // number to index the held games.
  for (const ProfileGame& game : games)
    lists.push_back(game.achievements ? &*game.achievements : nullptr);
  return lists;
}

// Lays the chart out from both ends: the title fixes its top, the row of day names fixes its base
// line y0, and the bars get what lies between. All seven bars share one scale taken from the whole
// week, so their heights can be compared.
void WeeklyActivityPanel(const LauncherTexts& texts, const PlayStats& stats, const ImRect& panel) {
  DrawTitledPanel(panel, texts[366]);
  const float title_top = panel.Min.y + Scaled(22);
  const float title_height = LineHeight(kPanelTitle);
  {
    // The text is formatted with an empty value to get its fixed words alone. Those go against the
    // right edge and the total is drawn just left of them, so the two parts can have different
    // styles and still read as one phrase. This suits a text whose value comes first.
    const std::string suffix = FormatText(texts[367], "");
    const std::string total = FormatPlayTime(texts, stats.week_total);
    const float suffix_width = MeasureText(kWeekTotal, suffix).x;
    const float right = panel.Max.x - Scaled(22);
    DrawText(kWeekTotal, ImVec2(right - suffix_width, title_top), kLight, suffix, title_height);
    DrawText(kWeekTotalValue,
             ImVec2(right - suffix_width - MeasureText(kWeekTotalValue, total).x, title_top), kText,
             total, title_height);
  }
  const std::array<std::string, 7> names = WeekdayNames(texts[kWeekdayNamesText]);
  const float chart_left = panel.Min.x + Scaled(22);
  const float column = (panel.Max.x - Scaled(22) - chart_left) / 7;
  const float y0 = panel.Max.y - Scaled(22) - LineHeight(kDayName) - Scaled(6);
  // One label line and a gap are kept free above the tallest bar, since each label sits above its
  // bar; without them the label of a full-height bar would run up towards the title.
  const float chart_top = title_top + title_height + Scaled(24) + LineHeight(kBarLabel) + Scaled(6);
  const float tallest = y0 - chart_top;
  const int64_t scale = WeekScale(stats.week_seconds);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (size_t k = 0; k < 7; ++k) {
    const int64_t seconds = stats.week_seconds[k];
    const bool today = k == stats.today_index;
    // Each bar is inset by 4 units on both sides of its column: at scale 1 a column 40 wide holds
    // a bar 32 wide, with 8 between neighbours.
    const float bar_left = chart_left + static_cast<float>(k) * column + Scaled(4);
    const float bar_right = bar_left + column - Scaled(8);
    const float centre = (bar_left + bar_right) / 2;
    // A day without play gets a low grey stub and a dash in place of a bar and a time, so its
    // column still shows as a day.
    if (seconds > 0) {
      const float h = WeekBarHeight(seconds, tallest, scale, Scaled(6));
      draw->AddRectFilled(ImVec2(bar_left, y0 - h), ImVec2(bar_right, y0),
                          today ? colour::kAccentHover : colour::kAccent, Scaled(3),
                          ImDrawFlags_RoundCornersTop);
      const std::string label = FormatPlayTime(texts, seconds);
      const ImVec2 size = MeasureText(kBarLabel, label);
      DrawText(kBarLabel, ImVec2(std::floor(centre - size.x / 2), y0 - h - Scaled(4) - size.y),
               kSoft, label);
    } else {
      draw->AddRectFilled(ImVec2(bar_left, y0 - Scaled(4)), ImVec2(bar_right, y0), 0x1affffff,
                          Scaled(2));
      const char* dash = "\xE2\x80\x93";
      const ImVec2 size = MeasureText(kBarLabel, dash);
      DrawText(kBarLabel, ImVec2(std::floor(centre - size.x / 2), y0 - Scaled(10) - size.y), kSoft,
               dash);
    }
    const float name_width = MeasureText(kDayName, names[k]).x;
    DrawText(kDayName, ImVec2(std::floor(centre - name_width / 2), y0 + Scaled(6)),
             today ? kText : kSoft, names[k]);
  }
}

// `lists` holds each held game's achievement list, null for none.
void RecentAchievementsPanel(const LauncherTexts& texts, ProfilesShell& profiles,
                             const ImRect& panel, std::span<const AchievementList* const> lists) {
  // This is a mutable reference because asking for an achievement's icon can create its texture
  // and drop the pixels it came from.
  HeldProfileGames& held = profiles.held_games();
  DrawTitledPanel(panel, texts[352]);
  const float content_top = panel.Min.y + Scaled(22) + LineHeight(kPanelTitle) + Scaled(16);
  const float inner_left = panel.Min.x + Scaled(22);
  const float inner_right = panel.Max.x - Scaled(22);
  // Each unlock is a pair of positions, the game's in `lists` and the achievement's within that
  // game's list, so nothing is copied from the achievements.
  const std::vector<RecentUnlock> unlocks = RecentUnlocks(lists);
  if (unlocks.empty()) {
    DrawWrappedText(kSmall, ImVec2(inner_left, content_top), inner_right - inner_left, 1.5f, kSoft,
                    texts[353]);
    return;
  }
  float y = content_top;
  for (const RecentUnlock& unlock : unlocks) {
    const ImRect row(inner_left, y, inner_right, y + Scaled(56));
    // A row that would not fit whole is left out, along with those after it. Rows are 56 high with
    // 8 between them, so with 200 units available they end at 56, 120 and 184, and the fourth,
    // ending at 248, is dropped.
    if (row.Max.y > panel.Max.y - Scaled(18)) break;
    ProfileGame& game = held.games[unlock.game];
    // The achievements are read without a test, so an unlock must come from a game whose entry in
    // `lists` is not null.
    const Achievement& achievement = game.achievements->achievements[unlock.achievement];
    const uint32_t accent = GameAccent(game.info.accent);
    FillRect(row, 0x0affffff, 10);
    const float icon_side = Scaled(40);
    const ImRect icon(row.Min.x + Scaled(10), row.GetCenter().y - icon_side / 2,
                      row.Min.x + Scaled(10) + icon_side, row.GetCenter().y + icon_side / 2);
    AchievementIconTile(held.AchievementIcon(game, unlock.achievement), icon, true, false);
    const std::string score = std::to_string(achievement.gamerscore) + " G";
    const float score_width = MeasureText(kRowScore, score).x;
    DrawText(kRowScore, ImVec2(row.Max.x - Scaled(14) - score_width, row.Min.y), accent, score,
             row.GetHeight());
    // The 62 units are the 10 before the icon, its 40 of width and 12 of space after it; a change
    // to the icon's size has to be carried over here.
    const float text_left = row.Min.x + Scaled(62);
    // The 28 units are the score's right margin of 14 and a gap of 14 before it. A row 300 wide
    // with a score 40 wide leaves 300 - 28 - 40 - 62 = 170 for text; the lower limit of 0 keeps a
    // very narrow row from giving a negative width.
    const float text_width = std::max(0.0f, row.Max.x - Scaled(28) - score_width - text_left);
    // The unlock time is stored as a Windows file time and has to become Unix time before DayText
    // can name the day.
    const std::string detail = game.info.name + " · " +
                               CapitalisedFirstByte(profiles.DayText(
                                   FileTimeToUnix(static_cast<uint64_t>(achievement.unlocked))));
    const float block = LineHeight(kRowTitle) + LineHeight(kSmall);
    const float text_top = row.GetCenter().y - block / 2;
    DrawText(kRowTitle, ImVec2(text_left, text_top), kText,
             Ellipsize(kRowTitle, achievement.label, text_width));
    DrawText(kSmall, ImVec2(text_left, text_top + LineHeight(kRowTitle)), kSoft,
             Ellipsize(kSmall, detail, text_width));
    y = row.Max.y + Scaled(8);
  }
}

// Looks up each pinned text of the current profile among the held games and draws a card for what
// it finds. A pin that cannot be parsed, or whose game or achievement is not held, draws nothing
// and leaves no gap, because y moves on only after a card is drawn.
void ShowcasePanel(const LauncherTexts& texts, ProfilesShell& profiles, const ImRect& panel) {
  const std::vector<ProfileGame>& games = profiles.held_games().games;
  DrawTitledPanel(panel, texts[350]);
  const float title_top = panel.Min.y + Scaled(22);
  const float title_height = LineHeight(kPanelTitle);
  {
    const char* edit = texts[335];
    const float width = MeasureText(kLink, edit).x;
    const ImRect link(panel.Max.x - Scaled(22) - width, title_top, panel.Max.x - Scaled(22),
                      title_top + title_height);
    // The link is tied to there being at least one game, since pressing it opens the game at
    // position 0.
    const HitFlags hit = HitTargetById("##showcase_edit", link, !games.empty());
    DrawText(kLink, link.Min, hit.hovered ? colour::kAccentHover : colour::kAccent, edit,
             link.GetHeight());
    if (hit.nav_focused) DrawFocusRing(link, 4);
    if (hit.pressed) profiles.OpenProfileGame(0, LeftMouseIdle());
  }
  const float inner_left = panel.Min.x + Scaled(22);
  const float inner_right = panel.Max.x - Scaled(22);
  float y = title_top + title_height + Scaled(16);
  // With no current profile the cards are skipped, while the title, link and hint are still drawn.
  if (const PlayerProfile* profile = FindCurrentProfile(profiles.store()); profile != nullptr) {
    for (const std::string& text : profile->showcase) {
      const std::optional<Pin> pin = ParsePin(text);
      if (!pin) continue;
      for (const ProfileGame& game : games) {
        if (game.info.title_id != pin->title_id || !game.achievements) continue;
        const uint32_t accent = GameAccent(game.info.accent);
        for (const Achievement& achievement : game.achievements->achievements) {
          if (achievement.id != pin->achievement_id) continue;
          const ImRect card(inner_left, y, inner_right, y + Scaled(60));
          FillRect(card, WithAlpha(accent, 0.15f), 10);
          StrokeRect(card, WithAlpha(accent, 0.35f), 10, 1);
          const float middle = card.GetCenter().y;
          DrawIcon(Icon::kTrophy, ImVec2(card.Min.x + Scaled(14), middle - Scaled(11)), 22, accent,
                   1.8f, false);
          const std::string score = std::to_string(achievement.gamerscore) + " G";
          const float score_width = MeasureText(kRowScore, score).x;
          DrawText(kRowScore, ImVec2(card.Max.x - Scaled(14) - score_width, card.Min.y), accent,
                   score, card.GetHeight());
          const float text_left = card.Min.x + Scaled(50);
          const float text_width =
              std::max(0.0f, card.Max.x - Scaled(28) - score_width - text_left);
          const float block = LineHeight(kRowTitle) + LineHeight(kSmall);
          DrawText(kRowTitle, ImVec2(text_left, middle - block / 2), kText,
                   Ellipsize(kRowTitle, achievement.label, text_width));
          DrawText(kSmall, ImVec2(text_left, middle - block / 2 + LineHeight(kRowTitle)), kLight,
                   Ellipsize(kSmall, game.info.name, text_width));
          // The step is the card's height of 60 plus a gap of 10.
          y += Scaled(70);
        }
      }
    }
  }
  const float hint_width = panel.GetWidth() - Scaled(44);
  // This first call only measures: the final false turns drawing off, so the position does not
  // matter. The height it returns lets the second call end the hint 22 units above the panel's
  // bottom, however many lines it wraps to. Both calls need the same style, width, spacing and
  // text.
  const float hint_height =
      DrawWrappedText(kSmall, ImVec2(0, 0), hint_width, 1.5f, kSoft, texts[351], false);
  DrawWrappedText(kSmall, ImVec2(inner_left, panel.Max.y - Scaled(22) - hint_height), hint_width,
                  1.5f, kSoft, texts[351]);
}

}  // namespace

std::array<StatTile, 5> SummaryTiles(const HeldProfileGames& held, const LauncherTexts& texts) {
  const ProfileTotals totals = SumProfileTotals(held.games);
  const std::vector<const AchievementList*> lists = AchievementLists(held.games);
  const PlayStats& stats = held.stats;
  // Each tile is a label, a large value, a smaller detail and a highlight flag, which is set for
  // the gamerscore alone. With 12 of 50 achievements unlocked, the first tile has the value "12"
  // and the detail "/ 50". The singular games text is used for exactly one game played, so zero
  // takes the counted form.
  return {{
      {texts[344], std::to_string(totals.unlocked), "/ " + std::to_string(totals.achievements),
       false},
      {texts[345], std::to_string(totals.gamerscore) + " G",
       "/ " + std::to_string(totals.gamerscore_total), true},
      {texts[361], FormatPlayTime(texts, stats.total_seconds),
       stats.games_played == 1 ? std::string(texts[362])
                               : FormatText(texts[363], static_cast<int>(stats.games_played)),
       false},
      {texts[513], std::to_string(AverageCompletion(lists)) + " %", texts[514], false},
      {texts[515], DaysText(texts, stats.current_streak),
       FormatText(texts[516], DaysText(texts, stats.best_streak).c_str()), false},
  }};
}

// Splits `r` into a row of tiles and a row of panels below. `lists` points into the held games and
// is last used by RecentAchievementsPanel, before ShowcasePanel can open a game.
void ProfileSummarySection(PageShell& shell, ProfilesShell& profiles, const ImRect& r) {
  const LauncherTexts& texts = shell.texts();
  const std::vector<const AchievementList*> lists = AchievementLists(profiles.held_games().games);
  const std::array<StatTile, 5> tiles = SummaryTiles(profiles.held_games(), texts);
  // Five tiles have four gaps of 12 between them: at scale 1 a width of 1048 gives (1048 - 48) / 5
  // = 200 each, and the fifth runs from 848 to 1048.
  const float w = (r.GetWidth() - Scaled(4 * 12)) / 5;
  for (int i = 0; i < 5; ++i) {
    const StatTile& tile = tiles[i];
    const float x = r.Min.x + static_cast<float>(i) * (w + Scaled(12));
    const ImRect box(x, r.Min.y, x + w, r.Min.y + Scaled(88));
    FillRect(box, kTileFill, 12);
    StrokeRect(box, kTileOutline, 12, 1);
    const float inner = w - Scaled(36);
    const float label_top = box.Min.y + Scaled(14);
    DrawText(kTileLabel, ImVec2(x + Scaled(18), label_top), kSoft,
             Ellipsize(kTileLabel, ToUpper(tile.label), inner));
    const float value_top = label_top + LineHeight(kTileLabel) + Scaled(2);
    // The value is shortened before it is measured, so the detail is placed after the text really
    // shown.
    const std::string value = Ellipsize(kTileValue, tile.value, inner);
    DrawText(kTileValue, ImVec2(x + Scaled(18), value_top),
             tile.highlight ? colour::kAccent : kText, value);
    const float value_width = MeasureText(kTileValue, value).x;
    // The detail gets only what the value leaves over. In a tile 200 wide, inner is 164: a value
    // 100 wide leaves 54 for the detail, and one of 154 or more leaves it out altogether.
    if (inner > value_width + Scaled(10)) {
      // The 30 and 13 repeat the sizes of kTileValue and kTileDetail, and the offset comes to
      // about 22.5 units below the value's top. Changing either style's size means changing it
      // here too.
      const float detail_top = value_top + Scaled(30 * 1.193f - 13 * 1.024f);
      DrawText(kTileDetail, ImVec2(x + Scaled(18) + value_width + Scaled(10), detail_top), kSoft,
               Ellipsize(kTileDetail, tile.detail, inner - value_width - Scaled(10)));
    }
  }

  // The 88 repeats the tile height used above, followed by a gap of 16.
  const float top = r.Min.y + Scaled(88 + 16);
  // The two gaps come off before the shares are taken: a section 1032 wide leaves 1000, split into
  // 300, 430 and the remaining 270. The last panel ends at r.Max.x itself, so it takes up any
  // rounding.
  const float width = r.GetWidth() - Scaled(2 * 16);
  const ImRect week(r.Min.x, top, r.Min.x + 0.3f * width, r.Max.y);
  const ImRect recent(week.Max.x + Scaled(16), top, week.Max.x + Scaled(16) + 0.43f * width,
                      r.Max.y);
  const ImRect showcase(recent.Max.x + Scaled(16), top, r.Max.x, r.Max.y);
  WeeklyActivityPanel(texts, profiles.held_games().stats, week);
  RecentAchievementsPanel(texts, profiles, recent, lists);
  ShowcasePanel(texts, profiles, showcase);
}

}  // namespace launcher
