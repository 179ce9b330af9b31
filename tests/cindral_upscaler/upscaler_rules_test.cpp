// The upscaler's rules as plain arithmetic: render sizes from the quality
// table, jitter phases, the Halton sequence and the mode names; and the
// runtime binding's device-function lookup, message cap, frame time and
// format map.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsr/fidelityfx.h"
#include "upscaler/upscaler.h"

namespace {

using cindral::Upscaler;

// Fractions are cut, not rounded: 1280 / 3 = 426.67 gives 426, and 23.2 phases give 23. Quality 0
// renders at the full output size with the base count of 8 phases.
TEST(UpscalerSizes, FsrQualityTableAt1280By720) {
  struct Case {
    uint8_t quality;
    uint32_t width, height, phases;
  };
  // 1280 / 1.5 = 853.3, 720 / 1.7 = 423.5, 8 x (1280 / 752)^2 = 23.2,
  // 8 x (1280 / 426)^2 = 72.2.
  const Case cases[] = {
      {0, 1280, 720, 8}, {1, 853, 480, 18}, {2, 752, 423, 23}, {3, 640, 360, 32}, {4, 426, 240, 72},
  };
  for (const Case& c : cases) {
    uint32_t w = 0, h = 0;
    cindral::FsrRenderSize(1280, 720, c.quality, &w, &h);
    EXPECT_EQ(w, c.width) << int{c.quality};
    EXPECT_EQ(h, c.height) << int{c.quality};
    // The phases are worked out from the width the size function returned, so a wrong width shows
    // up here as well.
    EXPECT_EQ(cindral::FsrPhaseCount(1280, w), c.phases) << int{c.quality};
  }
  // At a third of 2 x 1 both sides would be cut to 0 (0.67 and 0.33), so this case reaches the
  // lower limit on each axis.
  uint32_t w = 0, h = 0;
  cindral::FsrRenderSize(2, 1, 4, &w, &h);
  EXPECT_EQ(w, 1u) << "never below one pixel";
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(cindral::FsrPhaseCount(1280, 0), 8u * 1280 * 1280) << "a width of 0 counts as 1";
}

// The count is 8 x (output width / render width)^2 with a floor of 64: 1280 / 640 gives 32 and
// native size gives 8, both raised to 64, while 1920 / 640 gives 8 x 9 = 72.
TEST(UpscalerSizes, DlssPhases) {
  EXPECT_EQ(cindral::DlssPhaseCount(1280, 720, 640, 360), 64u) << "32 raised to the minimum";
  EXPECT_EQ(cindral::DlssPhaseCount(1920, 1080, 640, 360), 72u);
  EXPECT_EQ(cindral::DlssPhaseCount(1280, 720, 1280, 720), 64u);
}

// The digits of k in the base are mirrored behind the point: 3 is 11 in binary, so 1/2 + 1/4 =
// 0.75, and 4 is 11 in base 3, so 1/3 + 1/9 = 4/9. An index of 0 has no digits and gives 0.
TEST(UpscalerJitter, HaltonSequence) {
  struct Case {
    uint32_t k, base;
    float value;
  };
  const Case cases[] = {{1, 2, 0.5f},     {2, 2, 0.25f},    {3, 2, 0.75f},
                        {4, 2, 0.125f},   {1, 3, 1.0f / 3}, {2, 3, 2.0f / 3},
                        {3, 3, 1.0f / 9}, {4, 3, 4.0f / 9}, {0, 2, 0.0f}};
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(cindral::Halton(c.k, c.base), c.value) << c.k << " in base " << c.base;
}

TEST(UpscalerJitter, PhasesRepeat) {
  Upscaler upscaler;
  // Set by hand, because the jitter needs neither a device nor Initialize; 16 calls then cover the
  // cycle of 8 twice.
  upscaler.phase_count = 8;
  std::vector<std::pair<float, float>> seen;
  for (int i = 0; i < 16; ++i) {
    upscaler.NextJitter();
    // The range is half open because Halton values lie in [0, 1) and are shifted down by 0.5.
    EXPECT_GE(upscaler.jitter[0], -0.5f);
    EXPECT_LT(upscaler.jitter[0], 0.5f);
    EXPECT_GE(upscaler.jitter[1], -0.5f);
    EXPECT_LT(upscaler.jitter[1], 0.5f);
    seen.push_back({upscaler.jitter[0], upscaler.jitter[1]});
  }
  // Frame 1 uses k = 2: (0.25 - 0.5, 2/3 - 0.5).
  EXPECT_FLOAT_EQ(seen[0].first, -0.25f);
  EXPECT_FLOAT_EQ(seen[0].second, 2.0f / 3 - 0.5f);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(seen[i], seen[i + 8]) << i;
  // A jitter that stood still would also pass the repeat check above, so two neighbouring phases
  // have to differ.
  EXPECT_NE(seen[0], seen[1]);
}

TEST(UpscalerModes, Names) {
  struct Case {
    uint8_t kind, quality;
    const char* name;
  };
  // Kind 1 gives the FSR names and the other kinds tried, 7 included, the DLSS ones. A quality
  // past the table leaves the bare name without a mode.
  const Case cases[] = {
      {1, 0, "FSR 3.1 Native AA"},
      {1, 1, "FSR 3.1 Quality"},
      {1, 2, "FSR 3.1 Balanced"},
      {1, 3, "FSR 3.1 Performance"},
      {1, 4, "FSR 3.1 Ultra Performance"},
      {0, 0, "DLAA"},
      {0, 1, "DLSS Quality"},
      {0, 4, "DLSS Ultra Performance"},
      {1, 5, "FSR 3.1"},
      {0, 5, "DLSS"},
      {7, 2, "DLSS Balanced"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Upscaler::ModeName(c.kind, c.quality), c.name);
}

// [SECTION] The runtime binding
PFN_vkVoidFunction KnowsOnlyCoreNames(VkDevice, const char* name) {
  // Its address serves only as a pointer that is not null; nothing calls through it.
  static int marker;
  const std::string n = name;
  if (n == "vkCmdBeginRendering" || n == "vkCmdSetCullMode")
    return reinterpret_cast<PFN_vkVoidFunction>(&marker);
  return nullptr;
}

TEST(FidelityFxBinding, DeviceFunctionsWithoutTheirSuffix) {
  struct Case {
    const char* name;
    bool found;
  };
  // A KHR or EXT ending may be dropped to find the core name, an NV ending may not. A name still
  // unknown without its ending, or one that is nothing but the ending, gives null.
  const Case cases[] = {
      {"vkCmdBeginRenderingKHR", true}, {"vkCmdSetCullModeEXT", true},
      {"vkCmdBeginRendering", true},    {"vkCmdBeginRenderingNV", false},
      {"vkCmdDrawKHR", false},          {"KHR", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        cindral::fidelityfx::DeviceProcAddr(&KnowsOnlyCoreNames, VK_NULL_HANDLE, c.name) != nullptr,
        c.found)
        << c.name;
  }
}

// The message type alternates between 0 and 1, so both types draw on the same allowance of 32.
TEST(FidelityFxBinding, OnlyThe32FirstMessagesAreLogged) {
  cindral::fidelityfx::RuntimeMessages messages;
  for (int i = 0; i < 32; ++i)
    EXPECT_TRUE(messages.Log("[test] ", i % 2, L"a message")) << i;
  EXPECT_FALSE(messages.Log("[test] ", 0, L"the 33rd"));
  // Each character outside ASCII becomes a single question mark, so the text keeps its length; a
  // null text becomes an empty one.
  EXPECT_EQ(cindral::fidelityfx::NarrowText(L"caf\u00e9 \u2014 ok"), "caf? ? ok");
  EXPECT_EQ(cindral::fidelityfx::NarrowText(nullptr), "");
}

TEST(FidelityFxBinding, FrameTime) {
  struct Case {
    int64_t previous, now;
    float ms;
  };
  // The difference in nanoseconds is turned into milliseconds and held between 1 and 100. A
  // previous time of 0 means there is nothing to subtract from, so 16.7 is used.
  const Case cases[] = {
      {0, 5'000'000'000, 16.7f},               // no dispatch before
      {1'000'000'000, 3'000'000'000, 100.0f},  // a pause of two seconds
      {1'000'000'000, 1'000'500'000, 1.0f},    // half a millisecond
      {1'000'000'000, 1'020'000'000, 20.0f},
  };
  for (const Case& c : cases) {
    // A copy, since the function writes the new time back through this argument, even when the
    // result was clamped.
    int64_t previous = c.previous;
    EXPECT_FLOAT_EQ(cindral::fidelityfx::FrameTimeDelta(previous, c.now), c.ms);
    EXPECT_EQ(previous, c.now);
  }
}

TEST(FidelityFxBinding, FormatMaps) {
  struct Case {
    gfx::TextureFormat format;
    uint32_t upscale, frame_generation;
  };
  using F = gfx::TextureFormat;
  // A 0 means the format has no counterpart. Frame generation takes fewer formats than the
  // upscaler, but where it takes one the number is the same in both maps.
  const Case cases[] = {
      {F::RGBA32_FLOAT, 3, 0},      {F::RGBA16_FLOAT, 4, 0},  {F::RGB10A2_UNORM, 17, 0},
      {F::R11G11B10_FLOAT, 16, 0},  {F::RGBA8_UNORM, 10, 10}, {F::RGBA8_UNORM_SRGB, 12, 0},
      {F::RG16_FLOAT, 18, 18},      {F::R32_FLOAT, 28, 28},   {F::BGRA8_UNORM, 14, 14},
      {F::BGRA8_UNORM_SRGB, 15, 0}, {F::R16_FLOAT, 0, 0},     {F::UNKNOWN, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cindral::fidelityfx::FidelityFxFormat(c.format), c.upscale)
        << static_cast<int>(c.format);
    EXPECT_EQ(cindral::fidelityfx::FrameGenerationFormat(c.format), c.frame_generation)
        << static_cast<int>(c.format);
  }
}

}  // namespace
