/*
 * Derives host draw state from the guest's register values: whether a draw rasterizes or needs its
 * pixel shader, and its depth control, polygon offset, viewport, scissor and color write masks.
 * The functions keep no state; each reads the RegisterFile afresh and returns its result or fills
 * an output argument. They meet in the color format table, whose component counts decide which
 * write mask bits matter, and in the depth control value that ComputeViewport takes as an
 * argument.
 */
#include "duv/graphics/draw_util.h"

#include <algorithm>
#include <cmath>

#include "duv/graphics/options.h"
#include "duv/graphics/shader.h"
#include "duv/graphics/xenos_conversions.h"

namespace duv::graphics::draw_util {

namespace {

struct ColorFormatRow {
  const char* name;
  uint32_t components;
};
// Indexed by the 4-bit format field, so the order of the rows is the encoding. Unknown formats
// have 0 components, which makes their write masks come out empty.
constexpr ColorFormatRow kColorFormats[16] = {
    {"k_8_8_8_8", 4},
    {"k_8_8_8_8_GAMMA", 4},
    {"k_2_10_10_10", 4},
    {"k_2_10_10_10_FLOAT", 4},
    {"k_16_16", 2},
    {"k_16_16_16_16", 4},
    {"k_16_16_FLOAT", 2},
    {"k_16_16_16_16_FLOAT", 4},
    {"kUnknown", 0},
    {"kUnknown", 0},
    {"k_2_10_10_10_AS_10_10_10_10", 4},
    {"kUnknown", 0},
    {"k_2_10_10_10_FLOAT_AS_16_16_16_16", 4},
    {"kUnknown", 0},
    {"k_32_FLOAT", 1},
    {"k_32_32_FLOAT", 2},
};

constexpr uint32_t kColorInfoRegisters[4] = {reg::kRbColorInfo, reg::kRbColor1Info,
                                             reg::kRbColor2Info, reg::kRbColor3Info};

int32_t Signed15(uint32_t bits) {
  // Moves bit 14 up to the sign bit and shifts back, so 0x7FFF gives -1 and 0x4000 gives -16384.
  // Bit 15 and those above are dropped, which lets callers pass a register with a second field in
  // its upper half.
  return static_cast<int32_t>((bits & 0x7FFF) << 17) >> 17;
}

uint32_t TargetFormat(const RegisterFile& regs, uint32_t target) {
  return (regs.values[kColorInfoRegisters[target & 3]] >> 16) & 0xF;
}

}  // namespace

uint32_t ColorFormatComponentCount(uint32_t format) {
  return kColorFormats[format & 15].components;
}

const char* ColorRenderTargetFormatName(uint32_t format) {
  return kColorFormats[format & 15].name;
}

bool DrawRasterizes(const RegisterFile& regs, bool polygonal) {
  // Accepts the values 4 and 5 of the low three bits; PixelShaderNeeded and ColorWriteMasks accept
  // 4 alone.
  if ((regs.values[reg::kRbModecontrol] & 6) != 4) return false;
  if (((regs.values[reg::kSqProgramCntl] >> 24) & 7) == 7) return false;
  if ((regs.values[reg::kRbSurfaceInfo] & 0x3FFF) == 0) return false;
  // Both low bits set means that front and back faces are culled, so no polygon is left. Other
  // primitives have no faces and skip this test.
  if (polygonal) return (regs.values[reg::kPaSuScModeCntl] & 3) != 3;
  return true;
}

uint32_t EffectiveDepthControl(const RegisterFile& regs) {
  if ((regs.values[reg::kRbModecontrol] & 6) != 4) return 0;
  const uint32_t d = regs.values[reg::kRbDepthcontrol];
  // A test that always passes and writes nothing is no test.
  if ((d & 0x76) == 0x72) return d & ~6u;
  return d;
}

// Reduces the separate front and back offsets to a single pair. Front faces win if their offset is
// on and they are not culled; the back values are used only when that left both numbers at zero.
void PolygonOffset(const RegisterFile& regs, bool polygonal, float& scale, float& offset) {
  const uint32_t m = regs.values[reg::kPaSuScModeCntl];
  scale = offset = 0;
  if (polygonal) {
    if ((m >> 11 & 1) && !(m & 1)) {
      scale = regs.GetFloat(reg::kPaSuPolyOffsetFrontScale);
      offset = regs.GetFloat(reg::kPaSuPolyOffsetFrontOffset);
    }
    if ((m >> 12 & 1) && !(m >> 1 & 1) && scale == 0.0f && offset == 0.0f) {
      scale = regs.GetFloat(reg::kPaSuPolyOffsetBackScale);
      offset = regs.GetFloat(reg::kPaSuPolyOffsetBackOffset);
    }
  } else if (m >> 13 & 1) {
    scale = regs.GetFloat(reg::kPaSuPolyOffsetFrontScale);
    offset = regs.GetFloat(reg::kPaSuPolyOffsetFrontOffset);
  }
}

// Tells whether a draw would lose anything without its pixel shader: killed pixels, depth, memory
// export or a color that reaches a target.
bool PixelShaderNeeded(const Shader* shader, const RegisterFile& regs,
                       bool memexport_needs_shader) {
  if ((regs.values[reg::kRbModecontrol] & 7) != 4 || !shader) return false;
  if (shader->kills_pixels() || shader->writes_depth() ||
      (memexport_needs_shader && shader->memexport_data_written() != 0)) {
    return true;
  }
  const uint32_t written = shader->color_targets_written();
  const uint32_t control = regs.values[reg::kRbColorcontrol];
  // The output for target 0 can still decide which pixels survive when no color is stored, so it
  // counts even with empty write masks. Function 7 lets every pixel pass and so needs no shader.
  if ((written & 1) && ((control >> 4 & 1) || ((control >> 3 & 1) && (control & 7) != 7))) {
    return true;
  }
  const uint32_t mask = regs.values[reg::kRbColorMask];
  for (uint32_t i = 0; i < 4; ++i) {
    if (!(written >> i & 1)) continue;
    const uint32_t n = ColorFormatComponentCount(TargetFormat(regs, i));
    // Only components that the format has are looked at: for k_16_16 a mask of 0b1100 is cut to 0
    // and does not call for the shader.
    if ((mask >> (4 * i)) & ((1u << n) - 1)) return true;
  }
  return false;
}

// Turns the guest viewport into a host rectangle and depth range, plus an NDC scale and offset for
// whatever the rectangle cannot express. The limits x_max and y_max are in scaled host pixels; the
// work is done in guest pixels and multiplied by the resolution scale at the end.
void ComputeViewport(const RegisterFile& regs, uint32_t x_resolution_scale,
                     uint32_t y_resolution_scale, bool flip_y, uint32_t x_max, uint32_t y_max,
                     bool allow_reverse_z, uint32_t depth_control, bool round_z_to_float24,
                     bool halve_float24_z, bool pixel_shader_writes_depth, ViewportInfo& out) {
  x_resolution_scale = std::max(1u, x_resolution_scale);
  y_resolution_scale = std::max(1u, y_resolution_scale);
  const uint32_t v = regs.values[reg::kPaClVteCntl];
  // Each scale and offset has its own enable bit; one that is off acts as 1 or 0 and so changes
  // nothing.
  const float sx = (v & 1) ? regs.GetFloat(reg::kPaClVportXscale) : 1.0f;
  const float ox = (v >> 1 & 1) ? regs.GetFloat(reg::kPaClVportXoffset) : 0.0f;
  const float sy = (v >> 2 & 1) ? regs.GetFloat(reg::kPaClVportYscale) : 1.0f;
  const float oy = (v >> 3 & 1) ? regs.GetFloat(reg::kPaClVportYoffset) : 0.0f;
  const float sz = (v >> 4 & 1) ? regs.GetFloat(reg::kPaClVportZscale) : 1.0f;
  const float oz = (v >> 5 & 1) ? regs.GetFloat(reg::kPaClVportZoffset) : 0.0f;
  float wx = 0, wy = 0;
  if (regs.values[reg::kPaSuScModeCntl] >> 16 & 1) {
    const uint32_t w = regs.values[reg::kPaScWindowOffset];
    wx = static_cast<float>(Signed15(w));
    wy = static_cast<float>(Signed15(w >> 16));
  }
  if (QueryHalfPixelOffset() && !(regs.values[reg::kPaSuVtxCntl] & 1)) {
    wx += 0.5f;
    wy += 0.5f;
  }
  uint32_t xm = x_max / x_resolution_scale, ym = y_max / y_resolution_scale;
  const uint32_t clip = regs.values[reg::kPaClClipCntl];
  // With this bit set the rectangle is the whole area and the guest transform goes into NDC
  // entirely. For scale 1, offset 0 and a width of 1280, ndc_scale is 2/1280 and ndc_offset -1, so
  // x = 0 maps to -1 and x = 1280 to 1. The lower limit of 1 keeps the divisions valid.
  if (clip >> 16 & 1) {
    xm = std::max(1u, std::min(xm, 8192u));
    ym = std::max(1u, std::min(ym, 8192u));
    out.x = out.y = 0;
    out.width = x_resolution_scale * xm;
    out.height = y_resolution_scale * ym;
    const float fxm = static_cast<float>(xm), fym = static_cast<float>(ym);
    out.ndc_scale[0] = sx * 2.0f / fxm;
    out.ndc_offset[0] = (ox - 0.5f * fxm + wx) * 2.0f / fxm;
    out.ndc_scale[1] = sy * 2.0f / fym;
    out.ndc_offset[1] = (oy - 0.5f * fym + wy) * 2.0f / fym;
    out.ndc_scale[2] = sz;
    out.ndc_offset[2] = oz;
    out.z_min = 0;
    out.z_max = 1;
  } else {
    // Cuts the extent to the allowed area and makes up for the cut in NDC. Scale 640 and offset
    // 320 within 1280 would span -320 to 960; the result is 0 to 960 with ndc_scale 1.333 and
    // ndc_offset -0.333, which leaves each point on its pixel. A negative scale keeps its sign in
    // ndc_scale.
    auto axis = [](float scale, float offset, float window, uint32_t max, uint32_t resolution,
                   uint32_t& position, uint32_t& size, float& ndc_scale, float& ndc_offset) {
      const float c = offset + window;
      const float fmax = static_cast<float>(max);
      const float left = std::trunc(std::clamp(c - std::fabs(scale), 0.0f, fmax));
      const float right = std::trunc(std::clamp(c + std::fabs(scale), 0.0f, fmax));
      position = resolution * static_cast<uint32_t>(left);
      size = resolution * static_cast<uint32_t>(right - left);
      // An extent of zero gets the identity transform instead of a division by zero.
      if (right > left) {
        const float w = right - left;
        ndc_scale = 2.0f * scale / w;
        ndc_offset = 2.0f * (c - (left + 0.5f * w)) / w;
      } else {
        ndc_scale = 1.0f;
        ndc_offset = 0.0f;
      }
    };
    axis(sx, ox, wx, xm, x_resolution_scale, out.x, out.width, out.ndc_scale[0], out.ndc_offset[0]);
    axis(sy, oy, wy, ym, y_resolution_scale, out.y, out.height, out.ndc_scale[1],
         out.ndc_offset[1]);
    float base_scale, base_offset, za, zb;
    // Selects clip space depth from 0 to 1 or from -1 to 1; the second is brought to 0 to 1 by 0.5
    // * z + 0.5. za and zb are the depths at its two ends.
    if (clip >> 19 & 1) {
      base_scale = 1.0f, base_offset = 0.0f, za = oz, zb = oz + sz;
    } else {
      base_scale = 0.5f, base_offset = 0.5f, za = oz - sz, zb = oz + sz;
    }
    // A depth from the shader does not pass through the viewport transform, so the range is left
    // full.
    if (pixel_shader_writes_depth) {
      out.ndc_scale[2] = base_scale;
      out.ndc_offset[2] = base_offset;
      out.z_min = 0;
      out.z_max = 1;
    } else {
      za = std::clamp(za, 0.0f, 1.0f);
      zb = std::clamp(zb, 0.0f, 1.0f);
      if (allow_reverse_z || za <= zb) {
        out.z_min = za;
        out.z_max = zb;
        out.ndc_scale[2] = base_scale;
        out.ndc_offset[2] = base_offset;
      } else {
        // Swaps the bounds and mirrors z to make up for it. With za 1 and zb 0, z = 0.25 becomes
        // 0.75 in the range 0 to 1, the same depth as before the swap.
        out.z_min = zb;
        out.z_max = za;
        out.ndc_scale[2] = -base_scale;
        out.ndc_offset[2] = 1.0f - base_offset;
      }
    }
  }
  // Applies only with the depth test on and bit 16 of the depth info set. Rounding comes before
  // halving, so that it works on the guest's own depth value.
  if ((depth_control >> 1 & 1) && (regs.values[reg::kRbDepthInfo] >> 16 & 1)) {
    if (round_z_to_float24) {
      out.z_min = Float20e4To32(Float32To20e4(out.z_min, true));
      out.z_max = Float20e4To32(Float32To20e4(out.z_max, true));
    }
    if (halve_float24_z) {
      out.z_min *= 0.5f;
      out.z_max *= 0.5f;
    }
  }
  // Comes last so that it covers both branches. The offset changes sign along with the scale,
  // since the whole of y is negated.
  if (flip_y) {
    out.ndc_scale[1] = -out.ndc_scale[1];
    out.ndc_offset[1] = -out.ndc_offset[1];
  }
}

void ComputeScissor(const RegisterFile& regs, Scissor& out, bool clamp_to_surface_pitch) {
  const uint32_t tl = regs.values[reg::kPaScWindowScissorTl];
  const uint32_t br = regs.values[reg::kPaScWindowScissorBr];
  int32_t tl_x = tl & 0x3FFF, tl_y = tl >> 16 & 0x3FFF;
  int32_t br_x = br & 0x3FFF, br_y = br >> 16 & 0x3FFF;
  // Bit 31 of the top left register switches the window offset off for this rectangle.
  if (!(tl >> 31)) {
    const uint32_t w = regs.values[reg::kPaScWindowOffset];
    const int32_t wx = Signed15(w), wy = Signed15(w >> 16);
    tl_x += wx, br_x += wx;
    tl_y += wy, br_y += wy;
  }
  const uint32_t stl = regs.values[reg::kPaScScreenScissorTl];
  const uint32_t sbr = regs.values[reg::kPaScScreenScissorBr];
  int32_t left = std::max(tl_x, Signed15(stl));
  int32_t top = std::max(tl_y, Signed15(stl >> 16));
  int32_t right = std::min(br_x, Signed15(sbr));
  int32_t bottom = std::min(br_y, Signed15(sbr >> 16));
  if (clamp_to_surface_pitch) {
    // The pitch limits only the horizontal edges; no height is applied here.
    const int32_t pitch = regs.values[reg::kRbSurfaceInfo] & 0x3FFF;
    left = std::min(left, pitch);
    right = std::min(right, pitch);
  }
  // Left and top are fixed first, then right and bottom are raised to them, so the unsigned sizes
  // cannot wrap. Left 100 and right 50 give a width of 0.
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::max(right, left);
  bottom = std::max(bottom, top);
  out = {static_cast<uint32_t>(left), static_cast<uint32_t>(top),
         static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)};
}

// Packs four mask bits per target, target 0 lowest. A target that the shader does not write, or
// whose format has none of the enabled components, gets 0.
uint32_t ColorWriteMasks(const RegisterFile& regs, uint32_t targets_written) {
  if ((regs.values[reg::kRbModecontrol] & 7) != 4) return 0;
  const uint32_t m = regs.values[reg::kRbColorMask];
  uint32_t result = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if (!(targets_written >> i & 1)) continue;
    const uint32_t n = ColorFormatComponentCount(TargetFormat(regs, i));
    const uint32_t present = (1u << n) - 1;
    const uint32_t k = (m >> (4 * i)) & present;
    // Components that the format lacks are switched on too, so a full guest mask becomes 0xF. For
    // k_16_16, 0b0011 gives 0b1111 and 0b0001 gives 0b1101.
    if (k) result |= (k | (0xF & ~present)) << (4 * i);
  }
  return result;
}

}  // namespace duv::graphics::draw_util
