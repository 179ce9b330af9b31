// The application object: construction, the background tasks and their
// polls, the requests, and the frame that draws the current page between the
// header and the footer.
#include "launcher_shell.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <span>
#include <string>
#include <thread>

#include "launcher/app/command_line.h"
#include "launcher/app/errors.h"
#include "launcher/controls/gamepads.h"
#include "launcher/game_files/game_data.h"
#include "launcher/log.h"
#include "launcher/options/options_file.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"
#include "launcher/updates/leftovers.h"
#include "platform/local_time.h"
#include "platform/process.h"

namespace launcher {
namespace {

int64_t NowSeconds() {
  return static_cast<int64_t>(std::time(nullptr));
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// --launcher_extraction_pace_ms=N slows the extraction down so that its
// progress can be watched: each chunk waits N milliseconds (at most 10 s).
int ExtractionPaceMs(std::span<const std::string> arguments) {
  const std::string value = ReadCommandLineValue(arguments, kExtractionPaceOption);
  if (value.empty() || value.size() > 5 ||
      value.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::min(std::stoi(value), 10000);
}

std::string OptionsFileName() {
  return std::string(kOptionsFileName);
}

}  // namespace

// [SECTION] Construction and close

LauncherShell::LauncherShell(Options options, int language, std::vector<std::string> arguments)
    : options_(std::move(options)),
      texts_(TextsForLanguage(language)),
      language_(language),
      arguments_(std::move(arguments)) {
  program_folder_ = options_.options_file.parent_path();
  const std::string_view none[] = {"\x01"};
  const std::string command_line = JoinCommandLineTail(arguments_, none);
  first_run_ =
      !GameDataPresent(program_folder_, command_line) || HasArgument(arguments_, kFirstRunOption);
  if (!first_run_) {
    ReloadProfiles();
    profiles_loaded_ = true;
    LoadAchievements();
  }
  release_list_url_ = ReleaseListUrl(arguments_);
  update_settings_.ca_file = UpdateTrustFile(arguments_);
  updated_from_ = ReadCommandLineValue(arguments_, kUpdatedFromOption);
  CleanUpdateLeftovers(program_folder_);
  updater_ = std::make_unique<Update>(update_settings_);
  if (!first_run_ && options_.launcher_check_updates && !release_list_url_.empty())
    CheckForUpdatesNow();
  setup_page_.set_extraction_pace_ms(ExtractionPaceMs(arguments_));
  focus_first_item_ = true;
}

LauncherShell::~LauncherShell() = default;

void LauncherShell::WaitForTasksOnClose() {
  struct Waiting {
    const char* name;
    bool unfinished;
    std::function<void()> wait;
  };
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
    task.wait();
    LogLine("closing: %s done after %.1f s", task.name, (SteadyNs() - start) / 1e9);
  }
}

void LauncherShell::ReleaseTextures() {
  for (UiTexture& icon : achievement_icons_) {
    ReleaseTexture(icon);
    icon = nullptr;
  }
  ReleaseTexture(title_texture_);
  title_texture_ = nullptr;
  ReleaseProfileTextures();
}

// [SECTION] Requests and pages

void LauncherShell::GoToPage(int page, bool focus_first_item) {
  controls_page_.CancelAssignment();
  changing_value_ = false;
  page_ = page;
  if (focus_first_item) focus_first_item_ = true;
}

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

void LauncherShell::SetLanguage(int language) {
  language_ = language;
  texts_ = TextsForLanguage(language);
  if (achievements_task_.Running()) {
    read_achievements_again_ = true;
  } else if (achievements_requested_) {
    LoadAchievements();
  }
  if (FindCurrentProfile(store_) != nullptr) LoadProfileGames();
}

bool LauncherShell::SaveOptions() {
  const bool written = WriteOptionsFile(options_);
  if (!written) ShowOptionsWriteError();
  return written;
}

void LauncherShell::ShowOptionsWriteError() {
  if (options_error_shown_) return;
  options_error_shown_ = true;
  ShowErrorBox(FormatText(texts_[301], OptionsFileName().c_str()));
}

void LauncherShell::Back() {
  if (changing_value_) {
    changing_value_ = false;
    return;
  }
  if (back_item_ != 0 && GImGui != nullptr && GImGui->NavId != back_item_) {
    RequestFocus(back_item_, true);
    return;
  }
  if (page_ == kPagePlay) {
    request_ = kRequestClose;
    return;
  }
  GoToPage(BackPage(), true);
}

void LauncherShell::CycleTab(int direction) {
  GoToPage(CycleTabTarget(page_, direction), true);
}

bool LauncherShell::TabIsCurrent(int page) const {
  return TabPageOf(page_) == page;
}

std::vector<FooterHint> LauncherShell::FooterHints() const {
  return FooterHintsFor(
      {first_run_, setup_page_.step(), setup_page_.extraction_state(), page_, changing_value_},
      texts_);
}

// [SECTION] Background tasks

void LauncherShell::LoadAchievements() {
  achievements_requested_ = true;
  const bool may_ask_game =
      !game_asked_for_list_ && title_texture_ == nullptr && title_png_.empty();
  game_asked_for_list_ = true;
  const std::filesystem::path folder = program_folder_;
  const std::filesystem::path data_root = ReadCommandLineValue(arguments_, "--game_data_root=");
  const int language = language_;
  achievements_task_.Start([folder, data_root, language, may_ask_game] {
    AchievementsRead read;
    read.list = ReadAchievements(folder, language);
    read.title_image = ReadTitleImage(folder, data_root);
    if (!read.list || (!read.title_image && may_ask_game)) {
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
  if (read_achievements_again_) {
    read_achievements_again_ = false;
    LoadAchievements();
  }
  if (read.title_image) SetTitleImage(std::move(*read.title_image));
  if (read.list) {
    for (UiTexture icon : achievement_icons_)
      ReleaseTexture(icon);
    achievements_ = std::move(read.list);
    achievement_icons_.assign(achievements_->achievements.size(), nullptr);
    if (FindCurrentProfile(store_) != nullptr &&
        PublishAchievementList(store_, kGameTitleId, AchievementsFolder(program_folder_)) &&
        held_.games.empty()) {
      LoadProfileGames();
    }
  }
}

void LauncherShell::SetTitleImage(TitleImage image) {
  if (title_texture_ == nullptr) {
    title_texture_ = CreateTexture(image.image.pixels.data(), static_cast<int>(image.image.width),
                                   static_cast<int>(image.image.height));
  }
  title_png_ = std::move(image.bytes);
  if (store_.exists && !store_.newer_schema) WriteGameIcon(store_, kGameTitleId, title_png_);
}

void LauncherShell::CheckForUpdatesNow() {
  if (update_task_.Running() || release_list_url_.empty()) return;
  const std::string url = release_list_url_;
  const HttpSettings settings = update_settings_;
  update_task_.Start([url, settings] { return FetchReleases(url, settings); });
}

void LauncherShell::PollUpdateCheck() {
  update_task_.Reap();
  if (update_task_.Ready()) {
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
  if (status.state != updater_state_logged_) {
    static constexpr const char* kStates[] = {"idle",      "downloading", "verifying", "installing",
                                              "installed", "failed",      "cancelled"};
    const bool known = status.state >= 0 && status.state < 7;
    LogLine("update: %s%s%s", known ? kStates[status.state] : "?",
            status.state == UpdateStatus::kFailed ? ": " : "",
            status.state == UpdateStatus::kFailed ? status.message.c_str() : "");
    updater_state_logged_ = status.state;
  }
  request_ = RequestAfterUpdatePoll(request_, status.state);
}

// [SECTION] Activity

bool LauncherShell::IsActive() const {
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

// [SECTION] Input

bool LauncherShell::RouteInput(const SDL_Event& event) {
  int gamepad_input = -1;
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEWHEEL:
      last_input_gamepad_ = false;
      glyph_style_ = kGlyphKeyboard;
      view_label_ = "View";
      style_chosen_by_input_ = true;
      break;
    case SDL_MOUSEMOTION:
      last_input_gamepad_ = false;
      break;
    case SDL_CONTROLLERAXISMOTION: {
      const int key = (event.caxis.which << 8) | event.caxis.axis;
      const bool pushed = event.caxis.value >= 16001 || event.caxis.value <= -16001;
      bool& was = pushed_axes_[key];
      if (pushed && !was) gamepad_input = event.caxis.which;
      was = pushed;
      break;
    }
    case SDL_CONTROLLERBUTTONDOWN:
      // The last gamepad whose button was pressed drives the UI.
      SetNavGamepad(event.cbutton.which);
      gamepad_input = event.cbutton.which;
      break;
    case SDL_DROPFILE:
      // A file dropped during the setup's disc-image step is checked; one
      // dropped on the DLC page chooses its folder (a folder itself).
      if (event.drop.file != nullptr && first_run_ && setup_page_.step() == 1 && !chooser_.open())
        setup_page_.StartIsoCheck(*this, event.drop.file);
      if (event.drop.file != nullptr && !first_run_ && page_ == kPageDlc && !chooser_.open())
        dlc_page_.SetFolder(*this, event.drop.file);
      SDL_free(event.drop.file);
      return true;
    default:
      break;
  }
  if (gamepad_input >= 0 && IsNavGamepad(gamepad_input)) {
    last_input_gamepad_ = true;
    SDL_GameController* pad = SDL_GameControllerFromInstanceID(gamepad_input);
    const PadGlyphChoice choice =
        GlyphStyleForPad(pad != nullptr ? SDL_GameControllerGetType(pad) : 0);
    glyph_style_ = choice.style;
    view_label_ = choice.view_label;
    style_chosen_by_input_ = true;
  }
  const bool consumed = controls_page_.RouteEvent(*this, event);
  // Releases still reach the UI, so that it never holds a key or a button
  // whose press it saw.
  if (event.type == SDL_KEYUP || event.type == SDL_MOUSEBUTTONUP) return false;
  return consumed;
}

// [SECTION] Frame

void LauncherShell::Frame(int width, int height) {
  const ImVec2 size(static_cast<float>(width), static_cast<float>(height));
  controls_page_.BeginFrame();
  if (!style_chosen_by_input_) {
    PadGlyphChoice choice{kGlyphKeyboard, "View"};
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (!SDL_IsGameController(i)) continue;
      choice = GlyphStyleForPad(SDL_GameControllerTypeForIndex(i));
      break;
    }
    glyph_style_ = choice.style;
    view_label_ = choice.view_label;
  }
  SetPadGlyphStyle(glyph_style_, view_label_);
  if (redraw_frames_ > 0) --redraw_frames_;

  PollAchievements();
  PollProfileGames();
  PollUpdateCheck();
  PollDlc();

  const int page_at_start = page_;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleVar(3);

  if (first_run_) {
    SetupPage(size);
    ImGui::End();
    return;
  }
  if (preparing_pipelines_) {
    PipelinesPage(size);
    ImGui::End();
    return;
  }
  if (!profiles_loaded_) {
    profiles_loaded_ = true;
    ReloadProfiles();
  }
  DrawBackground(size, page_ == kPagePlay ? 0.0f : 0.9f);
  const ImRect page_rect(viewport->Pos.x, viewport->Pos.y + std::round(Scaled(72)),
                         viewport->Pos.x + viewport->Size.x,
                         viewport->Pos.y + viewport->Size.y - std::round(Scaled(52)));

  first_focusable_ = 0;
  page_focus_item_ = 0;
  back_item_ = 0;
  BeginFocusFrame();
  switch (page_) {
    case kPagePlay:
      play_page_.Draw(*this, page_rect);
      break;
    case kPageDlc:
      dlc_page_.Draw(*this, page_rect);
      break;
    case kPageAchievements:
      achievements_page_.Draw(*this, achievements_, achievement_icons_, page_rect);
      break;
    case kPageControls:
      controls_page_.Draw(*this, page_rect);
      break;
    case kPageUpdates:
      DrawUpdatesPage(page_rect);
      break;
    case kPageProfileCards:
      profile_cards_page_.Draw(*this, *this, page_rect);
      break;
    case kPageProfile:
      profile_page_.Draw(*this, *this, page_rect);
      break;
    case kPageProfileGames:
      profile_games_page_.Draw(*this, *this, page_rect);
      break;
    case kPageEditProfile:
      edit_profile_page_.Draw(*this, *this, page_rect);
      break;
    default:
      settings_page_.Draw(*this, page_rect);
      break;
  }
  controls_page_.EndFrame();
  const ImGuiID frame_first = EndFocusFrame();
  first_focusable_ = page_focus_item_ != 0 ? page_focus_item_ : frame_first;

  HeaderAndFooter(size);
  HeaderNavigation();
  HandlePrompts();
  FocusFirstItem(page_ != page_at_start);
  ImGui::End();

  profiles_overlay_.Draw(*this, *this, size);
  if (profiles_overlay_.dialog() != ProfileDialog::kClosed && request_ == kRequestPlay)
    request_ = kRequestNone;
  if (game_running_) StartingOverlay(size);
}

void LauncherShell::HeaderNavigation() {
  ImGuiContext& g = *GImGui;
  if (!g.NavMoveSubmitted || g.NavMoveResultLocal.ID != 0) return;
  if (g.NavMoveDir != ImGuiDir_Up && g.NavMoveDir != ImGuiDir_Down) return;
  const bool from_header =
      std::find(header_items_.begin(), header_items_.end(), g.NavId) != header_items_.end();
  ImGuiID target = 0;
  if (g.NavMoveDir == ImGuiDir_Up && !from_header) target = header_focus_item_;
  if (g.NavMoveDir == ImGuiDir_Down && from_header) target = first_focusable_;
  if (target == 0) return;
  RequestFocus(target, true);
  ImGui::NavMoveRequestCancel();
}

void LauncherShell::HandlePrompts() {
  const bool popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  const bool was_open = popup_open_last_frame_;
  popup_open_last_frame_ = popup_open;
  bool& hold = controls_page_.state().assignment.hold_until_released;
  if (hold && !AnyGamepadButtonDown()) hold = false;
  if (popup_open || was_open || assignment_in_progress() || calibrating() || hold) {
    return;
  }
  ImGuiContext& g = *GImGui;
  if (page_ == kPageProfile && (PromptPressed(kPromptPrevious) || PromptPressed(kPromptNext))) {
    // On the profile page the shoulders switch its two sections.
    profile_page_.ToggleSection();
    RequestRedraw();
  } else if (PromptPressed(kPromptPrevious)) {
    CycleTab(-1);
  } else if (PromptPressed(kPromptNext)) {
    CycleTab(+1);
  } else if (PadButtonPressed(PadButton::kStart)) {
    request_ = kRequestPlay;
  } else if (PromptPressed(kPromptView) && FindCurrentProfile(store_) != nullptr) {
    profile_cards_page_.Select(store_.current);
    GoToPage(kPageProfileCards, true);
  } else if (page_ == kPagePlay && (g.NavId == 0 || g.NavDisableHighlight) &&
             (ImGui::IsKeyPressed(SDL_SCANCODE_RETURN, false) ||
              ImGui::IsKeyPressed(SDL_SCANCODE_KP_ENTER, false))) {
    request_ = kRequestPlay;
  } else if (page_ == kPagePlay && PromptPressed(kPromptActionY)) {
    OpenDonatePage();
  } else if (PromptPressed(kPromptBack)) {
    Back();
  }
}

void LauncherShell::FocusFirstItem(bool page_changed) {
  if (!focus_first_item_ || page_changed) return;
  if (first_focusable_ == 0) {
    if (++focus_frames_waited_ > 30) {
      focus_first_item_ = false;
      focus_frames_waited_ = 0;
    }
    return;
  }
  bool show_cursor = last_input_gamepad_;
  if (!show_cursor) {
    for (int i = 0; i < SDL_NumJoysticks() && !show_cursor; ++i)
      show_cursor = SDL_IsGameController(i);
  }
  RequestFocus(first_focusable_, show_cursor);
  focus_first_item_ = false;
  focus_frames_waited_ = 0;
}

void LauncherShell::StartingOverlay(ImVec2 size) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(size);
  ImGui::Begin("##starting", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoMove);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = viewport->Pos;
  draw->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y),
                      WithAlpha(colour::kWindowBackground, 0.88f));
  const ImVec2 centre(origin.x + size.x * 0.5f, origin.y + size.y * 0.5f - Scaled(28));
  const float radius = Scaled(18);
  draw->AddCircle(centre, radius, 0xff302a2a, 48, Scaled(3));
  const float start = 5.0f * static_cast<float>(ImGui::GetTime());
  draw->PathArcTo(centre, radius, start, start + 1.9f, 24);
  draw->PathStroke(colour::kAccent, 0, Scaled(3));
  const TextStyle style{kSourceSansSemiBold, 18.0f, 0.0f};
  const char* text = texts_[293];
  const ImVec2 measured = MeasureText(style, text);
  DrawText(style, ImVec2(std::floor(centre.x - measured.x * 0.5f), centre.y + Scaled(40)),
           0xffefeded, text);
  ImGui::End();
}

// [SECTION] Utilities

std::string LauncherShell::DayText(int64_t time_stamp) const {
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  std::tm day{};
  platform::LocalTime(now, today);
  const std::time_t stamp = static_cast<std::time_t>(time_stamp);
  platform::LocalTime(stamp, day);
  if (day.tm_year == today.tm_year && day.tm_yday == today.tm_yday) return texts_[348];
  const std::time_t yesterday_time = now - 86400;
  std::tm yesterday{};
  platform::LocalTime(yesterday_time, yesterday);
  if (day.tm_year == yesterday.tm_year && day.tm_yday == yesterday.tm_yday) return texts_[349];
  // FILETIME: 100 ns units since 1601.
  const uint64_t filetime = (static_cast<uint64_t>(time_stamp) + 11644473600ull) * 10000000ull;
  return FormatDate(filetime, language_);
}

namespace {

// The desktop's opener, waited for off the main thread.
void OpenWithDesktop(std::string target) {
  std::thread([target = std::move(target)] {
    platform::RunProcess("/usr/bin/xdg-open", {target}, {}, std::chrono::seconds(30));
  }).detach();
}

}  // namespace

void LauncherShell::OpenPathWithShell(const std::filesystem::path& path) {
  OpenWithDesktop(path.string());
}

void LauncherShell::OpenUrlWithShell(std::string_view url) {
  // Only web addresses: the opener would start a local program or document
  // for any other text.
  if (!url.starts_with("https://")) {
    LogLine("not opened (not an https address): %.*s", static_cast<int>(url.size()), url.data());
    return;
  }
  OpenWithDesktop(std::string(url));
}

}  // namespace launcher
