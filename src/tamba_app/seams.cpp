#include "tamba_app/seams.h"

#include <atomic>

#include "cindral/cindral.h"

namespace tamba {
namespace {

std::atomic<uint64_t> g_output_size{0};  // width << 32 | height

}  // namespace

bool StartRenderer(const cindral::Profile& profile, duv::system::IGraphicsSystem* graphics_system,
                   duv::ui::Window* window, const std::filesystem::path& storage_root) {
  cindral::Initialize(profile, graphics_system, window, storage_root);
  return cindral::RendererOn();
}

void StopRenderer() {
  cindral::Shutdown();
}

std::string_view RendererVersionText() {
  return cindral::VersionText();
}

bool RendererToolRequested() {
  return false;
}

void RunRendererTool(const cindral::Profile&, const std::filesystem::path&,
                     const std::filesystem::path&) {}

void SetOutputSize(uint32_t width, uint32_t height) {
  g_output_size = uint64_t{width} << 32 | height;
}

int64_t TapTimeStampNs() {
  return 0;
}

std::unique_ptr<duv::ui::ImGuiDialog> CreateSideBarDialog(duv::ui::ImGuiDrawer*) {
  return nullptr;
}

}  // namespace tamba
