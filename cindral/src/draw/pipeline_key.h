// The identity of a game pipeline: its render state (`PipelineDesc`, the key
// of the pipeline cache) and, around it, the guest shaders it was made from
// (`PipelineKey`, what the pipeline storage and the pipeline list keep). Both
// are plain bytes: hashed, compared and written to files as they stand, so
// every field has a fixed place and the gaps are zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cindral {

struct BlendTargetDesc {
  uint8_t blend_on = 0;                                 // 0/1
  uint8_t src_color = 0, dest_color = 0, color_op = 0;  // gfx::BlendFactor, gfx::BlendOperation
  uint8_t src_alpha = 0, dest_alpha = 0, alpha_op = 0;
  uint8_t write_mask = 0;  // gfx::ColorMask
};

struct PipelineDesc {
  uint64_t vertex_shader = 0;      // the host shader of the vertex translation; 0 in files
  uint64_t pixel_shader = 0;       // 0 without a pixel shader; 0 in files
  uint16_t color_formats[4] = {};  // gfx::TextureFormat, 0 where no target
  uint16_t depth_format = 0;
  uint8_t color_count = 0;
  uint8_t sample_count = 0;
  uint8_t topology = 0;   // gfx::PrimitiveTopology
  uint8_t cull_mode = 0;  // gfx::CullMode
  uint8_t front_ccw = 0;
  uint8_t wireframe = 0;
  uint8_t depth_clip = 0;
  uint8_t depth_test = 0;
  uint8_t depth_write = 0;
  uint8_t depth_func = 0;  // gfx::ComparisonFunction
  uint8_t stencil_on = 0;
  uint8_t stencil_read_mask = 0;
  uint8_t stencil_write_mask = 0;
  // fail, depth fail, pass (gfx::StencilOp), function (gfx::ComparisonFunction)
  uint8_t front_stencil[4] = {};
  uint8_t back_stencil[4] = {};
  uint8_t zero0[5] = {};
  int32_t depth_bias = 0;
  float slope_scaled_depth_bias = 0;
  BlendTargetDesc targets[4] = {};
  uint8_t zero1[4] = {};

  bool operator==(const PipelineDesc& other) const {
    return std::memcmp(this, &other, sizeof(*this)) == 0;
  }
};

static_assert(sizeof(PipelineDesc) == 96);
static_assert(offsetof(PipelineDesc, color_formats) == 16);
static_assert(offsetof(PipelineDesc, depth_format) == 24);
static_assert(offsetof(PipelineDesc, color_count) == 26);
static_assert(offsetof(PipelineDesc, topology) == 28);
static_assert(offsetof(PipelineDesc, wireframe) == 31);
static_assert(offsetof(PipelineDesc, depth_clip) == 32);
static_assert(offsetof(PipelineDesc, depth_func) == 35);
static_assert(offsetof(PipelineDesc, stencil_write_mask) == 38);
static_assert(offsetof(PipelineDesc, front_stencil) == 39);
static_assert(offsetof(PipelineDesc, back_stencil) == 43);
static_assert(offsetof(PipelineDesc, zero0) == 47);
static_assert(offsetof(PipelineDesc, depth_bias) == 52);
static_assert(offsetof(PipelineDesc, slope_scaled_depth_bias) == 56);
static_assert(offsetof(PipelineDesc, targets) == 60);
static_assert(offsetof(PipelineDesc, zero1) == 92);

struct PipelineKey {
  uint64_t vertex_hash = 0;  // microcode hash of the vertex shader
  uint64_t vertex_modification = 0;
  uint64_t pixel_hash = 0;  // 0 when the draw has no pixel shader
  uint64_t pixel_modification = 0;
  PipelineDesc desc;

  bool operator==(const PipelineKey& other) const {
    return std::memcmp(this, &other, sizeof(*this)) == 0;
  }
};

static_assert(sizeof(PipelineKey) == 128);
static_assert(offsetof(PipelineKey, desc) == 32);

// Bytes 32 to 47 of a key: the two run-specific host shader words.
inline constexpr size_t kKeyHostShaderOffset = 32, kKeyHostShaderSize = 16;

}  // namespace cindral
