// Test helpers on the X display: the screen's pixels as a PNG, whether a
// window of a title is mapped, and key presses through the XTEST extension.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "launcher/image.h"

namespace launcher_test {

// The whole screen as straight RGBA.
inline launcher::RgbaImage CaptureScreen(Display* display) {
  launcher::RgbaImage image;
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* shot =
      XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (shot == nullptr) return image;
  image.width = static_cast<uint32_t>(attributes.width);
  image.height = static_cast<uint32_t>(attributes.height);
  image.pixels.resize(size_t{image.width} * image.height * 4);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const unsigned long pixel = XGetPixel(shot, static_cast<int>(x), static_cast<int>(y));
      uint8_t* out = &image.pixels[(size_t{y} * image.width + x) * 4];
      out[0] = static_cast<uint8_t>((pixel >> 16) & 0xff);
      out[1] = static_cast<uint8_t>((pixel >> 8) & 0xff);
      out[2] = static_cast<uint8_t>(pixel & 0xff);
      out[3] = 0xff;
    }
  }
  XDestroyImage(shot);
  return image;
}

// A mapped (viewable) top-level window with this title, or None.
inline Window FindMappedWindow(Display* display, std::string_view title) {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = None;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    return None;
  for (unsigned int i = 0; i < count && found == None; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable) {
      continue;
    }
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name != nullptr) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// XTEST's key and pointer events, looked up at run time (the library has no
// development files here).
struct FakeInput {
  using KeyFn = int (*)(Display*, unsigned int, int, unsigned long);
  using MotionFn = int (*)(Display*, int, int, int, unsigned long);
  KeyFn key = nullptr;
  MotionFn motion = nullptr;

  FakeInput() {
    if (void* library = dlopen("libXtst.so.6", RTLD_NOW)) {
      key = reinterpret_cast<KeyFn>(dlsym(library, "XTestFakeKeyEvent"));
      motion = reinterpret_cast<MotionFn>(dlsym(library, "XTestFakeMotionEvent"));
    }
  }
  bool Available() const { return key != nullptr && motion != nullptr; }
  void PressKey(Display* display, KeySym symbol) const {
    const unsigned int code = XKeysymToKeycode(display, symbol);
    key(display, code, True, 0);
    key(display, code, False, 30);
    XFlush(display);
  }
  void MovePointer(Display* display, int x, int y) const {
    motion(display, -1, x, y, 0);
    XFlush(display);
  }
};

}  // namespace launcher_test
