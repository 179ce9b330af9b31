#include "duv/thread.h"

#include <time.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/threads.h"

namespace duv::thread {

std::recursive_mutex& global_critical_region::mutex() {
  // Never destroyed: guest threads and the fault handler may still take it
  // while static destructors run at exit.
  static auto* const instance = new std::recursive_mutex();
  return *instance;
}

void PreciseSleep(int64_t microseconds) {
  if (microseconds <= 0) return;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::microseconds(microseconds);
  // The kernel's sleeps overshoot by up to a scheduler tick; sleep until a
  // little before the deadline and spin the rest.
  constexpr auto kSpin = std::chrono::microseconds(200);
  if (microseconds > kSpin.count()) {
    auto until = deadline - kSpin;
    timespec ts{};
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now()).count();
    if (ns > 0) {
      ts.tv_sec = ns / 1'000'000'000;
      ts.tv_nsec = ns % 1'000'000'000;
      while (nanosleep(&ts, &ts) != 0) {
      }
    }
  }
  while (Clock::now() < deadline)
    std::this_thread::yield();
}

void SetCurrentThreadName(std::string_view name) {
  platform::SetCurrentThreadName(name);
}

}  // namespace duv::thread
