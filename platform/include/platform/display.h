// The machine's displays with their modes, and the frame a desktop window
// adds around its client area.  Read through SDL2's video subsystem, which
// this initialises for the call when nobody has yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct DisplayRect {
  int32_t x = 0;  // desktop coordinates
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct DisplayMode {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits_per_pixel = 0;  // storage bits of one pixel (32 for 8-bit RGB in 4 bytes)
  int32_t refresh_rate = 0;    // Hz; 0 when unknown
};

struct Display {
  std::string name;  // friendly name in UTF-8; empty when unknown
  bool primary = false;
  DisplayRect bounds;
  DisplayRect work_area;  // the bounds less panels and docks
  std::optional<DisplayMode> current_mode;
  std::vector<DisplayMode> modes;  // in the system's order, repeats included
  std::optional<int32_t> dpi;      // effective (scaling) DPI when the system tells it
};

// The displays in the system's order (SDL lists the primary first).  A display
// whose bounds cannot be read is left out; without a video system the list is
// empty.
std::vector<Display> ListDisplays();

struct FrameSize {
  int32_t width = 0;
  int32_t height = 0;
};

// What a decorated, resizable desktop window adds to its client area at `dpi`
// (caption and borders): the largest client area that fits a work area is the
// work area less this.
FrameSize WindowFrameSize(int32_t dpi);

}  // namespace platform
