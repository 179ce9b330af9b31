// The presentation passes and the guest occlusion queries as the renderer
// core reaches them: anti-aliasing, the temporal upscaler, frame generation,
// the runtime's dialogs over the frame (overlay/), and the occlusion queries
// (queries/). Until their own parts are built the passes start as
// unavailable (presentation_off.cpp), which gives the renderer's fallbacks:
// no upscaler, no frame generation.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "gfx/device.h"
#include "aa/antialiasing.h"
#include "overlay/overlay.h"
#include "queries/occlusion_queries.h"

namespace duv::ui {
class Window;
}

namespace cindral {

class Upscaler {
 public:
  bool Initialize(gfx::Device& device, uint32_t output_width, uint32_t output_height,
                  uint8_t quality, uint8_t kind);
  static std::string ModeName(uint8_t kind, uint8_t quality);
  void NextJitter() {}
  bool frame_generation_wanted = false;
  uint32_t view_width = 0, view_height = 0, output_width = 0, output_height = 0;
  float jitter[2] = {0, 0};
  uint64_t applied = 0;
};

class FrameGeneration {
 public:
  bool Load(gfx::Device& device);
};

}  // namespace cindral
