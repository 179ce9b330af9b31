#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ChildProcess, ReportsTheExitCode) {
  const platform::RunResult r = platform::RunProcess("/bin/sh", {"-c", "exit 7"}, {}, 120s);
  ASSERT_TRUE(r.started) << r.message;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_GT(r.id, 0);
}

// The arguments reach the program byte for byte: nothing is split, quoted or
// expanded by a shell.
TEST(ChildProcess, PassesArgumentsUnchangedAndRunsInTheWorkingFolder) {
  const fs::path folder = MakeTestFolder("process");
  const std::vector<std::string> odd = {"two words", "", "$HOME", "\"quoted\"", "a;b|c", "*"};
  std::vector<std::string> args = {"-c", "pwd > out.txt; printf '[%s]\\n' \"$@\" >> out.txt", "sh"};
  args.insert(args.end(), odd.begin(), odd.end());
  platform::ProcessOptions options;
  options.working_folder = folder;
  const platform::RunResult r = platform::RunProcess("/bin/sh", args, options, 120s);
  ASSERT_TRUE(r.started) << r.message;
  ASSERT_EQ(r.exit_code, 0);
  std::string expected = fs::canonical(folder).string() + "\n";
  for (const std::string& a : odd)
    expected += "[" + a + "]\n";
  EXPECT_EQ(ReadAll(folder / "out.txt"), expected);
}

// A signal the caller blocks does not stay blocked in the child.
TEST(ChildProcess, TheChildStartsWithNoSignalsBlocked) {
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old);
  const platform::RunResult r =
      platform::RunProcess("/bin/sh", {"-c", "kill -TERM $$; exit 0"}, {}, 120s);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 128 + SIGTERM);
}

TEST(ChildProcess, AProgramThatCannotRunFailsAtTheStart) {
  const fs::path folder = MakeTestFolder("process");
  const fs::path not_executable = folder / "data.txt";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  ::chmod(not_executable.c_str(), 0644);

  struct Case {
    const char* what;
    fs::path program;
    fs::path working_folder;
    int error;
  } const cases[] = {
      {"missing program", folder / "missing", {}, ENOENT},
      {"not executable", not_executable, {}, EACCES},
      {"missing working folder", "/bin/true", folder / "nowhere", ENOENT},
  };
  for (const Case& c : cases) {
    platform::ProcessOptions options;
    options.working_folder = c.working_folder;
    const platform::StartResult s = platform::StartProcess(c.program, {}, options);
    EXPECT_FALSE(s.ok) << c.what;
    EXPECT_EQ(s.error, c.error) << c.what;
    EXPECT_FALSE(s.process.Running()) << c.what;
    EXPECT_FALSE(s.message.empty()) << c.what;
  }
}

TEST(ChildProcess, AChildStillRunningAtTheTimeOutIsKilled) {
  const auto before = std::chrono::steady_clock::now();
  const platform::RunResult r = platform::RunProcess("/bin/sleep", {"30"}, {}, 200ms, 5s);
  ASSERT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, 128 + 9);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

TEST(ChildProcess, WaitTimesOutThenSeesTheEnd) {
  platform::StartResult s = platform::StartProcess("/bin/sleep", {"30"});
  ASSERT_TRUE(s.ok) << s.message;
  EXPECT_EQ(platform::WaitForProcess(s.process, 50ms).status, platform::WaitStatus::kTimedOut);
  EXPECT_TRUE(s.process.Running());
  EXPECT_TRUE(platform::KillProcess(s.process));
  const platform::WaitResult w = platform::WaitForProcess(s.process, 5s);
  EXPECT_EQ(w.status, platform::WaitStatus::kExited);
  EXPECT_EQ(w.exit_code, 128 + 9);
  EXPECT_FALSE(s.process.Running());
  EXPECT_EQ(platform::WaitForProcess(s.process, 0ms).status, platform::WaitStatus::kFailed);
}

}  // namespace
