// A stand-in for the icon drawings until the vector icons exist: every icon
// is a rounded square (filled, or stroked at the icon's stroke width) with its
// number's position marked by a dot, so icons stay distinguishable on screen.
// Replace this file with the rasterised icons; the interface stays.
#include <cmath>

#include "launcher/shell/icons.h"
#include "launcher/shell/ui_text.h"

namespace launcher {

void DrawIcon(Icon icon, ImVec2 position, float size, uint32_t colour, float stroke_width,
              bool filled) {
  const int number = static_cast<int>(icon);
  if (number < 1 || number > kIconCount) return;
  const float n = std::max(1.0f, std::floor(size * UiScale() + 0.5f));
  const float unit = n / 24.0f;
  const ImVec2 origin(std::floor(position.x + 0.5f), std::floor(position.y + 0.5f));
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const float inset = 3.0f * unit;
  const ImVec2 min(origin.x + inset, origin.y + inset);
  const ImVec2 max(origin.x + n - inset, origin.y + n - inset);
  if (filled) {
    draw_list->AddRectFilled(min, max, colour, 3.0f * unit);
    return;
  }
  draw_list->AddRect(min, max, colour, 3.0f * unit, 0, std::max(1.0f, stroke_width * unit));
  // The number as a dot on a 7 x 7 grid inside the square.
  const int cell = (number - 1) % 49;
  const float step = (max.x - min.x - 8.0f * unit) / 6.0f;
  const ImVec2 dot(min.x + 4.0f * unit + step * static_cast<float>(cell % 7),
                   min.y + 4.0f * unit + step * static_cast<float>(cell / 7));
  draw_list->AddCircleFilled(dot, std::max(1.0f, 1.2f * unit), colour, 8);
}

}  // namespace launcher
