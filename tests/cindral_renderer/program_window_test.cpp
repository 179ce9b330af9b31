// The game program with the stand-in title on the native renderer: the
// title's clear colour reaches the window through the renderer, and the
// renderer presents as many frames as the title swapped.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../sanitizers/leak_check_options.h"
#include "guest_layout.h"
#include "installed_program.h"
#include "window_pixels.h"

namespace {

using tamba::testing::InstallStandInProgram;
using tamba::testing::ShellQuoted;
using tamba::testing::TestFolder;
using ::testing::HasSubstr;

TEST(RendererProgramWindow, TheTitlesClearReachesTheWindowAndEveryFrameIsPresented) {
  if (!std::getenv("DISPLAY")) GTEST_FAIL() << "needs a display";
  TestFolder folder;
  InstallStandInProgram(folder);
  constexpr int kFrames = 600;
  // The renderer runs inside the game's calls, so every frame the title
  // swapped has been executed when it returns.
  const std::string command =
      "env BRAKMOOR_FORGE_DIR=" + ShellQuoted((folder / "store").string()) +
      " XDG_DATA_HOME=" + ShellQuoted((folder / "data").string()) +
      " HOME=" + ShellQuoted(folder.path().string()) +
      // Under the address sanitizer the program checks for leaks, with the
      // drivers it would unload kept loaded and their leftovers suppressed.
      " LSAN_OPTIONS=" + ShellQuoted(test_support::LeakCheckOptions()) + " timeout " +
      std::to_string(300 * CORVANE_TIMEOUT_FACTOR) + " " +
      ShellQuoted((folder / "corvane").string()) + " --title_frames=" + std::to_string(kFrames) +
      " --cindral=true --cindral_thread=false --cindral_present_mode=immediate" +
      // Anti-aliasing has tests of its own; on a software rasteriser its
      // passes over 600 frames would take longer than the title itself.
      " --cindral_antialiasing=off --log_categories=cpu=debug 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // Watch the window while the title runs.
  std::string output;
  uint32_t pixel = 0xFFFFFFFF;
  std::thread watcher([&pixel] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const uint32_t clear = tamba::image::kClearColor & 0xFFFFFF;
    while (std::chrono::steady_clock::now() < deadline) {
      const uint32_t seen = cindral_test::CentrePixelOfWindowTitled("Velvance: Emberline");
      if (seen != 0xFFFFFFFF) pixel = seen;
      if (seen == clear) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, got);
  const int status = pclose(pipe);
  watcher.join();
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(pixel, tamba::image::kClearColor & 0xFFFFFF) << std::hex << pixel;
  EXPECT_THAT(output, HasSubstr("[cindral] renderer on:"));
  EXPECT_THAT(output, HasSubstr("(service trap) stand-in title: 600 frames presented"));
  EXPECT_THAT(output, HasSubstr("[cindral] renderer: frame 600: frames presented 600, completed"));
  // The title's own target and the scene: a clear and a resolve each.
  EXPECT_THAT(output, HasSubstr("[cindral] renderer: frame 600: 2 clears, 2 resolves (0 skipped)"));
}

// On its own thread, showing frames with the guest's swaps, the renderer is
// still executing and presenting the title's last frames when the title
// returns and the program ends: it finishes them, stops and releases
// everything, and the program ends with status 0.
TEST(RendererProgramWindow, OnItsOwnThreadTheProgramEndsWhileFramesAreStillPresented) {
  if (!std::getenv("DISPLAY")) GTEST_FAIL() << "needs a display";
  TestFolder folder;
  InstallStandInProgram(folder);
  const std::string command = "env BRAKMOOR_FORGE_DIR=" + ShellQuoted((folder / "store").string()) +
                              " XDG_DATA_HOME=" + ShellQuoted((folder / "data").string()) +
                              " HOME=" + ShellQuoted(folder.path().string()) +
                              " LSAN_OPTIONS=" + ShellQuoted(test_support::LeakCheckOptions()) +
                              " timeout " + std::to_string(300 * CORVANE_TIMEOUT_FACTOR) + " " +
                              ShellQuoted((folder / "corvane").string()) +
                              " --title_frames=120 --cindral=true --cindral_thread=true"
                              " --cindral_present_with_swaps=true --cindral_present_mode=immediate"
                              " --log_categories=cpu=debug 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, got);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_THAT(output, HasSubstr("renderer runs on a thread of its own (D71); frames are shown "
                                "when the command processor executes their swaps (D86)"));
  EXPECT_THAT(output, HasSubstr("(service trap) stand-in title: 120 frames presented"));
  EXPECT_THAT(output, ::testing::Not(HasSubstr("did not stop within a second")));
  EXPECT_THAT(output, ::testing::Not(HasSubstr("Sanitizer")));
  EXPECT_THAT(output, ::testing::Not(HasSubstr("runtime error")));
}

}  // namespace
