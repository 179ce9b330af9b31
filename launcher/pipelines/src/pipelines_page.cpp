/*
 * Draws one frame of the page in immediate mode and keeps nothing between frames, so even the
 * spinner's angle is worked out again from the clock. The page function sizes and centres the
 * panel, then moves a running y down through the texts to where the progress goes. The skip row is
 * placed from the panel's bottom edge instead, so longer texts don't move it. Its press result is
 * handed straight back to the caller, which has to act on it.
 */
#include "launcher/pipelines/pipelines_page.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <imgui_internal.h>

#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// ImGui packs colours as alpha, blue, green, red from the high byte down, so this is an opaque
// orange (red ff, green 6a, blue 1a).
constexpr uint32_t kAccent = 0xff1a6aff;

float UiClockSeconds() {
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // The remainder is taken while still a double: a float holding a long uptime would be too coarse
  // for smooth motion.
  return static_cast<float>(std::fmod(now, 1000.0));
}

// The panel's measures, in points.
struct PipelinesLayout {
  float max_width = 640;
  float max_height = 330;
  float margin_x = 112;  // kept free left and right together
  float margin_y = 64;   // kept free above and below together
  float padding_x = 36;
  float padding_y = 32;
  float button_height = 52;
};
constexpr PipelinesLayout kLayout;

// The progress: a bar with "done of all" under it, or a spinner while the
// count is not known.
void Progress(const LauncherTexts& texts, const PreparationProgress& progress, float x, float y,
              float w) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // This test also guards the division below. With 30 done of 120 the bar gets 0.25.
  if (progress.total > 0) {
    DrawProgressBar(ImRect(x, y, x + w, y + Scaled(8)),
                    static_cast<float>(double(progress.done) / double(progress.total)), 0x1fffffff,
                    kAccent);
    DrawText({kSourceSansSemiBold, 15.0f, 0.0f}, ImVec2(x, y + Scaled(8) + Scaled(10)), 0xffd0c9c9,
             FormatText(texts[296], int(progress.done), int(progress.total)));
  } else {
    const ImVec2 spinner(x + Scaled(10), y + Scaled(10));
    draw->AddCircle(spinner, Scaled(10), 0xff302a2a, 32, Scaled(2.5f));
    const float t = UiClockSeconds();
    // Angles are in radians: 5 per second is a turn about every 1.26 s, and the arc spans 1.9,
    // roughly 109 degrees.
    draw->PathArcTo(spinner, Scaled(10), 5 * t, 5 * t + 1.9f, 16);
    draw->PathStroke(kAccent, 0, Scaled(2.5f));
  }
}

// The skip button with its note beside it; true when pressed (or Back).
bool SkipRow(PageShell& shell, const ImRect& panel, float x) {
  const LauncherTexts& texts = shell.texts();
  const float row_top = panel.Max.y - Scaled(kLayout.padding_y) - Scaled(kLayout.button_height);
  PromptButtonStyle skip_style;
  skip_style.kind = kPromptButtonDark;
  skip_style.glyph = 'B';
  skip_style.text = {kSourceSansSemiBold, 16.0f, 0.0f};
  skip_style.height = kLayout.button_height;
  skip_style.padding = 24.0f;
  skip_style.rounding = 10.0f;
  skip_style.glyph_size = 24.0f;
  skip_style.gap = 10.0f;
  const HitFlags skip =
      PromptButton("##skip_compiling", ImVec2(x, row_top), skip_style, texts[297], true);
  shell.SetPageFocusItem(ImGui::GetID("##skip_compiling"));
  // ImGui applies this to the last submitted item, so no other item may come between the button
  // and this call.
  ImGui::SetItemDefaultFocus();
  // The false turns off key repeat, so holding Escape counts once.
  const bool pressed =
      skip.pressed || PromptPressed(kPromptBack) || ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false);
  const float note_x = x + PromptButtonWidth(skip_style, texts[297]) + Scaled(16);
  DrawWrappedText({kSourceSansRegular, 14.0f, 0.0f}, ImVec2(note_x, row_top + Scaled(8)),
                  panel.Max.x - Scaled(kLayout.padding_x) - note_x, 1.4f, 0xffb2a9a9, texts[298]);
  return pressed;
}

}  // namespace

bool PipelinesPage(PageShell& shell, const PreparationProgress& progress, ImVec2 size) {
  const LauncherTexts& texts = shell.texts();
  const float width = std::min(size.x - Scaled(kLayout.margin_x), Scaled(kLayout.max_width));
  const float height = std::min(size.y - Scaled(kLayout.margin_y), Scaled(kLayout.max_height));
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  // Adding 0.5 before the floor rounds to whole pixels: 320.5 becomes 321.
  const float left = std::floor(centre.x - width / 2 + 0.5f);
  const float top = std::floor(centre.y - height / 2 + 0.5f);
  const ImRect panel(left, top, std::floor(left + width + 0.5f), std::floor(top + height + 0.5f));
  FillRect(panel, 0xed151212, 16.0f);
  StrokeRect(panel, 0x1affffff, 16.0f, 1.0f);

  const float x = panel.Min.x + Scaled(kLayout.padding_x);
  const float w = panel.GetWidth() - Scaled(2 * kLayout.padding_x);
  float y = panel.Min.y + Scaled(kLayout.padding_y);
  const TextStyle title{kSourceSansBold, 13.0f, 0.22f};
  DrawText(title, ImVec2(x, y), kAccent, ToUpper("Velvance: Emberline"));
  y += LineHeight(title) + Scaled(8);
  y += DrawWrappedText({kOswaldBold, 40.0f, 0.0f}, ImVec2(x, y), w, 1.0f, 0xffefeded,
                       ToUpper(texts[294])) +
       Scaled(14);
  y += DrawWrappedText({kSourceSansRegular, 16.0f, 0.0f}, ImVec2(x, y), w, 1.55f, 0xffd0c9c9,
                       texts[295]) +
       Scaled(22);
  Progress(texts, progress, x, y, w);
  return SkipRow(shell, panel, x);
}

}  // namespace launcher
