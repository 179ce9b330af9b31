/*
 * Passes the application's calls on to the renderer's functions and the widescreen dialog, keeping
 * no state of its own, so the application class can use them without calling either directly.
 */
#include "tamba_app/seams.h"

#include "cindral/cindral.h"
#include "cindral/tool_modes.h"
#include "widescreen/widescreen.h"

namespace tamba {

bool StartRenderer(const cindral::Profile& profile, duv::system::IGraphicsSystem* graphics_system,
                   duv::ui::Window* window, const std::filesystem::path& storage_root) {
  cindral::Initialize(profile, graphics_system, window, storage_root);
  // Initialize gives no result here, so the answer is asked for after it has returned.
  return cindral::RendererOn();
}

bool StopRenderer() {
  return cindral::Shutdown();
}

std::string_view RendererVersionText() {
  return cindral::VersionText();
}

bool RendererToolRequested() {
  return cindral::ToolRequested();
}

void RunRendererTool(const cindral::Profile& profile, const std::filesystem::path& game_data,
                     const std::filesystem::path& cache) {
  cindral::RunTool(profile, game_data, cache);
}

std::unique_ptr<duv::ui::ImGuiDialog> CreateSideBarDialog(duv::ui::ImGuiDrawer* drawer) {
  return CreateMenuBarsDialog(drawer);
}

}  // namespace tamba
