/*
 * Draws the small pieces the profile pages share: the round avatar, centred text, a capitalised
 * first byte and the look of a confirm button. DrawAvatar resolves the stored colour number to a
 * palette entry, lets OpaqueColour convert it for ImGui, then lays the photo or a built-in drawing
 * over the disc. Nothing is kept between calls.
 */
#include "launcher/profiles/page/profile_widgets.h"

#include <cctype>
#include <cmath>

#include <imgui_internal.h>

#include "launcher/profiles/avatars.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {

// Swaps red and blue, because the palette is 0xRRGGBB while ImGui packs red in the lowest byte:
// 0x112233 becomes 0xff332211.
uint32_t OpaqueColour(uint32_t rgb) {
  return 0xff000000u | ((rgb & 0xffu) << 16) | (rgb & 0xff00u) | ((rgb >> 16) & 0xffu);
}

void DrawAvatar(ImVec2 position, float size, std::string_view avatar, UiTexture photo,
                int32_t color) {
  const float d = Scaled(size);
  // Adding 0.5 before the floor rounds the centre to the nearest whole pixel.
  const ImVec2 centre(std::floor(position.x + d * 0.5f + 0.5f),
                      std::floor(position.y + d * 0.5f + 0.5f));
  ImGui::GetWindowDrawList()->AddCircleFilled(
      centre, d * 0.5f, OpaqueColour(kProfileColors[static_cast<size_t>(ProfileColorIndex(color))]),
      64);
  // The picture is smaller than the disc, so the profile's colour shows as a ring around it.
  const float inset = Scaled(AvatarInset(size));
  const ImRect picture(position.x + inset, position.y + inset, position.x + d - inset,
                       position.y + d - inset);
  if (avatar == kPhotoAvatarKey) {
    if (photo != nullptr) {
      DrawTexture(photo, picture, true);
    } else {
      DrawSvgDocument("photo", kPhotoPlaceholder, kAvatarViewBox, picture, true);
    }
    return;
  }
  const BuiltInAvatar& drawing = BuiltInAvatarOf(avatar);
  DrawSvgDocument(drawing.key, drawing.body, kAvatarViewBox, picture, true);
}

void DrawCentredText(const TextStyle& style, float centre, float top, uint32_t colour,
                     std::string_view text) {
  const float w = MeasureText(style, text).x;
  DrawText(style, ImVec2(std::floor(centre - w / 2), top), colour, text);
}

std::string CapitalisedFirstByte(std::string text) {
  // The unsigned char cast matters: toupper is undefined for the negative values that UTF-8 bytes
  // can have as plain char.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

PromptButtonStyle ConfirmButtonStyle() {
  PromptButtonStyle style;
  style.kind = kPromptButtonAccent;
  style.glyph = 'A';
  style.text = {kOswaldBold, 20.0f, 0.05f};
  style.height = 56;
  style.padding = 28;
  style.rounding = 10;
  style.glyph_size = 26;
  style.gap = 12;
  return style;
}

}  // namespace launcher
