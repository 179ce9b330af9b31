// Fuzzes the launcher's picture decoding as its callers use it.  The first
// byte chooses the road; the rest is the picture file:
//   0  a picture held in memory (the title image, a game's icon), refused
//      above 1024 pixels a side
//   1  a photo the player picks, its centred square scaled to 256 x 256
//   2  a content package's thumbnail, the picture carried in the package's
//      header (the title thumbnail or the package thumbnail), then decoded
//   3  the same decoded and saved again as PNG, and read back
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "launcher/game_files/user_data.h"
#include "launcher/image.h"
#include "platform/byte_order.h"
#include "scratch_folder.h"

namespace {

// Photos are taken at any size the decoder reads; the harness keeps to
// those whose pixels fit in a quarter of its memory limit.
constexpr uint64_t kMostPhotoPixels = uint64_t{8192} * 8192;

void CheckDecoded(const std::optional<launcher::RgbaImage>& image) {
  if (!image) return;
  if (image->width < 1 || image->height < 1 || image->width > launcher::kMaxImageSide ||
      image->height > launcher::kMaxImageSide ||
      image->pixels.size() != size_t{image->width} * image->height * 4) {
    std::abort();
  }
}

std::vector<uint8_t> PackageWithPicture(std::span<const uint8_t> picture, bool title) {
  constexpr size_t kHeaderBytes = 0x571A + 16384;
  std::vector<uint8_t> header(kHeaderBytes);
  std::memcpy(header.data(), "LIVE", 4);
  const size_t length_at = title ? 0x1716 : 0x1712;
  const size_t data_at = title ? 0x571A : 0x171A;
  const size_t room = title ? kHeaderBytes - data_at : 0x571A - data_at;
  const size_t n = std::min(picture.size(), room);
  platform::StoreBE(header.data() + length_at, static_cast<uint32_t>(picture.size()));
  if (n != 0) std::memcpy(header.data() + data_at, picture.data(), n);
  return header;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzzing::ScratchFolder scratch("image_fuzz");
  if (size < 1) return 0;
  const std::span<const uint8_t> file(data + 1, size - 1);
  switch (data[0] & 3) {
    case 0:
      CheckDecoded(launcher::DecodeImage(file));
      break;
    case 1: {
      const std::optional<platform::ImageSize> declared = platform::PeekImageSize(file);
      if (declared && uint64_t{declared->width} * declared->height > kMostPhotoPixels) break;
      const auto path = scratch.Write("photo", file.data(), file.size());
      const std::optional<launcher::RgbaImage> photo = launcher::LoadSquarePhoto(path, 256);
      if (photo && (photo->width != 256 || photo->height != 256 ||
                    photo->pixels.size() != size_t{256} * 256 * 4)) {
        std::abort();
      }
      break;
    }
    case 2: {
      const std::vector<uint8_t> package = PackageWithPicture(file, (data[0] & 4) != 0);
      const auto path = scratch.Write("package", package.data(), package.size());
      const std::vector<uint8_t> thumbnail = launcher::ReadPackageThumbnail(path);
      if (thumbnail.size() > 16384) std::abort();
      CheckDecoded(launcher::DecodeImage(thumbnail));
      break;
    }
    default: {
      const std::optional<launcher::RgbaImage> image = launcher::DecodeImage(file);
      CheckDecoded(image);
      if (!image) break;
      const auto path = scratch.path() / "saved.png";
      if (!launcher::SavePng(path, *image)) std::abort();
      const std::optional<launcher::RgbaImage> back = launcher::LoadImageFile(path);
      if (!back || back->width != image->width || back->height != image->height ||
          back->pixels != image->pixels) {
        std::abort();
      }
      break;
    }
  }
  return 0;
}
