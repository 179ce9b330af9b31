// The events of a pass: each one logged, routed to the App or to ImGui, and
// handed on in an order that lets every key press act where the one before
// it led.
#include <array>

#include <imgui.h>

#include "launcher/app/command_line.h"
#include "launcher/controls/gamepads.h"
#include "launcher/log.h"
#include "launcher/options/options_file.h"
#include "launcher/shell/imgui_sdl.h"
#include "launcher/shell/presenter.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "main_loop.h"
#include "platform/process.h"

namespace launcher::main_loop {
namespace {

bool QuietEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_JOYBATTERYUPDATED:
    case SDL_CONTROLLERTOUCHPADMOTION:
    case SDL_CONTROLLERSENSORUPDATE:
    case SDL_SENSORUPDATE:
      return true;
    default:
      return false;
  }
}

void ToggleFullscreen(Loop& loop) {
  const bool on = (SDL_GetWindowFlags(loop.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
  LogLine("fullscreen %s", on ? "on" : "off");
  SDL_SetWindowFullscreen(loop.window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  if (!EnvFlagIsOne("SteamDeck") && !EnvFlagIsOne("SteamGamepadUI")) {
    loop.app->options().launcher_ui_fullscreen = on;
    WriteOptionsFile(loop.app->options());
  }
}

// Handles one event; returns whether it counts as activity.
bool HandleEvent(Loop& loop, const SDL_Event& event) {
  App& app = *loop.app;
  ++loop.diag_events[event.type];
  if (event.type == SDL_JOYAXISMOTION || event.type == SDL_CONTROLLERAXISMOTION) {
    const bool joystick = event.type == SDL_JOYAXISMOTION;
    const int which = joystick ? event.jaxis.which : event.caxis.which;
    const int axis = joystick ? event.jaxis.axis : event.caxis.axis;
    const int value = joystick ? event.jaxis.value : event.caxis.value;
    const int key = (which << 8) | axis | (joystick ? 0x80 : 0);
    const bool out = value > 8000 || value < -8000;
    bool& was = loop.axes_out[key];
    const bool changed = out != was;
    was = out;
    if (!changed) return false;
  }
  if (QuietEvent(event)) return false;
  if (event.type == SDL_WINDOWEVENT) {
    switch (event.window.event) {
      case SDL_WINDOWEVENT_MINIMIZED:
        LogLine("window %s", "minimized");
        break;
      case SDL_WINDOWEVENT_RESTORED:
        LogLine("window %s", "restored");
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        LogLine("focus back");
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        LogLine("focus lost");
        break;
      default:
        break;
    }
  }
  if (event.type == SDL_JOYDEVICEADDED || event.type == SDL_CONTROLLERDEVICEADDED ||
      event.type == SDL_CONTROLLERDEVICEREMOVED) {
    RefreshGamepads();
    if (event.type != SDL_JOYDEVICEADDED) {
      const bool added = event.type == SDL_CONTROLLERDEVICEADDED;
      const char* name = added ? SDL_GameControllerNameForIndex(event.cdevice.which) : nullptr;
      LogLine("controller %s: %s", added ? "connected" : "disconnected",
              name ? OneLineText(name).c_str() : "?");
    }
  }
  if (loop.first_input_pending && !app.game_running()) {
    const char* what = nullptr;
    if (event.type == SDL_KEYDOWN) what = "a key";
    if (event.type == SDL_MOUSEBUTTONDOWN) what = "a mouse button";
    if (event.type == SDL_MOUSEWHEEL) what = "the mouse wheel";
    if (event.type == SDL_CONTROLLERBUTTONDOWN) what = "a controller button";
    if (what != nullptr) {
      loop.first_input_pending = false;
      const bool focus = (SDL_GetWindowFlags(loop.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
      LogLine("first input after the game, %.1f s after it: %s, the window %s",
              (NowMs() - loop.return_ms) / 1000.0, what,
              focus ? "with the keyboard focus" : "without the keyboard focus");
    }
  }
  if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
    Presenter::Resize(event.window.data1, event.window.data2);
  }
  if (app.game_running()) return true;
  if (event.type == SDL_QUIT) {
    LogLine("closing: %s", "the system asked");
    app.set_request(kRequestClose);
    return true;
  }
  if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
    LogLine("closing: %s", "the window was closed");
    app.set_request(kRequestClose);
    return true;
  }
  if (event.type == SDL_KEYDOWN && !event.key.repeat && !app.assignment_in_progress() &&
      !app.calibrating()) {
    const SDL_Keycode key = event.key.keysym.sym;
    if (key == SDLK_F11 ||
        ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && (event.key.keysym.mod & KMOD_ALT) != 0)) {
      ToggleFullscreen(loop);
      return true;
    }
  }
  if (!app.RouteInput(event)) ImGuiSdlProcessEvent(event);
  return true;
}

// Whether a key press must wait before it is handed on: the frames after
// the previous press have not yet shown where that one led.  A move lands on
// its item a frame after its key, a move into another list or panel asks for
// the focus a frame after that, and the item takes it when it is next drawn;
// a press before then would act on the item the focus is leaving (Down, then
// Enter, would press the row Down left).  Typing into a text field moves no
// focus and never waits.
bool PressWaits(const Loop& loop, const SDL_Event& event) {
  if (event.type != SDL_KEYDOWN || event.key.repeat != 0) return false;
  if (ImGui::GetIO().WantTextInput) return false;
  const bool settling = loop.frames_since_press < kSettleFrames || FocusRequestPending();
  return settling && loop.press_waited < kPressWaitFrames;
}

}  // namespace

// Hands the queued events on in order, up to the first one that would undo
// a key change of this frame, a mouse event after a mouse button's change of
// this frame, or a key press that must wait for the previous one's frames;
// that one and those after it wait for a later frame, so that a press and
// its release arriving together are both seen, two clicks arriving together
// are two clicks, each where it was made, and each press acts where the one
// before it led.  Returns whether any counted as activity.
bool HandleQueuedEvents(Loop& loop) {
  App& app = *loop.app;
  std::array<int8_t, SDL_NUM_SCANCODES> key_set{};  // 0: unchanged, 1: down, -1: up
  bool button_changed = false;
  bool activity = false;
  while (!loop.queued_events.empty()) {
    const SDL_Event event = loop.queued_events.front();
    if (PressWaits(loop, event)) {
      ++loop.press_waited;
      break;
    }
    if ((event.type == SDL_KEYDOWN && event.key.repeat == 0) || event.type == SDL_MOUSEBUTTONDOWN) {
      loop.frames_since_press = 0;
      loop.press_waited = 0;
    }
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
      const int scancode = event.key.keysym.scancode;
      const int8_t state = event.type == SDL_KEYDOWN ? 1 : -1;
      if (scancode >= 0 && scancode < SDL_NUM_SCANCODES) {
        if (key_set[scancode] == -state) break;
        key_set[scancode] = state;
      }
    }
    const bool button = event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP;
    if (button_changed && (button || event.type == SDL_MOUSEMOTION)) break;
    button_changed = button_changed || button;
    loop.queued_events.pop_front();
    activity = HandleEvent(loop, event) || activity;
    if (app.request() == kRequestClose && !app.game_running() &&
        (event.type == SDL_QUIT || event.type == SDL_WINDOWEVENT)) {
      break;
    }
  }
  return activity;
}

}  // namespace launcher::main_loop
