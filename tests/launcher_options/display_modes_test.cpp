/*
 * Checks the calculations behind the video options with displays and monitors built by hand, so no
 * screen is needed. Platform displays become the launcher's monitors, a monitor gives the window
 * sizes and frame rates on offer, and an output size with an aspect gives the draw scale, the
 * internal image and the upscaling rows. Most tests are tables of inputs with expected results,
 * chosen around the limits where an answer changes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "launcher/options/display_modes.h"
#include "options_test_support.h"

namespace {

using launcher::PixelSize;
using options_test::Monitor;
using Sizes = std::vector<PixelSize>;

// The work area is 48 rows shorter than the bounds, as with a taskbar along the bottom. Mode, mode
// list and DPI keep their defaults, and a test sets them where they matter.
platform::Display Display(const char* name, bool primary, int32_t w, int32_t h) {
  platform::Display d;
  d.name = name;
  d.primary = primary;
  d.bounds = {0, 0, w, h};
  d.work_area = {0, 0, w, h - 48};
  return d;
}

TEST(OptionsMonitors, PrimaryFirstModesAndDefaults) {
  // Listed before the primary and placed to its left, so both the reordering and a negative origin
  // are tested.
  platform::Display side = Display("Side", false, 1280, 1024);
  side.bounds.x = -1280;
  side.work_area.x = -1280;
  platform::Display main = Display("", true, 2560, 1440);
  // The current mode is larger than the bounds, as on a scaled desktop: 2560 x 1440 at 144 DPI, or
  // 1.5 times 96, is 3840 x 2160 pixels. The monitor's size must come from the mode.
  main.current_mode = platform::DisplayMode{3840, 2160, 32, 144};
  main.dpi = 144;
  // Unsorted on purpose, with two sizes listed at two rates each and one mode of 16 bits. Six
  // modes come down to three sizes.
  main.modes = {{1920, 1080, 32, 60}, {3840, 2160, 32, 144}, {1920, 1080, 32, 144},
                {2560, 1440, 16, 60}, {1920, 1200, 32, 60},  {3840, 2160, 32, 60}};
  platform::Display slow = Display("Slow", false, 1920, 1080);
  slow.current_mode = platform::DisplayMode{1920, 1080, 32, 1};

  const std::vector<launcher::MonitorInfo> monitors =
      launcher::MonitorsFromDisplays({side, main, slow});
  ASSERT_EQ(monitors.size(), 3u);
  const launcher::MonitorInfo& primary = monitors[0];
  EXPECT_TRUE(primary.primary) << "the primary is listed first";
  EXPECT_EQ(primary.name, "") << "no friendly name";
  EXPECT_EQ(primary.size, (PixelSize{3840, 2160})) << "the current mode's size";
  EXPECT_EQ(primary.refresh_rate, 144);
  EXPECT_EQ(primary.dpi, 144);
  EXPECT_EQ(primary.modes, (Sizes{{3840, 2160}, {1920, 1200}, {1920, 1080}}))
      << "32-bit modes only, each size once, largest first";
  // The launcher's rectangle holds left, top, right and bottom edges, while the display's holds a
  // position and a size: 1440 less 48 rows gives the bottom edge 1392.
  EXPECT_EQ(primary.work_area, (launcher::ScreenRect{0, 0, 2560, 1392}));

  EXPECT_EQ(monitors[1].name, "Side") << "the others keep their order";
  EXPECT_EQ(monitors[1].size, (PixelSize{1280, 1024})) << "the bounds without a current mode";
  // The right edge is -1280 + 1280 = 0, and the bottom edge is 1024 - 48 = 976.
  EXPECT_EQ(monitors[1].work_area, (launcher::ScreenRect{-1280, 0, 0, 976}));
  EXPECT_EQ(monitors[1].dpi, 96);
  EXPECT_EQ(monitors[1].refresh_rate, 60);
  EXPECT_TRUE(monitors[1].modes.empty());
  EXPECT_EQ(monitors[2].refresh_rate, 60) << "a rate of 1 Hz means unknown";
}

// Code that picks a monitor can count on at least one, even when the platform reports no display.
// The work area then covers the full 1280 x 720.
TEST(OptionsMonitors, EmptyListingGivesOneStandIn) {
  const std::vector<launcher::MonitorInfo> monitors = launcher::MonitorsFromDisplays({});
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_EQ(monitors[0].size, launcher::kStandInScreen);
  EXPECT_EQ(monitors[0].work_area, (launcher::ScreenRect{0, 0, 1280, 720}));
  EXPECT_EQ(monitors[0].dpi, 96);
  EXPECT_EQ(monitors[0].refresh_rate, 60);
}

TEST(OptionsWindowSizes, FitTheWorkAreaWithTheFrame) {
  launcher::MonitorInfo m = Monitor(1920, 1080);
  m.work_area = {0, 0, 1920, 1040};
  m.modes = {{1920, 1080}, {1680, 1050}, {1600, 900}, {1280, 1024}, {1024, 768}, {800, 600}};
  // 1280 x 720 is offered although it is not among the monitor's modes. 1280 x 1024 would leave
  // just 16 of the 1040 rows for the frame and is not offered.
  EXPECT_EQ(launcher::WindowSizes(m, {}), (Sizes{{1600, 900}, {1280, 720}}))
      << "1920 x 1080 and 1680 x 1050 need more than the work area; 1024 x 768 is too small";
  EXPECT_EQ(launcher::WindowSizes(m, {800, 600}), (Sizes{{1600, 900}, {1280, 720}, {800, 600}}))
      << "the current size is offered even when it does not fit";
  // A current size that is already in the list is not added twice, and one with a zero side, as in
  // the next check, is not added at all.
  EXPECT_EQ(launcher::WindowSizes(m, {1600, 900}), (Sizes{{1600, 900}, {1280, 720}}));
  EXPECT_EQ(launcher::WindowSizes(m, {0, 600}), (Sizes{{1600, 900}, {1280, 720}}));

  launcher::MonitorInfo offset = m;
  // The work area does not start at zero, so its size must come from the differences: 2560 x 1400.
  // Taking the bottom edge 1500 for the height could let 1440 rows through. 2400 x 1350 leaves 50
  // rows for the frame and fits.
  offset.work_area = {1920, 100, 1920 + 2560, 100 + 1400};
  offset.modes = {{2560, 1440}, {2400, 1350}};
  EXPECT_EQ(launcher::WindowSizes(offset, {}), (Sizes{{2400, 1350}, {1280, 720}}));
}

TEST(OptionsApplyMonitor, OffersTheNewMonitorsSizesAndRates) {
  launcher::Options o;
  launcher::MonitorInfo fast = Monitor(2560, 1440, 144);
  fast.primary = false;
  fast.modes = {{2560, 1440}, {1920, 1080}};
  o.monitors = {Monitor(1920, 1080, 60), fast};
  // Monitors are counted from 1, so this is the second one, the fast one.
  o.monitor = 2;
  o.frame_rate = 144;
  o.window_width = 1920;
  o.window_height = 1080;
  o.ApplyMonitor();
  // The monitor's own 2560 x 1440 is missing because a framed window of that size does not fit its
  // work area.
  EXPECT_EQ(o.window_sizes, (Sizes{{1920, 1080}, {1280, 720}}));
  EXPECT_EQ(o.frame_rate, 144);
  EXPECT_EQ(o.window_width, 1920);

  // The rate and window size left by the first call are the input here. The 60 Hz monitor offers
  // neither 144 nor a 1920 x 1080 window, so both fall back, and the old size is not kept as an
  // extra choice.
  o.monitor = 1;
  o.ApplyMonitor();
  EXPECT_EQ(o.frame_rate, 60);
  EXPECT_EQ(o.window_width, 1280);
  EXPECT_EQ(o.window_height, 720);
}

// The usual laptop sizes are not exactly 16:9: 1366 / 768 is 1.7786 and 1360 / 768 is 1.7708,
// against 1.7778. Both must pass, while 16:10 must not. A size of zero counts as 16:9.
TEST(OptionsAspect, SixteenByNineSameAspectAndEffectiveAspect) {
  struct SizeCase {
    PixelSize size;
    bool sixteen_by_nine;
  };
  for (const SizeCase c : {SizeCase{{1920, 1080}, true},
                           {{1366, 768}, true},
                           {{1360, 768}, true},
                           {{1280, 1024}, false},
                           {{1920, 1200}, false},
                           {{2560, 1080}, false},
                           {{0, 0}, true}})
    EXPECT_EQ(launcher::IsSixteenByNine(c.size), c.sixteen_by_nine)
        << c.size.width << "x" << c.size.height;

  EXPECT_TRUE(launcher::SameAspect(16.0 / 9.0, 1.8));
  EXPECT_FALSE(launcher::SameAspect(16.0 / 9.0, 1.6));
  // Zero stands for no aspect, so two zeros are not the same aspect even though they are equal.
  EXPECT_FALSE(launcher::SameAspect(0, 0));
  // An aspect of 0 means the output's own. When the output has no height to divide by, the answer
  // is 16:9.
  EXPECT_EQ(launcher::EffectiveAspect({2560, 1080}, 0), 2560.0 / 1080.0);
  EXPECT_EQ(launcher::EffectiveAspect({2560, 1080}, 1.5), 1.5);
  EXPECT_EQ(launcher::EffectiveAspect({100, 0}, 0), 16.0 / 9.0);
}

// A ratio takes a name only when it is close to it: 2.39 is about 2.4 percent from 21:9 and gets
// the label, while 1.4 is 5 percent from 4:3 and is written out with two decimals.
TEST(OptionsAspectLabel, NamesNearRatios) {
  struct Case {
    double aspect;
    const char* label;
  };
  for (const Case c : {Case{4.0 / 3.0, "4:3"},
                       {2.39, "21:9"},
                       {1.7, "1.70:1"},
                       {2.0, "2.00:1"},
                       {1.4, "1.40:1"},
                       {16.0 / 9.0, "16:9"},
                       {3.5556, "32:9"},
                       {1.25, "5:4"}})
    EXPECT_EQ(launcher::AspectLabel(c.aspect), c.label) << c.aspect;
}

// The factor comes from the largest 16:9 box inside the output, so 3440 x 1440 counts as 2560 x
// 1440. Measured against 1280 x 720, 1600 x 900 is 1.25 times as large and already gives 2, but
// 1366 x 768, at 1.07 times, still gives 1. The result stays between 1 and 3, also for an empty
// output.
TEST(OptionsAutoDrawScale, SixteenByNineBoxOverTheGamesFrame) {
  struct Case {
    PixelSize output;
    int32_t factor;
  };
  for (const Case c : {Case{{1280, 720}, 1},
                       {{1920, 1080}, 2},
                       {{2560, 1440}, 2},
                       {{3840, 2160}, 3},
                       {{1366, 768}, 1},
                       {{1600, 900}, 2},
                       {{3440, 1440}, 2},
                       {{7680, 4320}, 3},
                       {{0, 0}, 1}}) {
    EXPECT_EQ(launcher::AutoDrawScale(c.output), (launcher::ScaleFactors{c.factor, c.factor}))
        << c.output.width << "x" << c.output.height;
  }
}

TEST(OptionsInternalImage, SizesAndLineChoices) {
  EXPECT_EQ(launcher::InternalSize({3440, 1440}, 3440.0 / 1440.0, 0), (PixelSize{3440, 1440}));
  // The width follows from the lines: 1080 * 3440 / 1440 = 2580. With 0 lines, as in the next
  // check, the image fills the output's width, and 1920 / 2.3889 = 803.7 is rounded to 804.
  EXPECT_EQ(launcher::InternalSize({3440, 1440}, 3440.0 / 1440.0, 1080), (PixelSize{2580, 1080}));
  EXPECT_EQ(launcher::InternalSize({1920, 1080}, 2.3889, 0), (PixelSize{1920, 804}));
  EXPECT_EQ(launcher::InternalSize({1440, 1080}, 4.0 / 3.0, 0), (PixelSize{1440, 1080}));
  // 720 lines at 5:4 would be just 900 columns, so the width is raised to the minimum.
  EXPECT_EQ(launcher::InternalSize({1280, 1024}, 1.25, 720).width, 1280)
      << "an image narrower than 16:9 keeps 1280 columns";

  using Lines = std::vector<int32_t>;
  // The choice 0 stands for the output's own lines and comes first; the others follow from large
  // to small and stay below the output's count.
  EXPECT_EQ(launcher::InternalLineChoices({2560, 1440}, 16.0 / 9.0, 0), (Lines{0, 1080, 900, 720}));
  EXPECT_EQ(launcher::InternalLineChoices({1280, 720}, 16.0 / 9.0, 0), (Lines{0}));
  EXPECT_EQ(launcher::InternalLineChoices({2560, 1440}, 16.0 / 9.0, 1000),
            (Lines{0, 1080, 1000, 900, 720}))
      << "the current count is offered";
  EXPECT_EQ(launcher::InternalLineChoices({1280, 1024}, 1.25, 0), (Lines{0}))
      << "a 5:4 image needs 1024 lines to keep 1280 columns";
}

TEST(OptionsInternalImage, UpscalingQualities) {
  using Lines = std::vector<int32_t>;
  Lines lines;
  for (int32_t q = 0; q < 6; ++q)
    lines.push_back(launcher::QualityLines({1920, 1080}, 16.0 / 9.0, q));
  // Row 1 divides by 1.3, and 1080 / 1.3 = 830.8 rounds to 831. Row 2 divides by 1.5 and gives
  // 720, which is also the lowest count, so the later rows cannot go below it.
  EXPECT_EQ(lines, (Lines{1080, 831, 720, 720, 720, 720}));
  EXPECT_EQ(launcher::QualityLines({1920, 1080}, 16.0 / 9.0, 99), 720) << "clamped to the rows";

  struct Case {
    int32_t scaling;
    PixelSize output;
    Lines rows;
  };
  // A row that would only repeat the 720 lines of the row before is not offered, so larger outputs
  // have more rows. Row 1 stays even at 1280 x 720, and filters 0 and 3 have no rows.
  for (const Case& c : {Case{1, {1920, 1080}, {1, 2}},
                        {2, {2560, 1440}, {1, 2, 3, 4}},
                        {1, {3840, 2160}, {1, 2, 3, 4, 5}},
                        {1, {1280, 720}, {1}},
                        {0, {3840, 2160}, {}},
                        {3, {3840, 2160}, {}}})
    EXPECT_EQ(launcher::QualityChoices(c.scaling, c.output, 16.0 / 9.0), c.rows)
        << c.scaling << " " << c.output.width;

  // At this output only rows 1 and 2 are offered, so a higher row comes down to 2 and row 0 goes
  // up to 1.
  EXPECT_EQ(launcher::ValidQuality(1, 4, {1920, 1080}, 16.0 / 9.0), 2);
  EXPECT_EQ(launcher::ValidQuality(1, 0, {1920, 1080}, 16.0 / 9.0), 1);
  EXPECT_EQ(launcher::ValidQuality(1, 2, {1920, 1080}, 16.0 / 9.0), 2);
  EXPECT_EQ(launcher::ValidQuality(0, 5, {1920, 1080}, 16.0 / 9.0), 5)
      << "nothing offered for the bilinear filter leaves the quality alone";
}

// The first argument is the filter and the second the level, from 0 to 3. A level below the range
// counts as 0, which is off.
TEST(OptionsInternalImage, SharpnessValues) {
  EXPECT_EQ(launcher::SharpnessValue(1, 2), 0.9);
  EXPECT_EQ(launcher::SharpnessValue(2, 2), 0.5);
  EXPECT_EQ(launcher::SharpnessValue(0, 2), 0.6);
  EXPECT_EQ(launcher::SharpnessValue(4, 3), 1.0) << "reserved filters are bilinear";
  EXPECT_EQ(launcher::SharpnessValue(2, 9), 0.8) << "level clamped to 3";
  EXPECT_EQ(launcher::SharpnessValue(1, -1), 0.0);
}

TEST(OptionsInternalImage, HostileAspectsStayDefined) {
  // Values straight from a hand-edited file: no size may overflow or be NaN.
  for (const double aspect : {1e300, 1e-300, 0.0}) {
    // At 1e300 the plain width and at 1e-300 the plain height is far beyond an int32_t, and
    // converting such a double is undefined in C++. An aspect of 0 would divide by zero. The two
    // calls after the checks only have to return.
    const PixelSize s = launcher::InternalSize({1920, 1080}, aspect, 0);
    EXPECT_GE(s.width, 0) << aspect;
    EXPECT_GE(s.height, 0) << aspect;
    (void)launcher::InternalLineChoices({1920, 1080}, aspect, 0);
    (void)launcher::QualityChoices(1, {1920, 1080}, aspect);
  }
}

}  // namespace
