// The console GPU's own number formats and single-value conversions between
// them and 32-bit floats: the piecewise-linear gamma curve of its 8-bit gamma
// colour formats, the 10-bit 7e3 float of its 10:10:10:2 float colour
// formats and the 24-bit 20e4 float of its floating-point depth.
//
// The shader translator has SPIR-V forms of the same curves, which give the
// same results bit for bit.
#pragma once

#include <cstdint>

namespace duv::graphics {

// Gamma value (clamped to [0, 1]) to linear, in [0, 1].
float PwlGammaToLinear(float gamma);
// Linear value (clamped to [0, 1]) to gamma, a multiple of 1/255 in [0, 1].
float LinearToPwlGamma(float linear);
// The 7e3 value in bits 0-9 to a float.
float Float7e3To32(uint32_t value);
// A float to 20e4 in bits 0-23, rounded to nearest even when `round`, else
// truncated.  Zero, negative values and NaN give 0; 2.0 and above the
// largest value.
uint32_t Float32To20e4(float value, bool round);
// The 20e4 value in bits 0-23 (higher bits ignored) to a float.
float Float20e4To32(uint32_t value);

}  // namespace duv::graphics
