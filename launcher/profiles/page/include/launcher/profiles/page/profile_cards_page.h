// The "Who's playing?" page: one card per profile of the store in one
// centred row (scrolled when wider than the page), the card that creates a
// profile, and under them what can be done with the picked profile: use it,
// or see or edit the current one.  The page keeps the picked card and the
// row's scroll.
#pragma once

#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/profiles/page/profiles_shell.h"
#include "launcher/shell/page_shell.h"

namespace launcher {

class ProfileCardsPage {
 public:
  void Draw(PageShell& shell, ProfilesShell& profiles, const ImRect& area);
  // The card picked when the page is next drawn.
  void Select(const std::string& id) { selected_ = id; }

  // What the page's parts share in one frame.
  struct Frame;

 private:
  float ScrolledRowLeft(PageShell& shell, const ProfileStore& store, const Frame& frame);
  void TakeCardInput(PageShell& shell, Frame& frame);
  void ProfileCard(ProfilesShell& profiles, Frame& frame, size_t index);
  void Buttons(Frame& frame);
  void Act(PageShell& shell, ProfilesShell& profiles, const Frame& frame);
  // Another profile put in use (written to the store), its reads started.
  void UseProfile(PageShell& shell, ProfilesShell& profiles, const std::string& id);

  std::string selected_;
  // How far the row is scrolled (pixels), and the card it last scrolled
  // into view.
  float scroll_ = 0.0f;
  std::string scrolled_to_;
};

}  // namespace launcher
