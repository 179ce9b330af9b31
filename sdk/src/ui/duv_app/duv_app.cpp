/*
 * Runs the application from start to exit: it settles folders, options and logging, then either
 * does a single job and quits or sets up the presentation, builds the runtime and starts the guest
 * program. OnInitialize drives these steps in a fixed order, with hooks between them whose
 * defaults do little. The launch may pause for a choice of paths and go on through a callback. A
 * separate thread waits for the guest to end and asks the UI thread to quit, while closing the
 * window ends the process directly. OnDestroy takes things down so that users go before what they
 * use.
 */
#include "duv/duv_app.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "duv/content.h"
#include "duv/cvar.h"
#include "duv/file_probe.h"
#include "duv/filesystem.h"
#include "duv/input.h"
#include "duv/key_binds.h"
#include "duv/message_box.h"
#include "duv/runtime_options.h"

namespace duv {
namespace {

// A guest path, not a host one. RunSpecial loads it as it stands, while ConstructRuntime lets
// ConfigureEntryPoint replace it.
constexpr std::string_view kEntryPath = "game:\\default.xex";

// The log can be absent, for example before logging is set up, and the message is then dropped.
// The same holds for the two helpers below.
template <typename... Args>
void LogError(fmt::format_string<Args...> format, Args&&... args) {
  if (auto* log = CoreLog()) log->error(format, std::forward<Args>(args)...);
}
template <typename... Args>
void LogInfo(fmt::format_string<Args...> format, Args&&... args) {
  if (auto* log = CoreLog()) log->info(format, std::forward<Args>(args)...);
}
template <typename... Args>
void LogDebug(fmt::format_string<Args...> format, Args&&... args) {
  if (auto* log = CoreLog()) log->debug(format, std::forward<Args>(args)...);
}

// A start-up failure the user must act on: logged and shown.
void ReportToUser(const std::string& message) {
  // The text is passed as an argument, so braces in a path or an error message are not taken for
  // format fields.
  LogError("{}", message);
  ShowSimpleMessageBox(MessageBoxKind::kError, message);
}

std::filesystem::path OptionPath(const std::string& text) {
  return to_path(text);
}

}  // namespace

// The static is initialised on the first call, so the category is registered once however many
// callers there are, even from several threads.
LogCategoryId CoreLogCategory() {
  static const LogCategoryId id = RegisterLogCategory("core");
  return id;
}

DuvApp::DuvApp(ui::WindowedAppContext& app_context, std::string_view name,
               const PPCImageInfo& image, std::string_view extra)
    : ui::WindowedApp(app_context, name, extra), image_info_(image) {}

// The sink is null when set-up stopped before creating it.
DuvApp::~DuvApp() {
  // The console's ring lives as long as the frame; the loggers let go of it.
  if (log_capture_sink_) RemoveSink(log_capture_sink_);
}

// Steps with nothing to do in the frame.
void DuvApp::ConfigureGpuPlugin(RuntimeConfig&) {}
void DuvApp::ConfigureEntryPoint(std::string&) {}
void DuvApp::OnRuntimeReady() {}

void DuvApp::OnRuntimeShutdown() {}
void DuvApp::CreateDialogs(ui::ImGuiDrawer*) {}
void DuvApp::DestroyDialogs() {}
void DuvApp::ConfigurePaths(PathConfig&) {}
void DuvApp::ConfigureLogging(LogConfig&) {}
void DuvApp::ConfigureFonts(ImFontAtlas&) {}
void DuvApp::ConfigureStyle(ImGuiStyle&, ui::Style&) {}
void DuvApp::OnEnvironmentReady() {}
// Returning true means a tool did the work, and OnInitialize then quits without a window or a
// game.
bool DuvApp::RunToolMode() {
  return false;
}
void DuvApp::OnImageLoaded() {}
void DuvApp::OnPreLaunch() {}
void DuvApp::OnGuestThreadStarting(system::XThread*) {}
void DuvApp::OnGuestThreadExit(system::XThread*) {}
std::unique_ptr<ui::ImmediateDrawer> DuvApp::CreateImmediateDrawer() {
  return nullptr;
}
void DuvApp::OnLogicalSizeChanged(uint32_t, uint32_t) {}
void DuvApp::OnOutputSizeChanged(uint32_t, uint32_t) {}
bool DuvApp::AllowClose() {
  return true;
}
void DuvApp::OnFocusChanged(bool) {}
void DuvApp::OnDpiChanged(float) {}
void DuvApp::OnMonitorChangedStep() {}
void DuvApp::OnFullscreenChangedStep() {}

// The default accepts the paths at once and ignores the callback. An override that needs to ask
// first returns an empty optional and calls the callback later with the chosen paths.
std::optional<PathConfig> DuvApp::ResolveLaunchPaths(const PathConfig& paths,
                                                     std::function<void(PathConfig)>) {
  return paths;
}

// Returns false only when set-up itself fails. The two special jobs take priority over tool mode,
// and none of the three reaches SetupPresentation.
bool DuvApp::OnInitialize() {
  if (!SetupEnvironment()) return false;
  if (cvar::Query<bool>("achievements_cache_only")) {
    // A failed job is recorded but not returned as false, so the run still ends through the
    // ordinary quit below.
    if (!RunSpecial(SpecialRun::kAchievements)) MarkRunFailed();
  } else if (!cvar::Query<std::string>("install_content").empty()) {
    if (!RunSpecial(SpecialRun::kContent)) MarkRunFailed();
  } else if (!RunToolMode()) {
    if (!SetupPresentation()) return false;
    std::optional<PathConfig> paths = ResolveLaunchPaths(launch_paths_, MakeResumeCallback());
    // The launch is on hold: the application keeps running until the resume callback continues it.
    if (!paths) return true;
    if (!ConstructRuntime(*paths)) return false;
    LaunchModule();
    return true;
  }
  app_context().RequestDeferredQuit();
  return true;
}

// The order matters: paths first, because they locate the configuration file, then that file, then
// logging, whose options it may set. Only an unreadable configuration file stops the start; a
// missing one is accepted.
bool DuvApp::SetupEnvironment() {
  const std::filesystem::path executable_folder = filesystem::GetExecutableFolder();
  PathConfig config;
  const std::string& game_data_root = cvar::FLAGS_game_data_root_storage_();
  const std::string& user_data_root = cvar::FLAGS_user_data_root_storage_();
  const std::string& update_data_root = cvar::FLAGS_update_data_root_storage_();
  const std::string& cache_root = cvar::FLAGS_cache_root_storage_();
  const std::string& metadata_root = cvar::FLAGS_metadata_root_storage_();
  if (!game_data_root.empty()) config.game_data = OptionPath(game_data_root);
  config.user_data = !user_data_root.empty() ? OptionPath(user_data_root)
                                             : filesystem::GetUserFolder() / to_path(name());
  // Derived before ConfigurePaths runs, so a hook that changes user_data has to move the cache
  // itself if it should follow.
  config.cache = !cache_root.empty() ? OptionPath(cache_root) : config.user_data / "cache";
  if (!update_data_root.empty()) config.update_data = OptionPath(update_data_root);
  if (!metadata_root.empty()) config.metadata = OptionPath(metadata_root);
  config.config_file = executable_folder / to_path(name() + ".toml");

  // The hook sees the defaults and command-line choices already filled in and has the last word on
  // them.
  ConfigurePaths(config);

  game_data_folder_ = config.game_data;
  user_data_folder_ = config.user_data;
  update_data_folder_ = config.update_data;
  cache_folder_ = config.cache;
  metadata_folder_ = config.metadata;
  config_file_path_ = config.config_file;
  // This move empties config, so it comes after the copies into the members.
  launch_paths_ = std::move(config);

  FileProbe config_probe = ProbeFile(config_file_path_);
  if (config_probe.kind == FileProbe::kError) {
    ReportToUser(fmt::format("Cannot read the configuration file {}: {}",
                             path_to_utf8(config_file_path_), config_probe.error.message()));
    return false;
  }
  const bool config_exists = config_probe.kind != FileProbe::kMissing;
  // Loaded before the log options are read below, so that they pick up values from the file.
  if (config_exists) cvar::LoadConfig(config_file_path_);

  std::string level = cvar::FLAGS_log_level_storage_();
  // The verbose option raises only the level info; a level such as error or debug stays as chosen.
  if (cvar::FLAGS_log_verbose_storage_() && level == "info") level = "trace";
  LogConfig log_config = BuildLogConfig(level, ParseCategoryLevelsFromConfig(config_file_path_));
  log_config.application_name = name();
  log_config.log_folder = executable_folder / "logs";
  ConfigureLogging(log_config);
  // Applied after the hook, so log options set by the user win over what ConfigureLogging chose.
  ApplyLogCvarOverrides(log_config);
  InitLogging(log_config);
  RegisterLogLevelCallback();
  // Command-line options that no option has, or values an option refused,
  // were ignored: one line each, in the log and on standard error.
  for (const std::string& warning : cvar::TakeCommandLineWarnings()) {
    if (auto* log = CoreLog()) log->warn("{}", warning);
    // Standard error is used only when the console log would not show the line, which avoids
    // printing it twice.
    if (!log_config.console || !CoreLog()) std::fprintf(stderr, "%s\n", warning.c_str());
  }

  log_capture_sink_ = std::make_shared<LogCaptureSink>();
  AddSink(log_capture_sink_);

  OnEnvironmentReady();

  // Reported here and not at the load itself, because the log did not exist yet at that point.
  if (config_exists) LogDebug("Loaded config: {}", path_to_utf8(config_file_path_.filename()));
  LogDebug("{} starting", name());
  if (!game_data_folder_.empty()) LogDebug("  Game directory: {}", path_to_utf8(game_data_folder_));
  if (!user_data_folder_.empty()) LogDebug("  User data:      {}", path_to_utf8(user_data_folder_));
  if (!update_data_folder_.empty()) {
    LogDebug("  Update data:    {}", path_to_utf8(update_data_folder_));
  }
  LogDebug("  Cache root:     {}", path_to_utf8(cache_folder_));
  if (!metadata_folder_.empty()) LogDebug("  Metadata root:  {}", path_to_utf8(metadata_folder_));
  return true;
}

// Does one job in a headless runtime and tells whether it worked. Both jobs need the game's
// executable loaded first.
bool DuvApp::RunSpecial(SpecialRun run) {
  const std::string_view tag =
      run == SpecialRun::kAchievements ? "achievements_cache_only" : "install_content";
  if (game_data_folder_.empty() || user_data_folder_.empty()) {
    LogError("{}: the game data or user data folder is not set", tag);
    return false;
  }
  // A local runtime, separate from runtime_, which is destroyed on every return path.
  Runtime runtime(game_data_folder_, user_data_folder_, update_data_folder_, cache_folder_,
                  metadata_folder_);
  RuntimeConfig config;
  config.kernel_initializer = &kernel::InitializeKernel;
  config.headless = 1;
  uint32_t status = runtime.Setup(std::move(config));
  if (StatusFailed(status)) {
    LogError("{}: runtime setup failed: {:08X}", tag, status);
    return false;
  }
  status = runtime.LoadXexImage(kEntryPath);
  if (StatusFailed(status)) {
    LogError("{}: failed to load the executable: {:08X}", tag, status);
    return false;
  }
  // Nothing is written in this branch; it only reports what the steps above produced.
  if (run == SpecialRun::kAchievements) {
    LogInfo("achievements_cache_only: {} achievements written to {}",
            runtime.achievement_manager()->achievements().size(),
            path_to_utf8(user_data_folder_ / "achievements"));
    return true;
  }
  const std::filesystem::path package = to_path(cvar::Query<std::string>("install_content"));
  system::KernelState* kernel_state = runtime.kernel_state();
  kernel::ContentManager* content = kernel_state ? kernel_state->content_manager() : nullptr;
  // A missing kernel state and a missing content manager are reported alike, with a fixed status
  // because no install call gave one.
  if (!content) {
    LogError("install_content: {} not installed: {:08X}", path_to_utf8(package),
             kStatusInvalidDeviceState);
    return false;
  }
  std::string message;
  status = content->InstallContent(package, &message);
  // Any value other than zero counts as failure here, unlike the StatusFailed tests above. The
  // message is extra detail and may be empty.
  if (status != 0) {
    LogError("install_content: {} not installed: {:08X}", path_to_utf8(package), status);
    if (!message.empty()) LogError("install_content: {}", message);
    return false;
  }
  LogInfo("install_content: {} installed for title {:08X} in {}", path_to_utf8(package),
          kernel_state->title_id(), path_to_utf8(user_data_folder_));
  return true;
}

// Builds the runtime for the given paths and loads the game, but starts no guest code;
// LaunchModule does that. It is called from OnInitialize or later from the resume callback, so it
// checks the paths itself.
bool DuvApp::ConstructRuntime(const PathConfig& paths) {
  if (paths.game_data.empty()) {
    ReportToUser("--game_data_root was not provided.");
    return false;
  }
  FileProbe game_probe = ProbeFile(paths.game_data);
  if (game_probe.kind == FileProbe::kError) {
    ReportToUser(fmt::format("--game_data_root cannot be read: {}: {}",
                             path_to_utf8(paths.game_data), game_probe.error.message()));
    return false;
  }
  if (game_probe.kind != FileProbe::kDirectory) {
    ReportToUser(fmt::format("--game_data_root does not exist: {}", path_to_utf8(paths.game_data)));
    return false;
  }

  // The paths may have come through the resume callback and differ from those of SetupEnvironment,
  // so the members are set again.
  game_data_folder_ = paths.game_data;
  user_data_folder_ = paths.user_data;
  update_data_folder_ = paths.update_data;
  cache_folder_ = paths.cache;
  metadata_folder_ = paths.metadata;

  // The old runtime is destroyed first; assigning directly would build the new one while the old
  // was still alive.
  runtime_.reset();
  runtime_ = std::make_unique<Runtime>(game_data_folder_, user_data_folder_, update_data_folder_,
                                       cache_folder_, metadata_folder_);
  // Set before Setup, so the runtime already knows its host objects while it initialises. The
  // window and drawer are lent as raw pointers, which OnDestroy takes back before deleting them.
  runtime_->set_app_context(&app_context());
  runtime_->set_window(window_.get());
  runtime_->set_imgui_drawer(imgui_drawer_.get());

  uint32_t status = runtime_->Setup(image_info_, std::move(runtime_config_));
  // A moved-from object has no promised contents, so it is put back to a known empty state.
  runtime_config_ = {};
  if (StatusFailed(status)) {
    LogError("Runtime setup failed: {:08X}", status);
    return false;
  }

  input::IInputSystem* input_system = runtime_->input_system();
  if (window_ && input_system) input_system->AttachWindow(window_.get());
  if (image_info_.kernel_hook) image_info_.kernel_hook(runtime_->kernel_state());

  if (input_system) {
    // The game's input is gated by window focus and open overlays, as GameMayReceiveInput decides
    // on each call.
    input_system->SetActiveCallback([this] { return GameMayReceiveInput(); });
    if (imgui_drawer_) {
      ui::QuitPromptInput prompt_input;
      // These lambdas hold a raw pointer and do not keep the input system alive.
      prompt_input.blocking = [input_system](bool blocking) {
        if (blocking) {
          input_system->AddUIInputBlocker();
        } else {
          input_system->RemoveUIInputBlocker();
        }
      };
      prompt_input.state = [input_system](uint32_t user_index, input::InputGamepad& gamepad) {
        input::InputState state{};
        // On failure gamepad is left untouched, and the return value tells the prompt to ignore
        // it.
        if (input_system->GetStateForUI(user_index, state) != 0) return false;
        gamepad = state.gamepad;
        return true;
      };
      ui::SetupQuitPrompt(imgui_drawer_.get(), &app_context(), std::move(prompt_input), [this] {
        if (window_ && window_->IsOpen()) window_->RequestClose();
      });
      input_system->SetHostInputFilter(&ui::QuitPromptInputFilter);
    }
  }

  std::string entry_path(kEntryPath);
  ConfigureEntryPoint(entry_path);
  // The guest path is mapped to a host file and probed before loading, so the user gets separate
  // messages for a file that is unreadable, one that is missing and one that fails to load.
  const std::filesystem::path entry_file = MapGuestPath(game_data_folder_, entry_path);
  FileProbe entry_probe = ProbeFile(entry_file);
  if (entry_probe.kind == FileProbe::kError) {
    ReportToUser(fmt::format("Entrypoint XEX cannot be read: {}: {}", path_to_utf8(entry_file),
                             entry_probe.error.message()));
    return false;
  }
  if (entry_probe.kind == FileProbe::kMissing || entry_probe.kind == FileProbe::kDirectory) {
    ReportToUser(fmt::format("Entrypoint XEX not found: {}", path_to_utf8(entry_file)));
    return false;
  }

  status = runtime_->LoadXexImage(entry_path);
  if (StatusFailed(status)) {
    ReportToUser(fmt::format("Failed to load XEX ({}): {:08X}", entry_path, status));
    return false;
  }

  OnImageLoaded();

  // The heap is set up only for images that ask for it, after the load and before OnRuntimeReady,
  // so that hook can count on it.
  if (image_info_.start_crt_heap == 1 &&
      !kernel::crt::InitHeap(cvar::FLAGS_duvcrt_heap_size_mb_storage_(), runtime_->memory())) {
    LogError("Failed to initialize duvcrt heap");
    return false;
  }

  OnRuntimeReady();
  return true;
}

// Without a window the game gets input freely; with one, it must exist natively and have focus.
bool DuvApp::GameMayReceiveInput() {
  if (window_ && (!window_->HasNativeWindow() || !window_->HasFocus())) return false;
  // An open overlay alone does not block the game, only one where ImGui wants the keyboard, as
  // when a text field is active.
  if (imgui_drawer_ && open_overlays_.load() > 0)
    return !imgui_drawer_->GetIO().WantCaptureKeyboard;
  return true;
}

// The callback must run on the UI thread, because it builds the runtime and quits there without
// switching threads. It captures this, so it must not outlive the app.
std::function<void(PathConfig)> DuvApp::MakeResumeCallback() {
  return [this](PathConfig paths) {
    // The choice may arrive after the window began to close, when starting a runtime would race
    // with the shutdown.
    if (closing_) return;
    if (ConstructRuntime(paths)) {
      LaunchModule();
    } else {
      MarkRunFailed();
      app_context().QuitFromUIThread();
    }
  };
}

// Queues the start on the UI thread instead of doing it in place. The runtime may have gone by the
// time the task runs, hence the null tests.
void DuvApp::LaunchModule() {
  app_context().CallInUIThreadDeferred([this] {
    if (!achievement_toast_) achievement_toast_ = CreateAchievementToast();
    system::KernelState* kernel_state = runtime_ ? runtime_->kernel_state() : nullptr;
    // An id of 0 means not registered, so a repeated launch does not register a second callback.
    if (achievement_callback_id_ == 0 && kernel_state && kernel_state->achievement_manager()) {
      // A weak pointer, because the callback can fire after OnDestroy has dropped the toast; the
      // event is then ignored.
      std::weak_ptr<ui::AchievementNotificationDialog> toast = achievement_toast_;
      achievement_callback_id_ = kernel_state->achievement_manager()->RegisterNotificationCallback(
          [toast](const kernel::AchievementEvent& event) {
            if (auto shown = toast.lock()) shown->Notify(event);
          });
    }

    // The last hook before the module's thread is prepared.
    OnPreLaunch();

    system::XThread* thread = runtime_ ? runtime_->PrepareModuleLaunch() : nullptr;
    if (!thread) {
      LogError("Failed to launch module");
      MarkRunFailed();
      app_context().QuitFromUIThread();
      return;
    }

    system::IGraphicsSystem* graphics = runtime_->graphics_system();
    // Shader storage is kept per title, so it needs both a cache folder and a known title id. It
    // is requested before the guest thread resumes.
    if (graphics && !runtime_->cache_folder().empty() && kernel_state->title_id() != 0) {
      LogInfo("Initializing shader storage for title {:08X}...", kernel_state->title_id());
      graphics->InitializeShaderStorage(runtime_->cache_folder(), kernel_state->title_id(), true);
    }

    OnGuestThreadStarting(thread);
    // The thread does not run until here, so OnGuestThreadStarting can still adjust it.
    thread->Resume();
    // The member must not hold a joinable thread at this point, since assigning over one
    // terminates the process.
    module_wait_thread_ = std::thread([this, thread] { ModuleWaitThread(thread); });
  });
}

// Runs on module_wait_thread_, so the wait does not block the UI. OnGuestThreadExit is therefore
// called off the UI thread.
void DuvApp::ModuleWaitThread(system::XThread* thread) {
  thread->Wait(0, 0, false, nullptr);
  OnGuestThreadExit(thread);
  LogInfo("Execution complete");
  // Quitting has to happen on the UI thread, so it is passed over. During a close the process is
  // already ending and nothing is queued.
  if (!closing_) app_context().CallInUIThread([this] { app_context().QuitFromUIThread(); });
  // Released last, because the hook above still uses the thread object.
  thread->Release();
}

// Ends the process from here, so the orderly teardown in OnDestroy does not follow on this path.
void DuvApp::OnClosing(ui::UIEvent&) {
  LogInfo("Window closing, shutting down...");
  // Set before the title is terminated, so the waiting thread does not ask for a quit when the
  // guest thread ends.
  closing_ = true;
  if (runtime_ && runtime_->kernel_state()) runtime_->kernel_state()->TerminateTitle();
  LogInfo("Title terminated; hard-exiting process.");
  input::mnk::ReleaseSystemShortcuts();
  // _Exit runs no destructors or exit handlers, so pending log lines must be written now and
  // system shortcuts given back before it.
  FlushLogging();
  std::_Exit(0);
}

bool DuvApp::OnCloseQuery(ui::UIEvent&) {
  return AllowClose();
}

void DuvApp::OnMonitorChanged(ui::UIEvent&) {
  OnMonitorChangedStep();
}

void DuvApp::OnFullscreenChanged(ui::UIEvent&) {
  OnFullscreenChangedStep();
}

void DuvApp::OnDpiChanged(ui::UIEvent&) {
  if (!window_) return;
  const uint32_t base = window_->GetBaseDpi();
  // A DPI of 0 means it is unknown and counts as the base, giving a scale of 1. With a base of 96,
  // a DPI of 144 gives 1.5.
  const uint32_t dpi = window_->GetDpi() != 0 ? window_->GetDpi() : base;
  OnDpiChanged(static_cast<float>(dpi) / static_cast<float>(base));
}

void DuvApp::OnResize(ui::UIEvent&) {
  if (!window_) return;
  const bool native = window_->HasNativeWindow();
  // Without a native window both sizes are reported as 0x0 and not as stale values.
  const uint32_t width = native ? window_->GetActualPhysicalWidth() : 0;
  const uint32_t height = native ? window_->GetActualPhysicalHeight() : 0;
  OnOutputSizeChanged(width, height);
  const uint32_t base = window_->GetBaseDpi();
  const uint32_t dpi = window_->GetDpi() != 0 ? window_->GetDpi() : base;
  // Logical size is rounded up so that it covers every physical pixel: 1921 pixels at 144 DPI over
  // a base of 96 give 1281, not 1280.
  OnLogicalSizeChanged((width * base + dpi - 1) / dpi, (height * base + dpi - 1) / dpi);
}

void DuvApp::OnFocusGained(ui::UIEvent&) {
  OnFocusChanged(true);
}

void DuvApp::OnFocusLost(ui::UIEvent&) {
  OnFocusChanged(false);
}

bool DuvApp::OnKey(ui::KeyEvent& event) {
  return ui::ProcessKeyEvent(event);
}

// Each object is detached from its users before it is deleted. The runtime goes last, because
// unregistering callbacks, the waiting thread and OnRuntimeShutdown still need it.
void DuvApp::OnDestroy() {
  DestroyDialogs();
  for (const char* bind :
       {"bind_debug_overlay", "bind_console", "bind_settings", "bind_achievements"}) {
    ui::UnregisterBind(bind);
  }
  // Option watches end before the overlays go, so a late option change cannot call into a deleted
  // dialog.
  for (cvar::ChangeCallbackId id : option_watches_)
    cvar::UnregisterChangeCallback(id);
  option_watches_.clear();

  system::KernelState* kernel_state = runtime_ ? runtime_->kernel_state() : nullptr;
  // Needs the kernel state, and so has to run while runtime_ is alive.
  if (achievement_callback_id_ != 0 && kernel_state && kernel_state->achievement_manager()) {
    kernel_state->achievement_manager()->UnregisterCallback(achievement_callback_id_);
  }
  achievement_callback_id_ = 0;

  achievement_toast_.reset();
  achievements_overlay_.reset();
  settings_.reset();
  console_.reset();
  debug_overlay_.reset();
  open_overlays_ = 0;

  // The renderer finds the drawer through the runtime: it is taken away
  // there before it goes.
  if (runtime_) runtime_->set_imgui_drawer(nullptr);
  if (imgui_drawer_) {
    // The drawer lets go of the presenter and the immediate drawer first, since the latter is
    // deleted right after it.
    imgui_drawer_->SetPresenter(nullptr);
    imgui_drawer_->SetImmediateDrawer(nullptr);
    imgui_drawer_.reset();
  }
  if (immediate_drawer_) {
    immediate_drawer_->SetPresenter(nullptr);
    immediate_drawer_.reset();
  }

  if (runtime_) {
    // The window is deleted further down, so the runtime must drop its pointer before that.
    runtime_->set_window(nullptr);
    runtime_->set_imgui_drawer(nullptr);
  }
  if (window_) window_->SetPresenter(nullptr);

  // Blocks until the guest thread has ended. Without the join, that thread could touch a deleted
  // runtime, and destroying a joinable std::thread terminates the process.
  if (module_wait_thread_.joinable()) module_wait_thread_.join();
  OnRuntimeShutdown();

  if (window_) {
    // The window holds this object in two listener lists, and both entries are removed before the
    // window is destroyed.
    window_->RemoveInputListener(this);
    window_->RemoveListener(this);
    window_.reset();
  }
  runtime_.reset();
}

}  // namespace duv
