// The runtime of one run: the translated image's description, the data
// folders, guest memory, the kernel, the graphics, audio and input systems,
// and the title's executable with its main guest thread.
//
// [SECTION] Paths and configuration PathConfig, RuntimeConfig
// [SECTION] Runtime                 set-up, image load, module launch
// [SECTION] Kernel set-up           InitializeKernel, the guest C-runtime heap
//
// Made, set up and destroyed on the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "duv/achievements.h"
#include "duv/audio.h"
#include "duv/graphics_system.h"
#include "duv/input.h"
#include "duv/kernel.h"
#include "duv/memory.h"
#include "duv/ppc_context.h"
#include "duv/ppc_image.h"

namespace duv::ui {
class WindowedAppContext;
class Window;
class ImGuiDrawer;
}  // namespace duv::ui

namespace duv::kernel {
class ContentManager;
}

namespace duv {

class Runtime;

// [SECTION] Paths and configuration

// The six paths of a run, in this order.
struct PathConfig {
  std::filesystem::path game_data;
  std::filesystem::path user_data;
  std::filesystem::path update_data;
  std::filesystem::path cache;
  std::filesystem::path metadata;
  std::filesystem::path config_file;
};

// The file of a guest path ("game:\default.xex") under the game data folder:
// a leading "game:\" (on a longer path) or else "d:\" (on a longer path) is
// dropped and backslashes become slashes.
std::filesystem::path MapGuestPath(const std::filesystem::path& game_data,
                                   std::string_view guest_path);

struct RuntimeConfig {
  std::unique_ptr<system::IGraphicsSystem> graphics_system;
  std::string gpu_plugin;
  std::function<std::unique_ptr<system::IAudioSystem>(runtime::FunctionDispatcher*)> audio_factory;
  std::function<std::unique_ptr<input::IInputSystem>(bool use_host_devices)> input_factory;
  std::function<void(Runtime&, system::KernelState&)> kernel_initializer;
  // 1: a run without window, graphics, audio or input that only works on the
  // title's files (the achievements and content runs); a failure to write the
  // title's achievement list then fails the image load.
  uint8_t headless = 0;
};

// [SECTION] Runtime

// Statuses: 0 is success, 0x40000000 and above a failure.
inline constexpr uint32_t kStatusSuccess = 0;
inline constexpr uint32_t kStatusUnsuccessful = 0xC0000001;
inline constexpr uint32_t kStatusNoMemory = 0xC0000017;
inline constexpr uint32_t kStatusObjectNameNotFound = 0xC0000034;
inline constexpr uint32_t kStatusInvalidImageFormat = 0xC000007B;
inline constexpr uint32_t kStatusInvalidDeviceState = 0xC0000184;
constexpr bool StatusFailed(uint32_t status) {
  return status >= 0x40000000u;
}

class Runtime {
 public:
  Runtime(std::filesystem::path game_data, std::filesystem::path user_data,
          std::filesystem::path update_data, std::filesystem::path cache,
          std::filesystem::path metadata);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void set_app_context(ui::WindowedAppContext* context) { app_context_ = context; }
  void set_window(ui::Window* window) { window_ = window; }
  // Also handed to the kernel state, where a renderer finds it.
  void set_imgui_drawer(ui::ImGuiDrawer* drawer);
  ui::WindowedAppContext* app_context() const { return app_context_; }
  ui::Window* window() const { return window_; }
  ui::ImGuiDrawer* imgui_drawer() const { return imgui_drawer_; }

  // Guest memory, the kernel and the systems of `config`; the graphics
  // system is connected to guest memory and started, and the image's
  // function table is installed. The form without an
  // image serves runs that never execute guest code. Once only.
  uint32_t Setup(RuntimeConfig config);
  uint32_t Setup(const PPCImageInfo& image, RuntimeConfig config);

  // Loads the title's executable (a guest path, "game:\default.xex"): reads
  // its header for the entry point and the title id and writes the title's
  // achievement list into the user data's "achievements" folder.
  uint32_t LoadXexImage(std::string_view guest_path);

  // The title's main guest thread, suspended, as a reference the caller
  // releases; null when no image with an entry point is loaded or its entry
  // is not a translated function.
  system::XThread* PrepareModuleLaunch();

  const std::filesystem::path& game_data_folder() const { return game_data_; }
  const std::filesystem::path& user_data_folder() const { return user_data_; }
  const std::filesystem::path& update_data_folder() const { return update_data_; }
  const std::filesystem::path& cache_folder() const { return cache_; }
  const std::filesystem::path& metadata_folder() const { return metadata_; }

  memory::Memory* memory() const { return memory_.get(); }
  system::KernelState* kernel_state() const { return kernel_state_.get(); }
  system::IGraphicsSystem* graphics_system() const { return graphics_system_.get(); }
  system::IAudioSystem* audio_system() const { return audio_system_.get(); }
  input::IInputSystem* input_system() const { return input_system_.get(); }
  kernel::AchievementManager* achievement_manager() { return &achievement_manager_; }
  const std::string& gpu_plugin() const { return gpu_plugin_; }
  // The entry point of the loaded image; 0 before one is loaded.
  uint32_t entry_point() const { return entry_point_; }

 private:
  uint32_t SetupCommon(RuntimeConfig config);

  std::filesystem::path game_data_;
  std::filesystem::path user_data_;
  std::filesystem::path update_data_;
  std::filesystem::path cache_;
  std::filesystem::path metadata_;
  ui::WindowedAppContext* app_context_ = nullptr;
  ui::Window* window_ = nullptr;
  ui::ImGuiDrawer* imgui_drawer_ = nullptr;
  const PPCImageInfo* image_ = nullptr;
  bool set_up_ = false;
  bool headless_ = false;
  std::string gpu_plugin_;
  uint32_t entry_point_ = 0;
  // Destroyed in reverse order: the systems stop before the kernel and
  // memory they use go away.
  std::unique_ptr<memory::Memory> memory_;
  kernel::AchievementManager achievement_manager_;
  std::unique_ptr<kernel::ContentManager> content_manager_;
  std::unique_ptr<system::KernelState> kernel_state_;
  std::unique_ptr<system::IGraphicsSystem> graphics_system_;
  std::unique_ptr<system::IAudioSystem> audio_system_;
  std::unique_ptr<input::IInputSystem> input_system_;
};

// [SECTION] Kernel set-up

namespace kernel {

// The kernel initialiser of every run: hands the runtime's achievement
// manager to the kernel.
void InitializeKernel(Runtime& runtime, system::KernelState& kernel_state);

namespace crt {
// Starts the guest C-runtime heap of `size_mb` MiB; false when the size is not
// above 0 or the guest address space has no room for it.
bool InitHeap(int32_t size_mb, memory::Memory* memory);
}  // namespace crt

}  // namespace kernel

}  // namespace duv
