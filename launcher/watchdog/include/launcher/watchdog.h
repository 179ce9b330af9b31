// The launcher's watchdog: a thread that notices when the main loop stops
// coming round (a stall), when the window stops answering (a hang) and when
// closing takes too long, logs each case and writes one report of each kind
// per run ("launcher_%03d_stall.dmp", "_hang", "_closing" in the log folder,
// beside the crash handler's "_crash").
//
// [SECTION] Reports
// [SECTION] The watchdog
// [SECTION] Building blocks (one tick of the state machine)
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace launcher {

// [SECTION] Reports

// Writes this run's report of `kind` with the main thread's backtrace (the
// thread that started the watchdog; the process's first thread before).
// False when the launcher runs without a log folder or the file cannot be
// written.
bool WriteDump(std::string_view kind);

// [SECTION] The watchdog

// Steady-clock nanoseconds; the heartbeat and the closing time both use it.
using WatchdogClock = int64_t (*)();

struct WatchdogSetup {
  // True while the launcher's window does not take its events; null skips
  // the hang check (no window, or none that can be asked).
  std::function<bool()> window_hung;

  // Seams for tests; left empty they are the steady clock, WriteDump and
  // LogLine, ticking every 500 ms, with the run number of the crash reports.
  WatchdogClock clock = nullptr;
  std::function<bool(std::string_view kind)> write_dump;
  std::function<void(std::string_view line)> log;
  std::chrono::milliseconds tick{500};
  uint32_t run = 0;
};

// One per process.  Start, Stop, MarkClosing: main thread.  Beat and SetModal
// are lock-free and may be called at any rate.
struct Watchdog {
  // Starts the thread unless one runs already.  The calling thread is the
  // main thread whose backtrace the reports hold.
  static void Start(WatchdogSetup setup = {});
  // Once per main-loop pass.
  static void Beat();
  // Set around modal boxes, which stop the main loop on purpose.
  static void SetModal(bool modal);
  // At the start of the close path: from now on only the closing check runs.
  static void MarkClosing();
  // Ends and joins the thread.
  static void Stop();
};

// [SECTION] Building blocks (one tick of the state machine)

// What one tick looks at (times in clock nanoseconds).
struct WatchdogInputs {
  int64_t now = 0;
  int64_t heartbeat = 0;  // the last main-loop pass; 0 before the first
  bool modal = false;
  bool closing = false;
  int64_t closing_since = 0;
  bool has_window = false;
  bool window_hung = false;
};

// The thread's own state.  The *_written flags are never cleared: at most
// one report of each kind per run.
struct WatchdogState {
  bool stalled = false;  // a stall is being reported
  int64_t stalled_heartbeat = 0;
  bool stall_written = false;
  bool hang_noted = false;
  int64_t hang_since = 0;
  bool hang_written = false;
  bool closing_written = false;
};

struct WatchdogActions {
  std::function<bool(std::string_view kind)> write_dump;
  std::function<void(std::string_view line)> log;
  uint32_t run = 0;
};

// One tick: the closing check, else the stall and hang checks.
void WatchdogTick(WatchdogState& state, const WatchdogInputs& in, const WatchdogActions& act);

}  // namespace launcher
