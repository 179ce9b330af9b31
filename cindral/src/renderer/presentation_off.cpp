// The presentation passes while their parts are not built: each reports
// that it cannot start.
#include "device/log.h"
#include "renderer/presentation_services.h"

namespace cindral {

bool FrameGeneration::Load(gfx::Device&) {
  return false;
}

}  // namespace cindral
