// The launcher program end to end on the X display: it opens on the Play
// page (saved as a screenshot in the build tree), Play starts the game
// program beside it with the launcher's arguments less its own, the
// launcher hides while the game's window is on screen and comes back when
// the game ends, and Back on the Play page closes it.
// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.h"
#include "platform/process.h"
#include "x_screen.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Pixels close to an RGB colour.
size_t CountColour(const launcher::RgbaImage& image, uint8_t r, uint8_t g, uint8_t b) {
  size_t count = 0;
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    if (std::abs(image.pixels[i] - r) < 12 && std::abs(image.pixels[i + 1] - g) < 12 &&
        std::abs(image.pixels[i + 2] - b) < 12) {
      ++count;
    }
  }
  return count;
}

TEST(LauncherProgram, OpensOnPlayStartsTheGameAndComesBack) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) GTEST_SKIP() << "no X display";
  const launcher_test::FakeInput input;
  if (!input.Available()) GTEST_SKIP() << "no XTEST";
  launcher_test::TempProgramFolder folder;
  const fs::path bin(CORVANE_BIN_DIR);
  fs::copy_file(bin / "corvane-launcher", folder.path / "corvane-launcher");
  fs::copy_file(bin / "tests" / "fake_game", folder.path / "corvane");
  fs::create_directories(folder.path / "data");
  std::ofstream(folder.path / "tamba_options.toml")
      << "launcher_ui_fullscreen = false\r\nlauncher_ui_width = 1280\r\n"
         "launcher_ui_height = 760\r\nlauncher_check_updates = false\r\n";
  setenv("CORVANE_LAUNCHER_NO_BOXES", "1", 1);

  const fs::path note = folder.path / "note.txt";
  const fs::path exit_file = folder.path / "exit";
  platform::StartResult launcher = platform::StartProcess(
      folder.path / "corvane-launcher",
      {"--game_data_root=" + (folder.path / "data").string(), "--note=" + note.string(),
       "--exit_when=" + exit_file.string(), "--launcher_update_url=https://127.0.0.1:1/list"});
  ASSERT_TRUE(launcher.ok) << launcher.message;
  auto launcher_window = [&] {
    return launcher_test::FindMappedWindow(display, "Corvane Launcher");
  };

  ASSERT_TRUE(WaitFor([&] { return launcher_window() != None; }, 60s)) << "no launcher window";
  std::this_thread::sleep_for(1500ms);  // a few frames, the fonts baked
  XWindowAttributes attributes;
  XGetWindowAttributes(display, launcher_window(), &attributes);
  const launcher::RgbaImage screen = launcher_test::CaptureScreen(display);
  ASSERT_FALSE(screen.pixels.empty());
  // The window's part of the screen is the screenshot.
  launcher::RgbaImage shot;
  shot.width = static_cast<uint32_t>(attributes.width);
  shot.height = static_cast<uint32_t>(attributes.height);
  for (int y = 0; y < attributes.height; ++y) {
    const size_t row = (size_t(y + attributes.y) * screen.width + size_t(attributes.x)) * 4;
    shot.pixels.insert(shot.pixels.end(), screen.pixels.begin() + row,
                       screen.pixels.begin() + row + size_t(attributes.width) * 4);
  }
  EXPECT_TRUE(launcher::SavePng(fs::path(CORVANE_BINARY_DIR) / "launcher_play_page.png", shot));
  // The PLAY button's accent.
  EXPECT_GT(CountColour(shot, 0xff, 0x6a, 0x1a), 2000u) << "no PLAY button on the screen";

  // Play with Enter, the pointer over the window.
  input.MovePointer(display, attributes.x + attributes.width / 2, attributes.y + 40);
  input.PressKey(display, XK_Return);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(note); }, 30s)) << "the game was not started";
  const std::string arguments = ReadAll(note);
  EXPECT_NE(arguments.find("--game_data_root=" + (folder.path / "data").string() + "\n"),
            std::string::npos);
  EXPECT_EQ(arguments.find("--launcher_"), std::string::npos) << arguments;

  EXPECT_TRUE(WaitFor([&] { return launcher_window() == None; }, 30s))
      << "the launcher did not hide for the game's window";
  std::ofstream(exit_file) << "";
  EXPECT_TRUE(WaitFor([&] { return launcher_window() != None; }, 90s))
      << "the launcher did not come back";
  std::this_thread::sleep_for(500ms);

  // Back on the Play page closes the launcher.
  XGetWindowAttributes(display, launcher_window(), &attributes);
  input.MovePointer(display, attributes.x + attributes.width / 2, attributes.y + 40);
  input.PressKey(display, XK_Escape);
  platform::WaitResult waited = platform::WaitForProcess(launcher.process, 30s);
  if (waited.status != platform::WaitStatus::kExited) {
    platform::KillProcess(launcher.process);
    platform::WaitForProcess(launcher.process, 5s);
  }
  EXPECT_EQ(waited.status, platform::WaitStatus::kExited);
  EXPECT_EQ(waited.exit_code, 0);

  const std::string log = ReadAll(folder.path / "logs" / "launcher_001.log");
  for (const char* line : {"page: Play", "Play: starting", "the game runs (process",
                           "the game's window is on screen: the launcher hides",
                           "the game exited (code 0x00000000)", "back: ", "closing", "closed"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  XCloseDisplay(display);
}

}  // namespace
