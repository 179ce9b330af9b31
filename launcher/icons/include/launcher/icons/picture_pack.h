// The launcher's pictures rasterised ahead of time, for a build that has no
// SVG renderer (Windows): a pack of raster images, each keyed by the document
// text and the placement it was rasterised for.  The host build writes the
// pack (tools/picture_pack) with the same rasteriser the Linux launcher draws
// with; the Windows launcher embeds it and draws its images.
//
// Layout, little-endian: "CVPK", version (u32), count (u32), then `count`
// index records of kPackRecordSize bytes, then the records' data.  A record:
// the document's XXH3 (u64) and length (u32), width and height (i32), scale
// and offsets (3 x f32), the document's declared size (2 x f32), the kind
// (u8, 3 bytes of padding), the XXH3 of the straight RGBA pixels the
// rasteriser gave (u64), and its data's offset (u64) and size (u32): raw
// DEFLATE of the pixels, 4 bytes each, or of their alpha alone for a white
// drawing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/image.h"
#include "launcher/shell/icons.h"

namespace launcher {

// One picture as the UI asks the rasteriser for it.
struct PictureRequest {
  std::string document;
  int width = 0;
  int height = 0;
  float scale = 1.0f;
  float offset_x = 0.0f;
  float offset_y = 0.0f;
};

// What the pack holds ahead of time: the 43 icons at every pixel size from 8
// to 48 and at 56, 64, 72, 80 and 96, stroked at each stroke width the UI
// uses and filled; and the header art at the window's first size and at 1.5
// times its own size, from which other sizes are taken.  The tool adds the
// profiles' avatars and the pages' own line pictures, which this library
// does not know.
std::vector<PictureRequest> BuiltInPictureRequests();

// A page's line picture placed as DrawSvgIcon draws it, at every pixel size
// from the one it takes at the smallest UI scale to the one at the largest;
// nothing when its drawing is refused.
std::vector<PictureRequest> LinePictureRequests(const LinePicture& picture);

enum class PackedKind : uint8_t {
  kRgba = 0,        // 4 bytes a pixel
  kWhiteAlpha = 1,  // white where alpha is not 0, else 0: the alpha alone
};

inline constexpr uint32_t kPackVersion = 1;
inline constexpr size_t kPackHeaderSize = 12;
inline constexpr size_t kPackRecordSize = 64;

struct PackedPicture {
  uint64_t document_hash = 0;
  uint32_t document_length = 0;
  int32_t width = 0;
  int32_t height = 0;
  float scale = 1.0f;
  float offset_x = 0.0f;
  float offset_y = 0.0f;
  float document_width = 0.0f;
  float document_height = 0.0f;
  PackedKind kind = PackedKind::kRgba;
  uint64_t pixels_hash = 0;
  std::span<const uint8_t> data;  // the compressed pixels, inside the pack
};

uint64_t DocumentHash(std::string_view document);
uint64_t PixelsHash(const RgbaImage& image);

// A record to write: its fields (data ignored) and its compressed pixels.
struct PictureToPack {
  PackedPicture picture;
  std::vector<uint8_t> data;
};
std::vector<uint8_t> SerializePicturePack(std::span<const PictureToPack> pictures);

// The pack's records; nothing when the bytes are not a whole pack of this
// version (a record's data outside the pack, a size that does not fit).
std::optional<std::vector<PackedPicture>> ReadPicturePack(std::span<const uint8_t> bytes);

// The record rasterised for exactly this request; null when there is none.
const PackedPicture* FindPackedPicture(std::span<const PackedPicture> pack,
                                       std::string_view document, int width, int height,
                                       float scale, float offset_x, float offset_y);

// The record of the same document a request not in the pack is drawn from:
// one of the same scale when there is one (a crop of it), else the smallest
// scale above the request's, else the largest.  Null when the document is not
// in the pack.
const PackedPicture* NearestPackedPicture(std::span<const PackedPicture> pack,
                                          std::string_view document, float scale);

// The record's pixels; nothing when its data is damaged.
std::optional<RgbaImage> UnpackPicture(const PackedPicture& picture);

// The document drawn at width x height with `scale` and offsets from the
// pixels of a record rasterised at another placement: each pixel the mean
// of bilinear samples over its area, in premultiplied alpha.  A pixel that
// falls on a source pixel's centre at the same scale is that pixel.
RgbaImage ResamplePicture(const RgbaImage& source, const PackedPicture& placed, int width,
                          int height, float scale, float offset_x, float offset_y);

// The pack linked into the program; empty where pictures are rasterised as
// they are drawn (the Linux build).
std::span<const uint8_t> EmbeddedPictureBytes();

}  // namespace launcher
