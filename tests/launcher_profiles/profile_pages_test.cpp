/*
 * Checks the calculations behind the profile pages without drawing anything: which achievements
 * are shown and selected, which are hidden, pins, levels, completion, card sizes, recent unlocks
 * and the week's bars. Achievements are referred to by their index in a list, so filters and
 * selection pass indexes on, while pins and revealed secrets use ids. The helpers Made and Scored
 * build just the fields a test needs. Most tests run a table of named cases, and the name is
 * printed when one fails.
 */
#include "launcher/profiles/profile_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher {
namespace {

constexpr int64_t kSomeUnlock = 133000000000000000;  // a FILETIME in 2022

// A time of zero means locked. Adding the id gives each unlocked achievement a time of its own,
// later for higher ids.
Achievement Made(uint32_t id, bool unlocked, uint32_t flags = 8) {
  Achievement a;
  a.id = id;
  a.flags = flags;
  a.unlocked = unlocked ? kSomeUnlock + id : 0;
  return a;
}

// The results are indexes into the list, not ids. Made gives id 13 a later time than id 11, so
// sorting by newest would give 3, 1; the expected 1, 3 shows that list order counts within each
// group.
TEST(AchievementFilters, UnlockedComeFirstEachGroupInListOrder) {
  // Five achievements, the second and the fourth unlocked.
  const std::vector<Achievement> list = {Made(10, false), Made(11, true), Made(12, false),
                                         Made(13, true), Made(14, false)};
  struct Case {
    const char* name;
    AchievementsShown shown;
    std::vector<size_t> expected;
  };
  const Case cases[] = {
      {"all", AchievementsShown::kAll, {1, 3, 0, 2, 4}},
      {"unlocked", AchievementsShown::kUnlocked, {1, 3}},
      {"locked", AchievementsShown::kLocked, {0, 2, 4}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VisibleAchievements(list, c.shown), c.expected) << c.name;
  EXPECT_TRUE(VisibleAchievements({}, AchievementsShown::kAll).empty());
}

// The same chip number means different filters on the two pages: 0 is all on one and unlocked on
// the other. A stored number must therefore go through its own page's function. NextFilter works
// on the numbers alone and wraps from 2 to 0, so it serves both.
TEST(AchievementFilters, ThePagesNumberTheirChipsDifferently) {
  EXPECT_EQ(AchievementsPageFilter(0), AchievementsShown::kAll);
  EXPECT_EQ(AchievementsPageFilter(1), AchievementsShown::kUnlocked);
  EXPECT_EQ(AchievementsPageFilter(2), AchievementsShown::kLocked);
  EXPECT_EQ(ProfileGamesPageFilter(0), AchievementsShown::kUnlocked);
  EXPECT_EQ(ProfileGamesPageFilter(1), AchievementsShown::kLocked);
  EXPECT_EQ(ProfileGamesPageFilter(2), AchievementsShown::kAll);
  EXPECT_EQ(NextFilter(0), 1);
  EXPECT_EQ(NextFilter(1), 2);
  EXPECT_EQ(NextFilter(2), 0);
}

// The selection is an index into the full list, not a position among the visible ones. 5 is
// visible and stays; 0 is not and becomes 3, the first shown rather than the smallest. With
// nothing visible the result is 0 all the same, so a caller can't take it as proof that something
// is shown.
TEST(AchievementFilters, SelectionFallsBackToTheFirstVisibleOrZero) {
  const std::vector<size_t> visible = {3, 5, 1};
  EXPECT_EQ(SelectionAmong(visible, 5), 5u);
  EXPECT_EQ(SelectionAmong(visible, 0), 3u);
  // Locked chosen with everything unlocked: nothing visible, index 0.
  EXPECT_EQ(SelectionAmong({}, 4), 0u);
}

// Secret depends on the flag alone, while hidden also needs the achievement to be locked and its
// id not to be among the revealed. Other flag bits do not matter: 8 | 3 still has the bit set, and
// 0x17 is 16 + 4 + 2 + 1, without it.
TEST(AchievementFilters, SecretIsFlagEightClearAndRevealShowsIt) {
  const std::set<uint32_t> none;
  const std::set<uint32_t> revealed = {7};
  struct Case {
    const char* name;
    Achievement achievement;
    bool secret;
    bool hidden;
    bool hidden_when_revealed;
  };
  const Case cases[] = {
      {"locked, flags 8: shown", Made(7, false, 8), false, false, false},
      {"locked, flags 8 among others: shown", Made(7, false, 8 | 3), false, false, false},
      {"locked secret", Made(7, false, 0), true, true, false},
      {"locked secret with other flags", Made(7, false, 0x17 & ~8u), true, true, false},
      {"unlocked secret: never hidden", Made(7, true, 0), true, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AchievementSecret(c.achievement), c.secret) << c.name;
    EXPECT_EQ(AchievementHidden(c.achievement, none), c.hidden) << c.name;
    EXPECT_EQ(AchievementHidden(c.achievement, revealed), c.hidden_when_revealed) << c.name;
  }
}

// The title id is padded to eight digits. The largest 32-bit id must come out unsigned; as a
// signed number it would read -1.
TEST(ShowcasePins, TextsAreUpperHexColonDecimal) {
  EXPECT_EQ(PinText(0x3C710D2E, 12), "3C710D2E:12");
  EXPECT_EQ(PinText(0xAB, 4294967295u), "000000AB:4294967295");
}

TEST(ShowcasePins, ReadAsHexColonUnsigned) {
  struct Case {
    const char* text;
    std::optional<Pin> expected;
  };
  // More spellings are read than are written: lower case and short title ids pass, so "AB:7" gives
  // the pin that PinText would write as "000000AB:7". Both numbers and the colon are required.
  const Case cases[] = {
      {"3C710D2E:12", Pin{0x3C710D2E, 12}},
      {"3c710d2e:12", Pin{0x3C710D2E, 12}},
      {"AB:7", Pin{0xAB, 7}},
      {"3C710D2E12", std::nullopt},  // no colon
      {"XYZ:1", std::nullopt},       // title id not hexadecimal
      {"3C710D2E:", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParsePin(c.text), c.expected) << c.text;
}

// The limit of three only stops adding, otherwise a full showcase could never be changed. A locked
// achievement or a store that can't be written refuses both ways, even for an entry that is
// pinned.
TEST(ShowcasePins, AtMostThreeUnlockedOnAWritableStore) {
  struct Case {
    const char* name;
    bool writable, unlocked, pinned;
    size_t pins;
    bool expected;
  };
  const Case cases[] = {
      {"room left", true, true, false, 2, true},
      {"three pins: no more", true, true, false, 3, false},
      {"three pins: a pinned one can go", true, true, true, 3, true},
      {"locked: never", true, false, false, 0, false},
      {"locked and pinned: cannot be removed here", true, false, true, 1, false},
      {"newer store: never", false, true, true, 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CanTogglePin(c.writable, c.unlocked, c.pinned, c.pins), c.expected) << c.name;
}

// A pin that is taken off and put back goes to the end; its old place is not remembered.
TEST(ShowcasePins, ToggleRemovesKeepingOrderOrAppends) {
  std::vector<std::string> showcase = {"A:1", "B:2", "C:3"};
  TogglePin(showcase, "A:1");
  EXPECT_EQ(showcase, (std::vector<std::string>{"B:2", "C:3"}));
  TogglePin(showcase, "A:1");
  EXPECT_EQ(showcase, (std::vector<std::string>{"B:2", "C:3", "A:1"}));
}

// The level is the gamerscore divided by 100, plus 1, and the rest is the progress within it: 250
// gives level 3 with 50.
TEST(Levels, HundredGamerscoreALevel) {
  struct Case {
    uint64_t gamerscore;
    uint32_t level, xp;
  };
  const Case cases[] = {{0, 1, 0}, {99, 1, 99}, {100, 2, 0}, {250, 3, 50}, {300, 4, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ProfileLevel(c.gamerscore), c.level) << c.gamerscore;
    EXPECT_EQ(LevelXp(c.gamerscore), c.xp) << c.gamerscore;
  }
}

AchievementList Scored(uint32_t earned, uint32_t total) {
  AchievementList list;
  list.unlocked_score = earned;
  list.total_score = total;
  return list;
}

TEST(Completion, HalvesRoundAwayFromZeroAndTheMeanTruncates) {
  EXPECT_EQ(CompletionPercent(0, 0), 0);
  EXPECT_EQ(CompletionPercent(5, 0), 0);
  EXPECT_EQ(CompletionPercent(67, 200), 34);   // 33.5
  // This case tells the rounding apart: rounding halves to even would give 66 here, but also 34
  // for 33.5 above.
  EXPECT_EQ(CompletionPercent(133, 200), 67);  // 66.5
  EXPECT_EQ(CompletionPercent(1, 3), 33);
  const AchievementList a = Scored(67, 200), b = Scored(133, 200);
  const AchievementList no_total = Scored(10, 0);
  {
    const AchievementList* lists[] = {&a, &b};
    EXPECT_EQ(AverageCompletion(lists), 50);  // (34 + 67) / 2 = 50.5
  }
  {
    // A game without a list and one with a zero total are left out.
    const AchievementList* lists[] = {&a, nullptr, &no_total};
    // Left out means not counted in the divisor either. Counting the other two as zero would give
    // 34 / 3, so 11.
    EXPECT_EQ(AverageCompletion(lists), 34);
  }
  {
    const AchievementList* lists[] = {nullptr, &no_total};
    EXPECT_EQ(AverageCompletion(lists), 0);
  }
  EXPECT_EQ(AverageCompletion({}), 0);
}

// The page and card widths are in scaled pixels, the avatar in points before scaling. At scale 2
// the smallest card is 176 wide, which is 88 points, less 32 gives the avatar of 56. The avatar
// stops at 120, as 220 - 32 = 188 shows.
TEST(ProfileCards, WidthAndAvatarFollowTheWindow) {
  struct Case {
    const char* name;
    float page_width, scale;
    size_t cards;
    float width, avatar;
  };
  // The space taken off the page is 100 for two cards, 240 for nine and 320 for thirteen, which is
  // 20 more for each card.
  const Case cases[] = {
      // One profile and the create card: min((W - 100) / 2, 220).
      {"two cards, wide", 1280, 1.0f, 2, 220, 120},
      {"two cards, narrow", 500, 1.0f, 2, 200, 120},
      // Twelve profiles and the create card in 1280 points: 960 / 13 is
      // below the smallest width.
      {"thirteen cards", 1280, 1.0f, 13, 88, 56},
      {"nine cards", 1280, 1.0f, 9, 1040.0f / 9, 1040.0f / 9 - 32},
      // Past what fits, cards keep their smallest width (the row scrolls).
      {"sixty-one cards", 1280, 1.0f, 61, 88, 56},
      {"a hundred profiles and the create card", 1280, 1.0f, 101, 88, 56},
      {"a hundred and one cards at scale 2", 2560, 2.0f, 101, 176, 56},
      {"two cards at scale 2", 2560, 2.0f, 2, 440, 120},
      {"thirteen cards at scale 1.5", 1920, 1.5f, 13, 88 * 1.5f, 56},
  };
  for (const Case& c : cases) {
    const float w = ProfileCardWidth(c.page_width, c.cards, c.scale);
    EXPECT_FLOAT_EQ(w, c.width) << c.name;
    EXPECT_FLOAT_EQ(ProfileCardAvatarSize(w, c.scale), c.avatar) << c.name;
  }
}

// The game in each result is its position among the lists passed in, with the null one counted, so
// the second list is game 2. Locked achievements are left out. The order runs across lists: -5 as
// unsigned, then 300, 200 and 100.
TEST(RecentUnlocks, NewestFirstOverEveryListWithUnlocks) {
  AchievementList first;
  first.achievements = {Made(1, false), Made(2, false), Made(3, false)};
  first.achievements[0].unlocked = 300;
  first.achievements[2].unlocked = 100;
  AchievementList second;
  second.achievements = {Made(9, false), Made(8, false)};
  second.achievements[1].unlocked = 200;
  // A time that reads negative as a signed value is the newest as unsigned.
  second.achievements[0].unlocked = -5;
  const AchievementList* lists[] = {&first, nullptr, &second};
  const std::vector<RecentUnlock> unlocks = RecentUnlocks(lists);
  ASSERT_EQ(unlocks.size(), 4u);
  const std::pair<uint64_t, uint64_t> expected[] = {{2, 0}, {0, 0}, {2, 1}, {0, 2}};
  for (size_t i = 0; i < unlocks.size(); ++i) {
    EXPECT_EQ(unlocks[i].game, expected[i].first) << i;
    EXPECT_EQ(unlocks[i].achievement, expected[i].second) << i;
  }
}

// A FILETIME counts units of 100 nanoseconds, ten million a second, and 116444736000000000 of them
// lead up to 1970. An earlier time must be caught before subtracting, since the unsigned
// difference would wrap to a huge number. Parts of a second are dropped: 1.9999999 seconds give 1.
TEST(RecentUnlocks, FileTimesBefore1970AreZero) {
  EXPECT_EQ(FileTimeToUnix(116444736000000000ull), 0);
  EXPECT_EQ(FileTimeToUnix(116444735999999999ull), 0);
  EXPECT_EQ(FileTimeToUnix(1), 0);
  // 2021-01-01 00:00:00 UTC is 1609459200.
  EXPECT_EQ(FileTimeToUnix(1609459200ull * 10000000ull + 116444736000000000ull), 1609459200);
  EXPECT_EQ(FileTimeToUnix(116444736000000000ull + 19999999), 1);
}

// There are seven entries whatever the text holds: a short list is filled up with empty names and
// extra names are dropped.
TEST(WeeklyActivity, SevenDayNamesFromTheList) {
  using Names = std::array<std::string, 7>;
  EXPECT_EQ(WeekdayNames("Mon,Tue,Wed,Thu,Fri,Sat,Sun"),
            (Names{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}));
  EXPECT_EQ(WeekdayNames("a,b,c,d,e"), (Names{"a", "b", "c", "d", "e", "", ""}));
  EXPECT_EQ(WeekdayNames("a,b,c,d,e,f,g,h,i"), (Names{"a", "b", "c", "d", "e", "f", "g"}));
  EXPECT_EQ(WeekdayNames(""), (Names{"", "", "", "", "", "", ""}));
}

// The scale is the largest day but at least 1, so a week without play does not lead to a division
// by zero. With 36,000 as the largest, 18,000 seconds give half of 120, and 5 seconds would give
// less than a tenth of a point and are raised to 6.
TEST(WeeklyActivity, BarsScaleToTheLargestDayWithAMinimum) {
  const std::array<int64_t, 7> empty{};
  EXPECT_EQ(WeekScale(empty), 1);
  const std::array<int64_t, 7> one_second = {0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(WeekScale(one_second), 1);
  // One second is the week's most: the full height.
  EXPECT_FLOAT_EQ(WeekBarHeight(1, 120.0f, WeekScale(one_second), 6.0f), 120.0f);
  const std::array<int64_t, 7> week = {0, 36000, 5, 18000, 0, 0, 0};
  EXPECT_EQ(WeekScale(week), 36000);
  EXPECT_FLOAT_EQ(WeekBarHeight(18000, 120.0f, 36000, 6.0f), 60.0f);
  EXPECT_FLOAT_EQ(WeekBarHeight(5, 120.0f, 36000, 6.0f), 6.0f);
}

}  // namespace
}  // namespace launcher
