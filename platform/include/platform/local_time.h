// The calendar in the user's time zone.
#pragma once

#include <ctime>

namespace platform {

// The local calendar time of `time`; false when the system cannot give it.
bool LocalTime(std::time_t time, std::tm& out);

}  // namespace platform
