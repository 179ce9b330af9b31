/*
 * Reads, scales and writes images in memory through the stb libraries, with pixels as 8-bit RGBA,
 * four bytes each. stb takes its sizes as int, so lengths and dimensions are checked before they
 * are narrowed. Bad input or a failure in stb gives no value, or an empty vector from
 * EncodePngRgba.
 */
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <climits>
#include <cstring>

#include "platform/image.h"

namespace platform {
namespace {

bool FitsInt(size_t n) {
  return n <= static_cast<size_t>(INT_MAX);
}

}  // namespace

// Reads the image's header without decoding pixels, so a size returned here does not promise that
// DecodeImageRgba will succeed.
std::optional<ImageSize> PeekImageSize(std::span<const uint8_t> bytes) {
  if (bytes.empty() || !FitsInt(bytes.size())) return std::nullopt;
  int w = 0, h = 0, channels = 0;
  if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels) == 0 ||
      w <= 0 || h <= 0) {
    return std::nullopt;
  }
  return ImageSize{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

std::optional<RgbaPixels> DecodeImageRgba(std::span<const uint8_t> bytes) {
  if (bytes.empty() || !FitsInt(bytes.size())) return std::nullopt;
  int w = 0, h = 0, channels = 0;
  // The last argument asks for four channels whatever the image holds; `channels` receives the
  // image's own count and is not needed.
  stbi_uc* data =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  if (data == nullptr) return std::nullopt;
  RgbaPixels image;
  if (w > 0 && h > 0) {
    image.width = static_cast<uint32_t>(w);
    image.height = static_cast<uint32_t>(h);
    // The first factor is widened so that the product is not formed in 32 bits: 40000 x 40000 x 4
    // is 6.4 billion.
    const size_t size = size_t{image.width} * image.height * 4;
    image.pixels.assign(data, data + size);
  }
  stbi_image_free(data);
  if (image.pixels.empty()) return std::nullopt;
  return image;
}

std::optional<RgbaPixels> ScaleImageRgba(const RgbaPixels& source, uint32_t x, uint32_t y,
                                         uint32_t crop_width, uint32_t crop_height, uint32_t width,
                                         uint32_t height) {
  if (crop_width == 0 || crop_height == 0 || width == 0 || height == 0) return std::nullopt;
  if (source.pixels.size() != size_t{source.width} * source.height * 4) return std::nullopt;
  // Summed in 64 bits: in 32 bits, x = 4294967295 with a crop of 2 would wrap to 1 and pass.
  if (uint64_t{x} + crop_width > source.width || uint64_t{y} + crop_height > source.height) {
    return std::nullopt;
  }
  const size_t stride = size_t{source.width} * 4;
  if (!FitsInt(stride) || !FitsInt(size_t{width} * 4) || width > INT_MAX || height > INT_MAX) {
    return std::nullopt;
  }
  RgbaPixels out;
  out.width = width;
  out.height = height;
  out.pixels.resize(size_t{width} * height * 4);
  // The crop is not copied: it starts inside the source and keeps the source's stride. With a
  // width of 100, x = 10 and y = 2 begin at byte 2 * 400 + 40 = 840.
  const uint8_t* first = source.pixels.data() + size_t{y} * stride + size_t{x} * 4;
  // Alpha is channel 3: the filter weighs colours by it, so transparent
  // pixels do not bleed their colour into the edges.
  const int ok = stbir_resize_uint8_generic(
      first, static_cast<int>(crop_width), static_cast<int>(crop_height), static_cast<int>(stride),
      out.pixels.data(), static_cast<int>(width), static_cast<int>(height),
      static_cast<int>(width * 4), 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
      STBIR_COLORSPACE_LINEAR, nullptr);
  if (ok == 0) return std::nullopt;
  return out;
}

std::vector<uint8_t> EncodePngRgba(const RgbaPixels& image) {
  std::vector<uint8_t> png;
  // INT_MAX / 4 keeps the row stride, width * 4, within an int.
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 ||
      image.height > INT_MAX || image.pixels.size() != size_t{image.width} * image.height * 4) {
    return png;
  }
  // stb takes a plain function pointer, so the lambda captures nothing and reaches the vector
  // through `context`.
  const int ok = stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        const auto* bytes = static_cast<const uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
      },
      &png, static_cast<int>(image.width), static_cast<int>(image.height), 4, image.pixels.data(),
      static_cast<int>(image.width * 4));
  if (ok == 0) png.clear();
  return png;
}

}  // namespace platform
