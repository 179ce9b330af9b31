// Until the renderer's start-up is built the renderer stays off, and the
// GPU plug-in draws as if it were not there.
#include "cindral/renderer_startup.h"

namespace cindral::renderer {

bool Initialize(const Profile&, duv::system::IGraphicsSystem*, duv::ui::Window*,
                const std::filesystem::path&) {
  return false;
}

}  // namespace cindral::renderer
