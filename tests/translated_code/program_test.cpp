// The game program with the stand-in image: it runs the title's frames on the
// game's main thread and exits when the title returns.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "image.h"
#include "startup/startup.h"
#include "test_files.h"

namespace {

using tamba::testing::TestFolder;
using ::testing::HasSubstr;

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The program and the GPU plug-in in a folder laid out as an installation,
// with the stand-in's executable header in assets/.
void Install(const TestFolder& folder) {
  for (const char* name : {"corvane", "libduvgpu-xenos.so"}) {
    std::error_code error;
    std::filesystem::create_hard_link(std::filesystem::path(CORVANE_BIN_DIR) / name, folder / name,
                                      error);
    if (error)
      std::filesystem::copy_file(std::filesystem::path(CORVANE_BIN_DIR) / name, folder / name);
  }
  tamba::testing::WriteBytes(folder / "assets" / "default.xex",
                             tamba::testing::MakeExecutable(tamba::image::kEntryAddress, 0x3C710D2E,
                                                            tamba::ExpectedExecutableCrc32()));
}

TEST(StandInProgram, RunsTheTitlesFramesAndExitsWhenItReturns) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  TestFolder folder;
  Install(folder);
  const std::string command = "env BRAKMOOR_FORGE_DIR=" + Quoted((folder / "store").string()) +
                              " XDG_DATA_HOME=" + Quoted((folder / "data").string()) +
                              " HOME=" + Quoted(folder.path().string()) + " timeout 120 " +
                              Quoted((folder / "corvane").string()) +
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
