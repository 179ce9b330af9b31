/*
 * Looks the logger up on every call and falls back to one without sinks, so callers always get a
 * usable reference.
 */
#include "device/log.h"

#include "duv/logging.h"

namespace cindral {

spdlog::logger& CoreLog() {
  static const duv::LogCategoryId id = duv::RegisterLogCategory("core");
  if (spdlog::logger* logger = duv::GetLoggerRaw(id)) return *logger;
  static spdlog::logger silent("core (off)");
  return silent;
}

}  // namespace cindral
