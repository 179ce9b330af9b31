// The image scaler's compute passes. Each output pixel is resampled from the
// 6 x 6 input texels around it with a separable 6-tap filter chosen by its
// phase (64 per texel), clamped to the four nearest texels so the filter's
// lobes cannot ring. Sharpening adds luma detail: the 6-tap high-pass of
// the same phase across x and across y. Where the luma steps mostly along
// one axis only the detail across the edge is added, so noise along an
// edge is not raised. The amount grows with the edge's strength and the
// pixel's brightness and is limited, so halos stay small; the result never
// leaves [0, 1] or the range of the texels around it, whichever is wider.
// The sharpen pass is the same filter at phase 0 and scale 1, with the taps
// written into its text; the scaler reads them from its coefficient
// textures.
#include <fmt/format.h>

#include "presentation_tables_data.h"
#include "scaling/scaling_passes.h"

namespace cindral {
namespace {

// The names, order and bindings here are a contract with the C++ side. Under std140 the 28 scalars
// sit 4 bytes apart, which is the layout of NisConfig, and MakePipeline lists the same resources
// at the same binding numbers, so a field or binding changed here must be changed there too.
// Bindings 4 and 5 are declared only when NIS_SCALER is 1, so this text has to come after the
// defines. The rgba16f of the output matches the RGBA16_FLOAT textures that Intermediate creates.
constexpr const char* kBindings =
    R"(layout(set = 0, binding = 0, std140) uniform const_buffer {
  float kDetectRatio;
  float kDetectThres;
  float kMinContrastRatio;
  float kRatioNorm;
  float kContrastBoost;
  float kEps;
  float kSharpStartY;
  float kSharpScaleY;
  float kSharpStrengthMin;
  float kSharpStrengthScale;
  float kSharpLimitMin;
  float kSharpLimitScale;
  float kScaleX;
  float kScaleY;
  float kDstNormX;
  float kDstNormY;
  float kSrcNormX;
  float kSrcNormY;
  uint kInputViewportOriginX;
  uint kInputViewportOriginY;
  uint kInputViewportWidth;
  uint kInputViewportHeight;
  uint kOutputViewportOriginX;
  uint kOutputViewportOriginY;
  uint kOutputViewportWidth;
  uint kOutputViewportHeight;
  float reserved0;
  float reserved1;
};
layout(set = 0, binding = 1) uniform sampler samplerLinearClamp;
layout(set = 0, binding = 2) uniform texture2D in_texture;
layout(set = 0, binding = 3, rgba16f) uniform writeonly image2D out_texture;
#if NIS_SCALER
layout(set = 0, binding = 4) uniform texture2D coef_scaler;
layout(set = 0, binding = 5) uniform texture2D coef_usm;
#endif
)";

// NisPixel maps pixel centres. At scale 0.5, output pixel 0 lands at 0.5 x 0.5 - 0.5 = -0.25, so
// base is -1 and the fraction 0.75 gives phase 48. Its taps then reach texels -3 to 2, and
// NisFetch clamps the negative ones to the viewport's edge. A fraction of 0.995 rounds to phase
// 64, one past the last table row, and is turned into phase 0 of the next texel. At scale 1 src
// equals dst, so the phase is 0 at every pixel, which the fixed taps of the sharpen pass depend
// on.
constexpr const char* kLibrary = R"(
#if NIS_USE_HALF_PRECISION
#error "this build has only the full-precision passes"
#endif

// An input texel relative to the input viewport, clamped to it.
vec3 NisFetch(ivec2 p) {
  ivec2 last = ivec2(kInputViewportWidth, kInputViewportHeight) - 1;
  p = clamp(p, ivec2(0), last) + ivec2(kInputViewportOriginX, kInputViewportOriginY);
  return texelFetch(sampler2D(in_texture, samplerLinearClamp), p, 0).rgb;
}

float NisLuma(vec3 c) {
  return dot(c, vec3(0.2126, 0.7152, 0.0722));
}

#if NIS_SCALER
void NisTaps(texture2D table, int phase, out float w[NIS_TAPS]) {
  vec4 a = texelFetch(sampler2D(table, samplerLinearClamp), ivec2(0, phase), 0);
  vec4 b = texelFetch(sampler2D(table, samplerLinearClamp), ivec2(1, phase), 0);
  w[0] = a.x; w[1] = a.y; w[2] = a.z; w[3] = a.w; w[4] = b.x; w[5] = b.y;
}
#define NIS_SCALER_TAPS(phase, w) NisTaps(coef_scaler, phase, w)
#define NIS_USM_TAPS(phase, w) NisTaps(coef_usm, phase, w)
#else
void NisPhaseZero(const float row[NIS_TAPS], out float w[NIS_TAPS]) {
  for (int k = 0; k < NIS_TAPS; ++k) w[k] = row[k];
}
#define NIS_SCALER_TAPS(phase, w) NisPhaseZero(kNisScalerPhaseZero, w)
#define NIS_USM_TAPS(phase, w) NisPhaseZero(kNisUsmPhaseZero, w)
#endif

// The luma detail to add: the high-pass across the edge where it is
// one-sided, both where it is not, by the edge's strength and limited.
float NisSharpening(float across_x, float across_y, float step_x, float step_y, float luma) {
  float step = max(step_x, step_y);
  float edge = clamp((step - kDetectThres) * kDetectRatio, 0.0, 1.0);
  float ratio = step / (min(step_x, step_y) + kEps);
  float one_sided = clamp((ratio - kMinContrastRatio) * kRatioNorm, 0.0, 1.0);
  float across = step_x >= step_y ? across_x : across_y;
  float detail = mix(across_x + across_y, across, one_sided) * kContrastBoost;
  float t = clamp((luma - kSharpStartY) * kSharpScaleY, 0.0, 1.0);
  float strength = kSharpStrengthMin + kSharpStrengthScale * t;
  float limit = kSharpLimitMin + kSharpLimitScale * t;
  return clamp(detail * strength * edge, -limit, limit);
}

// One output pixel, relative to the output viewport.
vec3 NisPixel(ivec2 dst) {
  vec2 src = (vec2(dst) + 0.5) * vec2(kScaleX, kScaleY) - 0.5;
  vec2 lower = floor(src);
  ivec2 base = ivec2(lower);
  ivec2 phase = ivec2((src - lower) * 64.0 + 0.5);
  if (phase.x == 64) { phase.x = 0; base.x += 1; }
  if (phase.y == 64) { phase.y = 0; base.y += 1; }
  float wx[NIS_TAPS], wy[NIS_TAPS], ux[NIS_TAPS], uy[NIS_TAPS];
  NIS_SCALER_TAPS(phase.x, wx);
  NIS_SCALER_TAPS(phase.y, wy);
  NIS_USM_TAPS(phase.x, ux);
  NIS_USM_TAPS(phase.y, uy);

  float luma[NIS_TAPS * NIS_TAPS];
  vec3 color = vec3(0.0), lo = vec3(0.0), hi = vec3(0.0), low = vec3(0.0), high = vec3(0.0);
  float across_x = 0.0, across_y = 0.0;
  for (int j = 0; j < NIS_TAPS; ++j) {
    vec3 row = vec3(0.0);
    float row_luma = 0.0, row_detail = 0.0;
    for (int i = 0; i < NIS_TAPS; ++i) {
      vec3 c = NisFetch(base + ivec2(i - 2, j - 2));
      float y = NisLuma(c);
      luma[j * NIS_TAPS + i] = y;
      row += wx[i] * c;
      row_luma += wx[i] * y;
      row_detail += ux[i] * y;
      if (i >= 2 && i <= 3 && j >= 2 && j <= 3) {
        bool first = i == 2 && j == 2;
        lo = first ? c : min(lo, c);
        hi = first ? c : max(hi, c);
      }
      if (i >= 1 && i <= 4 && j >= 1 && j <= 4) {
        bool first = i == 1 && j == 1;
        low = first ? c : min(low, c);
        high = first ? c : max(high, c);
      }
    }
    color += wy[j] * row;
    across_x += wy[j] * row_detail;
    across_y += uy[j] * row_luma;
  }
  // The mean luma steps over the centre: three gaps along each axis, in the
  // two middle rows and columns.
  float step_x = 0.0, step_y = 0.0;
  for (int a = 2; a <= 3; ++a) {
    for (int b = 1; b <= 3; ++b) {
      step_x += abs(luma[a * NIS_TAPS + b + 1] - luma[a * NIS_TAPS + b]);
      step_y += abs(luma[(b + 1) * NIS_TAPS + a] - luma[b * NIS_TAPS + a]);
    }
  }
  color = clamp(color, lo, hi);
  float detail = NisSharpening(across_x, across_y, step_x / 6.0, step_y / 6.0, NisLuma(color));
  return clamp(color + detail, min(low, vec3(0.0)), max(high, vec3(1.0)));
}

void NisBlock(uvec2 blockIdx, uint threadIdx) {
  const uint pixels = NIS_BLOCK_WIDTH * NIS_BLOCK_HEIGHT;
  uvec2 corner = blockIdx * uvec2(NIS_BLOCK_WIDTH, NIS_BLOCK_HEIGHT);
  for (uint i = threadIdx; i < pixels; i += NIS_THREAD_GROUP_SIZE) {
    uvec2 dst = corner + uvec2(i % NIS_BLOCK_WIDTH, i / NIS_BLOCK_WIDTH);
    if (dst.x >= kOutputViewportWidth || dst.y >= kOutputViewportHeight) continue;
    vec3 c = NisPixel(ivec2(dst));
    ivec2 at = ivec2(dst) + ivec2(kOutputViewportOriginX, kOutputViewportOriginY);
    imageStore(out_texture, at, vec4(c, 1.0));
  }
}

void NVScaler(uvec2 blockIdx, uint threadIdx) {
  NisBlock(blockIdx, threadIdx);
}

void NVSharpen(uvec2 blockIdx, uint threadIdx) {
  NisBlock(blockIdx, threadIdx);
}
)";

// Writes the first row of a coefficient table as a GLSL constant array. A row holds eight floats,
// but the filter has six taps, so the last two are left out. The name must be one that the
// NIS_SCALER_TAPS or NIS_USM_TAPS macro of the library refers to.
std::string PhaseZero(const char* name, const float* row) {
  // Nine significant digits are enough to bring a 32-bit float back unchanged, so these taps equal
  // the ones the scaler reads from its texture.
  return fmt::format(
      "const float {}[NIS_TAPS] = float[]({:.9g}, {:.9g}, {:.9g}, {:.9g}, {:.9g}, "
      "{:.9g});\n",
      name, row[0], row[1], row[2], row[3], row[4], row[5]);
}

}  // namespace

// Builds the whole GLSL text of one compute pass by joining pieces whose order matters: the
// version line, the defines that every later piece tests, the bindings, the fixed taps, the
// library and last main. The thread group size becomes part of the text, so a shader built from it
// is tied to that size. For a pass that is not one of the two image scaler passes the result is an
// empty string.
std::string NisComputeSource(ScalingPass pass, uint32_t thread_group_size) {
  const bool scaler = pass == ScalingPass::kNisScaler;
  if (!scaler && pass != ScalingPass::kNisSharpen) return {};
  // NisTaps reads a row as two texels of four floats and NisPixel multiplies the fraction by a
  // literal 64, so a table of another shape would need changes in the shader text.
  static_assert(kNisTaps == 8 && kNisPhases == 64);
  // Only this header goes through the formatter; the other pieces are full of braces and are
  // appended as they are. The block sizes, 32 x 24 for the scaler and 32 x 32 for the sharpen
  // pass, must agree with the group counts DispatchNis computes. NisBlock shares a block's pixels
  // among the threads: with 128 threads, each handles 6 of the scaler's 768 pixels, or 8 of the
  // sharpen pass's 1024.
  std::string text = fmt::format(
      "#version 450\n#define NIS_GLSL 1\n#define NIS_SCALER {}\n#define NIS_USE_HALF_PRECISION 0\n"
      "#define NIS_BLOCK_WIDTH 32\n#define NIS_BLOCK_HEIGHT {}\n#define NIS_THREAD_GROUP_SIZE {}\n"
      "#define NIS_TAPS 6\n",
      scaler ? 1 : 0, scaler ? 24 : 32, thread_group_size);
  text += kBindings;
  // These arrays have to be declared before the library, because the tap macros expand to their
  // names inside NisPixel.
  if (!scaler) {
    text += PhaseZero("kNisScalerPhaseZero", kNisScalerCoefficients);
    text += PhaseZero("kNisUsmPhaseZero", kNisSharpeningCoefficients);
  }
  text += kLibrary;
  // The group is one-dimensional, so the x component of the local invocation is the full thread
  // index that NisBlock starts from, and the work group's x and y are the block's place in the
  // output.
  text += "layout(local_size_x = NIS_THREAD_GROUP_SIZE) in;\nvoid main() {\n";
  text += scaler ? "  NVScaler(gl_WorkGroupID.xy, gl_LocalInvocationID.x);\n"
                 : "  NVSharpen(gl_WorkGroupID.xy, gl_LocalInvocationID.x);\n";
  text += "}\n";
  return text;
}

}  // namespace cindral
