// Key names and key-bind texts of keyboard-and-mouse play.
//
//   [SECTION] Key names       the keys, mouse buttons and modifiers a bind can name
//   [SECTION] Key-bind texts  reading and writing a `keybind_*` option
//   [SECTION] Display         how one alternative of a bind is shown
//
// A bind is a list of alternatives separated by ","; an alternative is zero or
// more modifier prefixes ("Shift+", "Ctrl+", "Alt+", and "Control+" when
// reading) followed by a key name, a mouse-button name or a modifier-key name.
// Names compare exactly. Every function here is for the UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/texts/texts.h"

namespace launcher {

// [SECTION] Key names
// One key of the key-name table: an SDL scancode (the USB HID usage number)
// and the name stored in binds, the key at that position on a US layout.
struct KeyName {
  int scancode = 0;
  std::string name;
};

// The 105 keys a bind can name, in ascending scancode order; names are unique.
// Escape, the keypad period, the GUI keys and the modifier keys have no entry.
// Built on the first call and kept until the program exits.
std::span<const KeyName> KeyNames();

// The table's name of a scancode; empty when the table has none.
std::string_view KeyNameOfScancode(int scancode);

// The scancode the table gives a name; none when the table has no such name.
std::optional<int> ScancodeOfKeyName(std::string_view name);

// Modifier bits of a set of modifiers.
inline constexpr uint8_t kModifierShift = 1;
inline constexpr uint8_t kModifierCtrl = 2;
inline constexpr uint8_t kModifierAlt = 4;

// A modifier key that is itself the bound key ("LShift", "Ctrl", ...).
struct ModifierKey {
  uint8_t bit = 0;
  int side = 0;  // -1 left, +1 right, 0 either
};

// The modifier key whose name is the whole text, or none.
std::optional<ModifierKey> FindModifierKey(std::string_view name);

// [SECTION] Key-bind texts
// The alternatives of a bind: cut at every ",", each piece trimmed of spaces;
// empty pieces stay, so there is always at least one element.
std::vector<std::string> SplitKeyList(std::string_view text);

// The non-empty alternatives joined by "," in order; "" when none is left.
std::string JoinKeyList(std::span<const std::string> alternatives);

// The key part of an alternative after its modifier prefixes, with their bits
// in `modifiers` when given. The prefix ends at the first token that is not
// "Shift", "Ctrl", "Control" or "Alt"; the rest, "+" included, is the key.
std::string_view StripModifiers(std::string_view alternative, uint8_t* modifiers = nullptr);

// [SECTION] Display
// Icons drawn after a key's text (the UI kit's arrows).
inline constexpr int kKeyIconNone = 0;
inline constexpr int kKeyIconArrowRight = 10;
inline constexpr int kKeyIconArrowLeft = 11;
inline constexpr int kKeyIconArrowUp = 12;
inline constexpr int kKeyIconArrowDown = 13;

// One alternative as shown: its text, then its icon.
struct KeyDisplay {
  std::string text;
  int icon = kKeyIconNone;
};

// The name the user's keyboard layout gives the key at a scancode; empty when
// the layout has none.
using LayoutKeyNameFn = std::string (*)(int scancode);

// The current layout's name of a key, from SDL's keymap.
std::string SdlLayoutKeyName(int scancode);

// How one alternative looks in the language of `texts`. Letters, digits and
// punctuation show what `layout` prints at their position; the stored name
// stays the US-layout one.
KeyDisplay KeyDisplayText(std::string_view alternative, const LauncherTexts& texts,
                          LayoutKeyNameFn layout = SdlLayoutKeyName);

}  // namespace launcher
