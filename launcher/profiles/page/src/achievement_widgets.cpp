/*
 * Draws the pieces that achievement views share: an icon tile and a titled panel. It also turns a
 * game's stored accent into a colour ImGui can draw with. Each function draws into the current
 * ImGui window at the rectangle given and keeps no state, so they may be called in any order
 * within a frame.
 */
#include "launcher/profiles/page/achievement_widgets.h"

#include <cmath>

#include "launcher/shell/icons.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kMuted = 0xff8a8080;
constexpr uint32_t kSoft = 0xffb2a9a9;
constexpr uint32_t kCardFill = 0xed151212;
constexpr uint32_t kCardOutline = 0x14ffffff;

const TextStyle kPlaceholder{kOswaldBold, 26.0f, 0.0f};
const TextStyle kPanelTitle{kOswaldBold, 20.0f, 0.02f};

}  // namespace

void AchievementIconTile(UiTexture texture, const ImRect& rect, bool unlocked, bool hidden) {
  if (texture == nullptr || hidden) {
    FillRect(rect, 0xff211d1d, 8);
    const char* letter = hidden ? "?" : "G";
    const float w = MeasureText(kPlaceholder, letter).x;
    DrawText(kPlaceholder, ImVec2(std::floor(rect.GetCenter().x - w / 2), rect.Min.y), kMuted,
             letter, rect.GetHeight());
  } else {
    ImGui::GetWindowDrawList()->AddImageRounded(texture, rect.Min, rect.Max, ImVec2(0, 0),
                                                ImVec2(1, 1), unlocked ? 0xffffffff : 0xff68605c,
                                                Scaled(8));
  }
  StrokeRect(rect, WithAlpha(kText, 0.08f), 8, 1);
  // The badge's centre lies 7 points inside the corner while its outer disc has a radius of 10, so
  // it reaches 3 points past the tile to the right and below. A tight clip would cut it.
  if (!unlocked && !hidden) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 centre(rect.Max.x - Scaled(7), rect.Max.y - Scaled(7));
    draw->AddCircleFilled(centre, Scaled(10), 0xff1a1717, 32);
    draw->AddCircleFilled(centre, Scaled(8.5f), 0xff272222, 32);
    DrawIcon(Icon::kLock, ImVec2(centre.x - Scaled(6), centre.y - Scaled(6)), 12, kSoft, 2.0f,
             false);
  }
}

void DrawTitledPanel(const ImRect& rect, std::string_view title) {
  FillRect(rect, kCardFill, 14);
  StrokeRect(rect, kCardOutline, 14, 1);
  DrawText(kPanelTitle, ImVec2(rect.Min.x + Scaled(22), rect.Min.y + Scaled(22)), kText,
           ToUpper(title));
}

// Zero stands for no accent and gives the launcher's own, so pure black cannot be an accent. Red
// and blue swap places because ImGui keeps red in the lowest byte: 0xff6a1a becomes 0xff1a6aff.
uint32_t GameAccent(uint32_t rgb) {
  if (rgb == 0) return colour::kAccent;
  const uint32_t r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  return 0xff000000u | (b << 16) | (g << 8) | r;
}

}  // namespace launcher
