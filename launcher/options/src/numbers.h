// Number conversions the options files share: locale-independent parsing and
// the rounding rules the settings follow.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

namespace launcher::detail {

// a * b / c rounded to the nearest integer, halves away from zero, with a
// 64-bit intermediate; -1 when c is 0 (the window-size DPI conversion).
inline int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t product = static_cast<int64_t>(a) * b;
  const int64_t magnitude = (std::llabs(product) + std::llabs(c) / 2) / std::llabs(c);
  const int64_t result = ((product < 0) != (c < 0)) ? -magnitude : magnitude;
  if (result > std::numeric_limits<int32_t>::max() || result < std::numeric_limits<int32_t>::min())
    return -1;
  return static_cast<int32_t>(result);
}

// A length in 96-DPI units as pixels at `dpi`, rounded to the nearest
// (halves away from zero, as MulDiv for whole units); -1 outside the 32-bit
// range or for a DPI of 0.
inline int32_t PixelsOf96DpiUnits(double units, int32_t dpi) {
  if (dpi == 0 || !std::isfinite(units)) return -1;
  const double pixels = std::round(units * dpi / 96.0);
  if (pixels > std::numeric_limits<int32_t>::max() || pixels < std::numeric_limits<int32_t>::min())
    return -1;
  return static_cast<int32_t>(pixels);
}

// Rounds to the nearest integer (halves away from zero), saturating at the
// 32-bit limits; NaN gives 0.  Values from the file can be any size, and a
// plain cast of an out-of-range double is undefined.
inline int32_t RoundToInt32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

// ⌊v⌋ with the same saturation.
inline int32_t FloorToInt32(double v) {
  return RoundToInt32(std::floor(v));
}

// A decimal number read as the C library reads one in the "C" locale (leading
// blanks, sign, exponent and hexadecimal forms; text after the number
// ignored), whatever locale the process runs in.  Nothing when no number is
// read or it is not finite.
std::optional<double> ParseDouble(std::string_view text);

// A base-10 integer with optional leading blanks and sign, saturating at the
// 64-bit limits; text after the digits is ignored.  Nothing without a digit.
std::optional<int64_t> ParseInt64(std::string_view text);

}  // namespace launcher::detail
