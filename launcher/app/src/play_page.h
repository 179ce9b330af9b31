// The Play page, beside the shell that hosts it: the game's title with PLAY
// and Quit, a notice of what just happened, the current profile's last
// session, and the cards leading to the achievements, the settings and the
// updates.  It shows the shell's state (the achievements read, the options,
// the release check, the game's last exit, the profile's games) and keeps
// none of its own.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

namespace launcher {

class LauncherShell;

class PlayPage {
 public:
  void Draw(LauncherShell& shell, const ImRect& rect);
};

}  // namespace launcher
