// The per-draw system constants the translated shaders read
// (`XeSystemConstants`): 536 bytes of little-endian words filled from the
// guest registers and what the draw path learnt of the draw. Words a draw does
// not write keep what an earlier draw wrote.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "duv/graphics/draw_util.h"
#include "duv/graphics/primitive_processor.h"
#include "duv/graphics/register_file.h"

namespace cindral {

namespace sreg {
inline constexpr uint32_t kVgtMaxVtxIndx = 0x2100, kVgtMinVtxIndx = 0x2101, kVgtIndxOffset = 0x2102,
                          kVgtMultiPrimIbResetIndx = 0x2103, kRbBlendRed = 0x2105,
                          kRbAlphaRef = 0x210E, kSqProgramCntl = 0x2180, kSqContextMisc = 0x2181,
                          kPaClVteCntl = 0x2206, kRbModeControl = 0x2208, kPaSuPointSize = 0x2280,
                          kPaSuPointMinMax = 0x2281, kVgtOutputPathCntl = 0x2284,
                          kVgtHosMaxTessLevel = 0x2286, kVgtHosMinTessLevel = 0x2287;
}  // namespace sreg

struct SystemConstants {
  static constexpr size_t kSize = 536;
  uint32_t words[kSize / 4] = {};

  float Float(size_t offset) const { return std::bit_cast<float>(words[offset / 4]); }
  void SetFloat(size_t offset, float value) { words[offset / 4] = std::bit_cast<uint32_t>(value); }
  uint32_t Word(size_t offset) const { return words[offset / 4]; }
  void SetWord(size_t offset, uint32_t value) { words[offset / 4] = value; }
};
static_assert(sizeof(SystemConstants) == SystemConstants::kSize);

// Byte offsets of the words the draw path writes.
namespace sysconst {
inline constexpr size_t kFlags = 0, kIndexAddress = 4, kIndexEndian = 8, kLineLoopClosing = 12,
                        kIndexOffset = 16, kIndexReset = 20, kNdcScale = 124, kPointMin = 136,
                        kNdcOffset = 140, kPointMax = 152, kPointSize = 156,
                        kPointScreenToNdc = 164, kResolvedTextures = 172, kTextureSigns = 176,
                        kTextureSwizzles = 208, kAlphaRef = 272, kAlphaToMask = 276,
                        kColorExpBias = 288, kIndexMin = 496, kIndexMax = 500, kTessMin = 504,
                        kTessMax = 508, kRenderScale = 512, kRenderScaleInverse = 520,
                        kTargetScaleInverse = 528;
}  // namespace sysconst

// What the draw path knows of a draw beside the registers.
struct SystemConstantInputs {
  const duv::graphics::PrimitiveProcessor::ProcessedDraw* primitive = nullptr;
  const duv::graphics::draw_util::ViewportInfo* viewport = nullptr;
  bool polygonal = false;
  // Fetch constants either shader uses.
  uint32_t used_fetch_mask = 0;
  bool alpha_to_coverage_by_blending = false;
  bool depth_written = false;
  float render_scale[2] = {1, 1};
  float target_scale[2] = {1, 1};
  // Per fetch constant (filled for the used ones): whether its texture is a
  // live resolved texture, its 12-bit component swizzle and its signs byte.
  uint32_t resolved_mask = 0;
  uint16_t swizzles[32] = {};
  uint8_t signs[32] = {};
};

// Whether the guest primitive is a line (types 2, 3, 12, 21, or a patch of
// lines, 16, with the tessellating output path).
bool GuestPrimitiveIsLine(const duv::graphics::RegisterFile& regs, uint32_t guest_primitive);

void WriteSystemConstants(const duv::graphics::RegisterFile& regs, const SystemConstantInputs& in,
                          SystemConstants& out);

}  // namespace cindral
