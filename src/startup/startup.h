// Start-up of the game host: where the game's files, the user data and the
// cache live, the player's profile, the configuration file tamba.toml and
// the check of the game's executable.
//
// [SECTION] Data folders      FindGameData, SetupDataRoots, UseLauncherProfile
// [SECTION] Configuration     the built-in template, EnsureConfigFile
// [SECTION] Game files        CheckGameFiles
// [SECTION] Telling the user  the boxes of the start-up, and their test seam
//
// Everything runs once per start on the UI thread. A file-system error on the
// way (a folder the program may not read) is reported as a failure with its
// reason, never thrown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace tamba {

// The caption of the game host's own boxes.
inline constexpr std::string_view kGameTitle = "Velvance: Emberline";

// [SECTION] Data folders

struct StartupResult {
  bool ok = true;
  std::string message;  // why not, naming the path
};

// The game data folder when none was given: "assets" beside the program when
// it holds default.xex; else the source tree's "assets" folder when the
// program lies inside that tree and the folder holds default.xex; else
// "assets" beside the program all the same (the game-files check reports it).
// `executable_folder` and `source_assets` are the build's values by default.
struct GameDataSearch {
  std::filesystem::path executable_folder;
  std::filesystem::path source_assets;
};
GameDataSearch DefaultGameDataSearch();
std::filesystem::path FindGameData(const GameDataSearch& search, StartupResult& result);

// The comparison form of a folder: weakly canonical, slashes, lower case,
// ending in a slash.
std::string FolderComparisonKey(const std::filesystem::path& folder);

// Without `user_data_root`: the "userdata" folder beside the program when a
// file can be written there (then also its "cache" folder, unless
// `cache_root` is set); otherwise both stay.
void SetupDataRoots(const std::filesystem::path& executable_folder,
                    std::filesystem::path& user_data, std::filesystem::path& cache);

// Without `profile_root`: the profile store's profile of this installation
// becomes `profile_root` (and `profile_name` when that is empty).
void UseLauncherProfile(const std::filesystem::path& user_data);

// [SECTION] Configuration

// The built-in tamba.toml: plain ASCII, each line ended by one line feed.
extern const std::string_view kConfigTemplate;

// The template's settings a parsed file lacks at its top level, each with
// its comment block, ready to add; empty when nothing is missing.
std::string MissingConfigText(const toml::table& existing, std::string_view config_template);

struct ConfigFileResult {
  bool ok = true;
  bool unreadable = false;  // there, but not TOML the game can read: left untouched
  std::string message;      // why not, naming the path (and line, for bad text)
};

// Writes the template when the file is missing, else adds what the existing
// file lacks at its top level (before its first table, after a line feed
// when its last line has none); settings already there are never changed
// and a complete file is not written at all.  A file that does not parse as
// TOML, is not a regular file or is larger than a settings file can be is
// not changed: the result says why.
ConfigFileResult EnsureConfigFile(const std::filesystem::path& path,
                                  std::string_view config_template = kConfigTemplate);

// Tells what EnsureConfigFile could not do: in the log, and for a file that
// cannot be read also in a message box (on the standard error stream where
// there is no display).
void ReportConfigFile(const ConfigFileResult& result);

// [SECTION] Telling the user

// The boxes the start-up shows: an error with one button, and a question
// whose answer is Yes (true) or No. Tests put their own in place.
struct StartupDialogs {
  std::function<void(std::string_view caption, std::string_view text)> error;
  std::function<bool(std::string_view caption, std::string_view text)> ask_yes_no;
};
// Message boxes with the game's caption; without a display the text goes to
// the standard error stream and a question is answered No.
const StartupDialogs& SystemStartupDialogs();

// [SECTION] Game files

// The CRC-32 that default.xex of the game version the translated code was
// made from has; none when the build was given none.
std::optional<uint32_t> ExpectedExecutableCrc32();

// Checks default.xex in the game data folder: missing or unreadable stops the
// start with the error box; a different checksum, or an empty file, asks
// whether to start anyway. Without an expected checksum the version is
// reported as unknown. True = start the game.
bool CheckGameFiles(const std::filesystem::path& game_data,
                    const StartupDialogs& dialogs = SystemStartupDialogs(),
                    std::optional<uint32_t> expected_crc32 = ExpectedExecutableCrc32());

}  // namespace tamba
