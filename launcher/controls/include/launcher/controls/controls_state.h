// What the Controls page keeps between frames, and the key capture that
// every SDL event passes through while a key slot waits.
//
//   [SECTION] Capture and assignment state
//   [SECTION] Page state
//   [SECTION] Key capture
//
// The application object owns one ControlsState; everything here is for the
// UI thread.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/controls/controller_settings.h"
#include "launcher/controls/gamepads.h"
#include "launcher/controls/key_binds.h"
#include "launcher/texts/texts.h"

namespace launcher {

// [SECTION] Capture and assignment state

// A key slot waiting for a key, and the notice of a reserved key.
struct KeyCaptureState {
  int control = -1;  // 0..23; -1 when no capture runs
  int slot = 0;      // which alternative is replaced: 0 or 1
  uint8_t held_modifiers = 0;
  uint8_t modifiers_only = 0;
  int first_modifier = 0;  // scancode of the modifier that went down first
  std::string notice;
  int64_t notice_until = 0;  // ns of the steady clock
};

// A game button waiting for a controller's input.
struct ButtonAssignment {
  int button = -1;  // -1 when none waits
  SDL_JoystickID joystick = kNoJoystick;
  std::array<bool, 2> trigger_armed{};  // left, right
  bool hold_until_released = false;
};

// The microphone's level meter.
struct MicMeter {
  SDL_AudioDeviceID stream = 0;
  std::string opened_for;
  int channels = 1;
  float level = 0.0f;
  int64_t last_time = 0;
  int64_t retry_time = 0;
  uint32_t last_frame = 0;
};

// [SECTION] Page state

// One gamepad SDL lists this frame.
struct ControlsDevice {
  SDL_JoystickID id = kNoJoystick;
  std::string name;  // empty when SDL has none
  int gamepad_type = 0;
  int joystick_type = 0;
};

struct ControlsSelection {
  SDL_JoystickID remembered = kNoJoystick;
  bool keyboard = false;
  bool microphone = false;
  int type_shown_last = 0;
  bool enter_panel = false;
};

// The focusable items of the device panel, registered as they are drawn.
struct PanelRows {
  uint32_t first = 0;
  std::vector<std::pair<uint32_t, uint32_t>> rows;
  void Clear() {
    first = 0;
    rows.clear();
  }
  void Register(uint32_t item) { Register(item, item); }
  void Register(uint32_t first_item, uint32_t last_item) {
    if (first == 0) first = first_item;
    rows.emplace_back(first_item, last_item);
  }
};

struct ControlsState {
  KeyCaptureState capture;
  ButtonAssignment assignment;
  Calibration calibration;
  std::map<SDL_JoystickID, WhammyRest> whammy_rests;
  MicMeter mic;
  ControlsSelection selection;
  PanelRows panel;
  // Controller keys by joystick id, filled on first use and kept.
  std::map<SDL_JoystickID, std::string> key_cache;
  uint32_t frame = 0;       // the UI frame number
  uint32_t page_frame = 0;  // the frame the page was last drawn in
};

// [SECTION] Key capture

// What an event did to a capture.
struct KeyCaptureAction {
  bool consumed = false;
  bool cancel = false;                // end every assignment, nothing saved
  std::optional<std::string> commit;  // the alternative to store
};

// One SDL event offered to the capture; nothing happens while none runs.
KeyCaptureAction KeyCaptureStep(KeyCaptureState& capture, const SDL_Event& event);

// "Shift+", "Ctrl+", "Alt+" for the held bits, in that order.
std::string HeldModifierPrefix(uint8_t held_modifiers);

// The bind with `text` in alternative `slot` (empty ones added before it as
// needed, empty ones dropped by the join).
std::string CommitIntoBind(std::string_view bind, int slot, std::string_view text);

// The notice for a new alternative that collides with a key the game keeps
// for itself; empty when it collides with none.
std::string ReservedKeyNotice(std::string_view text, std::span<const std::string> keybinds,
                              bool debug_hotkeys, const LauncherTexts& texts,
                              LayoutKeyNameFn layout = SdlLayoutKeyName);

// ", "-joined "key (control)" of the debug keys that are bound, when
// keyboard play is on.
std::string DebugHotkeyConflictsOf(std::span<const std::string> keybinds, bool mnk_mode,
                                   int language, LayoutKeyNameFn layout = SdlLayoutKeyName);

}  // namespace launcher
