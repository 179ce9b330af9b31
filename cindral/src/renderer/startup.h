// Renderer start-up, as the front door calls it: true when the renderer
// draws the game.
#pragma once

#include <filesystem>

namespace duv::system {
class IGraphicsSystem;
}
namespace duv::ui {
class Window;
}

namespace cindral {
struct Profile;
}

namespace cindral::renderer {

bool Initialize(const Profile& profile, duv::system::IGraphicsSystem* graphics_system,
                duv::ui::Window* window, const std::filesystem::path& storage_root);

}  // namespace cindral::renderer
