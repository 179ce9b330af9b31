// The application object's side of the profile games: the background read
// of the current profile's games and its take once a frame, the accessors
// the profile pages use, and the play-time sessions.
#include <ctime>

#include "launcher/app/app.h"
#include "launcher/game_files/user_data.h"
#include "launcher/log.h"

namespace launcher {

// [SECTION] The profile games read

void App::LoadProfileGames() {
  if (FindCurrentProfile(store_) == nullptr) return;
  // The task reads its own copy; the main thread pays for the copy alone.
  profile_games_task_.Start(
      [store = store_, language = language_] { return ReadProfileGames(store, language); });
}

void App::PollProfileGames() {
  profile_games_task_.Reap();
  if (profile_games_task_.Ready()) TakeProfileGames(profile_games_task_.Take());
}

void App::ReleaseProfileTextures() {
  ReleaseProfileGameTextures();
  for (auto& [id, photo] : profile_photos_)
    ReleaseTexture(photo);
  profile_photos_.clear();
  SetDialogPhoto(std::nullopt);
}

void App::ReleaseProfileGameTextures() {
  for (ProfileGame& game : profile_games_) {
    for (UiTexture& icon : game.achievement_icons) {
      ReleaseTexture(icon);
      icon = nullptr;
    }
    ReleaseTexture(game.icon_texture);
    game.icon_texture = nullptr;
  }
}

void App::TakeProfileGames(ProfileGamesRead read) {
  ReleaseProfileGameTextures();
  profile_games_ = std::move(read.games);
  gamerscore_by_profile_ = std::move(read.gamerscore_by_profile);
  for (ProfileGame& game : profile_games_) {
    game.achievement_icons.assign(game.achievements ? game.achievements->achievements.size() : 0,
                                  nullptr);
    if (game.icon_pixels) {
      const RgbaImage& icon = *game.icon_pixels;
      game.icon_texture = CreateTexture(icon.pixels.data(), static_cast<int>(icon.width),
                                        static_cast<int>(icon.height));
      game.icon_pixels.reset();
    }
  }
  if (selected_profile_game_ >= profile_games_.size()) selected_profile_game_ = 0;
  const std::optional<int64_t> today = LocalDayNumber(static_cast<std::time_t>(play_clock_.wall()));
  play_stats_ = ComputePlayStats(std::span<const ProfileGame>(profile_games_), today.value_or(0));
}

launcher::ProfileTotals App::ProfileTotals() const {
  return SumProfileTotals(profile_games_);
}

UiTexture App::ProfileGameAchievementIcon(ProfileGame& game, size_t index) {
  if (!game.achievements || index >= game.achievement_icons.size() ||
      index >= game.achievements->achievements.size())
    return nullptr;
  UiTexture& slot = game.achievement_icons[index];
  Achievement& achievement = game.achievements->achievements[index];
  if (slot == nullptr && !achievement.icon_pixels.empty()) {
    slot = CreateTexture(achievement.icon_pixels.data(), static_cast<int>(achievement.icon_width),
                         static_cast<int>(achievement.icon_height));
    // The texture replaces the pixels; without one they stay for the next try.
    if (slot != nullptr) achievement.icon_pixels = {};
  }
  return slot;
}

// [SECTION] Play-time sessions

void App::StartPlaySession() {
  play_session_ = {};
  play_time_error_logged_ = false;
  // A store of a newer launcher is never written.
  if (store_.newer_schema) return;
  const std::optional<InstallationProfile> profile =
      ProfileForInstallation(UserDataFolder(program_folder_));
  if (!profile) return;
  OpenPlaySession(play_session_, profile->folder, play_clock_);
}

void App::TickPlaySession() {
  std::string error;
  if (!launcher::TickPlaySession(play_session_, play_clock_, &error) && !play_time_error_logged_) {
    play_time_error_logged_ = true;
    LogLine("the time played could not be saved (tried again later): %s", error.c_str());
  }
}

void App::EndPlaySession() {
  std::string error;
  if (!launcher::EndPlaySession(play_session_, play_clock_, &error))
    LogLine("the time played could not be saved: %s", error.c_str());
}

}  // namespace launcher
