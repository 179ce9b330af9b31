/*
 * Checks play statistics that are reckoned in whole calendar days, numbered from 1970-01-01 as day
 * 0. Played builds one game's record from a total and a map of day texts to seconds, and StatsOf
 * hands pointers to such records to ComputePlayStats with "today" passed in as a day number.
 * Because today is an argument, streaks, week and weekday can be tested without a clock. Only
 * LocalDayNumber depends on a time zone, so its test sets zones itself.
 */
#include "launcher/profiles/play_stats.h"

#include <gtest/gtest.h>

#include <vector>

#include "local_zone.h"

namespace launcher {
namespace {

// Day numbers worked out by hand: 1970 to 2025 is 55 years with 14 leap days.
constexpr int64_t k2024Dec30 = 20087;
constexpr int64_t k2024Dec31 = 20088;
constexpr int64_t k2025Jan01 = 20089;  // a Wednesday
constexpr int64_t k2025Jan05 = 20093;  // a Sunday
constexpr int64_t k2025Mar01 = 20148;  // a Saturday
constexpr int64_t k2025Mar30 = 20177;

// A day or month out of range carries into the next or previous one instead of failing. The 30th
// of February 2025 is day 20120 (the 1st) plus 29, so 20149, the same as the 2nd of March; day 0
// of January is the 31st of December; and month 13 of 2024 is January 2025. The year 2000 has a
// 29th of February and 2100 has none, which the two March dates check.
TEST(DayNumbers, CountDaysFrom1970AndCarryOutOfRangeDays) {
  struct Case {
    int64_t year, month, day, expected;
  };
  const Case cases[] = {
      {1970, 1, 1, 0},           {1969, 12, 31, -1},       {2000, 1, 1, 10957},
      {2000, 3, 1, 11017},       {2100, 3, 1, 47541},      {2024, 12, 31, k2024Dec31},
      {2025, 1, 1, k2025Jan01},  {2025, 2, 30, 20149},     {2025, 3, 2, 20149},
      {2025, 2, 29, k2025Mar01}, {2025, 1, 0, k2024Dec31}, {2024, 13, 1, k2025Jan01},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DayNumber(c.year, c.month, c.day), c.expected)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

// Only the syntax is strict. Short numbers and trailing words pass, and a day that the month lacks
// still carries over, but two numbers, slashes, a word for the year or a year too large to read
// give no value at all.
TEST(DayNumbers, DayTextsNeedThreeNumbers) {
  EXPECT_EQ(DayNumberOfText("2025-02-30"), 20149);
  EXPECT_EQ(DayNumberOfText("2025-01-01"), k2025Jan01);
  EXPECT_EQ(DayNumberOfText("2025-1-1 played"), k2025Jan01);
  EXPECT_EQ(DayNumberOfText("2025-01"), std::nullopt);
  EXPECT_EQ(DayNumberOfText("2025/01/01"), std::nullopt);
  EXPECT_EQ(DayNumberOfText("day-01-01"), std::nullopt);
  EXPECT_EQ(DayNumberOfText(""), std::nullopt);
  EXPECT_EQ(DayNumberOfText("99999999999-01-01"), std::nullopt);
}

TimePlayed Played(int64_t seconds, std::map<std::string, int64_t> days) {
  TimePlayed played;
  played.seconds = seconds;
  played.days = std::move(days);
  return played;
}

// The pointers refer to the caller's vector, which must stay alive and unresized until
// ComputePlayStats returns. A temporary passed in a call lasts that long.
PlayStats StatsOf(const std::vector<TimePlayed>& games, int64_t today) {
  std::vector<const TimePlayed*> pointers;
  for (const TimePlayed& game : games)
    pointers.push_back(&game);
  return ComputePlayStats(pointers, today);
}

// Every case adds a second game with four days in a row in February 2025, so the best streak is 4
// throughout and must be found across games. In the first case that run lies after today and still
// counts for the best streak, but not for the current one.
TEST(PlayStats, StreaksEndTodayOrYesterday) {
  const std::map<std::string, int64_t> early_run = {
      {"2025-02-01", 60}, {"2025-02-02", 60}, {"2025-02-03", 60}, {"2025-02-04", 60}};
  struct Case {
    const char* name;
    std::map<std::string, int64_t> days;
    int64_t today;
    uint32_t current, best;
  };
  // A streak may end yesterday, so a player who has not yet played today keeps it. In the last
  // case today is day 1: day 0 was yesterday and counts, day -1 does not, which leaves a streak of
  // 1.
  const Case cases[] = {
      {"over the year's end to today",
       {{"2024-12-30", 10}, {"2024-12-31", 10}, {"2025-01-01", 10}},
       k2025Jan01,
       3,
       4},
      {"over the month's end to yesterday",
       {{"2025-02-27", 5}, {"2025-02-28", 5}},
       k2025Mar01,
       2,
       4},
      {"the 29th of February 2025 is today",
       {{"2025-02-28", 5}, {"2025-02-29", 5}},
       k2025Mar01,
       2,
       4},
      {"last play three days ago", {{"2025-02-26", 5}}, k2025Mar01, 0, 4},
      {"days without positive seconds are not played",
       {{"2025-02-28", 0}, {"2025-03-01", -30}},
       k2025Mar01,
       0,
       4},
      {"days before 1970 are not played", {{"1969-12-31", 5}, {"1970-01-01", 5}}, 1, 1, 4},
  };
  for (const Case& c : cases) {
    const PlayStats stats = StatsOf({Played(240, early_run), Played(10, c.days)}, c.today);
    EXPECT_EQ(stats.current_streak, c.current) << c.name;
    EXPECT_EQ(stats.best_streak, c.best) << c.name;
  }
}

TEST(PlayStats, AWeekFromMondayOverTheYearsEnd) {
  // Sunday the 5th of January 2025: the week began on Monday the 30th of
  // December 2024. The Sunday before and the Monday after are not in it.
  const std::vector<TimePlayed> games = {
      Played(500,
             {{"2024-12-29", 100}, {"2024-12-30", 10}, {"2025-01-01", 20}, {"2025-01-06", 1000}}),
      Played(0, {{"2025-01-01", 5}, {"2025-01-05", 7}}),
      Played(30, {}),
  };
  // The total comes from the games' own seconds, 500 + 0 + 30, not from their days. The second
  // game has days but zero seconds, so it is not a played game, yet its days still enter the week:
  // Wednesday is 20 + 5.
  const PlayStats stats = StatsOf(games, k2025Jan05);
  EXPECT_EQ(stats.total_seconds, 530);
  EXPECT_EQ(stats.games_played, 2u);
  EXPECT_EQ(stats.today_index, 6u);
  EXPECT_EQ(stats.week_seconds, (std::array<int64_t, 7>{10, 0, 25, 0, 0, 0, 7}));
  EXPECT_EQ(stats.week_total, 42);
  // The current streak stops at today and ignores Monday the 6th. The best streak of 2 needs days
  // of two games for the 5th and 6th, while the 29th and 30th of December give 2 from one game.
  EXPECT_EQ(stats.current_streak, 1u);
  EXPECT_EQ(stats.best_streak, 2u);
}

// The index counts from Monday as 0. Day 0 was a Thursday, so the index equals (day + 3) modulo 7:
// 20087 + 3 = 20090 divides evenly by 7 and gives Monday.
TEST(PlayStats, WeekdaysOfToday) {
  EXPECT_EQ(StatsOf({}, 0).today_index, 3u);  // Thursday
  EXPECT_EQ(StatsOf({}, k2025Jan01).today_index, 2u);
  EXPECT_EQ(StatsOf({}, k2025Mar01).today_index, 5u);
  EXPECT_EQ(StatsOf({}, k2024Dec30).today_index, 0u);
  const PlayStats none = StatsOf({}, k2025Jan05);
  EXPECT_EQ(none.week_seconds, (std::array<int64_t, 7>{}));
  EXPECT_EQ(none.week_total, 0);
  EXPECT_EQ(none.current_streak, 0u);
  EXPECT_EQ(none.best_streak, 0u);
  EXPECT_EQ(none.games_played, 0u);
}

TEST(PlayStats, LocalDaysFollowTheZoneOverDaylightSavingAndTheYearsEnd) {
  if (kZoneRulesKept) {
    LocalZone zone(kCentralEurope);
    // 2025-03-30 00:30 CET, 23:30 CEST the same (23-hour) day, 00:30 CEST the next.
    EXPECT_EQ(LocalDayNumber(1743291000), k2025Mar30);
    // Dividing UTC seconds by 86400 would not do: this moment is 21:30 UTC on the 30th, but the
    // one before is 23:30 UTC on the 29th and the one after 22:30 UTC on the 30th.
    EXPECT_EQ(LocalDayNumber(1743370200), k2025Mar30);
    EXPECT_EQ(LocalDayNumber(1743373800), k2025Mar30 + 1);
  }
  {
    // Each zone object has a block of its own, so the first is destroyed before this one is made.
    LocalZone zone(kAmericaEast);
    // 2025-01-01 03:00 UTC is still New Year's Eve; 05:00 UTC is midnight.
    EXPECT_EQ(LocalDayNumber(1735700400), k2024Dec31);
    EXPECT_EQ(LocalDayNumber(1735707600), k2025Jan01);
  }
}

}  // namespace
}  // namespace launcher
