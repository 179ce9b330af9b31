// Where no SVG renderer is linked in (the Windows build has no librsvg), the
// pictures come from the pack rasterised at build time by the host's
// rasteriser (tools/picture_pack): a request the pack holds is its pixels
// as they are; another placement of a document it holds is drawn from the
// nearest one; any other document draws nothing.

#include "launcher/icons/picture_pack.h"
#include "launcher/shell/icons.h"

extern "C" const uint8_t launcher_picture_pack[], launcher_picture_pack_end[];

namespace launcher {

namespace {

// The embedded pack's records, read once; empty when it is damaged.
std::span<const PackedPicture> EmbeddedPack() {
  static const std::vector<PackedPicture> pack =
      ReadPicturePack(EmbeddedPictureBytes()).value_or(std::vector<PackedPicture>{});
  return pack;
}

}  // namespace

std::span<const uint8_t> EmbeddedPictureBytes() {
  return {launcher_picture_pack, launcher_picture_pack_end};
}

std::optional<ImVec2> SvgDocumentSize(std::string_view document) {
  const PackedPicture* any = NearestPackedPicture(EmbeddedPack(), document, 1.0f);
  if (any == nullptr || !(any->document_width > 0) || !(any->document_height > 0))
    return std::nullopt;
  return ImVec2(any->document_width, any->document_height);
}

std::optional<RgbaImage> RasterizeSvgPixels(std::string_view document, int width, int height,
                                            float scale, float offset_x, float offset_y) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const std::span<const PackedPicture> pack = EmbeddedPack();
  if (const PackedPicture* exact =
          FindPackedPicture(pack, document, width, height, scale, offset_x, offset_y)) {
    return UnpackPicture(*exact);
  }
  const PackedPicture* nearest = NearestPackedPicture(pack, document, scale);
  if (nearest == nullptr) return std::nullopt;
  const std::optional<RgbaImage> source = UnpackPicture(*nearest);
  if (!source) return std::nullopt;
  return ResamplePicture(*source, *nearest, width, height, scale, offset_x, offset_y);
}

}  // namespace launcher
