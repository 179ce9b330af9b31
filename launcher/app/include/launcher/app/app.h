// The launcher's application: the shell that hosts the pages.  It holds the
// window's frame (header, footer and tabs, the page shown and the moves
// between pages), the background tasks and the game's run; the main loop
// draws it and hands it the events.  The pages it hosts live in their
// subsystems and get the shell's services through PageShell and
// ProfilesShell: Play (beside the shell, in launcher/app), DLC
// (launcher/dlc/page), Achievements and the profile pages
// (launcher/profiles/page), Controls (launcher/controls/page), the settings
// (launcher/settings), Updates (launcher/updates/page), the setup
// (launcher/game_files/page) and the preparation (launcher/pipelines).
// Tests reach a page's own state through its accessor below.  One instance,
// made by the entry after the UI is up and used on the main thread only.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/app/navigation.h"
#include "launcher/controls/page/controls_page.h"
#include "launcher/dlc/page/dlc_page.h"
#include "launcher/options/options.h"
#include "launcher/profiles/achievements.h"
#include "launcher/profiles/page/achievements_page.h"
#include "launcher/profiles/page/profile_games_page.h"
#include "launcher/profiles/page/profile_page.h"
#include "launcher/profiles/page/profiles_overlay.h"
#include "launcher/profiles/play_session.h"
#include "launcher/profiles/play_stats.h"
#include "launcher/profiles/profile_games.h"
#include "launcher/texts/texts.h"
#include "launcher/updates/releases.h"

namespace launcher {

class LauncherShell;  // the shell's inside (launcher/app/src)

class App {
 public:
  // The options are moved in; `arguments` is the launcher's command line
  // without the program name.
  App(Options options, int language, std::vector<std::string> arguments);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // [SECTION] The frame and its events
  void Frame(int width, int height);
  bool RouteInput(const SDL_Event& event);  // true: consumed
  // Something moves without input (an animation, a task, the game).
  bool IsActive() const;
  // What keeps it active, for the log.
  std::string BusyReason() const;
  // A key being assigned or the whammy calibrated: the controller drives no
  // navigation, and the loop's own shortcuts wait.
  bool assignment_in_progress() const;
  bool calibrating() const;
  bool release_buttons_first() const;

  // [SECTION] Requests, pages and options
  int request() const;
  void set_request(int request);
  void RequestPlay() { set_request(kRequestPlay); }
  void RequestClose() { set_request(kRequestClose); }
  // The finished self-update asks for the restart once nothing else is
  // pending.
  static int RequestAfterUpdatePoll(int request, int updater_state);
  int page() const;
  void GoToPage(int page, bool focus_first_item);
  void Back();
  void CycleTab(int direction);
  void SetLanguage(int language);
  const LauncherTexts& texts() const;
  Options& options();
  const Options& options() const;
  bool first_run() const;

  // [SECTION] The game and its supervision
  // Starts the pipelines' preparation instead of the game when it is needed.
  bool PreparePipelinesIfNeeded(const std::vector<std::string>& game_arguments);
  void OnGameStarted();
  void OnGameEnded(int exit_code);
  bool game_running() const;
  int last_exit_code() const;
  // On every main-loop pass while the game runs: tops the play session up.
  void TickPlaySession();
  // The clocks of the play sessions and of "today" (tests give their own).
  void set_play_clock(PlayClock clock);

  // [SECTION] Background tasks
  const std::optional<AchievementList>& achievements() const;
  bool achievements_requested() const;
  bool update_check_started() const;
  void set_last_update_check(UpdateCheck check);
  // The profile store read once a run; the current profile's games read on
  // a copy of it, taken by a frame without waiting.
  bool profiles_loaded() const;
  void LoadProfileGames();
  void PollProfileGames();
  bool profile_games_pending() const;  // a read started and not taken yet
  const std::vector<ProfileGame>& profile_games() const;
  std::vector<ProfileGame>& profile_games();
  const std::map<std::string, int64_t>& gamerscore_by_profile() const;
  const PlayStats& play_stats() const;
  launcher::ProfileTotals ProfileTotals() const;
  std::array<StatTile, 5> SummaryTiles() const;
  // The profiles' notice on the Play page, the dialog over every page, and
  // the save migration it offers.
  const std::string& profile_notice() const;
  bool profile_notice_is_error() const;
  ProfileDialog profile_dialog() const;
  void MigrateSaves(bool keep_profile_files);
  void OpenEditProfile();
  void OpenNewProfile();
  // The DLC page's scan and listing of the installed packages.
  void PollDlc();
  void StartDlcScan();
  void StartInstalledListing();
  // At close: waits for the tasks still running, then lets the textures go.
  void WaitForTasksOnClose();
  void ReleaseTextures();

  // [SECTION] The pages' own state
  ControlsPage& controls_page();
  DlcPage& dlc_page();
  AchievementsPage& achievements_page();
  ProfilePage& profile_page();
  ProfileGamesPage& profile_games_page();
  ProfilesOverlay& profiles_overlay();

 private:
  friend void LaunchProfileGame(App& app, const ProfileGame& game);
  std::unique_ptr<LauncherShell> shell_;
};

// The play button of a game in a profile's list: this game's asks the main
// loop to play; another game's starts that game's launcher (an absolute path
// to an existing file, run without a shell, in its own folder) and asks the
// main loop to close, or shows text 371 when it cannot be started.
void LaunchProfileGame(App& app, const ProfileGame& game);

}  // namespace launcher
