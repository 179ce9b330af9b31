// The Controls page: the connected controllers, the keyboard and the
// microphone as device cards; the shown device's settings in the middle
// panel (a controller's card, the keyboard-and-mouse section or the
// microphone section); its explanation and "Reset to defaults" at the right.
// Every change is saved at once.  The page also captures keys, controller
// buttons and calibrations from the events the shell routes to it first.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/controls/controls_state.h"
#include "launcher/shell/page_shell.h"
#include "launcher/shell/ui_focus.h"

namespace launcher {

class ControlsPage {
 public:
  // Draws the page in `area`.
  void Draw(PageShell& shell, const ImRect& area);
  // An event, before the UI sees it: true when a key capture or a wait for
  // a controller's button or calibration took it.
  bool RouteEvent(PageShell& shell, const SDL_Event& event);

  // Once a frame, before the pages are drawn and after them: the meter of
  // a microphone no longer shown is closed.
  void BeginFrame() { ++state_.frame; }
  void EndFrame();
  // Ends a key capture, a button assignment and a waiting calibration.
  void CancelAssignment();
  void CloseMicMeter();

  bool assignment_in_progress() const {
    return state_.capture.control >= 0 || state_.assignment.button >= 0;
  }
  bool calibrating() const { return state_.calibration.Waiting(); }
  bool release_buttons_first() const { return state_.assignment.hold_until_released; }
  ControlsState& state() { return state_; }
  const ControlsState& state() const { return state_; }

  // The device the page shows in one frame.
  struct Shown {
    std::vector<ControlsDevice> devices;
    int kind = 1;  // 0 a controller, 1 the keyboard, 2 the microphone
    const ControlsDevice* pad = nullptr;
    int gamepad_type = 0;
    ImGuiID card = 0;  // the shown device's card
  };
  struct StatusText {
    std::string text;
    uint32_t colour = 0;
  };

 private:
  struct CardLook;
  struct HelpTexts;

  // The page's steps: the device shown, its card among the others, its
  // panel and its help.
  Shown ShownDevice(PageShell& shell);
  void EndWaitsOfGoneControllers(PageShell& shell, const Shown& shown);
  void LogShownDevice(PageShell& shell, const Shown& shown, uint32_t last_drawn);
  void DeviceColumn(PageShell& shell, const ImRect& column, Shown& shown);
  CardLook DeviceCardLook(PageShell& shell, int kind, const ControlsDevice* device);
  void DeviceCard(PageShell& shell, const ImRect& rect, Shown& shown, int kind,
                  const ControlsDevice* device, ImGuiID id, const HitFlags& hit);
  void HintCard(PageShell& shell, const ImRect& column);
  void MappingPanel(PageShell& shell, const ImRect& panel, const Shown& shown, bool focus_panel);
  float PanelTitle(PageShell& shell, const ImRect& panel, const Shown& shown);
  HelpTexts HelpTextsOf(PageShell& shell, const Shown& shown);
  void HelpColumn(PageShell& shell, const ImRect& side, const Shown& shown);
  void ResetButton(PageShell& shell, const ImRect& reset, const Shown& shown);
  void ResetShownDevice(PageShell& shell, int shown, SDL_JoystickID id, int gamepad_type);

  // Controller identity and instrument.
  const std::string& ControllerKey(SDL_JoystickID id);
  bool Clearing(const HitFlags& flags) const;
  bool DeviceSings(PageShell& shell, std::string_view key) const;
  float InstrumentRow(PageShell& shell, ImVec2 position, float width, const std::string& key);
  std::string SingersLine(PageShell& shell);
  std::string GamepadDisplayName(PageShell& shell, const ControlsDevice& device) const;

  // The microphone.
  StatusText MicStatus(PageShell& shell);
  void TickMicMeter(PageShell& shell);
  float MicrophoneSection(PageShell& shell, ImVec2 position, float width);

  // Capture and assignment.
  void StartAssignment(int button, SDL_JoystickID id);
  void AssignSource(PageShell& shell, int source);
  void StartKeyCapture(int control, int slot);
  void CommitKeyCapture(PageShell& shell, const std::string& text);
  bool KeyCaptureEvent(PageShell& shell, const SDL_Event& event);
  bool AssignmentEvent(PageShell& shell, const SDL_Event& event);

  // The shown device's sections.
  float CalibrationSection(PageShell& shell, ImVec2 position, float width, SDL_JoystickID id,
                           int joystick_type, int kind);
  float ControllerCard(PageShell& shell, ImVec2 position, float width, SDL_JoystickID id,
                       int gamepad_type, int joystick_type, bool show_instrument);
  float KeyboardMouseSection(PageShell& shell, float x, float y, float width);
  bool KeyBindRow(PageShell& shell, const ImRect& row, int control, uint32_t dot,
                  std::string_view label);
  bool SensitivityRow(PageShell& shell, const ImRect& row);

  ControlsState state_;
  std::string shown_logged_;
};

}  // namespace launcher
