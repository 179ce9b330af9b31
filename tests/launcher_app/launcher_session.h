// A launcher program started in a folder of its own on an X display of its
// own, for the end-to-end tests: its window, a screenshot of it, keys
// pressed on it, its error boxes answered.
#pragma once

// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../sanitizers/leak_check_options.h"
#include "../support/private_display.h"
#include "../support/wait.h"
#include "../support/wine_path.h"
#include "app_test_support.h"
#include "platform/process.h"
#include "x_screen.h"

namespace launcher_test {

using test_support::kPatience;
using test_support::WaitFor;

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// How often `line` is in `text`.
inline size_t Count(const std::string& text, const std::string& line) {
  size_t found = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
    ++found;
  return found;
}

inline constexpr const char* kLauncherTitle = "Corvane Launcher";

// How long a held key may go without effect before it is pressed again: a
// launcher that took it acts within a frame, far sooner even on a busy
// machine.
inline constexpr std::chrono::milliseconds kPressTime{10000};
// What starts the line the launcher logs for each page it shows, after the
// time and thread: "[...] [t12] page: Controls".  Other lines that name a
// page ("DLC page: ...") do not start so.
inline constexpr std::string_view kPageLine = "] page: ";

// Installs the launcher program into `folder` with an options file that
// opens it as a window of 1280 x 760 points, and starts it.
struct LauncherSession {
  test_support::PrivateDisplay private_display;
  Display* display = private_display.connection();
  FakeInput input;
  std::filesystem::path folder;
  platform::ChildProcess process;
  int64_t pid = -1;

  // With `with_profile` the profile store the test set up ($BRAKMOOR_FORGE_DIR)
  // gets one profile, so that the launcher opens on its pages; without it an
  // empty store gives the first run's create-profile dialog.  `program` is
  // the launcher program of bin/ to run, or a test build of it from bin/tests
  // (such as "tests/corvane-launcher-pads"); it is installed as
  // corvane-launcher.
  explicit LauncherSession(const std::filesystem::path& program_folder, bool with_profile = true,
                           const std::string& program = "corvane-launcher")
      : folder(program_folder) {
    if (with_profile) AddProfileToStore();
#if defined(CORVANE_WINDOWS_BIN_DIR)
    // The Windows build's launcher, run by Wine on the test's display.
    std::filesystem::copy_file(std::filesystem::path(CORVANE_WINDOWS_BIN_DIR) / (program + ".exe"),
                               folder / "corvane-launcher.exe",
                               std::filesystem::copy_options::overwrite_existing);
#else
    const std::filesystem::path bin(CORVANE_BIN_DIR);
    std::filesystem::copy_file(bin / program, folder / "corvane-launcher",
                               std::filesystem::copy_options::overwrite_existing);
#endif
    std::ofstream(folder / "tamba_options.toml")
        << "launcher_ui_fullscreen = false\r\nlauncher_ui_width = 1280\r\n"
           "launcher_ui_height = 760\r\nlauncher_check_updates = false\r\n";
    // In sanitizer builds the programs check for leaks, less the system
    // libraries' one-time leftovers.
    setenv("LSAN_OPTIONS", test_support::LeakCheckOptions().c_str(), 1);
  }
  ~LauncherSession() {
    // The launcher leads a group of its own; the game it started is tied to
    // it and ends with it.
    if (process.Running()) {
      platform::KillProcessGroup(process);
      platform::WaitForProcess(process, std::chrono::seconds(30));
    }
  }
  LauncherSession(const LauncherSession&) = delete;

  LauncherSession& operator=(const LauncherSession&) = delete;

  // Empty when the session can run; otherwise why not.
  std::string Problem() const {
    if (display == nullptr) return "no X server of the test's own: " + private_display.problem();
    if (!input.Available()) return "no XTEST on the X server (libXtst.so.6)";
    return "";
  }

  bool Start(std::vector<std::string> arguments) {
    // A local address that refuses at once: the launcher never goes out.
    arguments.push_back("--launcher_update_url=https://127.0.0.1:1/list");
    platform::ProcessOptions options;
    options.tied_to_parent = true;
#if defined(CORVANE_WINDOWS_BIN_DIR)
    // The store as the launcher under Wine names it.
    if (const char* store = std::getenv("BRAKMOOR_FORGE_DIR"); store != nullptr && *store == '/')
      setenv("BRAKMOOR_FORGE_DIR", test_support::WinePath(store).c_str(), 1);
    arguments.insert(arguments.begin(), (folder / "corvane-launcher.exe").string());
    platform::StartResult started = platform::StartProcess("/usr/bin/wine", arguments, options);
#else
    platform::StartResult started =
        platform::StartProcess(folder / "corvane-launcher", arguments, options);
#endif
    process = started.process;
    pid = process.id;
    return started.ok;
  }
  Window LauncherWindow() const {
    return FindMappedWindow(display, kLauncherTitle, {.pid = pid});
  }

  bool WaitShown(std::chrono::milliseconds limit = kPatience) const {
    return WaitFor([&] { return LauncherWindow() != None; }, limit);
  }
  bool WaitHidden(std::chrono::milliseconds limit = kPatience) const {
    return WaitFor([&] { return LauncherWindow() == None; }, limit);
  }
  bool WaitForLog(const std::string& line, size_t count = 1,
                  std::chrono::milliseconds limit = kPatience) const {
    return WaitFor([&] { return Count(Log(), line) >= count; }, limit);
  }

  // Shown, with the keyboard, and the launcher knows it has the keyboard.
  bool WaitReady(std::chrono::milliseconds limit = kPatience) const {
    const test_support::Deadline deadline(limit);
    const auto left = [&] { return deadline.Left(); };
    while (!deadline.Passed()) {
      if (!WaitShown(left())) return false;
      if (Focus(LauncherWindow(), left())) return true;
    }
    return false;
  }

  // A key pressed on the launcher's own window: the window is given the
  // keyboard first, and the key goes once the launcher says it has it.
  // True once `taken` holds.  The key is pressed again when the launcher
  // shows it did not take it: it lost the keyboard after the press, or
  // nothing came of the key for kPressTime (a page that is still placing
  // its focus lets a key go by).
  bool PressKey(KeySym key, const std::function<bool()>& taken,
                std::chrono::milliseconds limit = kPatience) const {
    const test_support::Deadline deadline(limit);
    const auto left = [&] { return deadline.Left(); };
    while (!taken() && !deadline.Passed()) {
      if (!WaitFor([&] { return taken() || LauncherWindow() != None; }, left())) break;
      if (taken()) break;
      if (!Focus(LauncherWindow(), left())) continue;
      const size_t from = Log().size();
      input.PressKey(display, key);
      const auto lost = [&] { return Log().find("focus lost", from) != std::string::npos; };
      WaitFor([&] { return taken() || lost(); }, std::min(left(), kPressTime));
    }
    return taken();
  }

  // Answers the launcher's error box as a player would; false when no box
  // came or it did not go.
  bool AnswerErrorBox(std::chrono::milliseconds limit = kPatience) const {
    return AnswerBox(display, input, kLauncherTitle, limit);
  }

  launcher::RgbaImage Screenshot() const {
    XWindowAttributes attributes;
    launcher::RgbaImage shot;
    if (!XGetWindowAttributes(display, LauncherWindow(), &attributes)) return shot;
    const launcher::RgbaImage screen = CaptureScreen(display);
    if (screen.pixels.empty()) return shot;
    const int x0 = std::max(attributes.x, 0), y0 = std::max(attributes.y, 0);
    const int x1 = std::min(attributes.x + attributes.width, static_cast<int>(screen.width));
    const int y1 = std::min(attributes.y + attributes.height, static_cast<int>(screen.height));
    if (x1 <= x0 || y1 <= y0) return shot;
    shot.width = static_cast<uint32_t>(x1 - x0);
    shot.height = static_cast<uint32_t>(y1 - y0);
    for (int y = y0; y < y1; ++y) {
      const size_t row = (size_t(y) * screen.width + size_t(x0)) * 4;
      shot.pixels.insert(shot.pixels.end(), screen.pixels.begin() + row,
                         screen.pixels.begin() + row + size_t(shot.width) * 4);
    }
    return shot;
  }
  // Waits for the program to end; its exit code, or -1 when it had to be killed.
  int WaitExit(std::chrono::milliseconds limit = kPatience) {
    platform::WaitResult waited = platform::WaitForProcess(process, limit);
    if (waited.status == platform::WaitStatus::kExited) return waited.exit_code;
    platform::KillProcessGroup(process);
    platform::WaitForProcess(process, std::chrono::seconds(30));
    return -1;
  }
  std::string Log() const {
    return ReadAll(folder / "logs" / "launcher_001.log");
  }

 private:
  // Gives `window` the keyboard, unless it has it, and waits until the
  // launcher has taken it: it logs each time it gains the keyboard, and
  // that line comes after every event from before the focus moved (focus
  // lines of a box it had shown among them).  False when the window went
  // first.
  bool Focus(Window window, std::chrono::milliseconds limit) const {
    if (window == None) return false;
    if (HasInputFocus(display, window) && FocusedInLog()) return true;
    const size_t gained = Count(Log(), "focus back");
    SetInputFocus(display, window);
    const auto taken = [&] {
      return HasInputFocus(display, window) && Count(Log(), "focus back") > gained &&
             FocusedInLog();
    };
    // A window that already had the keyboard when it was given it again
    // gets no new focus event, so the wait is a short one: the callers try
    // again, and the check at the top then finds the focus theirs.
    WaitFor([&] { return taken() || LauncherWindow() != window; }, std::min(limit, kPressTime));
    return taken();
  }
  // The launcher's last word on the keyboard is that it has it.
  bool FocusedInLog() const {
    const std::string log = Log();
    const size_t back = log.rfind("focus back");
    const size_t lost = log.rfind("focus lost");
    return back != std::string::npos && (lost == std::string::npos || lost < back);
  }
};

}  // namespace launcher_test
