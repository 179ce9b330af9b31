// Child processes: start a program with its arguments, wait with a time-out,
// end it.  Arguments go to the program as they are: no shell, no quoting.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessOptions {
  std::filesystem::path working_folder;  // empty: the caller's
  // The child leads a process group of its own (so the group can be ended
  // with everything the child started) and is killed when the thread that
  // started it ends, so it never outlives its parent.  Windows: the child
  // runs in a job object that kills it and what it started when the job is
  // closed, which the system does when the parent ends.
  bool tied_to_parent = false;
};

// A started child.  It stays a zombie until it was waited for, so `id` cannot
// be reused for another process while this record holds it.
struct ChildProcess {
  int64_t id = -1;  // the process id; -1 when none
  // Windows: the process's handle and, when tied to the parent, the job
  // object it runs in; both are closed once it was waited for.
  intptr_t handle = 0;
  intptr_t job = 0;
  bool Running() const { return id >= 0; }
};

struct StartResult {
  bool ok = false;
  ChildProcess process;
  int error = 0;         // the nearest errno value when the start failed
  int system_error = 0;  // the system's own code for it: errno, or Windows' error code
  std::string message;   // why it failed; empty on success
};

enum class WaitStatus {
  kExited,    // the child ended; `exit_code` holds its code
  kTimedOut,  // still running when the time was up
  kFailed,    // the wait itself failed (`message`)
};

struct WaitResult {
  WaitStatus status = WaitStatus::kFailed;
  // The exit code, or 128 + the signal number for a child ended by a signal
  // (as a shell reports it).
  int exit_code = -1;
  std::string message;
};

// Starts `program` (a path, not looked up in PATH) with `arguments` (without
// the program itself).  The child gets the caller's environment.  A program
// that cannot be run (missing, not executable) fails here, not at the wait.
StartResult StartProcess(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

// Waits until the child ends or `timeout` passes.  Once it ended, the record
// is released (`id` becomes -1).
WaitResult WaitForProcess(ChildProcess& child, std::chrono::milliseconds timeout);

// Ends the child at once (it cannot catch or refuse it).  The child still has
// to be waited for.
bool KillProcess(const ChildProcess& child);
// Ends a child started `tied_to_parent` together with every process of its
// group.  The child still has to be waited for.
bool KillProcessGroup(const ChildProcess& child);

struct RunResult {
  bool started = false;
  bool timed_out = false;  // it had to be ended when the time was up
  int64_t id = -1;         // the child's process id, for the log
  int exit_code = -1;      // as WaitResult::exit_code when it ended by itself
  int error = 0;           // the start's error number
  std::string message;
};

// Starts the program and waits up to `timeout`; a child still running then is
// killed and waited for up to `grace` more.
RunResult RunProcess(const std::filesystem::path& program,
                     const std::vector<std::string>& arguments, const ProcessOptions& options,
                     std::chrono::milliseconds timeout,
                     std::chrono::milliseconds grace = std::chrono::seconds(5));

// The file name of the program called `name` on this system: "name.exe" on
// Windows, the name itself elsewhere.
std::string ProgramFileName(std::string_view name);

// The running process itself.
int64_t CurrentProcessId();
// The system's version as it names it (the kernel release on Linux, the
// "major.minor.build" number on Windows); "?" when unknown.
std::string SystemVersion();
// Runs `handler` when the process ends through exit(), before the exit
// handlers registered earlier, with the exit status (Windows does not give
// it there: 0).  False when it cannot be registered.
bool AtProcessExit(void (*handler)(int status, void* data), void* data);

}  // namespace platform
