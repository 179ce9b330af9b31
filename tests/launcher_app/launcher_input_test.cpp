// Keys reach the launcher's page however quickly they are let go: a press
// and its release that arrive together, before the next frame, are still a
// press. The launcher draws nothing while idle, so both events come in
// during one wait and are read in one pass. The launcher runs on an X
// server of the test's own, with the keyboard on its window.
#include "launcher_session.h"

#include <X11/keysym.h>

#include "app_test_support.h"

namespace {

namespace fs = std::filesystem;

// A key pressed and let go in one go, on whatever has the keyboard: both
// events reach the launcher before its next frame.
void Tap(const launcher_test::LauncherSession& session, KeySym key) {
  const unsigned int code = XKeysymToKeycode(session.display, key);
  session.input.key(session.display, code, True, 0);
  session.input.key(session.display, code, False, 0);
  XSync(session.display, False);
}

TEST(LauncherInput, APressAndItsReleaseSentTogetherAreSeen) {
  launcher_test::TempProgramFolder folder;
  launcher_test::LauncherSession session(folder.path);
  ASSERT_EQ(session.Problem(), "");
  fs::create_directories(folder.path / "data");
  ASSERT_TRUE(session.Start({"--game_data_root=" + (folder.path / "data").string()}));
  ASSERT_TRUE(session.WaitForLog("page: Play")) << session.Log();
  ASSERT_TRUE(session.WaitReady()) << session.Log();

  // E and Q step to the next page and back: each tap is one more page line.
  const std::string page_line(launcher_test::kPageLine);
  const size_t pages = launcher_test::Count(session.Log(), page_line);
  for (size_t tap = 1; tap <= 6; ++tap) {
    Tap(session, tap % 2 ? XK_e : XK_q);
    ASSERT_TRUE(session.WaitForLog(page_line, pages + tap)) << "tap " << tap << " was lost\n"
                                                            << session.Log();
  }
  ASSERT_TRUE(session.WaitForLog("page: Play", 1 + 3)) << session.Log();
  // Back on the Play page, Esc closes the launcher.
  Tap(session, XK_Escape);
  EXPECT_EQ(session.WaitExit(), 0) << session.Log();
}

}  // namespace
