// This game's achievements as the launcher shows them: the list the runtime
// writes into the user data, with the player's unlocks and decoded icons, the
// title's picture, and unlock dates for display.  Launcher-only: the game
// program does not link it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "launcher/image.h"
#include "launcher/texts/texts.h"

namespace launcher {

// The game's title id.
// Also defined beside the achievements and the disc image check; whichever
// header comes first defines it.
#ifndef CORVANE_GAME_TITLE_ID_DEFINED
#define CORVANE_GAME_TITLE_ID_DEFINED
inline constexpr uint32_t kGameTitleId = 0x3C710D2E;
#endif

struct Achievement {
  uint32_t id = 0;
  uint32_t gamerscore = 0;
  uint32_t flags = 0;
  std::string label;
  std::string description;
  std::string unachieved_description;
  // 0 = locked; else the unlock time (FILETIME), or 1 when it is unknown.
  int64_t unlocked = 0;
  std::vector<uint8_t> icon_pixels;  // RGBA, empty when there is no icon
  uint32_t icon_width = 0;
  uint32_t icon_height = 0;
};

struct AchievementList {
  std::vector<Achievement> achievements;  // in the list file's order
  uint32_t unlocked_count = 0;
  uint32_t unlocked_score = 0;
  uint32_t total_score = 0;
};

struct TitleImage {
  std::vector<uint8_t> bytes;  // the picture file as read
  RgbaImage image;
};

// The language code of a console language number ("en" for unknown numbers).
std::string_view LanguageCode(int32_t language);

// The folder with this game's achievement list: userdata/achievements beside
// the programs, else tamba/achievements in Documents when the list is there.
std::filesystem::path AchievementsFolder(const std::filesystem::path& programs_folder);

// This game's list with the unlocks the game currently keeps for this
// installation (its profile's, or its own).
std::optional<AchievementList> ReadAchievements(const std::filesystem::path& programs_folder,
                                                int32_t language);

// <folder>/<TITLEID>.info.toml with the unlocks of `unlock_file`; nothing
// when there is no list.  Icons outside the folder are not loaded.
std::optional<AchievementList> ReadAchievementFiles(const std::filesystem::path& folder,
                                                    uint32_t title_id,
                                                    const std::filesystem::path& unlock_file,
                                                    int32_t language);

// table[key][wanted], else [fallback], else ["en"], else the first text in
// key order; empty when table[key] is not a table.
std::string LocalizedText(std::string_view wanted, std::string_view fallback,
                          const toml::table& table, std::string_view key);

// The package thumbnail of the game's `nxeart`, else the list's title.png.
// `game_data_root` is the --game_data_root option, empty when not given.
std::optional<TitleImage> ReadTitleImage(const std::filesystem::path& programs_folder,
                                         const std::filesystem::path& game_data_root = {});

// Runs the game program once with --achievements_cache_only=true so that it
// writes the list (stopped after 30 s); true when it could be started.
bool WriteAchievementsListByGame(const std::filesystem::path& programs_folder);

}  // namespace launcher
