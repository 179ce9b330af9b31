/*
 * Turns absolutely placed rectangles into ImGui items and draws the focus ring and button prompts
 * that go with them. Each frame starts with the mask of held pad buttons, kept beside the previous
 * one so that presses can be told from holds. Between BeginFocusFrame and EndFocusFrame, HitTarget
 * notes the first item that can take focus and carries out a pending focus request when the wanted
 * item appears. Prompts and glyphs share one table, whose row is the prompt or button number and
 * whose column is the glyph style. The pad, focus and glyph states are plain globals without
 * locking, so all calls belong on the UI thread.
 */
#include "launcher/shell/ui_focus.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "launcher/shell/icons.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// [SECTION] Tables

struct PromptInput {
  PadButton pad;
  SDL_Scancode key;
  // Labels by glyph style (Xbox, PlayStation, Nintendo, keyboard); null where
  // the style shows a shape or the view label.
  std::array<const char*, 4> labels;
};

// The row order matters: PromptPressed and PadGlyphLabel index this table directly, and rows 0 to
// 3 must stay the face buttons because the Xbox colours and PlayStation shapes use the same
// numbers.
constexpr std::array<PromptInput, 7> kPrompts{{
    {PadButton::kFaceDown, SDL_SCANCODE_RETURN, {"A", nullptr, "B", "Enter"}},
    {PadButton::kFaceRight, SDL_SCANCODE_ESCAPE, {"B", nullptr, "A", "Esc"}},
    {PadButton::kFaceLeft, SDL_SCANCODE_F, {"X", nullptr, "Y", "F"}},
    {PadButton::kFaceUp, SDL_SCANCODE_R, {"Y", nullptr, "X", "R"}},
    {PadButton::kLeftShoulder, SDL_SCANCODE_Q, {"LB", "L1", "L", "Q"}},
    {PadButton::kRightShoulder, SDL_SCANCODE_E, {"RB", "R1", "R", "E"}},
    {PadButton::kBack, SDL_SCANCODE_P, {nullptr, nullptr, "\xe2\x88\x92", "P"}},
}};

struct FaceColours {
  uint32_t circle;
  uint32_t label;
};

// Xbox face buttons A, B, X, Y.
constexpr std::array<FaceColours, 4> kXboxFaces{{
    {0xff89c45b, 0xff0f2106},
    {0xff6b7bf0, 0xff060b2a},
    {0xfff2a66a, 0xff331a06},
    {0xff47c5e8, 0xff05222a},
}};

struct PlayStationShape {
  Icon icon;
  uint32_t colour;
};

// Cross, circle, square, triangle.
constexpr std::array<PlayStationShape, 4> kPlayStationShapes{{
    {Icon::kCross, 0xffe8b27c},
    {Icon::kCircle, 0xff6b7bf0},
    {Icon::kSquare, 0xffd7a4e6},
    {Icon::kTriangle, 0xff89c45b},
}};

struct PadTypeGlyphs {
  SDL_GameControllerType type;
  int style;
  const char* view_label;
};

// Pads are matched by exact type; GlyphStyleForPad supplies the default for a type that has no row
// here.
constexpr std::array<PadTypeGlyphs, 8> kPadTypes{{
    {SDL_CONTROLLER_TYPE_PS3, kGlyphPlayStation, "Select"},
    {SDL_CONTROLLER_TYPE_PS4, kGlyphPlayStation, "Share"},
    {SDL_CONTROLLER_TYPE_PS5, kGlyphPlayStation, "Create"},
    {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, kGlyphNintendo, "\xe2\x88\x92"},
    {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT, kGlyphNintendo, "\xe2\x88\x92"},
    {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT, kGlyphNintendo, "\xe2\x88\x92"},
    {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR, kGlyphNintendo, "\xe2\x88\x92"},
    {SDL_CONTROLLER_TYPE_XBOXONE, kGlyphXbox, "View"},
}};

// [SECTION] State

struct PadState {
  uint32_t down = 0;
  uint32_t previous = 0;
};

// A request outlives the frame that made it and ends when its item takes focus or its age runs
// out. Zero in first_item or request means none.
struct FocusState {
  bool frame_open = false;
  ImGuiID first_item = 0;
  ImGuiID request = 0;
  bool request_show_cursor = false;
  int request_age = 0;
};

struct GlyphState {
  int style = kGlyphKeyboard;
  const char* view_label = "View";
};

PadState g_pads;
FocusState g_focus;
GlyphState g_glyphs;

bool IsFaceButton(int button) {
  return button >= 0 && button <= 3;
}

// The size stays in points, since the text functions apply the UI scale themselves. A glyph of 24
// gets 0.46 * 24 = 11.04, rounded to 11.
TextStyle GlyphLabelStyle(float size) {
  return TextStyle{kSourceSansBold, std::round(0.46f * size), 0.0f};
}

}  // namespace

// [SECTION] Gamepad buttons of the frame

void SetPadButtonsDown(uint32_t down_mask) {
  // Call this once per frame: a second call would copy the new mask into previous and lose that
  // frame's presses.
  g_pads.previous = g_pads.down;
  g_pads.down = down_mask;
}

bool PadButtonDown(PadButton button) {
  return (g_pads.down & PadButtonBit(button)) != 0;
}

// True only in the frame where the button goes down. While it is held, the bit is set in both
// masks and this returns false.
bool PadButtonPressed(PadButton button) {
  const uint32_t bit = PadButtonBit(button);
  return (g_pads.down & bit) != 0 && (g_pads.previous & bit) == 0;
}

// [SECTION] Hit testing

HitFlags HitTarget(ImGuiID id, const ImRect& rectangle, bool enabled) {
  HitFlags flags;
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  // Items are placed at absolute positions: they extend the window's content
  // (for scrolling) without moving its layout cursor.
  window->DC.CursorMaxPos = ImMax(window->DC.CursorMaxPos, rectangle.Max);
  // A disabled item is added with id 0, so it takes up space but cannot be focused or pressed, and
  // it never becomes the frame's first item.
  if (!enabled) {
    ImGui::ItemAdd(rectangle, 0);
    return flags;
  }
  // Noted before ItemAdd, so an item scrolled out of view still counts as the first.
  if (g_focus.frame_open && g_focus.first_item == 0 &&
      (g.CurrentItemFlags & ImGuiItemFlags_NoNav) == 0) {
    g_focus.first_item = id;
  }
  const bool added = ImGui::ItemAdd(rectangle, id);
  // Handled before the return for clipped items, because the wanted item may be out of view and
  // has to be scrolled to. An active item, such as a slider being dragged, keeps the focus and the
  // request waits.
  if (g_focus.request != 0 && g_focus.request == id && g.ActiveId == 0) {
    g_focus.request = 0;
    ImGui::SetFocusID(id, window);
    // These flags must follow SetFocusID, which can itself turn the highlight off.
    if (g_focus.request_show_cursor) {
      g.NavDisableHighlight = false;
      g.NavDisableMouseHover = true;
    }
    ImGui::ScrollToRect(window, rectangle, ImGuiScrollFlags_KeepVisibleEdgeY);
  }
  if (!added) return flags;
  flags.pressed = ImGui::ButtonBehavior(rectangle, id, &flags.hovered, &flags.held);
  // X and Y reach the page only as prompts, never as a press of the focused
  // item.
  if (flags.pressed && (PadButtonDown(PadButton::kFaceLeft) || PadButtonDown(PadButton::kFaceUp)) &&
      !PadButtonDown(PadButton::kFaceDown)) {
    flags.pressed = false;
  }
  // Focus also counts when it lies in another window with the same navigation root, as with a
  // child window and its parent.
  const ImGuiWindow* nav_window = g.NavWindow;
  flags.nav_focused =
      !g.NavDisableHighlight && g.NavId == id && nav_window != nullptr &&
      (nav_window == window || nav_window->RootWindowForNav == window->RootWindowForNav);
  // Enter presses the focused item as Space does (this ImGui only lets Enter
  // start text input).
  if (flags.nav_focused && !flags.pressed && g.ActiveId == 0 && !g.IO.WantTextInput &&
      (ImGui::IsKeyPressed(SDL_SCANCODE_RETURN, false) ||
       ImGui::IsKeyPressed(SDL_SCANCODE_KP_ENTER, false))) {
    flags.pressed = true;
  }
  if (flags.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return flags;
}

HitFlags HitTargetById(const char* label, const ImRect& rectangle, bool enabled) {
  return HitTarget(ImGui::GetID(label), rectangle, enabled);
}

bool AnyGamepadButtonDown() {
  return g_pads.down != 0;
}

bool LeftMouseIdle() {
  return !ImGui::IsMouseClicked(0) && !ImGui::IsMouseDown(0);
}

// [SECTION] Focus frame and requests

void BeginFocusFrame() {
  // The age stands still while an item is active, since HitTarget cannot serve the request then.
  // Otherwise it counts 1, 2, 3, and the fourth call drops the request, so an id that is never
  // drawn cannot take focus much later.
  if (g_focus.request != 0 && GImGui->ActiveId == 0) {
    if (++g_focus.request_age > 3) g_focus.request = 0;
  }
  g_focus.frame_open = true;
  g_focus.first_item = 0;
}

// Returns 0 when the frame had no enabled item open to navigation.
ImGuiID EndFocusFrame() {
  g_focus.frame_open = false;
  return g_focus.first_item;
}

// Replaces a pending request and restarts its age; an id of 0 cancels it.
void RequestFocus(ImGuiID id, bool show_cursor) {
  g_focus.request = id;
  g_focus.request_show_cursor = show_cursor;
  g_focus.request_age = 0;
}

bool FocusRequestPending() {
  return g_focus.request != 0;
}

void DrawFocusRing(const ImRect& rectangle, float rounding) {
  const float outside = Scaled(5.5f);
  const ImVec2 min(std::floor(rectangle.Min.x - outside + 0.5f),
                   std::floor(rectangle.Min.y - outside + 0.5f));
  const ImVec2 max(std::floor(rectangle.Max.x + outside + 0.5f),
                   std::floor(rectangle.Max.y + outside + 0.5f));
  ImGui::GetWindowDrawList()->AddRect(min, max, colour::kFocusRing, Scaled(rounding + 5.5f), 0,
                                      Scaled(3.0f));
}

// [SECTION] Prompts

bool PromptPressed(int prompt) {
  if (prompt < 0 || prompt >= static_cast<int>(kPrompts.size())) return false;
  const PromptInput& input = kPrompts[prompt];
  if (PadButtonPressed(input.pad)) return true;
  // While a text field has the keyboard, typed letters must not fire prompts. The back prompt is
  // exempt, and pad buttons were already checked above.
  if (prompt != kPromptBack && ImGui::GetIO().WantTextInput) return false;
  return ImGui::IsKeyPressed(input.key, false);
}

// [SECTION] Controller glyphs

PadGlyphChoice GlyphStyleForPad(int sdl_controller_type) {
  for (const PadTypeGlyphs& row : kPadTypes) {
    if (row.type == sdl_controller_type) return {row.style, row.view_label};
  }
  return {kGlyphXbox, "Back"};
}

void SetPadGlyphStyle(int style, const char* view_label) {
  // The clamp protects the four-entry label arrays that the style indexes. The view label is kept
  // as a pointer, so its text must outlive its use here.
  g_glyphs.style = std::clamp(style, 0, 3);
  g_glyphs.view_label = view_label != nullptr ? view_label : "";
}

int PadGlyphStyle() {
  return g_glyphs.style;
}

// Empty for a number out of range and for PlayStation face buttons, which are drawn as shapes. The
// view button uses the pad's own label where the table has none.
std::string_view PadGlyphLabel(int button) {
  if (button < 0 || button >= static_cast<int>(kPrompts.size())) return {};
  const char* label = kPrompts[button].labels[g_glyphs.style];
  if (label != nullptr) return label;
  if (button == kPromptView) return g_glyphs.view_label;
  return {};
}

// The width in pixels; the height is always the scaled size. Face buttons on pads are round, so
// they are as wide as high. Other glyphs widen with their label: at size 20 and scale 1, a 10
// pixel label gives 12 + 10 = 22, while a 6 pixel one gives 18 and is raised to 20.
float PadGlyphSize(int button, float size) {
  const float s = Scaled(size);
  if (IsFaceButton(button) && g_glyphs.style != kGlyphKeyboard) return s;
  const float label_width = MeasureText(GlyphLabelStyle(size), PadGlyphLabel(button)).x;
  return std::max(0.6f * s + label_width, s);
}

// Uses PadGlyphSize for its box, so a layout that reserves that width always matches what is
// drawn. On an accent background the fill becomes kOnAccent, and labels take the accent or the
// face colour instead.
void DrawPadGlyph(int button, ImVec2 position, float size, bool on_accent) {
  const float s = Scaled(size);
  const ImRect box(position, ImVec2(position.x + PadGlyphSize(button, size), position.y + s));
  const TextStyle label_style = GlyphLabelStyle(size);
  const std::string_view label = PadGlyphLabel(button);
  const auto draw_label = [&](uint32_t colour) {
    const float width = MeasureText(label_style, label).x;
    DrawText(label_style, ImVec2(box.Min.x + (box.GetWidth() - width) / 2.0f, box.Min.y), colour,
             label, box.GetHeight());
  };
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  if (g_glyphs.style == kGlyphKeyboard) {
    FillRect(box, on_accent ? colour::kOnAccent : 0x1fffffffu, 0.25f * size);
    StrokeRect(box, on_accent ? colour::kOnAccent : 0x4dffffffu, 0.25f * size, 1.0f);
    draw_label(on_accent ? colour::kAccent : colour::kTextPrimary);
    return;
  }
  if (!IsFaceButton(button)) {
    FillRect(box, on_accent ? colour::kOnAccent : colour::kPill, size / 2.0f);
    draw_label(on_accent ? colour::kAccent : 0xffeae6e6u);
    return;
  }
  const ImVec2 centre = box.GetCenter();
  switch (g_glyphs.style) {
    case kGlyphNintendo:
      draw_list->AddCircleFilled(centre, s / 2.0f, on_accent ? colour::kOnAccent : 0xffeae6e6u, 32);
      draw_label(on_accent ? colour::kAccent : 0xff211c1cu);
      break;
    case kGlyphPlayStation: {
      draw_list->AddCircleFilled(centre, s / 2.0f, on_accent ? colour::kOnAccent : 0xff362e2eu, 32);
      // The button is known to be 0 to 3 here, because other buttons returned earlier.
      const PlayStationShape& shape = kPlayStationShapes[button];
      const float icon_size = 0.52f * size;
      // The icon's corner is needed in pixels, so half its size is scaled here, while DrawIcon is
      // given the size in points.
      const float half = Scaled(icon_size) / 2.0f;
      DrawIcon(shape.icon, ImVec2(centre.x - half, centre.y - half), icon_size, shape.colour,
               size < 24.0f ? 2.8f : 2.4f, false);
      break;
    }
    default: {
      const FaceColours& face = kXboxFaces[button];
      draw_list->AddCircleFilled(centre, s / 2.0f, on_accent ? colour::kOnAccent : face.circle, 32);
      draw_label(on_accent ? face.circle : face.label);
      break;
    }
  }
}

}  // namespace launcher
