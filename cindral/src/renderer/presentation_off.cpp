// The presentation passes while their parts are not built: each reports
// that it cannot start.
#include <fmt/format.h>

#include "device/log.h"
#include "renderer/presentation_services.h"

namespace cindral {

bool Upscaler::Initialize(gfx::Device&, uint32_t width, uint32_t height, uint8_t, uint8_t) {
  output_width = view_width = width;
  output_height = view_height = height;
  return false;
}

std::string Upscaler::ModeName(uint8_t kind, uint8_t quality) {
  static constexpr const char* kQualities[] = {"native", "quality", "balanced", "performance",
                                               "ultra performance"};
  return fmt::format("{} {}", kind == 0 ? "DLSS" : "FSR 3.1", kQualities[quality % 5]);
}

bool FrameGeneration::Load(gfx::Device&) {
  return false;
}

}  // namespace cindral
