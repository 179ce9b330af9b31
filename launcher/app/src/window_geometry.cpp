// The launcher window's size: the monitor's scale, the first size for a
// saved one, and the size saved at close.
#include <algorithm>
#include <cmath>

#include "launcher/app/entry.h"

namespace launcher {

float DpiScale(float dpi) {
  if (!(dpi >= 24.0f && dpi <= 960.0f)) return 1.0f;
  return dpi / 96.0f;
}

WindowSize InitialWindowSize(int saved_width, int saved_height, float s, int work_width,
                             int work_height) {
  int points_w = saved_width, points_h = saved_height;
  if (points_w < 1 || points_h < 1) points_w = 1280, points_h = 760;
  const double pw = points_w * static_cast<double>(s);
  const double ph = points_h * static_cast<double>(s);
  const double f = std::min({1.0, 0.92 * work_width / pw, 0.92 * work_height / ph});
  WindowSize size;
  size.width = static_cast<int>(
      std::max(std::trunc(pw * f), std::trunc(std::min<double>(work_width, 1000.0 * s))));
  size.height = static_cast<int>(
      std::max(std::trunc(ph * f), std::trunc(std::min<double>(work_height, 600.0 * s))));
  return size;
}

void StoreWindowGeometry(SDL_Window* window, float dpi_scale, Options& options) {
  if (window == nullptr) return;
  const uint32_t flags = SDL_GetWindowFlags(window);
  options.launcher_ui_maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
  // A borderless window stands in for fullscreen where no window manager runs.
  if (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED |
               SDL_WINDOW_MAXIMIZED | SDL_WINDOW_BORDERLESS)) {
    return;
  }
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  options.launcher_ui_width = static_cast<int32_t>(std::lround(w / dpi_scale));
  options.launcher_ui_height = static_cast<int32_t>(std::lround(h / dpi_scale));
}

}  // namespace launcher
