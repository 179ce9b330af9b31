// Pieces that the achievements page and the profile pages draw alike: the
// achievement's icon tile, the titled panel of the profile summary, and the
// game accent colour they are drawn in.  Main thread, inside a frame.
#pragma once

#include <cstdint>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/shell/presenter.h"

namespace launcher {

// An achievement's square icon: the texture (dimmed while locked), or "G"
// without one and "?" while hidden; a padlock badge on a locked achievement
// that is not hidden.
void AchievementIconTile(UiTexture texture, const ImRect& rect, bool unlocked, bool hidden);

// The frame of a summary panel with its title upper-cased on top.
void DrawTitledPanel(const ImRect& rect, std::string_view title);

// A game's accent (0xRRGGBB, 0 for none) as an opaque ImGui colour; the
// launcher's accent when the game has none.
uint32_t GameAccent(uint32_t rgb);

}  // namespace launcher
