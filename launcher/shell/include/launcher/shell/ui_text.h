// The base of the launcher's UI kit: one global scale, one palette, seven
// embedded fonts addressed by a TextStyle, and the text functions that
// measure, draw, wrap, upper-case and shorten text.  Everything runs on the
// main thread inside an ImGui frame and draws into the current window's draw
// list.  Text is UTF-8, given as a view (not necessarily zero-terminated).
//
// [SECTION] Scale
// [SECTION] Colours
// [SECTION] Fonts
// [SECTION] Text
// [SECTION] Building blocks (font baking, wrapping)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace launcher {

// [SECTION] Scale

// Every length of the kit is in points and multiplied by this when drawn.
void SetUiScale(float scale);
float UiScale();
float Scaled(float points);

// The scale for a window of that size in pixels: min(width / 1200,
// height / 760) to the nearest 1/40, within kMinUiScale .. kMaxUiScale.
inline constexpr float kMinUiScale = 0.5f;
inline constexpr float kMaxUiScale = 4.0f;
float UiScaleForWindow(int width, int height);

// [SECTION] Colours (ImGui's packed 0xAABBGGRR)

namespace colour {
inline constexpr uint32_t kAccent = 0xff1a6aff;
inline constexpr uint32_t kAccentHover = 0xff66a0ff;
inline constexpr uint32_t kTextPrimary = 0xffefeded;
inline constexpr uint32_t kTextSecondary = 0xffd0c9c9;
inline constexpr uint32_t kTextTertiary = 0xffb2a9a9;
inline constexpr uint32_t kTextSubtitle = 0xff9c9393;
inline constexpr uint32_t kTextMuted = 0xff8a8080;
inline constexpr uint32_t kOnAccent = 0xff000a2a;
inline constexpr uint32_t kOutlineDark = 0xff352e2e;
inline constexpr uint32_t kFieldFill = 0xff272222;
inline constexpr uint32_t kWindowBackground = 0xff100e0e;
inline constexpr uint32_t kDanger = 0xff6b7bf0;
inline constexpr uint32_t kDangerFill = 0xff4c5bef;
inline constexpr uint32_t kOnDangerFill = 0xff05061f;
inline constexpr uint32_t kSuccess = 0xff89c45b;
inline constexpr uint32_t kFocusRing = 0xffffffff;
inline constexpr uint32_t kHairline = 0x14ffffff;
inline constexpr uint32_t kChip = 0x1affffff;
inline constexpr uint32_t kPill = 0x24ffffff;
inline constexpr uint32_t kDarkButtonOutline = 0x2effffff;
}  // namespace colour

// Alpha times the factor, rounded, at most 255; red, green, blue unchanged.
uint32_t WithAlpha(uint32_t colour, float factor);
// Red, green and blue times 1.15, rounded, at most 255: the kit's hover look.
uint32_t Brighten(uint32_t colour);

// [SECTION] Fonts

enum Font : int {
  kSourceSansRegular = 0,
  kSourceSansMedium = 1,
  kSourceSansSemiBold = 2,
  kSourceSansBold = 3,
  kOswaldMedium = 4,
  kOswaldSemiBold = 5,
  kOswaldBold = 6,
};

struct TextStyle {
  int font = kSourceSansRegular;  // 0..6
  float size = 16.0f;             // points
  float letter_spacing = 0.0f;    // in units of the size; 0 = none
};

// Adds the seven embedded fonts to ImGui's atlas and builds it; called once
// after the ImGui context exists.  False when a font is missing or refused:
// the launcher cannot run then.
bool LoadFonts();

// A system font file, mapped read-only for the life of the program; empty
// when it cannot be found or mapped.
std::span<const uint8_t> MapSystemFont(std::string_view file_name);

// The system fonts merged into every font for the scripts of the offered
// language names (none for the five Latin-script names).
const std::vector<std::span<const uint8_t>>& FallbackFonts();

// [SECTION] Text

// The line's height in pixels.
float LineHeight(const TextStyle& style);

// Width (letter spacing included) and line height in pixels.
ImVec2 MeasureText(const TextStyle& style, std::string_view text);

// One line; the position is the top-left of the line box.  A box height in
// pixels above 0 centres the line vertically in the box.
void DrawText(const TextStyle& style, ImVec2 position, uint32_t colour, std::string_view text,
              float box_height = 0.0f);

// Word-wrapped text in a column of `width` pixels; line spacing is a factor
// of the size; alignment 0 left, 0.5 centred, 1 right.  Returns the height;
// with draw false it only measures.
float DrawWrappedText(const TextStyle& style, ImVec2 position, float width, float line_spacing,
                      uint32_t colour, std::string_view text, bool draw = true,
                      float alignment = 0.0f);

// Upper case, character by character (a character without a single upper-case
// form stays as it is).
std::string ToUpper(std::string_view text);

// The text, or its longest start that fits with "…" after it.
std::string Ellipsize(const TextStyle& style, std::string_view text, float width);

std::string ToStdString(std::string_view text);

// [SECTION] Building blocks (font baking, wrapping)

// Font pixel size that ImGui is given for the style (size x scale x the
// family's factor).
float FontPixelSize(const TextStyle& style);

// ImGui 1.86 bakes each font at fixed sizes: text asks for the size it needs
// and is drawn meanwhile from the nearest baked size, scaled.  Between frames
// (never inside one) this bakes what was asked for and drops sizes unused for
// a while; true when the atlas was rebuilt (its texture must be uploaded
// again).
bool BakeRequestedFonts();

// The number of fonts in the atlas (the seven seeds and every baked size).
int BakedFontCount();

// The ImGui font that draws the style now (the nearest baked size).  For
// ImGui widgets: push it with PushStyleFont, which also scales it to the
// style's exact size.
ImFont* StyleFont(const TextStyle& style);
void PushStyleFont(const TextStyle& style);
void PopStyleFont();

// One line of wrapped text: its bytes in the text, trailing blanks dropped.
struct WrappedLine {
  size_t begin = 0;
  size_t end = 0;
};
std::vector<WrappedLine> WrapText(const TextStyle& style, std::string_view text, float width);

}  // namespace launcher
