#include "launcher/profiles/avatars.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/profiles/page/profile_textures.h"
#include "launcher/shell/icons.h"

namespace launcher {
namespace {

TEST(Avatars, KeysChoicesColoursAndRingWidths) {
  const char* keys[] = {"fox", "owl", "robot", "cat", "skull"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(kBuiltInAvatars[static_cast<size_t>(i)].key, keys[i]);
    EXPECT_EQ(AvatarChoiceOf(keys[i]), i);
    EXPECT_EQ(AvatarKeyOf(i), keys[i]);
    EXPECT_EQ(BuiltInAvatarOf(keys[i]).key, keys[i]);
  }
  EXPECT_EQ(AvatarChoiceOf("photo"), -1);
  EXPECT_EQ(AvatarKeyOf(-1), "photo");
  // Unknown keys, another case and the empty key are the fox.
  for (const char* key : {"Fox", "", "dragon", "photo "}) {
    EXPECT_EQ(BuiltInAvatarOf(key).key, "fox") << key;
    EXPECT_EQ(AvatarChoiceOf(key), 0) << key;
  }
  EXPECT_EQ(AvatarKeyOf(5), "fox");
  EXPECT_EQ(AvatarKeyOf(-2), "fox");

  EXPECT_EQ(kProfileColors[ProfileColorIndex(7)], 0xf28ab2u);   // pink
  EXPECT_EQ(kProfileColors[ProfileColorIndex(-3)], 0x4fc1b5u);  // teal
  EXPECT_EQ(kProfileColors[ProfileColorIndex(3)], 0xe8c547u);

  const struct {
    float size;
    float inset;
  } rings[] = {{20, 2}, {47, 2}, {47.9f, 2}, {48, 3}, {72, 3}, {96, 3}, {97, 4}, {160, 4}};
  for (const auto& ring : rings)
    EXPECT_EQ(AvatarInset(ring.size), ring.inset) << ring.size;
}

// Every drawing is a valid SVG body of the 100 x 100 view box: it rasterises
// (without a UI there is no texture, but the size comes back).  Left out on
// Windows, whose build has no SVG renderer yet.
#ifndef _WIN32
TEST(Avatars, EveryDrawingParses) {
  std::vector<std::string_view> bodies = {kPhotoPlaceholder};
  for (const BuiltInAvatar& avatar : kBuiltInAvatars)
    bodies.push_back(avatar.body);
  for (const std::string_view body : bodies) {
    const std::string document =
        "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100' viewBox='0 0 100 100'>" +
        std::string(body) + "</svg>";
    const SvgTexture raster = RasterizeSvg(document, 64, 64, 0.64f, 0, 0);
    EXPECT_EQ(raster.width, 64) << body;
    EXPECT_EQ(raster.height, 64) << body;
  }
  EXPECT_EQ(RasterizeSvg("<svg", 64, 64, 1, 0, 0).width, 0);  // the check can fail
}
#endif

// A photo slot without a UI holds the picture and no texture; emptied, it
// holds neither.
TEST(Avatars, APhotoSlotHoldsItsPicture) {
  PhotoSlot slot;
  RgbaImage image;
  image.width = 256;
  image.height = 256;
  image.pixels.assign(256 * 256 * 4, 7);
  SetPhotoSlot(slot, image);
  ASSERT_TRUE(slot.image);
  EXPECT_EQ(slot.image->width, 256u);
  SetPhotoSlot(slot, std::nullopt);
  EXPECT_FALSE(slot.image);
  EXPECT_EQ(slot.texture, nullptr);
}

}  // namespace
}  // namespace launcher
