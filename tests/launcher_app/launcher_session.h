// A launcher program started in a folder of its own on the X display, for
// the end-to-end tests: its window, a screenshot of it, keys pressed on it.
#pragma once

// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "x_screen.h"

namespace launcher_test {

inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A display server of the test's own, so that no other test's windows take
// the keys and the pointer; DISPLAY names it for the programs the test
// starts.  Without Xvfb the test uses the display it was given.
struct PrivateDisplay {
  platform::ChildProcess server;
  std::string name;

  PrivateDisplay() {
    int report[2];
    if (pipe(report) != 0) return;
    platform::StartResult started =
        platform::StartProcess("/usr/bin/Xvfb", {"-displayfd", std::to_string(report[1]), "-screen",
                                                 "0", "1920x1080x24", "-nolisten", "tcp"});
    close(report[1]);
    std::string number;
    if (started.ok) {
      server = started.process;
      pollfd ready{report[0], POLLIN, 0};
      char c = 0;
      while (poll(&ready, 1, 20000) > 0 && read(report[0], &c, 1) == 1 && c != '\n')
        number += c;
    }
    close(report[0]);
    if (!number.empty()) {
      name = ":" + number;
      setenv("DISPLAY", name.c_str(), 1);
    }
  }
  ~PrivateDisplay() {
    if (server.Running()) {
      platform::KillProcess(server);
      platform::WaitForProcess(server, std::chrono::seconds(5));
    }
  }
};

// Installs the launcher program into `folder` with an options file that
// opens it as a window of 1280 x 760 points, and starts it.
struct LauncherSession {
  PrivateDisplay private_display;
  Display* display = nullptr;
  FakeInput input;
  std::filesystem::path folder;
  platform::ChildProcess process;

  explicit LauncherSession(const std::filesystem::path& program_folder) : folder(program_folder) {
    display = XOpenDisplay(nullptr);
    const std::filesystem::path bin(CORVANE_BIN_DIR);
    std::filesystem::copy_file(bin / "corvane-launcher", folder / "corvane-launcher",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(folder / "tamba_options.toml")
        << "launcher_ui_fullscreen = false\r\nlauncher_ui_width = 1280\r\n"
           "launcher_ui_height = 760\r\nlauncher_check_updates = false\r\n";
    // No error box may wait for a click in a test.
    setenv("CORVANE_LAUNCHER_NO_BOXES", "1", 1);
    // In sanitizer builds the program's leak check is off: the system
    // libraries SDL loads and unloads again (the session bus, the device
    // monitor) leave buffers that cannot be told apart once unloaded.  The
    // App's own code is leak-checked by the unit tests.
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
  }
  ~LauncherSession() {
    if (process.Running()) {
      platform::KillProcess(process);
      platform::WaitForProcess(process, std::chrono::seconds(5));
    }
    if (display != nullptr) XCloseDisplay(display);
  }
  bool Usable() const { return display != nullptr && input.Available(); }

  bool Start(std::vector<std::string> arguments) {
    // A local address that refuses at once: the launcher never goes out.
    arguments.push_back("--launcher_update_url=https://127.0.0.1:1/list");
    platform::StartResult started = platform::StartProcess(folder / "corvane-launcher", arguments);
    process = started.process;
    return started.ok;
  }
  Window LauncherWindow() const { return FindMappedWindow(display, "Corvane Launcher"); }
  bool WaitShown(std::chrono::milliseconds limit) const {
    return WaitFor([&] { return LauncherWindow() != None; }, limit);
  }
  bool WaitHidden(std::chrono::milliseconds limit) const {
    return WaitFor([&] { return LauncherWindow() == None; }, limit);
  }
  // A key pressed with the pointer over the window (the display has no
  // window manager: the keyboard goes where the pointer is).
  void PressKey(KeySym key) const {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, LauncherWindow(), &attributes);
    input.MovePointer(display, attributes.x + attributes.width / 2, attributes.y + 40);
    input.PressKey(display, key);
  }
  launcher::RgbaImage Screenshot() const {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, LauncherWindow(), &attributes);
    const launcher::RgbaImage screen = CaptureScreen(display);
    launcher::RgbaImage shot;
    if (screen.pixels.empty()) return shot;
    shot.width = static_cast<uint32_t>(attributes.width);
    shot.height = static_cast<uint32_t>(attributes.height);
    for (int y = 0; y < attributes.height; ++y) {
      const size_t row = (size_t(y + attributes.y) * screen.width + size_t(attributes.x)) * 4;
      shot.pixels.insert(shot.pixels.end(), screen.pixels.begin() + row,
                         screen.pixels.begin() + row + size_t(attributes.width) * 4);
    }
    return shot;
  }
  // Waits for the program to end; its exit code, or -1 when it had to be killed.
  int WaitExit(std::chrono::milliseconds limit) {
    platform::WaitResult waited = platform::WaitForProcess(process, limit);
    if (waited.status == platform::WaitStatus::kExited) return waited.exit_code;
    platform::KillProcess(process);
    platform::WaitForProcess(process, std::chrono::seconds(5));
    return -1;
  }
  std::string Log() const { return ReadAll(folder / "logs" / "launcher_001.log"); }
};

}  // namespace launcher_test
