// The game program run twice on the same user data: the first run stores the
// shaders, translations and pipelines the stand-in title's frames use, and the
// second reads them back, translates them on the workers and creates the
// stored pipelines at its first frame ends, before its draws need them.
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "installed_program.h"

namespace {

using tamba::testing::InstallStandInProgram;
using tamba::testing::ShellQuoted;
using tamba::testing::TestFolder;
using ::testing::HasSubstr;
using ::testing::Not;

std::string RunTitle(const TestFolder& folder, int frames) {
  const std::string command =
      "env BRAKMOOR_FORGE_DIR=" + ShellQuoted((folder / "store").string()) +
      " XDG_DATA_HOME=" + ShellQuoted((folder / "data").string()) +
      " HOME=" + ShellQuoted(folder.path().string()) + " LSAN_OPTIONS=detect_leaks=0 timeout " +
      std::to_string(300 * CORVANE_TIMEOUT_FACTOR) + " " +
      ShellQuoted((folder / "corvane").string()) + " --title_frames=" + std::to_string(frames) +
      " --cindral=true --cindral_thread=false --cindral_present_mode=immediate 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, got);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  return output;
}

TEST(RendererProgramStorage, TheNextRunCreatesTheStoredPipelinesAtItsFirstFrames) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the game program needs an X display";
  TestFolder folder;
  InstallStandInProgram(folder);
  const std::regex loaded(
      R"(\[cindral\] pipeline storage (\S+): (\d+) shaders, (\d+) translations and (\d+) pipelines from earlier runs; pipeline cache (\d+) KB)");
  std::smatch m;

  const std::string first = RunTitle(folder, 30);
  ASSERT_TRUE(std::regex_search(first, m, loaded)) << first;
  EXPECT_EQ(m[2], "0");
  EXPECT_EQ(m[4], "0");
  EXPECT_EQ(m[5], "0");  // no driver cache file yet
  EXPECT_THAT(first, Not(HasSubstr("stored pipelines created")));

  const std::string second = RunTitle(folder, 30);
  ASSERT_TRUE(std::regex_search(second, m, loaded)) << second;
  const int shaders = std::stoi(m[2]), translations = std::stoi(m[3]), pipelines = std::stoi(m[4]);
  EXPECT_GE(shaders, 2);
  EXPECT_GE(translations, 2);
  EXPECT_GE(pipelines, 1);
  const std::regex created(
      R"(\[cindral\] pipeline storage: the (\d+) stored pipelines created in \d+ ms after the first draw)");
  ASSERT_TRUE(std::regex_search(second, m, created)) << second;
  EXPECT_EQ(std::stoi(m[1]), pipelines);
  // The stored translations were asked for at start, so the workers made
  // them before or while the first frames ran: nothing is analysed twice and
  // no stored record was dropped or damaged.
  EXPECT_THAT(second, Not(HasSubstr("analysis failed")));
  EXPECT_THAT(second, Not(HasSubstr("pipeline storage was cut")));
  EXPECT_THAT(second, Not(HasSubstr("Validation Error")));
}

}  // namespace
