// Reading back what the X server shows in a window.
#pragma once

#include <cstdint>

struct SDL_Window;

namespace cindral_test {

// The window's pixel at (x, y) as 0xRRGGBB; 0xFFFFFFFF when it cannot be read.
uint32_t WindowPixel(SDL_Window* window, int x, int y);

}  // namespace cindral_test
