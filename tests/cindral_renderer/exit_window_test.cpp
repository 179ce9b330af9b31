// The renderer's exit while its thread executes and presents frames (the
// program in exit_child.cpp, on an X server of the test's own): the process
// ends with the status it was given and without a sanitizer's report, both
// when the thread stops in time and when it is held inside a present by a
// stopped X server and has to be let go.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros break its headers.
#include "../sanitizers/leak_check_options.h"
#include "../support/private_display.h"
#include "../support/wait.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The child with its standard input and output as pipes and its standard
// error in a file; killed with its process group if the test ends first.
class Child {
 public:
  Child(const std::string& mode, const std::string& error_file) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int error = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (error >= 0) dup2(error, 2);
      for (int fd : {in[0], in[1], out[0], out[1]})
        close(fd);
      setenv("LSAN_OPTIONS", test_support::LeakCheckOptions().c_str(), 1);
      execl(CORVANE_EXIT_CHILD, CORVANE_EXIT_CHILD, mode.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
  }

  bool started() const { return pid_ > 0; }

  // The next line it writes; empty when it ended or the patience ran out.
  std::string ReadLine() {
    std::string line;
    const test_support::Deadline deadline(test_support::kPatience);
    while (!deadline.Passed()) {
      pollfd ready{from_, POLLIN, 0};
      if (poll(&ready, 1, 1000) <= 0) continue;
      char c = 0;
      if (read(from_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return {};
  }
  void WriteLine() { (void)!write(to_, "\n", 1); }

  // The exit status, or -1 when it did not end by itself in time.
  int Wait() {
    int status = 0;
    const bool ended = test_support::WaitFor([&] {
      const pid_t got = waitpid(pid_, &status, WNOHANG);
      return got == pid_;
    });
    if (!ended) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool reaped_ = false;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ErrorFile(const char* mode) {
  return std::string(::testing::TempDir()) + "cindral_exit_" + mode + "_" +
         std::to_string(getpid()) + ".txt";
}

bool ServerStopped(pid_t server) {
  std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
}

TEST(RendererExit, EndsWhileFramesAreExecutedAndPresented) {
  test_support::PrivateDisplay display;
  ASSERT_NE(display.connection(), nullptr) << display.problem();
  const std::string errors = ErrorFile("running");
  Child child("running", errors);
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.ReadLine(), "presenting") << ReadFile(errors);
  child.WriteLine();
  EXPECT_EQ(child.ReadLine(), "shutdown: ended") << ReadFile(errors);
  EXPECT_EQ(child.Wait(), 7) << ReadFile(errors);
  const std::string error_text = ReadFile(errors);
  EXPECT_THAT(error_text, Not(HasSubstr("Sanitizer")));
  EXPECT_THAT(error_text, Not(HasSubstr("runtime error")));
  std::remove(errors.c_str());
}

TEST(RendererExit, EndsWithItsThreadHeldInsideAPresent) {
  test_support::PrivateDisplay display;
  ASSERT_NE(display.connection(), nullptr) << display.problem();
  const std::string errors = ErrorFile("held");
  Child child("held", errors);
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.ReadLine(), "presenting") << ReadFile(errors);
  // The server stops reading: the next frame's present cannot hand over its
  // image, and the renderer's thread waits inside it.
  display.Disconnect();
  ASSERT_TRUE(display.SignalServer(SIGSTOP));
  const pid_t server = static_cast<pid_t>(display.server_id());
  ASSERT_TRUE(test_support::WaitFor([&] { return ServerStopped(server); }));
  child.WriteLine();
  const std::string said = child.ReadLine();
  // The thread goes on once the server does, while the process ends.
  display.SignalServer(SIGCONT);
  EXPECT_EQ(said, "shutdown: let go") << ReadFile(errors);
  EXPECT_EQ(child.Wait(), 7) << ReadFile(errors);
  const std::string error_text = ReadFile(errors);
  EXPECT_THAT(error_text, HasSubstr("[cindral] renderer: its thread did not stop within a second"));
  EXPECT_THAT(error_text, Not(HasSubstr("Sanitizer")));
  EXPECT_THAT(error_text, Not(HasSubstr("runtime error")));
  std::remove(errors.c_str());
}

}  // namespace
