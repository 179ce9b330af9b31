/*
 * Turns key names into SDL key codes and back, and runs registered actions when one of their keys
 * goes down. Binds sit in one mutex-guarded list, in the order they were registered. For each
 * fresh key press ProcessKeyEvent copies that list, takes each bind's key text from the cvar of
 * the same name or from its default, parses it into codes and calls the actions that match. No
 * parsed keys are kept, so a changed cvar counts from the next press.
 */
#include "duv/key_binds.h"

#include <SDL2/SDL_keycode.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "duv/cvar.h"
#include "duv/window.h"

namespace duv::ui {
namespace {

struct KeyName {
  std::string_view name;
  int32_t code;
};

// Both lookups take the first match, so order matters where a code has two names: SDLK_RETURN
// parses from "Return" and "Enter" but reads back as "Return".
constexpr KeyName kKeyNames[] = {
    {"Backtick", SDLK_BACKQUOTE},
    {"Space", SDLK_SPACE},
    {"Backspace", SDLK_BACKSPACE},
    {"Return", SDLK_RETURN},
    {"Enter", SDLK_RETURN},
    {"Escape", SDLK_ESCAPE},
    {"Tab", SDLK_TAB},
    {"Up", SDLK_UP},
    {"Down", SDLK_DOWN},
    {"Left", SDLK_LEFT},
    {"Right", SDLK_RIGHT},
    {"Insert", SDLK_INSERT},
    {"Delete", SDLK_DELETE},
    {"Home", SDLK_HOME},
    {"End", SDLK_END},
    {"PageUp", SDLK_PAGEUP},
    {"PageDown", SDLK_PAGEDOWN},
    {"LShift", SDLK_LSHIFT},
    {"RShift", SDLK_RSHIFT},
    {"LCtrl", SDLK_LCTRL},
    {"RCtrl", SDLK_RCTRL},
    {"LAlt", SDLK_LALT},
    {"RAlt", SDLK_RALT},
    {"Minus", SDLK_MINUS},
    {"Equals", SDLK_EQUALS},
    {"LeftBracket", SDLK_LEFTBRACKET},
    {"RightBracket", SDLK_RIGHTBRACKET},
    {"Backslash", SDLK_BACKSLASH},
    {"Semicolon", SDLK_SEMICOLON},
    {"Apostrophe", SDLK_QUOTE},
    {"Comma", SDLK_COMMA},
    {"Period", SDLK_PERIOD},
    {"Slash", SDLK_SLASH},
    {"F1", SDLK_F1},
    {"F2", SDLK_F2},
    {"F3", SDLK_F3},
    {"F4", SDLK_F4},
    {"F5", SDLK_F5},
    {"F6", SDLK_F6},
    {"F7", SDLK_F7},
    {"F8", SDLK_F8},
    {"F9", SDLK_F9},
    {"F10", SDLK_F10},
    {"F11", SDLK_F11},
    {"F12", SDLK_F12},
};

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The size check must come first: std::equal gets no end for b and would read past a shorter one.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

struct Bind {
  std::string name;
  std::string default_key;
  std::string description;
  // Shared, so copying the list for an event does not copy the function, and an action that
  // unregisters its own bind stays alive while it runs.
  std::shared_ptr<const std::function<void()>> action;
  bool debug;
};

std::mutex g_binds_mutex;
std::vector<Bind> g_binds;

// A missing or blank setting falls back to the default. Other text wins even if it names no known
// key, which leaves the bind without a key.
std::string KeysInEffect(const Bind& bind) {
  if (cvar::GetFlagByName(bind.name)) {
    std::string configured = cvar::Query<std::string>(bind.name);
    if (!Trim(configured).empty()) return configured;
  }
  return bind.default_key;
}

}  // namespace

std::optional<int32_t> KeyCodeFromName(std::string_view name) {
  name = Trim(name);
  for (const KeyName& key : kKeyNames)
    if (EqualsIgnoreCase(key.name, name)) return key.code;
  // Letters and digits name themselves; SDL's codes for them are lower-case ASCII.
  if (name.size() == 1) {
    char c = Lower(name[0]);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return static_cast<int32_t>(c);
  }
  return std::nullopt;
}

// The views point at static text and stay valid after the call; an unknown code gives an empty
// one. Code 99, 'c', picks index 2 of kLetters, "C".
std::string_view KeyNameFromCode(int32_t key_code) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static constexpr std::string_view kDigits = "0123456789";
  for (const KeyName& key : kKeyNames)
    if (key.code == key_code) return key.name;
  if (key_code >= 'a' && key_code <= 'z') return kLetters.substr(key_code - 'a', 1);
  if (key_code >= '0' && key_code <= '9') return kDigits.substr(key_code - '0', 1);
  return {};
}

// Unknown and empty items are dropped: "F1, ,x" gives SDLK_F1 and 120.
std::vector<int32_t> ParseKeyList(std::string_view text) {
  std::vector<int32_t> codes;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    if (auto code = KeyCodeFromName(item)) codes.push_back(*code);
    // Needed after the last item: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return codes;
}

// Refuses an empty name, an empty action or a name already taken; the earlier bind then stays as
// it is.
bool RegisterBind(std::string_view name, std::string_view default_key, std::string_view description,
                  std::function<void()> action, bool debug) {
  if (name.empty() || !action) return false;
  std::lock_guard lock(g_binds_mutex);
  for (const Bind& bind : g_binds)
    if (bind.name == name) return false;
  g_binds.push_back({std::string(name), std::string(default_key), std::string(description),
                     std::make_shared<const std::function<void()>>(std::move(action)), debug});
  return true;
}

bool UnregisterBind(std::string_view name) {
  std::lock_guard lock(g_binds_mutex);
  return std::erase_if(g_binds, [&](const Bind& bind) { return bind.name == name; }) != 0;
}

bool ProcessKeyEvent(KeyEvent& event) {
  if (!event.down || event.repeat) return false;
  std::vector<Bind> binds;
  {
    std::lock_guard lock(g_binds_mutex);
    // With a copy, a bind that an action unregisters can still run for this event, and one it
    // registers waits for the next.
    binds = g_binds;
  }
  bool debug_keys = cvar::Query<bool>("debug_hotkeys");
  bool ran = false;
  // Actions run without the lock: they may register or unregister binds.
  for (const Bind& bind : binds) {
    if (bind.debug && !debug_keys) continue;
    auto keys = ParseKeyList(KeysInEffect(bind));
    if (std::find(keys.begin(), keys.end(), event.key_code) == keys.end()) continue;
    (*bind.action)();
    ran = true;
  }
  if (ran) event.handled = true;
  return ran;
}

std::vector<BindInfo> ListBinds() {
  std::lock_guard lock(g_binds_mutex);
  std::vector<BindInfo> out;
  for (const Bind& bind : g_binds)
    out.push_back({bind.name, KeysInEffect(bind), bind.description, bind.debug});
  return out;
}

}  // namespace duv::ui
