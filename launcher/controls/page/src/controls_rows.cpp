// The Controls page's row widgets.
#include "controls_rows.h"

#include <SDL.h>

#include <cmath>
#include <numbers>
#include <string>

#include "launcher/shell/icons.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher::controls_rows {
namespace {

// Paints one settings row from parts that keep no state between frames. SettingRow lays down the
// background, dot and label, and ValueChip, called after it, hit-tests and paints the chip on top.
// The caller hands the flags ValueChip returns to ClearRequested in the same frame to learn
// whether the value should be cleared.
constexpr uint32_t kAccent = 0xff1a6aff;
constexpr uint32_t kText = 0xffefeded;
const TextStyle kLabelStyle{kSourceSansSemiBold, 15.0f, 0.0f};
const TextStyle kChipStyle{kSourceSansBold, 14.0f, 0.0f};

}  // namespace

void SettingRow(const ImRect& rect, uint32_t dot_color, std::string_view label, float label_limit_x,
                bool highlighted) {
  FillRect(rect, highlighted ? WithAlpha(kAccent, 0.12f) : 0x08ffffffu, 8.0f);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 centre(rect.Min.x + Scaled(21), (rect.Min.y + rect.Max.y) * 0.5f);
  if (dot_color == 0) {
    draw->AddCircle(centre, Scaled(6), 0x2effffff, 24, Scaled(2));
  } else {
    draw->AddCircleFilled(centre, Scaled(7), dot_color, 24);
  }
  const float x = rect.Min.x + Scaled(42);
  // The label gets only the room between its start, 42 points in, and the limit, so a long name is
  // shortened instead of running under the chip.
  const std::string shown = Ellipsize(kLabelStyle, label, label_limit_x - x);
  DrawText(kLabelStyle, ImVec2(x, rect.Min.y), kText, shown, rect.GetHeight());
}

float BusyPulse(double seconds) {
  // The cosine runs from 1 to -1: whole seconds give 0.725 + 0.275 = 1, half seconds 0.725 - 0.275
  // = 0.45.
  return static_cast<float>(0.725 + 0.275 * std::cos(2.0 * std::numbers::pi * seconds));
}

HitFlags ValueChip(const char* id, const ImRect& rect, const ValueChipSpec& spec) {
  const HitFlags flags = HitTargetById(id, rect, spec.enabled);
  uint32_t text_colour = kText;
  // The order is a priority: busy wins over empty, and empty over disabled, so an empty disabled
  // chip still has its dashed outline.
  if (spec.busy) {
    const float p = BusyPulse(ImGui::GetTime());
    FillRect(rect, WithAlpha(kAccent, p), 6.0f);
    text_colour = WithAlpha(0xff000a2a, p);
  } else if (spec.empty) {
    DashedRoundRect(rect, flags.hovered ? 0x66ffffffu : 0x40ffffffu, 6.0f, 4.0f, 3.0f);
    text_colour = 0xff9c9393;
  } else if (!spec.enabled) {
    StrokeRect(rect, 0x14ffffff, 6.0f, 1.0f);
    text_colour = 0xffb2a9a9;
  } else {
    FillRect(rect, flags.hovered ? Brighten(0x1affffff) : 0x1affffffu, 6.0f);
    StrokeRect(rect, 0x1fffffff, 6.0f, 1.0f);
  }
  const float icon_width = spec.icon != 0 ? Scaled(16) : 0.0f;
  const float gap = spec.icon != 0 && !spec.label.empty() ? Scaled(4) : 0.0f;
  const std::string label =
      Ellipsize(kChipStyle, spec.label, rect.GetWidth() - Scaled(28) - icon_width - gap);
  const float text_width = label.empty() ? 0.0f : MeasureText(kChipStyle, label).x;
  // Text, gap and icon are centred as one block.
  const float x = (rect.Min.x + rect.Max.x) * 0.5f - (text_width + gap + icon_width) * 0.5f;
  if (!label.empty())
    DrawText(kChipStyle, ImVec2(x, rect.Min.y), text_colour, label, rect.GetHeight());
  if (spec.icon != 0) {
    // The icon keeps its own colour only on an enabled, idle chip; otherwise it follows the text
    // and pulses or dims with it.
    const uint32_t colour = spec.enabled && !spec.busy ? spec.icon_color : text_colour;
    DrawIcon(static_cast<Icon>(spec.icon),
             ImVec2(x + text_width + gap, (rect.Min.y + rect.Max.y) * 0.5f - Scaled(8)), 16.0f,
             colour, 2.2f, false);
  }
  if (flags.nav_focused) DrawFocusRing(rect, 6.0f);
  return flags;
}

bool ClearRequested(const HitFlags& flags) {
  // Keys carry no position, so they count only for the focused chip; the right click goes by hover
  // instead.
  if (flags.nav_focused &&
      (ImGui::IsKeyPressed(SDL_SCANCODE_DELETE, true) ||
       ImGui::IsKeyPressed(SDL_SCANCODE_BACKSPACE, true) || PromptPressed(kPromptActionX))) {
    return true;
  }
  return flags.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
}

}  // namespace launcher::controls_rows
