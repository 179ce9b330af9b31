/*
 * Starts child processes with fork and exec, waits for them against a deadline, and kills them
 * singly or by group. StartProcess learns through a pipe whether the exec worked and reaps a child
 * that failed, so the caller gets an id only for a program that really started. WaitForProcess
 * reaps the child and then clears its id; the wait and kill calls check Running() before they use
 * that id. A few small queries about this process and the kernel complete the set.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/process.h"

namespace platform {
namespace {

std::string ErrorText(const std::string& what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool WriteAllToPipe(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    // A signal before any byte was written is no failure. Partial writes are handled by advancing
    // p below.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Without a pidfd (kernels before 5.3) the wait falls back to polling.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

StartResult StartProcess(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments, const ProcessOptions& options) {
  StartResult result;
  // Everything the child needs is built before the fork: after it, only
  // async-signal-safe calls are allowed in a threaded program.
  const std::string path = program.string();
  const std::string folder = options.working_folder.string();
  std::vector<char*> argv;
  // Two extra slots: the program path in front and the null that execv needs at the end.
  argv.reserve(arguments.size() + 2);
  // The array only borrows these strings, so path and arguments must stay alive and unchanged
  // until the fork.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : arguments)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The child reports a failed exec through this pipe; a successful exec
  // closes it unread.
  int report[2];
  // The flag is set as the pipe is created, so a program started by another thread at the same
  // moment cannot inherit the write end and hold up the read below.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.error = result.system_error = errno;
    result.message = ErrorText("cannot start " + path, result.error);
    return result;
  }
  // Taken before the fork so that the child has something to compare getppid with.
  const pid_t parent = ::getpid();
  const bool tied = options.tied_to_parent;
  const pid_t pid = ::fork();
  if (pid < 0) {
    result.error = result.system_error = errno;
    ::close(report[0]);
    ::close(report[1]);
    result.message = ErrorText("cannot start " + path, result.error);
    return result;
  }
  if (pid == 0) {
    ::close(report[0]);
    // The program starts with the signal state of a fresh process, not with
    // what the caller's threads blocked or ignored.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // A tied child leads its own process group, numbered by its pid, which is what
    // KillProcessGroup signals.
    if (tied) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The parent may have ended between the fork and the prctl.
      if (::getppid() != parent) ::_exit(127);
    }
    // Since this precedes the exec, a relative program path is resolved from the working folder.
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
      const int err = errno;
      WriteAllToPipe(report[1], &err, sizeof err);
      ::_exit(127);
    }
    ::execv(path.c_str(), argv.data());
    // Saved first because the write may overwrite errno.
    const int err = errno;
    WriteAllToPipe(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int child_error = 0;
  ssize_t n;
  // Returns 0 bytes once the exec has closed the child's write end. This end must already be
  // closed in the parent, or the read would never see the end of the pipe.
  do {
    n = ::read(report[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    // The failed child is reaped here because the caller gets no id to wait for.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.error = result.system_error = child_error;
    result.message = ErrorText("cannot start " + path, child_error);
    return result;
  }
  result.ok = true;
  result.process.id = pid;
  return result;
}

WaitResult WaitForProcess(ChildProcess& child, std::chrono::milliseconds timeout) {
  WaitResult result;
  if (!child.Running()) {
    result.message = "no process to wait for";
    return result;
  }
  const pid_t pid = static_cast<pid_t>(child.id);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A pidfd turns readable when the process ends, so poll can sleep until then.
  const int pidfd = OpenPidFd(pid);
  for (;;) {
    int status = 0;
    // Checked before the deadline, so a zero timeout still collects a child that has already
    // ended.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (pidfd >= 0) ::close(pidfd);
      // Once reaped, the pid may be given to another process.
      child.id = -1;
      result.status = WaitStatus::kExited;
      result.exit_code = ExitCodeOf(status);
      return result;
    }
    if (r < 0 && errno != EINTR) {
      const int err = errno;
      if (pidfd >= 0) ::close(pidfd);
      result.message = ErrorText("cannot wait for the process", err);
      return result;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      if (pidfd >= 0) ::close(pidfd);
      result.status = WaitStatus::kTimedOut;
      return result;
    }
    // Rounded up so that the last fraction of a millisecond does not become a zero timeout and a
    // busy loop.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (pidfd >= 0) {
      // The cap keeps the count within poll's int; after a capped wait the loop simply checks the
      // deadline again.
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

bool KillProcess(const ChildProcess& child) {
  if (!child.Running()) return false;
  return ::kill(static_cast<pid_t>(child.id), SIGKILL) == 0;
}

bool KillProcessGroup(const ChildProcess& child) {
  if (!child.Running()) return false;
  return ::killpg(static_cast<pid_t>(child.id), SIGKILL) == 0;
}

}  // namespace platform

namespace platform {

std::string ProgramFileName(std::string_view name) {
  return std::string(name);
}

int64_t CurrentProcessId() {
  return static_cast<int64_t>(::getpid());
}

std::string SystemVersion() {
  utsname name{};
  if (::uname(&name) != 0) return "?";
  return std::string(name.release);
}

// Unlike atexit, on_exit passes the handler the exit status and a data pointer.
bool AtProcessExit(void (*handler)(int status, void* data), void* data) {
  return ::on_exit(handler, data) == 0;
}

}  // namespace platform
