// What the application object needs of the launcher's other parts (the
// controls, the profile pages, the game files and DLC) in its least form:
// enough for the Play page, the header and the game's supervision.  Each page drawn here shows
// nothing between the header and the footer.
#include <ctime>

#include "launcher/app/app.h"
#include "launcher/log.h"

namespace launcher {

// [SECTION] Controls and microphone

void App::CancelAssignment() {
  keybind_slot_ = -1;
  button_slot_ = -1;
  whammy_calibration_ = 0;
}
void App::CloseMicMeter() {
  mic_meter_open_ = false;
}
bool App::KeyCaptureEvent(const SDL_Event&) {
  return false;
}
bool App::ControlsEvent(const SDL_Event&) {
  return false;
}

// [SECTION] Profiles

void App::ReloadProfiles() {
  store_ = LoadProfileStore();
  // Shared with other launchers: a file that cannot be read is left as it is.
  for (const std::string& problem : store_.unreadable)
    LogLine("profile store: %s (left as it is)", problem.c_str());
  if (FindCurrentProfile(store_) != nullptr) LoadProfileGames();
}

void App::LoadProfileGames() {
  const PlayerProfile* profile = FindCurrentProfile(store_);
  if (profile == nullptr) return;
  const std::filesystem::path folder = profile->folder;
  profile_games_task_.Start([folder] {
    std::vector<ProfileGame> games;
    const TimePlayed time = ReadTimePlayed(ProfileTimePlayedFile(folder, kGameTitleId));
    if (time.seconds > 0 || time.last > 0)
      games.push_back(ProfileGame{kGameTitleId, time.last, time.seconds});
    return games;
  });
}

void App::PollProfileGames() {
  profile_games_task_.Reap();
  if (profile_games_task_.Ready()) profile_games_ = profile_games_task_.Take();
}

void App::StartPlaySession() {
  play_session_start_ = static_cast<int64_t>(std::time(nullptr));
}

void App::TickPlaySession() {}

void App::EndPlaySession(bool final_tick) {
  if (!final_tick || play_session_start_ == 0) return;
  const int64_t end = static_cast<int64_t>(std::time(nullptr));
  const PlayerProfile* profile = FindCurrentProfile(store_);
  if (profile != nullptr && !store_.newer_schema && end > play_session_start_) {
    std::string error;
    if (!AddTimePlayed(profile->folder, kGameTitleId, play_session_start_, end, true, &error))
      LogLine("the time played could not be saved: %s", error.c_str());
  }
  play_session_start_ = 0;
}

void App::ProfilesPage(ImVec2) {}
void App::ProfileCardsPage(const ImRect&) {}
void App::ProfilePage(const ImRect&) {}
void App::ProfileGamesPage(const ImRect&) {}
void App::EditProfilePage(const ImRect&) {}
void App::AchievementsPage(const ImRect&) {}

// [SECTION] Game files and DLC

bool App::PreparePipelinesIfNeeded(const std::vector<std::string>&) {
  return false;
}
void App::PipelinesPage(ImVec2 size) {
  DrawBackground(size, 0.55f);
}
void App::DlcPage(const ImRect&) {}
void App::PollDlc() {}

// [SECTION] Controls page

void App::ControlsPage(const ImRect&) {}

}  // namespace launcher
