// Raster images: decoding the common file formats to RGBA, scaling, and PNG
// encoding.  Pixels are 4 bytes each (red, green, blue, alpha, 8 bits a
// channel), rows from the top, each row right after the previous one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform {

struct RgbaPixels {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The size an encoded image declares, read from its header only (no pixels
// are decoded); nothing when the format is unknown or the header is broken.
std::optional<ImageSize> PeekImageSize(std::span<const uint8_t> bytes);

// Decodes PNG, JPEG, BMP, GIF (first frame), TGA and the other formats the
// decoder knows into RGBA; nothing on any failure.
std::optional<RgbaPixels> DecodeImageRgba(std::span<const uint8_t> bytes);

// The rectangle (x, y, width, height) of `source` scaled to `width` x
// `height` with a cubic filter; nothing when the rectangle lies outside the
// source or a size is 0.
std::optional<RgbaPixels> ScaleImageRgba(const RgbaPixels& source, uint32_t x, uint32_t y,
                                         uint32_t crop_width, uint32_t crop_height, uint32_t width,
                                         uint32_t height);

// The PNG file of the pixels (8-bit RGBA); empty when the size does not match
// the pixels or is 0.
std::vector<uint8_t> EncodePngRgba(const RgbaPixels& image);

}  // namespace platform
