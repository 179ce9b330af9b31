// The UI kit's line icons: 24 x 24 drawings in white, tinted when drawn.
// Numbers 1..43; 0 and numbers above 43 draw nothing.
#pragma once

#include <cstdint>

#include <imgui.h>

namespace launcher {

enum class Icon : int {
  kNone = 0,
  kPlay = 1,
  kTrophy = 2,
  kGamepad = 3,
  kSliders = 4,
  kRedo = 5,
  kUndo = 6,
  kHeart = 7,
  kBadge = 8,
  kCheck = 9,
  kArrowRight = 10,
  kArrowLeft = 11,
  kArrowUp = 12,
  kArrowDown = 13,
  kChevronDown = 14,
  kLock = 15,
  kLogOut = 16,
  kDisc = 17,
  kFolder = 18,
  kDrive = 19,
  kUpload = 20,
  kAlert = 21,
  kMouse = 22,
  kKeyboard = 23,
  kCross = 24,
  kCircle = 25,
  kSquare = 26,
  kTriangle = 27,
  kPackage = 28,
  kTrash = 29,
  kGuitar = 30,
  kDrumKit = 31,
  kCamera = 32,
  kClose = 33,
  kChevronUp = 34,
  kPencil = 35,
  kPin = 36,
  kInfo = 37,
  kPlus = 38,
  kClock = 39,
  kFlame = 40,
  kChevronRight = 41,
  kChevronLeft = 42,
  kMicrophone = 43,
};

inline constexpr int kIconCount = 43;

// Draws the icon with its top-left at `position` (pixels), `size` points
// square, tinted with `colour`; strokes `stroke_width` units of the 24-unit
// drawing wide, or filled.
void DrawIcon(Icon icon, ImVec2 position, float size, uint32_t colour, float stroke_width,
              bool filled);

}  // namespace launcher
