// Runs the UI kit's gallery in a window and checks its screenshot against
// the layout it reports: the window's size, every region drawn, and the focus
// ring around the focused button only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "platform/image.h"

namespace {

struct Box {
  float x0, y0, x1, y1;
};

struct Shot {
  platform::RgbaPixels image;
  std::map<std::string, Box> regions;

  const uint8_t* At(int x, int y) const {
    return image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4;
  }
  bool White(int x, int y) const {
    const uint8_t* p = At(x, y);
    return p[0] > 235 && p[1] > 235 && p[2] > 235;
  }
  // Pixels of the box that differ clearly from the window's background.
  double DrawnShare(const Box& box) const {
    size_t drawn = 0, total = 0;
    for (int y = static_cast<int>(box.y0); y < static_cast<int>(box.y1); ++y) {
      for (int x = static_cast<int>(box.x0); x < static_cast<int>(box.x1); ++x) {
        const uint8_t* p = At(x, y);
        drawn += std::abs(p[0] - 0x0e) + std::abs(p[1] - 0x0e) + std::abs(p[2] - 0x10) > 24;
        ++total;
      }
    }
    return total == 0 ? 0.0 : static_cast<double>(drawn) / total;
  }
  // White pixels in the band where a focus ring around the box would run
  // (5.5 px out, 3 px thick), along its top and bottom edges.
  int RingPixels(const Box& box) const {
    int white = 0;
    for (int x = static_cast<int>(box.x0) + 8; x < static_cast<int>(box.x1) - 8; ++x) {
      for (int dy = 3; dy <= 8; ++dy) {
        white += White(x, static_cast<int>(box.y0) - dy);
        white += White(x, static_cast<int>(box.y1) + dy - 1);
      }
    }
    return white;
  }
};

class UiKitGallery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "no display";
  }
};

TEST_F(UiKitGallery, DrawsEveryPartWithTheFocusRingOnTheFocusedButton) {
  const std::string png = std::string(CORVANE_BINARY_DIR) + "/ui_gallery.png";
  const std::string command = "LIBGL_ALWAYS_SOFTWARE=1 \"" + std::string(CORVANE_BIN_DIR) +
                              "/tests/ui_gallery\" \"" + png + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  Shot shot;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(platform::ReadFile(png, bytes).ok);
  auto decoded = platform::DecodeImageRgba(bytes);
  ASSERT_TRUE(decoded.has_value());
  shot.image = std::move(*decoded);
  std::ifstream layout(png + ".txt");
  std::string line;
  while (std::getline(layout, line)) {
    std::istringstream fields(line);
    std::string name;
    Box box{};
    fields >> name >> box.x0 >> box.y0 >> box.x1 >> box.y1;
    shot.regions[name] = box;
  }

  ASSERT_EQ(shot.image.width, 1200u);
  ASSERT_EQ(shot.image.height, 760u);
  ASSERT_EQ(shot.regions.count("window"), 1u);
  for (const char* region : {"header", "fonts", "buttons", "glyphs", "controls", "icons"}) {
    ASSERT_EQ(shot.regions.count(region), 1u) << region;
    EXPECT_GT(shot.DrawnShare(shot.regions[region]), 0.05) << region;
  }
  // The corner outside the cards stays background.
  EXPECT_LT(shot.DrawnShare(Box{1180, 740, 1200, 760}), 0.01);

  const Box focused = shot.regions["focused"];
  const Box unfocused = shot.regions["unfocused"];
  const int ring_width = static_cast<int>(focused.x1 - focused.x0) - 16;
  EXPECT_GT(shot.RingPixels(focused), 2 * ring_width * 2);  // both edges, 2+ px each
  EXPECT_EQ(shot.RingPixels(unfocused), 0);
}

}  // namespace
