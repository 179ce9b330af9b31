// The moves between pages: Back, the tabs, the language and the options'
// saving, the footer's hints of the page shown, the header's place in the
// keyboard and controller navigation, the prompts every page shares, and
// where focus goes on a page entered.
#include <algorithm>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/app/errors.h"
#include "launcher/controls/gamepads.h"
#include "launcher/options/options_file.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher_shell.h"

namespace launcher {
namespace {

// Turns button presses into page moves and requests to the shell. HandlePrompts picks at most one
// action per call and passes it to Back, CycleTab, GoToPage or request_. A page move only sets
// state: GoToPage stores the page and may raise focus_first_item_, which FocusFirstItem serves on
// a later call, once first_focusable_ is known. HeaderNavigation joins header and page where
// ImGui's own move finds nothing.
std::string OptionsFileName() {
  return std::string(kOptionsFileName);
}

}  // namespace

// An assignment or value change under way is dropped first, so that neither carries over to the
// new page. Passing false for focus_first_item leaves a focus request already pending in place.
void LauncherShell::GoToPage(int page, bool focus_first_item) {
  controls_page_.CancelAssignment();
  changing_value_ = false;
  page_ = page;
  if (focus_first_item) focus_first_item_ = true;
}

void LauncherShell::SetLanguage(int language) {
  language_ = language;
  texts_ = TextsForLanguage(language);
  // A read already running is only marked to be repeated, while an earlier finished one is started
  // again at once. If achievements were never asked for, neither happens.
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
  // The flag is not reset here, so a run of failing saves shows one box, while SaveOptions still
  // returns false for each.
  if (options_error_shown_) return;
  options_error_shown_ = true;
  ShowErrorBox(FormatText(texts_[301], OptionsFileName().c_str()));
}

// Undoes one layer per press: first a value being changed, then focus away from back_item_, and
// only then the page itself.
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

void LauncherShell::HeaderNavigation() {
  ImGuiContext& g = *GImGui;
  // A move for which ImGui found a target in the window is left to ImGui.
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
  // The previous call's popup state counts too, so the press that closes a popup does not also act
  // on the page.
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
    // Enter starts the game only while no item shows focus; otherwise the key belongs to the
    // focused item.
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
    // Gives up on the 31st waiting call, so a page with nothing to focus does not keep the request
    // pending.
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

}  // namespace launcher
