// Pieces the profile pages, the profiles overlay and the shell's header draw
// alike.  Main thread, inside a frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

#include "launcher/shell/presenter.h"
#include "launcher/shell/ui_text.h"

namespace launcher {

struct PromptButtonStyle;

// An avatar `size` points across at `position` (pixels): the ring colour's
// disc with the built-in drawing, or `photo` for the key "photo" (its
// placeholder while null).
void DrawAvatar(ImVec2 position, float size, std::string_view avatar, UiTexture photo,
                int32_t color);

// A stored 0xRRGGBB colour as an opaque ImGui colour.
uint32_t OpaqueColour(uint32_t rgb);

// `text` centred on `centre`, its top at `top`.
void DrawCentredText(const TextStyle& style, float centre, float top, uint32_t colour,
                     std::string_view text);

// The large accent button, with its A glyph, that a profile page confirms
// with (Use on the cards, Save in the editor).
PromptButtonStyle ConfirmButtonStyle();

// The first byte upper-cased as the C library does it: only an ASCII letter
// changes.
std::string CapitalisedFirstByte(std::string text);

}  // namespace launcher
