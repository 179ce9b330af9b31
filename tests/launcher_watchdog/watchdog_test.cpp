#include "launcher/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/crash_report.h"
#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
// clang-format off
#include <dbghelp.h>
// clang-format on
#endif

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kS = 1'000'000'000;

// Drives the state machine tick by tick (every 500 ms, as the thread does)
// and records what it logs and which reports it asks for.
struct Drive {
  launcher::WatchdogState state;
  launcher::WatchdogInputs in;
  Lines lines;
  std::vector<std::string> dumps;
  bool dumps_succeed = true;
  launcher::WatchdogActions actions{[this](std::string_view kind) {
                                      dumps.emplace_back(kind);
                                      return dumps_succeed;
                                    },
                                    [this](std::string_view line) { lines.emplace_back(line); }, 7};

  // Ticks from the current time up to `until`; `beating` moves the heartbeat
  // to every tick's time (a main loop going round).
  void Until(int64_t until, bool beating, bool hung = false) {
    while (in.now + 500 * kMs <= until) {
      in.now += 500 * kMs;
      if (beating) in.heartbeat = in.now;
      in.window_hung = hung;
      launcher::WatchdogTick(state, in, actions);
    }
  }
};

TEST(WatchdogStall, TwoStallsGiveTwoLinesAndOneDump) {
  // The main loop blocked for 7 s once and later for 5 s.
  Drive d;
  d.Until(10 * kS, true);
  d.Until(17 * kS - 500 * kMs, false);
  d.Until(30 * kS, true);
  d.Until(35 * kS - 500 * kMs, false);
  d.Until(40 * kS, true);
  EXPECT_EQ(d.lines, (Lines{
                         "watchdog: the main loop has not come round for 3 s; writing a dump",
                         "watchdog: launcher_007_stall.dmp written",
                         "watchdog: the main loop came round again, after 7.0 s",
                         "watchdog: the main loop has not come round for 3 s",
                         "watchdog: the main loop came round again, after 5.0 s",
                     }));
  EXPECT_EQ(d.dumps, (std::vector<std::string>{"stall"}));
}

TEST(WatchdogStall, QuietCases) {
  // A loop that never beat, a modal box, and a 3 s pause (only more than 3 s
  // counts) are not stalls.
  Drive never;
  never.Until(20 * kS, false);
  EXPECT_TRUE(never.lines.empty());

  Drive modal;
  modal.Until(5 * kS, true);
  modal.in.modal = true;
  modal.Until(20 * kS, false);
  EXPECT_TRUE(modal.lines.empty());

  Drive pause;
  pause.Until(5 * kS, true);
  pause.Until(8 * kS, false);
  pause.Until(10 * kS, true);
  EXPECT_TRUE(pause.lines.empty());
}

TEST(WatchdogStall, ModalBoxAfterAReportedStallEndsIt) {
  Drive d;
  d.Until(5 * kS, true);
  d.Until(10 * kS, false);
  d.in.modal = true;
  d.Until(12 * kS, true);
  EXPECT_EQ(d.lines.back(), "watchdog: the main loop came round again, after 5.5 s");
  d.Until(30 * kS, false);  // still modal: no new stall
  EXPECT_EQ(d.lines.size(), 3u);
}

TEST(WatchdogHang, NotedThenDumpedOnceThenAnswering) {
  Drive d;
  d.in.has_window = true;
  d.Until(2 * kS, true);
  d.Until(10 * kS, true, true);  // hung from 2.5 s, noted then
  d.Until(11 * kS, true);        // answers at 10.5 s
  d.Until(13 * kS, true, true);  // hung again: noted, no second dump
  d.Until(14 * kS, true);
  EXPECT_EQ(d.lines, (Lines{
                         "watchdog: the window stopped answering Windows (5 s without taking its "
                         "messages)",
                         "watchdog: not answering for 10 s; writing launcher_007_hang.dmp",
                         "watchdog: dump written",
                         "watchdog: the window answers again, after about 13.0 s",
                         "watchdog: the window stopped answering Windows (5 s without taking its "
                         "messages)",
                         "watchdog: the window answers again, after about 7.0 s",
                     }));
  EXPECT_EQ(d.dumps, (std::vector<std::string>{"hang"}));
}

TEST(WatchdogClosing, OneDumpAfterTenSecondsAndNoStallWhileClosing) {
  Drive d;
  d.in.has_window = true;
  d.Until(5 * kS, true);
  d.in.closing = true;
  d.in.closing_since = 5 * kS;
  d.Until(14 * kS + 500 * kMs, false, true);
  EXPECT_TRUE(d.lines.empty());
  d.Until(40 * kS, false, true);
  EXPECT_EQ(d.lines, (Lines{"watchdog: still closing after 10 s; writing launcher_007_closing.dmp",
                            "watchdog: dump written"}));
  EXPECT_EQ(d.dumps, (std::vector<std::string>{"closing"}));
}

TEST(WatchdogDumps, FailedDumpsSayso) {
  Drive stall;
  stall.dumps_succeed = false;
  stall.Until(2 * kS, true);
  stall.Until(6 * kS, false);
  EXPECT_EQ(stall.lines.back(), "watchdog: the dump (launcher_007_stall.dmp) could not be written");

  Drive hang;
  hang.dumps_succeed = false;
  hang.in.has_window = true;
  hang.Until(10 * kS, true, true);
  EXPECT_EQ(hang.lines.back(), "watchdog: the dump could not be written");

  Drive closing;
  closing.dumps_succeed = false;
  closing.in.closing = true;
  closing.Until(11 * kS, false);
  EXPECT_EQ(closing.lines.back(), "watchdog: the dump could not be written");
}

// The thread, with a clock the test moves.
std::atomic<int64_t> g_fake_now{0};
int64_t FakeNow() {
  return g_fake_now.load();
}

struct Captured {
  std::mutex mutex;
  Lines lines;
  std::vector<std::string> dumps;

  void Add(std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  }
  bool Has(const std::string& line) {
    std::lock_guard lock(mutex);
    for (const std::string& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  // Waits (up to 20 s, far beyond the few ticks needed) for the line.
  bool WaitFor(const std::string& line) {
    for (int i = 0; i < 20000 && !Has(line); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Has(line);
  }
};

TEST(WatchdogThread, StallsAndClosingWithAnInjectedClock) {
  Captured captured;
  g_fake_now = 1 * kS;
  launcher::WatchdogSetup setup;
  setup.clock = FakeNow;
  setup.tick = std::chrono::milliseconds(2);
  setup.run = 3;
  setup.log = [&](std::string_view line) { captured.Add(line); };
  setup.write_dump = [&](std::string_view kind) {
    std::lock_guard lock(captured.mutex);
    captured.dumps.emplace_back(kind);
    return true;
  };
  launcher::Watchdog::Start(std::move(setup));
  launcher::Watchdog::Start({});  // a second start changes nothing
  launcher::Watchdog::Beat();     // heartbeat at 1 s
  g_fake_now = 4 * kS + 1;
  ASSERT_TRUE(captured.WaitFor("watchdog: launcher_003_stall.dmp written"));
  g_fake_now = 5 * kS;
  launcher::Watchdog::Beat();
  ASSERT_TRUE(captured.WaitFor("watchdog: the main loop came round again, after 4.0 s"));
  launcher::Watchdog::MarkClosing();
  g_fake_now = 15 * kS;
  ASSERT_TRUE(captured.WaitFor("watchdog: dump written"));
  launcher::Watchdog::Stop();
  EXPECT_EQ(captured.dumps, (std::vector<std::string>{"stall", "closing"}));
}

TEST(WatchdogThread, StopEndsAWaitingTick) {
  launcher::WatchdogSetup setup;
  setup.tick = std::chrono::hours(1);
  setup.log = [](std::string_view) {};
  launcher::Watchdog::Start(std::move(setup));
  launcher::Watchdog::Stop();  // returns without waiting out the hour
  launcher::Watchdog::Stop();  // and again is harmless
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Outside the unnamed namespace and not inlined, so that its name is in the
// backtrace of the stalled thread.
__attribute__((noinline)) bool WaitForStallReport(const std::function<bool()>& wait) {
  const bool done = wait();
  asm volatile("" ::: "memory");  // not a tail call: this frame stays on the stack
  return done;
}

namespace {

// A main loop that stops going round: the report holds the main thread's
// own backtrace, taken while it waits here.
TEST(WatchdogThread, StalledMainLoopWritesAStallReport) {
  const fs::path folder =
      fs::temp_directory_path() /
      ("corvane-watchdog-" + std::to_string(platform::CurrentProcessId()) + "-stall");
  fs::remove_all(folder);
  fs::create_directories(folder);
  ASSERT_TRUE(platform::InstallCrashHandler({folder, 12}));

  Captured captured;
  g_fake_now = 1 * kS;
  launcher::WatchdogSetup setup;
  setup.clock = FakeNow;
  setup.tick = std::chrono::milliseconds(2);
  setup.log = [&](std::string_view line) { captured.Add(line); };
  launcher::Watchdog::Start(std::move(setup));
  launcher::Watchdog::Beat();
  g_fake_now = 10 * kS;
  const bool written = WaitForStallReport(
      [&] { return captured.WaitFor("watchdog: launcher_012_stall.dmp written"); });
  launcher::Watchdog::Stop();
  ASSERT_TRUE(written);

  const std::string report = ReadAll(folder / "launcher_012_stall.dmp");
  const int64_t main_id = platform::CurrentThreadId();
#ifdef _WIN32
  // A minidump, read with the system's own reader: it holds every thread's
  // stack, the main thread's among them.
  PMINIDUMP_DIRECTORY directory = nullptr;
  void* stream = nullptr;
  ULONG size = 0;
  ASSERT_TRUE(MiniDumpReadDumpStream(const_cast<char*>(report.data()), ThreadListStream, &directory,
                                     &stream, &size))
      << report.size() << " bytes";
  const auto* list = static_cast<const MINIDUMP_THREAD_LIST*>(stream);
  const MINIDUMP_THREAD* main_thread = nullptr;
  for (ULONG i = 0; i < list->NumberOfThreads; ++i)
    if (list->Threads[i].ThreadId == main_id) main_thread = &list->Threads[i];
  ASSERT_NE(main_thread, nullptr);
  // The stack it holds for the main thread has a return address into this
  // test's own frame (the function is a few dozen bytes long).
  const MINIDUMP_LOCATION_DESCRIPTOR& stack = main_thread->Stack.Memory;
  ASSERT_LE(uint64_t{stack.Rva} + stack.DataSize, report.size());
  const auto frame = reinterpret_cast<uintptr_t>(&WaitForStallReport);
  bool returns_into_frame = false;
  for (size_t at = 0; at + sizeof(uintptr_t) <= stack.DataSize; at += sizeof(uintptr_t)) {
    uintptr_t word;
    std::memcpy(&word, report.data() + stack.Rva + at, sizeof word);
    returns_into_frame = returns_into_frame || (word > frame && word < frame + 256);
  }
  EXPECT_TRUE(returns_into_frame);
#else
  const std::string main_thread = std::to_string(main_id);
  EXPECT_NE(report.find("kind: stall\n"), std::string::npos) << report;
  const size_t trace = report.find("backtrace of thread " + main_thread + ":\n");
  ASSERT_NE(trace, std::string::npos) << report;
  const size_t threads = report.find("threads (id, state, name):\n", trace);
  ASSERT_NE(threads, std::string::npos) << report;
  // Frames of this test's own code are in the main thread's backtrace.
  EXPECT_NE(report.substr(trace, threads - trace).find("WaitForStallReport"), std::string::npos)
      << report;
  EXPECT_NE(report.find("\n  " + main_thread + " ", threads), std::string::npos) << report;
#endif
  fs::remove_all(folder);
}

}  // namespace
