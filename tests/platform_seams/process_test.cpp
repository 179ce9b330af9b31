#include "platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "../support/build_folder.h"
#include "test_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The children the tests start: the shell on Linux; on Windows, which has
// none, a program of the tests' own (seam_child.cpp).
struct Command {
  fs::path program;
  std::vector<std::string> arguments;
};

#ifdef _WIN32
fs::path SeamChild() {
  return test_support::BinFolder() / "tests" / platform::ProgramFileName("seam_child");
}
Command ExitWith(int code) {
  return {SeamChild(), {"exit", std::to_string(code)}};
}
Command Sleep30s() {
  return {SeamChild(), {"sleep", "30000"}};
}
// Writes the working folder and then "[<argument>]" for each, a line each,
// to out.txt in the working folder.
Command NoteArguments(const std::vector<std::string>& arguments) {
  Command c{SeamChild(), {"note"}};
  c.arguments.insert(c.arguments.end(), arguments.begin(), arguments.end());
  return c;
}
// What a killed child's exit code is: the code the process was terminated
// with.
constexpr int kKilledCode = 1;
#else
Command ExitWith(int code) {
  return {"/bin/sh", {"-c", "exit " + std::to_string(code)}};
}
Command Sleep30s() {
  return {"/bin/sleep", {"30"}};
}
Command NoteArguments(const std::vector<std::string>& arguments) {
  Command c{"/bin/sh", {"-c", "pwd > out.txt; printf '[%s]\\n' \"$@\" >> out.txt", "sh"}};
  c.arguments.insert(c.arguments.end(), arguments.begin(), arguments.end());
  return c;
}
constexpr int kKilledCode = 128 + SIGKILL;
#endif

TEST(ChildProcess, ReportsTheExitCode) {
  const Command c = ExitWith(7);
  const platform::RunResult r = platform::RunProcess(c.program, c.arguments, {}, 120s);
  ASSERT_TRUE(r.started) << r.message;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_GT(r.id, 0);
}

// The arguments reach the program byte for byte: nothing is split, quoted or
// expanded by a shell.  Windows has one command line that the program splits
// again: blanks, quotes and the backslashes before them must come back whole.
TEST(ChildProcess, PassesArgumentsUnchangedAndRunsInTheWorkingFolder) {
  const fs::path folder = MakeTestFolder("process");
  const RemovedAtTheEnd removed{folder};
  const std::vector<std::string> odd = {
      "two words", "",       "$HOME",  "\"quoted\"", "a;b|c",         "*",          "%PATH%",
      "tail\\",    "a\\\\b", "x\\\"y", "end \\",     "tab\there\\\\", "caf\xC3\xA9"};
  platform::ProcessOptions options;
  options.working_folder = folder;
  const Command c = NoteArguments(odd);
  const platform::RunResult r = platform::RunProcess(c.program, c.arguments, options, 120s);
  ASSERT_TRUE(r.started) << r.message;
  ASSERT_EQ(r.exit_code, 0);
  std::string expected = fs::canonical(folder).string() + "\n";
  for (const std::string& a : odd)
    expected += "[" + a + "]\n";
  EXPECT_EQ(ReadAll(folder / "out.txt"), expected);
}

#ifndef _WIN32
// A signal the caller blocks does not stay blocked in the child.  (Windows
// has no signal masks.)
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
#endif

TEST(ChildProcess, AProgramThatCannotRunFailsAtTheStart) {
  const fs::path folder = MakeTestFolder("process");
  const RemovedAtTheEnd removed{folder};
  const fs::path not_executable = folder / "data.txt";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);

  // The error as errno has it, and the system's own code.
#ifdef _WIN32
  // A file that is not a program; a missing working folder is, to Windows,
  // an invalid folder name.
  const int missing_program[] = {ENOENT, ERROR_FILE_NOT_FOUND};
  const int not_a_program[] = {ENOEXEC, ERROR_BAD_EXE_FORMAT};
  const int missing_folder[] = {ENOTDIR, ERROR_DIRECTORY};
#else
  const int missing_program[] = {ENOENT, ENOENT};
  const int not_a_program[] = {EACCES, EACCES};
  const int missing_folder[] = {ENOENT, ENOENT};
#endif
  struct Case {
    const char* what;
    fs::path program;
    fs::path working_folder;
    const int* error;
  } const cases[] = {
      {"missing program", folder / "missing", {}, missing_program},
      {"not executable", not_executable, {}, not_a_program},
      {"missing working folder", ExitWith(0).program, folder / "nowhere", missing_folder},
  };
  for (const Case& c : cases) {
    platform::ProcessOptions options;
    options.working_folder = c.working_folder;
    const platform::StartResult s = platform::StartProcess(c.program, {}, options);
    EXPECT_FALSE(s.ok) << c.what;
    EXPECT_EQ(s.error, c.error[0]) << c.what;
    EXPECT_EQ(s.system_error, c.error[1]) << c.what;
    EXPECT_FALSE(s.process.Running()) << c.what;
    EXPECT_FALSE(s.message.empty()) << c.what;
  }
}

TEST(ChildProcess, AChildStillRunningAtTheTimeOutIsKilled) {
  const auto before = std::chrono::steady_clock::now();
  const Command c = Sleep30s();
  const platform::RunResult r = platform::RunProcess(c.program, c.arguments, {}, 200ms, 5s);
  ASSERT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, kKilledCode);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

TEST(ChildProcess, WaitTimesOutThenSeesTheEnd) {
  const Command c = Sleep30s();
  platform::StartResult s = platform::StartProcess(c.program, c.arguments);
  ASSERT_TRUE(s.ok) << s.message;
  EXPECT_EQ(platform::WaitForProcess(s.process, 50ms).status, platform::WaitStatus::kTimedOut);
  EXPECT_TRUE(s.process.Running());
  EXPECT_TRUE(platform::KillProcess(s.process));
  const platform::WaitResult w = platform::WaitForProcess(s.process, 5s);
  EXPECT_EQ(w.status, platform::WaitStatus::kExited);
  EXPECT_EQ(w.exit_code, kKilledCode);
  EXPECT_FALSE(s.process.Running());
  EXPECT_EQ(platform::WaitForProcess(s.process, 0ms).status, platform::WaitStatus::kFailed);
}

#ifdef _WIN32
// A child tied to its parent runs in a job object, and so does what it
// starts: ending the group ends both, and so does closing the job, which
// the system does when the parent ends.
class TiedChild : public ::testing::Test {
 protected:
  // Starts "seam_child spawn" tied to this process and reads the id of the
  // child it started in turn.
  void StartWithGrandchild() {
    const fs::path folder = MakeTestFolder("process");
    const RemovedAtTheEnd removed{folder};
    const fs::path note = folder / "grandchild.txt";
    platform::ProcessOptions options;
    options.tied_to_parent = true;
    platform::StartResult s =
        platform::StartProcess(SeamChild(), {"spawn", note.string()}, options);
    ASSERT_TRUE(s.ok) << s.message;
    child_ = s.process;
    ASSERT_NE(child_.job, 0);
    const auto limit = std::chrono::steady_clock::now() + 60s;
    DWORD id = 0;
    while (id == 0 && std::chrono::steady_clock::now() < limit) {
      std::ifstream in(note);
      if (!(in >> id)) id = 0;
      if (id == 0) ::Sleep(5);
    }
    ASSERT_NE(id, 0u) << "the child did not start its own";
    grandchild_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id);
    ASSERT_NE(grandchild_, nullptr);
  }
  void TearDown() override {
    if (child_.Running()) {
      platform::KillProcessGroup(child_);
      platform::WaitForProcess(child_, 5s);
    }
    if (grandchild_) {
      TerminateProcess(grandchild_, 1);
      CloseHandle(grandchild_);
    }
  }
  bool GrandchildEnds() const { return WaitForSingleObject(grandchild_, 10000) == WAIT_OBJECT_0; }

  platform::ChildProcess child_;
  HANDLE grandchild_ = nullptr;
};

// (That the job kills on close shows in ClosingTheJob... below: Wine 8 does
// not report the limits it keeps.)
TEST_F(TiedChild, TheChildAndWhatItStartsRunInItsJob) {
  StartWithGrandchild();
  if (HasFatalFailure()) return;
  const HANDLE job = reinterpret_cast<HANDLE>(child_.job);
  for (const HANDLE process : {reinterpret_cast<HANDLE>(child_.handle), grandchild_}) {
    BOOL in_job = FALSE;
    ASSERT_TRUE(IsProcessInJob(process, job, &in_job)) << GetLastError();
    EXPECT_TRUE(in_job);
  }
  BOOL in_job = TRUE;
  ASSERT_TRUE(IsProcessInJob(GetCurrentProcess(), job, &in_job)) << GetLastError();
  EXPECT_FALSE(in_job);
}

TEST_F(TiedChild, EndingTheGroupEndsWhatTheChildStarted) {
  StartWithGrandchild();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(platform::KillProcessGroup(child_));
  const platform::WaitResult w = platform::WaitForProcess(child_, 5s);
  EXPECT_EQ(w.status, platform::WaitStatus::kExited);
  EXPECT_TRUE(GrandchildEnds());
}

TEST_F(TiedChild, ClosingTheJobEndsTheChildAndWhatItStarted) {
  StartWithGrandchild();
  if (HasFatalFailure()) return;
  // As when the parent ends: its handles close, the job's last among them.
  CloseHandle(reinterpret_cast<HANDLE>(child_.job));
  child_.job = 0;
  const platform::WaitResult w = platform::WaitForProcess(child_, 5s);
  EXPECT_EQ(w.status, platform::WaitStatus::kExited);
  EXPECT_TRUE(GrandchildEnds());
}

// A child not tied to its parent runs outside any job of ours.
TEST(ChildProcess, AnUntiedChildHasNoJob) {
  const Command c = Sleep30s();
  platform::StartResult s = platform::StartProcess(c.program, c.arguments);
  ASSERT_TRUE(s.ok) << s.message;
  EXPECT_EQ(s.process.job, 0);
  EXPECT_TRUE(platform::KillProcessGroup(s.process));  // the child alone
  EXPECT_EQ(platform::WaitForProcess(s.process, 5s).status, platform::WaitStatus::kExited);
}
#endif

}  // namespace
