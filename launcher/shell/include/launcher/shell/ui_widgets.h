// The UI kit's controls, drawn by the kit so that they share one look and one
// focus model.  Each is placed by its caller at an absolute screen position
// (pixels), takes its other lengths in points (x UiScale), goes through
// HitTarget, draws its own focus ring when nav-focused, and returns what
// happened in this frame.
//
// [SECTION] Shapes
// [SECTION] Buttons
// [SECTION] Switch, link and text field
// [SECTION] Progress
// [SECTION] Scroll area
// [SECTION] Building blocks
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"

namespace launcher {

// [SECTION] Shapes

// Filled; corners floored at +0.5.
void FillRect(const ImRect& rectangle, uint32_t colour, float rounding,
              ImDrawFlags corners = ImDrawFlags_RoundCornersAll);
// An outline drawn inside the rectangle, max(floor(thickness x scale + 0.5), 1)
// pixels thick.
void StrokeRect(const ImRect& rectangle, uint32_t colour, float rounding, float thickness);
// A dashed outline; the dashes run on round the corners.
void DashedRoundRect(const ImRect& rectangle, uint32_t colour, float rounding, float dash,
                     float gap);

// [SECTION] Buttons

enum ButtonKind : int {
  kButtonPrimary = 0,
  kButtonSecondary = 1,
  kButtonDangerOutline = 2,
  kButtonDangerFilled = 3,
  kButtonInactive = 4,
};

struct ButtonStyle {
  int kind = kButtonPrimary;
  TextStyle text{kSourceSansSemiBold, 16.0f, 0.0f};
  float height = 44.0f;
  float padding = 20.0f;
  float rounding = 8.0f;
  Icon icon = Icon::kNone;
  float icon_size = 18.0f;
  float icon_stroke_width = 2.0f;
  bool icon_filled = false;
  bool icon_after_text = false;
  float gap = 8.0f;
};

float ButtonWidth(const ButtonStyle& style, std::string_view text);
// Width 0 or less means ButtonWidth.  True when pressed.
bool Button(const char* label, ImVec2 position, const ButtonStyle& style, std::string_view text,
            bool enabled = true, float width = 0.0f);

enum PromptButtonKind : int {
  kPromptButtonAccent = 0,
  kPromptButtonDark = 1,
  kPromptButtonRedOutline = 2,
};

struct PromptButtonStyle {
  int kind = kPromptButtonAccent;
  char glyph = 'A';  // 'A', 'B', 'X', any other letter meaning Y; 0 = none
  TextStyle text{kSourceSansSemiBold, 16.0f, 0.0f};
  float height = 44.0f;
  float padding = 16.0f;
  float rounding = 8.0f;
  float glyph_size = 24.0f;
  float gap = 10.0f;
};

float PromptButtonWidth(const PromptButtonStyle& style, std::string_view text);
HitFlags PromptButton(const char* label, ImVec2 position, const PromptButtonStyle& style,
                      std::string_view text, bool enabled = true);

// [SECTION] Switch, link and text field

// 52 x 30 points; true in the frame the value flips.
bool ToggleSwitch(const char* label, ImVec2 position, bool& value, bool enabled = true);

// Accent text with an arrow after it; true when pressed.
bool LinkButton(const char* label, ImVec2 position, std::string_view text, float size);

// A single-line field limited to `maximum_characters` code points (and 255
// bytes); true when edited in this frame.
bool TextField(const char* label, const ImRect& rectangle, std::string& value,
               int maximum_characters, const char* placeholder);

// [SECTION] Progress

void DrawProgressBar(const ImRect& rectangle, float fraction, uint32_t track, uint32_t fill);
void DrawProgressRing(ImVec2 centre, float radius, float thickness, float fraction, uint32_t track,
                      uint32_t fill);

// [SECTION] Scroll area

// A child window of the rectangle without background whose items join the
// parent's navigation.
void BeginScrollArea(const char* id, const ImRect& rectangle);
void EndScrollArea();

// [SECTION] Building blocks

struct ButtonColours {
  uint32_t fill;
  uint32_t outline;
  uint32_t text;
  uint32_t icon;
};
// The colours of a button kind (disabled buttons take the inactive row).
ButtonColours ButtonColoursFor(int kind, bool enabled);

// The glyph button (prompt number 0..3) a prompt button's letter shows.
int PromptGlyphButton(char letter);

// The right edge of a progress bar's fill and the corners it rounds; the fill
// is empty when right <= left.
struct ProgressFill {
  float right = 0.0f;
  ImDrawFlags corners = ImDrawFlags_RoundCornersAll;
};
ProgressFill ProgressBarFill(const ImRect& rectangle, float fraction);

// The number of segments of a progress ring's arc (0 = no arc).
int ProgressRingSegments(float fraction);

// The text field's buffer limit: at most 255 bytes, cut at a character.
inline constexpr size_t kTextFieldBytes = 256;
std::string_view TextFieldInitialText(std::string_view value);

}  // namespace launcher
