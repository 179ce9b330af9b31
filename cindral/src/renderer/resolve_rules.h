// What a guest resolve asks for, read from its command: the destination
// texture's fetch constant, the sample to take, the colour exponent, and
// the choice between copying directly and the general (scaling) path.
#pragma once

#include <array>
#include <cstdint>

#include "blit/blitter.h"
#include "gfx/formats.h"

namespace cindral::renderer {

// The physical guest address of a fetch constant's base (word 1).
uint32_t FetchBaseAddress(uint32_t word1);

struct ResolveDestination {
  uint32_t address = 0, format = 0;
  uint32_t width = 0, height = 0, depth = 0;
  uint32_t dimension = 0;  // 1 2D, 3 cube; others are not resolved
  uint32_t pitch = 0;
  bool tiled = false, packed_mips = false;
  int32_t swizzle = 0;  // word 3 bits 1-12
};
ResolveDestination DecodeResolveDestination(const std::array<uint32_t, 6>& fetch);

// -1 for every sample, else the lowest sample flagged in bits 4-7.
int32_t ResolveSample(uint32_t flags);
// 2 to the signed exponent bias in RB_COPY_DEST_INFO bits 16-21.
float ResolveColorFactor(uint32_t copy_destination_info);

struct ResolvePathInput {
  bool depth = false;
  uint32_t source_samples = 1;
  bool reads_alias = false;           // an aliased single-sample target is read instead
  bool source_at_view_scale = false;  // drawn at the upscaler's lower view resolution
  float source_scale[2] = {1, 1};
  float destination_scale[2] = {1, 1};
};

struct ResolvePath {
  bool general = false;   // scaled copy, each extent clamped to its own texture
  bool performed = true;  // false: skipped (a multisampled source that must be scaled)
  BlitKind kind = BlitKind::kColor;
};
ResolvePath ChooseResolvePath(const ResolvePathInput& in);

// Whether the path's pass with these parameters writes each source texel
// unchanged, so that a transfer copy between the two view formats gives
// its result: a one-to-one colour copy of a single sample, without the
// red-blue swap, an exponent bias or the float10 clamp, between views of
// one normalised-integer format, whose every value comes back from the
// pass's floats as it went in.
bool ResolvesAsCopy(const ResolvePath& path, const BlitParams& params, uint32_t source_samples,
                    gfx::TextureFormat source, gfx::TextureFormat destination);

}  // namespace cindral::renderer
