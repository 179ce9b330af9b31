// The launcher program end to end with a fake game: it opens on the Play
// page (saved as a screenshot in the build tree), Play starts the game
// program beside it with the launcher's arguments less its own, the
// launcher hides while the game's window is on screen and comes back when
// the game ends, and Back on the Play page closes it.
#include "launcher_session.h"

#include <X11/keysym.h>

#include "app_test_support.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using launcher_test::WaitFor;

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
  launcher_test::TempProgramFolder folder;
  launcher_test::LauncherSession session(folder.path);
  if (!session.Usable()) GTEST_SKIP() << "no X display with XTEST";
  fs::copy_file(fs::path(CORVANE_BIN_DIR) / "tests" / "fake_game", folder.path / "corvane");
  fs::create_directories(folder.path / "data");
  const fs::path note = folder.path / "note.txt";
  const fs::path exit_file = folder.path / "exit";
  ASSERT_TRUE(session.Start({"--game_data_root=" + (folder.path / "data").string(),
                             "--note=" + note.string(), "--exit_when=" + exit_file.string()}));

  ASSERT_TRUE(session.WaitShown(60s)) << "no launcher window";
  std::this_thread::sleep_for(1500ms);  // a few frames, the fonts baked
  const launcher::RgbaImage shot = session.Screenshot();
  EXPECT_TRUE(launcher::SavePng(fs::path(CORVANE_BINARY_DIR) / "launcher_play_page.png", shot));
  // The PLAY button's accent.
  EXPECT_GT(CountColour(shot, 0xff, 0x6a, 0x1a), 2000u) << "no PLAY button on the screen";

  session.PressKey(XK_Return);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(note); }, 30s)) << "the game was not started";
  const std::string arguments = launcher_test::ReadAll(note);
  EXPECT_NE(arguments.find("--game_data_root=" + (folder.path / "data").string() + "\n"),
            std::string::npos);
  EXPECT_EQ(arguments.find("--launcher_"), std::string::npos) << arguments;

  EXPECT_TRUE(session.WaitHidden(30s)) << "the launcher did not hide for the game's window";
  std::ofstream(exit_file) << "";
  EXPECT_TRUE(session.WaitShown(90s)) << "the launcher did not come back";
  std::this_thread::sleep_for(500ms);

  // Back on the Play page closes the launcher.
  session.PressKey(XK_Escape);
  EXPECT_EQ(session.WaitExit(30s), 0);
  const std::string log = session.Log();
  for (const char* line : {"page: Play", "Play: starting", "the game runs (process",
                           "the game's window is on screen: the launcher hides",
                           "the game exited (code 0x00000000)", "back: ", "closing", "closed"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

}  // namespace

namespace {

// Play without a game program, then with one that cannot be run: each time
// the error is logged as shown and the launcher stays on its Play page.
TEST(LauncherProgram, PlayErrorsAreShownAndTheLauncherStays) {
  launcher_test::TempProgramFolder folder;
  launcher_test::LauncherSession session(folder.path);
  if (!session.Usable()) GTEST_SKIP() << "no X display with XTEST";
  fs::create_directories(folder.path / "data");
  ASSERT_TRUE(session.Start({"--game_data_root=" + (folder.path / "data").string()}));
  ASSERT_TRUE(session.WaitShown(60s)) << "no launcher window";
  std::this_thread::sleep_for(1000ms);
  auto count = [&](const std::string& line) {
    const std::string log = session.Log();
    size_t found = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
      ++found;
    return found;
  };

  session.PressKey(XK_Return);
  EXPECT_TRUE(WaitFor([&] { return count("the game did not start") == 1; }, 30s)) << session.Log();
  EXPECT_EQ(count("error shown: corvane was not found next to Corvane Launcher."), 1u)
      << session.Log();

  std::ofstream(folder.path / "corvane") << "not a program";
  fs::permissions(folder.path / "corvane", fs::perms::owner_read | fs::perms::owner_write);
  std::this_thread::sleep_for(300ms);
  session.PressKey(XK_Return);
  EXPECT_TRUE(WaitFor([&] { return count("the game did not start") == 2; }, 30s)) << session.Log();
  EXPECT_EQ(count("error shown: StartProcess: "), 1u) << session.Log();
  EXPECT_TRUE(session.LauncherWindow() != None);

  std::this_thread::sleep_for(300ms);
  session.PressKey(XK_Escape);
  EXPECT_EQ(session.WaitExit(30s), 0);
}

}  // namespace
