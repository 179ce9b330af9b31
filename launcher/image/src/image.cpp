#include "launcher/image.h"

#include <algorithm>

#include "platform/files.h"

namespace launcher {

namespace {

// Larger than any picture or photo a player picks; a file past it (or a
// device in its place) is never read.
constexpr uint64_t kImageFileLimit = uint64_t{64} << 20;

bool WithinLimit(uint32_t width, uint32_t height) {
  return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide;
}

}  // namespace

std::optional<RgbaImage> DecodeImage(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  // The size is checked from the header first: a picture that will be
  // refused anyway is never decoded into memory.
  const std::optional<platform::ImageSize> size = platform::PeekImageSize(bytes);
  if (!size || !WithinLimit(size->width, size->height)) return std::nullopt;
  std::optional<RgbaImage> decoded = platform::DecodeImageRgba(bytes);
  if (!decoded || !WithinLimit(decoded->width, decoded->height)) return std::nullopt;
  return decoded;
}

std::optional<RgbaImage> LoadImageFile(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  if (!platform::ReadFile(path, bytes, kImageFileLimit).ok) return std::nullopt;
  return DecodeImage(bytes);
}

std::optional<RgbaImage> LoadSquarePhoto(const std::filesystem::path& path, uint32_t side) {
  if (side == 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  if (!platform::ReadFile(path, bytes, kImageFileLimit).ok) return std::nullopt;
  // The size from the header first: a picture past the cap is never decoded.
  const std::optional<platform::ImageSize> size = platform::PeekImageSize(bytes);
  if (!size || size->width > kMaxPhotoSide || size->height > kMaxPhotoSide ||
      uint64_t{size->width} * size->height > kMaxPhotoPixels)
    return std::nullopt;
  // Only the square that is kept is scaled.
  const std::optional<RgbaImage> decoded = platform::DecodeImageRgba(bytes);
  if (!decoded) return std::nullopt;
  const uint32_t m = std::min(decoded->width, decoded->height);
  return platform::ScaleImageRgba(*decoded, (decoded->width - m) / 2, (decoded->height - m) / 2, m,
                                  m, side, side);
}

bool SavePng(const std::filesystem::path& target, const RgbaImage& image) {
  const std::vector<uint8_t> png = platform::EncodePngRgba(image);
  if (png.empty()) return false;
  return platform::ReplaceFileAtomically(target, png).ok;
}

}  // namespace launcher
