// The guest's time base and the host's clocks.
#pragma once

#include <cstdint>
#include <optional>

namespace duv::chrono {

class Clock {
 public:
  // The guest time base counts at 50 MHz from the start of the process.
  static constexpr uint64_t kGuestTickFrequency = 50'000'000;
  static uint64_t guest_tick_frequency() { return kGuestTickFrequency; }
  // The time base read by the guest's mftb.
  static uint64_t QueryGuestTickCount();

  // Milliseconds since the process started.
  static uint64_t QueryHostUptimeMillis();

  // Test control: while set, QueryHostUptimeMillis returns this value.
  static void SetFakeHostUptimeMillis(std::optional<uint64_t> millis);
};

}  // namespace duv::chrono
