// The profiles overlay over every page: the create-profile dialog of a run
// without a current profile (it cannot be dismissed: only Create leaves it)
// and the save migration offer.  The overlay keeps the dialog shown and the
// create dialog's form: the name, the avatar, the ring colour, a picked
// photo and the error line.
#pragma once

#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/profiles/page/profile_textures.h"
#include "launcher/profiles/page/profiles_shell.h"
#include "launcher/shell/page_shell.h"

namespace launcher {

class ProfilesOverlay {
 public:
  // The create dialog with `name` in its name field and the first avatar
  // and colour.
  void OpenCreateDialog(std::string name);
  void OpenMigrationOffer();
  // Over the whole window of `size` pixels; nothing while closed.
  void Draw(PageShell& shell, ProfilesShell& profiles, ImVec2 size);
  // Drops the picked photo and its texture.
  void ReleasePhoto() { SetPhotoSlot(photo_, std::nullopt); }

  ProfileDialog dialog() const { return dialog_; }
  const std::string& name() const { return name_; }
  int avatar() const { return avatar_; }
  const std::string& error() const { return error_; }

 private:
  void PollPhoto(PageShell& shell, ProfilesShell& profiles);
  void LogFocus();
  void CreateDialog(PageShell& shell, ProfilesShell& profiles, ImVec2 size);
  float NameField(const LauncherTexts& texts, float left, float x0, float y);
  float AvatarTiles(const LauncherTexts& texts, ProfilesShell& profiles, float left, float y);
  float ColourSwatches(const LauncherTexts& texts, float left, float y);
  void Create(PageShell& shell, ProfilesShell& profiles, const std::string& trimmed);
  void MigrationOfferDialog(PageShell& shell, ProfilesShell& profiles, ImVec2 size);

  ProfileDialog dialog_ = ProfileDialog::kClosed;
  bool open_ = false;  // the popup was opened
  std::string name_;
  int avatar_ = 0;  // a built-in avatar's number, -1 the photo
  int color_ = 0;
  PhotoSlot photo_;
  std::string error_;
  ImGuiID focus_logged_ = 0;
};

}  // namespace launcher
