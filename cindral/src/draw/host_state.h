// Host render state from the guest GPU registers: the rasteriser, depth and
// stencil, and blend parts of a draw's `PipelineDesc`. Pure functions of the
// register file and a few facts the draw path already knows; the values are
// gfx's enumeration numbers, which the stored pipelines keep.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "cindral/profile.h"
#include "draw/pipeline_key.h"
#include "duv/graphics/register_file.h"
#include "gfx/formats.h"

namespace cindral {

namespace hreg {
inline constexpr uint32_t kRbDepthInfo = 0x2002, kRbColorMask = 0x2104,
                          kRbStencilRefMaskBf = 0x210C, kRbStencilRefMask = 0x210D,
                          kRbDepthControl = 0x2200, kRbBlendControl0 = 0x2201,
                          kRbColorControl = 0x2202, kPaClClipCntl = 0x2204,
                          kPaSuScModeCntl = 0x2205, kRbBlendControl1 = 0x2209,
                          kRbBlendControl2 = 0x220A, kRbBlendControl3 = 0x220B;
}  // namespace hreg

// What the draw path knows of a draw beside the registers.
struct HostStateInputs {
  bool polygonal = false;
  bool has_depth_target = false;
  // The RB_DEPTHCONTROL value in effect (draw_util::EffectiveDepthControl).
  uint32_t depth_control = 0;
  // draw_util::PolygonOffset's result.
  float poly_offset_scale = 0, poly_offset = 0;
  // The larger of the reference target's two scales.
  float reference_scale = 1;
  // Write masks of colour targets 0-3 (gfx::ColorMask), 0 where no target.
  uint8_t color_masks[4] = {};
  bool alpha_to_coverage_by_blending = false;
  bool wireframe_supported = false;
  bool depth_clamp_supported = false;
};

gfx::BlendFactor HostBlendFactor(uint32_t guest_factor, bool alpha);
gfx::BlendOperation HostBlendOperation(uint32_t guest_operation);

// The constant depth bias for a guest polygon offset: float depth counts in
// steps of 2^-21 scaled by 8, 24-bit depth in steps of 1/16777215.
int32_t HostDepthBias(float offset, bool float_depth);

// The polygon fill: true for wireframe by the dual polygon mode rule.
bool HostWireframe(uint32_t sc_mode_cntl, bool polygonal, bool wireframe_supported);

// Fills the rasteriser, depth-stencil and blend fields of `desc`; the shader,
// format, count and topology fields are left as they are.
void FillHostRenderState(const duv::graphics::RegisterFile& regs, const HostStateInputs& in,
                         PipelineDesc& desc);

// Whether alpha to mask is done by blending: a pixel shader, alpha to mask on,
// and the option for the game surface's sample count holds.
bool AlphaToCoverageByBlending(bool has_pixel_shader, bool surface_msaa, bool blend_on_msaa,
                               bool blend_at_1x, uint32_t rb_colorcontrol);

struct HostAlphaTest {
  uint32_t function;  // guest compare function, 7 = always
  float reference;
};

// The alpha test the translated pixel shader applies.
HostAlphaTest HostAlphaTestFor(const duv::graphics::RegisterFile& regs,
                               bool alpha_to_coverage_by_blending, bool depth_written);

// Texture-size constants: true when `c` holds (width, height, 1/width,
// 1/height) of a guest texture, each within a relative 1e-5; then
// `HostSizeConstant` gives the copy to upload for the texture's host size.
bool HoldsTextureSize(const float c[4], uint32_t width, uint32_t height);
void HostSizeConstant(float out[4], uint32_t host_width, uint32_t host_height);

// The guest and host sizes of the resolved texture a fetch constant reads;
// false when it reads none.
struct ResolvedSize {
  uint32_t guest_width = 0, guest_height = 0, host_width = 0, host_height = 0;
};
using ResolvedSizeOf = std::function<bool(uint32_t fetch, ResolvedSize& size)>;

struct TextureSizeReplacement {
  uint32_t float_register = 0, fetch = 0;
  ResolvedSize size;
  float value[4] = {};  // what the register is uploaded as
};

// The first entry of `table` for `stage` whose register the shader reads
// (`float_bitmap`), whose fetch constant it uses (`fetch_mask`), whose fetch
// reads a resolved texture of another host size, and whose register
// (`registers`: the stage's 256 float constants, 4 words each) holds the
// texture's guest size; false when none applies.
bool FindTextureSizeConstant(std::span<const TextureSizeConstant> table, uint32_t stage,
                             const uint64_t float_bitmap[4], uint32_t fetch_mask,
                             const uint32_t* registers, const ResolvedSizeOf& resolved_size,
                             TextureSizeReplacement& out);

}  // namespace cindral
