// The application frame: one run of a game program as a fixed sequence of
// steps on the runtime.
//
//   environment     data folders, configuration file, logging
//   then one of     the achievements run | the content run | a tool mode |
//                   presentation (window, GPU plug-in, overlays), runtime
//                   with the translated image, the title's executable, the
//                   main guest thread launched from the UI thread and waited
//                   for on a thread of its own
//   quit            the message loop ends; closing the window ends the
//                   process at once
//
// [SECTION] The "core" log category
// [SECTION] DuvApp: construction, accessors, run result
// [SECTION] Steps a game's class overrides
// [SECTION] Steps of the sequence itself
//
// Every step runs on the UI thread except OnGuestThreadExit (the module wait
// thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "duv/app_context.h"
#include "duv/cvar.h"
#include "duv/dialogs.h"
#include "duv/imgui_drawer.h"
#include "duv/log_capture_sink.h"
#include "duv/logging.h"
#include "duv/runtime.h"
#include "duv/window.h"

namespace duv {

// [SECTION] The "core" log category

// The category of the frame's log lines and of the game host's and the
// renderer's; registered on first use.
LogCategoryId CoreLogCategory();
// Its logger, or null when it logs nothing.
inline spdlog::logger* CoreLog() {
  return GetLoggerRaw(CoreLogCategory());
}

// [SECTION] DuvApp

class DuvApp : public ui::WindowedApp, public ui::WindowListener, public ui::WindowInputListener {
 public:
  // Exit code of a run whose work failed after the message loop started
  // (a special run, a deferred runtime construction, the module launch).
  static constexpr int kRunFailedExitCode = 1;

  DuvApp(ui::WindowedAppContext& app_context, std::string_view name, const PPCImageInfo& image,
         std::string_view extra = {});
  ~DuvApp() override;

  bool OnInitialize() override;
  void OnDestroy() override;

  // 0 unless the run failed after OnInitialize returned true; the entry then
  // exits with this code instead of the message loop's.
  int run_exit_code() const { return run_exit_code_.load(); }

  const PPCImageInfo& image_info() const { return image_info_; }
  const PathConfig& launch_paths() const { return launch_paths_; }
  Runtime* runtime() const { return runtime_.get(); }
  ui::Window* window() const { return window_.get(); }
  ui::ImGuiDrawer* imgui_drawer() const { return imgui_drawer_.get(); }
  const std::filesystem::path& game_data_folder() const { return game_data_folder_; }
  const std::filesystem::path& user_data_folder() const { return user_data_folder_; }
  const std::filesystem::path& update_data_folder() const { return update_data_folder_; }
  const std::filesystem::path& cache_folder() const { return cache_folder_; }
  const std::filesystem::path& metadata_folder() const { return metadata_folder_; }
  const std::filesystem::path& config_file_path() const { return config_file_path_; }

  // The provider the debug overlay shows; handed to an open overlay too.
  void SetFrameStatsProvider(ui::FrameStatsProvider provider);

 protected:
  // [SECTION] Steps a game's class overrides (empty unless noted)
  virtual void ConfigureGpuPlugin(RuntimeConfig& config);
  virtual void ConfigureEntryPoint(std::string& entry_path);
  virtual void OnRuntimeReady();
  // The game's threads are done; the window and the runtime go next.
  virtual void OnRuntimeShutdown();
  virtual void CreateDialogs(ui::ImGuiDrawer* drawer);
  virtual void DestroyDialogs();
  virtual void ConfigurePaths(PathConfig& paths);
  virtual void ConfigureLogging(LogConfig& config);
  // The paths to launch with now, or none to launch later through `resume`.
  // The frame's: the given paths, now.
  virtual std::optional<PathConfig> ResolveLaunchPaths(const PathConfig& paths,
                                                       std::function<void(PathConfig)> resume);
  virtual void ConfigureFonts(ImFontAtlas& atlas);
  virtual void ConfigureStyle(ImGuiStyle& imgui_style, ui::Style& style);
  virtual void OnEnvironmentReady();
  // True when a tool mode ran; the frame then quits. The frame's: false.
  virtual bool RunToolMode();
  virtual void OnImageLoaded();
  virtual void OnPreLaunch();
  virtual void OnGuestThreadStarting(system::XThread* thread);
  virtual void OnGuestThreadExit(system::XThread* thread);
  // The frame's: none.
  virtual std::unique_ptr<ui::ImmediateDrawer> CreateImmediateDrawer();
  virtual void OnLogicalSizeChanged(uint32_t width, uint32_t height);
  virtual void OnOutputSizeChanged(uint32_t width, uint32_t height);
  // The frame's: true.
  virtual bool AllowClose();
  virtual void OnFocusChanged(bool gained);
  virtual void OnDpiChanged(float scale);
  virtual void OnMonitorChangedStep();
  virtual void OnFullscreenChangedStep();
  virtual std::unique_ptr<ui::ImGuiDialog> CreateAchievementsOverlay();
  virtual std::unique_ptr<ui::AchievementNotificationDialog> CreateAchievementToast();

  // [SECTION] Steps of the sequence itself
  // Folders, configuration file, logging. False (after telling the user)
  // when the configuration file's folder cannot be read.
  virtual bool SetupEnvironment();
  // The runtime with the translated image and the title's executable loaded.
  virtual bool ConstructRuntime(const PathConfig& paths);
  // Runtime configuration, GPU plug-in, window, overlays.
  virtual bool SetupPresentation();
  // Queues the launch of the title's main thread on the UI thread.
  virtual void LaunchModule();

  // The callback handed to ResolveLaunchPaths. UI thread.
  std::function<void(PathConfig)> MakeResumeCallback();

  // The configuration the runtime is set up with; SetupPresentation fills it.
  RuntimeConfig& runtime_config() { return runtime_config_; }

  // Marks the run as failed: the process exits with kRunFailedExitCode.
  void MarkRunFailed() { run_exit_code_ = kRunFailedExitCode; }

  // WindowListener
  void OnClosing(ui::UIEvent& event) override;
  bool OnCloseQuery(ui::UIEvent& event) override;
  void OnMonitorChanged(ui::UIEvent& event) override;
  void OnFullscreenChanged(ui::UIEvent& event) override;
  void OnDpiChanged(ui::UIEvent& event) override;
  void OnResize(ui::UIEvent& event) override;
  void OnFocusGained(ui::UIEvent& event) override;
  void OnFocusLost(ui::UIEvent& event) override;
  // WindowInputListener
  bool OnKey(ui::KeyEvent& event) override;

 private:
  // The two special runs share one shape.
  enum class SpecialRun { kAchievements, kContent };
  bool RunSpecial(SpecialRun run);
  void SetupOverlays(ui::Presenter* presenter, ui::ImmediateDrawer* immediate_drawer);
  void WatchOption(std::string_view name, std::function<void(const std::string&)> handler);
  void ToggleOverlay(std::unique_ptr<ui::ImGuiDialog>& dialog,
                     const std::function<std::unique_ptr<ui::ImGuiDialog>()>& create);
  bool GameMayReceiveInput();
  void ModuleWaitThread(system::XThread* thread);

  PPCImageInfo image_info_;
  PathConfig launch_paths_;
  RuntimeConfig runtime_config_;
  std::filesystem::path game_data_folder_;
  std::filesystem::path user_data_folder_;
  std::filesystem::path update_data_folder_;
  std::filesystem::path cache_folder_;
  std::filesystem::path metadata_folder_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<ui::Window> window_;
  std::thread module_wait_thread_;
  std::atomic<bool> closing_{false};
  std::unique_ptr<ui::ImmediateDrawer> immediate_drawer_;
  std::unique_ptr<ui::ImGuiDrawer> imgui_drawer_;
  std::shared_ptr<LogCaptureSink> log_capture_sink_;
  std::unique_ptr<ui::ImGuiDialog> debug_overlay_;
  std::unique_ptr<ui::ImGuiDialog> console_;
  std::unique_ptr<ui::ImGuiDialog> settings_;
  std::unique_ptr<ui::ImGuiDialog> achievements_overlay_;
  // Read by the input-activity rule on the threads that read input.
  std::atomic<uint32_t> open_overlays_{0};
  std::shared_ptr<ui::AchievementNotificationDialog> achievement_toast_;
  uint64_t achievement_callback_id_ = 0;
  ui::FrameStatsProvider frame_stats_provider_;
  std::filesystem::path config_file_path_;
  std::vector<cvar::ChangeCallbackId> option_watches_;
  std::atomic<int> run_exit_code_{0};
};

}  // namespace duv
