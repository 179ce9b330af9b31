// The Achievements page: this game's achievements with the current
// profile's unlocks: the header with the unlocked count, the gamerscore and
// its bar, the three filter chips, the grid of cards (unlocked first) and
// the detail panel of the selected achievement, where a secret one can be
// revealed.  The page keeps its filter, its selection and the secrets
// revealed; the list and its icons' textures are the shell's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/profiles/achievements.h"
#include "launcher/shell/page_shell.h"
#include "launcher/shell/presenter.h"
#include "launcher/shell/ui_focus.h"

namespace launcher {

// The texture of achievement `index` of `list`, made from its pixels the
// first time (the pixels are then freed); null without pixels or out of
// range.  `icons` holds one slot per achievement.
UiTexture AchievementTexture(std::optional<AchievementList>& list, std::vector<UiTexture>& icons,
                             size_t index);

class AchievementsPage {
 public:
  // Draws the page in `area` over `list` and its icons' textures.
  void Draw(PageShell& shell, std::optional<AchievementList>& list, std::vector<UiTexture>& icons,
            const ImRect& area);
  // The achievement the detail panel shows.
  void Select(size_t index) { selected_ = index; }

  // What the page's parts share in one frame.
  struct Frame;

 private:
  void FilterChips(PageShell& shell, Frame& frame);
  void Grid(PageShell& shell, Frame& frame);
  void GridCard(PageShell& shell, Frame& frame, size_t index, const ImRect& card,
                const HitFlags& hit, bool selected);
  void DetailPanel(PageShell& shell, Frame& frame);
  void RevealButton(PageShell& shell, const Frame& frame, const Achievement& achievement, float x,
                    float y, float width);

  // The filter chip (0 All, 1 Unlocked, 2 Locked), the achievement in the
  // detail panel and the secrets revealed.
  int filter_ = 0;
  size_t selected_ = 0;
  std::set<uint32_t> revealed_;
};

}  // namespace launcher
