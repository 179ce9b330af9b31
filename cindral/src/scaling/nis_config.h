// The configuration record of the image scaler's compute passes (the
// `const_buffer` block), and how it is filled for standard dynamic range
// input at a sharpness.
#pragma once

#include <cstdint>

namespace cindral {

// 28 32-bit fields, in the block's order.
struct NisConfig {
  // Edge detection: the weight of the sharpening is saturate((g - kDetectThres)
  // x kDetectRatio), g the larger of the mean luma steps along x and y.
  float kDetectRatio;
  float kDetectThres;
  // How one-sided the edge must be before only the detail across it is
  // sharpened: saturate((ratio - kMinContrastRatio) x kRatioNorm), ratio the
  // larger luma step over the smaller.
  float kMinContrastRatio;
  float kRatioNorm;
  float kContrastBoost;  // gain on the detail
  float kEps;            // keeps the ratio finite on flat regions
  // Darker pixels are sharpened less: t = saturate((Y - kSharpStartY) x
  // kSharpScaleY) picks strength and limit between their minimum and the
  // minimum plus scale.
  float kSharpStartY;
  float kSharpScaleY;
  float kSharpStrengthMin;
  float kSharpStrengthScale;
  float kSharpLimitMin;
  float kSharpLimitScale;
  // Input pixels per output pixel, and the reciprocal texture sizes.
  float kScaleX;
  float kScaleY;
  float kDstNormX;
  float kDstNormY;
  float kSrcNormX;
  float kSrcNormY;
  uint32_t kInputViewportOriginX;
  uint32_t kInputViewportOriginY;
  uint32_t kInputViewportWidth;
  uint32_t kInputViewportHeight;
  uint32_t kOutputViewportOriginX;
  uint32_t kOutputViewportOriginY;
  uint32_t kOutputViewportWidth;
  uint32_t kOutputViewportHeight;
  float reserved0;
  float reserved1;
};
static_assert(sizeof(NisConfig) == 28 * 4);

struct NisImage {
  uint32_t width = 0, height = 0;                  // the viewport, from (0, 0)
  uint32_t texture_width = 0, texture_height = 0;  // the whole texture
};

// The scaler's record from `input` into `output`; sharpness 0 to 1 (clamped).
NisConfig NisScalerConfig(float sharpness, const NisImage& input, const NisImage& output);
// The sharpen pass's: the output is the input's own size.
NisConfig NisSharpenConfig(float sharpness, const NisImage& input);

}  // namespace cindral
