/*
 * Fills the block of shader constants for one draw by packing register fields, the processed
 * primitive, the viewport and the draw path's own findings into words at fixed byte offsets. The
 * flags word is gathered first, because one of its bits later decides whether an index reset value
 * is written. Some words are written only for indexed draws, point lists or used fetch constants,
 * so the block must persist between draws rather than start from zeros.
 */
#include "draw/system_constants.h"

#include "draw/host_state.h"

namespace cindral {

using duv::graphics::RegisterFile;
namespace dreg = duv::graphics::draw_util::reg;
namespace prim = duv::graphics::primitive;

bool GuestPrimitiveIsLine(const RegisterFile& regs, uint32_t guest_primitive) {
  switch (guest_primitive) {
    case prim::kLineList:
    case prim::kLineStrip:
    case prim::kLineLoop:
    case 21:  // two-point lines
      return true;
    // A patch counts as lines only when the low two bits of the output path register equal 1.
    case 16:  // line patch
      return (regs.values[sreg::kVgtOutputPathCntl] & 3) == 1;
    default:
      return false;
  }
}

void WriteSystemConstants(const RegisterFile& regs, const SystemConstantInputs& in,
                          SystemConstants& out) {
  using namespace sysconst;
  // Both pointers are dereferenced unchecked, so the caller must set them before the call.
  const auto& p = *in.primitive;
  const auto& v = *in.viewport;
  const uint32_t* r = regs.values;
  const uint32_t initiator = r[duv::graphics::reg::kVgtDrawInitiator];

  uint32_t flags = 0;
  const bool indexed = p.index_source == duv::graphics::kGuestBuffer ||
                       p.index_source == duv::graphics::kConverted ||
                       p.index_source == duv::graphics::kBuiltinWithGuestBuffer;
  if (indexed) {
    flags |= 1u << 1;
    if (initiator & (1u << 11)) flags |= 1u << 2;
    // For stage kinds 9 and 10 the bit stays clear even with restart enabled, which also makes the
    // reset index below 0.
    if (p.host_restart_enabled && p.host_stage_kind != 9 && p.host_stage_kind != 10)
      flags |= 1u << 3;
    out.SetWord(kIndexAddress, p.guest_index_address);
  }
  // The three bits already sit at positions 8 to 10 in the register, so they are copied without a
  // shift.
  flags |= r[sreg::kPaClVteCntl] & (7u << 8);
  if (in.polygonal) flags |= 1u << 11;
  if (GuestPrimitiveIsLine(regs, p.guest_primitive)) flags |= 1u << 12;
  flags |= ((r[dreg::kRbSurfaceInfo] >> 16) & 3) << 13;
  if (r[dreg::kRbDepthInfo] & (1u << 16)) flags |= 1u << 15;
  const HostAlphaTest alpha =
      HostAlphaTestFor(regs, in.alpha_to_coverage_by_blending, in.depth_written);
  flags |= (alpha.function & 7) << 16;
  const uint32_t color_info[4] = {dreg::kRbColorInfo, dreg::kRbColor1Info, dreg::kRbColor2Info,
                                  dreg::kRbColor3Info};
  for (uint32_t i = 0; i < 4; ++i) {
    // One bit per colour target, 19 to 22, set when the four-bit field at bit 16 of its info
    // register equals 1.
    if (((r[color_info[i]] >> 16) & 0xF) == 1) flags |= 1u << (19 + i);
  }
  out.SetWord(kFlags, flags);

  out.SetWord(kIndexEndian, p.host_index_swap);
  out.SetWord(kLineLoopClosing, p.line_loop_closing_index);
  out.SetWord(kIndexOffset, r[sreg::kVgtIndxOffset]);
  // Only the low 24 bits of the reset index are kept, and only if flag bit 3 was set above.
  out.SetWord(kIndexReset, (flags & (1u << 3)) ? r[sreg::kVgtMultiPrimIbResetIndx] & 0xFFFFFF : 0);

  for (uint32_t i = 0; i < 3; ++i) {
    out.SetFloat(kNdcScale + 4 * i, v.ndc_scale[i]);
    out.SetFloat(kNdcOffset + 4 * i, v.ndc_offset[i]);
  }
  if (p.guest_primitive == prim::kPointList) {
    const uint32_t minmax = r[sreg::kPaSuPointMinMax], size = r[sreg::kPaSuPointSize];
    // Sizes are 16-bit counts of eighths: a raw 8 becomes 1.0. The high half of the size register
    // goes to the first word and the low half to the second.
    out.SetFloat(kPointMin, float(minmax & 0xFFFF) * 0.125f);
    out.SetFloat(kPointMax, float(minmax >> 16) * 0.125f);
    out.SetFloat(kPointSize, float(size >> 16) * 0.125f);
    out.SetFloat(kPointSize + 4, float(size & 0xFFFF) * 0.125f);
    // A zero width or height is taken as 1 to avoid dividing by zero.
    out.SetFloat(kPointScreenToNdc, 1.0f / float(v.width ? v.width : 1));
    out.SetFloat(kPointScreenToNdc + 4, 1.0f / float(v.height ? v.height : 1));
  }

  const bool scaled = in.render_scale[0] != 1.0f || in.render_scale[1] != 1.0f;
  out.SetWord(kResolvedTextures, scaled ? in.resolved_mask & in.used_fetch_mask : 0);
  uint8_t* signs = reinterpret_cast<uint8_t*>(&out.words[kTextureSigns / 4]);
  // Visits set bits from lowest to highest. Fetch constant 5 writes signs byte 5 and the upper
  // 12-bit field, at shift 12, of swizzle word 2; its neighbour 4 in that word is preserved.
  for (uint32_t mask = in.used_fetch_mask; mask; mask &= mask - 1) {
    const uint32_t f = static_cast<uint32_t>(__builtin_ctz(mask));
    signs[f] = in.signs[f];
    uint32_t& word = out.words[kTextureSwizzles / 4 + f / 2];
    const uint32_t shift = (f & 1) * 12;
    word = (word & ~(0xFFFu << shift)) | (uint32_t(in.swizzles[f] & 0xFFF) << shift);
  }

  out.SetFloat(kAlphaRef, alpha.reference);
  const uint32_t color_control = r[dreg::kRbColorcontrol];
  // Bit 8 marks the mode as on, so the word is nonzero even when the register's top byte is 0.
  out.SetWord(kAlphaToMask, (color_control & (1u << 4)) && !in.alpha_to_coverage_by_blending
                                ? (color_control >> 24) | 0x100
                                : 0);
  for (uint32_t i = 0; i < 4; ++i) {
    // 2 to the power of bits 20-25 (signed, -32 to 31): a normal float made
    // from its exponent field.
    const int32_t bias = int32_t(r[color_info[i]] << 6) >> 26;
    // A bias of -1 gives exponent 126, which is 0.5; the range -32 to 31 gives 95 to 158, so the
    // exponent field cannot overflow.
    out.SetWord(kColorExpBias + 4 * i, uint32_t(127 + bias) << 23);
  }
  out.SetWord(kIndexMin, r[sreg::kVgtMinVtxIndx]);
  out.SetWord(kIndexMax, r[sreg::kVgtMaxVtxIndx]);
  out.SetFloat(kTessMin, regs.GetFloat(sreg::kVgtHosMinTessLevel) + 1.0f);
  out.SetFloat(kTessMax, regs.GetFloat(sreg::kVgtHosMaxTessLevel) + 1.0f);
  for (uint32_t i = 0; i < 2; ++i) {
    out.SetFloat(kRenderScale + 4 * i, in.render_scale[i]);
    // Both scales must be nonzero.
    out.SetFloat(kRenderScaleInverse + 4 * i, 1.0f / in.render_scale[i]);
    out.SetFloat(kTargetScaleInverse + 4 * i, 1.0f / in.target_scale[i]);
  }
}

}  // namespace cindral
