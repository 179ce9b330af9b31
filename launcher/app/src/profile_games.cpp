// The application object's side of the profile games: the background read
// of the current profile's games and its take once a frame, the accessors
// the profile pages use, and the play-time sessions.
#include <ctime>

#include "launcher/game_files/user_data.h"
#include "launcher/log.h"
#include "launcher_shell.h"

namespace launcher {

// [SECTION] The profile games read

void LauncherShell::LoadProfileGames() {
  if (FindCurrentProfile(store_) == nullptr) return;
  // The task reads its own copy; the main thread pays for the copy alone.
  profile_games_task_.Start(
      [store = store_, language = language_] { return ReadProfileGames(store, language); });
}

void LauncherShell::PollProfileGames() {
  profile_games_task_.Reap();
  if (profile_games_task_.Ready()) TakeProfileGames(profile_games_task_.Take());
}

void LauncherShell::ReleaseProfileTextures() {
  held_.Release();
  photos_.ReleaseAll();
  profiles_overlay_.ReleasePhoto();
}

void LauncherShell::TakeProfileGames(ProfileGamesRead read) {
  held_.Take(std::move(read.games), std::move(read.gamerscore_by_profile));
  if (profile_games_page_.game() >= held_.games.size()) profile_games_page_.SetGame(0);
  const std::optional<int64_t> today = LocalDayNumber(static_cast<std::time_t>(play_clock_.wall()));
  held_.stats = ComputePlayStats(std::span<const ProfileGame>(held_.games), today.value_or(0));
}

launcher::ProfileTotals LauncherShell::ProfileTotals() const {
  return SumProfileTotals(held_.games);
}

void LauncherShell::OpenProfileGame(size_t index, bool focus_first_item) {
  profile_games_page_.SetGame(index);
  GoToPage(kPageProfileGames, focus_first_item);
}

// [SECTION] Play-time sessions

void LauncherShell::StartPlaySession() {
  play_session_ = {};
  play_time_error_logged_ = false;
  // A store of a newer launcher is never written.
  if (store_.newer_schema) return;
  const std::optional<InstallationProfile> profile =
      ProfileForInstallation(UserDataFolder(program_folder_));
  if (!profile) return;
  OpenPlaySession(play_session_, profile->folder, play_clock_);
}

void LauncherShell::TickPlaySession() {
  std::string error;
  if (!launcher::TickPlaySession(play_session_, play_clock_, &error) && !play_time_error_logged_) {
    play_time_error_logged_ = true;
    LogLine("the time played could not be saved (tried again later): %s", error.c_str());
  }
}

void LauncherShell::EndPlaySession() {
  std::string error;
  if (!launcher::EndPlaySession(play_session_, play_clock_, &error))
    LogLine("the time played could not be saved: %s", error.c_str());
}

}  // namespace launcher
