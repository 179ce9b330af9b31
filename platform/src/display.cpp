#include <SDL2/SDL.h>

#include "platform/display.h"

namespace platform {
namespace {

DisplayRect ToRect(const SDL_Rect& r) {
  return {r.x, r.y, r.w, r.h};
}

DisplayMode ToMode(const SDL_DisplayMode& m) {
  // Windows counts the storage of a pixel: 8-bit RGB held in 4 bytes is a
  // 32-bit mode, although SDL names it 24 bits of colour.
  return {m.w, m.h, static_cast<int32_t>(SDL_BYTESPERPIXEL(m.format)) * 8, m.refresh_rate};
}

// Keeps SDL's video subsystem up for the listing; SDL counts its users, so a
// launcher that already started it keeps it afterwards.
class VideoSubsystem {
 public:
  VideoSubsystem() : ok_(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {}
  ~VideoSubsystem() {
    if (ok_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  VideoSubsystem(const VideoSubsystem&) = delete;
  VideoSubsystem& operator=(const VideoSubsystem&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace

std::vector<Display> ListDisplays() {
  std::vector<Display> displays;
  const VideoSubsystem video;
  if (!video.ok()) return displays;
  const int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    Display display;
    display.bounds = ToRect(bounds);
    SDL_Rect usable;
    display.work_area =
        SDL_GetDisplayUsableBounds(i, &usable) == 0 ? ToRect(usable) : display.bounds;
    // SDL puts the primary display first on every platform it supports.
    display.primary = i == 0;
    if (const char* name = SDL_GetDisplayName(i)) display.name = name;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(i, &mode) == 0) display.current_mode = ToMode(mode);
    const int modes = SDL_GetNumDisplayModes(i);
    for (int m = 0; m < modes; ++m) {
      if (SDL_GetDisplayMode(i, m, &mode) != 0) break;
      display.modes.push_back(ToMode(mode));
    }
    // SDL_GetDisplayDPI gives the panel's physical density, not the desktop's
    // scaling, so the effective DPI stays unknown here.
    displays.push_back(std::move(display));
  }
  return displays;
}

FrameSize WindowFrameSize(int32_t dpi) {
  // Window managers draw their own frames and report them only for a mapped
  // window.  The frame of a common decorated window at 96 DPI (8-pixel
  // borders, a 23-pixel caption), scaled to the DPI, keeps every size we
  // offer inside the work area.
  if (dpi <= 0) dpi = 96;
  const auto scale = [dpi](int32_t v) { return static_cast<int32_t>((v * dpi + 48) / 96); };
  return {scale(16), scale(39)};
}

}  // namespace platform
