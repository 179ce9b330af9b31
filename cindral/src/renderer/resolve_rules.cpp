/*
 * Pulls the bit fields out of a guest resolve's words and picks the pass that performs it. The
 * decoders do not depend on one another, while ResolvesAsCopy judges the path that
 * ChooseResolvePath returned. No function here keeps state or touches the device.
 */
#include "renderer/resolve_rules.h"

#include <bit>
#include <cmath>

namespace cindral::renderer {

uint32_t FetchBaseAddress(uint32_t word1) {
  // The low twelve bits are not part of the address; the format is read from them. 0xE0001000
  // gives 0x1000 plus the extra page, 0x2000.
  const uint32_t address = word1 & 0xFFFFF000u;
  // Addresses of the top window lie a page further on in physical memory.
  return (address & 0x1FFFF000u) + (address >= 0xE0000000u ? 0x1000u : 0u);
}

ResolveDestination DecodeResolveDestination(const std::array<uint32_t, 6>& fetch) {
  ResolveDestination d;
  d.pitch = (fetch[0] >> 22) & 0x1FF;
  d.tiled = (fetch[0] >> 31) != 0;
  d.format = fetch[1] & 0x3F;
  d.address = FetchBaseAddress(fetch[1]);
  // Sizes are stored less one: a field of 1279 means 1280 texels.
  d.width = (fetch[2] & 0x1FFF) + 1;
  d.height = ((fetch[2] >> 13) & 0x1FFF) + 1;
  d.depth = ((fetch[2] >> 26) & 0x3F) + 1;
  d.swizzle = static_cast<int32_t>((fetch[3] >> 1) & 0xFFF);
  d.dimension = (fetch[5] >> 9) & 3;
  d.packed_mips = ((fetch[5] >> 11) & 1) != 0;
  return d;
}

int32_t ResolveSample(uint32_t flags) {
  const uint32_t samples = (flags >> 4) & 0xF;
  return samples ? std::countr_zero(samples) : -1;
}

float ResolveColorFactor(uint32_t copy_destination_info) {
  // The left shift brings bit 21 into the sign bit, so the right shift extends the sign: a field
  // of 0x3F is -1 and gives 0.5.
  const int32_t exponent = static_cast<int32_t>(copy_destination_info << 10) >> 26;
  return std::ldexp(1.0f, exponent);
}

ResolvePath ChooseResolvePath(const ResolvePathInput& in) {
  ResolvePath path;
  path.general = in.reads_alias || in.source_at_view_scale ||
                 in.source_scale[0] != in.destination_scale[0] ||
                 in.source_scale[1] != in.destination_scale[1];
  const bool multisampled = in.source_samples >= 2;
  if (path.general) {
    // A multisampled source cannot take the scaled passes, so the resolve is marked as skipped;
    // kind is set all the same.
    path.performed = !multisampled;
    path.kind = in.depth ? BlitKind::kDepthScaled : BlitKind::kScaledColorCopy;
  } else {
    path.kind = in.depth ? (multisampled ? BlitKind::kDepthMsaa : BlitKind::kDepth)
                         : (multisampled ? BlitKind::kColorMsaa : BlitKind::kColor);
  }
  return path;
}

bool ResolvesAsCopy(const ResolvePath& path, const BlitParams& params, uint32_t source_samples,
                    gfx::TextureFormat source, gfx::TextureFormat destination) {
  return path.performed && !path.general && path.kind == BlitKind::kColor && source_samples == 1 &&
         params.swap_red_blue == 0 && params.color_factor == 1.0f && params.float10_source == 0 &&
         source == destination && gfx::GetFormatInfo(source).type == gfx::ComponentType::Unorm;
}

}  // namespace cindral::renderer
