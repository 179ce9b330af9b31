// The profile games page: the achievements of one game of the current
// profile's list, with the game's completion, a filter, and the stars that
// pin up to three unlocked achievements to the profile's showcase (written
// to profile.toml at once).  The page keeps the game shown and the filter.
#pragma once

#include <cstddef>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/profiles/achievements.h"
#include "launcher/profiles/page/profiles_shell.h"
#include "launcher/shell/page_shell.h"
#include "launcher/shell/presenter.h"

namespace launcher {

// One achievement row of the page with its pin star; true when the player
// asked to pin or unpin it (the star, or the card activated by keyboard or
// pad while it can be pinned).
bool ProfileAchievementCard(const LauncherTexts& texts, int language, const ImRect& rect,
                            const Achievement& achievement, UiTexture texture, bool pinned,
                            bool can_pin);

class ProfileGamesPage {
 public:
  void Draw(PageShell& shell, ProfilesShell& profiles, const ImRect& area);
  // The game shown: an index into the held games (the first when the list
  // is shorter).
  void SetGame(size_t index) { game_ = index; }
  size_t game() const { return game_; }
  // 0 Unlocked, 1 Locked, 2 All.
  void SetFilter(int filter) { filter_ = filter; }

  // What the page's parts share in one frame.
  struct Frame;

 private:
  void BackButton(PageShell& shell, ProfilesShell& profiles, Frame& frame);
  void FilterChips(PageShell& shell, Frame& frame);
  void AchievementCards(PageShell& shell, ProfilesShell& profiles, Frame& frame);

  size_t game_ = 0;
  int filter_ = 0;
};

}  // namespace launcher
