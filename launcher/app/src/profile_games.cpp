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
  launcher::ReleaseProfileGameTextures(profile_game_textures_);
}

void App::TakeProfileGames(ProfileGamesRead read) {
  ReleaseProfileGameTextures();
  profile_games_ = std::move(read.games);
  gamerscore_by_profile_ = std::move(read.gamerscore_by_profile);
  profile_game_textures_ = MakeProfileGameTextures(profile_games_);
  if (selected_profile_game_ >= profile_games_.size()) selected_profile_game_ = 0;
  const std::optional<int64_t> today = LocalDayNumber(static_cast<std::time_t>(play_clock_.wall()));
  play_stats_ = ComputePlayStats(std::span<const ProfileGame>(profile_games_), today.value_or(0));
}

launcher::ProfileTotals App::ProfileTotals() const {
  return SumProfileTotals(profile_games_);
}

ProfileGameTextures* App::ProfileGameTexturesOf(const ProfileGame& game) {
  if (profile_games_.empty() || &game < profile_games_.data() ||
      &game >= profile_games_.data() + profile_games_.size())
    return nullptr;
  const size_t index = static_cast<size_t>(&game - profile_games_.data());
  return index < profile_game_textures_.size() ? &profile_game_textures_[index] : nullptr;
}

UiTexture App::ProfileGameAchievementIcon(ProfileGame& game, size_t index) {
  ProfileGameTextures* textures = ProfileGameTexturesOf(game);
  return textures != nullptr ? ProfileGameAchievementTexture(*textures, game, index) : nullptr;
}

UiTexture App::ProfileGameIcon(const ProfileGame& game) {
  const ProfileGameTextures* textures = ProfileGameTexturesOf(game);
  return textures != nullptr ? textures->icon : nullptr;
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
