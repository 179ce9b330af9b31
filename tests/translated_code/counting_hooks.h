// A stand-in of the renderer's hook entry points that records every call.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace translated_code_test {

struct HookEvent {
  uint8_t kind;
  bool after;
  uint32_t r3;
  uint32_t lr;
};

struct HookLog {
  std::mutex mutex;
  std::vector<HookEvent> events;
};

HookLog& Hooks();

}  // namespace translated_code_test
