/*
 * Turns the recorded play times of a list of games into a total, day streaks and the bars of the
 * current week. Day texts become day numbers counted from 1970-01-01, so neighbouring days differ
 * by one and streaks and weeks are plain arithmetic. The statistics first merge the days of all
 * games into one ordered map, then walk it for streaks and look up seven days for the week. The
 * caller passes today as the same kind of number, which can be had for a moment in local time.
 */
#include "launcher/profiles/play_stats.h"
#include "platform/local_time.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>

namespace launcher {
namespace {

// Sums of times read from other launchers' files stop at the largest value
// instead of wrapping.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // An overflow needs two operands of the same sign, so the sign of `b` alone tells which end was
  // passed.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// One "%d" of scanf: blanks, an optional sign, at least one digit, within int.
bool ReadInt(std::string_view text, size_t& at, int64_t& value) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
    ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int magnitude = 0;
  const char* begin = text.data() + at;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), magnitude);
  // A number beyond int is refused here like a missing one, since from_chars then reports an
  // error.
  if (error != std::errc{} || end == begin) return false;
  at += static_cast<size_t>(end - begin);
  value = negative ? -int64_t{magnitude} : int64_t{magnitude};
  return true;
}

}  // namespace

int64_t DayNumber(int64_t year, int64_t month, int64_t day) {
  // The computing year begins in March, so that the leap day comes last.
  year -= month <= 2 ? 1 : 0;
  // Division rounds towards zero, so negative years are shifted by 399 first to land in the era
  // below.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // Months count from March as 0. For 1970-01-01 the year is 1969 and this gives 306; the era's
  // day is then 135080, and 4 * 146097 + 135080 - 719468 = 0.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

std::optional<int64_t> DayNumberOfText(std::string_view text) {
  int64_t parts[3] = {};
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '-') return std::nullopt;
      ++at;
    }
    if (!ReadInt(text, at, parts[i])) return std::nullopt;
  }
  // Whatever follows the third number is ignored.
  return DayNumber(parts[0], parts[1], parts[2]);
}

std::optional<int64_t> LocalDayNumber(std::time_t moment) {
  std::tm local{};
  if (!platform::LocalTime(moment, local)) return std::nullopt;
  return DayNumber(int64_t{local.tm_year} + 1900, int64_t{local.tm_mon} + 1, local.tm_mday);
}

PlayStats ComputePlayStats(std::span<const TimePlayed* const> games, int64_t today) {
  PlayStats stats;
  std::map<int64_t, int64_t> seconds_by_day;
  for (const TimePlayed* game : games) {
    stats.total_seconds = SaturatingAdd(stats.total_seconds, game->seconds);
    if (game->seconds > 0) ++stats.games_played;
    for (const auto& [text, seconds] : game->days) {
      const std::optional<int64_t> day = DayNumberOfText(text);
      // Unreadable days, days before 1970 and days without time are left out, so each key in the
      // map is a day that was played, which the streaks rely on.
      if (!day || *day < 0 || seconds <= 0) continue;
      int64_t& sum = seconds_by_day[*day];
      sum = SaturatingAdd(sum, seconds);
    }
  }

  uint32_t run = 0;
  std::optional<int64_t> previous;
  for (const auto& [day, seconds] : seconds_by_day) {
    // Days 10, 11 and 13 give runs of 1, 2 and 1, and a best streak of 2.
    run = previous && day == *previous + 1 ? run + 1 : 1;
    previous = day;
    stats.best_streak = std::max(stats.best_streak, run);
    // Days ascend, so a run that reaches today wins over one that ends yesterday.
    if (day == today || day == today - 1) stats.current_streak = run;
  }

  // 1970-01-01 was a Thursday.
  const int64_t index = ((today + 3) % 7 + 7) % 7;
  // Monday is 0: day 0 gives 3, a Thursday. The second modulo keeps days before 1970 within 0 to
  // 6.
  stats.today_index = static_cast<uint32_t>(index);
  const int64_t monday = today - index;
  for (int64_t k = 0; k < 7; ++k) {
    const auto found = seconds_by_day.find(monday + k);
    stats.week_seconds[k] = found == seconds_by_day.end() ? 0 : found->second;
    stats.week_total = SaturatingAdd(stats.week_total, stats.week_seconds[k]);
  }
  return stats;
}

}  // namespace launcher
