// The corvane program itself, run in a folder laid out as an installation:
// the program, the GPU plug-in, assets/default.xex.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "image.h"
#include "startup/startup.h"
#include "test_files.h"

namespace tamba {
namespace {

using ::testing::HasSubstr;
using testing::MakeExecutable;
using ::testing::Not;
using testing::ReadBytes;
using testing::TestFolder;
using testing::WriteBytes;

// A hard link avoids copying a large file but works only within one file system, hence the copy as
// second choice. If that fails too it throws, which fails the test. A linked file shares its
// contents with the build's own, so tests must not write to it.
void Install(const std::filesystem::path& folder, const char* name) {
  const std::filesystem::path from = std::filesystem::path(CORVANE_BIN_DIR) / name;
  std::error_code error;
  std::filesystem::create_hard_link(from, folder / name, error);
  if (error) std::filesystem::copy_file(from, folder / name);
}

// Within single quotes the shell takes everything literally except the quote itself. That one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct ProgramRun {
  // Stays -1 when the shell could not be started or did not exit normally, so it matches no
  // expected code.
  int exit_code = -1;
  std::string output;
};

// Runs the installed program with its output and its own store and user
// folders; `environment` comes first on the command line ("DISPLAY=" ...).
ProgramRun RunInstalled(const TestFolder& folder, const std::string& environment,
                        const std::string& arguments = {}) {
  // `environment` and `arguments` go in unquoted so that the shell splits them into words; a
  // caller quotes any path in them. The -u options must precede the assignments, as env stops
  // reading options there. A run that hangs is ended after 120 seconds and then reports timeout's
  // own code, 124. The error stream is merged in because messages appear there too.
  const std::string command = "env " + environment +
                              " BRAKMOOR_FORGE_DIR=" + Quoted((folder / "store").string()) +
                              " XDG_DATA_HOME=" + Quoted((folder / "data").string()) +
                              " HOME=" + Quoted(folder.path().string()) + " timeout 120 " +
                              Quoted((folder / "corvane").string()) + " " + arguments + " 2>&1";
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t got;
  // Reading to the end before closing keeps the program from blocking on a full pipe or losing its
  // reader. Appending by length keeps zero bytes as well.
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    run.output.append(buffer, got);
  // Waits for the command to end and gives a wait status, not an exit code; the next line unpacks
  // it.
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Adds the programs only. Each test lays out assets/ itself, since its absence or damage is what
// some of them are about.
void InstallProgram(const TestFolder& folder) {
  Install(folder.path(), "corvane");
  Install(folder.path(), "libduvgpu-xenos.so");
}

TEST(GameProgram, RunsTheTitleAndExitsWhenItReturns) {
  if (!std::getenv("DISPLAY")) GTEST_FAIL() << "needs a display";
  TestFolder folder;
  InstallProgram(folder);
  WriteBytes(
      folder / "assets" / "default.xex",
      MakeExecutable(image::kEntryAddress, 0x3C710D2E, ExpectedExecutableCrc32().value_or(0)));

  // The empty environment keeps DISPLAY, so this run opens a real window.
  ProgramRun run = RunInstalled(folder, "");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("(expected version)"));
  EXPECT_THAT(run.output, HasSubstr("[tamba] Title exited."));
  EXPECT_THAT(run.output, HasSubstr("Execution complete"));
  // The first start writes the configuration and keeps user data beside
  // the program.
  EXPECT_EQ(ReadBytes(folder / "tamba.toml"), kConfigTemplate);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "userdata"));
}

TEST(GameProgram, WithoutTheGameFilesItSaysSoAndExits) {
  TestFolder folder;
  InstallProgram(folder);
  // No display: the box's text goes to the error stream.
  ProgramRun run = RunInstalled(folder, "-u DISPLAY -u WAYLAND_DISPLAY");
  // No default.xex was written, so the run must end with a failure code instead of waiting for a
  // window.
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_THAT(run.output,
              HasSubstr("[startup] Game files not found: " +
                        (folder / "assets" / "default.xex").string() + " does not exist"));
  EXPECT_THAT(run.output, HasSubstr("Game files not found.\n\nCopy the files of your"));
}

// A tamba.toml of random bytes stays as it is; the game starts on its
// defaults and says so once (without a display, on the error stream).
TEST(GameProgram, AnUnreadableConfigFileIsLeftAndToldOnce) {
  TestFolder folder;
  InstallProgram(folder);
  std::string random_bytes;
  // A fixed seed gives the same bytes on every run, so a failure can be repeated. The product
  // wraps at 32 bits by the rules for unsigned numbers. The top eight bits are taken because the
  // low bits of such a generator repeat quickly. The first round gives x = 1873839200, and so the
  // byte 111.
  uint32_t x = 99;
  for (int i = 0; i < 2048; ++i) {
    x = x * 1103515245u + 12345u;
    random_bytes += static_cast<char>(x >> 24);
  }
  WriteBytes(folder / "tamba.toml", random_bytes);
  ProgramRun run = RunInstalled(folder, "-u DISPLAY -u WAYLAND_DISPLAY");
  // Byte for byte the same: the default template must not replace a file the user may still want
  // to repair.
  EXPECT_EQ(ReadBytes(folder / "tamba.toml"), random_bytes);
  EXPECT_THAT(run.output, HasSubstr("[startup] tamba.toml cannot be read, so the default "
                                    "settings are used"));
  const std::string box = "The settings file tamba.toml cannot be read";
  // The second search starts one past the first hit, so finding nothing there proves that the
  // message came exactly once.
  const size_t first = run.output.find(box);
  ASSERT_NE(first, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(box, first + 1), std::string::npos) << run.output;
  // The start goes on to the game files, which this folder lacks.
  EXPECT_THAT(run.output, HasSubstr("Game files not found"));
}

TEST(GameProgram, UnreadableGameFolderEndsWithAMessage) {
  TestFolder folder;
  InstallProgram(folder);
  // A loop of links stands for any folder the file system refuses to read.
  std::filesystem::create_symlink(folder / "assets_loop", folder / "assets");
  // Each link names the other. A link may be made before its target exists, which allows the first
  // one. Following either never reaches a folder, and the system gives up with the error text
  // expected below.
  std::filesystem::create_symlink(folder / "assets", folder / "assets_loop");
  ProgramRun run = RunInstalled(folder, "-u DISPLAY -u WAYLAND_DISPLAY");
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_THAT(run.output,
              HasSubstr("[startup] Cannot read " + (folder / "assets" / "default.xex").string() +
                        ": Too many levels of symbolic links"));
  // The C++ runtime prints this word when an exception goes uncaught, so its absence shows that
  // the error was handled.
  EXPECT_THAT(run.output, Not(HasSubstr("terminate")));
}

TEST(GameProgram, UnknownOptionsAndRefusedValuesAreIgnoredWithAWarningEach) {
  TestFolder folder;
  InstallProgram(folder);
  WriteBytes(
      folder / "assets" / "default.xex",
      MakeExecutable(image::kEntryAddress, 0x3C710D2E, ExpectedExecutableCrc32().value_or(0)));
  // The valid first option makes this a short run that needs no display. The exit code of 0 then
  // shows that the two bad options did not stop it.
  ProgramRun run = RunInstalled(folder, "-u DISPLAY -u WAYLAND_DISPLAY",
                                "--achievements_cache_only=true --gpu_backend=banana "
                                "--no_such_option=1");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::string refused =
      "Command line: --gpu_backend=banana ignored: the option refuses the value";
  const std::string unknown = "Command line: --no_such_option=1 ignored: there is no such option";
  // Counts how often the line occurs, since a plain substring check would also accept a warning
  // given twice.
  auto count = [](const std::string& text, const std::string& line) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count(run.output, refused), 1) << run.output;
  EXPECT_EQ(count(run.output, unknown), 1) << run.output;
  // All files of the log folder are joined, so the test depends on no file name, and a warning
  // repeated in a second file would be counted too.
  std::string log;
  for (const auto& file : std::filesystem::directory_iterator(folder / "logs"))
    log += ReadBytes(file.path());
  EXPECT_EQ(count(log, refused), 1) << log;
  EXPECT_EQ(count(log, unknown), 1) << log;
}

TEST(GameProgram, SpecialRunsNeedNoWindowAndReportTheirOutcome) {
  TestFolder folder;
  InstallProgram(folder);
  // The achievements run does not check the game files; the content run does.
  WriteBytes(
      folder / "assets" / "default.xex",
      MakeExecutable(image::kEntryAddress, 0x3C710D2E, ExpectedExecutableCrc32().value_or(0)));
  const std::string no_display = "-u DISPLAY -u WAYLAND_DISPLAY";

  ProgramRun achievements = RunInstalled(folder, no_display, "--achievements_cache_only=true");
  EXPECT_EQ(achievements.exit_code, 0) << achievements.output;
  EXPECT_THAT(achievements.output, HasSubstr("achievements_cache_only: 0 achievements written to " +
                                             (folder / "userdata" / "achievements").string()));
  // The library is installed beside the program, so this shows that the run ended without loading
  // it, not that it was missing.
  EXPECT_THAT(achievements.output, Not(HasSubstr("GPU plug-in loaded")));
  // The file is named after the 0x3C710D2E given to MakeExecutable above, in eight upper-case hex
  // digits.
  EXPECT_TRUE(std::filesystem::exists(folder / "userdata" / "achievements" / "3C710D2E.info.toml"));

  // This package is never created, so the content run has to fail with code 1 and name the path in
  // its message.
  const std::string package = (folder / "missing.pkg").string();
  ProgramRun content = RunInstalled(folder, no_display, "--install_content=" + Quoted(package));
  EXPECT_EQ(content.exit_code, 1) << content.output;
  EXPECT_THAT(content.output, HasSubstr("install_content: " + package + " not installed"));
  EXPECT_THAT(content.output, Not(HasSubstr("GPU plug-in loaded")));
}

}  // namespace
}  // namespace tamba
