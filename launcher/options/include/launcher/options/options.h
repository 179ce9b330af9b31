// The launcher's settings record: every setting the player sets on the
// launcher's pages and the game reads at start, with the defaults and the
// tables that give the settings' values.
//
//   [SECTION] Sizes and monitors    PixelSize, MonitorInfo, ScaleFactors
//   [SECTION] The record            Options::Values, Options
//   [SECTION] Tables                KeybindTable, GameLanguages, UpscalingQualities,
//                                   SharpnessLevels
//   [SECTION] Defaults and choices  DefaultGameLanguage, KeybindDefault, FrameRateChoices
//
// Settings are named after their keys in `tamba_options.toml`; where the
// record holds another form than the file (an index, a flag, a line count),
// the reader and the writer (options_file.h) convert.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

//-----------------------------------------------------------------------------
// [SECTION] Sizes and monitors
//-----------------------------------------------------------------------------

// A size in physical pixels, width then height.
struct PixelSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// Left, top, right and bottom in desktop coordinates.
struct ScreenRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

// One monitor of the machine, as listed once at start (display_modes.h).
struct MonitorInfo {
  std::string name;  // friendly name in UTF-8; empty when unknown
  bool primary = false;
  PixelSize size;  // the current display mode's resolution
  ScreenRect work_area;
  int32_t dpi = 96;              // effective DPI
  std::vector<PixelSize> modes;  // 32-bit display modes, each size once, largest first
  int32_t refresh_rate = 60;     // Hz
  bool operator==(const MonitorInfo&) const = default;
};

// Two factors, for the width and the height.
struct ScaleFactors {
  int32_t x = 1;
  int32_t y = 1;
  bool operator==(const ScaleFactors&) const = default;
};

//-----------------------------------------------------------------------------
// [SECTION] Tables
//-----------------------------------------------------------------------------

struct KeybindRow {
  std::string_view key;           // the key in the options file
  std::string_view default_keys;  // comma-separated alternatives; "+" joins a modifier
};

// The 24 keyboard-play controls, in the order of `Options::Values::keybinds`
// and of the file.
inline constexpr std::array<KeybindRow, 24> KeybindTable = {{
    {"keybind_lstick_up", ""},
    {"keybind_lstick_down", ""},
    {"keybind_lstick_left", ""},
    {"keybind_lstick_right", ""},
    {"keybind_lstick_press", ""},
    {"keybind_rstick_up", ""},
    {"keybind_rstick_down", ""},
    {"keybind_rstick_left", ""},
    {"keybind_rstick_right", "Right"},
    {"keybind_rstick_press", ""},
    {"keybind_a", "D"},
    {"keybind_b", "F"},
    {"keybind_x", "K"},
    {"keybind_y", "J"},
    {"keybind_left_shoulder", "L"},
    {"keybind_right_shoulder", "3"},
    {"keybind_left_trigger", "Q,I"},
    {"keybind_right_trigger", "E,O"},
    {"keybind_dpad_up", "Up"},
    {"keybind_dpad_down", "Down"},
    {"keybind_dpad_left", "Shift+Left"},
    {"keybind_dpad_right", "Shift+Right"},
    {"keybind_start", "Return,X"},
    {"keybind_back", "Space,Backspace"},
}};
inline constexpr size_t kKeybindCount = KeybindTable.size();

struct GameLanguage {
  std::string_view name;
  uint32_t user_language;  // the game's own language number (`user_language`)
};

// The game's languages, in the order of `game_language`.
inline constexpr std::array<GameLanguage, 5> GameLanguages = {{
    {"Deutsch", 3},
    {"English", 1},
    {"Español", 5},
    {"Français", 4},
    {"Italiano", 6},
}};
inline constexpr int32_t kEnglishGameLanguage = 1;

struct UpscalingQuality {
  std::string_view name;
  double ratio;  // the output's lines divided by the internal image's lines
};

// In the order of `upscaling_quality`.
inline constexpr std::array<UpscalingQuality, 6> UpscalingQualities = {{
    {"native", 1.0},
    {"ultra_quality", 1.3},
    {"quality", 1.5},
    {"balanced", 1.7},
    {"performance", 2.0},
    {"ultra_performance", 3.0},
}};

// `scaling` values.
inline constexpr int32_t kScalingBilinear = 0;
inline constexpr int32_t kScalingFsr = 1;
inline constexpr int32_t kScalingNis = 2;

struct SharpnessRow {
  int32_t scaling;               // the filter; -1 stands for every other filter
  std::array<double, 4> values;  // levels 0 (off) to 3 (high)
};

// The sharpness value of each level by filter: FSR 1 sharpens with RCAS, NIS
// with its own pass, every other filter (bilinear) with AMD CAS.
inline constexpr std::array<SharpnessRow, 3> SharpnessLevels = {{
    {kScalingFsr, {0.0, 0.5, 0.9, 1.0}},
    {kScalingNis, {0.0, 0.25, 0.5, 0.8}},
    {-1, {0.0, 0.3, 0.6, 1.0}},
}};

// The `SharpnessLevels` values of a filter.
const std::array<double, 4>& SharpnessRowOf(int32_t scaling);

// The frame-rate limits a player can choose, lowest first.
inline constexpr std::array<int32_t, 6> kFrameRates = {60, 120, 144, 160, 165, 240};

//-----------------------------------------------------------------------------
// [SECTION] The record
//-----------------------------------------------------------------------------

// The default key list of a `KeybindTable` row (0 to 23); empty for any other row.
std::string KeybindDefault(int32_t row);

// The `GameLanguages` row of the user's interface language: German, Spanish,
// French and Italian have their rows, every other language is English.
int32_t DefaultGameLanguage();

// Every setting, with its default.
struct OptionValues {
  int32_t monitor = 1;          // counted from 1 in the order of `Options::monitors`
  int32_t display_mode = 1;     // 0 exclusive fullscreen, 1 borderless fullscreen, 2 window
  int32_t window_width = 1280;  // the game window's client size in physical pixels
  int32_t window_height = 720;
  int32_t render_scale = 0;          // GPU emulation draw scale: 0 automatic, else 1 to 3
  int32_t frame_rate = 60;           // one of kFrameRates
  bool any_frame_rate = false;       // offer every rate whatever the monitor's refresh rate
  int32_t anisotropic_override = 5;  // 0 off, 2 for 2x, 3 for 4x, 4 for 8x, 5 for 16x
  bool vulkan_backend = false;       // the GPU emulation runs on Vulkan, else Direct3D 12
  bool vsync = true;
  bool cindral = true;            // the native renderer draws the game
  int32_t antialiasing = 0;       // 0 SMAA, 1 FXAA, 2 off
  double aspect = 0;              // 0 the screen's own; exactly 16/9 for 16:9 with bars
  int32_t internal_lines = 0;     // internal image lines with `scaling` 0; 0 the output's
  int32_t scaling = 0;            // kScalingBilinear, kScalingFsr or kScalingNis
  int32_t upscaling_quality = 2;  // row of UpscalingQualities
  int32_t sharpness_level = 0;    // 0 off, 1 low, 2 medium, 3 high
  int32_t game_language = DefaultGameLanguage();  // row of GameLanguages
  std::array<bool, 5> screen_effects = {true, true, true, true,
                                        true};  // bloom, depth of
                                                // field, color, grain, vignette
  bool audio_wasapi_exclusive = false;
  bool debug_hotkeys = false;
  bool mnk_mode = false;   // play with keyboard and mouse
  bool mnk_mouse = false;  // the mouse moves the camera
  bool mnk_tap_target = false;
  bool gamepad_tap_target = false;
  float mnk_sensitivity = 1.0f;  // 0.01 to 10
  std::array<std::string, kKeybindCount> keybinds = DefaultKeybinds();
  // Composed by the controls page and read by the game's input layer; opaque here.
  std::string gamepad_remap;
  std::string gamepad_device_remap;
  std::string gamepad_whammy_calibration;
  std::string gamepad_tilt_calibration;
  std::array<std::string, 2> usb_microphones;           // device name, "default", or empty for none
  std::array<int32_t, 2> microphone_channels = {0, 0};  // 0 all mixed, else 1 to 8
  std::array<int32_t, 2> microphone_gains = {-12, -12};  // dB, -40 to 20
  std::string gamepad_device_subtypes;
  int32_t launcher_language = 0;  // 0 the system's, 1 English, 3 German, 4 French,
                                  // 5 Spanish, 6 Italian
  bool launcher_check_updates = true;
  int64_t launcher_last_update_check = 0;  // seconds since 1970 UTC; 0 never
  bool launcher_ui_fullscreen = true;
  bool launcher_ui_maximized = false;
  int32_t launcher_ui_width = 0;  // points; 0 not recorded
  int32_t launcher_ui_height = 0;

  bool operator==(const OptionValues&) const = default;

  static std::array<std::string, kKeybindCount> DefaultKeybinds();
};

// The settings followed by what the launcher found about the machine at start.
struct Options : OptionValues {
  using Values = OptionValues;

  std::vector<MonitorInfo> monitors;    // the primary first; never empty after loading
  std::vector<PixelSize> window_sizes;  // offered on the chosen monitor, largest first
  int32_t dpi = 96;                     // of the first monitor; converts window sizes
  bool vulkan_available = false;        // the Vulkan loader could be loaded at start
  std::filesystem::path options_file;   // the full path of tamba_options.toml

  Values& values() { return *this; }
  const Values& values() const { return *this; }

  // Group resets of the settings pages: each puts its group back to the
  // defaults and leaves every other field alone.
  void ResetVideo();
  void ResetGraphics();
  void ResetGame();
  void ResetKeyboardMouse();  // the keys, the mouse camera and the keyboard tap target

  // The monitor `monitor` names, clamped to the list (1 .. number of monitors).
  const MonitorInfo& ChosenMonitor() const;
  // The game's output size: the window in window mode, else the chosen monitor.
  PixelSize GameResolution() const;
  // `render_scale` for both factors when it is set, else the automatic scale.
  ScaleFactors DrawScale() const;
  // After the monitor changed: the offered window sizes, the frame rate and
  // the window size are made valid for it.
  void ApplyMonitor();
  // A frame rate the chosen monitor does not offer becomes 60.
  void ValidateFrameRate();
};

//-----------------------------------------------------------------------------
// [SECTION] Defaults and choices
//-----------------------------------------------------------------------------

struct FrameRateChoice {
  int32_t rate;   // stored in `frame_rate`
  int32_t shown;  // shown on the page
};

// 60, then each higher rate the monitor can show (refresh rate + 1 at least),
// or every rate with `any_frame_rate`.
std::vector<FrameRateChoice> FrameRateChoices(const MonitorInfo& monitor, bool any_frame_rate);

}  // namespace launcher
