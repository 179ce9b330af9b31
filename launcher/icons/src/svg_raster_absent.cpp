// Where no SVG renderer is linked in (the Windows build has no librsvg), no
// document is read: the pictures are left out and the pages draw without them.

#include "launcher/shell/icons.h"

namespace launcher {

std::optional<ImVec2> SvgDocumentSize(std::string_view) {
  return std::nullopt;
}

std::optional<RgbaImage> RasterizeSvgPixels(std::string_view, int, int, float, float, float) {
  return std::nullopt;
}

}  // namespace launcher
