/*
 * Tries several ways of drawing one frame in order of preference and stops at the first that
 * reports success. One-pass gamma comes first, then the scaling filter over a gamma-corrected
 * copy, then a blit, which also serves when there is no corrected copy. Letterbox supplies the
 * rectangle that all of them draw into.
 */
#include "renderer/frame_composition.h"

#include "blit/blitter.h"
#include "gamma/display_gamma.h"
#include "renderer/present_schedule.h"
#include "scaling/scaling.h"

namespace cindral::renderer {

void ComposeFrontBuffer(gfx::Context& context, DisplayGamma& gamma, Blitter& blitter,
                        Scaling& scaling, gfx::TextureView* source, uint32_t width, uint32_t height,
                        uint32_t format, int32_t swizzle, gfx::TextureView* target,
                        uint32_t target_width, uint32_t target_height) {
  static constexpr float kBlack[4] = {0, 0, 0, 1};
  if (!target) return;
  if (!source || width == 0 || height == 0) {
    context.ClearRenderTarget(*target, kBlack);
    return;
  }
  const FramePlace place = Letterbox(target_width, target_height, width, height);
  // 1280x720 in a 1920x1200 target lands as 1920x1080 at y 60, so the bars need the clear; in
  // 1920x1080 it covers everything and a clear would only be overwritten.
  const bool covers =
      place.x == 0 && place.y == 0 && place.width == target_width && place.height == target_height;
  if (!covers) context.ClearRenderTarget(*target, kBlack);
  const Scaling::Rect rect{static_cast<int32_t>(place.x), static_cast<int32_t>(place.y),
                           static_cast<int32_t>(place.width), static_cast<int32_t>(place.height)};
  const BlitOrigin whole{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};

  const bool one_to_one = place.width == width && place.height == height;
  if (one_to_one && !scaling.active() &&
      (gamma.ApplyByTables(context, blitter, source, width, height, format, swizzle, target, rect.x,
                           rect.y) ||
       gamma.ApplyInto(context, blitter, source, width, height, format, swizzle, target, rect.x,
                       rect.y))) {
    return;
  }

  gfx::TextureView* corrected =
      gamma.Apply(context, blitter, source, width, height, format, swizzle);
  // The corrected copy already has the swizzle applied; a second time would reorder its channels
  // again. Without a copy, the source keeps its own.
  if (corrected) swizzle = kIdentitySwizzle;
  if (corrected && scaling.Apply(context, blitter, corrected, width, height, target, rect)) return;
  const BlitRect into{rect.x, rect.y, rect.width, rect.height};
  // This blit gets default parameters, so a swizzle still to be applied needs the filtered one.
  if (one_to_one && swizzle == kIdentitySwizzle) {
    blitter.Blit(context, corrected ? corrected : source, BlitKind::kColor, whole, target, into,
                 {});
    return;
  }
  BlitParams params;
  params.swizzle = swizzle;
  blitter.Blit(context, corrected ? corrected : source, BlitKind::kFilteredCopy, whole, target,
               into, params);
}

}  // namespace cindral::renderer
