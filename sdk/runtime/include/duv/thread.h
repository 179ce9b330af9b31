// Host threading services: the global critical region, precise sleeps and
// thread names.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

namespace duv::thread {

// The process-wide recursive mutex that translated code takes around its
// reserved loads and stores and that guards every guest-memory watch. One
// instance for the whole process, alive until exit.
struct global_critical_region {
  static std::recursive_mutex& mutex();
};

// Sleeps for `microseconds`, finishing the last stretch by spinning so that
// waits of under a millisecond keep their length.
void PreciseSleep(int64_t microseconds);

// Names the calling thread for debuggers and crash reports (the host keeps
// the first 15 bytes).
void SetCurrentThreadName(std::string_view name);

}  // namespace duv::thread
