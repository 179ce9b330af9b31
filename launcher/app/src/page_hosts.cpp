// The shell's side of the pages that live in their subsystems: what each
// page is given to draw from, and what the shell does with what the player
// asked for on it.
#include "launcher/app/app.h"
#include "launcher/log.h"

namespace launcher {

void App::DrawUpdatesPage(const ImRect& rect) {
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

}  // namespace launcher
