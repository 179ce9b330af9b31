/*
 * Measures, wraps, shortens and draws UI text with fonts baked into the ImGui atlas at the pixel
 * sizes in use. A style's size is in points; the UI scale and its family's factors turn it into
 * pixels. When a size is not baked yet, FontAt draws with the nearest one and queues the exact
 * size, which BakeRequestedFonts adds later by rebuilding the whole atlas. LoadFonts must succeed
 * first, and rebuilding has to happen between ImGui frames because it destroys every ImFont.
 * Positions and widths are in pixels, and text is UTF-8 addressed by byte offset.
 */
#include "launcher/shell/ui_text.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <imgui_internal.h>

#include "launcher/shell/resources.h"
#include "platform/file_handle.h"
#include "platform/known_folders.h"

namespace launcher {
namespace {

// [SECTION] Tables

struct FontFace {
  const char* name;
  int resource;
  int family;
};

// TextStyle::font is an index into this table, clamped to 0 to 6. The last column picks the row of
// kFamilies.
constexpr std::array<FontFace, 7> kFaces{{
    {"Source Sans 3 Regular", 201, 0},
    {"Source Sans 3 Medium", 202, 0},
    {"Source Sans 3 SemiBold", 203, 0},
    {"Source Sans 3 Bold", 204, 0},
    {"Oswald Medium", 205, 1},
    {"Oswald SemiBold", 206, 1},
    {"Oswald Bold", 207, 1},
}};

struct FamilyFactors {
  float line_height;
  float pixel_size;
  float baseline;
};

constexpr std::array<FamilyFactors, 2> kFamilies{{
    {1.424f, 1.326f, 1.024f},  // Source Sans 3
    {1.482f, 1.482f, 1.193f},  // Oswald
}};

struct FallbackScript {
  const char* first_file;
  const char* second_file;
};

// In the order they are merged: Japanese, Korean, Cyrillic.
constexpr std::array<FallbackScript, 3> kFallbackScripts{{
    {"YuGothM.ttc", "msgothic.ttc"},
    {"malgun.ttf", "gulim.ttc"},
    {"segoeui.ttf", "arial.ttf"},
}};

// FallbackFonts scans these names to decide which scripts need a system font. All five are Latin,
// so none of the three scripts is chosen.
constexpr std::array<const char*, 5> kLanguageNames{"Deutsch", "English", "Espa\303\261ol",
                                                    "Fran\303\247ais", "Italiano"};

// What the launcher's texts in its five languages use: Latin with its
// extensions, general punctuation, and the few symbols the kit draws.
constexpr ImWchar kGlyphRanges[] = {
    0x0020, 0x017F, 0x0218, 0x021B, 0x2010, 0x2027, 0x2030, 0x203A, 0x20AC, 0x20AC,
    0x2122, 0x2122, 0x2190, 0x2193, 0x2212, 0x2212, 0xFFFD, 0xFFFD, 0,
};

// The atlas is seeded with every face at this size.
constexpr float kSeedPixelSize = 16.0f;
// A baked size nobody drew for this many frames is dropped at the next bake.
constexpr int kUnusedFramesDropped = 120;

// [SECTION] State

float g_ui_scale = 1.0f;

struct BakedFont {
  int face = 0;
  float pixel_size = 0.0f;  // quantised
  ImFont* font = nullptr;
  int last_used_frame = 0;
};

// The spans in bytes must stay valid as long as the atlas, which reads from them at each rebuild.
// The font pointers in baked are replaced by every rebuild.
struct FontState {
  bool loaded = false;
  std::array<std::span<const uint8_t>, 7> bytes;
  std::vector<BakedFont> baked;
  std::vector<BakedFont> requested;
  std::vector<std::pair<ImFont*, float>> pushed_scales;
};

FontState& Fonts() {
  static FontState state;
  return state;
}

const FamilyFactors& Family(const TextStyle& style) {
  return kFamilies[kFaces[std::clamp(style.font, 0, 6)].family];
}

int FaceOf(const TextStyle& style) {
  return std::clamp(style.font, 0, 6);
}

// Sizes are baked to the quarter pixel: finer steps would only multiply the
// atlas, coarser ones blur.
float QuantisePixelSize(float pixel_size) {
  // For example, 19.1 * 4 + 0.5 = 76.9, floored to 76, gives 19.0. Quarters are exact in a float,
  // which is why baked sizes can be compared with ==. The minimum of 1 keeps tiny styles from
  // asking for a zero size.
  return std::max(1.0f, std::floor(pixel_size * 4.0f + 0.5f) / 4.0f);
}

// The lead byte gives the expected length, which is then cut at the end of the text or at the
// first byte that is not a continuation. The bytes E2 80 41 give 2, leaving the 41 as its own
// character. The result is at least 1, so loops always advance; `at` must be inside the text.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const auto lead = static_cast<uint8_t>(text[at]);
  size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  length = std::min(length, text.size() - at);
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<uint8_t>(text[at + i]) & 0xC0) != 0x80) return i;
  }
  return length;
}

// The code point at `at` (U+FFFD for a broken sequence) and its length.
std::pair<char32_t, size_t> DecodeAt(std::string_view text, size_t at) {
  unsigned int c = 0;
  const char* begin = text.data() + at;
  const int length = ImTextCharFromUtf8(&c, begin, text.data() + text.size());
  // At least 1, so that callers adding the length cannot loop forever.
  return {static_cast<char32_t>(c), static_cast<size_t>(std::max(length, 1))};
}

size_t CountCodePoints(std::string_view text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size(); at += Utf8SequenceLength(text, at))
    ++count;
  return count;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

ImFont* AddFace(int face, float pixel_size) {
  FontState& state = Fonts();
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // the resource stays mapped
  config.OversampleH = 2;
  config.OversampleV = 1;
  std::snprintf(config.Name, sizeof(config.Name), "%s, %.2fpx", kFaces[face].name, pixel_size);
  const std::span<const uint8_t> bytes = state.bytes[face];
  ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<uint8_t*>(bytes.data()),
                                             static_cast<int>(bytes.size()), pixel_size, &config,
                                             kGlyphRanges);
  if (font == nullptr) return nullptr;
  for (const std::span<const uint8_t> fallback : FallbackFonts()) {
    ImFontConfig merge;
    merge.MergeMode = true;
    merge.DstFont = font;
    merge.FontDataOwnedByAtlas = false;
    atlas->AddFontFromMemoryTTF(const_cast<uint8_t*>(fallback.data()),
                                static_cast<int>(fallback.size()), pixel_size, &merge);
  }
  return font;
}

// Rebuilds the atlas with these fonts; false when one is refused.
bool BuildAtlas(std::vector<BakedFont>& fonts) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // Clear frees every ImFont, so pointers taken earlier are dead from here on, and FontDefault is
  // reset for the same reason. On failure the atlas is left incomplete and the caller must build a
  // working set again.
  atlas->Clear();
  ImGui::GetIO().FontDefault = nullptr;
  for (BakedFont& baked : fonts) {
    baked.font = AddFace(baked.face, baked.pixel_size);
    if (baked.font == nullptr) return false;
  }
  return atlas->Build();
}

// The pointer is into the baked vector and holds only until the next bake.
BakedFont* FindBaked(int face, float pixel_size) {
  for (BakedFont& baked : Fonts().baked) {
    if (baked.face == face && baked.pixel_size == pixel_size) return &baked;
  }
  return nullptr;
}

// The font that draws `face` at `pixel_size` now; asks for that size to be
// baked when it is not.
ImFont* FontAt(int face, float pixel_size) {
  FontState& state = Fonts();
  const float wanted = QuantisePixelSize(pixel_size);
  // Without a context there is no frame counter, so 0 is used.
  const int frame = ImGui::GetCurrentContext() != nullptr ? ImGui::GetFrameCount() : 0;
  if (BakedFont* exact = FindBaked(face, wanted)) {
    exact->last_used_frame = frame;
    return exact->font;
  }
  const bool already_requested =
      std::any_of(state.requested.begin(), state.requested.end(),
                  [&](const BakedFont& r) { return r.face == face && r.pixel_size == wanted; });
  // Nothing is queued before LoadFonts succeeds, as the face data may not be there yet. The check
  // above keeps many texts of one style from queueing the same size repeatedly.
  if (!already_requested && state.loaded) state.requested.push_back({face, wanted, nullptr, frame});
  // Meanwhile the nearest baked size, preferring a larger one (scaled down it
  // stays sharp).
  BakedFont* best = nullptr;
  // The lowest score wins, and smaller fonts count double. For a wanted 20, a baked 24 scores 1.2
  // and a baked 16 scores 2.5, so even 48 with 2.4 is preferred to 16, but 52 with 2.6 is not.
  float best_score = FLT_MAX;
  for (BakedFont& baked : state.baked) {
    if (baked.face != face) continue;
    const float score =
        baked.pixel_size >= wanted ? baked.pixel_size / wanted : 2.0f * wanted / baked.pixel_size;
    if (score < best_score) {
      best_score = score;
      best = &baked;
    }
  }
  if (best == nullptr) return ImGui::GetFont();
  // A font standing in for another counts as used, which keeps it from being dropped while it is
  // needed.
  best->last_used_frame = frame;
  return best->font;
}

float ScaleOf(const ImFont* font, float pixel_size) {
  return pixel_size / font->FontSize;
}

}  // namespace

// [SECTION] Scale

void SetUiScale(float scale) {
  // No font is rebuilt here; the new pixel sizes are requested as texts are next measured or
  // drawn.
  g_ui_scale = scale;
}
float UiScale() {
  return g_ui_scale;
}
float Scaled(float points) {
  return points * g_ui_scale;
}

float UiScaleForWindow(int width, int height) {
  const float fit =
      std::min(static_cast<float>(width) / 1200.0f, static_cast<float>(height) / 760.0f);
  return std::clamp(std::round(fit * 40.0f) / 40.0f, kMinUiScale, kMaxUiScale);
}

// [SECTION] Colours

uint32_t WithAlpha(uint32_t colour, float factor) {
  // The factor multiplies the alpha already present, so 0x80 with 0.5 becomes 0x40. The clamp
  // keeps a factor above 1 from overflowing into wrong bits.
  const float alpha = static_cast<float>(colour >> 24) * factor;
  const auto scaled = static_cast<uint32_t>(std::clamp(std::round(alpha), 0.0f, 255.0f));
  return (colour & 0x00ffffffu) | (scaled << 24);
}

// Raises each colour channel by 15 percent and leaves alpha alone. A channel of 100 becomes 115,
// while 240 would reach 276 and stops at 255.
uint32_t Brighten(uint32_t colour) {
  uint32_t result = colour & 0xff000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const float channel = static_cast<float>((colour >> shift) & 0xff) * 1.15f;
    result |= static_cast<uint32_t>(std::min(std::round(channel), 255.0f)) << shift;
  }
  return result;
}

// [SECTION] Fonts

std::span<const uint8_t> MapSystemFont(std::string_view file_name) {
  const std::vector<std::filesystem::path> folders = platform::FontFolders();
  for (const std::filesystem::path& folder : folders) {
    const std::filesystem::path path = folder / std::filesystem::path(file_name);
    // Never unmapped: the atlas refers to the bytes for the whole run.
    const std::span<const uint8_t> font = platform::MapFileForRun(path);
    if (!font.empty()) return font;
  }
  return {};
}

// Worked out once, on the first call, and then fixed for the run. The returned reference is to a
// static vector, so the spans in it stay valid.
const std::vector<std::span<const uint8_t>>& FallbackFonts() {
  static std::once_flag once;
  static std::vector<std::span<const uint8_t>> fonts;
  std::call_once(once, [] {
    bool scripts[3] = {false, false, false};
    for (const std::string_view name : kLanguageNames) {
      for (size_t at = 0; at < name.size();) {
        const auto [c, length] = DecodeAt(name, at);
        at += length;
        // Kana or Han characters select the Japanese fonts, and the Hangul ranges below select the
        // Korean ones.
        if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF)) scripts[0] = true;
        if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) ||
            (c >= 0x3130 && c <= 0x318F)) {
          scripts[1] = true;
        }
        if (c >= 0x0400 && c <= 0x04FF) scripts[2] = true;
      }
    }
    for (size_t i = 0; i < kFallbackScripts.size(); ++i) {
      if (!scripts[i]) continue;
      std::span<const uint8_t> bytes = MapSystemFont(kFallbackScripts[i].first_file);
      // The second file is tried only when the first cannot be mapped. If both fail, the script
      // simply gets no fallback.
      if (bytes.empty()) bytes = MapSystemFont(kFallbackScripts[i].second_file);
      if (!bytes.empty()) fonts.push_back(bytes);
    }
  });
  return fonts;
}

bool LoadFonts() {
  FontState& state = Fonts();
  std::vector<BakedFont> seeds;
  for (int face = 0; face < 7; ++face) {
    state.bytes[face] = ResourceBytes(kFaces[face].resource);
    if (state.bytes[face].empty()) return false;
    seeds.push_back({face, kSeedPixelSize, nullptr, 0});
  }
  if (!BuildAtlas(seeds)) return false;
  state.baked = std::move(seeds);
  state.requested.clear();
  state.loaded = true;
  return true;
}

// Call it between frames and with no style font pushed. True means the atlas was rebuilt, even
// when the new set was refused, so a font texture made from the old atlas is out of date.
bool BakeRequestedFonts() {
  FontState& state = Fonts();
  if (!state.loaded || state.requested.empty()) return false;
  const int frame = ImGui::GetFrameCount();
  std::vector<BakedFont> next;
  // Entries are copied, not moved, because state.baked is needed again if the new set fails. Seeds
  // are kept whatever their age. Unused sizes go only when a request triggers a rebuild, so an
  // idle UI never rebuilds just to shrink.
  for (const BakedFont& baked : state.baked) {
    const bool seed = baked.pixel_size == kSeedPixelSize;
    if (seed || frame - baked.last_used_frame <= kUnusedFramesDropped) next.push_back(baked);
  }
  // No duplicates can arise, since FontAt queues a size only when it is not baked.
  next.insert(next.end(), state.requested.begin(), state.requested.end());
  state.requested.clear();
  if (!BuildAtlas(next)) {
    // A size the atlas refuses (far too large) is given up; the old set
    // still builds.
    BuildAtlas(state.baked);
    return true;
  }
  state.baked = std::move(next);
  return true;
}

// Includes the seeds, so it is 7 right after loading.
int BakedFontCount() {
  return static_cast<int>(Fonts().baked.size());
}

// Not quantised: size 16 at scale 1.25 in Source Sans 3 gives 20 * 1.326 = 26.52, and the drawing
// code scales the baked font to exactly that.
float FontPixelSize(const TextStyle& style) {
  return style.size * g_ui_scale * Family(style).pixel_size;
}

ImFont* StyleFont(const TextStyle& style) {
  return FontAt(FaceOf(style), FontPixelSize(style));
}

// For widgets that draw with ImGui's current font. Scale belongs to the shared ImFont, so the old
// value is saved for PopStyleFont, and it is set before PushFont, which computes the current font
// size from it. Every call needs its matching pop.
void PushStyleFont(const TextStyle& style) {
  const float pixel_size = FontPixelSize(style);
  ImFont* font = StyleFont(style);
  Fonts().pushed_scales.emplace_back(font, font->Scale);
  font->Scale = ScaleOf(font, pixel_size);
  ImGui::PushFont(font);
}

void PopStyleFont() {
  ImGui::PopFont();
  auto& pushed = Fonts().pushed_scales;
  if (pushed.empty()) return;
  pushed.back().first->Scale = pushed.back().second;
  pushed.pop_back();
}

// [SECTION] Text

float LineHeight(const TextStyle& style) {
  return style.size * g_ui_scale * Family(style).line_height;
}

// The height is that of one line, even if the text contains line breaks.
ImVec2 MeasureText(const TextStyle& style, std::string_view text) {
  // An empty view may have no data at all, which ImGui would take for a
  // text that ends at its first zero byte.
  if (text.empty()) return {0.0f, LineHeight(style)};
  const float pixel_size = FontPixelSize(style);
  ImFont* font = StyleFont(style);
  float width =
      font->CalcTextSizeA(pixel_size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
  if (style.letter_spacing != 0.0f) {
    // Letter spacing is a fraction of the size and is added after every character, the last
    // included: 0.05 over 10 characters at size 20 and scale 1 adds 10 pixels.
    width +=
        style.letter_spacing * static_cast<float>(CountCodePoints(text)) * style.size * g_ui_scale;
  }
  return {width, LineHeight(style)};
}

// A box_height of 0 or less means the style's own line height; otherwise the line is centred in
// the box.
void DrawText(const TextStyle& style, ImVec2 position, uint32_t colour, std::string_view text,
              float box_height) {
  if (text.empty()) return;
  const float s = style.size * g_ui_scale;
  const FamilyFactors& family = Family(style);
  const float line_height = s * family.line_height;
  const float pixel_size = s * family.pixel_size;
  ImFont* font = StyleFont(style);
  const float ascent = font->Ascent * ScaleOf(font, pixel_size);
  const float box = box_height > 0.0f ? box_height : line_height;
  // ImGui places text by its top, so the baseline is found first and the font's ascent taken off.
  // Source Sans 3 at size 10 and scale 1, in a box 20 high, has its baseline at 10.24 + (20 -
  // 14.24) / 2 = 13.12.
  const float top = position.y + family.baseline * s + (box - line_height) / 2.0f - ascent;
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const float y = std::floor(top + 0.5f);
  if (style.letter_spacing == 0.0f) {
    draw_list->AddText(font, pixel_size, ImVec2(std::floor(position.x + 0.5f), y), colour,
                       text.data(), text.data() + text.size());
    return;
  }
  const float scale = ScaleOf(font, pixel_size);
  // The position keeps its fraction and is rounded only for drawing, so rounding errors do not add
  // up along the line.
  float x = position.x;
  for (size_t at = 0; at < text.size();) {
    const auto [c, length] = DecodeAt(text, at);
    draw_list->AddText(font, pixel_size, ImVec2(std::floor(x + 0.5f), y), colour, text.data() + at,
                       text.data() + at + length);
    // ImGui's default ImWchar has 16 bits, so characters beyond U+FFFF advance by the width of the
    // replacement character.
    x += font->GetCharAdvance(static_cast<ImWchar>(c <= 0xFFFF ? c : 0xFFFD)) * scale +
         style.letter_spacing * s;
    at += length;
  }
}

// Lines are byte ranges into the text, which the caller must keep. An empty text gives no lines, a
// blank line gives an empty range, and a final line break adds no extra line: "a\n" is one line.
std::vector<WrappedLine> WrapText(const TextStyle& style, std::string_view text, float width) {
  std::vector<WrappedLine> lines;
  const float pixel_size = FontPixelSize(style);
  ImFont* font = StyleFont(style);
  const float scale = ScaleOf(font, pixel_size);
  const char* const base = text.data();
  const char* const end = base + text.size();
  size_t at = 0;
  while (at < text.size()) {
    const char* wrap = font->CalcWordWrapPositionA(scale, base + at, end, width);
    size_t cut = static_cast<size_t>(wrap - base);
    // A character wider than the column still makes progress, whole.
    if (cut <= at) cut = at + Utf8SequenceLength(text, at);
    const size_t feed = text.find('\n', at);
    // The wrap position may lie beyond a line break, so the nearer of the two ends the line.
    if (feed != std::string_view::npos && feed < cut) cut = feed;
    size_t line_end = cut;
    while (line_end > at && IsBlank(text[line_end - 1]))
      --line_end;
    lines.push_back({at, line_end});
    at = cut;
    if (at < text.size() && text[at] == '\n') {
      ++at;
    } else {
      // Blanks are skipped only after a soft wrap; those following a line break stay as
      // indentation.
      while (at < text.size() && IsBlank(text[at]))
        ++at;
    }
  }
  return lines;
}

// Returns the total height, and with draw false only measures it. Alignment is the share of free
// width placed before each line: with a width of 200 and a line of 120, 0.5 shifts it by 40 and 1
// by 80.
float DrawWrappedText(const TextStyle& style, ImVec2 position, float width, float line_spacing,
                      uint32_t colour, std::string_view text, bool draw, float alignment) {
  const float advance = line_spacing * style.size * g_ui_scale;
  float y = position.y;
  for (const WrappedLine& line : WrapText(style, text, width)) {
    const std::string_view part = text.substr(line.begin, line.end - line.begin);
    if (draw) {
      float offset = 0.0f;
      if (alignment > 0.0f) offset = (width - MeasureText(style, part).x) * alignment;
      // The line advance is passed as the box height, so each line is centred in its own slot.
      DrawText(style, ImVec2(position.x + offset, y), colour, part, advance);
    }
    y += advance;
  }
  return y - position.y;
}

std::string Ellipsize(const TextStyle& style, std::string_view text, float width) {
  // Text that fits whole ends here, which is why the cuts below need not include the full length.
  if (MeasureText(style, text).x <= width) return std::string(text);
  static constexpr std::string_view kEllipsis = "\xe2\x80\xa6";
  // The longest start, cut before a character and without trailing blanks,
  // that fits with the ellipsis.  Its width only grows with its length, so a
  // binary search over the characters finds the same start as dropping one
  // character at a time, with a handful of measurements.
  std::vector<size_t> cuts;  // where each character begins
  for (size_t at = 0; at < text.size(); at += Utf8SequenceLength(text, at))
    cuts.push_back(at);
  const auto shortened = [&](size_t cut) {
    size_t end = cut;
    while (end > 0 && IsBlank(text[end - 1]))
      --end;
    std::string result(text.substr(0, end));
    result += kEllipsis;
    return result;
  };
  // If not even the first character fits, low stays 0 and the result is the ellipsis alone, even
  // where that is wider than the column. Each pass halves the range, so 8 characters take three
  // measurements.
  size_t low = 0;  // cuts[low] fits, or nothing does
  size_t high = cuts.size();
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    if (MeasureText(style, shortened(cuts[middle])).x <= width) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return shortened(cuts.empty() ? 0 : cuts[low]);
}

std::string ToStdString(std::string_view text) {
  return std::string(text);
}

}  // namespace launcher
