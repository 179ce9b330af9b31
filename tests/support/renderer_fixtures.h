// Guest descriptions that the renderer's tests share.
#pragma once

#include <cstdint>
#include <string>

#include "cindral/options.h"
#include "cindral/profile.h"
#include "targets/render_targets.h"

namespace test_support {

// A title's description for tests that drive the renderer without a real
// title: the smallest consistent device fields and layout, a 1280 x 720
// scene.
inline cindral::Profile RendererProfile(const char* title) {
  cindral::Profile p{};
  p.title = title;  // a literal: the profile keeps the pointer
  p.xdk_version = "0";
  p.device = {0x10, 0x18, 0x20, 32, 0x30, 0x100, 0x200, 0x300, 0x400};
  p.layout = {0x20, 24, 28, 36, 18, 14, 3, 15, 0x20, 0x24};
  p.scene_width = 1280;
  p.scene_height = 720;
  p.scene_resolve_return = 0x82000000;
  return p;
}

// Options for a renderer that runs on the caller's thread and upscales at FSR
// quality, with views marked by the game's hooks.
inline void UseUpscalingOptions(bool frame_generation) {
  namespace opt = cindral::options;
  opt::Cindral() = true;
  opt::CindralThread() = false;
  opt::CindralPresentWithSwaps() = false;
  opt::CindralAntialiasing() = "fsr_quality";
  opt::CindralFrameGeneration() = frame_generation;
  opt::CindralViews() = "hooks";
}

// A guest render-target surface of `w` x `h` in EDRAM format `format`, with
// the surface and target words as the guest writes them.
inline cindral::GuestSurface TargetSurface(uint32_t w, uint32_t h, uint32_t format,
                                           bool depth = false, uint32_t base = 0,
                                           uint32_t pitch = 1280, uint32_t msaa = 0) {
  cindral::GuestSurface s;
  s.address = 0x80001000;
  s.surface_info = pitch | (msaa << 16);
  s.target_info = base | (format << 16);
  s.width = w;
  s.height = h;
  s.depth = depth;
  return s;
}

}  // namespace test_support
