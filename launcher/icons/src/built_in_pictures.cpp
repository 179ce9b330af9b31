// The pictures the pack holds ahead of time (see picture_pack.h).

#include <cmath>

#include "launcher/icons/picture_pack.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_text.h"

namespace launcher {

namespace {

// Every stroke width the pages and the kit draw icons with.
constexpr float kStrokeWidths[] = {1.5f, 1.6f, 1.8f, 2.0f, 2.2f, 2.4f, 2.6f, 2.8f, 3.0f};
// Past 48 pixels only the sizes of the largest pictures at the common scales.
constexpr int kLargeSizes[] = {56, 64, 72, 80, 96};
constexpr int kSmallestSize = 8;
constexpr int kLargestDenseSize = 48;
constexpr float kIconGrid = 24.0f;

// The window's first size (points at 96 dpi), and the size other sizes are
// drawn from.
constexpr int kFirstWindowWidth = 1280;
constexpr int kFirstWindowHeight = 760;
constexpr float kArtSourceScale = 1.5f;

void AddIconSizes(std::vector<PictureRequest>& out, const std::string& document) {
  auto add = [&](int n) {
    out.push_back({document, n, n, static_cast<float>(n) / kIconGrid, 0.0f, 0.0f});
  };
  for (int n = kSmallestSize; n <= kLargestDenseSize; ++n)
    add(n);
  for (int n : kLargeSizes)
    add(n);
}

}  // namespace

std::vector<PictureRequest> BuiltInPictureRequests() {
  std::vector<PictureRequest> out;
  for (int number = 1; number <= kIconCount; ++number) {
    const std::string_view elements = IconElements(static_cast<Icon>(number));
    for (float stroke : kStrokeWidths)
      AddIconSizes(out, IconDocument(elements, stroke, false));
    AddIconSizes(out, IconDocument(elements, 2.0f, true));
  }
  const std::string art(HeaderArtSvg());
  if (const std::optional<ImVec2> size = SvgDocumentSize(art)) {
    const ArtPlacement first =
        PlaceArt(*size, kFirstWindowWidth, kFirstWindowHeight, ImVec2(kArtFocusX, kArtFocusY));
    out.push_back(
        {art, kFirstWindowWidth, kFirstWindowHeight, first.scale, first.offset_x, first.offset_y});
    out.push_back({art, static_cast<int>(std::lround(size->x * kArtSourceScale)),
                   static_cast<int>(std::lround(size->y * kArtSourceScale)), kArtSourceScale, 0.0f,
                   0.0f});
  }
  return out;
}

std::vector<PictureRequest> LinePictureRequests(const LinePicture& picture) {
  std::vector<PictureRequest> out;
  const std::optional<std::string> document =
      SvgIconDocument(picture.drawing, picture.stroke_width);
  if (!document) return out;
  const int smallest = PicturePixelSize(picture.points, kMinUiScale);
  const int largest = PicturePixelSize(picture.points, kMaxUiScale);
  for (int n = smallest; n <= largest; ++n)
    out.push_back({*document, n, n, static_cast<float>(n) / kIconGrid, 0.0f, 0.0f});
  return out;
}

}  // namespace launcher
