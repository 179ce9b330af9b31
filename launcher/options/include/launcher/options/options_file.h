// The options files: `tamba.toml` (the game's runtime configuration, read
// only) and `tamba_options.toml` (the launcher's settings, which the game
// reads at start after `tamba.toml`).  Both are flat `key = value` lines with
// "#" comments, read by a line reader of our own, not a full TOML parser.
//
//   [SECTION] Loading      LoadOptions, ProbeMachine
//   [SECTION] Reading      OptionsMap, ReadOptionsFile, ReadOptionsText, ParseOptions
//   [SECTION] Values       TrimBlanks, OptionInt, OptionBool, OptionDouble, OptionString,
//                          NearestSharpnessLevel
//   [SECTION] Writing      WriteOptionsFile, OptionsFileText, EscapeOptionString
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/options/options.h"

namespace launcher {

inline constexpr std::string_view kRuntimeConfigName = "tamba.toml";
inline constexpr std::string_view kOptionsFileName = "tamba_options.toml";

//-----------------------------------------------------------------------------
// [SECTION] Loading
//-----------------------------------------------------------------------------

// What LoadOptions learns about the machine.
struct MachineInfo {
  std::vector<MonitorInfo> monitors;  // the primary first, never empty
  bool vulkan_available = false;      // the Vulkan loader can be loaded
};

// Lists the monitors and probes the Vulkan loader.
MachineInfo ProbeMachine();

// The record at start: the defaults, then `tamba.toml` and `tamba_options.toml`
// of `folder` (the latter's keys win), made valid for the machine.  Never
// fails: whatever is missing or wrong keeps its default.
Options LoadOptions(const std::filesystem::path& folder);
Options LoadOptions(const std::filesystem::path& folder, const MachineInfo& machine);

//-----------------------------------------------------------------------------
// [SECTION] Reading
//-----------------------------------------------------------------------------

// Key to value, both as they stand in the file; a key inside a `[section]` is
// stored as the section's name, "_" and the key.
using OptionsMap = std::map<std::string, std::string, std::less<>>;

// Adds the file's keys to `map`, replacing the values of keys already there.
// A file that cannot be read adds nothing.
void ReadOptionsFile(const std::filesystem::path& path, OptionsMap& map);
// The same for a file's whole text.
void ReadOptionsText(std::string_view text, OptionsMap& map);

// Every setting from the map, each with its own parsing, range and fallback;
// `dpi` converts the window size from the file's 96-DPI units.
Options::Values ParseOptions(const OptionsMap& map, int32_t dpi);

//-----------------------------------------------------------------------------
// [SECTION] Values
//-----------------------------------------------------------------------------

// Without leading and trailing spaces, tabs, CR and LF.
std::string_view TrimBlanks(std::string_view text);

// The fallback when the key is absent or its value does not parse.
int32_t OptionInt(const OptionsMap& map, std::string_view key, int32_t fallback);
bool OptionBool(const OptionsMap& map, std::string_view key, bool fallback);  // "true", "false"
double OptionDouble(const OptionsMap& map, std::string_view key, double fallback);
// The value with its escapes removed; empty when the key is absent.
std::string OptionString(const OptionsMap& map, std::string_view key);

// The level (0 to 3) whose sharpness value for the filter is nearest to
// `value` (the lower on a tie); a negative value asks for the filter's default.
int32_t NearestSharpnessLevel(int32_t scaling, double value);

//-----------------------------------------------------------------------------
// [SECTION] Writing
//-----------------------------------------------------------------------------

// Writes the whole record to `options.options_file`, replacing the file at
// once: a failed write leaves the old file as it was.  False when the file
// could not be written.
bool WriteOptionsFile(const Options& options);

// The text WriteOptionsFile writes: UTF-8, lines ending in CR LF.
std::string OptionsFileText(const Options& options);

// `text` ready to stand between double quotes: a backslash before each
// backslash and double quote, line breaks, tabs and other control characters
// as escapes, so that no text can end the value or the line early.
std::string EscapeOptionString(std::string_view text);

}  // namespace launcher
