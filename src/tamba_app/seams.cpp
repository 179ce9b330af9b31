#include "tamba_app/seams.h"

#include "cindral/cindral.h"
#include "widescreen/widescreen.h"

namespace tamba {

bool StartRenderer(const cindral::Profile& profile, duv::system::IGraphicsSystem* graphics_system,
                   duv::ui::Window* window, const std::filesystem::path& storage_root) {
  cindral::Initialize(profile, graphics_system, window, storage_root);
  return cindral::RendererOn();
}

bool StopRenderer() {
  return cindral::Shutdown();
}

std::string_view RendererVersionText() {
  return cindral::VersionText();
}

bool RendererToolRequested() {
  return false;
}

void RunRendererTool(const cindral::Profile&, const std::filesystem::path&,
                     const std::filesystem::path&) {}

std::unique_ptr<duv::ui::ImGuiDialog> CreateSideBarDialog(duv::ui::ImGuiDrawer* drawer) {
  return CreateMenuBarsDialog(drawer);
}

}  // namespace tamba
