// Test helpers on the X display: the screen's pixels as a PNG, whether a
// window of a title is mapped, the keyboard focus, and key presses through the XTEST extension.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "../support/wait.h"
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

// The atoms and the cardinal of a window's property (empty when unset).
inline std::vector<unsigned long> WindowProperty(Display* display, Window window,
                                                 const char* name) {
  std::vector<unsigned long> values;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 16, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      values.assign(longs, longs + count);
    }
    XFree(data);
  }
  return values;
}

// A window's title (WM_NAME), in whichever encoding it was set.
inline std::string WindowTitle(Display* display, Window window) {
  std::string title;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 8) title.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return title;
}

// What a looked-for window must be besides mapped and titled.
struct WindowKind {
  int64_t pid = -1;     // its _NET_WM_PID, when not -1
  bool dialog = false;  // a dialog (a message box) rather than a normal window
};

// A mapped (viewable) top-level window with this title and kind, or None.
inline Window FindMappedWindow(Display* display, std::string_view title, WindowKind kind = {}) {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = None;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    return None;
  const Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  for (unsigned int i = 0; i < count && found == None; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable) {
      continue;
    }
    if (WindowTitle(display, children[i]) != title) continue;
    const std::vector<unsigned long> types =
        WindowProperty(display, children[i], "_NET_WM_WINDOW_TYPE");
    const bool is_dialog = std::find(types.begin(), types.end(), dialog) != types.end();
    if (is_dialog != kind.dialog) continue;
    if (kind.pid >= 0) {
      const std::vector<unsigned long> pid = WindowProperty(display, children[i], "_NET_WM_PID");
      if (pid.empty() || pid[0] != static_cast<unsigned long>(kind.pid)) continue;
    }
    found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Whether the keyboard goes to `window` (or to one of its children).
inline bool HasInputFocus(Display* display, Window window) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  while (focus != None && focus != PointerRoot) {
    if (focus == window) return true;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
    if (children != nullptr) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

// Gives `window` the keyboard (the display has no window manager to do it);
// the server has done so when this returns.
inline void SetInputFocus(Display* display, Window window) {
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
}

// How long a box may take to go once answered before it is answered again.
inline constexpr std::chrono::seconds kBoxAnswerTime{30};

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
  static constexpr unsigned long kPressAfterMs = 5;
  // A key pressed and let go, on whatever has the keyboard focus.  The
  // press comes a few milliseconds after whatever the test sent before, as a
  // finger's does: SDL takes a release followed at once by a press of the
  // same key for the keyboard's auto-repeat, drops the release and reports
  // the press as a repeat, which neither a text field nor a page acts on (the
  // test then pressed the key again after kPressTime).
  void PressKey(Display* display, KeySym symbol) const {
    const unsigned int code = XKeysymToKeycode(display, symbol);
    key(display, code, True, kPressAfterMs);
    key(display, code, False, 30);
    XSync(display, False);
  }
  // Keys pressed and let go one after the other at once, as a quick
  // player's fingers do: they reach the window together.
  void PressKeys(Display* display, std::initializer_list<KeySym> symbols) const {
    for (const KeySym symbol : symbols) {
      const unsigned int code = XKeysymToKeycode(display, symbol);
      key(display, code, True, 0);
      key(display, code, False, 0);
    }
    XSync(display, False);
  }
  void MovePointer(Display* display, int x, int y) const {
    motion(display, -1, x, y, 0);
    XFlush(display);
  }
};

// Waits for a message box of this title and answers it with its default
// button (Return) as a player would; true once the box has gone.  A press
// is tried again only when the box is still there long after it.
inline bool AnswerBox(Display* display, const FakeInput& input, std::string_view title,
                      std::chrono::milliseconds limit = test_support::kPatience) {
  const test_support::Deadline deadline(limit);
  const auto left = [&] { return deadline.Left(); };
  const auto box = [&] { return FindMappedWindow(display, title, {.dialog = true}); };
  if (!input.Available() || !test_support::WaitFor([&] { return box() != None; }, left()))
    return false;
  while (!deadline.Passed()) {
    const Window shown = box();
    if (shown == None) return true;
    SetInputFocus(display, shown);
    if (HasInputFocus(display, shown)) input.PressKey(display, XK_Return);
    test_support::WaitFor([&] { return box() != shown; },
                          std::min<std::chrono::milliseconds>(left(), kBoxAnswerTime));
  }
  return box() == None;
}

}  // namespace launcher_test
