// Rasterised pictures and their caches, and the drawing of textures.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "launcher/shell/icons.h"
#include "launcher/shell/presenter.h"
#include "launcher/shell/ui_text.h"

namespace launcher {

namespace {

// Turns SVG text into textures at exact pixel sizes and draws them through ImGui. A draw call
// builds a cache key from the picture and its rounded size, rasterises on a miss through
// RasterizeSvg, and keeps the result, even an empty one, so a picture that failed is not tried
// again each frame. The header art has one slot instead of a map, and while its rectangle is being
// resized the old texture is stretched between timed rasterisations. All of this lives in the
// single UiCaches object, which ClearUiCaches empties and later draws fill again.
constexpr int64_t kBackdropRasterGapNs = 100'000'000;
// Stands in when the header art states no usable size. Both sides are above zero because PlaceArt
// divides by them.
const ImVec2 kFallbackArtSize(1000.0f, 480.0f);
constexpr float kIconGrid = 24.0f;

// Orders icons for the map by every field that changes the pixels. The colour is not among them,
// since it is applied as a tint when drawing, so one texture serves all colours. The stroke is
// held in hundredths, as StrokeKey gives it.
struct IconKey {
  int icon;
  int size;
  int stroke;
  bool filled;
  bool operator<(const IconKey& o) const {
    if (icon != o.icon) return icon < o.icon;
    if (size != o.size) return size < o.size;
    if (stroke != o.stroke) return stroke < o.stroke;
    return filled < o.filled;
  }
};

// Text keys are looked up by view, so a cache hit allocates nothing.
struct TextKey {
  std::string text;
  int size;
  int stroke;
};
struct TextKeyView {
  std::string_view text;
  int size;
  int stroke;
};
// Orders stored keys and views by the same rule: text, then size, then stroke. is_transparent is
// what lets find() take a TextKeyView without building a TextKey first.
struct TextKeyLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    if (const int c = std::string_view(a.text).compare(std::string_view(b.text)); c != 0)
      return c < 0;
    if (a.size != b.size) return a.size < b.size;
    return a.stroke < b.stroke;
  }
};

struct UiCaches {
  std::map<IconKey, SvgTexture> icons;
  std::map<TextKey, SvgTexture, TextKeyLess> documents;
  std::map<TextKey, SvgTexture, TextKeyLess> paths;
  BackdropSlot backdrop;
  ImVec2 art_size{0.0f, 0.0f};  // 0 until known
  // Counts attempts, failed ones included, and ClearUiCaches leaves it running.
  uint64_t rasterised = 0;
};

// Lives for the run.  Its textures are released by ClearUiCaches before the
// presenter goes; at exit they are simply dropped.
UiCaches& Caches() {
  static UiCaches* caches = new UiCaches;
  return *caches;
}

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Turns a stroke width into whole hundredths, so that map keys compare exactly: 1.75 becomes 175.
// Widths that round to the same hundredth share the texture that was made first.
int StrokeKey(float stroke_width) {
  return static_cast<int>(std::floor(100.0f * stroke_width + 0.5f));
}

// Rounds to the nearest whole pixel rather than down: 10.4 becomes 10 and 10.5 becomes 11.
ImVec2 Floored(ImVec2 p) {
  return ImVec2(std::floor(p.x + 0.5f), std::floor(p.y + 0.5f));
}

// %g drops trailing zeros, so 2.0 is written as "2" and 1.75 as "1.75".
std::string FormatNumber(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

constexpr std::string_view kSvgOpen = "<svg xmlns='http://www.w3.org/2000/svg' ";

// Page-supplied path data goes inside an attribute: refuse what could end it.
bool IsBarePathData(std::string_view text) {
  return text.find_first_of("'\"<>&") == std::string_view::npos;
}

std::string_view TrimStart(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t' ||
                           text.front() == '\r')) {
    text.remove_prefix(1);
  }
  return text;
}

// Draws the square at its own pixel size from a whole-pixel origin, so texels and screen pixels
// line up without blurring. The pictures are white, so multiplying by the colour gives exactly
// that colour. A null texture is a cached failure and draws nothing.
void DrawTinted(const SvgTexture& texture, ImVec2 position, int size, uint32_t colour) {
  if (texture.texture == nullptr) return;
  const ImVec2 origin = Floored(position);
  const float n = static_cast<float>(size);
  ImGui::GetWindowDrawList()->AddImage(texture.texture, origin, ImVec2(origin.x + n, origin.y + n),
                                       ImVec2(0, 0), ImVec2(1, 1), colour);
}

// Resetting the entry after the release keeps a second call from releasing the same texture again.
void Release(SvgTexture& texture) {
  if (texture.texture != nullptr) ReleaseTexture(texture.texture);
  texture = {};
}

}  // namespace

int PicturePixelSize(float points) {
  return PicturePixelSize(points, UiScale());
}

// Rounds to whole pixels with a floor of 1, because the rasteriser refuses a side of 0. For
// example, 16 points at scale 1.25 give 20 pixels.
int PicturePixelSize(float points, float scale) {
  return std::max(1, static_cast<int>(std::floor(points * scale + 0.5f)));
}

// Paint is set on the root element and inherited by the elements, which are inserted as they are.
// A filled icon ignores stroke_width.
std::string IconDocument(std::string_view elements, float stroke_width, bool filled) {
  std::string document(kSvgOpen);
  if (filled) {
    document += "viewBox='0 0 24 24' fill='#FFFFFF' stroke='none'>";
  } else {
    document += "viewBox='0 0 24 24' fill='none' stroke='#FFFFFF' stroke-width='";
    document += FormatNumber(stroke_width);
    document += "' stroke-linecap='round' stroke-linejoin='round'>";
  }
  document += elements;
  document += "</svg>";
  return document;
}

// Accepts either markup, recognised by a leading '<' after white space, or bare path data, which
// is wrapped in a path element: "M4 4h16" becomes <path d='M4 4h16'/>. Gives nothing for path data
// that holds a quote, an angle bracket or an ampersand.
std::optional<std::string> SvgIconDocument(std::string_view drawing, float stroke_width) {
  const std::string_view text = TrimStart(drawing);
  if (!text.empty() && text.front() == '<') return IconDocument(text, stroke_width, false);
  if (!IsBarePathData(text)) return std::nullopt;
  return IconDocument("<path d='" + std::string(text) + "'/>", stroke_width, false);
}

std::string SvgDocument(std::string_view body, float view_size) {
  const std::string size = FormatNumber(view_size);
  std::string document(kSvgOpen);
  document += "viewBox='0 0 " + size + " " + size + "'>";
  document += body;
  document += "</svg>";
  return document;
}

// The returned texture is empty when the document cannot be drawn, and callers store it like any
// other.
SvgTexture RasterizeSvg(std::string_view document, int width, int height, float scale,
                        float offset_x, float offset_y) {
  ++Caches().rasterised;
  const std::optional<RgbaImage> pixels =
      RasterizeSvgPixels(document, width, height, scale, offset_x, offset_y);
  if (!pixels) return {};
  return {CreateTexture(pixels->pixels.data(), width, height), width, height};
}

void DrawIcon(Icon icon, ImVec2 position, float size, uint32_t colour, float stroke_width,
              bool filled) {
  const int number = static_cast<int>(icon);
  // Valid icons are numbered from 1 to kIconCount; any other value draws nothing.
  if (number < 1 || number > kIconCount) return;
  const int n = PicturePixelSize(size);
  const IconKey key{number, n, StrokeKey(stroke_width), filled};
  auto& icons = Caches().icons;
  auto it = icons.find(key);
  if (it == icons.end()) {
    const std::string document = IconDocument(IconElements(icon), stroke_width, filled);
    const float nf = static_cast<float>(n);
    // The scale maps the 24-unit grid onto n pixels: an icon of 32 pixels is drawn at 32 / 24,
    // about 1.33.
    it = icons.emplace(key, RasterizeSvg(document, n, n, nf / kIconGrid, 0, 0)).first;
  }
  DrawTinted(it->second, position, n, colour);
}

void DrawSvgIcon(std::string_view path_text, ImVec2 position, float size, uint32_t colour,
                 float stroke_width) {
  const int n = PicturePixelSize(size);
  const TextKeyView key{path_text, n, StrokeKey(stroke_width)};
  auto& paths = Caches().paths;
  auto it = paths.find(key);
  if (it == paths.end()) {
    SvgTexture texture;
    // Refused text leaves the texture empty but is still cached below, so the check runs once for
    // each key.
    if (const std::optional<std::string> document = SvgIconDocument(path_text, stroke_width))
      texture = RasterizeSvg(*document, n, n, static_cast<float>(n) / kIconGrid, 0, 0);
    it = paths.emplace(TextKey{std::string(path_text), key.size, key.stroke}, texture).first;
  }
  DrawTinted(it->second, position, n, colour);
}

// key_text alone identifies the body: a different body under the same key and size would show the
// earlier picture. The rectangle is already in pixels, so the interface scale is not applied here.
void DrawSvgDocument(std::string_view key_text, std::string_view body, float view_size,
                     const ImRect& rect, bool round) {
  const int n =
      std::max(1, static_cast<int>(std::floor(std::min(rect.GetWidth(), rect.GetHeight()) + 0.5f)));
  const TextKeyView key{key_text, n, 0};
  auto& documents = Caches().documents;
  auto it = documents.find(key);
  if (it == documents.end()) {
    SvgTexture texture;
    if (view_size > 0) {
      texture =
          RasterizeSvg(SvgDocument(body, view_size), n, n, static_cast<float>(n) / view_size, 0, 0);
    }
    it = documents.emplace(TextKey{std::string(key_text), n, 0}, texture).first;
  }
  const float nf = static_cast<float>(n);
  // The picture is a square as wide as the shorter side, placed at the top left corner. A 60 x 40
  // rectangle gets a 40 x 40 picture with the rest left bare.
  DrawTexture(it->second.texture, ImRect(rect.Min, ImVec2(rect.Min.x + nf, rect.Min.y + nf)),
              round);
}

// Scales the art to cover the whole rectangle and lets focus decide which part of the overflow is
// cut. Art of 1000 x 480 in 1200 x 480 takes the larger scale, 1.2, and becomes 1200 x 576; with
// focus.y at 0.5 the vertical offset is -48, cutting equally above and below.
ArtPlacement PlaceArt(ImVec2 art, int width, int height, ImVec2 focus) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  const float scale = std::max(w / art.x, h / art.y);
  return {scale, (w - art.x * scale) * focus.x, (h - art.y * scale) * focus.y};
}

// An unchanged size never rasterises again, even after a failure. A new size does so at once when
// there is no texture, otherwise only when more than 100 ms have passed since the last time, so
// dragging a window edge does not render the art every frame.
bool BackdropNeedsRaster(const BackdropSlot& slot, int width, int height, int64_t now_ns) {
  if (width == slot.width && height == slot.height) return false;
  return slot.texture.texture == nullptr || now_ns - slot.rasterised_ns > kBackdropRasterGapNs;
}

namespace {

// The art rasterised for a w x h rectangle (again only when due); null
// when there is none.
UiTexture BackdropTexture(int w, int h, ImVec2 focus) {
  UiCaches& caches = Caches();
  BackdropSlot& backdrop = caches.backdrop;
  const int64_t now = SteadyNowNs();
  if (BackdropNeedsRaster(backdrop, w, h, now)) {
    Release(backdrop.texture);
    // The art's size is read once and outlives ClearUiCaches.
    if (caches.art_size.x <= 0 || caches.art_size.y <= 0) {
      caches.art_size = SvgDocumentSize(HeaderArtSvg()).value_or(kFallbackArtSize);
    }
    const ArtPlacement place = PlaceArt(caches.art_size, w, h, focus);
    backdrop.texture =
        RasterizeSvg(HeaderArtSvg(), w, h, place.scale, place.offset_x, place.offset_y);
    // Recorded even when rasterising failed, which is what stops a retry at the same size.
    backdrop.width = w;
    backdrop.height = h;
    backdrop.rasterised_ns = now;
  }
  return backdrop.texture.texture;
}

}  // namespace

void DrawBackdrop(int slot, const ImRect& rect, ImVec2 focus, float rounding, ImDrawFlags corners) {
  if (slot != 0) return;
  const int w = static_cast<int>(std::floor(rect.GetWidth() + 0.5f));
  const int h = static_cast<int>(std::floor(rect.GetHeight() + 0.5f));
  if (w < 1 || h < 1) return;
  const UiTexture texture = BackdropTexture(w, h, focus);
  if (texture == nullptr) return;
  const ImVec2 min = Floored(rect.Min);
  const ImVec2 max = Floored(rect.Max);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  if (rounding > 0) {
    draw_list->AddImageRounded(texture, min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE,
                               Scaled(rounding), corners);
  } else {
    // The full texture is mapped onto the rectangle, so one left from an earlier size is stretched
    // to fit.
    draw_list->AddImage(texture, min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
  }
}

void DrawWindowBackdrop(const ImRect& rect, uint32_t fill, ImVec2 focus, uint32_t dim) {
  const int w = static_cast<int>(std::floor(rect.GetWidth() + 0.5f));
  const int h = static_cast<int>(std::floor(rect.GetHeight() + 0.5f));
  ImDrawList* window_list = ImGui::GetWindowDrawList();
  // The same commands as FillRect and DrawBackdrop add to the window, in a
  // list of their own when they are the frame's first.
  static ImDrawList* const layer = new ImDrawList(nullptr);
  // A separate layer is possible only while the window has no vertices yet; otherwise the commands
  // go into the window's own list.
  const bool layered = window_list->VtxBuffer.Size == 0 && Presenter::WindowLayerAvailable();
  ImDrawList& list = layered ? *layer : *window_list;
  if (layered) {
    list._Data = ImGui::GetDrawListSharedData();  // of the current ImGui context
    // The reset reads the shared data set just above and empties the clip and texture stacks, so
    // the flags, clip rectangle and texture must be set after it.
    list._ResetForNewFrame();
    list.Flags = window_list->Flags;
    list.PushClipRect(window_list->GetClipRectMin(), window_list->GetClipRectMax());
    list.PushTextureID(window_list->_TextureIdStack.back());
  }
  const ImVec2 min = Floored(rect.Min);
  const ImVec2 max = Floored(rect.Max);
  // The order is fill, art, then dim, each over the last. A colour of 0 skips its rectangle, and
  // both colours are still drawn when there is no art.
  if (fill != 0) list.AddRectFilled(min, max, fill);
  const UiTexture texture = w >= 1 && h >= 1 ? BackdropTexture(w, h, focus) : nullptr;
  if (texture != nullptr) list.AddImage(texture, min, max, ImVec2(0, 0), ImVec2(1, 1));
  if (dim != 0) list.AddRectFilled(min, max, dim);
  // The art's texture is made anew whenever it is rasterised again.
  if (layered)
    Presenter::UseWindowLayer(list, static_cast<uint64_t>(Caches().backdrop.rasterised_ns));
}

void DrawTexture(UiTexture texture, const ImRect& rect, bool round) {
  if (texture == nullptr) return;
  const ImVec2 min = Floored(rect.Min);
  const ImVec2 max = Floored(rect.Max);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  if (round) {
    // Half the width as radius makes a circle when the rectangle is square.
    draw_list->AddImageRounded(texture, min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE,
                               (max.x - min.x) * 0.5f, ImDrawFlags_RoundCornersAll);
  } else {
    draw_list->AddImage(texture, min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
  }
}

// Unlike DrawTexture, this keeps the rectangle's fractional corners and takes its radius through
// Scaled.
void DrawTextureRounded(UiTexture texture, const ImRect& rect, float rounding) {
  if (texture == nullptr) return;
  ImGui::GetWindowDrawList()->AddImageRounded(texture, rect.Min, rect.Max, ImVec2(0, 0),
                                              ImVec2(1, 1), IM_COL32_WHITE, Scaled(rounding),
                                              ImDrawFlags_RoundCornersAll);
}

// Releases every texture before the entry holding its handle is dropped. The next draw rasterises
// what it needs again.
void ClearUiCaches() {
  UiCaches& caches = Caches();
  for (auto& [key, texture] : caches.icons)
    Release(texture);
  for (auto& [key, texture] : caches.documents)
    Release(texture);
  for (auto& [key, texture] : caches.paths)
    Release(texture);
  caches.icons.clear();
  caches.documents.clear();
  caches.paths.clear();
  Release(caches.backdrop.texture);
  caches.backdrop = {};
}

// The counts include entries whose picture failed, and the backdrop counts as present once a size
// has been recorded for it.
UiCacheStats CurrentUiCacheStats() {
  const UiCaches& caches = Caches();
  return {caches.icons.size(), caches.documents.size(), caches.paths.size(),
          caches.backdrop.width > 0, caches.rasterised};
}

}  // namespace launcher
