// The game program with the stand-in image: it runs the title's frames on the
// game's main thread and exits when the title returns.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "installed_program.h"

namespace {

using tamba::testing::InstallStandInProgram;
using tamba::testing::ShellQuoted;
using tamba::testing::TestFolder;
using ::testing::HasSubstr;

TEST(StandInProgram, RunsTheTitlesFramesAndExitsWhenItReturns) {
  if (!std::getenv("DISPLAY")) GTEST_FAIL() << "needs a display";
  TestFolder folder;
  InstallStandInProgram(folder);
  const std::string command = "env BRAKMOOR_FORGE_DIR=" + ShellQuoted((folder / "store").string()) +
                              " XDG_DATA_HOME=" + ShellQuoted((folder / "data").string()) +
                              " HOME=" + ShellQuoted(folder.path().string()) + " timeout 120 " +
                              ShellQuoted((folder / "corvane").string()) +
                              " --title_frames=4 --log_categories=cpu=debug 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, got);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  // The title's own debug prints, through the trap handler, bracket its frames.
  EXPECT_THAT(output, HasSubstr("(service trap) stand-in title: drawing"));
  EXPECT_THAT(output, HasSubstr("(service trap) stand-in title: 4 frames presented"));
  EXPECT_THAT(output, HasSubstr("[tamba] Title exited."));
}

}  // namespace
