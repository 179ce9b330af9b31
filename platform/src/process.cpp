/*
 * Runs a program to its end by chaining StartProcess, WaitForProcess and, after a timeout,
 * KillProcess.
 */
#include "platform/process.h"

namespace platform {

RunResult RunProcess(const std::filesystem::path& program,
                     const std::vector<std::string>& arguments, const ProcessOptions& options,
                     std::chrono::milliseconds timeout, std::chrono::milliseconds grace) {
  RunResult result;
  StartResult start = StartProcess(program, arguments, options);
  if (!start.ok) {
    result.error = start.error;
    result.message = start.message;
    return result;
  }
  result.started = true;
  result.id = start.process.id;
  WaitResult wait = WaitForProcess(start.process, timeout);
  if (wait.status == WaitStatus::kTimedOut) {
    // Stays true even if the second wait obtains an exit code, so callers can tell a killed run
    // from a normal end.
    result.timed_out = true;
    KillProcess(start.process);
    // Killing does not reap; this second wait collects the child, for at most the grace period.
    wait = WaitForProcess(start.process, grace);
  }
  if (wait.status == WaitStatus::kExited) {
    result.exit_code = wait.exit_code;
  } else {
    result.message = wait.status == WaitStatus::kFailed ? wait.message : "the process did not end";
  }
  return result;
}

}  // namespace platform
