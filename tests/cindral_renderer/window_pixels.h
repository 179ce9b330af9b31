// Reading back what the X server shows in a window.
#pragma once

#include <cstdint>
#include <vector>

struct SDL_Window;

namespace cindral_test {

// The window's pixel at (x, y) as 0xRRGGBB, raised above the others first;
// 0xFFFFFFFF when it cannot be read.
uint32_t WindowPixel(SDL_Window* window, int x, int y);
// The window's pixels (width x height from its top left) as 0xRRGGBB, row
// by row; empty when they cannot be read.
std::vector<uint32_t> WindowImage(SDL_Window* window, int width, int height);
// The centre pixel of the mapped window with this title on the display
// (another program's included), raised above the others first; 0xFFFFFFFF
// when there is none.  Parallel tests share the display, and a window under
// another one shows that one's pixels.
uint32_t CentrePixelOfWindowTitled(const char* title);
// The whole of that window as 0xRRGGBB, row by row, with its size; empty
// when there is none.
std::vector<uint32_t> ImageOfWindowTitled(const char* title, int& width, int& height);

}  // namespace cindral_test
