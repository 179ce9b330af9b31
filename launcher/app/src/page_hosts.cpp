// The shell's side of the pages that live in their subsystems: what each
// page is given to draw from, and what the shell does with what the player
// asked for on it.
#include "launcher/log.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"
#include "launcher/updates/page/updates_page.h"
#include "launcher_shell.h"

namespace launcher {
void LauncherShell::DrawUpdatesPage(const ImRect& rect) {
  UpdatesView view;
  view.checking = update_task_.Running();
  view.check = last_update_check_ ? &*last_update_check_ : nullptr;
  if (updater_) view.status = updater_->Status();
  const UpdatesRequest request = UpdatesPage(*this, view, rect);
  if (request.kind == UpdatesRequest::kInstall && request.release != nullptr) {
    LogLine("update: starting for %s", request.release->tag.c_str());
    updater_->Start(*request.release, program_folder_);
  } else if (request.kind == UpdatesRequest::kCheckNow) {
    CheckForUpdatesNow();
  }
}

// [SECTION] The setup

void LauncherShell::SetupPage(ImVec2 size) {
  setup_page_.Poll(*this);
  DrawBackground(size, setup_page_.step() == 3 ? 0.0f : 0.55f);
  const ImRect card = launcher::SetupPage::Card(size);
  FillRect(card, 0xed151212, 16);
  StrokeRect(card, 0x1affffff, 16, 1);
  BeginFocusFrame();
  if (chooser_.open()) {
    DrawFileChooser(card);
    EndFocusFrame();
    HeaderAndFooter(size);
    return;
  }
  const launcher::SetupPage::Requests requests = setup_page_.Draw(*this, card);
  if (requests.donate) OpenDonatePage();
  if (requests.close) request_ = kRequestClose;
  if (requests.load_achievements && !achievements_requested_) LoadAchievements();
  if (requests.play) {
    store_ = LoadProfileStore();
    if (FindCurrentProfile(store_) != nullptr) {
      LogLine("setup: Play with the current profile");
      request_ = kRequestPlay;
    } else {
      LogLine("setup: done, to the normal pages");
      first_run_ = false;
      focus_first_item_ = true;
      RequestRedraw();
    }
  } else if (requests.review) {
    LogLine("setup: done, to the Video settings");
    first_run_ = false;
    GoToPage(kPageVideo, false);
    RequestRedraw();
  }
  EndFocusFrame();
  HeaderAndFooter(size);
}

// [SECTION] The launcher's own file chooser

void LauncherShell::OpenFileChooser(ChooserKind kind, const std::filesystem::path& start,
                                    std::shared_ptr<ChosenPath> target) {
  chooser_.Open(kind, start, std::move(target));
}

void LauncherShell::DrawFileChooser(const ImRect& card) {
  const FileChooser::Outcome outcome = chooser_.Draw(*this, card, setup_page_.chosen_image());
  // A choice made or given up: the setup's step takes the focus again.
  if (outcome == FileChooser::Outcome::kFileChosen || outcome == FileChooser::Outcome::kCancelled)
    setup_page_.RefocusMainButton();
}

}  // namespace launcher
