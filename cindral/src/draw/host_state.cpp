/*
 * Turns guest render registers into the host's pipeline description, and works out the alpha test
 * and the texture-size constants that go with it. The rasterizer, depth-stencil and blend parts
 * are filled one after another, each from the registers and the draw's inputs, and each writes its
 * own fields of the description. The choice to blend in place of alpha to coverage touches two
 * results that must agree: the blend state and the alpha test. The functions keep no state between
 * calls, so the same registers and inputs give the same result.
 */
#include "draw/host_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace cindral {

using gfx::BlendFactor;
using gfx::BlendOperation;

// The alpha half of a blend has no colour to work with, so with `alpha` set the colour factors
// become their alpha counterparts: guest factor 4 is SrcColor for colour and SrcAlpha for alpha.
// The host has one constant factor here, so 12 and 14 share it, as 13 and 15 share its inverse.
BlendFactor HostBlendFactor(uint32_t guest_factor, bool alpha) {
  switch (guest_factor) {
    case 0:
      return BlendFactor::Zero;
    case 1:
      return BlendFactor::One;
    case 4:
      return alpha ? BlendFactor::SrcAlpha : BlendFactor::SrcColor;
    case 5:
      return alpha ? BlendFactor::InvSrcAlpha : BlendFactor::InvSrcColor;
    case 6:
      return BlendFactor::SrcAlpha;
    case 7:
      return BlendFactor::InvSrcAlpha;
    case 8:
      return alpha ? BlendFactor::DestAlpha : BlendFactor::DestColor;
    case 9:
      return alpha ? BlendFactor::InvDestAlpha : BlendFactor::InvDestColor;
    case 10:
      return BlendFactor::DestAlpha;
    case 11:
      return BlendFactor::InvDestAlpha;
    case 12:
    case 14:
      return BlendFactor::BlendFactorConstant;
    case 13:
    case 15:
      return BlendFactor::InvBlendFactorConstant;
    case 16:
      return BlendFactor::SrcAlphaSat;
    default:
      return BlendFactor::Zero;
  }
}

// Values 5-7 add like 0, which the plain-write check in `FillBlend` relies on.
BlendOperation HostBlendOperation(uint32_t guest_operation) {
  switch (guest_operation) {
    case 1:
      return BlendOperation::Subtract;
    case 2:
      return BlendOperation::Min;
    case 3:
      return BlendOperation::Max;
    case 4:
      return BlendOperation::RevSubtract;
    default:
      return BlendOperation::Add;
  }
}

int32_t HostDepthBias(float offset, bool float_depth) {
  if (!(offset != 0.0f)) return 0;  // zero or NaN
  // The magnitude is rounded up and the sign put back afterwards, so a small offset still moves
  // depth by a step, equally far either way. An offset of 0.0001 gives ceil(1677.7) = 1678 steps
  // for fixed-point depth, and 8 * ceil(209.7) = 1680 for float depth.
  const double magnitude = std::fabs(static_cast<double>(offset));
  const double steps =
      float_depth ? 8.0 * std::ceil(magnitude * 2097152.0) : std::ceil(magnitude * 16777215.0);
  // A huge or infinite offset saturates instead of wrapping.
  const double limit = static_cast<double>(std::numeric_limits<int32_t>::max());
  const double bias = std::min(steps, limit);
  return static_cast<int32_t>(offset < 0 ? -bias : bias);
}

// The host has one fill mode for both faces, so a face that is not culled and has a type below 2
// turns the whole draw to wireframe. With front type 2 and back type 1 the smaller is 1 and the
// draw is wireframe; once back faces are culled only the front's 2 counts and it is filled.
bool HostWireframe(uint32_t sc_mode_cntl, bool polygonal, bool wireframe_supported) {
  if (!polygonal || !wireframe_supported || (sc_mode_cntl >> 3 & 3) != 1) return false;
  const bool cull_front = sc_mode_cntl & 1, cull_back = sc_mode_cntl >> 1 & 1;
  const uint32_t front_type = sc_mode_cntl >> 5 & 7, back_type = sc_mode_cntl >> 8 & 7;
  const uint32_t a = (front_type < 2 && !cull_front) ? front_type : 2;
  const uint32_t type = cull_back ? a : std::min(a, back_type);
  return type != 2;
}

namespace {

void FillRasterizer(const duv::graphics::RegisterFile& regs, const HostStateInputs& in,
                    PipelineDesc& desc) {
  const uint32_t mode = regs.values[hreg::kPaSuScModeCntl];
  gfx::CullMode cull = gfx::CullMode::None;
  if (in.polygonal) {
    if (mode & 1) {
      cull = gfx::CullMode::Front;
    } else if (mode & 2) {
      cull = gfx::CullMode::Back;
    }
  }
  desc.cull_mode = static_cast<uint8_t>(cull);
  desc.front_ccw = in.polygonal && !(mode & 4) ? 1 : 0;
  desc.wireframe = HostWireframe(mode, in.polygonal, in.wireframe_supported) ? 1 : 0;
  // Clipping is given up only where the host can clamp depth instead; otherwise it stays on
  // whatever the register says.
  const bool clip_disabled = regs.values[hreg::kPaClClipCntl] >> 16 & 1;
  desc.depth_clip = clip_disabled && in.depth_clamp_supported ? 0 : 1;
}

void FillDepthStencil(const duv::graphics::RegisterFile& regs, const HostStateInputs& in,
                      PipelineDesc& desc) {
  // The caller may keep `desc` from draw to draw, so each field is reset first: without a depth
  // target nothing of an earlier draw may remain.
  desc.depth_test = desc.depth_write = desc.stencil_on = 0;
  desc.stencil_read_mask = desc.stencil_write_mask = 0;
  for (int i = 0; i < 4; ++i)
    desc.front_stencil[i] = desc.back_stencil[i] = 0;
  desc.depth_bias = 0;
  desc.slope_scaled_depth_bias = 0;
  desc.depth_func = static_cast<uint8_t>(gfx::ComparisonFunction::Always);
  if (!in.has_depth_target) return;

  const uint32_t d = in.depth_control;
  const bool test = d >> 1 & 1;
  desc.depth_test = test;
  // Depth is written only while the test is on, even if the write bit is set.
  desc.depth_write = test && (d >> 2 & 1);
  // Guest compare functions and stencil operations are the host's, one lower.
  if (test) desc.depth_func = static_cast<uint8_t>((d >> 4 & 7) + 1);
  desc.stencil_on = d & 1;
  // The arguments are bit positions, and the results lie in the order fail, depth fail, pass,
  // compare. The back face's fields are the front's moved up by 12 bits: compare at 8 and 20, fail
  // at 11 and 23.
  const auto ops = [d](uint8_t out[4], int fail, int depth_fail, int pass, int func) {
    out[0] = static_cast<uint8_t>((d >> fail & 7) + 1);
    out[1] = static_cast<uint8_t>((d >> depth_fail & 7) + 1);
    out[2] = static_cast<uint8_t>((d >> pass & 7) + 1);
    out[3] = static_cast<uint8_t>((d >> func & 7) + 1);
  };
  ops(desc.front_stencil, 11, 17, 14, 8);
  const bool back_face_stencil = in.polygonal && (d >> 7 & 1);
  if (back_face_stencil) {
    ops(desc.back_stencil, 23, 29, 26, 20);
  } else {
    for (int i = 0; i < 4; ++i)
      desc.back_stencil[i] = desc.front_stencil[i];
  }
  // The description holds one pair of masks for both faces. The back face's register is used only
  // when that face has its own stencil state and front faces are culled, so that it is the one
  // left to draw.
  const bool cull_front = regs.values[hreg::kPaSuScModeCntl] & 1;
  const uint32_t ref_mask = regs.values[back_face_stencil && cull_front ? hreg::kRbStencilRefMaskBf
                                                                        : hreg::kRbStencilRefMask];
  desc.stencil_read_mask = static_cast<uint8_t>(ref_mask >> 8);
  desc.stencil_write_mask = static_cast<uint8_t>(ref_mask >> 16);

  const bool float_depth = regs.values[hreg::kRbDepthInfo] >> 16 & 1;
  desc.depth_bias = HostDepthBias(in.poly_offset, float_depth);
  // The guest's slope scale counts in sixteenths: 32 becomes 2, times the reference scale.
  desc.slope_scaled_depth_bias = in.poly_offset_scale * 0.0625f * in.reference_scale;
}

void FillBlend(const duv::graphics::RegisterFile& regs, const HostStateInputs& in,
               PipelineDesc& desc) {
  static constexpr uint32_t kBlendControl[4] = {hreg::kRbBlendControl0, hreg::kRbBlendControl1,
                                                hreg::kRbBlendControl2, hreg::kRbBlendControl3};
  for (int i = 0; i < 4; ++i) {
    BlendTargetDesc& t = desc.targets[i];
    t = {};
    // A target that writes nothing keeps the default state, so its blend register cannot make two
    // otherwise equal descriptions differ.
    if (!in.color_masks[i]) continue;
    t.write_mask = in.color_masks[i];
    const uint32_t c = regs.values[kBlendControl[i]];
    const uint32_t color_op = c >> 5 & 7, alpha_op = c >> 21 & 7;
    // The alpha half repeats the colour half's layout 16 bits higher. A register of 0x00010001
    // reads as ONE, ZERO and add in both halves, which counts as blending off.
    const BlendFactor src_color = HostBlendFactor(c & 31, false);
    const BlendFactor dest_color = HostBlendFactor(c >> 8 & 31, false);
    const BlendFactor src_alpha = HostBlendFactor(c >> 16 & 31, true);
    const BlendFactor dest_alpha = HostBlendFactor(c >> 24 & 31, true);
    // Operations 0 and 5-7 all add; with ONE and ZERO that is a plain write.
    const auto adds = [](uint32_t op) { return op == 0 || op >= 5; };
    const bool off = src_color == BlendFactor::One && dest_color == BlendFactor::Zero &&
                     src_alpha == BlendFactor::One && dest_alpha == BlendFactor::Zero &&
                     adds(color_op) && adds(alpha_op);
    if (off) {
      // Alpha stands in for coverage: at alpha 0.25 the target takes a quarter of the new colour
      // and keeps three quarters of its own. A target with blending of its own keeps that instead.
      if (in.alpha_to_coverage_by_blending) {
        t.blend_on = 1;
        t.src_color = t.src_alpha = static_cast<uint8_t>(BlendFactor::SrcAlpha);
        t.dest_color = t.dest_alpha = static_cast<uint8_t>(BlendFactor::InvSrcAlpha);
        t.color_op = t.alpha_op = static_cast<uint8_t>(BlendOperation::Add);
      }
      continue;
    }
    t.blend_on = 1;
    t.src_color = static_cast<uint8_t>(src_color);
    t.dest_color = static_cast<uint8_t>(dest_color);
    t.color_op = static_cast<uint8_t>(HostBlendOperation(color_op));
    t.src_alpha = static_cast<uint8_t>(src_alpha);
    t.dest_alpha = static_cast<uint8_t>(dest_alpha);
    t.alpha_op = static_cast<uint8_t>(HostBlendOperation(alpha_op));
  }
}

}  // namespace

void FillHostRenderState(const duv::graphics::RegisterFile& regs, const HostStateInputs& in,
                         PipelineDesc& desc) {
  FillRasterizer(regs, in, desc);
  FillDepthStencil(regs, in, desc);
  FillBlend(regs, in, desc);
}

// `surface_msaa` is about the guest's surface, not the host's target, and picks which of the two
// settings decides.
bool AlphaToCoverageByBlending(bool has_pixel_shader, bool surface_msaa, bool blend_on_msaa,
                               bool blend_at_1x, uint32_t rb_colorcontrol) {
  const bool alpha_to_mask = rb_colorcontrol >> 4 & 1;
  return has_pixel_shader && alpha_to_mask && (surface_msaa ? blend_on_msaa : blend_at_1x);
}

HostAlphaTest HostAlphaTestFor(const duv::graphics::RegisterFile& regs,
                               bool alpha_to_coverage_by_blending, bool depth_written) {
  static constexpr uint32_t kRbAlphaRef = 0x210E;
  const uint32_t control = regs.values[hreg::kRbColorControl];
  // With the enable bit clear the function is 7, which lets everything pass.
  HostAlphaTest test{control >> 3 & 1 ? control & 7 : 7u, regs.GetFloat(kRbAlphaRef)};
  // A blended pixel that writes depth hides what is drawn behind it later, however faint it is. So
  // the faint ones are dropped: a draw without a test gets one at 0.5, and functions 4 and 6 have
  // their reference raised to at least 0.5, so 0.25 becomes 0.5 and 0.75 stays. The other
  // functions are left as they are.
  if (!alpha_to_coverage_by_blending || !depth_written) return test;
  if (test.function == 7) return {6, 0.5f};
  if (test.function == 4 || test.function == 6) test.reference = std::max(test.reference, 0.5f);
  return test;
}

bool HoldsTextureSize(const float c[4], uint32_t width, uint32_t height) {
  if (!width || !height) return false;
  // The tolerance is relative, so it suits both the sizes and their small reciprocals: 1280 may be
  // off by 0.0128.
  const auto near = [](float value, double expected) {
    return std::fabs(double(value) - expected) <= 1e-5 * std::fabs(expected);
  };
  return near(c[0], width) && near(c[1], height) && near(c[2], 1.0 / width) &&
         near(c[3], 1.0 / height);
}

void HostSizeConstant(float out[4], uint32_t host_width, uint32_t host_height) {
  out[0] = float(host_width);
  out[1] = float(host_height);
  out[2] = 1.0f / float(host_width);
  out[3] = 1.0f / float(host_height);
}

// The first table entry that passes all the checks wins, and `out` is written only then.
// `registers` is counted from float register 0, four words to a register.
bool FindTextureSizeConstant(std::span<const TextureSizeConstant> table, uint32_t stage,
                             const uint64_t float_bitmap[4], uint32_t fetch_mask,
                             const uint32_t* registers, const ResolvedSizeOf& resolved_size,
                             TextureSizeReplacement& out) {
  for (const TextureSizeConstant& entry : table) {
    const uint32_t c = entry.float_register, f = entry.fetch_constant;
    if (entry.stage != stage || f > 31 || c > 255) continue;
    // The shader must use both the constant and the texture. Register 70 is bit 6 of bitmap word
    // 1; the range check above keeps these shifts and the index in bounds.
    if (!((float_bitmap[c >> 6] >> (c & 63)) & 1) || !((fetch_mask >> f) & 1)) continue;
    ResolvedSize size;
    if (!resolved_size(f, size)) continue;
    // At equal sizes the game's own constant is already right.
    if (size.host_width == size.guest_width && size.host_height == size.guest_height) continue;
    // The register must hold the guest size in this very draw; a constant that carries something
    // else is left alone.
    float held[4];
    std::memcpy(held, registers + 4 * c, sizeof(held));
    if (!HoldsTextureSize(held, size.guest_width, size.guest_height)) continue;
    out.float_register = c;
    out.fetch = f;
    out.size = size;
    HostSizeConstant(out.value, size.host_width, size.host_height);
    return true;
  }
  return false;
}

}  // namespace cindral
