// Key binds: named actions on keyboard keys, and the key names that binds and
// the keyboard-play settings use ("F3", "Backtick", "Space,Backspace").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duv::ui {

struct KeyEvent;

// [SECTION] Key names
// The SDL key code of a key name (case-insensitive); none when unknown.
std::optional<int32_t> KeyCodeFromName(std::string_view name);
// The name of a key code; empty when it has none.
std::string_view KeyNameFromCode(int32_t key_code);
// A comma-separated list of key names; unknown names are left out.
std::vector<int32_t> ParseKeyList(std::string_view text);

// [SECTION] Binds
// Registers `action` under `name` on `default_key` (a key list). When an
// option called `name` is registered and not empty, its keys are used
// instead, read at each key press. A debug bind works only while the option
// `debug_hotkeys` is on. False when the name is empty or already bound.
bool RegisterBind(std::string_view name, std::string_view default_key, std::string_view description,
                  std::function<void()> action, bool debug);
// False when no bind has that name.
bool UnregisterBind(std::string_view name);

// Runs the actions of the binds on the event's key (on a press, not on a
// repeat or a release); true when one ran. Call on the UI thread.
bool ProcessKeyEvent(KeyEvent& event);

struct BindInfo {
  std::string name;
  std::string keys;  // the key list in effect
  std::string description;
  bool debug;
};
// The registered binds in registration order.
std::vector<BindInfo> ListBinds();

}  // namespace duv::ui
