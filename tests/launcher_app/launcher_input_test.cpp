// Keys reach the launcher's page however quickly they are let go: a press
// and its release that arrive together, before the next frame, are still a
// press; and two clicks that arrive together are two clicks, each where it
// was made. The launcher draws nothing while idle, so the events come in
// during one wait and are read in one pass. The launcher runs on an X
// server of the test's own, with the keyboard on its window.
#include "launcher_session.h"

#include <X11/keysym.h>
#include <dlfcn.h>

#include "page_test_support.h"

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

// Two left clicks at two points of the window, each button press and
// release at once, all in one go: they reach the launcher before its next
// frame.
void ClickTwiceAtOnce(const launcher_test::LauncherSession& session, int x0, int y0, int x1,
                      int y1) {
  using ButtonFn = int (*)(Display*, unsigned int, int, unsigned long);
  void* library = dlopen("libXtst.so.6", RTLD_NOW);
  ASSERT_NE(library, nullptr);
  const auto button = reinterpret_cast<ButtonFn>(dlsym(library, "XTestFakeButtonEvent"));
  ASSERT_NE(button, nullptr);
  XWindowAttributes attributes;
  XGetWindowAttributes(session.display, session.LauncherWindow(), &attributes);
  for (const auto& [x, y] : {std::pair{x0, y0}, std::pair{x1, y1}}) {
    session.input.motion(session.display, -1, attributes.x + x, attributes.y + y, 0);
    button(session.display, 1, True, 0);
    button(session.display, 1, False, 0);
  }
  XSync(session.display, False);
}

TEST(LauncherInput, TwoClicksSentTogetherAreBothSeen) {
  launcher_test::TempProgramFolder folder;
  launcher_test::LauncherSession session(folder.path);
  ASSERT_EQ(session.Problem(), "");
  fs::create_directories(folder.path / "data");
  ASSERT_TRUE(session.Start({"--game_data_root=" + (folder.path / "data").string()}));
  ASSERT_TRUE(session.WaitForLog("page: Play")) << session.Log();
  for (const char* page :
       {"page: DLC", "page: Achievements", "page: Controls", "page: Settings: Video"})
    ASSERT_TRUE(launcher_test::PressUntilLogged(session, XK_e, page)) << page << "\n"
                                                                      << session.Log();

  // The Game button, then the Graphics button: Game's page shows, then
  // Graphics'.  Taken as one click, only Graphics' would.
  XWindowAttributes attributes;
  XGetWindowAttributes(session.display, session.LauncherWindow(), &attributes);
  const launcher_test::SettingsGeometry g(attributes.width, attributes.height);
  const int x = int(g.CategoryX());
  ClickTwiceAtOnce(session, x, int(g.CategoryY(0)), x, int(g.CategoryY(2)));
  ASSERT_TRUE(session.WaitForLog("page: Settings: Graphics")) << session.Log();
  const std::string log = session.Log();
  const size_t game = log.find("page: Settings: Game");
  ASSERT_NE(game, std::string::npos) << "the first click was lost\n" << log;
  EXPECT_LT(game, log.find("page: Settings: Graphics")) << log;
  launcher_test::CloseWindow(session.display, session.LauncherWindow());
  EXPECT_EQ(session.WaitExit(), 0) << session.Log();
}

}  // namespace
