// The call trace: counts the game's device calls per frame, logs a summary
// line at an interval, and on request logs whole frames call by call with
// their arguments, what the guest objects they were given hold, their result,
// where they were called from and how far the command buffer moved.
//
// The trace only reads; it never changes what the game or the renderer does.
// This unit holds one trace as a record, so that it runs without the hooks:
// the caller hands in the calls and frame ends and writes the log lines.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cindral/d3d_calls.h"
#include "cindral/profile.h"
#include "duv/ppc_context.h"

namespace cindral::trace {

// One hooked call in progress on a thread.
struct PendingCall {
  uint8_t kind = 0;
  std::array<uint32_t, 8> args{};  // low halves of r3..r10
  double f1 = 0;
  uint32_t command_start = 0;
  uint32_t return_address = 0;
  uint32_t caller_return_address = 0;
  bool other_thread = false;
  std::string detail;
};

// Rows: outermost calls on the presenting thread, nested calls, calls on
// other threads.
inline constexpr size_t kCountRows = 3;
using CallCounts = std::array<std::array<std::atomic<uint32_t>, kD3DCallCount>, kCountRows>;

struct Settings {
  int32_t interval = 300;   // a summary every this many frames; 0 = never
  int32_t dump_frames = 1;  // frames one dump covers (at least 1)
  int32_t dump_at = 0;      // dump this frame without the key; 0 = off
};

using LogLine = std::function<void(bool warn, std::string_view line)>;

struct CallTrace {
  explicit CallTrace(const Profile& p) : profile(p) {}

  const Profile& profile;
  Settings settings;
  CallCounts counts{};
  std::atomic<int32_t> frames_remaining{0};
  std::atomic<bool> dump_request{false};  // the trace key's action sets it
  std::atomic<uint32_t> last_device{0};
  std::atomic<bool> device_changed{false};

  std::mutex lines_mutex;
  int32_t sequence = 0;            // guarded by lines_mutex
  std::vector<std::string> lines;  // guarded by lines_mutex
};

// The pre-call hook, on the calling thread, for every hooked call.
void BeforeCall(CallTrace& trace, uint8_t kind, const PPCContext& ctx, const uint8_t* base,
                bool nested, bool other_thread);
// The post-call hook; pairs with BeforeCall last in, first out per thread.
void AfterCall(CallTrace& trace, uint8_t kind, const PPCContext& ctx, const uint8_t* base);
// After each outermost Present, on the presenting thread; frame 1, 2, ...
void OnFrameEnd(CallTrace& trace, uint32_t frame, const LogLine& log);

// " [surface info=... color/depth info=... WxH]" of a guest surface object.
std::string DescribeSurface(const Profile& profile, const uint8_t* base, uint32_t surface);

}  // namespace cindral::trace
