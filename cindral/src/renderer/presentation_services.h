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
#include "upscaler/upscaler.h"

namespace duv::ui {
class Window;
}

namespace cindral {

class FrameGeneration {
 public:
  bool Load(gfx::Device& device);
};

}  // namespace cindral
