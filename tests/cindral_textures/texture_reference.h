// Reference forms of the texture load conversions and block decoders,
// written from the load modules' description for the tests to compare with.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace texture_test {

// Computes on the CPU, in plain integer arithmetic, what the texture loads are expected to
// produce. The row decoders take a block as 32-bit words after the byte-order step and return four
// texel values for a row from 0 to 3, using the bit-expansion helpers for colour endpoints.
// Nothing here keeps state, so calls can come in any order.
inline uint32_t Expand5(uint32_t c) {
  return (c << 3) | (c >> 2);
}
inline uint32_t Expand6(uint32_t c) {
  return (c << 2) | (c >> 4);
}

// On 0x11223344, mode 1 gives 0x22114433, mode 2 gives 0x44332211 and mode 3 gives 0x33441122.
inline uint32_t Swap32(uint32_t v, uint32_t mode) {
  auto bytes16 = [](uint32_t x) { return ((x & 0x00FF00FFu) << 8) | ((x >> 8) & 0x00FF00FFu); };
  switch (mode) {
    case 1:
      return bytes16(v);
    case 2:
      return __builtin_bswap32(v);
    case 3:
      return (v << 16) | (v >> 16);
    default:
      return v;
  }
}

inline float Float20e4(uint32_t v) {
  v &= 0xFFFFFF;
  if (v == 0) return 0.0f;
  uint32_t m = v & 0xFFFFF, e = v >> 20, bits;
  if (e) {
    // Moves the 4-bit exponent to bit 23 and adds 112 to it, the difference between biases 15 and
    // 127: 0xF00000 becomes 0x3F800000, which is 1.0.
    bits = v * 8 + 0x38000000;
  } else {
    // m is nonzero here. The shift brings its leading one to bit 20, where the mask removes it:
    // 0x80000 has lz 12 and yields 0x38000000, or 2^-15.
    uint32_t lz = static_cast<uint32_t>(std::countl_zero(m));
    bits = ((m << (lz - 11)) & 0xFFFFF) * 8 - (lz << 23) + 0x3E000000;
  }
  return std::bit_cast<float>(bits);
}

// Four RGBA8 texels of row `row` of a colour block.
inline std::array<uint32_t, 4> ColorRow(uint32_t w0, uint32_t w1, uint32_t row, bool dxt1) {
  uint32_t e0 = w0 & 0xFFFF, e1 = w0 >> 16;
  uint32_t c0[3] = {Expand5(e0 >> 11), Expand6((e0 >> 5) & 63), Expand5(e0 & 31)};
  uint32_t c1[3] = {Expand5(e1 >> 11), Expand6((e1 >> 5) & 63), Expand5(e1 & 31)};
  std::array<uint32_t, 4> out{};
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t code = (w1 >> (2 * (row * 4 + i))) & 3;
    uint32_t c[4];
    for (int k = 0; k < 3; ++k) {
      if (code == 0) {
        c[k] = c0[k];
      } else if (code == 1) {
        c[k] = c1[k];
      } else if (!dxt1 || e0 > e1) {
        c[k] = code == 2 ? (2 * c0[k] + c1[k]) / 3 : (c0[k] + 2 * c1[k]) / 3;
      } else {
        c[k] = code == 2 ? (c0[k] + c1[k]) / 2 : 0;
      }
    }
    c[3] = (dxt1 && e0 <= e1 && code == 3) ? 0 : 255;
    out[i] = c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24;
  }
  return out;
}

inline std::array<uint32_t, 4> SingleChannelRow(uint32_t w0, uint32_t w1, uint32_t row) {
  uint64_t bits = uint64_t{w0} | uint64_t{w1} << 32;
  uint32_t v0 = w0 & 0xFF, v1 = (w0 >> 8) & 0xFF;
  std::array<uint32_t, 4> out{};
  for (uint32_t i = 0; i < 4; ++i) {
    // The last code starts at bit 61 and ends exactly at bit 63.
    uint32_t code = (bits >> (16 + 3 * (row * 4 + i))) & 7;
    uint32_t v;
    if (code == 0) {
      v = v0;
    } else if (code == 1) {
      // Equal endpoints fall through to the five-step branch, where codes 6 and 7 are fixed at 0
      // and 255.
      v = v1;
    } else if (v0 > v1) {
      v = ((8 - code) * v0 + (code - 1) * v1) / 7;
    } else if (code <= 5) {
      v = ((6 - code) * v0 + (code - 1) * v1) / 5;
    } else {
      v = code == 6 ? 0 : 255;
    }
    out[i] = v;
  }
  return out;
}

inline std::array<uint32_t, 4> Alpha4Row(uint32_t w0, uint32_t w1, uint32_t row) {
  uint64_t bits = uint64_t{w0} | uint64_t{w1} << 32;
  std::array<uint32_t, 4> out{};
  for (uint32_t i = 0; i < 4; ++i)
    out[i] = ((bits >> (16 * row + 4 * i)) & 15) * 17;
  return out;
}

}  // namespace texture_test
