#include "scaling/nis_config.h"

#include <algorithm>

namespace cindral {
namespace {

float Reciprocal(uint32_t size) {
  return size ? 1.0f / static_cast<float>(size) : 0.0f;
}

}  // namespace

NisConfig NisScalerConfig(float sharpness, const NisImage& input, const NisImage& output) {
  // NaN and out-of-range sharpness both come out in 0 to 1.
  const float s = sharpness > 0 ? std::min(sharpness, 1.0f) : 0.0f;
  NisConfig c{};
  c.kDetectRatio = 4.0f;        // a step of 0.27 in luma is a full edge
  c.kDetectThres = 4.0f / 255;  // below this mean step nothing is sharpened
  c.kMinContrastRatio = 2.0f;   // twice the step along one axis starts to turn
  c.kRatioNorm = 1.0f / 6;      // and eight times is a one-sided edge
  c.kContrastBoost = 1.0f;
  c.kEps = 1.0f / 255;
  c.kSharpStartY = 0.2f;  // full strength from luma 0.8 up
  c.kSharpScaleY = 1.0f / 0.6f;
  c.kSharpStrengthMin = 0.5f * s;  // strength s / 2 in the dark, s in the light
  c.kSharpStrengthScale = 0.5f * s;
  c.kSharpLimitMin = 0.25f * s;  // the largest change, 0.25 s to 0.5 s
  c.kSharpLimitScale = 0.25f * s;
  c.kScaleX = output.width ? static_cast<float>(input.width) / output.width : 1.0f;
  c.kScaleY = output.height ? static_cast<float>(input.height) / output.height : 1.0f;
  c.kDstNormX = Reciprocal(output.texture_width);
  c.kDstNormY = Reciprocal(output.texture_height);
  c.kSrcNormX = Reciprocal(input.texture_width);
  c.kSrcNormY = Reciprocal(input.texture_height);
  c.kInputViewportWidth = input.width;
  c.kInputViewportHeight = input.height;
  c.kOutputViewportWidth = output.width;
  c.kOutputViewportHeight = output.height;
  return c;
}

NisConfig NisSharpenConfig(float sharpness, const NisImage& input) {
  return NisScalerConfig(sharpness, input, {input.width, input.height, input.width, input.height});
}

}  // namespace cindral
