// Scaling into the window: filter texts, sharpness per filter, upscaling
// steps, the bilinear path's choice, and bilinear without sharpening, which
// is the present path's blit alone.
#include "scaling/scaling.h"

#include <gtest/gtest.h>

#include "duv/log_capture.h"

namespace {

using cindral::Scaling;
using cindral::ScalingFilter;

// Checks the scaling decisions as plain values, with no GPU device: option text becomes a filter,
// one sharpness option becomes a setting per filter, and source and target sizes give the passes
// to run. A log capture must be alive before the call whose messages are compared, since the tests
// match the whole captured list.
TEST(ScalingFilters, ParseAndName) {
  duv::ScopedLogCapture log;
  EXPECT_EQ(Scaling::ParseFilter("bilinear"), ScalingFilter::kBilinear);
  EXPECT_EQ(Scaling::ParseFilter("fsr"), ScalingFilter::kFsr1);
  EXPECT_EQ(Scaling::ParseFilter("nis"), ScalingFilter::kNis);
  EXPECT_TRUE(log.Texts().empty());
  EXPECT_EQ(Scaling::ParseFilter("FSR"), ScalingFilter::kBilinear);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"[cindral] scaling \"FSR\" unknown: bilinear"}));
  EXPECT_EQ(Scaling::FilterName(ScalingFilter::kFsr1), "AMD FSR 1");
  EXPECT_EQ(Scaling::FilterName(ScalingFilter::kNis), "NVIDIA Image Scaling");
  EXPECT_EQ(Scaling::FilterName(static_cast<ScalingFilter>(7)), "bilinear");
}

// A negative option selects each filter's default, which for CAS is off (-1). RCAS counts in
// stops, where fewer is sharper: 0.5 gives 1.0 and 1 gives 0, while option 0 turns it off with -1
// instead.
TEST(ScalingFilters, SharpnessPerFilter) {
  struct Case {
    float option;
    float cas, rcas, nis;
  };
  const Case cases[] = {
      {-1.0f, -1.0f, 0.2f, 0.5f}, {0.0f, -1.0f, -1.0f, 0.0f}, {0.5f, 0.5f, 1.0f, 0.5f},
      {1.0f, 1.0f, 0.0f, 1.0f},   {3.0f, 1.0f, 0.0f, 1.0f},  // above 1 counts as 1
  };
  for (const Case& c : cases) {
    const cindral::Sharpening s = cindral::SharpeningFor(c.option);
    EXPECT_FLOAT_EQ(s.cas, c.cas) << c.option;
    EXPECT_FLOAT_EQ(s.rcas_stops, c.rcas) << c.option;
    EXPECT_FLOAT_EQ(s.nis, c.nis) << c.option;
  }
}

TEST(ScalingFilters, StepSizes) {
  using Steps = std::vector<std::pair<uint32_t, uint32_t>>;
  // A ratio of 3 exceeds the factor of 2 one step covers, so the middle size is the geometric mean
  // per axis: sqrt(1280 * 3840) is about 2217, sqrt(720 * 2160) about 1247.
  EXPECT_EQ(cindral::StepSizes(1280, 720, 3840, 2160), (Steps{{2217, 1247}, {3840, 2160}}));
  EXPECT_EQ(cindral::StepSizes(1280, 720, 2560, 1440), (Steps{{2560, 1440}}))
      << "exactly twice is one step";
  EXPECT_EQ(cindral::StepSizes(1280, 720, 2561, 1440), (Steps{{1811, 1018}, {2561, 1440}}));
  EXPECT_TRUE(cindral::StepSizes(1280, 720, 1280, 720).empty());
  EXPECT_TRUE(cindral::StepSizes(1280, 720, 1920, 700).empty()) << "smaller on one axis";
  EXPECT_TRUE(cindral::StepSizes(0, 720, 1920, 1080).empty());
}

TEST(ScalingFilters, BilinearPathChoice) {
  EXPECT_EQ(cindral::PlanBilinear(1280, 720, 2560, 1440), cindral::BilinearPlan::kCasOnly);
  // One pixel past twice the width is enough to need the blit first, even with the height at
  // exactly twice.
  EXPECT_EQ(cindral::PlanBilinear(1280, 720, 2561, 1440), cindral::BilinearPlan::kBlitThenCas);
  EXPECT_EQ(cindral::PlanBilinear(1280, 720, 1280, 720), cindral::BilinearPlan::kCasOnly);
}

TEST(ScalingFilters, BilinearWithoutSharpeningIsThePresentPathsBlit) {
  // No device is needed: nothing is made, and the caller's blit scales.
  for (float sharpness : {0.0f, -1.0f}) {
    // A fresh capture per sharpness keeps the first pass's line out of the second's comparison.
    duv::ScopedLogCapture log;
    Scaling scaling;
    EXPECT_TRUE(scaling.Initialize(nullptr, ScalingFilter::kBilinear, sharpness));
    EXPECT_FALSE(scaling.active());
    EXPECT_EQ(
        log.Texts(),
        (std::vector<std::string>{"[cindral] scaling to the window: bilinear, not sharpened"}));
  }
}

}  // namespace
