// The console's number formats, over every input where the space allows.
// References are built from each format's definition (sign-less mantissa and
// exponent fields, the gamma curve's integer segments) in double precision.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "duv/graphics/xenos_conversions.h"

namespace duv::graphics {
namespace {

// The 10-bit linear value of 8-bit gamma code g, by the curve's segments.
int LinearCode(int g) {
  if (g < 64) return g;
  if (g < 96) return 2 * g - 64;
  if (g < 192) return 4 * g - 256 + (4 * g - 256) / 256;
  return 8 * g - 1024 + (8 * g - 1024) / 128;
}

// The 8-bit gamma code of linear value l (0 to 1023, real).
int GammaCode(double l) {
  if (l < 64) return int(std::floor(l));
  if (l < 128) return int(std::floor(l / 2)) + 32;
  if (l < 512) return int(std::floor(l / 4)) + 64;
  return int(std::floor(l / 8)) + 128;
}

// The curve's float steps round: the integer segments hold to a small
// fraction of a code for every gamma code, exactly at the segment ends.
TEST(PwlGamma, EveryGammaCodeToLinear) {
  for (int g = 0; g <= 255; ++g) {
    float linear = PwlGammaToLinear(float(g) / 255.0f);
    EXPECT_NEAR(double(linear) * 1023.0, double(LinearCode(g)), 2e-3) << g;
  }
  EXPECT_EQ(LinearCode(255), 1023);
}

TEST(PwlGamma, EdgesAndClamps) {
  struct Case {
    float gamma;
    int linear_code;
  } cases[] = {
      {0.0f, 0}, {64.0f / 255.0f, 64}, {96.0f / 255.0f, 128}, {192.0f / 255.0f, 516}, {1.0f, 1023}};
  for (const Case& c : cases) {
    float linear = PwlGammaToLinear(c.gamma);
    EXPECT_EQ(linear, float(c.linear_code) * 0.0009775171f) << c.gamma;
    EXPECT_FLOAT_EQ(LinearToPwlGamma(linear), c.gamma) << c.gamma;
  }
  EXPECT_EQ(PwlGammaToLinear(-3.0f), 0.0f);
  EXPECT_EQ(PwlGammaToLinear(7.0f), PwlGammaToLinear(1.0f));
  EXPECT_EQ(PwlGammaToLinear(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(LinearToPwlGamma(-1.0f), 0.0f);
  EXPECT_EQ(LinearToPwlGamma(2.0f), LinearToPwlGamma(1.0f));
  EXPECT_EQ(LinearToPwlGamma(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

// A fine grid over [0, 1]: the gamma code of the real 1023x, off by one at
// most where 1023x lies within rounding of a code's edge.
TEST(PwlGamma, LinearToGammaFollowsTheSegments) {
  for (int i = 0; i <= 1 << 20; ++i) {
    float x = float(i) / float(1 << 20);
    double l = double(x) * 1023.0;
    int g = GammaCode(l);
    double result = double(LinearToPwlGamma(x)) * 255.0;
    ASSERT_NEAR(result, std::round(result), 1e-3) << x << ": a multiple of 1/255";
    double step = l < 64 ? 1 : l < 128 ? 2 : l < 512 ? 4 : 8;
    double fraction = l / step - std::floor(l / step);
    bool near_edge = fraction < 1e-4 || fraction > 1 - 1e-4;
    if (near_edge) {
      ASSERT_NEAR(result, double(g), 1.0 + 1e-3) << x;
    } else {
      ASSERT_NEAR(result, double(g), 1e-3) << x;
    }
  }
}

TEST(PwlGamma, RoundTripOfEveryGammaCode) {
  for (int g = 0; g <= 255; ++g) {
    float back = LinearToPwlGamma(PwlGammaToLinear(float(g) / 255.0f));
    EXPECT_NEAR(back * 255.0f, float(g), 1.0f + 1e-3f) << g;
  }
}

double Reference7e3(uint32_t code) {
  uint32_t m = code & 0x7F, e = (code >> 7) & 7;
  if (e == 0) return std::ldexp(double(m) / 128.0, -2);
  return std::ldexp(1.0 + double(m) / 128.0, int(e) - 3);
}

TEST(Float7e3, EveryCode) {
  for (uint32_t code = 0; code < 1024; ++code) {
    EXPECT_EQ(Float7e3To32(code), float(Reference7e3(code))) << code;
    EXPECT_EQ(Float7e3To32(code | 0xFC00), Float7e3To32(code)) << "high bits ignored";
  }
  EXPECT_EQ(Float7e3To32(0x3FF), 31.875f);
  EXPECT_EQ(Float7e3To32(0x080), 0.25f);
  EXPECT_EQ(Float7e3To32(0x001), std::ldexp(1.0f, -9));
  EXPECT_EQ(std::bit_cast<uint32_t>(Float7e3To32(0)), 0u);
}

double Reference20e4(uint32_t code) {
  uint32_t m = code & 0xFFFFF, e = (code >> 20) & 0xF;
  if (e == 0) return std::ldexp(double(m) / 1048576.0, -14);
  return std::ldexp(1.0 + double(m) / 1048576.0, int(e) - 15);
}

TEST(Float20e4, EveryCodeToFloatAndBack) {
  for (uint32_t code = 0; code < (1u << 24); ++code) {
    float value = Float20e4To32(code);
    ASSERT_EQ(value, float(Reference20e4(code))) << code;
    ASSERT_EQ(Float32To20e4(value, true), code) << code;
    ASSERT_EQ(Float32To20e4(value, false), code) << code;
  }
  EXPECT_EQ(Float20e4To32(0xF00000), 1.0f);
  EXPECT_EQ(Float20e4To32(0x1F00000), 1.0f) << "bits above 23 ignored";
  EXPECT_EQ(Float20e4To32(1), std::ldexp(1.0f, -34));
}

// Midpoints between neighbouring codes round to the even code, and truncate
// to the lower one; a quarter above a code goes to the code either way.
TEST(Float20e4, RoundingBetweenEveryPairOfCodes) {
  for (uint32_t code = 1; code < 0xFFFFFF; ++code) {
    double low = Reference20e4(code), high = Reference20e4(code + 1);
    float mid = float((low + high) / 2);
    ASSERT_EQ(double(mid), (low + high) / 2) << "the midpoint is a float";
    ASSERT_EQ(Float32To20e4(mid, true), (code & 1) ? code + 1 : code) << code;
    ASSERT_EQ(Float32To20e4(mid, false), code) << code;
    float quarter = float(low + (high - low) / 4);
    ASSERT_EQ(Float32To20e4(quarter, true), code) << code;
  }
}

// Below 2^-14 the code is the value in steps of 2^-34 (exact in double):
// rounded to nearest even, or truncated, whatever bits lie below the last
// three kept.
TEST(Float20e4, DenormalRangeRoundsToNearestEven) {
  size_t checked = 0;
  for (uint32_t e = 86; e <= 112; ++e) {
    for (uint32_t m = 0; m < (1u << 23); m += (m & 0xF) == 0xF ? 2029 : 1) {
      float value = std::bit_cast<float>(e << 23 | m);
      double steps = std::ldexp(double(value), 34);
      ASSERT_EQ(Float32To20e4(value, true), uint32_t(std::nearbyint(steps))) << value;
      ASSERT_EQ(Float32To20e4(value, false), uint32_t(std::floor(steps))) << value;
      ++checked;
    }
  }
  EXPECT_GT(checked, size_t{1} << 18);
  // 0x800009 x 2^-38 is 524288.5625 steps: a tie only in its top bits.
  EXPECT_EQ(Float32To20e4(std::bit_cast<float>(0x38000009u), true), 0x80001u);
  EXPECT_EQ(Float32To20e4(std::bit_cast<float>(0x38000008u), true), 0x80000u);
}

// Just below 2.0 the codes end at 0xFFFFFF: rounding up clamps there.
TEST(Float20e4, TopOfTheRangeClamps) {
  for (uint32_t bits = 0x3FFFFFF5; bits <= 0x3FFFFFFF; ++bits) {
    EXPECT_EQ(Float32To20e4(std::bit_cast<float>(bits), true), 0xFFFFFFu) << std::hex << bits;
  }
  EXPECT_EQ(Float32To20e4(std::bit_cast<float>(0x3FFFFFF4u), true), 0xFFFFFEu) << "tie to even";
  EXPECT_EQ(Float32To20e4(std::bit_cast<float>(0x3FFFFFF7u), false), 0xFFFFFEu);
  EXPECT_EQ(Float32To20e4(std::bit_cast<float>(0x3FFFFFFFu), false), 0xFFFFFFu);
}

TEST(Float20e4, SpecialInputs) {
  EXPECT_EQ(Float32To20e4(1.0f, true), 0xF00000u);
  EXPECT_EQ(Float32To20e4(2.0f, true), 0xFFFFFFu);
  EXPECT_EQ(Float32To20e4(1e30f, false), 0xFFFFFFu);
  EXPECT_EQ(Float32To20e4(std::numeric_limits<float>::infinity(), true), 0xFFFFFFu);
  EXPECT_EQ(Float32To20e4(-1.0f, true), 0u);
  EXPECT_EQ(Float32To20e4(-0.0f, true), 0u);
  EXPECT_EQ(Float32To20e4(0.0f, true), 0u);
  EXPECT_EQ(Float32To20e4(std::numeric_limits<float>::quiet_NaN(), true), 0u);
  // Below half the smallest denormal (2^-34) nothing is left.
  EXPECT_EQ(Float32To20e4(std::ldexp(1.0f, -40), true), 0u);
  EXPECT_EQ(Float32To20e4(std::ldexp(1.0f, -34), true), 1u);
}

}  // namespace
}  // namespace duv::graphics
