// The renderer's copy and fill tool: thirteen kinds of full-screen-triangle
// passes over a target rectangle, sharing one 112-byte constants block.
//
// [SECTION] Kinds and parameters
// [SECTION] The blitter
// [SECTION] CPU forms of the passes' arithmetic (float24 depth, swizzles)
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <tuple>
#include <utility>

#include "gfx/device.h"

namespace cindral {

// [SECTION] Kinds and parameters
enum class BlitKind : uint8_t {
  kColor = 0,
  kColorMsaa = 1,
  kDepth = 2,
  kDepthMsaa = 3,
  kFilteredCopy = 4,  // one bilinear tap of the source at each target pixel
  kGamma = 5,
  kDepthScaled = 6,
  kDepthToDepth = 7,
  kDepthStencilPacked = 8,
  kPackedToDepth = 9,
  kFillColor = 10,
  kFillDepthStencil = 11,
  kScaledColorCopy = 12,  // a box filter over the source texels each target pixel covers
};
inline constexpr int kBlitKindCount = 13;

// Three bits per output component (red in bits 0-2 … alpha in 9-11):
// 0-3 take that input component, 4 and 6 give 0, 5 and 7 give 1.
inline constexpr int32_t kIdentitySwizzle = 0x688;

struct BlitParams {
  int32_t samples = 1;
  int32_t sample = -1;  // -1 averages all samples
  uint8_t swap_red_blue = 0;
  float color_factor = 1.0f;
  uint8_t float10_source = 0;  // source is a 2_10_10_10_FLOAT target: clamp to 7e3
  int32_t swizzle = kIdentitySwizzle;
  gfx::TextureView* ramp = nullptr;  // kGamma
  uint8_t ramp_form = 0;             // 0 the 256-entry table, 1 piecewise linear
  // kGamma: outputs rounded to half precision, as an RGBA16F target holds
  // them, for a target of another format: 0 not, 1 towards zero, 2 to the
  // nearest (ties to even).
  uint8_t ramp_half_precision = 0;
  gfx::TextureView* stencil = nullptr;  // kDepthStencilPacked
  uint8_t float24_depth = 0;
  float tile_scale = 1.0f;
};

struct BlitRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// xy: the first source texel; zw: the source rectangle's size.
struct BlitOrigin {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// The GLSL block `BlitConstants` (set 0, binding 1).
struct BlitConstants {
  int32_t source_origin[4];
  int32_t target_origin[4];
  int32_t options[4];  // swap, samples, sample, swizzle
  float scale[4];      // colour factor, float10 source, tile scale, 0
  int32_t gamma[4];    // ramp form, half-precision outputs
  int32_t depth[4];    // float24 depth
  float fill[4];
};
static_assert(sizeof(BlitConstants) == 112);

// [SECTION] The blitter
class Blitter {
 public:
  struct PipelineEntry {
    std::unique_ptr<gfx::Pipeline> pipeline;
    std::unique_ptr<gfx::ResourceBinding> binding;
  };

  // Makes the vertex and thirteen pixel shaders from the SPIR-V the build
  // compiled, and the constants buffer; false when any is missing.
  bool Initialize(gfx::Device& device);
  // Back to empty: device objects released, pipeline maps cleared.
  void Reset();

  // Flags matter to kFillDepthStencil only: bit 0 writes depth, bit 1 stencil.
  // A failed creation stays failed (null) and is not retried.
  PipelineEntry* GetPipeline(BlitKind kind, gfx::TextureFormat target_format, uint8_t flags);

  // Makes the pipelines of these kinds and target formats (flags 0) at once,
  // side by side on threads of their own, so that the first frames do not
  // wait for them one after the other.
  void Prepare(std::span<const std::pair<BlitKind, gfx::TextureFormat>> keys);

  void Blit(gfx::Context& context, gfx::TextureView* source, BlitKind kind,
            const BlitOrigin& source_origin, gfx::TextureView* target, const BlitRect& rect,
            const BlitParams& params);
  void Clear(gfx::Context& context, gfx::TextureView* target, const BlitRect& rect,
             const float color[4]);
  void ClearDepthStencil(gfx::Context& context, gfx::TextureView* target, const BlitRect& rect,
                         bool clear_depth, float depth, bool clear_stencil, uint8_t stencil);
  // Keys looked up so far, failed ones included.
  size_t PipelineCount() const { return pipelines_.size(); }

 private:
  gfx::GraphicsPipelineDesc PipelineDesc(BlitKind kind, gfx::TextureFormat target_format,
                                         uint8_t flags, const gfx::Shader* pixel_shader) const;
  // Binds the constants to a made pipeline; null (and logged) when it failed.
  PipelineEntry* FinishEntry(PipelineEntry& entry, BlitKind kind, gfx::TextureFormat target_format);
  void Draw(gfx::Context& context, PipelineEntry& entry, gfx::TextureView* target, BlitKind kind,
            const BlitRect& rect, const BlitConstants& constants);

  gfx::Device* device_ = nullptr;
  std::unique_ptr<gfx::Shader> vertex_shader_;
  std::map<BlitKind, std::unique_ptr<gfx::Shader>> pixel_shaders_;
  std::map<std::tuple<uint8_t, uint16_t, uint8_t>, PipelineEntry> pipelines_;
  std::shared_ptr<gfx::Buffer> constants_;
};

// [SECTION] CPU forms of the passes' arithmetic
// The console's 20e4 float depth: 24 bits, 4 exponent and 20 mantissa bits.
uint32_t Float24FromFloat(float depth);
float FloatFromFloat24(uint32_t d24);
// One output component of a swizzle applied to `rgba`.
float SwizzleComponent(const float rgba[4], int32_t swizzle, int component);

}  // namespace cindral
