// The current profile's games read from the store, and the totals and play
// statistics of a list of them.
#include "launcher/profiles/profile_games.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace launcher {

// [SECTION] The read

bool LauncherPresent(const std::filesystem::path& path) {
  if (path.empty()) return false;
  // With the error code passed in, a path that cannot be examined counts as absent instead of
  // throwing.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

void SortProfileGames(std::vector<ProfileGame>& games) {
  // The game's own title leads and the others follow by `seen`, largest first. The stable sort
  // leaves games with equal values in the order they were read.
  std::stable_sort(games.begin(), games.end(), [](const ProfileGame& a, const ProfileGame& b) {
    if (a.own_title != b.own_title) return a.own_title;
    return a.info.seen > b.info.seen;
  });
}

namespace {

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  // On overflow the result is the limit on the side of `b`'s sign, as both operands then share it.
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return sum;
}

}  // namespace

ProfileGamesRead ReadProfileGames(const ProfileStore& store, int32_t language) {
  ProfileGamesRead read;
  const PlayerProfile* current = FindCurrentProfile(store);
  // Without a current profile the result stays empty, including the scores of the other profiles.
  if (current == nullptr) return read;

  for (GameInfo& info : ReadGameInfo(store.root)) {
    ProfileGame game;
    game.own_title = info.title_id == kGameTitleId;
    game.achievements =
        ReadAchievementFiles(GameAchievementsFolder(store, info.title_id), info.title_id,
                             ProfileAchievementsFile(*current, info.title_id), language);
    game.time_played = ReadTimePlayed(ProfileTimePlayedFile(current->folder, info.title_id));
    if (!info.icon_file.empty()) game.icon_pixels = LoadImageFile(info.icon_file);
    game.launcher_present = LauncherPresent(info.launcher);
    // Moved last, because the lines above still read the title id, the icon file and the launcher
    // path from `info`.
    game.info = std::move(info);
    read.games.push_back(std::move(game));
  }
  SortProfileGames(read.games);

  for (const PlayerProfile& profile : store.profiles) {
    // The lookup creates the entry at 0, so a profile without unlocks is still listed with a
    // score. Every profile is scored over the games read above, with the achievement values from
    // those lists and the unlocks from the profile's own file.
    int64_t& score = read.gamerscore_by_profile[profile.id];
    for (const ProfileGame& game : read.games) {
      if (!game.achievements) continue;
      const UnlockMap unlocks =
          ReadProfileUnlocks(ProfileAchievementsFile(profile, game.info.title_id));
      if (unlocks.empty()) continue;
      for (const Achievement& achievement : game.achievements->achievements)
        if (unlocks.contains(achievement.id)) score = SaturatingAdd(score, achievement.gamerscore);
    }
  }
  return read;
}

// [SECTION] What the main thread computes from a read

ProfileTotals SumProfileTotals(std::span<const ProfileGame> games) {
  ProfileTotals totals;
  // Counts every game, also those skipped below for having no achievements.
  totals.games = static_cast<uint32_t>(games.size());
  for (const ProfileGame& game : games) {
    if (!game.achievements) continue;
    totals.unlocked += game.achievements->unlocked_count;
    totals.achievements += static_cast<uint32_t>(game.achievements->achievements.size());
    totals.gamerscore += game.achievements->unlocked_score;
    totals.gamerscore_total += game.achievements->total_score;
  }
  return totals;
}

PlayStats ComputePlayStats(std::span<const ProfileGame> games, int64_t today) {
  // Holds pointers into the caller's games, used only during this call. The explicit span type on
  // return picks the overload for pointers, which does the computing.
  std::vector<const TimePlayed*> times;
  times.reserve(games.size());
  for (const ProfileGame& game : games)
    times.push_back(&game.time_played);
  return ComputePlayStats(std::span<const TimePlayed* const>(times), today);
}

}  // namespace launcher
