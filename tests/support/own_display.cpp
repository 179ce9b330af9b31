// Runs a test program on an X server of its own:
//
//   own_display PROGRAM [ARGUMENTS...]
//
// Tests that show windows, read their pixels or send them input must not
// see another test's windows, which a shared display would give them when
// the tests run in parallel.  Xvfb picks a free display number itself
// (-displayfd) and reports it once it accepts clients, so servers started
// at the same moment never race for a number.  DISPLAY then names it, and
// the program replaces this one; the server is killed when the program
// ends, however it ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: own_display PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  int report[2];
  if (pipe(report) != 0) {
    std::perror("own_display: pipe");
    return 1;
  }
  const pid_t parent = getpid();
  const pid_t server = fork();
  if (server < 0) {
    std::perror("own_display: fork");
    return 1;
  }
  if (server == 0) {
    // Killed when the test program (this process, after exec) ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    close(report[0]);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
    }
    const std::string fd = std::to_string(report[1]);
    // -noreset: as on a desktop, the server does not start over each time
    // its last client leaves (a test may open and close its connections).
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24",
          "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(report[1]);
  // The number comes once the server listens; the pipe closes without it
  // when the server ends first.  The limit only ends a server that hangs.
  std::string number;
  bool complete = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!complete && std::chrono::steady_clock::now() < end) {
    pollfd ready{report[0], POLLIN, 0};
    if (poll(&ready, 1, 1000) <= 0) continue;
    char c = 0;
    if (read(report[0], &c, 1) != 1) break;
    if (c == '\n') {
      complete = !number.empty();
    } else {
      number += c;
    }
  }
  close(report[0]);
  if (!complete) {
    std::fprintf(stderr, "own_display: Xvfb (/usr/bin/Xvfb) did not start an X server\n");
    kill(server, SIGKILL);
    return 1;
  }
  const std::string display = ":" + number;
  setenv("DISPLAY", display.c_str(), 1);
  execv(argv[1], argv + 1);
  std::perror("own_display: exec");
  return 127;
}
