// The display gamma ramp: when it is uploaded, what it logs, and the front
// buffer drawn through it on lavapipe.
#include "gamma/display_gamma.h"

#include <cmath>
#include <cstring>

#include "blit/blitter.h"
#include "duv/log_capture.h"
#include "fake_graphics_system.h"
#include "gpu_fixture.h"

namespace {

using cindral::DisplayGamma;
using cindral::GammaRampReport;

// Decodes a 16-bit float by hand. A zero exponent means mantissa times 2^-24; otherwise the hidden
// bit 0x400 is added and 25 taken off the exponent, 15 for the bias and 10 for the mantissa's
// bits. 0x3C00 has exponent 15 and mantissa 0: 1024 * 2^-10 = 1. Exponent 31 gets no special case,
// so an infinity would read as 65536.
float HalfToFloat(uint16_t h) {
  const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  float v = exponent == 0
                ? std::ldexp(static_cast<float>(mantissa), -24)
                : std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  return sign ? -v : v;
}

// Red falls, green rises, blue stays at half: table entry i.
GammaRampReport TestRamp(uint64_t version) {
  GammaRampReport r{};
  for (uint32_t i = 0; i < 256; ++i) {
    // At i = 255 red is 1023 - 1020 = 3 and green 1020, so neither leaves its 10 bits and the
    // fields cannot run into each other.
    const uint32_t red = 1023 - 4 * i, green = 4 * i, blue = 512;
    r.table[i] = (red << 20) | (green << 10) | blue;
  }
  for (uint32_t k = 0; k < 128; ++k) {
    // The low half is the value at entry k, the high half the step to the next one. The largest
    // value, 127 * 512 = 65024, still fits the low 16 bits. Green's high half of 0 is what keeps
    // it flat.
    r.piecewise_linear[k][0] = (512u << 16) | (k * 512);  // the identity
    r.piecewise_linear[k][1] = 32736;                     // a flat half
    r.piecewise_linear[k][2] = 0;                         // black
  }
  r.version = version;
  return r;
}

// The first argument decides before the ramps do: with false even an equal ramp is uploaded. With
// true the version is compared first and the contents only when it differs.
TEST(DisplayGammaRamp, ChangeRulesAndTexels) {
  const GammaRampReport a = TestRamp(1);
  GammaRampReport same = a;
  EXPECT_EQ(cindral::CompareRamp(false, a, a), cindral::RampChange::kUpload);
  EXPECT_EQ(cindral::CompareRamp(true, a, same), cindral::RampChange::kNone);
  same.version = 2;
  EXPECT_EQ(cindral::CompareRamp(true, a, same), cindral::RampChange::kVersionOnly);
  GammaRampReport table = same;
  table.table[7] ^= 1;
  EXPECT_EQ(cindral::CompareRamp(true, a, table), cindral::RampChange::kUpload);
  GammaRampReport linear = same;
  // The last entry of the last channel, 0 in TestRamp, shows that the comparison reaches the end
  // of the array.
  linear.piecewise_linear[127][2] = 5;
  EXPECT_EQ(cindral::CompareRamp(true, a, linear), cindral::RampChange::kUpload);
  GammaRampReport unchanged_version = table;
  unchanged_version.version = 1;
  EXPECT_EQ(cindral::CompareRamp(true, a, unchanged_version), cindral::RampChange::kNone)
      << "the same version is not compared at all";

  // The texels form four rows of 256: the table, then red, green and blue of the piecewise linear
  // ramp, each filling only its first 128.
  const auto texels = cindral::RampTexels(a);
  EXPECT_EQ(texels[5], a.table[5]);
  EXPECT_EQ(texels[256 + 3], a.piecewise_linear[3][0]);
  EXPECT_EQ(texels[512 + 3], a.piecewise_linear[3][1]);
  EXPECT_EQ(texels[768 + 127], a.piecewise_linear[127][2]);
  EXPECT_EQ(texels[256 + 128], 0u) << "the rest of a piecewise-linear row is 0";

  EXPECT_TRUE(cindral::UsesPiecewiseLinearRamp(7));
  EXPECT_TRUE(cindral::UsesPiecewiseLinearRamp(54));
  EXPECT_FALSE(cindral::UsesPiecewiseLinearRamp(6));
}

// The pass's outputs as tables: what a texel becomes, worked out by hand
// from made-up outputs of the 256 inputs.
TEST(DisplayGammaRamp, TablesOfThePassOutputs) {
  using cindral::kBgraOrder;
  using cindral::kRgbaOrder;
  // A curved ramp written into a BGRA target: red v, green v / 2, blue
  // 255 - v, alpha 255.
  uint8_t curved[256 * 4];
  // The identity, written into an RGBA target.
  uint8_t identity[256 * 4];
  // Each channel gets a different curve, so an output that went through the wrong channel's curve
  // shows in the bytes.
  for (uint32_t v = 0; v < 256; ++v) {
    curved[4 * v + 0] = static_cast<uint8_t>(255 - v);
    curved[4 * v + 1] = static_cast<uint8_t>(v / 2);
    curved[4 * v + 2] = static_cast<uint8_t>(v);
    curved[4 * v + 3] = 255;
    identity[4 * v + 0] = identity[4 * v + 1] = identity[4 * v + 2] = static_cast<uint8_t>(v);
    identity[4 * v + 3] = 255;
  }
  // Three bits for each output component, red's lowest: 0 to 3 pick the input r, g, b or a, 4 is
  // the constant 0 and 5 the constant 1. Here red takes 2, the blue input.
  const int32_t bgra = 2 | (1 << 3) | (0 << 6) | (3 << 9);
  const int32_t g10r = 1 | (5 << 3) | (4 << 6) | (0 << 9);
  const int32_t aar1 = 3 | (3 << 3) | (0 << 6) | (5 << 9);
  // Traced with the curved ramp: red is the constant 1, so 255; green 20 / 2 = 10; blue takes the
  // red input, 255 - 10 = 245. In BGRA order that is 245, 10, 255. Alpha stays 255 although its
  // swizzle says 0, because the probe's alpha is 255 for every input.
  const int32_t one_gr0 = 5 | (1 << 3) | (0 << 6) | (4 << 9);
  const int32_t id = cindral::kIdentitySwizzle;
  struct Case {
    const char* name;
    const uint8_t (*probe)[256 * 4];
    cindral::ByteOrder source, target;
    int32_t swizzle;
    int moves;       // whether the tables only move bytes
    uint8_t out[4];  // what red 10, green 20, blue 30, alpha 40 becomes
  };
  // Swizzles by output component: r, g, b, a an input, 0 and 1 constants.
  // g10r reads only red's input, whose curve is the identity: bytes move.
  const Case cases[] = {
      {"curved, rgba, RGBA to BGRA", &curved, kRgbaOrder, kBgraOrder, id, 0, {225, 10, 10, 255}},
      {"curved, rgba, BGRA to BGRA", &curved, kBgraOrder, kBgraOrder, id, 0, {225, 10, 10, 255}},
      {"curved, 1gr0", &curved, kRgbaOrder, kBgraOrder, one_gr0, 0, {245, 10, 255, 255}},
      {"curved, g10r", &curved, kRgbaOrder, kBgraOrder, g10r, 1, {255, 127, 20, 255}},
      {"identity, rgba", &identity, kRgbaOrder, kRgbaOrder, id, 1, {10, 20, 30, 255}},
      {"identity, bgra", &identity, kRgbaOrder, kRgbaOrder, bgra, 1, {30, 20, 10, 255}},
      {"identity, aar1", &identity, kRgbaOrder, kRgbaOrder, aar1, 1, {40, 40, 10, 255}},
  };
  for (const Case& c : cases) {
    const cindral::RampTables tables =
        cindral::MakeRampTables(*c.probe, c.source, c.target, c.swizzle);
    EXPECT_EQ(tables.moves_bytes, c.moves != 0) << c.name;
    // Seven texels: four at once and three one by one; each its own.
    std::vector<uint8_t> texels(7 * 4);
    // The first texel is 10, 20, 30, 40 in the source's byte order and each later one is higher by
    // 1, so texels that were swapped or skipped would differ.
    for (size_t i = 0; i < 7; ++i)
      for (size_t channel = 0; channel < 4; ++channel)
        texels[4 * i + c.source[channel]] = static_cast<uint8_t>(10 * (channel + 1) + i);
    std::vector<uint8_t> expected(texels.size());
    for (size_t i = 0; i < 7; ++i) {
      std::vector<uint8_t> one(texels.begin() + 4 * i, texels.begin() + 4 * i + 4);
      cindral::ApplyRampTables(tables, one.data(), 1);
      std::copy(one.begin(), one.end(), expected.begin() + 4 * i);
    }
    cindral::ApplyRampTables(tables, texels.data(), 7);
    EXPECT_EQ(texels, expected) << c.name << ": each texel on its own as among others";
    // The check above only compares two ways of calling the same function; this one ties the first
    // texel to the values worked out by hand.
    EXPECT_EQ(std::vector<uint8_t>(texels.begin(), texels.begin() + 4),
              std::vector<uint8_t>(std::begin(c.out), std::end(c.out)))
        << c.name;
  }
}

// The table figures are 1023 - 4 * i, so 895 at 32. The identity's are the input scaled to 1023
// and rounded: 64 * 1023 / 255 = 256.75 gives 257.
TEST(DisplayGammaRamp, LogLine) {
  EXPECT_EQ(cindral::RampLine(TestRamp(3)),
            "[cindral] display gamma ramp written by the guest (version 3); red at 0, 32, 64, "
            "128, 192, 255 of 255, out of 1023: table 1023 895 767 511 255 3, piecewise linear "
            "0 128 257 514 770 1023");
  // Version 0 alone makes the line say default: the contents are the same test ramp.
  EXPECT_NE(cindral::RampLine(TestRamp(0)).find("ramp at its default (version 0)"),
            std::string::npos);
}

// Draws a 4x1 front buffer through the ramp and reads the result back as floats. The tests change
// system_ between draws, and DisplayGamma sees that through the pointer given to Initialize.
class DisplayGammaGpu : public gfx_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // Returning from the base SetUp does not end this one, so a missing device has to be checked
    // before it is dereferenced.
    if (!device_) return;
    ASSERT_TRUE(blitter_.Initialize(*device_));
    gfx::TextureDesc desc;
    desc.name = "test front buffer";
    desc.width = 4;
    desc.height = 1;
    desc.format = gfx::TextureFormat::RGBA8_UNORM;
    const uint8_t pixels[16] = {0,   0,   0,   255, 64,  128, 255, 255,
                                255, 255, 255, 255, 128, 32,  0,   255};
    gfx::SubresourceData data{pixels, 16};
    source_ = device_->CreateTexture(desc, &data);
    ASSERT_TRUE(source_);
  }

  // Four floats a pixel, 16 for the whole image, or none when Apply gives no view. The output is
  // read as 16-bit floats, two bytes a value.
  std::vector<float> Draw(DisplayGamma& gamma, uint32_t format) {
    gfx::TextureView* out =
        gamma.Apply(Ctx(), blitter_, source_->GetDefaultView(gfx::ViewType::ShaderResource), 4, 1,
                    format, cindral::kIdentitySwizzle);
    if (!out) return {};
    const std::vector<uint8_t> bytes = Ctx().ReadTexture(out->GetTexture(), 0, 0);
    std::vector<float> values(bytes.size() / 2);
    for (size_t i = 0; i < values.size(); ++i) {
      uint16_t h;
      std::memcpy(&h, bytes.data() + 2 * i, 2);
      values[i] = HalfToFloat(h);
    }
    return values;
  }

  cindral::Blitter blitter_;
  std::shared_ptr<gfx::Texture> source_;
  cindral_test::FakeGraphicsSystem system_;
};

TEST_F(DisplayGammaGpu, WithoutTheReportPresentsWithoutIt) {
  // Capturing starts before Initialize so that a line logged there counts too; the Draw after it
  // must not add a second one.
  duv::ScopedLogCapture log;
  system_.reports_gamma = false;
  DisplayGamma gamma;
  EXPECT_FALSE(gamma.Initialize(device_.get(), &system_));
  EXPECT_TRUE(Draw(gamma, 6).empty());
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             "[cindral] the graphics system does not report the display gamma "
                             "ramp (SDK patch 0004 missing): presenting without it"}));
}

TEST_F(DisplayGammaGpu, TableAndPiecewiseLinearForms) {
  system_.ramp = TestRamp(1);
  DisplayGamma gamma;
  ASSERT_TRUE(gamma.Initialize(device_.get(), &system_));
  duv::ScopedLogCapture log;
  const std::vector<float> table = Draw(gamma, 6);
  ASSERT_EQ(table.size(), 16u);
  const uint8_t inputs[4][3] = {{0, 0, 0}, {64, 128, 255}, {255, 255, 255}, {128, 32, 0}};
  for (int p = 0; p < 4; ++p) {
    const uint32_t entry_r = inputs[p][0], entry_g = inputs[p][1];
    // Pixel 1 has red 64 and green 128: (1023 - 256) / 1023 is about 0.750 and 512 / 1023 about
    // 0.500. The tolerance leaves room for the rounding of 16-bit floats.
    EXPECT_NEAR(table[p * 4 + 0], (1023 - 4 * entry_r) / 1023.0f, 2e-3f) << p;
    EXPECT_NEAR(table[p * 4 + 1], 4 * entry_g / 1023.0f, 2e-3f) << p;
    EXPECT_NEAR(table[p * 4 + 2], 512 / 1023.0f, 2e-3f) << p;
    EXPECT_EQ(table[p * 4 + 3], 1.0f) << p;
  }
  // Format 7 selects the other form of the same ramp, so red now comes back unchanged instead of
  // inverted.
  const std::vector<float> linear = Draw(gamma, 7);
  ASSERT_EQ(linear.size(), 16u);
  for (int p = 0; p < 4; ++p) {
    EXPECT_NEAR(linear[p * 4 + 0], inputs[p][0] / 255.0f, 3e-3f) << p;
    EXPECT_NEAR(linear[p * 4 + 1], 0.5f, 2e-3f) << p;
    EXPECT_EQ(linear[p * 4 + 2], 0.0f) << p;
  }
  // A repeated draw with a format already seen must add no line to the log compared next.
  Draw(gamma, 7);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             cindral::RampLine(TestRamp(1)),
                             "[cindral] front buffer format 6 (4x1): presented through the "
                             "256-entry gamma table",
                             "[cindral] front buffer format 7 (4x1): presented through the "
                             "piecewise linear gamma ramp"}));
  // One upload carries both forms, so changing the format does not cause another.
  EXPECT_EQ(gamma.uploads, 1u);

  // A new version of the same ramp: kept, not uploaded, not logged.
  log.Clear();
  system_.ramp.version = 2;
  Draw(gamma, 7);
  EXPECT_EQ(gamma.uploads, 1u);
  EXPECT_TRUE(log.Texts().empty());
  // A changed ramp is uploaded and drawn.
  system_.ramp.table[255] = 0;
  // The version has to change along with the table, since an equal version hides any change of
  // contents.
  system_.ramp.version = 3;
  const std::vector<float> changed = Draw(gamma, 6);
  EXPECT_EQ(gamma.uploads, 2u);
  ASSERT_EQ(changed.size(), 16u);
  // Pixel 2 is white and reads entry 255, whose red was 3 before it was set to 0.
  EXPECT_EQ(changed[2 * 4 + 0], 0.0f) << "white now maps to black";
}

}  // namespace
