// The shell's background tasks: the achievements' reading (with this game's
// title image), the release check and the updater's state, each taken by a
// frame without waiting; what keeps the shell drawing; and the wait for the
// tasks at close.
#include <chrono>
#include <functional>
#include <string>

#include "launcher/app/command_line.h"
#include "launcher/log.h"
#include "launcher/options/options_file.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher_shell.h"

namespace launcher {
namespace {

// A steady clock's count has no meaning as a date, but it does not jump when the system time is
// set. Compare it only with other values from this function.
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// [SECTION] Achievements and the title image

void LauncherShell::LoadAchievements() {
  achievements_requested_ = true;
  // True for the first load at most, and only while no title image is held. It limits asking the
  // game for a missing image; a missing list asks the game on any load.
  const bool may_ask_game =
      !game_asked_for_list_ && title_texture_ == nullptr && title_png_.empty();
  game_asked_for_list_ = true;
  // The task gets copies of all it needs, so it does not touch the shell's members while frames go
  // on changing them.
  const std::filesystem::path folder = program_folder_;
  const std::filesystem::path data_root = ReadCommandLineValue(arguments_, "--game_data_root=");
  const int language = language_;
  achievements_task_.Start([folder, data_root, language, may_ask_game] {
    AchievementsRead read;
    read.list = ReadAchievements(folder, language);
    read.title_image = ReadTitleImage(folder, data_root);
    if (!read.list || (!read.title_image && may_ask_game)) {
      // If the game writes nothing, what the first read found is still returned: perhaps an image
      // without a list, or neither. After a success both are read again.
      if (!WriteAchievementsListByGame(folder)) return read;
      read.list = ReadAchievements(folder, language);
      read.title_image = ReadTitleImage(folder, data_root);
    }
    return read;
  });
}

void LauncherShell::PollAchievements() {
  achievements_task_.Reap();
  if (!achievements_task_.Ready()) return;
  AchievementsRead read = achievements_task_.Take();
  // The result is taken out first, as the same task is started again here. The older result is
  // still applied below and stays until the new read is taken.
  if (read_achievements_again_) {
    read_achievements_again_ = false;
    LoadAchievements();
  }
  if (read.title_image) SetTitleImage(std::move(*read.title_image));
  // A read without a list leaves the shown list and its icons alone. With one, the old icons are
  // released before their handles are overwritten, and each achievement gets an empty slot at its
  // own index.
  if (read.list) {
    for (UiTexture icon : achievement_icons_)
      ReleaseTexture(icon);
    achievements_ = std::move(read.list);
    achievement_icons_.assign(achievements_->achievements.size(), nullptr);
    // The order matters: nothing is published without a current profile, and the profile's games
    // are loaded only after a publish that returned true, while none are held.
    if (FindCurrentProfile(store_) != nullptr &&
        PublishAchievementList(store_, kGameTitleId, AchievementsFolder(program_folder_)) &&
        held_.games.empty()) {
      LoadProfileGames();
    }
  }
}

void LauncherShell::SetTitleImage(TitleImage image) {
  // The texture is made once and then kept; a later image replaces only the stored bytes. Both
  // also tell LoadAchievements that an image is already here.
  if (title_texture_ == nullptr) {
    title_texture_ = CreateTexture(image.image.pixels.data(), static_cast<int>(image.image.width),
                                   static_cast<int>(image.image.height));
  }
  title_png_ = std::move(image.bytes);
  // A store of a newer schema is left unwritten.
  if (store_.exists && !store_.newer_schema) WriteGameIcon(store_, kGameTitleId, title_png_);
}

// [SECTION] The release check and the updater

void LauncherShell::CheckForUpdatesNow() {
  // A second call while a check runs does nothing, so callers need not test for it.
  if (update_task_.Running() || release_list_url_.empty()) return;
  const std::string url = release_list_url_;
  const HttpSettings settings = update_settings_;
  update_task_.Start([url, settings] { return FetchReleases(url, settings); });
}

void LauncherShell::PollUpdateCheck() {
  update_task_.Reap();
  if (update_task_.Ready()) {
    // A failed check replaces the last result too, so the page can show its error. The stored time
    // below moves only on success: after a good check on Monday and a failed one on Tuesday it
    // still says Monday.
    last_update_check_ = update_task_.Take();
    const UpdateCheck& check = *last_update_check_;
    if (check.ok) {
      const Release* newer = check.NewerRelease(ParseVersion(kLauncherVersion));
      LogLine("update check: ok, %zu listed, %s", check.releases.size(),
              newer != nullptr ? ("newer: " + newer->tag).c_str() : "none newer");
    } else {
      LogLine("update check failed%s: %s", check.rate_limited ? " (rate-limited)" : "",
              check.error.c_str());
    }
    if (last_update_check_->ok) {
      options_.launcher_last_update_check = NowSeconds();
      if (!WriteOptionsFile(options_)) ShowOptionsWriteError();
    }
  }
  const UpdateStatus status = updater_ ? updater_->Status() : UpdateStatus{};
  // The state is polled each frame but logged only when it changes.
  if (status.state != updater_state_logged_) {
    static constexpr const char* kStates[] = {"idle",      "downloading", "verifying", "installing",
                                              "installed", "failed",      "cancelled"};
    // The names are indexed by the state's number, so their order must follow the states'. A
    // number outside 0 to 6 is logged as "?".
    const bool known = status.state >= 0 && status.state < 7;
    LogLine("update: %s%s%s", known ? kStates[status.state] : "?",
            status.state == UpdateStatus::kFailed ? ": " : "",
            status.state == UpdateStatus::kFailed ? status.message.c_str() : "");
    updater_state_logged_ = status.state;
  }
  request_ = RequestAfterUpdatePoll(request_, status.state);
}

// A finished update asks for a relaunch only when no other request is waiting. If one is, it goes
// first, and a later frame that still reads the done state can ask again.
int LauncherShell::RequestAfterUpdatePoll(int request, int updater_state) {
  if (updater_state == UpdateStatus::kDone && request == kRequestNone) return kRequestRelaunch;
  return request;
}

// [SECTION] Activity and close

bool LauncherShell::IsActive() const {
  // Each condition either needs frames to move on or has something moving on the screen. The
  // first-item focus is left out during the first run, because Frame then returns before
  // FocusFirstItem could clear it. Updater states 1 to 3 are the downloading, verifying and
  // installing ones.
  return redraw_frames_ > 0 || assignment_in_progress() || calibrating() || FocusRequestPending() ||
         (focus_first_item_ && !first_run_) || controls_focus_work_ ||
         controls_page_.state().calibration.state != 0 ||
         controls_page_.state().capture.notice_until > SteadyNs() || achievements_task_.Running() ||
         // A finished read still counts until a frame has taken it.
         profile_games_task_.current.valid() || update_task_.Running() || game_running_ ||
         (updater_ && updater_->Status().state >= 1 && updater_->Status().state <= 3) ||
         MicMeterWanted() || preparing_pipelines_ || setup_page_.check_pending() ||
         setup_page_.extraction_state() == 1;
}

// Joins the names of the conditions that hold, in the table's order: a running game and a running
// check give "the game, the update check". The text is empty when no row holds; the setup and the
// pipelines' preparation have no row.
std::string LauncherShell::BusyReason() const {
  const int update_state = updater_ ? updater_->Status().state : 0;
  const struct {
    bool holds;
    const char* name;
  } reasons[] = {
      {redraw_frames_ > 0, "a change to show"},
      {assignment_in_progress(), "a key being assigned"},
      {controls_page_.state().calibration.state != 0, "the whammy calibration"},
      {FocusRequestPending(), "a focus request"},
      {focus_first_item_ && !first_run_, "the page's focus"},
      {controls_focus_work_, "the controls' focus"},
      {controls_page_.state().capture.notice_until > SteadyNs(), "a notice"},
      {achievements_task_.Running(), "the achievements' reading"},
      {profile_games_task_.Running(), "the profile's games"},
      {game_running_, "the game"},
      {update_task_.Running(), "the update check"},
      {update_state >= 1 && update_state <= 3, "an update"},
      {MicMeterWanted(), "the microphone's meter"},
  };
  std::string text;
  for (const auto& reason : reasons) {
    if (!reason.holds) continue;
    if (!text.empty()) text += ", ";
    text += reason.name;
  }
  return text;
}

void LauncherShell::WaitForTasksOnClose() {
  struct Waiting {
    const char* name;
    bool unfinished;
    std::function<void()> wait;
  };
  // The unfinished flags are all read here, before the first wait. A task that ends while an
  // earlier one is waited for is still logged, with a wait near zero.
  const Waiting tasks[] = {
      {"the achievements' reading", achievements_task_.Unfinished(),
       [this] { achievements_task_.WaitAll(); }},
      {"the update check", update_task_.Unfinished(), [this] { update_task_.WaitAll(); }},
      {"the profile's games", profile_games_task_.Unfinished(),
       [this] { profile_games_task_.WaitAll(); }},
  };
  for (const Waiting& task : tasks) {
    if (!task.unfinished) continue;
    LogLine("closing: waiting for %s", task.name);
    const int64_t start = SteadyNs();
    // Blocks without a time limit, one task after another.
    task.wait();
    LogLine("closing: %s done after %.1f s", task.name, (SteadyNs() - start) / 1e9);
  }
}

}  // namespace launcher
