// A piece of a test run without root's power over files: what a folder's
// permissions forbid an ordinary user, root is allowed, so the checks of an
// unreadable, unwritable or undeletable folder would prove nothing when the
// tests run as root (as CI does).  The piece always runs in a child process;
// as root the child first gives itself up to the user "nobody".
//
// POSIX only: Windows has no user to give oneself up to, and Wine, running
// as root, lets root's power through a folder's access list as well.  Tests
// there meet such failures in Windows' own way (a file held open without
// delete sharing), or leave the case out with the reason.
#pragma once

#ifndef _WIN32

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace test_support {

// The user and group "nobody" on Debian.
inline constexpr uid_t kNobody = 65534;

struct UnprivilegedRun {
  bool ok = false;      // the piece ran, as an ordinary user, to its end
  std::string output;   // what the piece returned
  std::string problem;  // why it did not run, when !ok
};

// Runs `piece` in a child process as an ordinary user and hands back the
// text it returns.  As root, `owned` and everything below it become
// nobody's first, as the user's own files would be theirs.
inline UnprivilegedRun RunUnprivileged(const std::filesystem::path& owned,
                                       const std::function<std::string()>& piece) {
  UnprivilegedRun run;
  const bool root = ::geteuid() == 0;
  if (root) {
    std::error_code error;
    if (::lchown(owned.c_str(), kNobody, kNobody) != 0) {
      run.problem = "cannot give " + owned.string() + " to nobody";
      return run;
    }
    for (auto it = std::filesystem::recursive_directory_iterator(owned, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (::lchown(it->path().c_str(), kNobody, kNobody) != 0) {
        run.problem = "cannot give " + it->path().string() + " to nobody";
        return run;
      }
    }
  }
  int report[2];
  if (::pipe(report) != 0) {
    run.problem = "no pipe";
    return run;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    run.problem = "no child process";
    return run;
  }
  if (child == 0) {
    ::close(report[0]);
    if (root) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        ::_exit(2);
      // The rights are gone for good.
      if (::setuid(0) == 0 || ::geteuid() == 0) ::_exit(3);
    }
    const std::string output = piece();
    for (size_t done = 0; done < output.size();) {
      const ssize_t wrote = ::write(report[1], output.data() + done, output.size() - done);
      if (wrote <= 0) ::_exit(4);
      done += static_cast<size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  char buffer[4096];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
    run.output.append(buffer, static_cast<size_t>(got));
  ::close(report[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.ok) {
    run.problem = WIFEXITED(status)
                      ? "the child ended with code " + std::to_string(WEXITSTATUS(status)) +
                            " (2, 3: the rights could not be given up)"
                      : "the child was killed by signal " + std::to_string(WTERMSIG(status));
  }
  return run;
}

}  // namespace test_support

#endif  // _WIN32
