#include "platform/crash_report.h"

#include "launcher/log.h"
#include "launcher/watchdog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

fs::path TestFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path folder = fs::temp_directory_path() /
                    ("corvane-crash-" + std::to_string(::getpid()) + "-" + info->name());
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int OpenLog(const fs::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// A crash the compiler cannot see coming.
int* volatile g_bad_pointer = reinterpret_cast<int*>(16);

// The child ended by the crash: killed by the signal, or (under a sanitizer,
// whose own handler comes after ours) exited with a failure.
bool EndedByCrash(int status) {
  return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

bool g_log_busy = false;
bool TryLockLog() {
  return !g_log_busy;
}
void UnlockLog() {}

TEST(CrashReport, SegmentationFaultWritesTheLineAndTheReport) {
  const fs::path folder = TestFolder();
  const fs::path log = folder / "launcher_042.log";
  EXPECT_EXIT(
      {
        platform::InstallCrashHandler({folder, 42, OpenLog(log), TryLockLog, UnlockLog});
        *g_bad_pointer = 1;
      },
      EndedByCrash, "");
  const std::string line = ReadAll(log);
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )"
                                                R"(\[t\d+\] crashed: exception 0x0000000B at )"
                                                R"(0x10; writing launcher_042_crash\.dmp\n)")))
      << line;
  const std::string report = ReadAll(folder / "launcher_042_crash.dmp");
  EXPECT_NE(report.find("kind: crash\n"), std::string::npos) << report;
  EXPECT_NE(report.find("run: 42\n"), std::string::npos) << report;
  EXPECT_NE(report.find("signal: 11 (SIGSEGV), address 0x10\n"), std::string::npos) << report;
  EXPECT_TRUE(std::regex_search(report, std::regex(R"(backtrace of thread \d+:\n.+\n)"))) << report;
  EXPECT_TRUE(std::regex_search(report, std::regex(R"(threads \(id, state, name\):\n  \d+ \w )")))
      << report;
  fs::remove_all(folder);
}

TEST(CrashReport, AbortIsReportedToo) {
  const fs::path folder = TestFolder();
  EXPECT_EXIT(
      {
        platform::InstallCrashHandler({folder, 5});
        std::abort();
      },
      EndedByCrash, "");
  EXPECT_NE(ReadAll(folder / "launcher_005_crash.dmp").find("signal: 6 (SIGABRT)"),
            std::string::npos);
  fs::remove_all(folder);
}

// The handler's body called directly, twice, in a child process (the
// once-flag is process-wide).  Exit code 0 when every check held.
TEST(CrashReport, OnlyTheFirstCrashIsReportedAndABusyLogSkipsTheLine) {
  const fs::path folder = TestFolder();
  const fs::path log = folder / "launcher_009.log";
  EXPECT_EXIT(
      {
        g_log_busy = true;  // another thread is inside a log line
        platform::InstallCrashHandler({folder, 9, OpenLog(log), TryLockLog, UnlockLog});
        const bool first = platform::ReportCrash(SIGSEGV, nullptr);
        const bool report = fs::exists(folder / "launcher_009_crash.dmp");
        fs::rename(folder / "launcher_009_crash.dmp", folder / "first.dmp");
        g_log_busy = false;
        const bool second = platform::ReportCrash(SIGBUS, nullptr);
        std::_Exit(first && report && !second ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadAll(log), "");  // the first was skipped, the second is not reported at all
  EXPECT_FALSE(fs::exists(folder / "launcher_009_crash.dmp"));
  fs::remove_all(folder);
}

TEST(CrashReport, CrashLineTimeIsLocalTime) {
  const fs::path folder = TestFolder();
  const fs::path log = folder / "launcher_001.log";
  // The log stamps lines from the precise clock; time() reads a coarse one
  // that can still show the last second for a few milliseconds after it ended.
  const auto seconds_now = [] {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  };
  const std::time_t before = seconds_now();
  EXPECT_EXIT(
      {
        platform::InstallCrashHandler({folder, 1, OpenLog(log)});
        std::_Exit(platform::ReportCrash(SIGILL, nullptr) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  const std::time_t after = seconds_now();
  const std::string line = ReadAll(log);
  ASSERT_GE(line.size(), 25u);
  bool matches = false;
  for (std::time_t t = before; t <= after && !matches; ++t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S.", &local);
    matches = line.compare(0, 21, stamp) == 0;
  }
  EXPECT_TRUE(matches) << line;
  EXPECT_NE(line.find("crashed: exception 0x00000004 at (nil);"), std::string::npos) << line;
  fs::remove_all(folder);
}

// Another thread's backtrace, taken while it waits in the kernel, and every
// thread by name in the list.
TEST(CrashReport, ReportHoldsTheSampledThreadAndTheThreadList) {
  const fs::path folder = TestFolder();
  ASSERT_TRUE(platform::InstallCrashHandler({folder, 77}));

  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int64_t> tid{0};
  std::thread waiter([&] {
    ::pthread_setname_np(::pthread_self(), "cv-waiter");
    tid = platform::CurrentThreadId();
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return release; });
  });
  while (tid == 0)
    std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into its wait

  const bool written = platform::WriteCrashReport("hang", tid);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  waiter.join();
  ASSERT_TRUE(written);
  const std::string report = ReadAll(folder / "launcher_077_hang.dmp");
  const std::string id = std::to_string(tid.load());
  EXPECT_NE(report.find("kind: hang\n"), std::string::npos) << report;
  EXPECT_NE(report.find("backtrace of thread " + id + ":\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("did not answer"), std::string::npos) << report;
  EXPECT_NE(report.find("\n  " + id + " S cv-waiter\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\n  " + std::to_string(platform::CurrentThreadId()) + " R "),
            std::string::npos)
      << report;
  fs::remove_all(folder);
}

TEST(CrashReport, RefusedKindsAndMissingThreads) {
  const fs::path folder = TestFolder();
  ASSERT_TRUE(platform::InstallCrashHandler({folder, 8}));
  // The kind is part of a file name.
  for (const char* kind : {"", "../stall", "Stall", "stall.x", "averyveryverylongkind"}) {
    EXPECT_FALSE(platform::WriteCrashReport(kind, 0)) << kind;
  }
  EXPECT_TRUE(fs::is_empty(folder));
  // A thread that is not there is noted, and the report is still written.
  ASSERT_TRUE(platform::WriteCrashReport("stall", 0x7ffffff0));
  EXPECT_NE(ReadAll(folder / "launcher_008_stall.dmp").find("thread 2147483632 does not exist"),
            std::string::npos);
  // A report of the caller itself needs no signal.
  ASSERT_TRUE(platform::WriteCrashReport("closing", platform::CurrentThreadId()));
  EXPECT_NE(ReadAll(folder / "launcher_008_closing.dmp")
                .find("backtrace of thread " + std::to_string(platform::CurrentThreadId())),
            std::string::npos);
  EXPECT_EQ(platform::CrashReportRun(), 8u);
  fs::remove_all(folder);
}

// The launcher's own log and reports together: the log installs the crash
// handler, whose line lands in the log after the lines before it.
TEST(LauncherReports, CrashLandsBesideTheRunsLog) {
  const fs::path folder = TestFolder();
  EXPECT_EXIT(
      {
        launcher::StartLauncherLog(folder);
        launcher::LogLine("before the crash");
        *g_bad_pointer = 1;
      },
      EndedByCrash, "");
  const std::string log = ReadAll(folder / "logs" / "launcher_001.log");
  EXPECT_TRUE(
      std::regex_match(log, std::regex(R"(\[[^\]]+\] \[t\d+\] before the crash\n)"
                                       R"(\[[^\]]+\] \[t\d+\] crashed: exception )"
                                       R"(0x0000000B at 0x10; writing launcher_001_crash\.dmp\n)")))
      << log;
  EXPECT_TRUE(fs::exists(folder / "logs" / "launcher_001_crash.dmp"));
  fs::remove_all(folder);
}

TEST(LauncherReports, WriteDumpNamesTheReportAfterTheRun) {
  const fs::path folder = TestFolder();
  launcher::StartLauncherLog(folder);
  const uint32_t run = platform::CrashReportRun();
  ASSERT_GE(run, 1u);
  ASSERT_TRUE(launcher::WriteDump("closing"));
  char name[40];
  std::snprintf(name, sizeof name, "launcher_%03u_closing.dmp", run);
  const std::string report = ReadAll(folder / "logs" / name);
  // Before the watchdog runs, the main thread is the process's first one.
  EXPECT_NE(report.find("backtrace of thread " + std::to_string(::getpid()) + ":\n"),
            std::string::npos)
      << report;
  fs::remove_all(folder);
}

}  // namespace
