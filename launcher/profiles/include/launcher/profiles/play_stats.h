// The play statistics of the profile summary, computed once from a profile's
// games: total time, games played, the current and the best streak of days
// played, and the seconds of each day of the current Monday-based week.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string_view>

#include "profile_store/profile_store.h"

namespace launcher {

struct PlayStats {
  int64_t total_seconds = 0;  // over all games
  uint32_t games_played = 0;  // games with more than 0 seconds
  // The run of consecutive played days that ends today, or else yesterday.
  uint32_t current_streak = 0;
  uint32_t best_streak = 0;
  std::array<int64_t, 7> week_seconds{};  // Monday to Sunday of this week
  int64_t week_total = 0;
  uint32_t today_index = 0;  // Monday 0 to Sunday 6
};

// Days from 1970-01-01 in the proleptic Gregorian calendar. Month and day are
// not range-checked: 2025-02-30 is 2025-03-02.
int64_t DayNumber(int64_t year, int64_t month, int64_t day);

// The day number of a "%d-%d-%d" day text (year, month, day), or nothing when
// the text does not begin with three such numbers.
std::optional<int64_t> DayNumberOfText(std::string_view text);

// The day number of the local date of a moment.
std::optional<int64_t> LocalDayNumber(std::time_t moment);

// The statistics of the games' time played, `today` being the day number of
// the local date now. Day entries before 1970 or without positive seconds
// are not played days.
PlayStats ComputePlayStats(std::span<const TimePlayed* const> games, int64_t today);

}  // namespace launcher
