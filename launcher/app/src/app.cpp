// The application's face: each call goes to the shell inside it.
#include "launcher/app/app.h"

#include "launcher_shell.h"

namespace launcher {

// The shell is created together with the App, and the forwarding calls below dereference shell_
// without a null test, relying on that. Options and arguments arrive by value and are moved on, so
// they are not copied again on their way to the shell.
App::App(Options options, int language, std::vector<std::string> arguments)
    : shell_(std::make_unique<LauncherShell>(std::move(options), language, std::move(arguments))) {}
// Defaulted in this source file, where launcher_shell.h has made LauncherShell a complete type:
// std::unique_ptr needs that to delete the shell.
App::~App() = default;

// [SECTION] The frame and its events

void App::Frame(int width, int height) {
  shell_->Frame(width, height);
}
bool App::RouteInput(const SDL_Event& event) {
  return shell_->RouteInput(event);
}
bool App::IsActive() const {
  return shell_->IsActive();
}
std::string App::BusyReason() const {
  return shell_->BusyReason();
}
bool App::assignment_in_progress() const {
  return shell_->assignment_in_progress();
}
bool App::calibrating() const {
  return shell_->calibrating();
}
bool App::release_buttons_first() const {
  return shell_->release_buttons_first();
}

// [SECTION] Requests, pages and options

int App::request() const {
  return shell_->request();
}
void App::set_request(int request) {
  shell_->set_request(request);
}
// Goes to the shell's class and not to shell_, so the call needs no shell object and the two
// arguments are its whole input.
int App::RequestAfterUpdatePoll(int request, int updater_state) {
  return LauncherShell::RequestAfterUpdatePoll(request, updater_state);
}
int App::page() const {
  return shell_->page();
}
void App::GoToPage(int page, bool focus_first_item) {
  shell_->GoToPage(page, focus_first_item);
}
void App::Back() {
  shell_->Back();
}
void App::CycleTab(int direction) {
  shell_->CycleTab(direction);
}
void App::SetLanguage(int language) {
  shell_->SetLanguage(language);
}
const LauncherTexts& App::texts() const {
  return shell_->texts();
}
Options& App::options() {
  return shell_->options();
}
// std::as_const picks the shell's const overload. A std::unique_ptr does not pass its own
// constness on to its target, so plain shell_->options() would choose the mutable one even inside
// this const method.
const Options& App::options() const {
  return std::as_const(*shell_).options();
}
bool App::first_run() const {
  return shell_->first_run();
}

// [SECTION] The game and its supervision

bool App::PreparePipelinesIfNeeded(const std::vector<std::string>& game_arguments) {
  return shell_->PreparePipelinesIfNeeded(game_arguments);
}
void App::OnGameStarted() {
  shell_->OnGameStarted();
}
void App::OnGameEnded(int exit_code) {
  shell_->OnGameEnded(exit_code);
}
bool App::game_running() const {
  return shell_->game_running();
}
int App::last_exit_code() const {
  return shell_->last_exit_code();
}
void App::TickPlaySession() {
  shell_->TickPlaySession();
}
void App::set_play_clock(PlayClock clock) {
  shell_->set_play_clock(std::move(clock));
}

// [SECTION] Background tasks

const std::optional<AchievementList>& App::achievements() const {
  return shell_->achievements();
}
bool App::achievements_requested() const {
  return shell_->achievements_requested();
}
bool App::update_check_started() const {
  return shell_->update_check_started();
}
void App::set_last_update_check(UpdateCheck check) {
  shell_->set_last_update_check(std::move(check));
}
bool App::profiles_loaded() const {
  return shell_->profiles_loaded();
}
void App::LoadProfileGames() {
  shell_->LoadProfileGames();
}
void App::PollProfileGames() {
  shell_->PollProfileGames();
}
bool App::profile_games_pending() const {
  return shell_->profile_games_pending();
}
// Needs std::as_const for the same reason as the const options() above.
const std::vector<ProfileGame>& App::profile_games() const {
  return std::as_const(*shell_).profile_games();
}
std::vector<ProfileGame>& App::profile_games() {
  return shell_->profile_games();
}
const std::map<std::string, int64_t>& App::gamerscore_by_profile() const {
  return shell_->gamerscore_by_profile();
}
const PlayStats& App::play_stats() const {
  return shell_->play_stats();
}
launcher::ProfileTotals App::ProfileTotals() const {
  return shell_->ProfileTotals();
}
std::array<StatTile, 5> App::SummaryTiles() const {
  return shell_->SummaryTiles();
}
const std::string& App::profile_notice() const {
  return shell_->profile_notice();
}
bool App::profile_notice_is_error() const {
  return shell_->profile_notice_is_error();
}
ProfileDialog App::profile_dialog() const {
  return shell_->profile_dialog();
}
void App::MigrateSaves(bool keep_profile_files) {
  shell_->MigrateSaves(keep_profile_files);
}
void App::OpenEditProfile() {
  shell_->OpenEditProfile();
}
void App::OpenNewProfile() {
  shell_->OpenNewProfile();
}
void App::PollDlc() {
  shell_->PollDlc();
}
// The scan is started by the DLC page and not by the shell itself. The page is given the shell as
// an argument, so both must come from the same shell_.
void App::StartDlcScan() {
  shell_->dlc_page().StartScan(*shell_);
}
// Reaches the page through the shell as StartScan does, and passes it the same shell.
void App::StartInstalledListing() {
  shell_->dlc_page().StartInstalledListing(*shell_);
}
void App::WaitForTasksOnClose() {
  shell_->WaitForTasksOnClose();
}
void App::ReleaseTextures() {
  shell_->ReleaseTextures();
}

// [SECTION] The pages' own state

ControlsPage& App::controls_page() {
  // The page accessors return mutable references reached through the shell, so a caller works on
  // the page itself. Keep none of them beyond this App, whose destruction ends the shell.
  return shell_->controls_page();
}
DlcPage& App::dlc_page() {
  return shell_->dlc_page();
}
AchievementsPage& App::achievements_page() {
  return shell_->achievements_page();
}
ProfilePage& App::profile_page() {
  return shell_->profile_page();
}
ProfileGamesPage& App::profile_games_page() {
  return shell_->profile_games_page();
}
ProfilesOverlay& App::profiles_overlay() {
  return shell_->profiles_overlay();
}

// Overload resolution ends the forwarding: *app.shell_ is a LauncherShell, so the inner call picks
// the version for the shell and not this function again.
void LaunchProfileGame(App& app, const ProfileGame& game) {
  LaunchProfileGame(*app.shell_, game);
}

}  // namespace launcher
