// Kept apart: the X11 headers define names (None, Bool, Status) that clash
// with the renderer's.
#include "window_pixels.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace cindral_test {

// Reads one pixel as 0xRRGGBB over SDL's own X connection. Failure gives 0xFFFFFFFF, which no real
// pixel can equal because the top byte is masked off: a raw 0xFF336699 comes back as 0x336699. The
// point must lie inside the window, as XGetImage raises a BadMatch error outside it.
uint32_t WindowPixel(SDL_Window* window, int x, int y) {
  SDL_SysWMinfo info;
  // SDL checks this version before it fills the struct, so it has to be set ahead of the call.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0xFFFFFFFF;
  // X leaves the contents of covered parts undefined in XGetImage, so the window is raised first;
  // the sync waits until the server has handled that, and False keeps queued events for SDL.
  XRaiseWindow(info.info.x11.display, info.info.x11.window);
  XSync(info.info.x11.display, False);
  XImage* image =
      XGetImage(info.info.x11.display, info.info.x11.window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0xFFFFFFFF;
  const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

// Rows run from the top without padding, so pixel (x, y) is at y * width + x. An empty vector
// means failure, so callers check the size before indexing. Unlike WindowPixel, this does not
// raise the window.
std::vector<uint32_t> WindowImage(SDL_Window* window, int width, int height) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
  XSync(info.info.x11.display, False);
  XImage* image =
      XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, static_cast<unsigned>(width),
                static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return {};
  std::vector<uint32_t> pixels;
  pixels.reserve(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
  }
  XDestroyImage(image);
  return pixels;
}

namespace {

// The first viewable window with this title under `window`; 0 when none.
Window FindTitled(Display* display, Window window, const char* title) {
  char* name = nullptr;
  XWindowAttributes attributes;
  if (XFetchName(display, window, &name) && name) {
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    // A match that is not viewable does not end the search: its children and then its siblings are
    // still tried.
    if (match && XGetWindowAttributes(display, window, &attributes) &&
        attributes.map_state == IsViewable) {
      return window;
    }
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    // Depth first, stopping at the first hit; 0 works as "not found" because no X window has that
    // id.
    for (unsigned int i = 0; i < count && found == 0; ++i)
      found = FindTitled(display, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

// Walks the tree as FindTitled does, but reads the centre pixel at the match: (640, 360) for a
// 1280 x 720 window.
uint32_t FindAndRead(Display* display, Window window, const char* title) {
  char* name = nullptr;
  XWindowAttributes attributes;
  if (XFetchName(display, window, &name) && name) {
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match && XGetWindowAttributes(display, window, &attributes) &&
        attributes.map_state == IsViewable) {
      XRaiseWindow(display, window);
      XSync(display, False);
      XImage* image = XGetImage(display, window, attributes.width / 2, attributes.height / 2, 1, 1,
                                AllPlanes, ZPixmap);
      // The same value as "not found", so the callers up the tree go on to the next sibling.
      if (!image) return 0xFFFFFFFF;
      const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
      XDestroyImage(image);
      return pixel;
    }
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  uint32_t found = 0xFFFFFFFF;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && found == 0xFFFFFFFF; ++i) {
      found = FindAndRead(display, children[i], title);
    }
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

// Opens a connection of its own, so the window may belong to another process.
uint32_t CentrePixelOfWindowTitled(const char* title) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0xFFFFFFFF;
  const uint32_t pixel = FindAndRead(display, DefaultRootWindow(display), title);
  XCloseDisplay(display);
  return pixel;
}

std::vector<uint32_t> ImageOfWindowTitled(const char* title, int& width, int& height) {
  std::vector<uint32_t> pixels;
  // Both sizes stay 0 unless an image was really read, so they always agree with the length of the
  // returned vector.
  width = height = 0;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return pixels;
  XWindowAttributes attributes;
  const Window window = FindTitled(display, DefaultRootWindow(display), title);
  if (window && XGetWindowAttributes(display, window, &attributes)) {
    XRaiseWindow(display, window);
    XSync(display, False);
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image) {
      width = attributes.width;
      height = attributes.height;
      pixels.reserve(static_cast<size_t>(width) * height);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
          pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
      }
      XDestroyImage(image);
    }
  }
  XCloseDisplay(display);
  return pixels;
}

}  // namespace cindral_test
