#include "launcher/controls/key_binds.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace launcher {
namespace {

struct NamedKey {
  std::string_view name;
  int scancode;
};

// The keys with a name of their own (the rest are letters, digits, function
// keys and keypad digits). "Plus" is the "=" key of a US layout, not the
// keypad plus.
constexpr std::array<NamedKey, 35> kNamedKeys = {{
    {"Backtick", 53},    {"Minus", 45},       {"Plus", 46},        {"Comma", 54},
    {"Period", 55},      {"Semicolon", 51},   {"Slash", 56},       {"Backslash", 49},
    {"LBracket", 47},    {"RBracket", 48},    {"Quote", 52},       {"Return", 40},
    {"NumpadEnter", 88}, {"Space", 44},       {"Tab", 43},         {"Backspace", 42},
    {"Delete", 76},      {"Insert", 73},      {"Home", 74},        {"End", 77},
    {"PageUp", 75},      {"PageDown", 78},    {"Left", 80},        {"Right", 79},
    {"Up", 82},          {"Down", 81},        {"NumpadPlus", 87},  {"NumpadMinus", 86},
    {"NumpadStar", 85},  {"NumpadSlash", 84}, {"PrintScreen", 70}, {"Pause", 72},
    {"CapsLock", 57},    {"NumLock", 83},     {"ScrollLock", 71},
}};

struct ModifierKeyRow {
  std::string_view name;
  ModifierKey key;
};

constexpr std::array<ModifierKeyRow, 10> kModifierKeys = {{
    {"LShift", {kModifierShift, -1}},
    {"RShift", {kModifierShift, +1}},
    {"Shift", {kModifierShift, 0}},
    {"LCtrl", {kModifierCtrl, -1}},
    {"RCtrl", {kModifierCtrl, +1}},
    {"Ctrl", {kModifierCtrl, 0}},
    {"Control", {kModifierCtrl, 0}},
    {"LAlt", {kModifierAlt, -1}},
    {"RAlt", {kModifierAlt, +1}},
    {"Alt", {kModifierAlt, 0}},
}};

// The bit of a prefix word; 0 for any other token.
uint8_t ModifierWordBit(std::string_view token) {
  if (token.size() < 3 || token.size() > 7) return 0;
  if (token == "Shift") return kModifierShift;
  if (token == "Ctrl" || token == "Control") return kModifierCtrl;
  if (token == "Alt") return kModifierAlt;
  return 0;
}

// The language's word for a modifier bit.
const char* ModifierWord(uint8_t bit, const LauncherTexts& texts) {
  switch (bit) {
    case kModifierShift:
      return texts[177];
    case kModifierCtrl:
      return texts[178];
    default:
      return texts[179];
  }
}

// Consumes one modifier prefix from the front of `text`; its bit, or 0 when
// the prefix has ended.
uint8_t TakeModifierPrefix(std::string_view& text) {
  const size_t plus = text.find('+');
  if (plus == std::string_view::npos || plus == 0) return 0;
  const uint8_t bit = ModifierWordBit(text.substr(0, plus));
  if (bit != 0) text.remove_prefix(plus + 1);
  return bit;
}

std::vector<KeyName> BuildKeyNames() {
  std::vector<KeyName> keys;
  keys.reserve(105);
  for (int i = 0; i < 26; ++i)
    keys.push_back({4 + i, std::string(1, static_cast<char>('A' + i))});
  for (int i = 1; i <= 9; ++i)
    keys.push_back({29 + i, std::to_string(i)});
  keys.push_back({39, "0"});
  for (int i = 1; i <= 12; ++i)
    keys.push_back({57 + i, "F" + std::to_string(i)});
  for (int i = 13; i <= 24; ++i)
    keys.push_back({91 + i, "F" + std::to_string(i)});
  for (int i = 1; i <= 9; ++i)
    keys.push_back({88 + i, "Numpad" + std::to_string(i)});
  keys.push_back({98, "Numpad0"});
  for (const NamedKey& key : kNamedKeys)
    keys.push_back({key.scancode, std::string(key.name)});
  std::sort(keys.begin(), keys.end(),
            [](const KeyName& a, const KeyName& b) { return a.scancode < b.scancode; });
  return keys;
}

}  // namespace

// [SECTION] Key names

std::span<const KeyName> KeyNames() {
  static const std::vector<KeyName> keys = BuildKeyNames();
  return keys;
}

std::string_view KeyNameOfScancode(int scancode) {
  const std::span<const KeyName> keys = KeyNames();
  const auto it =
      std::lower_bound(keys.begin(), keys.end(), scancode,
                       [](const KeyName& key, int code) { return key.scancode < code; });
  if (it == keys.end() || it->scancode != scancode) return {};
  return it->name;
}

std::optional<int> ScancodeOfKeyName(std::string_view name) {
  for (const KeyName& key : KeyNames()) {
    if (key.name == name) return key.scancode;
  }
  return std::nullopt;
}

std::optional<ModifierKey> FindModifierKey(std::string_view name) {
  for (const ModifierKeyRow& row : kModifierKeys) {
    if (row.name == name) return row.key;
  }
  return std::nullopt;
}

// [SECTION] Key-bind texts

std::vector<std::string> SplitKeyList(std::string_view text) {
  std::vector<std::string> alternatives;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    const size_t first = piece.find_first_not_of(' ');
    piece = first == std::string_view::npos
                ? std::string_view{}
                : piece.substr(first, piece.find_last_not_of(' ') - first + 1);
    alternatives.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return alternatives;
}

std::string JoinKeyList(std::span<const std::string> alternatives) {
  std::string text;
  for (const std::string& alternative : alternatives) {
    if (alternative.empty()) continue;
    if (!text.empty()) text += ',';
    text += alternative;
  }
  return text;
}

std::string_view StripModifiers(std::string_view alternative, uint8_t* modifiers) {
  uint8_t bits = 0;
  while (const uint8_t bit = TakeModifierPrefix(alternative))
    bits |= bit;
  if (modifiers != nullptr) *modifiers = bits;
  return alternative;
}

// [SECTION] Display

std::string SdlLayoutKeyName(int scancode) {
  if (scancode <= SDL_SCANCODE_UNKNOWN || scancode >= SDL_NUM_SCANCODES) return {};
  const SDL_Keycode key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
  if (key == SDLK_UNKNOWN) return {};
  return SDL_GetKeyName(key);
}

KeyDisplay KeyDisplayText(std::string_view alternative, const LauncherTexts& texts,
                          LayoutKeyNameFn layout) {
  KeyDisplay display;
  std::string_view key = alternative;
  while (const uint8_t bit = TakeModifierPrefix(key)) {
    display.text += ModifierWord(bit, texts);
    display.text += " + ";
  }

  struct TextKey {
    std::string_view key;
    size_t text;
  };
  static constexpr std::array<TextKey, 17> kTextKeys = {{
      {"Space", 162},
      {"Return", 163},
      {"Backspace", 164},
      {"Delete", 165},
      {"Insert", 166},
      {"Home", 167},
      {"End", 168},
      {"PageUp", 169},
      {"PageDown", 170},
      {"CapsLock", 171},
      {"NumLock", 172},
      {"ScrollLock", 173},
      {"PrintScreen", 174},
      {"Pause", 175},
      {"LMB", 182},
      {"RMB", 183},
      {"MMB", 184},
  }};
  for (const TextKey& row : kTextKeys) {
    if (row.key == key) {
      display.text += texts[row.text];
      return display;
    }
  }

  if (const std::optional<ModifierKey> modifier = FindModifierKey(key)) {
    const char* pattern = modifier->side < 0 ? texts[180] : modifier->side > 0 ? texts[181] : "%s";
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), pattern, ModifierWord(modifier->bit, texts));
    display.text += buffer;
    return display;
  }

  struct ArrowKey {
    std::string_view key;
    int icon;
  };
  static constexpr std::array<ArrowKey, 4> kArrows = {{
      {"Up", kKeyIconArrowUp},
      {"Down", kKeyIconArrowDown},
      {"Left", kKeyIconArrowLeft},
      {"Right", kKeyIconArrowRight},
  }};
  for (const ArrowKey& arrow : kArrows) {
    if (arrow.key == key) {
      display.icon = arrow.icon;
      return display;
    }
  }

  if (key == "Tab" || key == "Escape") {
    display.text += key == "Tab" ? "Tab" : "Esc";
    return display;
  }

  constexpr std::string_view kNumpad = "Numpad";
  if (key.starts_with(kNumpad)) {
    const std::string_view rest = key.substr(kNumpad.size());
    display.text += texts[176];
    display.text += ' ';
    if (rest == "Enter")
      display.text += texts[163];
    else if (rest == "Minus")
      display.text += '-';
    else if (rest == "Slash")
      display.text += '/';
    else if (rest == "Plus")
      display.text += '+';
    else if (rest == "Star")
      display.text += '*';
    else
      display.text += rest;
    return display;
  }

  if (key.size() >= 2 && key[0] == 'F' && key[1] >= '0' && key[1] <= '9') {
    display.text += key;
    return display;
  }

  if (const std::optional<int> scancode = ScancodeOfKeyName(key)) {
    const std::string shown = layout != nullptr ? layout(*scancode) : std::string();
    display.text += shown.empty() ? key : std::string_view(shown);
    return display;
  }
  display.text += key;
  return display;
}

}  // namespace launcher
