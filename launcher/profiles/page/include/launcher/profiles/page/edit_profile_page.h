// The edit-profile page: the current profile's editor, or the form of a new
// profile: a live preview on the left; name, motto, avatar and ring colour
// on the right; Save, Cancel and the two-press Delete.  The page keeps the
// form: the profile edited (empty for a new one), its fields, a picked
// photo, Delete pressed once, the error line, and the page it returns to.
#pragma once

#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/profiles/page/profile_textures.h"
#include "launcher/profiles/page/profiles_shell.h"
#include "launcher/shell/page_shell.h"

namespace launcher {

class EditProfilePage {
 public:
  // The form filled from the current profile, or for a new one, and the
  // page shown; it returns to the page that opened it.
  void OpenEdit(PageShell& shell, ProfilesShell& profiles);
  void OpenNew(PageShell& shell, ProfilesShell& profiles);
  void Draw(PageShell& shell, ProfilesShell& profiles, const ImRect& area);
  // The page Cancel and Back go to.
  int opened_from() const { return opened_from_; }

  // What the page's parts share in one frame.
  struct Frame;

 private:
  void TakePhoto(PageShell& shell, ProfilesShell& profiles);
  void Preview(Frame& frame);
  void Fields(Frame& frame);
  void AvatarTiles(PageShell& shell, ProfilesShell& profiles, Frame& frame);
  void ColourSwatches(PageShell& shell, Frame& frame);
  void Buttons(Frame& frame);
  void Delete(PageShell& shell, ProfilesShell& profiles);
  void Save(PageShell& shell, ProfilesShell& profiles, const std::string& trimmed_name);
  void SaveNew(PageShell& shell, ProfilesShell& profiles, const std::string& trimmed_name,
               const std::string& motto);

  std::string id_;
  std::string name_;
  std::string motto_;
  int avatar_ = 0;  // a built-in avatar's number, -1 the photo
  int color_ = 0;
  PhotoSlot photo_;
  bool delete_armed_ = false;
  std::string message_;
  int opened_from_ = kPageProfileCards;
};

}  // namespace launcher
