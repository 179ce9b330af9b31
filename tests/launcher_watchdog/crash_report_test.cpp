#include "platform/crash_report.h"

#include "launcher/log.h"
#include "launcher/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/local_time.h"
#include "platform/process.h"
#include "platform/threads.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// clang-format off
#include <dbghelp.h>
// clang-format on
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// The process the tests' folders are named after.  On Windows a death test's
// child runs the test again from its start, in a process of its own: it
// finds the folder of the process that started it through the environment.
int64_t FolderOwner() {
  static const int64_t owner = [] {
    constexpr char kOwner[] = "CORVANE_CRASH_TEST_OWNER";
    if (const char* noted = std::getenv(kOwner)) return static_cast<int64_t>(std::stoll(noted));
    const int64_t self = platform::CurrentProcessId();
    platform::SetEnvironmentValue(kOwner, std::to_string(self).c_str());
    return self;
  }();
  return owner;
}

fs::path TestFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path folder = fs::temp_directory_path() /
                    ("corvane-crash-" + std::to_string(FolderOwner()) + "-" + info->name());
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

// The launcher's log stays open until the process ends; starting it again
// closes the one before.  Windows cannot take an open file's name away (and
// the C++ library's remove_all goes round for ever on such a name): a test
// moves the log to a folder of its own before it removes the one it was in.
// Those logs are few, as the log keeps only its last runs.
void ParkLauncherLog() {
#ifdef _WIN32
  launcher::StartLauncherLog(fs::temp_directory_path() / "corvane_parked_launcher_logs");
#endif
}

// A crash the compiler cannot see coming.
int* volatile g_bad_pointer = reinterpret_cast<int*>(16);

#ifdef _WIN32
int OpenLog(const fs::path& path) {
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

// The child ended by the fault: the filter installed before the crash
// handler ends the process with the exception's code.
bool EndedByCrash(int status) {
  return static_cast<DWORD>(status) == EXCEPTION_ACCESS_VIOLATION;
}

// Installed before the crash handler, which hands the fault on to it: the
// process ends at once with the exception's code.  Without it Windows would
// show its crash dialog, and Wine start its debugger, and the test would wait
// on them.
void EndOnUnhandledFault() {
  SetUnhandledExceptionFilter(
      [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
}

// A minidump as the system's own reader (dbghelp) finds its streams.
struct Minidump {
  std::string bytes;

  template <typename T>
  const T* Stream(ULONG type) const {
    PMINIDUMP_DIRECTORY directory = nullptr;
    void* stream = nullptr;
    ULONG size = 0;
    if (bytes.size() < sizeof(MINIDUMP_HEADER) ||
        !MiniDumpReadDumpStream(const_cast<char*>(bytes.data()), type, &directory, &stream,
                                &size) ||
        size < sizeof(T))
      return nullptr;
    return static_cast<const T*>(stream);
  }
  // The ids in the thread list.
  std::vector<int64_t> Threads() const {
    std::vector<int64_t> ids;
    if (const auto* list = Stream<MINIDUMP_THREAD_LIST>(ThreadListStream))
      for (ULONG i = 0; i < list->NumberOfThreads; ++i)
        ids.push_back(list->Threads[i].ThreadId);
    return ids;
  }
  bool HasThread(int64_t id) const {
    const std::vector<int64_t> ids = Threads();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
};

Minidump ReadMinidump(const fs::path& path) {
  return {ReadAll(path)};
}
#else
int OpenLog(const fs::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// The child ended by the crash: killed by the signal, or (under a sanitizer,
// whose own handler comes after ours) exited with a failure.
bool EndedByCrash(int status) {
  return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

void EndOnUnhandledFault() {}
#endif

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
        EndOnUnhandledFault();
        platform::InstallCrashHandler({folder, 42, OpenLog(log), TryLockLog, UnlockLog});
        *g_bad_pointer = 1;
      },
      EndedByCrash, "");
  const std::string line = ReadAll(log);
#ifdef _WIN32
  // The exception's code and the address of the instruction that faulted;
  // the dump holds the exception, its thread and the address it touched.
  std::smatch match;
  ASSERT_TRUE(std::regex_match(line, match,
                               std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )"
                                          R"(\[t(\d+)\] crashed: exception 0xC0000005 at )"
                                          R"(0x([0-9a-f]+); writing launcher_042_crash\.dmp\n)")))
      << line;
  const int64_t thread = std::stoll(match[1]);
  const uint64_t address = std::stoull(match[2], nullptr, 16);
  const Minidump dump = ReadMinidump(folder / "launcher_042_crash.dmp");
  const auto* exception = dump.Stream<MINIDUMP_EXCEPTION_STREAM>(ExceptionStream);
  ASSERT_NE(exception, nullptr) << dump.bytes.size() << " bytes";
  EXPECT_EQ(exception->ThreadId, thread);
  EXPECT_EQ(exception->ExceptionRecord.ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(exception->ExceptionRecord.ExceptionAddress, address);
  ASSERT_GE(exception->ExceptionRecord.NumberParameters, 2u);
  EXPECT_EQ(exception->ExceptionRecord.ExceptionInformation[0], 1u);  // a write
  EXPECT_EQ(exception->ExceptionRecord.ExceptionInformation[1], 0x10u);
  EXPECT_TRUE(dump.HasThread(thread));
#else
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
#endif
  fs::remove_all(folder);
}

#ifndef _WIN32
// On Windows abort() ends the process without an exception, which no
// unhandled-exception filter sees.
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
#endif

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
        const bool second = platform::ReportCrash(SIGFPE, nullptr);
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
    platform::LocalTime(t, local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S.", &local);
    matches = line.compare(0, 21, stamp) == 0;
  }
  EXPECT_TRUE(matches) << line;
#ifdef _WIN32
  EXPECT_NE(line.find("crashed: exception 0x00000004 at 0x0;"), std::string::npos) << line;
#else
  EXPECT_NE(line.find("crashed: exception 0x00000004 at (nil);"), std::string::npos) << line;
#endif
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
    platform::SetCurrentThreadName("cv-waiter");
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
#ifdef _WIN32
  // A minidump holds every thread's stack.
  const Minidump dump = ReadMinidump(folder / "launcher_077_hang.dmp");
  EXPECT_TRUE(dump.HasThread(tid.load()));
  EXPECT_TRUE(dump.HasThread(platform::CurrentThreadId()));
  EXPECT_EQ(dump.Stream<MINIDUMP_EXCEPTION_STREAM>(ExceptionStream), nullptr);
#else
  const std::string report = ReadAll(folder / "launcher_077_hang.dmp");
  const std::string id = std::to_string(tid.load());
  EXPECT_NE(report.find("kind: hang\n"), std::string::npos) << report;
  EXPECT_NE(report.find("backtrace of thread " + id + ":\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("did not answer"), std::string::npos) << report;
  EXPECT_NE(report.find("\n  " + id + " S cv-waiter\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\n  " + std::to_string(platform::CurrentThreadId()) + " R "),
            std::string::npos)
      << report;
#endif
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
#ifdef _WIN32
  // A minidump holds the threads there are, whichever was asked for.
  EXPECT_FALSE(ReadMinidump(folder / "launcher_008_stall.dmp").Threads().empty());
  ASSERT_TRUE(platform::WriteCrashReport("closing", platform::CurrentThreadId()));
  EXPECT_TRUE(
      ReadMinidump(folder / "launcher_008_closing.dmp").HasThread(platform::CurrentThreadId()));
#else
  EXPECT_NE(ReadAll(folder / "launcher_008_stall.dmp").find("thread 2147483632 does not exist"),
            std::string::npos);
  // A report of the caller itself needs no signal.
  ASSERT_TRUE(platform::WriteCrashReport("closing", platform::CurrentThreadId()));
  EXPECT_NE(ReadAll(folder / "launcher_008_closing.dmp")
                .find("backtrace of thread " + std::to_string(platform::CurrentThreadId())),
            std::string::npos);
#endif
  EXPECT_EQ(platform::CrashReportRun(), 8u);
  fs::remove_all(folder);
}

// The launcher's own log and reports together: the log installs the crash
// handler, whose line lands in the log after the lines before it.
TEST(LauncherReports, CrashLandsBesideTheRunsLog) {
  const fs::path folder = TestFolder();
  EXPECT_EXIT(
      {
        EndOnUnhandledFault();
        launcher::StartLauncherLog(folder);
        launcher::LogLine("before the crash");
        *g_bad_pointer = 1;
      },
      EndedByCrash, "");
  const std::string log = ReadAll(folder / "logs" / "launcher_001.log");
#ifdef _WIN32
  const char* crash = R"(0xC0000005 at 0x[0-9a-f]+; writing launcher_001_crash\.dmp\n)";
#else
  const char* crash = R"(0x0000000B at 0x10; writing launcher_001_crash\.dmp\n)";
#endif
  EXPECT_TRUE(
      std::regex_match(log, std::regex(std::string(R"(\[[^\]]+\] \[t\d+\] before the crash\n)"
                                                   R"(\[[^\]]+\] \[t\d+\] crashed: exception )") +
                                       crash)))
      << log;
  EXPECT_TRUE(fs::exists(folder / "logs" / "launcher_001_crash.dmp"));
#ifdef _WIN32
  EXPECT_NE(ReadMinidump(folder / "logs" / "launcher_001_crash.dmp")
                .Stream<MINIDUMP_EXCEPTION_STREAM>(ExceptionStream),
            nullptr);
#endif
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
#ifdef _WIN32
  EXPECT_TRUE(ReadMinidump(folder / "logs" / name).HasThread(platform::CurrentThreadId()));
#else
  const std::string report = ReadAll(folder / "logs" / name);
  // Before the watchdog runs, the main thread is the process's first one.
  EXPECT_NE(
      report.find("backtrace of thread " + std::to_string(platform::CurrentProcessId()) + ":\n"),
      std::string::npos)
      << report;
#endif
  ParkLauncherLog();
  fs::remove_all(folder);
}

}  // namespace
