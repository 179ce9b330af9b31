// The current profile's games as the profile pages show them: every game of
// the shared store with the profile's achievements, unlocks and time played,
// and each profile's gamerscore.  The read runs on a worker thread over its
// own copy of the store and touches no UI: icons travel as decoded pixels and
// become textures on the main thread, which takes the result (App side:
// App::LoadProfileGames, App::PollProfileGames, App::profile_games(),
// App::play_stats(), App::ProfileTotals(), and the textures of
// launcher/profiles/page/profile_textures.h).
//
// [SECTION] Records
// [SECTION] The read
// [SECTION] What the main thread computes from a read
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "launcher/image.h"
#include "launcher/profiles/achievements.h"
#include "launcher/profiles/play_stats.h"
#include "profile_store/profile_store.h"

namespace launcher {

// [SECTION] Records

// One game of the list.
struct ProfileGame {
  GameInfo info;  // the game's record in the store
  // The title's achievement list with the current profile's unlocks; absent
  // when the store holds no list for the title.
  std::optional<AchievementList> achievements;
  TimePlayed time_played;  // the current profile's, zero when never played
  // Decoded from info.icon_file by the read; the main thread turns it into
  // the icon's texture and drops it.
  std::optional<RgbaImage> icon_pixels;
  bool own_title = false;         // info.title_id is this game's title id
  bool launcher_present = false;  // info.launcher names an existing regular file
};

// The result of one read.
struct ProfileGamesRead {
  // This game first when the store holds it, then the others by when their
  // launcher last recorded itself, newest first; equal ones in store order.
  std::vector<ProfileGame> games;
  // A profile's id -> the gamerscore of the achievements it unlocked in the
  // games of `games` that have a list; 0 for every profile without any.
  std::map<std::string, int64_t> gamerscore_by_profile;
};

// [SECTION] The read

// The task body: reads the games of `store` (a copy owned by the task) for
// its current profile, with achievement texts in the launcher language
// `language`.  Empty without a current profile.  Missing or unreadable files
// are no error: the game is listed without what they would have given.
ProfileGamesRead ReadProfileGames(const ProfileStore& store, int32_t language);

// Whether `path` is not empty and names an existing regular file, links
// followed (a folder is not one).
bool LauncherPresent(const std::filesystem::path& path);

// The display order of `games`, in place (stable).
void SortProfileGames(std::vector<ProfileGame>& games);

// [SECTION] What the main thread computes from a read

// The totals over a list of games: achievements unlocked, achievements in
// all lists, gamerscore earned and in all, and the number of games (with a
// list or without).
struct ProfileTotals {
  uint32_t unlocked = 0;
  uint32_t achievements = 0;
  uint32_t gamerscore = 0;
  uint32_t gamerscore_total = 0;
  uint32_t games = 0;
  bool operator==(const ProfileTotals&) const = default;
};
ProfileTotals SumProfileTotals(std::span<const ProfileGame> games);

// The play statistics of a list of games, `today` being the day number of the
// local date now (LocalDayNumber).
PlayStats ComputePlayStats(std::span<const ProfileGame> games, int64_t today);

}  // namespace launcher
