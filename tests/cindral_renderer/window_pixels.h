// Reading back what the X server shows in a window.
#pragma once

#include <cstdint>

struct SDL_Window;

namespace cindral_test {

// The window's pixel at (x, y) as 0xRRGGBB; 0xFFFFFFFF when it cannot be read.
uint32_t WindowPixel(SDL_Window* window, int x, int y);
// The centre pixel of the first mapped window of this size on the display
// (another program's included); 0xFFFFFFFF when there is none.
uint32_t CentrePixelOfWindowSized(int width, int height);

}  // namespace cindral_test
