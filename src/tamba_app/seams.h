// Where the game's application class meets the parts that the native
// renderer and the game fixes provide.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "cindral/profile.h"
#include "duv/graphics_system.h"
#include "duv/imgui_drawer.h"
#include "duv/window.h"

namespace tamba {

// [SECTION] Renderer
// Starts the renderer's parts (trace, observer, renderer) as their options
// say; false = the renderer is off and the GPU plug-in draws.
bool StartRenderer(const cindral::Profile& profile, duv::system::IGraphicsSystem* graphics_system,
                   duv::ui::Window* window, const std::filesystem::path& storage_root);
// Stops the renderer before the window and the runtime it uses go; false
// when its thread still runs and uses them (see cindral::Shutdown).
bool StopRenderer();
std::string_view RendererVersionText();
// Whether one of the renderer's tool runs is asked for on the command line.
bool RendererToolRequested();
// Runs the requested tool to its end on the calling thread.
void RunRendererTool(const cindral::Profile& profile, const std::filesystem::path& game_data,
                     const std::filesystem::path& cache);

// [SECTION] Game fixes
// The size of the output in physical pixels; (0, 0) while none is known.
void SetOutputSize(uint32_t width, uint32_t height);
// The tap clock's last stamp on the steady clock, in nanoseconds; 0 = never.
int64_t TapTimeStampNs();
// The dialog that covers the sides of a wide window; null when there is none.
std::unique_ptr<duv::ui::ImGuiDialog> CreateSideBarDialog(duv::ui::ImGuiDrawer* drawer);

}  // namespace tamba
