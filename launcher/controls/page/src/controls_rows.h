// The row widgets of the Controls page: a row's background, status dot and
// label; the value chip at its right end; and the clear gesture of a chip.
// Lengths are points times the UI scale; colours are 0xAABBGGRR.
#pragma once

#include <cstdint>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/shell/ui_focus.h"

namespace launcher::controls_rows {

// One chip, described anew every frame.
struct ValueChipSpec {
  std::string_view label;
  int icon = 0;  // the UI kit's icon number; 0 none
  uint32_t icon_color = 0xffefeded;
  bool busy = false;   // waits for the user: pulses
  bool empty = false;  // no value: a dashed outline
  bool enabled = true;
};

// The row's background, a ring (dot colour 0) or a disc, and the label
// ending at `label_limit_x` (pixels).
void SettingRow(const ImRect& rect, uint32_t dot_color, std::string_view label, float label_limit_x,
                bool highlighted);

// The chip over `rect` (pixels); the UI kit's hit flags.
HitFlags ValueChip(const char* id, const ImRect& rect, const ValueChipSpec& spec);

// Delete, Backspace or X on the focused chip, or a right click on it.
bool ClearRequested(const HitFlags& flags);

// The busy chip's opacity at a time of the UI clock: between 0.45 and 1,
// once a second.
float BusyPulse(double seconds);

}  // namespace launcher::controls_rows
