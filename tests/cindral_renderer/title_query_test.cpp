// The game program with the stand-in title: the title's occlusion query
// around its triangle is measured by the renderer, and the count the title
// reads back each frame is the triangle's covered pixel count, computed from
// its corners — or 0 while nothing of it was measured yet (the first frames,
// and every frame of a build whose renderer skips draws).
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "guest_layout.h"
#include "installed_program.h"

namespace {

using tamba::testing::InstallStandInProgram;
using tamba::testing::ShellQuoted;
using tamba::testing::TestFolder;
using ::testing::HasSubstr;
using ::testing::Not;

// Pixel centres inside the triangle at the scene's size: clip x from -1 at
// the left, clip y from +1 at the top. No corner or edge passes through a
// pixel centre, so no tie rule is needed.
uint64_t CoveredPixels() {
  const auto& t = tamba::image::kTriangle;
  const double w = tamba::image::kSceneWidth, h = tamba::image::kSceneHeight;
  double x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    x[i] = (t[i][0] + 1.0) / 2.0 * w;
    y[i] = (1.0 - t[i][1]) / 2.0 * h;
  }
  auto edge = [&](int a, int b, double px, double py) {
    return (x[b] - x[a]) * (py - y[a]) - (y[b] - y[a]) * (px - x[a]);
  };
  uint64_t count = 0;
  for (uint32_t py = 0; py < tamba::image::kSceneHeight; ++py) {
    for (uint32_t px = 0; px < tamba::image::kSceneWidth; ++px) {
      const double cx = px + 0.5, cy = py + 0.5;
      const double e0 = edge(0, 1, cx, cy), e1 = edge(1, 2, cx, cy), e2 = edge(2, 0, cx, cy);
      if ((e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0)) ++count;
    }
  }
  return count;
}

TEST(RendererProgramQueries, TheTitleReadsTheCoveredPixelCountOfItsTriangle) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the game program needs an X display";
  TestFolder folder;
  InstallStandInProgram(folder);
  constexpr int kFrames = 20;
  const std::string command =
      "env BRAKMOOR_FORGE_DIR=" + ShellQuoted((folder / "store").string()) +
      " XDG_DATA_HOME=" + ShellQuoted((folder / "data").string()) +
      " HOME=" + ShellQuoted(folder.path().string()) + " LSAN_OPTIONS=detect_leaks=0 timeout 300 " +
      ShellQuoted((folder / "corvane").string()) + " --title_frames=" + std::to_string(kFrames) +
      " --cindral=true --cindral_thread=false --cindral_present_mode=immediate" +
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
  EXPECT_THAT(output, Not(HasSubstr("occlusion queries not measured")));

  const uint64_t covered = CoveredPixels();
  ASSERT_GT(covered, 4000u);  // a 120 x 80 triangle
  std::vector<uint64_t> counts;
  const std::regex line(R"(\(service trap\) stand-in title: occlusion query: (\d+) samples)");
  for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) {
    counts.push_back(std::stoull((*it)[1]));
  }
  ASSERT_EQ(counts.size(), size_t{kFrames}) << output;
  // Never the command processor's own fake count: the renderer answers.
  const bool draws_skipped = output.find("[cindral] draws are skipped") != std::string::npos;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (draws_skipped) {
      EXPECT_EQ(counts[i], 0u) << "frame " << i + 1;
    } else {
      EXPECT_TRUE(counts[i] == 0 || counts[i] == covered)
          << "frame " << i + 1 << ": " << counts[i] << ", covered " << covered;
    }
  }
}

}  // namespace
