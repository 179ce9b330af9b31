// The shell's side of the game's run: what its start and its end change
// (the request, the notices, the profile's last use and play session, the
// page shown), and the achievements and the profile's games read again once
// it has ended.
#include <cstdint>

#include "launcher_shell.h"

namespace launcher {

void LauncherShell::OnGameStarted() {
  request_ = kRequestNone;
  controls_page_.CloseMicMeter();
  game_running_ = true;
  last_exit_code_ = 0;
  profile_message_.clear();
  profile_message_error_ = false;
  if (PlayerProfile* profile = FindCurrentProfile(store_);
      profile != nullptr && !store_.newer_schema) {
    profile->last_used = NowSeconds();
    WriteProfileToml(store_, *profile);
  }
  StartPlaySession();
}

void LauncherShell::OnGameEnded(int exit_code) {
  request_ = kRequestNone;
  game_running_ = false;
  last_exit_code_ = exit_code;
  EndPlaySession();
  controls_page_.CancelAssignment();
  changing_value_ = false;
  page_ = kPagePlay;
  focus_first_item_ = true;
  LoadAchievements();
  LoadProfileGames();
}

}  // namespace launcher
