// The UI kit's pictures: every picture of the interface is a vector drawing
// rasterised into a texture of exactly the pixel size it is shown at, then
// drawn as a (tinted) image.  43 built-in line icons, SVG documents and path
// data handed in by the pages, and the header art behind the window; plus
// ready textures drawn plain, round or with rounded corners.  Rasterised
// textures are cached by everything that changes their pixels, so a picture
// is rasterised once per size.  Main thread only, inside an ImGui frame.
//
// [SECTION] Icons
// [SECTION] Pages' SVG pictures
// [SECTION] Header art
// [SECTION] Textures
// [SECTION] Caches
// [SECTION] Building blocks (drawings, rasterising, placing the art)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/image.h"
#include "launcher/shell/presenter.h"

namespace launcher {

// [SECTION] Icons

// 24 x 24 line drawings in white, tinted when drawn.  Numbers 1..43; 0 and
// numbers above 43 draw nothing.
enum class Icon : int {
  kNone = 0,
  kPlay = 1,
  kTrophy = 2,
  kGamepad = 3,
  kSliders = 4,
  kRedo = 5,
  kUndo = 6,
  kHeart = 7,
  kBadge = 8,
  kCheck = 9,
  kArrowRight = 10,
  kArrowLeft = 11,
  kArrowUp = 12,
  kArrowDown = 13,
  kChevronDown = 14,
  kLock = 15,
  kLogOut = 16,
  kDisc = 17,
  kFolder = 18,
  kDrive = 19,
  kUpload = 20,
  kAlert = 21,
  kMouse = 22,
  kKeyboard = 23,
  kCross = 24,
  kCircle = 25,
  kSquare = 26,
  kTriangle = 27,
  kPackage = 28,
  kTrash = 29,
  kGuitar = 30,
  kDrumKit = 31,
  kCamera = 32,
  kClose = 33,
  kChevronUp = 34,
  kPencil = 35,
  kPin = 36,
  kInfo = 37,
  kPlus = 38,
  kClock = 39,
  kFlame = 40,
  kChevronRight = 41,
  kChevronLeft = 42,
  kMicrophone = 43,
};

inline constexpr int kIconCount = 43;

// Draws the icon with its top-left at `position` (pixels), `size` points
// square, tinted with `colour`; strokes `stroke_width` units of the 24-unit
// drawing wide, or filled.
void DrawIcon(Icon icon, ImVec2 position, float size, uint32_t colour, float stroke_width,
              bool filled);

// [SECTION] Pages' SVG pictures

// A 24 x 24 drawing a page supplies, drawn like a stroked icon: SVG elements
// ("<path d='...'/>...") or bare path data ("M12 3a9 9 ...").
void DrawSvgIcon(std::string_view path_data, ImVec2 position, float size, uint32_t colour,
                 float stroke_width);

// A page's own line picture with the size (points) and stroke width it is
// drawn at.  The pages name theirs so that a build without an SVG renderer
// can hold them ahead of time at every size the UI scale gives.
struct LinePicture {
  std::string_view drawing;  // as DrawSvgIcon takes it
  float points = 0.0f;
  float stroke_width = 0.0f;
};

// An SVG body (elements without the svg element) of a view_size square
// viewBox, drawn untinted into the top-left square of `rect` (pixels), as a
// circle when `round`.  `key` names the body in the cache.
void DrawSvgDocument(std::string_view key, std::string_view body, float view_size,
                     const ImRect& rect, bool round);

// The one place where SVG text becomes a texture: the document rasterised at
// width x height with `scale` (pixels per user unit) and an offset in
// pixels.  Empty (no texture, size 0) when a side is not positive or the
// text does not parse; no texture, with the size, when none can be made.
struct SvgTexture {
  UiTexture texture = nullptr;
  int width = 0;
  int height = 0;
};
SvgTexture RasterizeSvg(std::string_view document, int width, int height, float scale,
                        float offset_x, float offset_y);

// [SECTION] Header art

// Where the art keeps its point of interest when it is cropped.
inline constexpr float kArtFocusX = 0.5f;
inline constexpr float kArtFocusY = 0.2f;

// The header art covering `rect` (pixels), cropped around `focus` (fractions
// of the art's size); `rounding` in points with ImDrawFlags corner flags.
// While the rectangle's size changes the art is rasterised again at most ten
// times a second and shown stretched meanwhile.  Only slot 0 exists.
void DrawBackdrop(int slot, const ImRect& rect, ImVec2 focus, float rounding, ImDrawFlags corners);

// The window's background, the first thing a frame draws: `rect` (the whole
// window, pixels) filled with `fill`, the header art over it as
// DrawBackdrop draws it, and `dim` (a colour with alpha, 0 for none) over
// both.  The presenter keeps the three as one picture and copies it into
// each frame, so a software renderer does not blend them anew every frame;
// where it cannot, or something was drawn in the frame before, they are
// drawn as usual.  Pixels are the same either way.
void DrawWindowBackdrop(const ImRect& rect, uint32_t fill, ImVec2 focus, uint32_t dim);

// [SECTION] Textures

// Stretched over the rectangle (pixels), or as a circle when `round`.
void DrawTexture(UiTexture texture, const ImRect& rect, bool round);
// With rounded corners of `rounding` points.
void DrawTextureRounded(UiTexture texture, const ImRect& rect, float rounding);

// [SECTION] Caches

// Releases every cached texture and empties the caches; at every change of
// the UI scale, and at close before the presenter goes.
void ClearUiCaches();

// What the caches hold and how often anything was rasterised since start.
struct UiCacheStats {
  size_t icons = 0;
  size_t documents = 0;
  size_t paths = 0;
  bool backdrop = false;
  uint64_t rasterised = 0;
};
UiCacheStats CurrentUiCacheStats();

// [SECTION] Building blocks (drawings, rasterising, placing the art)

// The drawing's SVG elements (no svg element around them); empty for a
// number outside 1..43.
std::string_view IconElements(Icon icon);
// Its name as the code knows it ("Play", "Trophy", ...); empty outside 1..43.
std::string_view IconName(Icon icon);

// The whole document of an icon: the svg element with the 24-unit viewBox and
// white fill (filled) or white round-capped strokes of `stroke_width`.
std::string IconDocument(std::string_view elements, float stroke_width, bool filled);
// The document of a body with a view_size square viewBox.
std::string SvgDocument(std::string_view body, float view_size);
// The document DrawSvgIcon rasterises for a page's drawing: its elements, or
// its path data in one path, as a stroked icon.  Nothing for path data that
// could end the attribute it goes into.
std::optional<std::string> SvgIconDocument(std::string_view drawing, float stroke_width);

// The header art: an SVG document of 1280 x 760 user units.
std::string_view HeaderArtSvg();

// The size in user units (96 dpi pixels) an SVG document declares.
std::optional<ImVec2> SvgDocumentSize(std::string_view document);

// The document rasterised to straight-alpha RGBA pixels, rows from the top.
// Nothing when a side is not positive or the text does not parse.
std::optional<RgbaImage> RasterizeSvgPixels(std::string_view document, int width, int height,
                                            float scale, float offset_x, float offset_y);

// A picture's pixel size for a length in points at the current scale:
// floor(points x scale + 0.5), at least 1; and at a given scale.
int PicturePixelSize(float points);
int PicturePixelSize(float points, float scale);

// How the art of `art` size covers a target of w x h pixels: the scale that
// fills both sides and the offsets that crop the overflow around the focus.
struct ArtPlacement {
  float scale = 1.0f;
  float offset_x = 0.0f;
  float offset_y = 0.0f;
};
ArtPlacement PlaceArt(ImVec2 art, int width, int height, ImVec2 focus);

// The backdrop slot: its texture, the size it was last rasterised for (kept
// also when that failed, so a failure is not retried every frame) and when.
struct BackdropSlot {
  SvgTexture texture;
  int width = 0;
  int height = 0;
  int64_t rasterised_ns = 0;
};
// Whether the art must be rasterised again for a w x h target at `now_ns`
// (steady clock): the size changed, and there is no texture yet or the last
// one is more than 100 ms old.
bool BackdropNeedsRaster(const BackdropSlot& slot, int width, int height, int64_t now_ns);

}  // namespace launcher
