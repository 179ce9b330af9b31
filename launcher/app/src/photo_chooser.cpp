// The photo chooser the edit-profile page and the create-profile dialog ask:
// the desktop's chooser first, else the launcher's own file chooser listing
// pictures; the picked file is decoded off the UI thread.
#include <atomic>
#include <chrono>
#include <cstdlib>

#include "launcher/log.h"
#include "launcher/profiles/avatars.h"
#include "launcher_shell.h"

namespace launcher {
namespace {

constexpr size_t kUploadPhotoText = 320;

}  // namespace

void LauncherShell::ChoosePhoto() {
  if (photo_desktop_chooser_.valid() || chooser_.open()) return;
  if (!desktop_chooser_missing_) {
    // The desktop's chooser first; the answer is taken by TakeDesktopPhotoAnswer.
    // Every file is offered: what is no picture is refused when read.
    platform::ChooserRequest request;
    request.title = texts_[kUploadPhotoText];
    const char* home = std::getenv("HOME");
    if (home != nullptr) request.start_in = home;
    std::shared_ptr<std::atomic<bool>> stop = dlc_desktop_chooser_stop_.flag;
    photo_desktop_chooser_ = std::async(std::launch::async, [request, stop] {
      return platform::ChooseWithDesktop(request, stop.get());
    });
    LogLine("profiles: asking the desktop's chooser for a photo");
    return;
  }
  OpenOwnPhotoChooser();
}

void LauncherShell::OpenOwnPhotoChooser() {
  // The launcher's own chooser, listing pictures, from the home folder.
  const char* home = std::getenv("HOME");
  std::error_code error;
  const std::filesystem::path start = home != nullptr && std::filesystem::is_directory(home, error)
                                          ? std::filesystem::path(home)
                                          : program_folder_;
  chooser_.Open(ChooserKind::kPhoto, start, photo_request_);
  LogLine("profiles: choosing a photo in %s", PathToUtf8(start).c_str());
  RequestRedraw();
}

void LauncherShell::TakeDesktopPhotoAnswer(PhotoAsker asker) {
  if (!photo_desktop_chooser_.valid()) return;
  // The desktop's chooser answers on its own thread; frames go on until its
  // answer is taken.
  RequestRedraw();
  if (photo_desktop_chooser_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  const char* part = asker == PhotoAsker::kEditor ? "edit" : "profiles";
  const platform::ChooserAnswer answer = photo_desktop_chooser_.get();
  if (answer.outcome == platform::ChooserOutcome::kChosen) {
    LogLine("%s: the desktop's chooser chose %s", part, PathToUtf8(answer.path).c_str());
    std::lock_guard<std::mutex> hold(photo_request_->lock);
    photo_request_->path = PathToUtf8(answer.path);
  } else if (answer.outcome == platform::ChooserOutcome::kCancelled) {
    if (asker == PhotoAsker::kCreateDialog)
      LogLine("profiles: the desktop's chooser was cancelled");
  } else {
    LogLine("%s: no desktop chooser (%s); the launcher's own", part, answer.problem.c_str());
    desktop_chooser_missing_ = true;
    OpenOwnPhotoChooser();
  }
}

std::optional<std::optional<RgbaImage>> LauncherShell::TakePickedPhoto(std::string& path) {
  if (!photo_decode_.valid()) {
    std::optional<std::string> picked;
    {
      std::lock_guard<std::mutex> hold(photo_request_->lock);
      picked.swap(photo_request_->path);
    }
    if (!picked) return std::nullopt;
    // A photo is any file: decoding a large one takes a while, which the
    // page spends drawing.
    photo_decode_path_ = std::move(*picked);
    photo_decode_ = std::async(std::launch::async, [file = Utf8ToPath(photo_decode_path_)] {
      return LoadSquarePhoto(file, kPhotoSide);
    });
  }
  RequestRedraw();  // frames go on until the photo is taken
  if (photo_decode_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return std::nullopt;
  path = photo_decode_path_;
  return photo_decode_.get();
}

}  // namespace launcher
