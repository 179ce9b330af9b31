// The UI kit's focus model and controller prompts: the one hit test that
// every clickable thing of the kit goes through (it also carries keyboard and
// gamepad focus), the focus bookkeeping of a frame, the white focus ring, the
// seven prompts a page offers on gamepad buttons and keys, and the glyphs that
// show those buttons in the style of the connected controller.  ImGui's own
// navigation moves the focus between items; the kit draws the focus itself.
//
// [SECTION] Gamepad buttons of the frame
// [SECTION] Hit testing
// [SECTION] Focus frame and requests
// [SECTION] Prompts
// [SECTION] Controller glyphs
#pragma once

#include <cstdint>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

namespace launcher {

// [SECTION] Gamepad buttons of the frame

// Positional buttons, as every pad has them (face down is the bottom button).
enum class PadButton : int {
  kFaceDown,
  kFaceRight,
  kFaceLeft,
  kFaceUp,
  kLeftShoulder,
  kRightShoulder,
  kBack,
  kStart,
  kDpadUp,
  kDpadDown,
  kDpadLeft,
  kDpadRight,
  kLeftStick,
  kRightStick,
  kCount,
};

constexpr uint32_t PadButtonBit(PadButton button) {
  return 1u << static_cast<int>(button);
}

// The buttons held on any pad in this frame; the platform glue sets them once
// per frame before ImGui's NewFrame.  A button is pressed in the frame where
// it goes down.
void SetPadButtonsDown(uint32_t down_mask);
bool PadButtonDown(PadButton button);
bool PadButtonPressed(PadButton button);

// [SECTION] Hit testing

struct HitFlags {
  bool hovered = false;
  bool held = false;
  bool pressed = false;
  bool nav_focused = false;
};

// Adds the item to ImGui's layout and reports what happened to it in this
// frame.  A disabled target only takes room.
HitFlags HitTarget(ImGuiID id, const ImRect& rectangle, bool enabled);
// The same with ImGui's id of the label in the current id stack.
HitFlags HitTargetById(const char* label, const ImRect& rectangle, bool enabled);

// Whether any gamepad button (not the analogue triggers) is down.
bool AnyGamepadButtonDown();
// False when the left mouse button was clicked in this frame or is held.
// Pages pass it as "focus the new page's first item" when an item changes
// the page: a change made with the mouse asks for no focus.
bool LeftMouseIdle();

// [SECTION] Focus frame and requests

// Around the page: ages a pending request, then opens the frame.
void BeginFocusFrame();
// Closes the frame; the id of the frame's first focusable item (0 = none).
ImGuiID EndFocusFrame();

// Puts the focus on that item when it is next drawn (within three frames).
void RequestFocus(ImGuiID id, bool show_cursor);
bool FocusRequestPending();

// The white ring 5.5 points outside the item.
void DrawFocusRing(const ImRect& rectangle, float rounding);

// [SECTION] Prompts

enum Prompt : int {
  kPromptConfirm = 0,
  kPromptBack = 1,
  kPromptActionX = 2,
  kPromptActionY = 3,
  kPromptPrevious = 4,
  kPromptNext = 5,
  kPromptView = 6,
};

// Whether the prompt's pad button or key was pressed in this frame.  While a
// text field is being edited only the back prompt answers keys.
bool PromptPressed(int prompt);

// [SECTION] Controller glyphs

enum GlyphStyle : int {
  kGlyphXbox = 0,
  kGlyphPlayStation = 1,
  kGlyphNintendo = 2,
  kGlyphKeyboard = 3,
};

struct PadGlyphChoice {
  int style = kGlyphKeyboard;
  const char* view_label = "View";
};

// The style and view label for an SDL game controller type (any
// SDL_GameControllerType value).
PadGlyphChoice GlyphStyleForPad(int sdl_controller_type);

void SetPadGlyphStyle(int style, const char* view_label);
int PadGlyphStyle();
// The label the button shows in the current style (empty for PlayStation's
// face buttons, which show shapes).
std::string_view PadGlyphLabel(int button);

// Width in pixels of the glyph of a button (prompt number) at that size in
// points; its height is the size.
float PadGlyphSize(int button, float size);
void DrawPadGlyph(int button, ImVec2 position, float size, bool on_accent);

}  // namespace launcher
