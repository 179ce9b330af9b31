/*
 * Supplies the defaults that settings start from and return to, and the tables that turn a setting
 * into a value or a choice. Each Reset method builds a fresh Values and copies one group of fields
 * from it, so a default is stated once, where Values is defined. The lookups answer an unknown
 * language, scaling or row with a fallback instead of failing, which lets callers pass on numbers
 * they have not checked.
 */
#include "launcher/options/options.h"

#include <algorithm>

#include "platform/ui_language.h"

namespace launcher {
namespace {

struct LanguageRow {
  std::string_view code;  // ISO 639
  int32_t game_language;  // row of GameLanguages
};

// A display language without a row here, such as English, gets kEnglishGameLanguage.
constexpr std::array<LanguageRow, 4> kGameLanguageOfUiLanguage = {{
    {"de", 0},
    {"es", 2},
    {"fr", 3},
    {"it", 4},
}};

}  // namespace

const std::array<double, 4>& SharpnessRowOf(int32_t scaling) {
  for (const SharpnessRow& row : SharpnessLevels)
    if (row.scaling == scaling) return row.values;
  // An unknown scaling gets the last row, so the reference is valid for every argument.
  return SharpnessLevels.back().values;
}

std::string KeybindDefault(int32_t row) {
  // Checked while still signed: -1 cast to size_t would be a huge index.
  if (row < 0 || row >= static_cast<int32_t>(kKeybindCount)) return {};
  return std::string(KeybindTable[static_cast<size_t>(row)].default_keys);
}

int32_t DefaultGameLanguage() {
  const std::string code = platform::UserInterfaceLanguage();
  for (const LanguageRow& row : kGameLanguageOfUiLanguage)
    if (row.code == code) return row.game_language;
  return kEnglishGameLanguage;
}

std::array<std::string, kKeybindCount> OptionValues::DefaultKeybinds() {
  std::array<std::string, kKeybindCount> keys;
  for (size_t i = 0; i < kKeybindCount; ++i)
    keys[i] = KeybindTable[i].default_keys;
  return keys;
}

void Options::ResetVideo() {
  const Values d;
  monitor = d.monitor;
  display_mode = d.display_mode;
  // In pixels whatever the DPI: the default is the game's own frame.
  window_width = d.window_width;
  window_height = d.window_height;
  render_scale = d.render_scale;
  aspect = d.aspect;
  internal_lines = d.internal_lines;
  scaling = d.scaling;
  upscaling_quality = d.upscaling_quality;
  sharpness_level = d.sharpness_level;
}

void Options::ResetGraphics() {
  const Values d;
  cindral = d.cindral;
  vulkan_backend = d.vulkan_backend;
  vsync = d.vsync;
  frame_rate = d.frame_rate;
  antialiasing = d.antialiasing;
  anisotropic_override = d.anisotropic_override;
  screen_effects = d.screen_effects;
}

void Options::ResetGame() {
  const Values d;
  launcher_language = d.launcher_language;
  game_language = d.game_language;
  audio_wasapi_exclusive = d.audio_wasapi_exclusive;
  debug_hotkeys = d.debug_hotkeys;
}

void Options::ResetKeyboardMouse() {
  const Values d;
  keybinds = d.keybinds;
  mnk_mouse = d.mnk_mouse;
  mnk_tap_target = d.mnk_tap_target;
  mnk_sensitivity = d.mnk_sensitivity;
}

std::vector<FrameRateChoice> FrameRateChoices(const MonitorInfo& monitor, bool any_frame_rate) {
  std::vector<FrameRateChoice> choices;
  // The first rate is offered whatever the monitor, so the list has an entry even when
  // refresh_rate is 0. The sum is made in int64_t so that the + 1 cannot overflow.
  for (const int32_t rate : kFrameRates) {
    // A 119 Hz monitor shows 120 frames a second well enough.
    const bool shown = rate == kFrameRates.front() || any_frame_rate ||
                       static_cast<int64_t>(monitor.refresh_rate) + 1 >= rate;
    if (shown) choices.push_back({rate, rate});
  }
  return choices;
}

}  // namespace launcher
