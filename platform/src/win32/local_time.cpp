/*
 * Breaks a time into local calendar fields; localtime_s returns zero on success.
 */
#include "platform/local_time.h"

namespace platform {

bool LocalTime(std::time_t time, std::tm& out) {
  return localtime_s(&out, &time) == 0;
}

}  // namespace platform
