// Single-value conversions of the console GPU's number formats.  They branch
// on a few thresholds only; every multiply and add is a separate rounding,
// as in the shaders' forms.
#include "duv/graphics/xenos_conversions.h"

#include <bit>
#include <cmath>
#include <cstring>

// No fused multiply-add: each product and sum rounds on its own, as in the
// shaders' forms.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace duv::graphics {

namespace {

float Clamp01(float x) {
  // NaN becomes 0, as the shaders' clamp makes it.
  return x >= 0.0f ? (x <= 1.0f ? x : 1.0f) : 0.0f;
}

float FromBits(uint32_t bits) {
  return std::bit_cast<float>(bits);
}

}  // namespace

float PwlGammaToLinear(float gamma) {
  float x = Clamp01(gamma);
  float scale, offset;
  if (x >= 192.0f / 255.0f) {
    scale = 1.0f / 128.0f;
    offset = -1024.0f;
  } else if (x >= 96.0f / 255.0f) {
    scale = 1.0f / 256.0f;
    offset = -256.0f;
  } else if (x >= 64.0f / 255.0f) {
    scale = 1.0f / 512.0f;
    offset = -64.0f;
  } else {
    scale = 1.0f / 1024.0f;
    offset = 0.0f;
  }
  float product = x * (261120.0f * scale);
  float t = product + offset;
  float scaled = scale * t;
  float sum = std::trunc(scaled) + t;
  return sum * 0.0009775171f;
}

float LinearToPwlGamma(float linear) {
  float x = Clamp01(linear);
  float scale, offset;
  if (x >= 512.0f / 1023.0f) {
    scale = 127.875f;
    offset = 128.0f / 255.0f;
  } else if (x >= 128.0f / 1023.0f) {
    scale = 255.75f;
    offset = 64.0f / 255.0f;
  } else if (x >= 64.0f / 1023.0f) {
    scale = 511.5f;
    offset = 32.0f / 255.0f;
  } else {
    scale = 1023.0f;
    offset = 0.0f;
  }
  float product = std::trunc(x * scale) * 0.003921569f;
  return product + offset;
}

float Float7e3To32(uint32_t value) {
  uint32_t v = value & 0x3FF;
  if (!v) return 0.0f;
  uint32_t m = v & 0x7F;
  uint32_t e = v >> 7;
  if (e) return FromBits((v << 16) + 0x3E000000);
  uint32_t lz = uint32_t(std::countl_zero(m));
  return FromBits((((m << (lz - 24)) & 0x7F) << 16) - (lz << 23) + 0x4A800000);
}

uint32_t Float32To20e4(float value, bool round) {
  if (!(value > 0.0f)) return 0;
  uint32_t bits = std::bit_cast<uint32_t>(value);
  if (bits > 0x3FFFFFF7) return 0xFFFFFF;
  uint32_t b;
  if (bits > 0x387FFFFF) {
    b = bits - 0x38000000;
  } else {
    uint32_t e = bits >> 23;
    if (e >= 90 && e <= 112) {
      uint32_t m = (bits & 0x7FFFFF) | 0x800000;
      b = m >> (113 - e);
      // The bits shifted out below the three rounding bits decide a tie.
      if (m & ((1u << (113 - e)) - 1)) b |= 1;
    } else {
      b = 0;
    }
  }
  if (round) b += (b & 8) ? 4 : 3;
  return b >> 3;
}

float Float20e4To32(uint32_t value) {
  uint32_t v = value & 0xFFFFFF;
  if (!v) return 0.0f;
  uint32_t m = v & 0xFFFFF;
  uint32_t e = v >> 20;
  if (e) return FromBits(v * 8 + 0x38000000);
  uint32_t lz = uint32_t(std::countl_zero(m));
  return FromBits(((m << (lz - 11)) & 0xFFFFF) * 8 - (lz << 23) + 0x3E000000);
}

}  // namespace duv::graphics
