// Bit helpers and the Direct3D 11 fixed-point conversion.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace duv {

// False for 0; else true with the index of the lowest set bit.
inline bool bit_scan_forward(uint32_t v, uint32_t* index) {
  if (v == 0) return false;
  *index = static_cast<uint32_t>(std::countr_zero(v));
  return true;
}
inline bool bit_scan_forward(uint64_t v, uint32_t* index) {
  if (v == 0) return false;
  *index = static_cast<uint32_t>(std::countr_zero(v));
  return true;
}

// Leading and trailing zero bits; the width for 0.
inline uint32_t lzcnt(uint32_t v) {
  return static_cast<uint32_t>(std::countl_zero(v));
}
inline uint32_t lzcnt(uint64_t v) {
  return static_cast<uint32_t>(std::countl_zero(v));
}
inline uint32_t tzcnt(uint32_t v) {
  return static_cast<uint32_t>(std::countr_zero(v));
}
inline uint32_t tzcnt(uint64_t v) {
  return static_cast<uint32_t>(std::countr_zero(v));
}

}  // namespace duv

namespace duv::ui {

// Float to signed 16.8 fixed point by Direct3D 11's rule: round to nearest,
// ties to even; NaN is 0; values outside the range saturate.
inline int32_t FloatToD3D11Fixed16p8(float value) {
  constexpr float kMax = 32767.99609375f;  // 0x7FFFFF / 256
  constexpr float kMin = -32768.0f;
  if (std::isnan(value)) return 0;
  if (value >= kMax) return 0x7FFFFF;
  if (value <= kMin) return -0x800000;
  // Rounded by hand: the current rounding mode belongs to the guest.
  double scaled = static_cast<double>(value) * 256.0;
  double floor = std::floor(scaled);
  double fraction = scaled - floor;
  auto result = static_cast<int32_t>(floor);
  if (fraction > 0.5 || (fraction == 0.5 && (result & 1))) ++result;
  return result;
}

}  // namespace duv::ui
