/*
 * Counts guest ticks and host uptime on the steady clock from one shared start point, and lets the
 * uptime be replaced by a set value.
 */
#include "duv/clock.h"

#include <atomic>
#include <chrono>

namespace duv::chrono {
namespace {

using Steady = std::chrono::steady_clock;

Steady::time_point ProcessStart() {
  static const Steady::time_point start = Steady::now();
  return start;
}
// Taken at static initialisation so that both clocks count from the start.
const Steady::time_point kStartTaken = ProcessStart();

// The largest value marks "no fake", so it cannot itself be set as an uptime; zero can.
constexpr uint64_t kNoFake = ~uint64_t{0};
std::atomic<uint64_t> fake_uptime{kNoFake};

}  // namespace

uint64_t Clock::QueryGuestTickCount() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - ProcessStart());
  // 50 MHz: one tick every 20 ns.
  return static_cast<uint64_t>(ns.count()) / 20;
}

uint64_t Clock::QueryHostUptimeMillis() {
  uint64_t fake = fake_uptime.load(std::memory_order_relaxed);
  if (fake != kNoFake) return fake;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - ProcessStart());
  return static_cast<uint64_t>(ms.count());
}

// Passing nullopt brings the real uptime back. The guest tick count is not affected.
void Clock::SetFakeHostUptimeMillis(std::optional<uint64_t> millis) {
  fake_uptime.store(millis.value_or(kNoFake), std::memory_order_relaxed);
}

}  // namespace duv::chrono
