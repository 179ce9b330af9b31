// The runtime's dialogs, drawn by the ImGui drawer: the debug overlay, the
// console over the log capture, the settings, the achievements overlay and
// toast, and the quit prompt.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "duv/achievements.h"
#include "duv/imgui_drawer.h"
#include "duv/input.h"

namespace duv {
class LogCaptureSink;
class Runtime;
}  // namespace duv

namespace duv::ui {

// [SECTION] Debug overlay
struct FrameStats {
  double frames_per_second = 0;
  double frame_time_ms = 0;
  uint64_t frame_count = 0;
};
using FrameStatsProvider = std::function<FrameStats()>;

// Frame rate and frame time: the provider's, or ImGui's own measure of the
// UI frames when the provider is empty.
class DebugOverlayDialog final : public ImGuiDialog {
 public:
  DebugOverlayDialog(ImGuiDrawer* drawer, FrameStatsProvider provider);
  void SetProvider(FrameStatsProvider provider) { provider_ = std::move(provider); }
  void OnDraw(ImGuiIO& io) override;

 private:
  FrameStatsProvider provider_;
};

// [SECTION] Console
class ConsoleDialog final : public ImGuiDialog {
 public:
  ConsoleDialog(ImGuiDrawer* drawer, std::shared_ptr<LogCaptureSink> sink);
  void OnDraw(ImGuiIO& io) override;

 private:
  std::shared_ptr<LogCaptureSink> sink_;
  uint64_t last_total_ = 0;
};

// [SECTION] Settings
// The registered options by category; a value typed and confirmed is set
// through the registry, and "Save" writes the changed ones into the
// configuration file.
class SettingsDialog final : public ImGuiDialog {
 public:
  SettingsDialog(ImGuiDrawer* drawer, std::filesystem::path config_path);
  void OnDraw(ImGuiIO& io) override;

 private:
  std::filesystem::path config_path_;
  std::set<std::string> changed_;
  std::string status_;
  std::string editing_name_;
  std::string editing_text_;
};

// Sets `key = value` lines of a configuration file's top level (values as
// TOML: booleans and numbers bare, texts quoted), replacing the line of a key
// that is there and adding the others at the end; other lines stay as they
// are. The file is replaced atomically. False with `error` set on failure.
struct ConfigValue {
  std::string key;
  std::string text;  // the option's value text
  bool quoted;       // a text option
};
bool WriteConfigValues(const std::filesystem::path& path, const std::vector<ConfigValue>& values,
                       std::string* error = nullptr);

// [SECTION] Achievements
class AchievementsOverlayDialog final : public ImGuiDialog {
 public:
  AchievementsOverlayDialog(ImGuiDrawer* drawer, ImmediateDrawer* immediate_drawer,
                            Runtime* runtime, kernel::AchievementManager* manager);
  void OnDraw(ImGuiIO& io) override;

 private:
  ImmediateDrawer* immediate_drawer_;
  Runtime* runtime_;
  kernel::AchievementManager* manager_;
};

// A dialog that is told of the achievement manager's events, on the thread
// that raises them.
class AchievementNotificationDialog : public ImGuiDialog {
 public:
  virtual void Notify(const kernel::AchievementEvent& event) = 0;

 protected:
  using ImGuiDialog::ImGuiDialog;
};

// Shows each new unlock for a few seconds, one after the other; hidden while
// there is none to show.
class AchievementToastDialog final : public AchievementNotificationDialog {
 public:
  static constexpr double kShowSeconds = 5.0;

  AchievementToastDialog(ImGuiDrawer* drawer, ImmediateDrawer* immediate_drawer, Runtime* runtime);
  void Notify(const kernel::AchievementEvent& event) override;
  bool IsHidden() const override;
  void OnDraw(ImGuiIO& io) override;

 private:
  ImmediateDrawer* immediate_drawer_;
  Runtime* runtime_;
  mutable std::mutex mutex_;
  std::deque<kernel::AchievementEvent> pending_;
  double shown_for_ = 0;  // seconds the front toast has been drawn
};

// [SECTION] Quit prompt
// Offered while the game shows its main menu: the Back button (the
// keyboard's Back keys included) opens a prompt that asks whether to quit;
// while it is open the game reads no input. A, or a click, answers the
// chosen button; B or Back again keeps playing.
struct QuitPromptInput {
  std::function<void(bool blocking)> blocking;
  // Fills the gamepad record of a user (big-endian) for the UI; false when
  // that user has no controller.
  std::function<bool(uint32_t user_index, input::InputGamepad& gamepad)> state;
};

void SetupQuitPrompt(ImGuiDrawer* drawer, WindowedAppContext* context, QuitPromptInput input,
                     std::function<void()> on_quit);
// Any thread; the game's main loop calls it once per pass on the main menu.
void OfferQuitPrompt();
// The input system's host filter: hides the controllers from the game while
// the prompt is open, and the buttons that answered it until they are let go.
void QuitPromptInputFilter(uint32_t user_index, input::InputState& state);
bool IsQuitPromptOpen();
// Answers the open prompt as a click on its buttons does.
void AnswerQuitPrompt(bool quit);

}  // namespace duv::ui
