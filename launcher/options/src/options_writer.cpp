#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "launcher/options/display_modes.h"
#include "launcher/options/options_file.h"
#include "numbers.h"
#include "option_names.h"
#include "platform/files.h"
#include "platform/text_encoding.h"
#include "platform/toml_text.h"

namespace launcher {
namespace {

using detail::kAntialiasingNames;
using detail::kScalingNames;
using detail::kScreenEffectKeys;
using detail::MulDiv;
using detail::ParseDouble;
using detail::PixelsOf96DpiUnits;

// The header names the launcher, its program file, the game's program file
// and the runtime configuration file.
constexpr std::string_view kLauncherName = "Corvane Launcher";
constexpr std::string_view kLauncherProgram = "corvane-launcher";
constexpr std::string_view kGameProgram = "corvane";

// The comment lines, one text a line as they stand in the file.
// clang-format off
std::array<std::string, 11> HeaderLines() {
  return {
      fmt::format("# {} options (\"{}\"): written whenever a", kLauncherName, kLauncherProgram),
      fmt::format("# setting changes. {} loads them at startup, after {}, without", kGameProgram,
                  kRuntimeConfigName),
      "# showing any window.",
      "# Command line options (for example those of a Steam shortcut) win over these.",
      "# monitor: 1 = primary, 2.. = the others (SDL order).",
      "# launcher_*: launcher only. launcher_render_scale is the choice (\"auto\" or 1-3); the",
      "# actual scale is draw_resolution_scale_x/y (with \"auto\", computed for the monitor or the",
      "# window). launcher_window_*: the chosen window size, kept even when playing fullscreen",
      "# (window_width/height are not written then: they are the console video mode).",
      "# launcher_ui_*: the launcher's own window. launcher_language: its texts' language (1 English,",
      "# 3 German, 4 French, 5 Spanish, 6 Italian; 0 = the Windows display language's).",
  };
}

constexpr std::array<std::string_view, 5> kImageComment = {
    "# cindral_fill_screen: Cindral fills a screen or window that is not 16:9 (true), or keeps",
    "# 16:9 with bars (false). cindral_aspect: with it, the image's aspect ratio (0 = the screen's;",
    "# 2.3889 = 21:9, 3.5556 = 32:9, with bars where the screen differs). cindral_resolution_scale: its",
    "# internal resolution, as a multiple of the game's frame height (2 = twice its lines); 0 = the screen's or",
    "# the window's.",
};

constexpr std::array<std::string_view, 5> kScalingComment = {
    "# cindral_scaling: bilinear, fsr (AMD FSR 1) or nis (NVIDIA Image Scaling), when the internal",
    "# resolution is lower than the screen's. cindral_sharpness: 0 to 1 (0 none), or -1 for the",
    "# filter's default (bilinear none, fsr RCAS at 0.2 stops, nis 0.5); AMD CAS sharpens the bilinear image.",
    "# launcher_upscaling_quality: the launcher's Quality row (native, ultra_quality, quality, balanced,",
    "# performance, ultra_performance), which sets the internal resolution with fsr and nis.",
};

constexpr std::array<std::string_view, 1> kAntialiasingComment = {
    "# cindral_antialiasing: smaa, fxaa or off.",
};

constexpr std::array<std::string_view, 2> kKeyboardComment = {
    "# Keyboard and mouse: mnk_mode plays with them; mnk_mouse moves the camera (the right stick) with the",
    "# mouse, mnk_sensitivity its speed; keybind_*: each control's keys, comma-separated alternatives.",
};

constexpr std::array<std::string_view, 4> kSingingComment = {
    "# Singing: usb_microphone_1/2 are the recording devices of the game's two microphones (\"default\" = the",
    "# system's, empty = none); usb_microphone_*_channel the channel each takes (0 = all mixed), *_gain its",
    "# gain in dB;",
    "# gamepad_device_subtypes each controller's part (its serial number or GUID = 1 for the singer).",
};
// clang-format on

// The file is read on Windows in text mode, so every line ends in CR LF.
constexpr std::string_view kLineEnd = "\r\n";

class FileText {
 public:
  template <typename Lines>
  void Comment(const Lines& lines) {
    for (const auto& line : lines)
      Line(line);
  }
  void Line(std::string_view line) {
    text_ += line;
    text_ += kLineEnd;
  }
  void Int(std::string_view key, int64_t value) { Raw(key, fmt::format("{}", value)); }
  void Unsigned(std::string_view key, int32_t value) {
    Raw(key, fmt::format("{}", static_cast<uint32_t>(value)));
  }
  void Flag(std::string_view key, bool value) { Raw(key, value ? "true" : "false"); }
  // Texts written as they stand: they never hold a quote or a line break.
  void Quoted(std::string_view key, std::string_view value) {
    Raw(key, fmt::format("\"{}\"", value));
  }
  void Escaped(std::string_view key, std::string_view value) {
    Quoted(key, EscapeOptionString(value));
  }
  void Raw(std::string_view key, std::string_view value) {
    text_ += key;
    text_ += " = ";
    text_ += value;
    text_ += kLineEnd;
  }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// "%.6f" without trailing zeros and point: "2", "1.5", "1.333333", "0".
std::string TrimmedScale(double v) {
  std::string s = fmt::format("{:.6f}", v);
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string_view ScalingName(int32_t scaling) {
  return scaling == kScalingFsr || scaling == kScalingNis
             ? kScalingNames[static_cast<size_t>(scaling)]
             : kScalingNames[kScalingBilinear];
}

}  // namespace

std::string EscapeOptionString(std::string_view text) {
  return platform::EscapeTomlString(text);
}

namespace {

// A window length in pixels as the 96-DPI units the file keeps, written so
// that the reader's conversion gives the same pixels back: the whole number
// when it does, else the fewest decimals that do (above 96 DPI not every
// pixel count is a whole number of units).
std::string WindowLengthText(int32_t pixels, int32_t dpi) {
  const int32_t whole = MulDiv(pixels, 96, dpi);
  if (dpi <= 0 || PixelsOf96DpiUnits(whole, dpi) == pixels) return fmt::format("{}", whole);
  const double units = pixels * 96.0 / dpi;
  std::string text;
  for (int decimals = 1; decimals <= 6; ++decimals) {
    text = fmt::format("{:.{}f}", units, decimals);
    if (PixelsOf96DpiUnits(ParseDouble(text).value_or(0), dpi) == pixels) break;
  }
  return text;
}

}  // namespace

std::string OptionsFileText(const Options& o) {
  const PixelSize output = o.GameResolution();
  const double aspect = EffectiveAspect(output, o.aspect);
  const ScaleFactors draw_scale = o.DrawScale();
  const bool window_mode = o.display_mode == 2;
  const int32_t width96 = MulDiv(o.window_width, 96, o.dpi);
  const int32_t height96 = MulDiv(o.window_height, 96, o.dpi);
  const bool sixteen_by_nine = SameAspect(o.aspect, kSixteenByNine);
  const bool upscaler = o.scaling == kScalingFsr || o.scaling == kScalingNis;
  const int32_t quality = std::clamp(
      ValidQuality(upscaler ? o.scaling : kScalingBilinear, o.upscaling_quality, output, aspect), 0,
      static_cast<int32_t>(UpscalingQualities.size()) - 1);
  const int32_t lines = upscaler ? QualityLines(output, aspect, quality) : o.internal_lines;

  FileText f;
  f.Comment(HeaderLines());
  f.Int("monitor", o.monitor);
  f.Flag("fullscreen", !window_mode);
  f.Flag("fullscreen_exclusive", o.display_mode == 0);
  if (window_mode) {
    f.Int("window_width", width96);
    f.Int("window_height", height96);
    // The console's video mode stays 16:9 for a window that is not.
    const int64_t w = o.window_width;
    const int64_t h = o.window_height;
    if (100 * std::llabs(9 * w - 16 * h) > 16 * h) {
      f.Line("video_mode_width = 1920");
      f.Line("video_mode_height = 1080");
    }
  }
  f.Raw("launcher_window_width", WindowLengthText(o.window_width, o.dpi));
  f.Raw("launcher_window_height", WindowLengthText(o.window_height, o.dpi));
  if (o.render_scale == 0)
    f.Quoted("launcher_render_scale", "auto");
  else
    f.Int("launcher_render_scale", o.render_scale);
  f.Line("resolution_scale = 1");
  f.Int("draw_resolution_scale_x", o.cindral ? 1 : draw_scale.x);
  f.Int("draw_resolution_scale_y", o.cindral ? 1 : draw_scale.y);
  f.Quoted("gpu_backend", o.vulkan_backend ? "vulkan" : "d3d12");
  f.Quoted("cindral_present_mode", o.vsync ? "vsync" : "immediate");
  f.Flag("d3d12_allow_variable_refresh_rate_and_tearing", !o.vsync);
  f.Flag("vulkan_allow_present_mode_immediate", !o.vsync);
  f.Flag("vulkan_allow_present_mode_fifo_relaxed", !o.vsync);
  f.Flag("vblank_follows_display", o.vsync);
  if (o.any_frame_rate) f.Line("launcher_any_frame_rate = true");
  f.Int("tamba_frame_rate", o.frame_rate);
  f.Flag("tamba_ultrawide", !sixteen_by_nine);
  f.Flag("present_letterbox", sixteen_by_nine);
  const size_t language_row = static_cast<size_t>(
      std::clamp(o.game_language, 0, static_cast<int32_t>(GameLanguages.size()) - 1));
  f.Int("user_language", GameLanguages[language_row].user_language);
  for (size_t i = 0; i < kScreenEffectKeys.size(); ++i)
    f.Flag(kScreenEffectKeys[i], o.screen_effects[i]);
  f.Flag("audio_wasapi_exclusive", o.audio_wasapi_exclusive);
  f.Flag("debug_hotkeys", o.debug_hotkeys);
  f.Int("anisotropic_override", o.anisotropic_override);
  f.Flag("cindral", o.cindral);

  f.Comment(kImageComment);
  f.Flag("cindral_fill_screen", !sixteen_by_nine);
  f.Raw("cindral_aspect", fmt::format("{:.4f}", !sixteen_by_nine && o.aspect > 0 ? o.aspect : 0.0));
  f.Raw("cindral_resolution_scale", TrimmedScale(lines >= 1 ? lines / 720.0 : 0.0));

  f.Comment(kScalingComment);
  f.Quoted("cindral_scaling", ScalingName(o.scaling));
  f.Raw("cindral_sharpness", fmt::format("{:g}", SharpnessValue(o.scaling, o.sharpness_level)));
  f.Quoted("launcher_upscaling_quality", UpscalingQualities[static_cast<size_t>(quality)].name);

  f.Comment(kAntialiasingComment);
  f.Quoted("cindral_antialiasing",
           kAntialiasingNames[static_cast<size_t>(std::clamp(o.antialiasing, 0, 2))]);

  f.Comment(kKeyboardComment);
  f.Flag("mnk_mode", o.mnk_mode);
  f.Flag("mnk_mouse", o.mnk_mouse);
  f.Quoted("mnk_tap_target", o.mnk_tap_target ? "dpad_down" : "");
  f.Quoted("gamepad_tap_target", o.gamepad_tap_target ? "dpad_down" : "");
  f.Raw("mnk_sensitivity", fmt::format("{:.2f}", o.mnk_sensitivity));
  // Key lists are texts of the player's: escaped like the device texts.
  for (size_t row = 0; row < kKeybindCount; ++row)
    f.Escaped(KeybindTable[row].key, o.keybinds[row]);
  // Remappings, calibrations, device names and controller parts carry texts
  // the devices report (names, serial numbers, GUIDs): escaped, so that no
  // line break or quote in them can end the value or add a line.
  f.Escaped("gamepad_remap", o.gamepad_remap);
  f.Escaped("gamepad_device_remap", o.gamepad_device_remap);
  f.Escaped("gamepad_whammy_calibration", o.gamepad_whammy_calibration);
  f.Escaped("gamepad_tilt_calibration", o.gamepad_tilt_calibration);

  f.Comment(kSingingComment);
  for (size_t i = 0; i < 2; ++i) {
    const std::string key = "usb_microphone_" + std::to_string(i + 1);
    f.Escaped(key, o.usb_microphones[i]);
    f.Int(key + "_channel", o.microphone_channels[i]);
    f.Int(key + "_gain", o.microphone_gains[i]);
  }
  f.Escaped("gamepad_device_subtypes", o.gamepad_device_subtypes);
  f.Unsigned("launcher_language", o.launcher_language);
  f.Flag("launcher_check_updates", o.launcher_check_updates);
  if (o.launcher_last_update_check > 0)
    f.Int("launcher_last_update_check", o.launcher_last_update_check);
  f.Flag("launcher_ui_fullscreen", o.launcher_ui_fullscreen);
  f.Flag("launcher_ui_maximized", o.launcher_ui_maximized);
  if (o.launcher_ui_width > 0 && o.launcher_ui_height > 0) {
    f.Int("launcher_ui_width", o.launcher_ui_width);
    f.Int("launcher_ui_height", o.launcher_ui_height);
  }
  return f.Take();
}

bool WriteOptionsFile(const Options& options) {
  if (options.options_file.empty()) return false;
  // A link to the file stays a link: the file it names is replaced, as a
  // write in place would have changed it.
  std::filesystem::path target = options.options_file;
  std::error_code ec;
  if (std::filesystem::is_symlink(target, ec)) {
    const std::filesystem::path linked = std::filesystem::weakly_canonical(target, ec);
    if (!ec) target = linked;
  }
  // Written beside the file and renamed over it: a write that fails leaves
  // the old file whole instead of one cut short that reads back as defaults.
  return platform::ReplaceFileAtomically(target, OptionsFileText(options)).ok;
}

}  // namespace launcher
