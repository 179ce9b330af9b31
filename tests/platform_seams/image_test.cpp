/*
 * Checks PNG encoding and decoding, reading an image's size without its pixels, and scaling part
 * of an image. Pixels are rows of four bytes each, and bad input must give an empty result.
 */
#include "platform/image.h"

#include <gtest/gtest.h>

namespace {

// Makes an image of one colour whose pixel count agrees with its size.
platform::RgbaPixels Solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
  platform::RgbaPixels image;
  image.width = w;
  image.height = h;
  for (uint32_t i = 0; i < w * h; ++i)
    image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
  return image;
}

TEST(HostImage, PngRoundTripKeepsEveryByte) {
  platform::RgbaPixels image;
  image.width = 3;
  image.height = 2;
  // Some pixels have colour under zero or partial alpha; they come back unchanged only if nothing
  // multiplies colour by alpha on the way.
  image.pixels = {255, 0, 0, 255, 0,   0,   255, 128, 1, 2, 3, 0,
                  9,   8, 7, 6,   255, 255, 255, 255, 0, 0, 0, 0};
  const std::vector<uint8_t> png = platform::EncodePngRgba(image);
  ASSERT_GE(png.size(), 8u);
  // The PNG signature is eight bytes long, with the letters "PNG" from its second byte.
  EXPECT_EQ(png[1], 'P');
  const auto size = platform::PeekImageSize(png);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 3u);
  EXPECT_EQ(size->height, 2u);
  const auto back = platform::DecodeImageRgba(png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 3u);
  EXPECT_EQ(back->height, 2u);
  EXPECT_EQ(back->pixels, image.pixels);
}

TEST(HostImage, BadInputGivesNothing) {
  const std::vector<uint8_t> garbage = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_FALSE(platform::DecodeImageRgba({}));
  EXPECT_FALSE(platform::DecodeImageRgba(garbage));
  EXPECT_FALSE(platform::PeekImageSize(garbage));
  std::vector<uint8_t> cut = platform::EncodePngRgba(Solid(4, 4, {1, 2, 3, 4}));
  // The start of the file stays valid, so the decoder must notice that the data ends early.
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(platform::DecodeImageRgba(cut));

  platform::RgbaPixels mismatched = Solid(2, 2, {0, 0, 0, 0});
  // A 3 by 2 image needs 24 bytes, but the pixels hold only 16.
  mismatched.width = 3;
  EXPECT_TRUE(platform::EncodePngRgba(mismatched).empty());
  EXPECT_TRUE(platform::EncodePngRgba(platform::RgbaPixels{}).empty());
}

TEST(HostImage, ScalingTakesTheRectangleAndRefusesOneOutside) {
  // Left half red, right half blue: the right half scaled up stays blue.
  platform::RgbaPixels image = Solid(4, 2, {255, 0, 0, 255});
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 2; x < 4; ++x) {
      // The row is 4 pixels wide and a pixel has 4 bytes: x = 2, y = 1 starts at byte 24. Green
      // and alpha already have the right values.
      uint8_t* p = &image.pixels[(y * 4 + x) * 4];
      p[0] = 0;
      p[2] = 255;
    }
  }
  const auto scaled = platform::ScaleImageRgba(image, 2, 0, 2, 2, 8, 8);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->width, 8u);
  EXPECT_EQ(scaled->pixels.size(), 8u * 8 * 4);
  // Red next to the rectangle's left edge must not bleed in through smoothing, so each pixel is
  // checked exactly.
  for (size_t i = 0; i < scaled->pixels.size(); i += 4) {
    ASSERT_EQ(scaled->pixels[i], 0) << i;
    ASSERT_EQ(scaled->pixels[i + 2], 255) << i;
  }
  // Columns 3 and 4 are asked for, but the last column is 3. The next two calls have an empty
  // source and an empty target.
  EXPECT_FALSE(platform::ScaleImageRgba(image, 3, 0, 2, 2, 8, 8));
  EXPECT_FALSE(platform::ScaleImageRgba(image, 0, 0, 0, 2, 8, 8));
  EXPECT_FALSE(platform::ScaleImageRgba(image, 0, 0, 2, 2, 0, 8));
}

}  // namespace
