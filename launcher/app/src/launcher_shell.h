// The launcher's shell: the options, the texts of the current language, the
// page shown and the request the main loop reads, the header and footer, the
// pages it hosts, the background tasks whose results it takes each frame and
// the game's run.  It is what each page is given as its PageShell (and the
// profile pages as their ProfilesShell).  One instance, behind the App, on
// the main thread only.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/app/background_task.h"
#include "launcher/app/navigation.h"
#include "launcher/controls/controls_state.h"
#include "launcher/controls/page/controls_page.h"
#include "launcher/dlc/page/dlc_page.h"
#include "launcher/game_files/page/file_chooser.h"
#include "launcher/game_files/page/setup_page.h"
#include "launcher/game_files/pipelines.h"
#include "launcher/options/options.h"
#include "launcher/profiles/achievements.h"
#include "launcher/profiles/page/achievements_page.h"
#include "launcher/profiles/page/edit_profile_page.h"
#include "launcher/profiles/page/profile_cards_page.h"
#include "launcher/profiles/page/profile_games_page.h"
#include "launcher/profiles/page/profile_page.h"
#include "launcher/profiles/page/profile_textures.h"
#include "launcher/profiles/page/profiles_overlay.h"
#include "launcher/profiles/page/profiles_shell.h"
#include "launcher/profiles/play_session.h"
#include "launcher/profiles/profile_games.h"
#include "launcher/settings/settings_page.h"
#include "launcher/shell/page_shell.h"
#include "launcher/shell/presenter.h"
#include "launcher/texts/texts.h"
#include "launcher/updates/releases.h"
#include "launcher/updates/updater.h"
#include "platform/desktop_chooser.h"
#include "play_page.h"
#include "profile_store/profile_store.h"

namespace launcher {

class LauncherShell;
// The play button of a game in a profile's list (see launcher/app/app.h).
void LaunchProfileGame(LauncherShell& shell, const ProfileGame& game);

class LauncherShell final : public PageShell, public ProfilesShell {
 public:
  // The options are moved in; `arguments` is the launcher's command line
  // without the program name.
  LauncherShell(Options options, int language, std::vector<std::string> arguments);
  ~LauncherShell();
  LauncherShell(const LauncherShell&) = delete;
  LauncherShell& operator=(const LauncherShell&) = delete;

  // Per frame and per event.
  void Frame(int width, int height);
  bool RouteInput(const SDL_Event& event);  // true: consumed
  bool IsActive() const;
  // Asks for the next frames to be drawn even without input: what a frame
  // changed (the language, a value) shows in the frame after it.
  void RequestRedraw() override { redraw_frames_ = 2; }
  std::string BusyReason() const;
  void StartingOverlay(ImVec2 size);

  // Requests and pages.
  void GoToPage(int page, bool focus_first_item) override;
  void OnGameStarted();
  void OnGameEnded(int exit_code);
  void SetLanguage(int language) override;
  bool SaveOptions() override;
  // What the prompts and buttons ask for.
  void RequestPlay() { request_ = kRequestPlay; }
  void RequestClose() { request_ = kRequestClose; }
  void Back() override;
  void CycleTab(int direction);
  int BackPage() const { return BackPageOf(page_, edit_profile_page_.opened_from()); }
  bool TabIsCurrent(int page) const;
  std::vector<FooterHint> FooterHints() const;

  // Background tasks.
  // Starts reading the current profile's games on a copy of the store when
  // there is a current profile; a read still running is set aside and its
  // result dropped, never waited for here.
  void LoadProfileGames() override;
  // Once a frame, without waiting: takes the newest read when it is done.
  void PollProfileGames();
  // What a take does with a finished read: releases the held list's
  // textures, holds the new list, makes the icons' textures and computes
  // the play statistics for today's local date.
  void TakeProfileGames(ProfileGamesRead read);
  // The totals over the held list.
  launcher::ProfileTotals ProfileTotals() const;
  void LoadAchievements() override;
  void PollAchievements();
  void CheckForUpdatesNow();
  void PollUpdateCheck();
  // The request after a poll: the finished self-update asks for the restart
  // once nothing else is pending.
  static int RequestAfterUpdatePoll(int request, int updater_state);

  // Profiles: loading the store once a run, this game's record, the
  // create-profile dialog and the save migration.
  void ReloadProfiles();
  void OpenCreateProfileDialog();
  void RegisterThisGame() override;
  void CheckSaveMigration() override;
  void MigrateSaves(bool keep_profile_files) override;
  ProfileDialog profile_dialog() const override { return profiles_overlay_.dialog(); }
  const std::string& profile_notice() const { return profile_message_; }
  bool profile_notice_is_error() const { return profile_message_error_; }
  // A profile's photo texture (null unless its avatar is "photo").
  UiTexture ProfilePhoto(const PlayerProfile& profile) { return photos_.Of(profile); }
  // The photo chooser of the editor and the create dialog.
  void ChoosePhoto() override;
  bool photo_chooser_open() const override {
    return chooser_.open() && chooser_.kind() == ChooserKind::kPhoto;
  }
  void DrawPhotoChooser(const ImRect& card) override { DrawFileChooser(card); }
  void TakeDesktopPhotoAnswer(PhotoAsker asker) override;
  void OpenOwnPhotoChooser();
  // Starts decoding the photo the chooser left, on a worker, so the page
  // keeps drawing; once a decode has finished, its result (an empty one:
  // the file could not be read as a photo) and `path`.
  std::optional<std::optional<RgbaImage>> TakePickedPhoto(std::string& path) override;

  // Close.
  void WaitForTasksOnClose();
  void ReleaseTextures();

  // Neighbours' services the main loop calls.
  bool PreparePipelinesIfNeeded(const std::vector<std::string>& game_arguments);
  // On every main-loop pass while the game runs: tops the play session up.
  void TickPlaySession();
  // The clocks of the play sessions and of "today" (tests give their own).
  void set_play_clock(PlayClock clock) { play_clock_ = std::move(clock); }

  // Utilities.
  static void OpenPathWithShell(const std::filesystem::path& path);
  static void OpenUrlWithShell(std::string_view url);
  void OpenPath(const std::filesystem::path& path) override { OpenPathWithShell(path); }
  void OpenUrl(std::string_view url) override { OpenUrlWithShell(url); }
  bool desktop_chooser_missing() const override { return desktop_chooser_missing_; }
  void set_desktop_chooser_missing() override { desktop_chooser_missing_ = true; }
  std::shared_ptr<std::atomic<bool>> chooser_stop_flag() const override {
    return dlc_desktop_chooser_stop_.flag;
  }
  void OpenFileChooser(ChooserKind kind, const std::filesystem::path& start,
                       std::shared_ptr<ChosenPath> target) override;
  bool file_chooser_open() const override { return chooser_.open(); }
  ChooserKind file_chooser_kind() const override { return chooser_.kind(); }
  void DrawFileChooser(const ImRect& card) override;
  void SetPageFocusItem(ImGuiID id) override { page_focus_item_ = id; }
  void SetBackItem(ImGuiID id) override { back_item_ = id; }
  ImGuiID header_focus_item() const override { return header_focus_item_; }
  bool last_input_gamepad() const override { return last_input_gamepad_; }
  bool changing_value() const override { return changing_value_; }
  void set_changing_value(bool changing) override { changing_value_ = changing; }

  // State the main loop and the pages read.
  int request() const { return request_; }
  void set_request(int request) { request_ = request; }
  int page() const override { return page_; }
  bool game_running() const override { return game_running_; }
  int last_exit_code() const { return last_exit_code_; }
  bool first_run() const { return first_run_; }
  bool achievements_requested() const { return achievements_requested_; }
  bool profiles_loaded() const { return profiles_loaded_; }
  bool update_check_started() const { return update_task_.current.valid(); }
  bool update_check_running() const { return update_task_.Running(); }
  bool assignment_in_progress() const { return controls_page_.assignment_in_progress(); }
  bool calibrating() const { return controls_page_.calibrating(); }
  bool release_buttons_first() const { return controls_page_.release_buttons_first(); }
  const std::string& release_list_url() const { return release_list_url_; }
  const std::string& updated_from() const { return updated_from_; }
  const std::filesystem::path& program_folder() const override { return program_folder_; }
  Options& options() override { return options_; }
  const Options& options() const { return options_; }
  const LauncherTexts& texts() const override { return texts_; }
  int language() const override { return language_; }
  const std::optional<UpdateCheck>& last_update_check() const { return last_update_check_; }
  void set_last_update_check(UpdateCheck check) { last_update_check_ = std::move(check); }
  const std::optional<AchievementList>& achievements() const { return achievements_; }
  // The current profile's games (launcher/profiles/profile_games.h): the
  // held list, each profile's gamerscore and the statistics of the last
  // read taken; empty before the first.
  const std::vector<ProfileGame>& profile_games() const { return held_.games; }
  std::vector<ProfileGame>& profile_games() { return held_.games; }
  const std::map<std::string, int64_t>& gamerscore_by_profile() const {
    return held_.gamerscore_by_profile;
  }
  const PlayStats& play_stats() const { return held_.stats; }
  // A read was started and not taken yet.
  bool profile_games_pending() const { return profile_games_task_.current.valid(); }
  const ProfileStore& profile_store() const override { return store_; }
  // The profile pages' share of the shell.
  ProfileStore& store() override { return store_; }
  HeldProfileGames& held_games() override { return held_; }
  ProfilePhotos& photos() override { return photos_; }
  UiTexture title_texture() const override { return title_texture_; }
  void SelectProfileCard(const std::string& id) override { profile_cards_page_.Select(id); }
  void OpenProfileGame(size_t index, bool focus_first_item) override;
  void PlayProfileGame(const ProfileGame& game) override { LaunchProfileGame(*this, game); }
  // The profile page's section (kProfileSectionSummary or ...MyGames).
  void SetProfileSection(int section) override { profile_page_.SetSection(section); }
  std::string DayText(int64_t time_stamp) const override;
  void set_profile_message(std::string text, bool error) override {
    profile_message_ = std::move(text);
    profile_message_error_ = error;
  }

  // Pages (each given the page rectangle) and the frame's parts.
  void DrawBackground(ImVec2 size, float dim);
  void HeaderAndFooter(ImVec2 size);
  void HeaderBar(const ImRect& rect);
  void SetupSteps(float left, float right);
  void FooterBar(const ImRect& rect, const std::vector<FooterHint>& hints);
  void OpenDonatePage();
  void DrawTitleImage(const ImRect& rect, float icon_size);
  // The setup and the preparation, drawn in the pages' place.
  void SetupPage(ImVec2 size);
  void PipelinesPage(ImVec2 size);
  // The preparation's poll: once its run has ended, Play again.
  void PollPipelines();
  bool preparing_pipelines() const { return preparing_pipelines_; }
  // The DLC page's tasks, taken once a frame.
  void PollDlc() { dlc_page_.Poll(*this); }
  // The Updates page over the release check and the updater.
  void DrawUpdatesPage(const ImRect& rect);
  // The summary's five figures from the held games and play statistics.
  std::array<StatTile, 5> SummaryTiles() const { return launcher::SummaryTiles(held_, texts_); }
  // The editor opened for the current profile, or for a new one.
  void OpenEditProfile() override { edit_profile_page_.OpenEdit(*this, *this); }
  void OpenNewProfile() override { edit_profile_page_.OpenNew(*this, *this); }

  // The pages the shell hosts.
  ControlsPage& controls_page() { return controls_page_; }
  DlcPage& dlc_page() { return dlc_page_; }
  AchievementsPage& achievements_page() { return achievements_page_; }
  ProfilePage& profile_page() { return profile_page_; }
  ProfileGamesPage& profile_games_page() { return profile_games_page_; }
  ProfilesOverlay& profiles_overlay() { return profiles_overlay_; }

 private:
  struct AchievementsRead {
    std::optional<AchievementList> list;
    std::optional<TitleImage> title_image;
  };

  void SetTitleImage(TitleImage image);
  void ReleaseProfileTextures();
  void StartPlaySession();
  void EndPlaySession();
  void HandlePrompts();
  // While the microphone is shown, the meter is read every frame.
  bool MicMeterWanted() const {
    return page_ == kPageControls && controls_page_.state().selection.microphone && !game_running_;
  }
  void FocusFirstItem(bool page_changed);
  void HeaderNavigation();
  void ShowOptionsWriteError();

  // 1. Options; 2. texts.
  Options options_;
  LauncherTexts texts_;
  // 3. Page and request.
  int page_ = kPagePlay;
  int request_ = kRequestNone;
  // 4-6. Input and glyphs.
  bool last_input_gamepad_ = false;
  std::map<int, bool> pushed_axes_;
  int glyph_style_ = 3;
  const char* view_label_ = "View";
  bool style_chosen_by_input_ = false;
  // 7. Navigation.
  ImGuiID first_focusable_ = 0;
  ImGuiID back_item_ = 0;
  ImGuiID header_focus_item_ = 0;
  ImGuiID page_focus_item_ = 0;
  std::vector<ImGuiID> header_items_;
  bool changing_value_ = false;
  bool controls_focus_work_ = false;
  bool focus_first_item_ = true;
  int focus_frames_waited_ = 0;
  bool popup_open_last_frame_ = false;
  // The Play page and the settings pages (Game, Video, Graphics).
  launcher::PlayPage play_page_;
  SettingsPage settings_page_;
  int redraw_frames_ = 0;
  // 8. The game.
  bool game_running_ = false;
  int last_exit_code_ = 0;
  // 9. Pipeline preparation.
  bool preparing_pipelines_ = false;
  bool pass_pipeline_check_once_ = false;
  PipelinePreparation pipeline_preparation_;
  // 10. Controls page.
  ControlsPage controls_page_;
  // 11. Language.
  int language_ = 1;
  // 12. Achievements.
  BackgroundTask<AchievementsRead> achievements_task_;
  std::optional<AchievementList> achievements_;
  std::vector<UiTexture> achievement_icons_;
  bool achievements_requested_ = false;
  bool read_achievements_again_ = false;
  UiTexture title_texture_ = nullptr;
  std::vector<uint8_t> title_png_;
  bool game_asked_for_list_ = false;
  // 13-15. Updates.
  std::string release_list_url_;
  HttpSettings update_settings_;
  std::string updated_from_;
  BackgroundTask<UpdateCheck> update_task_;
  std::optional<UpdateCheck> last_update_check_;
  std::unique_ptr<Update> updater_;
  int updater_state_logged_ = 0;
  bool options_error_shown_ = false;
  // 16. Program folder and command line.
  std::filesystem::path program_folder_;
  std::vector<std::string> arguments_;
  // 17. First run: the setup, and the launcher's own file chooser that it,
  // the DLC page and the profiles share.
  bool first_run_ = false;
  launcher::SetupPage setup_page_;
  FileChooser chooser_;
  using DialogResult = ChosenPath;
  // 19. Profiles.
  ProfileStore store_;
  bool profiles_loaded_ = false;
  std::shared_ptr<DialogResult> photo_request_ = std::make_shared<DialogResult>();
  // A picked photo being decoded off the UI thread, and its path.
  std::future<std::optional<RgbaImage>> photo_decode_;
  std::string photo_decode_path_;
  // The desktop's chooser asked for a photo (stopped with the DLC page's).
  std::future<platform::ChooserAnswer> photo_desktop_chooser_;
  ProfilePhotos photos_;
  MigrationFiles migration_files_;
  std::string profile_message_;
  bool profile_message_error_ = false;
  PlaySession play_session_;
  PlayClock play_clock_ = SystemPlayClock();
  bool play_time_error_logged_ = false;  // a failed top-up is logged once a session
  BackgroundTask<ProfileGamesRead> profile_games_task_;
  HeldProfileGames held_;
  // 20. The achievements page and the profile pages.
  AchievementsPage achievements_page_;
  ProfileCardsPage profile_cards_page_;
  ProfilePage profile_page_;
  ProfileGamesPage profile_games_page_;
  EditProfilePage edit_profile_page_;
  ProfilesOverlay profiles_overlay_;
  // 22. DLC page.  The stop flag of the desktop's choosers is set before
  // the page's wait for an answer is (members end in reverse order).
  DlcPage dlc_page_;
  struct StopFlag {
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
    ~StopFlag() { flag->store(true); }
  } dlc_desktop_chooser_stop_;
  bool desktop_chooser_missing_ = false;
};

// The wall clock's time in whole seconds, as the stores keep it.
int64_t NowSeconds();

}  // namespace launcher
