// The front buffer drawn into the window's image: through the display gamma
// ramp, scaled and letterboxed to the image's size.
#pragma once

#include <cstdint>

#include "gfx/device.h"

namespace cindral {
class Blitter;
class DisplayGamma;
class Scaling;
}  // namespace cindral

namespace cindral::renderer {

// Draws `source` (width x height, the guest's front buffer format and fetch
// swizzle) into `target`, letterboxed on black; only black without a source.
//
// The passes are the fewest that give the window's pixels. Where the image
// holds the front buffer one texel to one pixel and no scaling filter runs,
// one pass reads each texel, applies the ramp with its outputs rounded as
// the RGBA16F copy would hold them and writes the pixel; on a device that
// is the CPU, that pass's outputs are looked up in tables of what it writes
// for each 8-bit input instead (DisplayGamma::ApplyByTables). Otherwise the ramp
// goes into the RGBA16F copy first and the scaling, or a blit, draws that:
// an exact copy at one to one (what a bilinear tap at a texel's centre
// gives), bilinear when scaled. The black goes only where the image does
// not cover the target.
void ComposeFrontBuffer(gfx::Context& context, DisplayGamma& gamma, Blitter& blitter,
                        Scaling& scaling, gfx::TextureView* source, uint32_t width, uint32_t height,
                        uint32_t format, int32_t swizzle, gfx::TextureView* target,
                        uint32_t target_width, uint32_t target_height);

}  // namespace cindral::renderer
