// Profile avatars: the five built-in drawings, the photo placeholder and the
// ring colours.  Keys are stored
// in the shared store and drawn by every launcher: their texts and the
// order of the built-in ones (the choice numbers) must not change.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace launcher {

struct BuiltInAvatar {
  std::string_view key;
  std::string_view body;  // SVG elements in a 100 x 100 view box
};
// The choice numbers are the indexes; -1 is the photo.
extern const std::array<BuiltInAvatar, 5> kBuiltInAvatars;
inline constexpr float kAvatarViewBox = 100.0f;
inline constexpr std::string_view kPhotoAvatarKey = "photo";
// A grey head and shoulders on slate, for "photo" without a picture.
extern const std::string_view kPhotoPlaceholder;
// The side of a profile's avatar.png, and its file name in the profile folder.
inline constexpr uint32_t kPhotoSide = 256;
inline constexpr std::string_view kPhotoFileName = "avatar.png";

// The ring colours by a profile's colour number, 0xRRGGBB.
inline constexpr std::array<uint32_t, 6> kProfileColors = {0x4fc1b5, 0xf07b6b, 0xa48bf0,
                                                           0xe8c547, 0x5bb8f2, 0xf28ab2};
// The colour number clamped to the table.
int ProfileColorIndex(int32_t color);

// The built-in avatar a key draws: the one of that exact key, else the fox
// (unknown keys, other cases and the empty key alike).  Not for "photo".
const BuiltInAvatar& BuiltInAvatarOf(std::string_view key);
// The choice number of a key: -1 for "photo", the built-in index, 0 else.
int AvatarChoiceOf(std::string_view key);
// The key of a choice number: "photo" for -1, the built-in key, else "fox".
std::string_view AvatarKeyOf(int choice);

// The ring's width around the picture, in points, for an avatar of `size`
// points.
float AvatarInset(float size);

}  // namespace launcher
