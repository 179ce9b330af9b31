// Fuzzes the disc image reader and check.  The input is XORed onto a small
// valid image: its first 32 bytes onto the volume descriptor's head (magic,
// root sector and size), the rest from the root directory table on, over the
// other tables and the file data.  An empty input is a whole valid disc, and
// an odd-length input also cuts the image right after the input's end.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "disc_image_writer/disc_image_writer.h"
#include "launcher/game_files/disc_image.h"

namespace {

namespace fs = std::filesystem;
using launcher::fixtures::Directory;
using launcher::fixtures::File;

constexpr size_t kDescriptor = 0x10000;
constexpr size_t kDescriptorBytes = 32;
constexpr size_t kRootTable = 0x10800;  // sector 33, where the writer puts it

// One scratch image per process, removed when the process ends.
struct ScratchFile {
  fs::path path =
      fs::temp_directory_path() / ("corvane_disc_fuzz_" + std::to_string(::getpid()) + ".iso");
  ~ScratchFile() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

const fs::path& ScratchImage() {
  static const ScratchFile scratch;
  return scratch.path;
}

const std::string& BaseImage() {
  static const std::string bytes = [] {
    const fs::path path = ScratchImage();
    launcher::fixtures::WriteDiscImage(
        path, {File("default.xex", launcher::fixtures::MakeXex(launcher::kGameTitleId, "fuzz")),
               Directory("media", {File("a.bin", "alpha"), Directory("sub", {File("b", "")}),
                                   File("\xE9t\xE9", "latin")}),
               File("readme.txt", "hello"), Directory("empty", {})});
    std::string image(fs::file_size(path), '\0');
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f != nullptr) {
      image.resize(std::fread(image.data(), 1, image.size(), f));
      std::fclose(f);
    }
    return image;
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string image = BaseImage();
  const size_t head = std::min(size, kDescriptorBytes);
  for (size_t i = 0; i < head; ++i)
    image[kDescriptor + i] ^= static_cast<char>(data[i]);
  const size_t rest = size - head;
  if (image.size() < kRootTable + rest || size % 2 == 1) image.resize(kRootTable + rest);
  for (size_t i = 0; i < rest; ++i)
    image[kRootTable + i] ^= static_cast<char>(data[head + i]);

  const fs::path& path = ScratchImage();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
  }

  launcher::DiscListing listing;
  if (launcher::OpenDiscImage(path, listing) == launcher::kDiscListed) {
    std::vector<uint8_t> bytes;
    for (const launcher::DiscFile& file : listing.files) {
      if (file.size <= image.size()) launcher::ReadDiscFile(path, file, bytes);
      launcher::IsSafeDiscName(file.path);
    }
  }
  const launcher::IsoCheck check = launcher::CheckIso(path);
  (void)check;
  return 0;
}
