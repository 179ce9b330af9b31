/*
 * Turns the text of the settings files into checked Options. Each file is cut into lines, and
 * every assignment lands in one map from full key to text, where a later value replaces an earlier
 * one; the runtime configuration is therefore read before the launcher's own file. Texts stay
 * escaped in the map until OptionString decodes them. ParseOptions then starts from the default
 * Values and takes from the map what it can use, so a missing or unreadable setting falls back by
 * itself and does not spoil the others. LoadOptions finally fits the result to the monitors, the
 * Vulkan loader and the output size, in that order.
 */
#include <algorithm>
#include <array>
#include <optional>

#include "launcher/options/display_modes.h"
#include "launcher/options/options_file.h"
#include "numbers.h"
#include "option_names.h"
#include "platform/files.h"
#include "platform/text_encoding.h"
#include "platform/toml_text.h"
#include "platform/vulkan_loader.h"

namespace launcher {
namespace {

using detail::kAntialiasingNames;
using detail::kScalingNames;
using detail::kScreenEffectKeys;
using detail::ParseDouble;
using detail::ParseInt64;
using detail::PixelsOf96DpiUnits;
using detail::RoundToInt32;

// Left in place, these bytes would become part of the first key, which would then not be found.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr uint64_t kOptionsFileLimit = uint64_t{1} << 20;

// The launcher languages a player can pick; anything else means the system's.
constexpr std::array<int32_t, 5> kLauncherLanguages = {1, 3, 4, 5, 6};

// The rates accepted besides 60; ParseOptions turns any other number into 60.
constexpr std::array<int32_t, 5> kHighFrameRates = {120, 144, 160, 165, 240};

// Null means the key is absent, which callers can tell from a key with an empty value. The pointer
// leads into the map, so it must not outlive the entry.
const std::string* Find(const OptionsMap& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

bool PresentNonEmpty(const OptionsMap& map, std::string_view key) {
  const std::string* v = Find(map, key);
  return v != nullptr && !v->empty();
}

// For values compared with plain names or parsed as numbers: escapes stay undecoded, and an absent
// key looks the same as an empty value.
std::string ValueAsRead(const OptionsMap& map, std::string_view key) {
  const std::string* v = Find(map, key);
  return v ? *v : std::string();
}

// The line up to its first "#" outside double quotes; inside quotes a
// backslash makes the next character ordinary, so an escaped quote neither
// ends nor starts the quoted part.
std::string_view WithoutComment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '\\') {
      // At a backslash that ends the line this steps past the end, and the loop stops.
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      return line.substr(0, i);
    }
  }
  return line;
}

// A value that is a TOML literal string ('...': no escapes, "#" inside is
// text) in the form the other values are kept in: the inside of a basic
// string, escaped.  Nothing for any other value.
std::optional<std::string> LiteralValue(std::string_view line) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view value = TrimBlanks(line.substr(equals + 1));
  if (value.size() < 2 || value.front() != '\'') return std::nullopt;
  // Literal strings have no escapes, so the next single quote ends the value even after a
  // backslash.
  const size_t close = value.find('\'', 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view rest = TrimBlanks(value.substr(close + 1));
  // Only a comment may follow the closing quote. For 'a' b the caller goes on to its ordinary
  // path, which keeps the single quotes as part of the value.
  if (!rest.empty() && rest.front() != '#') return std::nullopt;
  // OptionString will unescape this value like the others; without the escaping here, the
  // backslashes of a literal path would be taken for escapes.
  return platform::EscapeTomlString(value.substr(1, close - 1));
}

// `section` carries over from line to line: after "[launcher]", the line "language = 3" is stored
// as launcher_language. A key met again replaces the earlier value, and a line that is neither a
// header nor an assignment is ignored.
void ReadLine(std::string_view line, std::string& section, OptionsMap& map) {
  // A literal string's "#" is text, but only on a line whose "=" comes
  // before any comment: "# monitor = '3'" is a comment, not a key.
  const bool assignment = WithoutComment(line).find('=') != std::string_view::npos;
  if (std::optional<std::string> literal = assignment ? LiteralValue(line) : std::nullopt) {
    const std::string_view key = TrimBlanks(line.substr(0, line.find('=')));
    if (!key.empty() && key.front() != '[') {
      std::string full_key = section.empty() ? std::string(key) : section + "_" + std::string(key);
      map.insert_or_assign(std::move(full_key), std::move(*literal));
      return;
    }
  }
  line = TrimBlanks(WithoutComment(line));
  if (line.empty()) return;
  if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
    // An empty header "[]" gives an empty section, so the keys after it have no prefix again.
    section = std::string(TrimBlanks(line.substr(1, line.size() - 2)));
    return;
  }
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = TrimBlanks(line.substr(0, equals));
  std::string_view value = TrimBlanks(line.substr(equals + 1));
  // The size check keeps a lone quote from counting as both the opening and the closing one.
  // Escapes inside stay as they are.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  std::string full_key = section.empty() ? std::string(key) : section + "_" + std::string(key);
  map.insert_or_assign(std::move(full_key), std::string(value));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point of `digits` hexadecimal digits at `text`, or -1.
int64_t HexCodePoint(std::string_view text, size_t digits) {
  if (text.size() < digits) return -1;
  // Eight digits reach at most 0xFFFFFFFF, which is still positive in int64_t, so -1 can only mean
  // failure.
  int64_t cp = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0) return -1;
    cp = cp * 16 + d;
  }
  return cp;
}

void AppendCodePoint(std::string& out, int64_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  const std::u32string one(1, static_cast<char32_t>(cp));
  out += platform::Utf32ToUtf8(one).value_or("\xEF\xBF\xBD");
}

std::string Unescape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash with nothing after it is kept as text.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    const char n = v[++i];
    if (n == 'u' || n == 'U') {
      const size_t digits = n == 'u' ? 4 : 8;
      // i + 1 is at most v.size(), where substr gives an empty view instead of throwing. When too
      // few hexadecimal digits follow, only the letter is consumed, and it goes through the lookup
      // below.
      const int64_t cp = HexCodePoint(v.substr(i + 1), digits);
      if (cp >= 0) {
        AppendCodePoint(out, cp);
        // i stands on the letter; this moves it to the last digit, and the loop's ++i goes past
        // it.
        i += digits;
        continue;
      }
    }
    // A named escape gives its character; any other character stands for itself.
    const auto& escapes = platform::kTomlEscapes;
    const auto escape = std::find_if(escapes.begin(), escapes.end(),
                                     [n](const platform::TomlEscape& e) { return e.letter == n; });
    out += escape != escapes.end() ? escape->c : n;
  }
  return out;
}

// The position of the key's value among `names`, else the fallback.
int32_t NamedOr(const OptionsMap& map, std::string_view key,
                std::span<const std::string_view> names, int32_t fallback) {
  // The match is exact, case included: "FSR" gives the fallback, "fsr" its position.
  const std::string* v = Find(map, key);
  return v ? detail::IndexOf(names, *v).value_or(fallback) : fallback;
}

bool Contains(std::span<const int32_t> values, int32_t v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

}  // namespace

// The result is a view into `text` and must not outlive it.
std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// Adds to what the map already holds, which is how one file overrides another. The section starts
// empty with each text, so a header at the end of one file does not reach into the next.
void ReadOptionsText(std::string_view text, OptionsMap& map) {
  std::string section;
  bool first = true;
  while (!text.empty()) {
    // Without a line feed `end` is npos and substr takes all that remains, so the last line needs
    // no line end.
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // CR LF reads as LF, as a text-mode stream gives it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first && line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    first = false;
    ReadLine(line, section, map);
  }
}

// A file that cannot be read leaves the map as it was and reports nothing; the settings then come
// from the other file or the defaults.
void ReadOptionsFile(const std::filesystem::path& path, OptionsMap& map) {
  std::string text;
  // Settings files are small: a link to a device or a FIFO in their place is
  // refused without reading, and so is a file of more than a megabyte.
  if (platform::ReadTextFile(path, text, kOptionsFileLimit).ok) ReadOptionsText(text, map);
}

int32_t OptionInt(const OptionsMap& map, std::string_view key, int32_t fallback) {
  const std::string* v = Find(map, key);
  if (v == nullptr) return fallback;
  const std::optional<int64_t> n = ParseInt64(*v);
  if (!n) return fallback;
  // A number beyond int32_t stops at the limit instead of wrapping: 3000000000 gives 2147483647,
  // not a negative value.
  return static_cast<int32_t>(std::clamp<int64_t>(*n, INT32_MIN, INT32_MAX));
}

// Only the exact words count: "True" or "1" gives the fallback, not true.
bool OptionBool(const OptionsMap& map, std::string_view key, bool fallback) {
  const std::string* v = Find(map, key);
  if (v == nullptr) return fallback;
  if (*v == "true") return true;
  if (*v == "false") return false;
  return fallback;
}

double OptionDouble(const OptionsMap& map, std::string_view key, double fallback) {
  const std::string* v = Find(map, key);
  if (v == nullptr) return fallback;
  return ParseDouble(*v).value_or(fallback);
}

// The accessor that decodes escapes; use it for free texts such as device names and key lists.
std::string OptionString(const OptionsMap& map, std::string_view key) {
  const std::string* v = Find(map, key);
  return v ? Unescape(*v) : std::string();
}

int32_t NearestSharpnessLevel(int32_t scaling, double value) {
  // A negative value asks for the filter's own default, which is level 2 with an upscaler and none
  // with bilinear.
  if (value < 0) return (scaling == kScalingFsr || scaling == kScalingNis) ? 2 : 0;
  const std::array<double, 4>& row = SharpnessRowOf(scaling);
  int32_t best = 0;
  // The strict comparison leaves a tie with the lower level: if a row held 0, 0.25, 0.5 and 1, the
  // value 0.75 would give level 2, not 3.
  for (int32_t level = 1; level < 4; ++level) {
    if (std::abs(row[static_cast<size_t>(level)] - value) <
        std::abs(row[static_cast<size_t>(best)] - value))
      best = level;
  }
  return best;
}

// Reads nothing but the map and `dpi`. The order matters where one setting depends on another:
// `scaling` must be known before the internal lines are dropped and the sharpness level is chosen.
Options::Values ParseOptions(const OptionsMap& map, int32_t dpi) {
  Options::Values o;

  const int32_t monitor = OptionInt(map, "monitor", 1);
  // 1 is the primary monitor and also stands for zero and negative numbers. Whether a monitor with
  // a higher number exists is not checked here.
  o.monitor = monitor < 2 ? 1 : monitor;

  // The modes are 0 exclusive, 1 borderless and 2 window. When both fullscreen keys are filled in,
  // fullscreen_exclusive decides; the borderless key counts only when the other is absent or
  // empty.
  if (!OptionBool(map, "fullscreen", true)) {
    o.display_mode = 2;
  } else if (PresentNonEmpty(map, "fullscreen_exclusive")) {
    o.display_mode = OptionBool(map, "fullscreen_exclusive", false) ? 0 : 1;
  } else if (PresentNonEmpty(map, "fullscreen_borderless_window")) {
    o.display_mode = OptionBool(map, "fullscreen_borderless_window", false) ? 1 : 0;
  } else {
    o.display_mode = 1;
  }

  // In 96-DPI units; the launcher's own keys may hold a fraction, so that
  // every size comes back to the pixel (the game's keys are whole numbers).
  const double width =
      OptionDouble(map, "launcher_window_width", OptionInt(map, "window_width", 0));
  const double height =
      OptionDouble(map, "launcher_window_height", OptionInt(map, "window_height", 0));
  // The size is taken as a pair: if either length is missing or not positive, both keep their
  // defaults.
  if (width > 0 && height > 0) {
    // At 144 DPI, 1280 units are 1920 pixels.
    const int32_t w = PixelsOf96DpiUnits(width, dpi);
    const int32_t h = PixelsOf96DpiUnits(height, dpi);
    // A size too large for the conversion keeps the default.
    if (w > 0 && h > 0) {
      o.window_width = w;
      o.window_height = h;
    }
  }

  // The two fallbacks differ: an absent or unknown back end means Vulkan is off, while an absent
  // or unknown present mode means vsync is on.
  o.vulkan_backend = ValueAsRead(map, "gpu_backend") == "vulkan";
  o.vsync = ValueAsRead(map, "cindral_present_mode") != "immediate";

  // Read as a fraction and rounded before the check, so 119.88 counts as 120, while 100 is not in
  // the list and gives 60.
  const int32_t rate = RoundToInt32(ParseDouble(ValueAsRead(map, "tamba_frame_rate")).value_or(0));
  o.frame_rate = Contains(kHighFrameRates, rate) ? rate : 60;

  const int32_t user_language = OptionInt(map, "user_language", 0);
  // When no row matches, game_language keeps its default.
  for (size_t row = 0; row < GameLanguages.size(); ++row) {
    if (static_cast<int64_t>(GameLanguages[row].user_language) == user_language)
      o.game_language = static_cast<int32_t>(row);
  }

  for (size_t i = 0; i < kScreenEffectKeys.size(); ++i)
    o.screen_effects[i] = OptionBool(map, kScreenEffectKeys[i], true);
  o.audio_wasapi_exclusive = OptionBool(map, "audio_wasapi_exclusive", false);
  o.debug_hotkeys = OptionBool(map, "debug_hotkeys", false);
  o.cindral = OptionBool(map, "cindral", true);

  const double aspect = OptionDouble(map, "cindral_aspect", 0);
  // A false cindral_fill_screen outranks cindral_aspect. Otherwise a negative aspect becomes 0,
  // the screen's own.
  if (!OptionBool(map, "cindral_fill_screen", true))
    o.aspect = kSixteenByNine;
  else
    o.aspect = aspect < 0 ? 0 : aspect;

  const double scale = ParseDouble(ValueAsRead(map, "cindral_resolution_scale")).value_or(0);
  // The file holds a multiple of 720 lines with at most six decimals, and rounding recovers the
  // whole count: 960 lines are written as 1.333333, which times 720 is 959.99976 and reads back as
  // 960. 0 means the screen's or the window's lines.
  o.internal_lines = scale > 0 ? RoundToInt32(scale * 720) : 0;

  o.antialiasing = NamedOr(map, "cindral_antialiasing", kAntialiasingNames, o.antialiasing);
  o.scaling = NamedOr(map, "cindral_scaling", kScalingNames, kScalingBilinear);

  // A name that is not in the table leaves the default quality.
  if (const std::string* quality = Find(map, "launcher_upscaling_quality")) {
    for (size_t row = 0; row < UpscalingQualities.size(); ++row)
      if (UpscalingQualities[row].name == *quality) o.upscaling_quality = static_cast<int32_t>(row);
  }
  // With an upscaler the quality sets the internal resolution.
  if (o.scaling == kScalingFsr || o.scaling == kScalingNis) o.internal_lines = 0;

  // A missing sharpness is passed as -1, which selects the default level of the scaling read
  // above.
  o.sharpness_level = NearestSharpnessLevel(o.scaling, OptionDouble(map, "cindral_sharpness", -1));

  // Negative values become 3, 1 becomes 0 and values above 5 become 5; 0 and 2 to 5 stay as they
  // are.
  const int32_t anisotropic = OptionInt(map, "anisotropic_override", 5);
  if (anisotropic < 0)
    o.anisotropic_override = 3;
  else if (anisotropic == 1)
    o.anisotropic_override = 0;
  else
    o.anisotropic_override = std::min(anisotropic, 5);

  // "auto" has to be caught as text. As a number it would fall back to 0 and reach the
  // draw_resolution_scale keys, where a computed scale of 2 by 2 would turn the automatic choice
  // into a fixed 2.
  if (ValueAsRead(map, "launcher_render_scale") == "auto") {
    o.render_scale = 0;
  } else if (const int32_t n = OptionInt(map, "launcher_render_scale", 0); n > 0) {
    o.render_scale = std::min(n, 3);
  } else {
    // Without a launcher choice, an equal pair of scales counts as one: 2 and 2 give 2, 5 and 5
    // give 3, but 2 and 1 give 0, automatic.
    const int32_t x = OptionInt(map, "draw_resolution_scale_x", 0);
    const int32_t y = OptionInt(map, "draw_resolution_scale_y", 0);
    o.render_scale = (x > 0 && x == y) ? std::min(x, 3) : 0;
  }

  o.mnk_mode = OptionBool(map, "mnk_mode", false);
  o.mnk_mouse = OptionBool(map, "mnk_mouse", false);
  // The lower limit keeps zero or a negative number from stopping or reversing the mouse.
  o.mnk_sensitivity =
      static_cast<float>(std::clamp(OptionDouble(map, "mnk_sensitivity", 1.0), 0.01, 10.0));

  for (size_t row = 0; row < kKeybindCount; ++row) {
    // Read as TOML strings like every other text, so that the writer's
    // escaped form reads back as the same keys.
    const std::string* keys = Find(map, KeybindTable[row].key);
    // An absent key gets the default keys, but one that is present and empty stays empty, so a
    // control whose keys were cleared is not bound again.
    o.keybinds[row] =
        keys ? OptionString(map, KeybindTable[row].key) : KeybindDefault(static_cast<int32_t>(row));
  }

  // Any text counts as on; the writer puts an empty string for off.
  o.mnk_tap_target = PresentNonEmpty(map, "mnk_tap_target");
  o.gamepad_tap_target = PresentNonEmpty(map, "gamepad_tap_target");

  // Texts that come from the devices are written escaped; see the writer.
  o.gamepad_remap = OptionString(map, "gamepad_remap");
  o.gamepad_device_remap = OptionString(map, "gamepad_device_remap");
  o.gamepad_whammy_calibration = OptionString(map, "gamepad_whammy_calibration");
  o.gamepad_tilt_calibration = OptionString(map, "gamepad_tilt_calibration");
  for (size_t i = 0; i < 2; ++i) {
    // The keys count from 1, the arrays from 0.
    const std::string key = "usb_microphone_" + std::to_string(i + 1);
    o.usb_microphones[i] = OptionString(map, key);
    // 0 mixes all channels, so it is also the fallback for an unreadable number.
    o.microphone_channels[i] = std::clamp(OptionInt(map, key + "_channel", 0), 0, 8);
    // The gain is in decibels; a missing one is -12.
    o.microphone_gains[i] =
        RoundToInt32(std::clamp(OptionDouble(map, key + "_gain", -12), -40.0, 20.0));
  }
  o.gamepad_device_subtypes = OptionString(map, "gamepad_device_subtypes");

  o.any_frame_rate = OptionBool(map, "launcher_any_frame_rate", false);

  const int32_t launcher_language = std::max(OptionInt(map, "launcher_language", 0), 0);
  // 0 follows the system's language. A number outside the list, such as 2 or 7, is read as 0 too.
  o.launcher_language = Contains(kLauncherLanguages, launcher_language) ? launcher_language : 0;
  o.launcher_check_updates = OptionBool(map, "launcher_check_updates", true);
  // Parsed as 64 bits, because OptionInt would cut a larger number down to 2147483647.
  o.launcher_last_update_check =
      ParseInt64(ValueAsRead(map, "launcher_last_update_check")).value_or(0);
  o.launcher_ui_fullscreen = OptionBool(map, "launcher_ui_fullscreen", true);
  o.launcher_ui_maximized = OptionBool(map, "launcher_ui_maximized", false);
  // 0 means that no size was kept; the writer leaves both keys out unless both are positive.
  o.launcher_ui_width = OptionInt(map, "launcher_ui_width", 0);
  o.launcher_ui_height = OptionInt(map, "launcher_ui_height", 0);
  return o;
}

// Asks the system anew on each call. The monitor list may come back empty, which LoadOptions
// allows for.
MachineInfo ProbeMachine() {
  MachineInfo machine;
  machine.monitors = ListMonitors();
  machine.vulkan_available = platform::VulkanLoaderPresent();
  return machine;
}

Options LoadOptions(const std::filesystem::path& folder) {
  return LoadOptions(folder, ProbeMachine());
}

Options LoadOptions(const std::filesystem::path& folder, const MachineInfo& machine) {
  Options options;
  options.options_file = folder / kOptionsFileName;

  OptionsMap map;
  // The launcher's file comes second so that its values win, key by key; a key found only in the
  // runtime configuration still counts.
  ReadOptionsFile(folder / kRuntimeConfigName, map);
  ReadOptionsFile(options.options_file, map);

  // front() below needs at least one monitor, so an empty list is replaced by what
  // MonitorsFromDisplays gives for no displays.
  options.monitors = machine.monitors.empty() ? MonitorsFromDisplays({}) : machine.monitors;
  // Taken from the first monitor, since the chosen one is known only after ParseOptions, which
  // needs the DPI to convert the window size.
  options.dpi = options.monitors.front().dpi;
  options.values() = ParseOptions(map, options.dpi);

  // The loaded size stays offered even when it does not fit the monitor.
  options.window_sizes =
      WindowSizes(options.ChosenMonitor(), {options.window_width, options.window_height});

  // Without the loader neither the native renderer nor the Vulkan back end
  // can run: the GPU emulation draws, on Direct3D 12.
  options.vulkan_available = machine.vulkan_available;
  if (!options.vulkan_available) {
    options.vulkan_backend = false;
    options.cindral = false;
  }

  options.ValidateFrameRate();
  // Comes after the display mode, monitor and window size are settled: which upscaling qualities
  // are valid depends on this output size and its aspect ratio.
  const PixelSize output = options.GameResolution();
  options.upscaling_quality = ValidQuality(options.scaling, options.upscaling_quality, output,
                                           EffectiveAspect(output, options.aspect));
  return options;
}

}  // namespace launcher
