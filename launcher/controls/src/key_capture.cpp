// The key capture of a key-bind slot and the reserved-key notices.
#include <algorithm>
#include <cstdio>

#include "launcher/controls/controls_state.h"

namespace launcher {
namespace {

struct ModifierScancode {
  int scancode;
  uint8_t bit;
  const char* name;
};
constexpr ModifierScancode kModifierScancodes[] = {
    {SDL_SCANCODE_LCTRL, kModifierCtrl, "LCtrl"},
    {SDL_SCANCODE_LSHIFT, kModifierShift, "LShift"},
    {SDL_SCANCODE_LALT, kModifierAlt, "LAlt"},
    {SDL_SCANCODE_RCTRL, kModifierCtrl, "RCtrl"},
    {SDL_SCANCODE_RSHIFT, kModifierShift, "RShift"},
    {SDL_SCANCODE_RALT, kModifierAlt, "RAlt"},
};

const ModifierScancode* FindModifierScancode(int scancode) {
  for (const ModifierScancode& m : kModifierScancodes)
    if (m.scancode == scancode) return &m;
  return nullptr;
}

std::string Format(const char* pattern, const std::string& a, const std::string& b = {}) {
  char buffer[320];
  std::snprintf(buffer, sizeof buffer, pattern, a.c_str(), b.c_str());
  return buffer;
}

}  // namespace

KeyCaptureAction KeyCaptureStep(KeyCaptureState& c, const SDL_Event& event) {
  KeyCaptureAction action;
  if (c.control < 0) return action;
  switch (event.type) {
    case SDL_KEYDOWN: {
      action.consumed = true;
      if (event.key.repeat != 0) break;
      const int scancode = event.key.keysym.scancode;
      if (const ModifierScancode* m = FindModifierScancode(scancode)) {
        if (c.held_modifiers == 0) c.first_modifier = scancode;
        c.held_modifiers |= m->bit;
        c.modifiers_only = 1;
      } else if (scancode == SDL_SCANCODE_ESCAPE) {
        action.cancel = true;
      } else if (const std::string_view name = KeyNameOfScancode(scancode); !name.empty()) {
        action.commit = HeldModifierPrefix(c.held_modifiers) + std::string(name);
      }
      break;
    }
    case SDL_KEYUP: {
      action.consumed = true;
      if (const ModifierScancode* m = FindModifierScancode(event.key.keysym.scancode)) {
        c.held_modifiers &= static_cast<uint8_t>(~m->bit);
        if (c.held_modifiers == 0 && c.modifiers_only == 1) {
          c.modifiers_only = 0;
          if (const ModifierScancode* first = FindModifierScancode(c.first_modifier))
            action.commit = first->name;
        }
      }
      break;
    }
    case SDL_MOUSEBUTTONDOWN: {
      action.consumed = true;
      const char* name = event.button.button == SDL_BUTTON_LEFT     ? "LMB"
                         : event.button.button == SDL_BUTTON_MIDDLE ? "MMB"
                         : event.button.button == SDL_BUTTON_RIGHT  ? "RMB"
                                                                    : nullptr;
      if (name != nullptr) action.commit = HeldModifierPrefix(c.held_modifiers) + name;
      break;
    }
    case SDL_TEXTINPUT:
    case SDL_MOUSEBUTTONUP:
    case SDL_CONTROLLERBUTTONUP:
      action.consumed = true;
      break;
    case SDL_CONTROLLERBUTTONDOWN:
      action.consumed = true;
      if (event.cbutton.button == SDL_CONTROLLER_BUTTON_B) action.cancel = true;
      break;
    default:
      break;
  }
  return action;
}

std::string HeldModifierPrefix(uint8_t held) {
  std::string prefix;
  if (held & kModifierShift) prefix += "Shift+";
  if (held & kModifierCtrl) prefix += "Ctrl+";
  if (held & kModifierAlt) prefix += "Alt+";
  return prefix;
}

std::string CommitIntoBind(std::string_view bind, int slot, std::string_view text) {
  std::vector<std::string> list = SplitKeyList(bind);
  const size_t at = static_cast<size_t>(std::max(slot, 0));
  if (list.size() < at + 1) list.resize(at + 1);
  list[at] = std::string(text);
  return JoinKeyList(list);
}

std::string ReservedKeyNotice(std::string_view text, std::span<const std::string> keybinds,
                              bool debug_hotkeys, const LauncherTexts& t, LayoutKeyNameFn layout) {
  const std::string key(StripModifiers(text));
  const std::string shown = KeyDisplayText(key, t, layout).text;
  if (const std::optional<ModifierKey> modifier = FindModifierKey(key)) {
    bool combined = false;
    for (const std::string& bind : keybinds) {
      for (const std::string& alternative : SplitKeyList(bind)) {
        uint8_t bits = 0;
        StripModifiers(alternative, &bits);
        combined = combined || (bits & modifier->bit) != 0;
      }
    }
    if (!combined) return {};
    const char* word = modifier->bit == kModifierShift  ? t[177]
                       : modifier->bit == kModifierCtrl ? t[178]
                                                        : t[179];
    return Format(t[157], shown, word);
  }
  if (debug_hotkeys && (key == "Backtick" || key == "F3" || key == "F4"))
    return Format(t[158], shown);
  if (key == "F7") return Format(t[159], shown);
  return {};
}

std::string DebugHotkeyConflictsOf(std::span<const std::string> keybinds, bool mnk_mode,
                                   int language, LayoutKeyNameFn layout) {
  std::string text;
  if (!mnk_mode) return text;
  const LauncherTexts& t = TextsForLanguage(language);
  for (size_t control = 0; control < keybinds.size(); ++control) {
    for (const std::string& alternative : SplitKeyList(keybinds[control])) {
      const std::string_view key = StripModifiers(alternative);
      if (key.empty()) continue;
      if (key != "Backtick" && key != "F3" && key != "F4") continue;
      if (!text.empty()) text += ", ";
      text += KeyDisplayText(key, t, layout).text;
      text += " (";
      text += KeyboardControlLabel(language, static_cast<int>(control));
      text += ")";
    }
  }
  return text;
}

}  // namespace launcher
