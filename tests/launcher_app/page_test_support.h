// What the page tests of the real launcher share beyond its session: mouse
// clicks, the options file read back with the launcher's own reader, the
// places of the settings pages' rows in the window, and regions of a
// screenshot.
#pragma once

#include "launcher_session.h"

#include <X11/keysym.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "launcher/image.h"
#include "launcher/options/options_file.h"

namespace launcher_test {

using namespace std::chrono_literals;

// A left click through XTEST at a point of the launcher's window.
inline void ClickAt(const LauncherSession& session, int x, int y) {
  using ButtonFn = int (*)(Display*, unsigned int, int, unsigned long);
  static const ButtonFn button = [] {
    void* library = dlopen("libXtst.so.6", RTLD_NOW);
    return library != nullptr ? reinterpret_cast<ButtonFn>(dlsym(library, "XTestFakeButtonEvent"))
                              : nullptr;
  }();
  ASSERT_NE(button, nullptr);
  XWindowAttributes attributes;
  XGetWindowAttributes(session.display, session.LauncherWindow(), &attributes);
  session.input.MovePointer(session.display, attributes.x + x, attributes.y + y);
  button(session.display, 1, True, 0);
  button(session.display, 1, False, 30);
  XFlush(session.display);
}

// A right click through XTEST at a point of the launcher's window.
inline void RightClickAt(const LauncherSession& session, int x, int y) {
  using ButtonFn = int (*)(Display*, unsigned int, int, unsigned long);
  static const ButtonFn button = [] {
    void* library = dlopen("libXtst.so.6", RTLD_NOW);
    return library != nullptr ? reinterpret_cast<ButtonFn>(dlsym(library, "XTestFakeButtonEvent"))
                              : nullptr;
  }();
  ASSERT_NE(button, nullptr);
  XWindowAttributes attributes;
  XGetWindowAttributes(session.display, session.LauncherWindow(), &attributes);
  session.input.MovePointer(session.display, attributes.x + x, attributes.y + y);
  button(session.display, 3, True, 0);
  button(session.display, 3, False, 30);
  XFlush(session.display);
}

// Asks a window to close, as a window manager's close button does.
inline void CloseWindow(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// The options file as the launcher reads it at start.
inline launcher::Options::Values ReadOptions(const std::filesystem::path& folder) {
  launcher::OptionsMap map;
  launcher::ReadOptionsFile(folder / "tamba_options.toml", map);
  return launcher::ParseOptions(map, 96);
}

// Whether the options file holds what `holds` asks for.
template <typename F>
bool Holds(const std::filesystem::path& folder, F holds) {
  return holds(ReadOptions(folder));
}

// Waits until the options file holds what `holds` asks for.
template <typename F>
bool WaitForOptions(const std::filesystem::path& folder, F holds,
                    std::chrono::milliseconds limit = 30s) {
  return WaitFor([&] { return holds(ReadOptions(folder)); }, limit);
}

inline size_t LogCount(const LauncherSession& session, const std::string& line) {
  const std::string log = session.Log();
  size_t found = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
    ++found;
  return found;
}

// Does `act` until `done` holds: a key or click that came while the
// launcher was between frames may not have been taken, and is given again
// when nothing shows that it was for as long as a launcher that took it
// would need even on a busy machine.
template <typename Act, typename Done>
bool Until(Act act, Done done, int attempts = 6, std::chrono::milliseconds each = kPressTime) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    act();
    if (WaitFor(done, each)) return true;
  }
  return false;
}

// A short press on the launcher's window once it has the keyboard, given
// again when `done` does not show it was taken.  Short, because the page's
// navigation repeats a key that is held.
inline bool Tap(const LauncherSession& session, KeySym key, const std::function<bool()>& done) {
  return Until(
      [&] {
        if (session.WaitReady(10s)) session.input.PressKey(session.display, key);
      },
      done);
}

// Taps a key until the log shows the line once more than before.
inline bool PressUntilLogged(const LauncherSession& session, KeySym key, const std::string& line) {
  const size_t before = LogCount(session, line);
  return Tap(session, key, [&] { return LogCount(session, line) > before; });
}

// The UI scale of a window of that size: the smaller of width / 1200 and
// height / 760, to the nearest 1/40.
inline float ScaleOf(int width, int height) {
  const float fit = std::min(width / 1200.0f, height / 760.0f);
  return std::clamp(std::round(fit * 40.0f) / 40.0f, 0.5f, 4.0f);
}

// Where the settings page puts things, from its layout rules.
struct SettingsGeometry {
  float s = 1.0f;
  float width = 0.0f;
  float page_top = 0.0f;
  float rows_top = 0.0f;

  SettingsGeometry(int window_width, int window_height) {
    s = ScaleOf(window_width, window_height);
    width = static_cast<float>(window_width);
    page_top = std::round(72 * s);
    // Subtitle at +20 in the panel (itself at +24), its line, 16 below.
    rows_top = page_top + 24 * s + 20 * s + 15 * 1.424f * s + 16 * s;
  }
  float PanelLeft() const { return 284 * s; }
  float PanelRight() const { return width - 384 * s; }
  float RowTop(int index, int headings = 0) const {
    return rows_top + 76 * s * index + headings * (10 * s + 12 * 1.424f * s + 8 * s);
  }
  float RowCentre(int index, int headings = 0) const { return RowTop(index, headings) + 34 * s; }
  float ValueRight() const { return PanelRight() - 16 * s - 4 * s - 12 * s - 16 * s - 40 * s; }
  float NextButtonX() const { return ValueRight() + 36 * s; }
  float PreviousButtonX() const { return ValueRight() - 280 * s - 36 * s; }
  float CategoryX() const { return 150 * s; }
  // Game, Video, Graphics.
  float CategoryY(int index) const { return page_top + 24 * s + 60 * s + index * 64 * s + 28 * s; }
  float RowLabelX() const { return PanelLeft() + 16 * s + 4 * s + 20 * s; }
};

// Pixels of a region close to an RGB colour.
inline size_t CountColourIn(const launcher::RgbaImage& image, int x0, int y0, int x1, int y1,
                            uint32_t rgb, int tolerance = 12) {
  size_t count = 0;
  const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  for (int y = std::max(0, y0); y < std::min<int>(y1, static_cast<int>(image.height)); ++y) {
    for (int x = std::max(0, x0); x < std::min<int>(x1, static_cast<int>(image.width)); ++x) {
      const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
      if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
          std::abs(p[2] - b) <= tolerance)
        ++count;
    }
  }
  return count;
}

// Whether two screenshots differ anywhere in a region.
inline bool RegionDiffers(const launcher::RgbaImage& a, const launcher::RgbaImage& b, int x0,
                          int y0, int x1, int y1) {
  if (a.width != b.width || a.height != b.height) return true;
  for (int y = std::max(0, y0); y < std::min<int>(y1, static_cast<int>(a.height)); ++y) {
    for (int x = std::max(0, x0); x < std::min<int>(x1, static_cast<int>(a.width)); ++x) {
      const size_t at = (static_cast<size_t>(y) * a.width + x) * 4;
      if (std::abs(a.pixels[at] - b.pixels[at]) > 24 ||
          std::abs(a.pixels[at + 1] - b.pixels[at + 1]) > 24 ||
          std::abs(a.pixels[at + 2] - b.pixels[at + 2]) > 24)
        return true;
    }
  }
  return false;
}

}  // namespace launcher_test
