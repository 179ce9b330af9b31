// The game program with the stand-in title: the title's occlusion query
// around its triangle is measured by the renderer, and the count the title
// reads back each frame is the triangle's covered pixel count, computed from
// its corners — or 0 while nothing of it was measured yet (the first frames).
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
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

// The pixels the triangle covers at the scene's size: clip x from -1 at the
// left, clip y from +1 at the top. The title keeps the console's pixel centre
// convention (PA_SU_VTX_CNTL's centre bit clear), which moves the geometry by
// half a pixel against the host's centres, and its corners lie on whole
// pixels, so edges pass through pixel centres and the host rasteriser's tie
// rule decides those: the count lies between the pixels whose centres lie
// more than half a pixel inside every edge and those less than half a pixel
// outside any.
struct Covered {
  uint64_t inside = 0, with_edges = 0;
};
Covered CoveredPixels() {
  const auto& t = tamba::image::kTriangle;
  const double w = tamba::image::kSceneWidth, h = tamba::image::kSceneHeight;
  double x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    x[i] = (t[i][0] + 1.0) / 2.0 * w;
    y[i] = (1.0 - t[i][1]) / 2.0 * h;
  }
  const double area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
  const double sign = area < 0 ? -1.0 : 1.0;
  // Distance in pixels of (px, py) inside the edge from corner a to b.
  auto inside = [&](int a, int b, double px, double py) {
    const double e = (x[b] - x[a]) * (py - y[a]) - (y[b] - y[a]) * (px - x[a]);
    return sign * e / std::hypot(x[b] - x[a], y[b] - y[a]);
  };
  Covered covered;
  for (uint32_t py = 0; py < tamba::image::kSceneHeight; ++py) {
    for (uint32_t px = 0; px < tamba::image::kSceneWidth; ++px) {
      const double cx = px + 0.5, cy = py + 0.5;
      const double d = std::min({inside(0, 1, cx, cy), inside(1, 2, cx, cy), inside(2, 0, cx, cy)});
      if (d > 0.5) ++covered.inside;
      if (d > -0.5) ++covered.with_edges;
    }
  }
  return covered;
}

TEST(RendererProgramQueries, TheTitleReadsTheCoveredPixelCountOfItsTriangle) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the game program needs an X display";
  TestFolder folder;
  InstallStandInProgram(folder);
  constexpr int kFrames = 20;
  const std::string command =
      "env BRAKMOOR_FORGE_DIR=" + ShellQuoted((folder / "store").string()) +
      " XDG_DATA_HOME=" + ShellQuoted((folder / "data").string()) +
      " HOME=" + ShellQuoted(folder.path().string()) + " LSAN_OPTIONS=detect_leaks=0 timeout " +
      std::to_string(300 * CORVANE_TIMEOUT_FACTOR) + " " +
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

  const Covered covered = CoveredPixels();
  ASSERT_GT(covered.inside, 4000u);  // a 120 x 80 triangle
  std::vector<uint64_t> counts;
  const std::regex line(R"(\(service trap\) stand-in title: occlusion query: (\d+) samples)");
  for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) {
    counts.push_back(std::stoull((*it)[1]));
  }
  ASSERT_EQ(counts.size(), size_t{kFrames}) << output;
  // Never the command processor's own fake count: the renderer answers, 0
  // while the first frames' queries are not read back yet.
  EXPECT_THAT(output, Not(HasSubstr("[cindral] draws are skipped")));
  for (size_t i = 0; i < counts.size(); ++i) {
    EXPECT_TRUE(counts[i] == 0 || (counts[i] >= covered.inside && counts[i] <= covered.with_edges))
        << "frame " << i + 1 << ": " << counts[i] << ", covered " << covered.inside << " to "
        << covered.with_edges;
  }
  // The triangle is drawn from the first frame on, so the last frame's query
  // counts it.
  EXPECT_GE(counts.back(), covered.inside) << output;
}

}  // namespace
