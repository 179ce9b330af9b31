// Raster pictures of the launcher: the title image, game icons, avatars and
// photos decoded to RGBA, and a profile's avatar saved as PNG.  Nothing here
// logs; every failure gives an empty result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/image.h"

namespace launcher {

// 4 bytes a pixel (red, green, blue, alpha), rows from the top, no padding.
using RgbaImage = platform::RgbaPixels;

// Pictures larger than this on a side are refused by the decoders.
inline constexpr uint32_t kMaxImageSide = 1024;

// The first frame of an image file held in memory; nothing for empty bytes,
// a decoding failure, or a side of 0 or above 1024.
std::optional<RgbaImage> DecodeImage(std::span<const uint8_t> bytes);

// The same from a file.
std::optional<RgbaImage> LoadImageFile(const std::filesystem::path& path);

// Photos are taken far larger than other pictures, up to a cap that a
// camera's photo stays under (48 megapixels, 16384 on a side); past it a
// photo is refused from its header, before it is decoded.
inline constexpr uint32_t kMaxPhotoSide = 16384;
inline constexpr uint64_t kMaxPhotoPixels = uint64_t{48} << 20;

// The centred square of the picture scaled to side x side; nothing for a
// picture past the photo cap.
std::optional<RgbaImage> LoadSquarePhoto(const std::filesystem::path& path, uint32_t side);

// Writes the picture as a PNG file, replacing the target atomically; a failed
// save leaves the target untouched.
bool SavePng(const std::filesystem::path& target, const RgbaImage& image);

}  // namespace launcher
