// The title's 1280x720 frame in a 1920x1080 window through each scaling
// filter, on an X server of the test's own: the pass's set-up and scaling
// lines say which passes ran, the window's picture differs from the plain
// bilinear blit's at the scene's edges and nowhere the blit's picture is
// flat, and the validation layer reports nothing.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros break its headers.
#include "../support/private_display.h"
#include "guest_layout.h"
#include "held_program.h"
#include "installed_program.h"
#include "window_pixels.h"

namespace {

using tamba::testing::InstallStandInProgram;
using tamba::testing::ShellQuoted;
using tamba::testing::TestFolder;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kWidth = 1920, kHeight = 1080;

struct ProgramRun {
  int status = -1;
  std::string output;
  std::vector<uint32_t> picture;  // 0xRRGGBB, kWidth x kHeight
};

// Lines of the title's debug output before the window is first read: by
// then it has presented frames.
constexpr int kFramesBeforeLook = 10;

// One run of the game program with `options`; a whole picture of its window
// read while the title ran (every frame is the same scene, its centre at the
// clear colour), with the program held still during the read.
ProgramRun RunWith(const std::string& options) {
  ProgramRun run;
  TestFolder folder;
  InstallStandInProgram(folder);
  const std::string command =
      "env BRAKMOOR_FORGE_DIR=" + ShellQuoted((folder / "store").string()) +
      " XDG_DATA_HOME=" + ShellQuoted((folder / "data").string()) +
      " HOME=" + ShellQuoted(folder.path().string()) + " LSAN_OPTIONS=detect_leaks=0 " +
      ShellQuoted((folder / "corvane").string()) +
      " --title_frames=60 --cindral=true --cindral_thread=false"
      " --cindral_present_mode=immediate --cindral_antialiasing=off"
      " --window_width=1920 --window_height=1080 --cindral_resolution_scale=1"
      " --log_categories=cpu=debug " +
      options;
  cindral_test::HeldProgram program(command, std::chrono::seconds(300));
  if (!program.started()) return run;
  const uint32_t clear = tamba::image::kClearColor & 0xFFFFFF;
  int frames = 0;
  std::string line;
  while (program.ReadLine(line)) {
    run.output += line;
    if (!run.picture.empty() ||
        line.find("stand-in title: occlusion query:") == std::string::npos ||
        ++frames < kFramesBeforeLook || !program.Hold()) {
      continue;
    }
    int w = 0, h = 0;
    std::vector<uint32_t> seen = cindral_test::ImageOfWindowTitled("Velvance: Emberline", w, h);
    program.Release();
    if (w == kWidth && h == kHeight && seen[static_cast<size_t>(h / 2) * w + w / 2] == clear) {
      run.picture = std::move(seen);
    }
  }
  run.status = program.Wait();
  return run;
}

int Channel(uint32_t rgb, int c) {
  return static_cast<int>((rgb >> (16 - 8 * c)) & 0xFF);
}

int Difference(uint32_t a, uint32_t b) {
  int most = 0;
  for (int c = 0; c < 3; ++c)
    most = std::max(most, std::abs(Channel(a, c) - Channel(b, c)));
  return most;
}

// Whether the picture is flat (every channel within 2) over the square of
// radius r around (x, y).
bool FlatAround(const std::vector<uint32_t>& picture, int x, int y, int r) {
  const uint32_t centre = picture[static_cast<size_t>(y) * kWidth + x];
  for (int j = std::max(0, y - r); j <= std::min(kHeight - 1, y + r); ++j)
    for (int i = std::max(0, x - r); i <= std::min(kWidth - 1, x + r); ++i)
      if (Difference(picture[static_cast<size_t>(j) * kWidth + i], centre) > 2) return false;
  return true;
}

void ExpectCleanRun(const ProgramRun& run, const std::string& options) {
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
  if (std::getenv("CORVANE_TEST_VALIDATION")) {
    EXPECT_THAT(run.output, HasSubstr("adding layers \"VK_LAYER_KHRONOS_validation\""));
  }
  EXPECT_THAT(run.output, Not(HasSubstr("Validation Error"))) << options;
  EXPECT_THAT(run.output, Not(HasSubstr("no pipeline"))) << options;
  EXPECT_THAT(run.output, Not(HasSubstr("could not be set up"))) << options;
  ASSERT_EQ(run.picture.size(), size_t(kWidth) * kHeight)
      << options << ": no picture of the window";
}

TEST(RendererScalingWindow, EachFilterRunsItsPassesAndChangesTheEdgesOnly) {
  test_support::PrivateDisplay display;
  ASSERT_NE(display.connection(), nullptr) << display.problem();
  const std::string plain = "--cindral_scaling=bilinear --cindral_sharpness=0";
  const ProgramRun bilinear = RunWith(plain);
  ExpectCleanRun(bilinear, plain);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_THAT(bilinear.output,
              HasSubstr("[cindral] scaling to the window: bilinear, not sharpened"));

  struct Case {
    const char* options;
    // The smallest difference from the blit's picture that counts at an
    // edge. CAS has no room where a channel reaches 0 or 1 beside the pixel,
    // and every edge of the title's scene does in each channel: there its
    // picture differs from the blit's by its own filtering's rounding only.
    // The others change the edges by more than the half-float
    // intermediates' rounding.
    int least;
    std::vector<const char*> lines;
  };
  const Case cases[] = {
      {"--cindral_scaling=bilinear --cindral_sharpness=0.5",
       1,
       {"[cindral] scaling to the window: bilinear, AMD CAS at 0.50",
        "[cindral] scaling: 1280x720 into 1920x1080 with bilinear: CAS, scaling"}},
      {"--cindral_scaling=fsr --cindral_sharpness=-1",
       3,
       {"[cindral] scaling to the window: AMD FSR 1, RCAS at 0.20 stops",
        "[cindral] scaling: 1280x720 into 1920x1080 with AMD FSR 1: 1 EASU pass, RCAS"}},
      {"--cindral_scaling=fsr --cindral_sharpness=0",
       3,
       {"[cindral] scaling to the window: AMD FSR 1, without RCAS",
        "[cindral] scaling: 1280x720 into 1920x1080 with AMD FSR 1: 1 EASU pass\n"}},
      {"--cindral_scaling=nis",
       3,
       {"[cindral] scaling to the window: NVIDIA Image Scaling, sharpness 0.50",
        "[cindral] scaling: 1280x720 into 1920x1080 with NVIDIA Image Scaling: 1 NVScaler "
        "pass"}},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunWith(c.options);
    ExpectCleanRun(run, c.options);
    if (HasFatalFailure()) return;
    for (const char* line : c.lines)
      EXPECT_THAT(run.output, HasSubstr(line)) << c.options;
    // Every filter keeps a flat region as it is (the blit's picture flat for
    // five pixels around, over three input texels) and changes the edges,
    // at a few hundred pixels at least.
    int at_edges = 0, in_flat = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const size_t p = static_cast<size_t>(y) * kWidth + x;
        const int d = Difference(run.picture[p], bilinear.picture[p]);
        if (d == 0) continue;
        if (FlatAround(bilinear.picture, x, y, 5)) {
          if (d > 2) ++in_flat;
        } else if (d >= c.least) {
          ++at_edges;
        }
      }
    }
    EXPECT_GE(at_edges, 300) << c.options;
    EXPECT_EQ(in_flat, 0) << c.options;
  }
}

}  // namespace
