/*
 * Fits the game into the runtime's application frame by overriding its hooks for set-up, paths,
 * dialogs, tool runs and shutdown. SetupEnvironment ties the start-up checks together and refuses
 * the start by returning false; ConfigurePaths leaves its failure in path_error_ for it.
 * OnRuntimeReady starts the renderer and installs the tap gate, and OnRuntimeShutdown stops the
 * renderer before the things it uses are gone.
 */
#include "tamba_app/tamba_app.h"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "duv/cvar.h"
#include "duv/filesystem.h"
#include "duv/input.h"
#include "duv/logging.h"
#include "image.h"
#include "options/launcher_options.h"
#include "tamba_app/game_profile.h"
#include "tamba_app/seams.h"

namespace tamba {
namespace {

// A quarter of a second, in the nanoseconds that the tap stamps use.
constexpr int64_t kTapWindowNs = 250'000'000;

}  // namespace

TambaApp::TambaApp(duv::ui::WindowedAppContext& app_context, const duv::PPCImageInfo& image,
                   const StartupDialogs& dialogs)
    : duv::DuvApp(app_context, "tamba", image, {}), dialogs_(dialogs) {}

TambaApp::~TambaApp() {
  side_bar_dialog_.reset();
}

bool TambaApp::SetupEnvironment() {
  const std::filesystem::path executable_folder = duv::filesystem::GetExecutableFolder();
  // The file is completed before the frame's own set-up runs, while its result waits until after
  // that to be reported.
  const ConfigFileResult config = EnsureConfigFile(executable_folder / "tamba.toml");
  if (!DuvApp::SetupEnvironment()) return false;
  spdlog::logger* log = duv::CoreLog();
  // A program folder the game may not write to, or a tamba.toml it cannot
  // read, keeps the runtime's defaults; one it may not even read stops the
  // start (the frame has said so).
  ReportConfigFile(config);
  if (path_error_) {
    if (log) log->error("[startup] {}", *path_error_);
    dialogs_.error(kGameTitle, *path_error_);
    return false;
  }
  if (log) {
    log->info("[startup] User data: {}", duv::path_to_utf8(user_data_folder()));
    log->info("[startup] {}", RendererVersionText());
  }
  // The tests run from left to right, so a cache-only run or a tool run never reaches the check or
  // its message boxes.
  if (!duv::cvar::Query<bool>("achievements_cache_only") && !RendererToolRequested() &&
      !CheckGameFiles(game_data_folder(), dialogs_)) {
    return false;
  }
  LoadLauncherOptions(executable_folder / "tamba_options.toml", GpuPluginPath(executable_folder));
  return true;
}

void TambaApp::ConfigurePaths(duv::PathConfig& paths) {
  if (paths.game_data.empty()) {
    StartupResult result;
    paths.game_data = FindGameData(DefaultGameDataSearch(), result);
    // This hook returns nothing, so the reason is stored for SetupEnvironment to show.
    if (!result.ok) path_error_ = result.message;
  }
  SetupDataRoots(duv::filesystem::GetExecutableFolder(), paths.user_data, paths.cache);
  // Comes after SetupDataRoots, which may have replaced paths.user_data.
  UseLauncherProfile(paths.user_data);
}

void TambaApp::ConfigureGpuPlugin(duv::RuntimeConfig& config) {
  if (config.gpu_plugin.empty()) config.gpu_plugin = "xenos";
}

void TambaApp::OnRuntimeShutdown() {
  if (StopRenderer()) return;
  // The renderer's thread still uses the runtime, the window and the
  // device, which go from here on: the process ends at once instead, with
  // the status the run would have ended with.
  duv::FlushLogging();
  std::_Exit(run_exit_code());
}

void TambaApp::OnRuntimeReady() {
  duv::ui::Window* game_window = window();
  if (game_window) game_window->SetTitle(std::string(kGameTitle));
  duv::Runtime* game_runtime = runtime();
  // Without a runtime the renderer is still called, with a null graphics system and an empty cache
  // path.
  StartRenderer(GameProfile(), game_runtime ? game_runtime->graphics_system() : nullptr,
                game_window, game_runtime ? game_runtime->cache_folder() : std::filesystem::path());
  if (game_window) {
    const bool native = game_window->HasNativeWindow();
    // Before the native window exists there is no physical size to ask for, and 0 by 0 stands for
    // unknown.
    SetOutputSize(native ? game_window->GetActualPhysicalWidth() : 0,
                  native ? game_window->GetActualPhysicalHeight() : 0);
  }
  duv::input::mnk::SetTapGate(&TapGate);
}

void TambaApp::CreateDialogs(duv::ui::ImGuiDrawer* drawer) {
  side_bar_dialog_ = CreateSideBarDialog(drawer);
}

void TambaApp::DestroyDialogs() {
  side_bar_dialog_.reset();
}

bool TambaApp::RunToolMode() {
  if (!RendererToolRequested()) return false;
  RunRendererTool(GameProfile(), game_data_folder(), cache_folder());
  return true;
}

void TambaApp::OnGuestThreadExit(duv::system::XThread*) {
  duv::Runtime* game_runtime = runtime();
  duv::system::KernelState* kernel_state = game_runtime ? game_runtime->kernel_state() : nullptr;
  if (!kernel_state) return;
  duv::system::KernelModule* xam = kernel_state->GetKernelModule("xam.xex");
  if (!xam) return;
  if (auto* log = duv::CoreLog()) {
    const duv::system::LoaderData& loader = xam->loader_data();
    log->info("[tamba] Title exited. launch_path='{}' flags=0x{:X} launch_data={} bytes",
              loader.launch_path, loader.launch_flags, loader.launch_data.size());
  }
  // Gives back the module reference from GetKernelModule. It comes last because `loader` refers to
  // data obtained from the module; the early returns above hold no reference.
  xam->Release();
}

void TambaApp::OnOutputSizeChanged(uint32_t width, uint32_t height) {
  SetOutputSize(width, height);
}

std::unique_ptr<duv::DuvApp> CreateApp(duv::ui::WindowedAppContext& app_context) {
  return std::make_unique<TambaApp>(app_context, image::kImageInfo);
}

// The window's end is exclusive: a stamp of 1,000,000,000 is open at 1,249,999,999 and shut at
// 1,250,000,000. A stamp of 0 means no tap yet and must be ruled out, or the gate would open while
// the clock itself is still below the window's length.
bool TapGateOpenAt(int64_t stamp_ns, int64_t now_ns) {
  return stamp_ns != 0 && now_ns - stamp_ns < kTapWindowNs;
}

bool TapGate() {
  // Has to be the steady clock in nanoseconds, as the tap stamp is; times from two different
  // clocks cannot be subtracted.
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  return TapGateOpenAt(TapTimeStampNs(), now);
}

}  // namespace tamba
