// The calendar in the user's time zone, and in UTC.
#pragma once

#include <ctime>

namespace platform {

// The local calendar time of `time`; false when the system cannot give it.
bool LocalTime(std::time_t time, std::tm& out);

// The time of a calendar date and time in UTC (as timegm); false when the
// system cannot give it.
bool TimeOfUtc(const std::tm& utc, std::time_t& out);

}  // namespace platform
