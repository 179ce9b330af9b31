/*
 * Watches the main loop, the window and the close path from a thread of its own. On each tick Run
 * gathers the shared state into WatchdogInputs, and WatchdogTick compares it with what earlier
 * ticks noted, then logs and writes reports through the actions chosen in Start. The main thread
 * passes its heartbeat and modal flag through atomics, and the stop and closing marks under the
 * mutex.
 */
#include "launcher/watchdog.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/log.h"
#include "platform/crash_report.h"
#include "platform/printf_format.h"
#include "platform/process.h"

namespace launcher {

namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kStallAfter = 3 * kSecond;
// Counted from the first tick that saw the window hung; with the system's own 5 s this makes the
// 10 s named in the log line.
constexpr int64_t kHangDumpAfter = 5 * kSecond;
constexpr int64_t kClosingDumpAfter = 10 * kSecond;
// How long the system waits before it calls a window hung; added to the
// time the watchdog saw it hung for.
constexpr double kHungNoticeSeconds = 5.0;

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Written by the main thread without a lock; read by the watchdog thread.
std::atomic<int64_t> g_heartbeat{0};
std::atomic<bool> g_modal{false};
// Beat, MarkClosing and Run must read the same clock, as their times are subtracted from each
// other.
std::atomic<WatchdogClock> g_clock{SteadyNow};
std::atomic<int64_t> g_main_thread{0};

// The mutex guards stop, closing and closing_since. The setup and actions are filled in before the
// thread starts and then read without it.
struct WatchdogThread {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  bool closing = false;
  int64_t closing_since = 0;
  WatchdogSetup setup;
  WatchdogActions actions;
  std::thread thread;
};

std::unique_ptr<WatchdogThread> g_watchdog;  // main thread only

void Say(const WatchdogActions& act, const char* format, ...) CORVANE_PRINTF_FORMAT(2, 3);

// Lines longer than 255 characters are cut.
void Say(const WatchdogActions& act, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  act.log(line);
}

void Run(WatchdogThread& w) {
  WatchdogState state;
  std::unique_lock lock(w.mutex);
  for (;;) {
    // Waiting releases the mutex. The predicate is tested before the wait too, so a stop set
    // during a tick is not missed.
    w.wake.wait_for(lock, w.setup.tick, [&] { return w.stop; });
    if (w.stop) return;
    WatchdogInputs in;
    in.closing = w.closing;
    in.closing_since = w.closing_since;
    // Asking the window and writing a report can take long; with the mutex held, MarkClosing and
    // Stop would block the main thread meanwhile.
    lock.unlock();
    // A beat may land between this read and the next, making the heartbeat later than `now`; the
    // signed difference is then negative and counts as no stall.
    in.now = g_clock.load()();
    in.heartbeat = g_heartbeat.load();
    in.modal = g_modal.load();
    in.has_window = static_cast<bool>(w.setup.window_hung);
    // Asked only when it matters: while closing the answer is not used, and
    // behind a modal box, which takes the window's events itself, the window
    // answers.
    if (in.has_window && !in.closing && !in.modal) in.window_hung = w.setup.window_hung();
    WatchdogTick(state, in, w.actions);
    lock.lock();
  }
}

}  // namespace

bool WriteDump(std::string_view kind) {
  int64_t thread = g_main_thread.load();
  if (thread == 0) thread = platform::CurrentProcessId();  // the process's first thread
  return platform::WriteCrashReport(kind, thread);
}

// Keeps no state outside `s`, so it can be driven with made-up times. Closing returns early,
// because a main loop that is shutting down no longer beats.
void WatchdogTick(WatchdogState& s, const WatchdogInputs& in, const WatchdogActions& act) {
  if (in.closing) {
    if (!s.closing_written && in.now - in.closing_since >= kClosingDumpAfter) {
      // Set before the attempt, so a report that fails is not tried again every tick.
      s.closing_written = true;
      Say(act, "watchdog: still closing after %lld s; writing launcher_%03d_closing.dmp", 10LL,
          static_cast<int>(act.run));
      Say(act, act.write_dump("closing") ? "watchdog: dump written"
                                         : "watchdog: the dump could not be written");
    }
    return;
  }

  if (in.heartbeat != 0) {
    // Any change of the heartbeat ends the stall: last beat at 10 s, next seen at 17.5 s, logged
    // as 7.5 s.
    if (s.stalled && in.heartbeat != s.stalled_heartbeat) {
      s.stalled = false;
      Say(act, "watchdog: the main loop came round again, after %.1f s",
          static_cast<double>(in.heartbeat - s.stalled_heartbeat) / kSecond);
    }
    // With the last beat at 10 s, a tick at 13 s is still quiet and one at 13.4 s reports.
    // `stalled` then holds back repeats until a new beat; later stalls are logged without a dump.
    if (!in.modal && !s.stalled && in.now - in.heartbeat > kStallAfter) {
      const bool first = !s.stall_written;
      s.stalled = true;
      s.stalled_heartbeat = in.heartbeat;
      Say(act, "watchdog: the main loop has not come round for %lld s%s", 3LL,
          first ? "; writing a dump" : "");
      if (first) {
        s.stall_written = true;
        if (act.write_dump("stall")) {
          Say(act, "watchdog: launcher_%03d_stall.dmp written", static_cast<int>(act.run));
        } else {
          Say(act, "watchdog: the dump (launcher_%03d_stall.dmp) could not be written",
              static_cast<int>(act.run));
        }
      }
    }
  }

  if (!in.has_window) return;
  if (in.window_hung) {
    if (!s.hang_noted) {
      s.hang_noted = true;
      s.hang_since = in.now;
      Say(act, "watchdog: the window stopped answering Windows (5 s without taking its messages)");
      return;
    }
    if (!s.hang_written && in.now - s.hang_since >= kHangDumpAfter) {
      s.hang_written = true;
      Say(act, "watchdog: not answering for %lld s; writing launcher_%03d_hang.dmp", 10LL,
          static_cast<int>(act.run));
      Say(act, act.write_dump("hang") ? "watchdog: dump written"
                                      : "watchdog: the dump could not be written");
    }
  } else if (s.hang_noted) {
    s.hang_noted = false;
    // Noted at 20 s and answering at 23.5 s gives 3.5 + 5, logged as 8.5 s.
    Say(act, "watchdog: the window answers again, after about %.1f s",
        static_cast<double>(in.now - s.hang_since) / kSecond + kHungNoticeSeconds);
  }
}

void Watchdog::Start(WatchdogSetup setup) {
  if (g_watchdog) return;
  g_clock.store(setup.clock != nullptr ? setup.clock : SteadyNow);
  // Clears beats of an earlier clock; 0 keeps the stall check off until the first Beat.
  g_heartbeat.store(0);
  g_main_thread.store(platform::CurrentThreadId());
  auto w = std::make_unique<WatchdogThread>();
  w->actions.write_dump = setup.write_dump ? setup.write_dump : WriteDump;
  w->actions.log = setup.log ? setup.log : [](std::string_view line) {
    LogLine("%.*s", static_cast<int>(line.size()), line.data());
  };
  w->actions.run = setup.run != 0 ? setup.run : platform::CrashReportRun();
  // Moved only now, since the lines above still read from `setup`.
  w->setup = std::move(setup);
  // Refers to the heap object, which stays in place when the pointer moves to g_watchdog.
  WatchdogThread& ref = *w;
  w->thread = std::thread([&ref] { Run(ref); });
  g_watchdog = std::move(w);
}

void Watchdog::Beat() {
  // Relaxed order is enough, as no other data is published along with the beat.
  g_heartbeat.store(g_clock.load()(), std::memory_order_relaxed);
}

void Watchdog::SetModal(bool modal) {
  g_modal.store(modal, std::memory_order_relaxed);
}

void Watchdog::MarkClosing() {
  if (!g_watchdog) return;
  std::lock_guard lock(g_watchdog->mutex);
  // Both fields change under one lock, so the thread cannot see closing with an old start time.
  // Calling again restarts the ten seconds.
  g_watchdog->closing = true;
  g_watchdog->closing_since = g_clock.load()();
}

void Watchdog::Stop() {
  if (!g_watchdog) return;
  {
    std::lock_guard lock(g_watchdog->mutex);
    g_watchdog->stop = true;
  }
  // The lock is released by now; held across the join, it would keep Run from finishing its tick
  // and both threads would wait forever. The object is freed only after the join because Run uses
  // it to the end.
  g_watchdog->wake.notify_all();
  g_watchdog->thread.join();
  g_watchdog.reset();
  g_clock.store(SteadyNow);
}

}  // namespace launcher
