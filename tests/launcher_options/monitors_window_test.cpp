// Monitors and display modes from SDL2 on a real X server (Xvfb in the tests,
// started with one 1920 x 1080 x 24 screen).
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>

#include "launcher/options/display_modes.h"
#include "launcher/options/options_file.h"
#include "options_test_support.h"
#include "platform/display.h"

namespace {

// A missing display fails the test instead of skipping it, so a run without an X server cannot
// pass unnoticed. After a fatal failure in SetUp the test body does not run.
class OptionsDisplays : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_FAIL() << "no X display";
  }
};

TEST_F(OptionsDisplays, DisplaysComeFromTheXServer) {
  const std::vector<platform::Display> displays = platform::ListDisplays();
  ASSERT_FALSE(displays.empty());
  EXPECT_TRUE(displays.front().primary);
  // The first entry is primary, and no other one may be.
  EXPECT_EQ(std::count_if(displays.begin(), displays.end(),
                          [](const platform::Display& d) { return d.primary; }),
            1);
  for (const platform::Display& d : displays) {
    EXPECT_GT(d.bounds.width, 0);
    EXPECT_GT(d.bounds.height, 0);
    EXPECT_LE(d.work_area.width, d.bounds.width);
    EXPECT_LE(d.work_area.height, d.bounds.height);
    // A fatal check, since the lines below read through the optional.
    ASSERT_TRUE(d.current_mode.has_value());
    // The screen is not scaled here, so the bounds and the mode agree in pixels.
    EXPECT_EQ(d.current_mode->width, d.bounds.width);
    EXPECT_EQ(d.current_mode->height, d.bounds.height);
    EXPECT_EQ(d.current_mode->bits_per_pixel, 32) << "a 24-bit colour screen stores 4 bytes";
    ASSERT_FALSE(d.modes.empty());
    EXPECT_TRUE(std::any_of(d.modes.begin(), d.modes.end(), [&](const platform::DisplayMode& m) {
      return m.width == d.bounds.width && m.height == d.bounds.height;
    })) << "the current mode is among the modes";
  }
}

TEST_F(OptionsDisplays, ListMonitorsDescribesThePrimaryScreen) {
  const std::vector<platform::Display> displays = platform::ListDisplays();
  ASSERT_FALSE(displays.empty());
  const std::vector<launcher::MonitorInfo> monitors = launcher::ListMonitors();
  // Both lists are made separately from the same server, so their lengths and first entries must
  // agree.
  ASSERT_EQ(monitors.size(), displays.size());
  const launcher::MonitorInfo& primary = monitors.front();
  EXPECT_TRUE(primary.primary);
  EXPECT_EQ(primary.size,
            (launcher::PixelSize{displays[0].bounds.width, displays[0].bounds.height}));
  EXPECT_EQ(primary.dpi, 96);
  EXPECT_GE(primary.refresh_rate, 1);
  ASSERT_FALSE(primary.modes.empty());
  EXPECT_EQ(primary.modes.front(), primary.size) << "largest first";
  EXPECT_TRUE(std::is_sorted(primary.modes.begin(), primary.modes.end(),
                             [](const launcher::PixelSize& a, const launcher::PixelSize& b) {
                               // Wider sizes come first, and at equal width the taller one: 1920 x
                               // 1200 stands before 1920 x 1080.
                               return a.width != b.width ? a.width > b.width : a.height > b.height;
                             }));
}

TEST_F(OptionsDisplays, ListingLeavesSdlAsItFoundIt) {
  // Video must be off at the start, or the first half would prove nothing. ListDisplays starts it
  // when needed and may stop only what it started itself.
  ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  (void)platform::ListDisplays();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "not started: shut down again";

  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  (void)platform::ListDisplays();
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "the launcher's own video stays up";
  // Balances the start above, so that later tests find video off again.
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(OptionsDisplays, LoadOptionsOnThisMachine) {
  options_test::TempFolder folder;
  folder.Write("tamba_options.toml", "monitor = 9\ntamba_frame_rate = 240\n");
  const launcher::Options o = launcher::LoadOptions(folder.path());
  ASSERT_FALSE(o.monitors.empty());
  // The addresses are compared because ChosenMonitor gives a reference into the monitor list, not
  // a copy.
  EXPECT_EQ(&o.ChosenMonitor(), &o.monitors.back()) << "monitor 9 means the last one";
  // The DPI comes from the primary monitor, even when another one is chosen.
  EXPECT_EQ(o.dpi, o.monitors.front().dpi);
  EXPECT_FALSE(o.window_sizes.empty());
  // A rate counts as offered when the monitor is at most 1 Hz short of it, so a mode reported as
  // 239 Hz still allows 240. A 60 Hz screen falls back to 60.
  EXPECT_EQ(o.frame_rate, o.ChosenMonitor().refresh_rate + 1 >= 240 ? 240 : 60);
}

}  // namespace
