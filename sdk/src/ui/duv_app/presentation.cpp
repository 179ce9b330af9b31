// The frame's presentation: runtime configuration, GPU plug-in, window,
// overlays with their key binds, and the window options followed at run time.
#include <fmt/format.h>

#include "duv/cvar.h"
#include "duv/cvar_define.h"
#include "duv/duv_app.h"
#include "duv/key_binds.h"
#include "duv/message_box.h"
#include "duv/runtime_options.h"

namespace duv {
namespace {

constexpr std::string_view kBuildTag = "[diradod-v0.10.0.0-dev.unknown-Release]";
constexpr uint32_t kOverlayZOrder = 64;

// Registration data of one overlay key; debug is passed on as the last argument of RegisterBind.
struct BindRow {
  const char* name;
  const char* default_key;
  const char* description;
  bool debug;
};
constexpr BindRow kDebugOverlayBind = {"bind_debug_overlay", "F3", "Toggle debug overlay", true};
constexpr BindRow kConsoleBind = {"bind_console", "Backtick", "Toggle console overlay", true};
constexpr BindRow kSettingsBind = {"bind_settings", "F4", "Toggle settings overlay", true};
constexpr BindRow kAchievementsBind = {"bind_achievements", "F7", "Toggle achievements overlay",
                                       false};

// Both dimensions are resolved again from the configuration, so a change of one option needs no
// knowledge of the other.
void ResizeFromOptions(ui::Window& window) {
  uint32_t width = 0;
  uint32_t height = 0;
  ui::Window::ResolveConfiguredLogicalSize(width, height);
  window.SetDesiredLogicalSize(width, height);
}

}  // namespace

// Builds the graphics system, then the window, then the overlays, because each stage uses the one
// before it. Returns false at the first failure, leaving what was already built in the members.
bool DuvApp::SetupPresentation() {
  runtime_config_.gpu_plugin = cvar::Query<std::string>("gpu_plugin");
  runtime_config_.audio_factory = &audio::sdl::SDLAudioSystem::Create;
  runtime_config_.input_factory = &input::CreateDefaultInputSystem;
  runtime_config_.kernel_initializer = &kernel::InitializeKernel;

  ConfigureGpuPlugin(runtime_config_);

  // This test follows ConfigureGpuPlugin, so a graphics system present by then is kept and no
  // plug-in is loaded. With no system and an empty plug-in name, setup continues without graphics.
  if (!runtime_config_.graphics_system && !runtime_config_.gpu_plugin.empty()) {
    const std::string backend = cvar::Query<std::string>("gpu_backend");
    runtime_config_.graphics_system.reset(
        system::LoadGpuPlugin(runtime_config_.gpu_plugin, backend));
    if (!runtime_config_.graphics_system) {
      std::string message =
          fmt::format("Failed to load GPU plugin '{}' (backend '{}'). See log for details.",
                      runtime_config_.gpu_plugin, backend);
      if (auto* log = CoreLog()) log->error("{}", message);
      ShowSimpleMessageBox(MessageBoxKind::kError, message);
      return false;
    }
  }
  system::IGraphicsSystem* graphics = runtime_config_.graphics_system.get();
  if (graphics) {
    uint32_t status = graphics->SetupPresentation(&app_context());
    if (StatusFailed(status)) {
      if (auto* log = CoreLog()) log->error("Graphics presentation setup failed: {:08X}", status);
      return false;
    }
  }

  // Resetting first destroys the former window before its successor is created; assignment alone
  // would let both exist for a moment.
  window_.reset();
  window_ = ui::Window::Create(app_context(), name());
  if (!window_) {
    if (auto* log = CoreLog()) log->error("Failed to create window");
    return false;
  }
  window_->SetTitle(fmt::format("{} {}", name(), kBuildTag));
  window_->AddListener(this);
  window_->AddInputListener(this, 0);
  if (cvar::FLAGS_fullscreen_storage_()) window_->SetFullscreen(true);
  window_->SetMonitor(cvar::FLAGS_monitor_storage_());

  // The handlers use window_ unchecked because WatchOption tests it on the UI thread just before
  // it calls them.
  WatchOption("fullscreen", [this](const std::string& value) {
    window_->SetFullscreen(cvar::ParseBoolText(value));
  });
  WatchOption("fullscreen_exclusive", [this](const std::string&) { window_->RefreshFullscreen(); });
  WatchOption("monitor", [this](const std::string& value) {
    window_->SetMonitor(cvar::ParseIntText(value, false));
  });
  WatchOption("window_width", [this](const std::string&) { ResizeFromOptions(*window_); });
  WatchOption("window_height", [this](const std::string&) { ResizeFromOptions(*window_); });
  // A new resolution affects the fullscreen mode as well as the logical size, so both are applied,
  // size first.
  WatchOption("resolution", [this](const std::string&) {
    ResizeFromOptions(*window_);
    window_->RefreshFullscreen();
  });

  if (!window_->Open()) {
    if (auto* log = CoreLog()) log->error("Failed to create window");
    return false;
  }

  // Without a graphics system the overlays draw through the application's own drawer and have no
  // presenter. With one, the drawer must come from the presenter's provider.
  if (!graphics) {
    immediate_drawer_ = CreateImmediateDrawer();
    if (immediate_drawer_) SetupOverlays(nullptr, immediate_drawer_.get());
  } else if (ui::Presenter* presenter = graphics->GetPresenter()) {
    if (ui::GraphicsProvider* provider = presenter->provider()) {
      immediate_drawer_ = provider->CreateImmediateDrawer();
      if (immediate_drawer_) {
        immediate_drawer_->SetPresenter(presenter);
        SetupOverlays(presenter, immediate_drawer_.get());
      }
    }
    // The presenter is attached even when no provider or drawer was available; the window then
    // presents without overlays.
    window_->SetPresenter(presenter);
  }
  return true;
}

// Runs the handler on the UI thread, wherever the option was changed. The handler is held by a
// shared pointer, so a queued call keeps it alive on its own, and the value is copied to a string
// because the view may not outlast the callback.
void DuvApp::WatchOption(std::string_view name, std::function<void(const std::string&)> handler) {
  auto shared = std::make_shared<std::function<void(const std::string&)>>(std::move(handler));
  option_watches_.push_back(
      cvar::RegisterChangeCallback(name, [this, shared](std::string_view, std::string_view value) {
        app_context().CallInUIThread([this, shared, text = std::string(value)] {
          // Checked when the queued call runs, since the window may have gone after it was queued.
          if (window_) (*shared)(text);
        });
      }));
}

// A null pointer means closed. The toggle destroys an open dialog or creates a new one, and keeps
// open_overlays_ in step with it.
void DuvApp::ToggleOverlay(std::unique_ptr<ui::ImGuiDialog>& dialog,
                           const std::function<std::unique_ptr<ui::ImGuiDialog>()>& create) {
  if (dialog) {
    dialog.reset();
    open_overlays_.fetch_sub(1);
    return;
  }
  dialog = create();
  // The creator may return null, as CreateAchievementsOverlay does; counting that would leave the
  // total one too high, since the next toggle would create again instead of subtracting.
  if (dialog) open_overlays_.fetch_add(1);
}

// Needs window_ to exist, while presenter may be null. The key actions read imgui_drawer_ when the
// key is pressed, so they use the current drawer and not one captured here.
void DuvApp::SetupOverlays(ui::Presenter* presenter, ui::ImmediateDrawer* immediate_drawer) {
  imgui_drawer_.reset();
  imgui_drawer_ = std::make_unique<ui::ImGuiDrawer>(
      window_.get(), kOverlayZOrder, [this](ImFontAtlas& atlas) { ConfigureFonts(atlas); },
      [this](ImGuiStyle& imgui_style, ui::Style& style) { ConfigureStyle(imgui_style, style); });
  imgui_drawer_->SetPresenter(presenter);
  imgui_drawer_->SetImmediateDrawer(immediate_drawer);

  auto bind = [](const BindRow& row, std::function<void()> action) {
    ui::RegisterBind(row.name, row.default_key, row.description, std::move(action), row.debug);
  };
  bind(kDebugOverlayBind, [this] {
    ToggleOverlay(debug_overlay_, [this] {
      return std::make_unique<ui::DebugOverlayDialog>(imgui_drawer_.get(), frame_stats_provider_);
    });
  });
  bind(kConsoleBind, [this] {
    ToggleOverlay(console_, [this] {
      return std::make_unique<ui::ConsoleDialog>(imgui_drawer_.get(), log_capture_sink_);
    });
  });
  bind(kSettingsBind, [this] {
    ToggleOverlay(settings_, [this] {
      return std::make_unique<ui::SettingsDialog>(imgui_drawer_.get(), config_file_path_);
    });
  });
  bind(kAchievementsBind, [this] {
    ToggleOverlay(achievements_overlay_, [this] { return CreateAchievementsOverlay(); });
  });

  // Comes last so that the dialogs created here get a drawer that already has its presenter and
  // immediate drawer.
  CreateDialogs(imgui_drawer_.get());
}

// The key is bound regardless of the runtime's state, so a press can arrive without a runtime or
// kernel state. Null then leaves the overlay closed, and a later press tries again.
std::unique_ptr<ui::ImGuiDialog> DuvApp::CreateAchievementsOverlay() {
  system::KernelState* kernel_state = runtime_ ? runtime_->kernel_state() : nullptr;
  if (!kernel_state || !imgui_drawer_ || !immediate_drawer_) return nullptr;
  return std::make_unique<ui::AchievementsOverlayDialog>(imgui_drawer_.get(),
                                                         immediate_drawer_.get(), runtime_.get(),
                                                         kernel_state->achievement_manager());
}

// Returns null unless both drawers and the runtime exist, so the caller must check the result.
std::unique_ptr<ui::AchievementNotificationDialog> DuvApp::CreateAchievementToast() {
  if (!imgui_drawer_ || !immediate_drawer_ || !runtime_) return nullptr;
  return std::make_unique<ui::AchievementToastDialog>(imgui_drawer_.get(), immediate_drawer_.get(),
                                                      runtime_.get());
}

// The provider is stored for overlays opened later and also handed to one already open. The cast
// yields null for a closed overlay, which skips the update.
void DuvApp::SetFrameStatsProvider(ui::FrameStatsProvider provider) {
  frame_stats_provider_ = std::move(provider);
  if (auto* overlay = dynamic_cast<ui::DebugOverlayDialog*>(debug_overlay_.get())) {
    overlay->SetProvider(frame_stats_provider_);
  }
}

}  // namespace duv
