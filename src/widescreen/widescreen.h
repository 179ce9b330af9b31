// Ultrawide views and menu bars: on an output wider than 16:9 the game's 3D
// views are widened by the aspect factor, its 2D layer is kept at 16:9 in the
// centre, and outside a song black bars cover the sides.
#pragma once

#include <cstdint>
#include <memory>

#include "duv/imgui_drawer.h"

namespace tamba {

// The output size in physical pixels ((0, 0) while none is known); sets the
// aspect factor from it, or from the native renderer's widening while that
// draws.
void SetOutputSize(uint32_t width, uint32_t height);
// How much wider than 16:9 the game's views are drawn; 1 = not at all.
double AspectFactor();
// Replaces the aspect factor; the factor it had.
double ExchangeAspectFactor(double factor);
// The side bars' dialog for `drawer`; none without a drawer.
std::unique_ptr<duv::ui::ImGuiDialog> CreateMenuBarsDialog(duv::ui::ImGuiDrawer* drawer);
// The game is in a song: its song draw ran less than 250 ms ago.
bool InSong();
// In a song, and no menu quad drawn in the last 250 ms.
bool SongWithoutMenu();
// The game's 2D layer is the one being drawn.
bool HudLayerActive(uint8_t* base);
// Forgets the factor, the stamps and the once-per-run logs.
void ResetWidescreenForTesting();

}  // namespace tamba
