/*
 * Checks image decoding, the centred square cut from a photo, and PNG saving, using files written
 * to a temporary folder. Most sources are gradients whose red and green bytes hold a pixel's own x
 * and y, so a wrong crop shows up as a wrong colour. Oversized photos are instead built chunk by
 * chunk from black pixels, which compress to little. Each test takes a fresh folder named after
 * itself and removes it at the end.
 */
#include "launcher/image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <zlib.h>

#include "platform/crc32.h"
#include "platform/image.h"

namespace {

namespace fs = std::filesystem;

// The process id and test name keep tests running at the same time apart. Clearing first drops
// files left by a run that stopped early under the same name.
fs::path TestFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path folder = fs::temp_directory_path() /
                    ("corvane-image-" + std::to_string(::getpid()) + "-" + info->name());
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// A picture whose pixel at (x, y) is (x, y, 7, 255), clamped to a byte.
platform::RgbaPixels Gradient(uint32_t w, uint32_t h) {
  platform::RgbaPixels image;
  image.width = w;
  image.height = h;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      image.pixels.insert(image.pixels.end(), {static_cast<uint8_t>(std::min(x, 255u)),
                                               static_cast<uint8_t>(std::min(y, 255u)), 7, 255});
    }
  }
  return image;
}

std::vector<uint8_t> Png(uint32_t w, uint32_t h) {
  return platform::EncodePngRgba(Gradient(w, h));
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // The stream is a temporary, so it is flushed and closed when the statement ends and the file
  // can be read back at once.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST(DecodeImage, AcceptsSidesFromOneTo1024) {
  // The limit is on each side, not the area: 1025 x 10 has few pixels and is still refused, while
  // 1024 x 1024 passes. Bytes in memory and the same bytes in a file must get the same answer.
  struct Case {
    uint32_t w, h;
    bool ok;
  } const cases[] = {{1, 1, true},      {1024, 1024, true},  {1025, 10, false},
                     {10, 1025, false}, {2048, 2048, false}, {300, 200, true}};
  const fs::path folder = TestFolder();
  for (const Case& c : cases) {
    const std::vector<uint8_t> png = Png(c.w, c.h);
    const auto decoded = launcher::DecodeImage(png);
    EXPECT_EQ(decoded.has_value(), c.ok) << c.w << "x" << c.h;
    WriteBytes(folder / "p.png", png);
    EXPECT_EQ(launcher::LoadImageFile(folder / "p.png").has_value(), c.ok) << c.w << "x" << c.h;
    if (decoded) {
      EXPECT_EQ(decoded->width, c.w);
      EXPECT_EQ(decoded->height, c.h);
      EXPECT_EQ(decoded->pixels, Gradient(c.w, c.h).pixels);
    }
  }
  EXPECT_FALSE(launcher::DecodeImage({}));
  EXPECT_FALSE(launcher::LoadImageFile(folder / "missing.png"));
  fs::remove_all(folder);
}

TEST(SquarePhoto, IsTheCentredSquareScaled) {
  const fs::path folder = TestFolder();
  struct Case {
    uint32_t w, h;
    uint32_t x0, y0;  // where the square starts in the source
  } const cases[] = {{300, 200, 50, 0}, {301, 200, 50, 0}, {200, 300, 0, 50}, {1025, 10, 507, 0}};
  // The start is half the spare length, rounded down: 301 - 200 = 101 gives 50, and 1025 - 10 =
  // 1015 gives 507, which the gradient stores as 255. A side of 1025 is accepted here though
  // DecodeImage refuses it.
  for (const Case& c : cases) {
    WriteBytes(folder / "photo.png", Png(c.w, c.h));
    const uint32_t m = std::min(c.w, c.h);
    // Scaled to its own size, the square is the source's pixels unchanged.
    const auto same = launcher::LoadSquarePhoto(folder / "photo.png", m);
    ASSERT_TRUE(same) << c.w << "x" << c.h;
    ASSERT_EQ(same->width, m);
    ASSERT_EQ(same->height, m);
    EXPECT_EQ(same->pixels[0], std::min(c.x0, 255u)) << c.w << "x" << c.h;
    EXPECT_EQ(same->pixels[1], std::min(c.y0, 255u)) << c.w << "x" << c.h;
    // The squares are 200 or 10 pixels wide, so each of these is scaled up.
    const auto scaled = launcher::LoadSquarePhoto(folder / "photo.png", 256);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width, 256u);
    EXPECT_EQ(scaled->pixels.size(), 256u * 256 * 4);
  }
  fs::remove_all(folder);
}

TEST(SavePng, RoundTripsAndReplacesOnlyOnSuccess) {
  const fs::path folder = TestFolder();
  const launcher::RgbaImage image{{255, 0, 0, 255, 0, 0, 255, 128}, 2, 1};
  const fs::path target = folder / "avatar.png";
  // The old content is no PNG, so loading the target afterwards proves it was replaced.
  std::ofstream(target) << "old";
  ASSERT_TRUE(launcher::SavePng(target, image));
  const auto back = launcher::LoadImageFile(target);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, image.pixels);
  EXPECT_EQ(back->width, 2u);
  EXPECT_EQ(back->height, 1u);

  EXPECT_FALSE(launcher::SavePng(folder / "no folder" / "avatar.png", image));
  EXPECT_FALSE(fs::exists(folder / "no folder"));
  // Three bytes where 2 x 1 pixels need eight. The refused save must leave the earlier picture
  // readable.
  const launcher::RgbaImage broken{{1, 2, 3}, 2, 1};
  EXPECT_FALSE(launcher::SavePng(target, broken));
  EXPECT_EQ(launcher::LoadImageFile(target)->pixels, image.pixels);
  fs::remove_all(folder);
}

// A valid grey PNG of width x height black pixels: small on disk, however
// large once decoded.
std::string BlackGreyPng(uint32_t width, uint32_t height) {
  const auto be32 = [](std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out += static_cast<char>((v >> shift) & 0xFF);
  };
  // A chunk's length counts its data alone, while its checksum covers the type and the data.
  const auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type) + data;
    out += typed;
    be32(out, platform::Crc32({reinterpret_cast<const uint8_t*>(typed.data()), typed.size()}));
  };
  std::string header;
  be32(header, width);
  be32(header, height);
  // The explicit length 5 is needed because a plain literal would end at its first zero byte.
  header += std::string("\x08\x00\x00\x00\x00", 5);                 // 8-bit grey, no interlace
  const std::vector<uint8_t> raw(size_t{height} * (width + 1), 0);  // filter 0, black
  // compressBound gives the worst case to allocate; compress2 then overwrites packed_size with the
  // bytes used, and the resize cuts off the rest.
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, raw.data(), raw.size(), 9);
  packed.resize(packed_size);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

// A photo is any file a player picks, or any launcher's avatar.png: one far
// larger than a photo is refused from its header, before it is decoded.
TEST(LauncherImage, APhotoPastTheCapIsRefusedBeforeDecoding) {
  const fs::path folder = TestFolder();
  struct Case {
    uint32_t width, height;
    bool taken;
  };
  // Each refusal tests one limit: 9000 is under the side limit but has too many pixels, while
  // 20000 x 100 is only 2 megapixels and fails on its side.
  const Case cases[] = {
      {4000, 3000, true},   // a 12-megapixel camera's photo
      {9000, 9000, false},  // 81 megapixels
      {20000, 100, false},  // a side past 16384
  };
  for (const Case& c : cases) {
    const fs::path path = folder / "photo.png";
    std::ofstream(path, std::ios::binary) << BlackGreyPng(c.width, c.height);
    const auto photo = launcher::LoadSquarePhoto(path, 256);
    EXPECT_EQ(photo.has_value(), c.taken) << c.width << "x" << c.height;
    if (photo) {
      EXPECT_EQ(photo->width, 256u);
    }
  }
  fs::remove_all(folder);
}

}  // namespace
