// Runs a test under a fixed local time zone, given as a POSIX TZ rule so that
// it needs no zone database, and puts the previous zone back after it.  The C
// library on Windows takes the zone's name and offset from the rule but its
// own (North American) summer-time dates: kZoneRulesKept says whether the
// rule's dates hold.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/environment.h"

class LocalZone {
 public:
  explicit LocalZone(const char* rule) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    platform::SetEnvironmentValue("TZ", rule);
    ::tzset();
  }
  ~LocalZone() {
    if (old_) {
      platform::SetEnvironmentValue("TZ", old_->c_str());
    } else {
      platform::UnsetEnvironmentValue("TZ");
    }
    ::tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> old_;
};

#ifdef _WIN32
inline constexpr bool kZoneRulesKept = false;
#else
inline constexpr bool kZoneRulesKept = true;
#endif

// Central Europe: +1 h, +2 h from the last Sunday of March 02:00 to the last
// Sunday of October 03:00.
inline constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// North America's east: -5 h, -4 h from the second Sunday of March to the
// first Sunday of November.
inline constexpr const char* kAmericaEast = "EST5EDT,M3.2.0,M11.1.0";
