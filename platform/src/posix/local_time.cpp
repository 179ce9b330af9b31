/*
 * Converts time_t to local fields and UTC fields back to time_t.
 */
#include "platform/local_time.h"

namespace platform {

bool LocalTime(std::time_t time, std::tm& out) {
  return ::localtime_r(&time, &out) != nullptr;
}

}  // namespace platform

namespace platform {

bool TimeOfUtc(const std::tm& utc, std::time_t& out) {
  // timegm normalizes the fields it is given, so it gets a copy.
  std::tm copy = utc;
  out = ::timegm(&copy);
  return out != static_cast<std::time_t>(-1);
}

}  // namespace platform
