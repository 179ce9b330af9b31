// The launcher program end to end with a fake game: it opens on the Play
// page (saved as a screenshot in the build tree), Play starts the game
// program beside it with the launcher's arguments less its own, the
// launcher hides while the game's window is on screen and comes back when
// the game ends, and Back on the Play page closes it.  What goes wrong on
// the way to the game is shown in an error box, answered here as a player
// would.
#include "launcher_session.h"

#include <X11/keysym.h>

#include "app_test_support.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using launcher_test::Count;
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
  ASSERT_EQ(session.Problem(), "");
  fs::copy_file(fs::path(CORVANE_BIN_DIR) / "tests" / "fake_game", folder.path / "corvane");
  fs::create_directories(folder.path / "data");
  const fs::path note = folder.path / "note.txt";
  const fs::path exit_file = folder.path / "exit";
  ASSERT_TRUE(session.Start({"--game_data_root=" + (folder.path / "data").string(),
                             "--note=" + note.string(), "--exit_when=" + exit_file.string()}));

  ASSERT_TRUE(session.WaitReady()) << "no launcher window with the keyboard\n" << session.Log();
  // The PLAY button's accent, once the page is drawn.
  launcher::RgbaImage shot;
  EXPECT_TRUE(WaitFor([&] {
    shot = session.Screenshot();
    return CountColour(shot, 0xff, 0x6a, 0x1a) > 2000u;
  })) << "no PLAY button on the screen";
  EXPECT_TRUE(launcher::SavePng(fs::path(CORVANE_BINARY_DIR) / "launcher_play_page.png", shot));

  ASSERT_TRUE(session.PressKey(XK_Return, [&] { return fs::exists(note); }))
      << "the game was not started\n"
      << session.Log();
  const std::string arguments = launcher_test::ReadAll(note);
  EXPECT_NE(arguments.find("--game_data_root=" + (folder.path / "data").string() + "\n"),
            std::string::npos);
  EXPECT_EQ(arguments.find("--launcher_"), std::string::npos) << arguments;

  EXPECT_TRUE(session.WaitHidden()) << "the launcher did not hide for the game's window";
  std::ofstream(exit_file) << "";
  EXPECT_TRUE(session.WaitForLog("the game exited")) << session.Log();
  EXPECT_TRUE(session.WaitShown()) << "the launcher did not come back";

  // Back on the Play page closes the launcher.
  EXPECT_TRUE(session.PressKey(XK_Escape, [&] { return Count(session.Log(), "closing") > 0; }))
      << session.Log();
  EXPECT_EQ(session.WaitExit(), 0);
  const std::string log = session.Log();
  for (const char* line : {"page: Play", "Play: starting", "the game runs (process",
                           "the game's window is on screen: the launcher hides",
                           "the game exited (code 0x00000000)", "back: ", "closing", "closed"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// Play without a game program, then with one that cannot be run: each time
// the error is shown in a box, and once the box is answered the launcher
// is still on its Play page.
TEST(LauncherProgram, PlayErrorsAreShownAndTheLauncherStays) {
  launcher_test::TempProgramFolder folder;
  launcher_test::LauncherSession session(folder.path);
  ASSERT_EQ(session.Problem(), "");
  fs::create_directories(folder.path / "data");
  ASSERT_TRUE(session.Start({"--game_data_root=" + (folder.path / "data").string()}));
  ASSERT_TRUE(session.WaitReady()) << "no launcher window with the keyboard\n" << session.Log();
  auto count = [&](const std::string& line) { return Count(session.Log(), line); };

  ASSERT_TRUE(session.PressKey(XK_Return, [&] { return count("error shown: ") == 1; }))
      << session.Log();
  EXPECT_EQ(count("error shown: corvane was not found next to Corvane Launcher."), 1u)
      << session.Log();
  ASSERT_TRUE(session.AnswerErrorBox()) << "no error box, or it did not close";
  EXPECT_TRUE(session.WaitForLog("the game did not start", 1)) << session.Log();

  std::ofstream(folder.path / "corvane") << "not a program";
  fs::permissions(folder.path / "corvane", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(session.PressKey(XK_Return, [&] { return count("error shown: ") == 2; }))
      << session.Log();
  // A file without the right to run it: EACCES.
  EXPECT_EQ(count("error shown: CreateProcess: 13\n"), 1u) << session.Log();
  ASSERT_TRUE(session.AnswerErrorBox()) << "no error box, or it did not close";
  EXPECT_TRUE(session.WaitForLog("the game did not start", 2)) << session.Log();
  EXPECT_TRUE(session.WaitShown()) << "the launcher's window went";

  EXPECT_TRUE(session.PressKey(XK_Escape, [&] { return count("closing") > 0; })) << session.Log();
  EXPECT_EQ(session.WaitExit(), 0);
  EXPECT_EQ(count("error shown: "), 2u) << session.Log();
}

// The launcher reads the monitors before it opens its window.  On an X
// server with no other client (a bare Xvfb, as a first start in a fresh
// session), a connection closed in between would make the server start
// over, and the window's own connection could fail and fall back to an
// off-screen driver of another size.
TEST(LauncherProgram, OpensItsWindowOnTheDisplayItWasGiven) {
  launcher_test::TempProgramFolder folder;
  launcher_test::LauncherSession session(folder.path);
  ASSERT_EQ(session.Problem(), "");
  session.private_display.Disconnect();
  session.display = nullptr;
  fs::create_directories(folder.path / "data");
  ASSERT_TRUE(session.Start({"--game_data_root=" + (folder.path / "data").string()}));
  ASSERT_TRUE(session.WaitForLog("page: Play")) << session.Log();
  const std::string log = session.Log();
  EXPECT_NE(log.find("video: x11\n"), std::string::npos) << log;
  EXPECT_NE(log.find("window 1280x760 on a 1920x1080 work area"), std::string::npos) << log;
}

// A main loop held on purpose (the test-only option) stops taking the
// window's events: the watchdog reports the stall, then the window as not
// answering, writes one hang report, and says when the window answers again.
TEST(LauncherProgram, AWindowThatStopsTakingItsEventsIsReportedAsHung) {
  launcher_test::TempProgramFolder folder;
  launcher_test::LauncherSession session(folder.path);
  ASSERT_EQ(session.Problem(), "");
  fs::create_directories(folder.path / "data");
  ASSERT_TRUE(session.Start({"--game_data_root=" + (folder.path / "data").string(),
                             "--launcher_test_hold_loop_ms=13000"}));
  for (const char* line : {"test: the main loop holds for 13000 ms",
                           "watchdog: the main loop has not come round for 3 s",
                           "watchdog: the window stopped answering",
                           "watchdog: not answering for 10 s; writing launcher_",
                           "watchdog: the window answers again, after about",
                           "watchdog: the main loop came round again, after"}) {
    EXPECT_TRUE(session.WaitForLog(line)) << line << "\n" << session.Log();
  }
  const std::string log = session.Log();
  EXPECT_EQ(Count(log, "watchdog: the window stopped answering"), 1u) << log;
  EXPECT_LT(log.find("watchdog: the window stopped answering"),
            log.find("watchdog: the window answers again"));

  ASSERT_TRUE(session.WaitReady()) << session.Log();
  EXPECT_TRUE(session.PressKey(XK_Escape, [&] { return Count(session.Log(), "closing") > 0; }))
      << session.Log();
  EXPECT_EQ(session.WaitExit(), 0);
}

}  // namespace
