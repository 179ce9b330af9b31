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
  uint32_t command_write;  // the device's command-buffer write field at the hook
  uint32_t inline_end;     // the device's inline-draw end field at the hook
};

struct HookLog {
  std::mutex mutex;
  std::vector<HookEvent> events;
};

HookLog& Hooks();

}  // namespace translated_code_test
