// The built-in avatars and the helpers that pick and size them.
#include "launcher/profiles/avatars.h"

#include <algorithm>

namespace launcher {

// The position in this array is the avatar's choice number and the key is what a profile stores,
// so renaming a key turns existing profiles to the fox. The first entry serves as the fallback
// throughout. Each body holds bare SVG elements on a 100 by 100 field, without an svg root, and
// starts with a rectangle that fills the background. AvatarTiles counts on exactly five entries,
// with the photo's tile following them.
const std::array<BuiltInAvatar, 5> kBuiltInAvatars = {{
    {"fox",
     "<rect width='100' height='100' fill='#2E3B4E'/>"
     "<path d='M20 14 L42 38 L16 50 Z' fill='#F08A3C'/>"
     "<path d='M80 14 L58 38 L84 50 Z' fill='#F08A3C'/>"
     "<path d='M24 24 L36 38 L22 44 Z' fill='#5A2A12'/>"
     "<path d='M76 24 L64 38 L78 44 Z' fill='#5A2A12'/>"
     "<path d='M16 46 Q18 30 50 30 Q82 30 84 46 Q80 66 50 86 Q20 66 16 46 Z' fill='#F08A3C'/>"
     "<path d='M32 62 Q50 54 68 62 Q62 78 50 86 Q38 78 32 62 Z' fill='#F4EDE4'/>"
     "<circle cx='37' cy='50' r='4.5' fill='#1A1A1A'/>"
     "<circle cx='63' cy='50' r='4.5' fill='#1A1A1A'/>"
     "<ellipse cx='50' cy='68' rx='5' ry='3.5' fill='#1A1A1A'/>"},
    {"owl",
     "<rect width='100' height='100' fill='#3B2F5C'/>"
     "<path d='M24 18 L40 32 L22 38 Z' fill='#8E7BD6'/>"
     "<path d='M76 18 L60 32 L78 38 Z' fill='#8E7BD6'/>"
     "<ellipse cx='50' cy='60' rx='30' ry='32' fill='#8E7BD6'/>"
     "<ellipse cx='50' cy='72' rx='18' ry='17' fill='#B8AAEB'/>"
     "<circle cx='38' cy='47' r='10' fill='#F4EDE4'/>"
     "<circle cx='62' cy='47' r='10' fill='#F4EDE4'/>"
     "<circle cx='38' cy='47' r='4.5' fill='#1A1A1A'/>"
     "<circle cx='62' cy='47' r='4.5' fill='#1A1A1A'/>"
     "<path d='M45 55 L55 55 L50 64 Z' fill='#F2C14E'/>"},
    {"robot",
     "<rect width='100' height='100' fill='#1F4A47'/>"
     "<rect x='48' y='17' width='4' height='13' fill='#9FE3D6'/>"
     "<circle cx='50' cy='15' r='5' fill='#F2894B'/>"
     "<rect x='13' y='44' width='11' height='20' rx='3' fill='#6FBFB2'/>"
     "<rect x='76' y='44' width='11' height='20' rx='3' fill='#6FBFB2'/>"
     "<rect x='22' y='29' width='56' height='50' rx='13' fill='#9FE3D6'/>"
     "<circle cx='38' cy='49' r='6' fill='#13302E'/>"
     "<circle cx='62' cy='49' r='6' fill='#13302E'/>"
     "<rect x='36' y='63' width='28' height='6' rx='3' fill='#13302E'/>"},
    {"cat",
     "<rect width='100' height='100' fill='#4A2A3A'/>"
     "<path d='M20 16 L44 36 L18 52 Z' fill='#F28AB2'/>"
     "<path d='M80 16 L56 36 L82 52 Z' fill='#F28AB2'/>"
     "<path d='M25 26 L37 37 L24 45 Z' fill='#B8507A'/>"
     "<path d='M75 26 L63 37 L76 45 Z' fill='#B8507A'/>"
     "<circle cx='50' cy='57' r='30' fill='#F28AB2'/>"
     "<ellipse cx='39' cy='53' rx='4' ry='6' fill='#1A1A1A'/>"
     "<ellipse cx='61' cy='53' rx='4' ry='6' fill='#1A1A1A'/>"
     "<path d='M46 64 L54 64 L50 69 Z' fill='#7A2B4A'/>"
     "<g stroke='#F4EDE4' stroke-width='2' stroke-linecap='round' fill='none'>"
     "<path d='M40 67 L22 63'/><path d='M40 71 L22 75'/>"
     "<path d='M60 67 L78 63'/><path d='M60 71 L78 75'/></g>"},
    {"skull",
     "<rect width='100' height='100' fill='#2A2A2E'/>"
     "<path d='M50 14 C28 14 18 30 18 47 C18 59 24 65 30 67 L30 74 L70 74 L70 67 "
     "C76 65 82 59 82 47 C82 30 72 14 50 14 Z' fill='#EDE6D6'/>"
     "<rect x='33' y='70' width='34' height='16' rx='5' fill='#EDE6D6'/>"
     "<circle cx='37' cy='47' r='8.5' fill='#2A2A2E'/>"
     "<circle cx='63' cy='47' r='8.5' fill='#2A2A2E'/>"
     "<path d='M50 55 L45 64 L55 64 Z' fill='#2A2A2E'/>"
     "<g stroke='#2A2A2E' stroke-width='2.5' fill='none'>"
     "<path d='M42 74 V86'/><path d='M50 74 V86'/><path d='M58 74 V86'/></g>"},
}};

// Stands in for a profile whose key says photo while no texture is at hand; it is drawn on the
// same 100 by 100 field as the avatars.
const std::string_view kPhotoPlaceholder =
    "<rect width='100' height='100' fill='#3A4150'/>"
    "<circle cx='50' cy='40' r='17' fill='#9AA3B2'/>"
    "<path d='M16 100 Q18 64 50 64 Q82 64 84 100 Z' fill='#9AA3B2'/>";

// Brings a stored number into the palette's range, so that DrawAvatar can index with it directly:
// -3 gives 0, and a number past the end gives the last colour.
int ProfileColorIndex(int32_t color) {
  return std::clamp<int32_t>(color, 0, static_cast<int32_t>(kProfileColors.size()) - 1);
}

// Always finds a drawing: an unknown or empty key gives the fox. The reference points into the
// constant array, so it stays valid.
const BuiltInAvatar& BuiltInAvatarOf(std::string_view key) {
  for (const BuiltInAvatar& avatar : kBuiltInAvatars)
    if (avatar.key == key) return avatar;
  return kBuiltInAvatars[0];
}

// The inverse of AvatarKeyOf: "owl" gives 1, the photo's key gives -1, and an unknown key gives 0,
// the same fox that BuiltInAvatarOf falls back to.
int AvatarChoiceOf(std::string_view key) {
  if (key == kPhotoAvatarKey) return -1;
  for (size_t i = 0; i < kBuiltInAvatars.size(); ++i)
    if (kBuiltInAvatars[i].key == key) return static_cast<int>(i);
  return 0;
}

std::string_view AvatarKeyOf(int choice) {
  // Tested before the range check, which would otherwise turn the photo's -1 into the fox. Other
  // numbers outside the array do become the fox.
  if (choice == -1) return kPhotoAvatarKey;
  if (choice < 0 || choice >= static_cast<int>(kBuiltInAvatars.size()))
    return kBuiltInAvatars[0].key;
  return kBuiltInAvatars[static_cast<size_t>(choice)].key;
}

// Takes and returns unscaled points, leaving the scaling to the caller. The steps are 2 below 48,
// 3 from 48 up to and including 96, and 4 above, so the 72-point preview in the create dialog gets
// a ring of 3.
float AvatarInset(float size) {
  if (size < 48.0f) return 2.0f;
  if (size <= 96.0f) return 3.0f;
  return 4.0f;
}

}  // namespace launcher
