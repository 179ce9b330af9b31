// Crash reports: a text file per event, "launcher_%03u_<kind>.dmp" in the log
// folder, holding the signal (for a crash), the backtrace of the thread that
// matters and the list of the process's threads.  The crash handler writes
// with async-signal-safe calls only, so it works with a broken heap.
//
// [SECTION] Setting up
// [SECTION] Writing reports
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace platform {

// [SECTION] Setting up

struct CrashReportSetup {
  std::filesystem::path folder;  // where the reports go (the log folder)
  uint32_t run = 0;              // the number in the reports' names
  int log_fd = -1;               // where the crash line goes; -1 for none
  // Taken around the crash line without waiting; when it cannot be taken
  // (another thread, or the crashing one, is inside a log line) the line is
  // left out and the report is still written.  Both may be null.
  bool (*try_lock_log)() = nullptr;
  void (*unlock_log)() = nullptr;
};

// Keeps the setup and installs the crash handler for SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT.  The handler acts on the first crash only: it writes
// "crashed: exception 0x%08lX at %p; writing launcher_%03d_crash.dmp" (the
// signal number as the code) to the log, writes the "crash" report, and then
// hands the signal to the handler installed before it (or the default, which
// ends the process).  False when the handler could not be installed.
bool InstallCrashHandler(const CrashReportSetup& setup);

// The run number of the installed setup; 0 when none.
uint32_t CrashReportRun();

// The calling thread's system-wide id (what the log lines show).
int64_t CurrentThreadId();

// [SECTION] Writing reports

// Writes (replacing) the report of `kind` ("crash", "stall", "hang",
// "closing") with the backtrace of `thread`: the caller's own when it is the
// caller, else taken by signalling that thread, which answers from its signal
// handler (a thread that does not answer within two seconds is noted as
// such).  0 leaves the backtrace out.  False without an installed setup or
// when the file cannot be written.
bool WriteCrashReport(std::string_view kind, int64_t thread);

// The crash handler's body, callable outside a signal for tests: the same
// once-only line and "crash" report for `signal` at `address`.  True when
// this call wrote the report, false for every call after the first.
bool ReportCrash(int signal, const void* address);

}  // namespace platform
