// Keys reach the launcher's page however quickly they are let go: a press
// and its release that arrive together, before the next frame, are still a
// press. The launcher draws nothing while idle, so both events come in
// during one wait and are read in one pass.
#include "launcher_session.h"

#include <X11/keysym.h>

#include "app_test_support.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using launcher_test::WaitFor;

size_t CountLines(const std::string& log, const std::string& line) {
  size_t found = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
    ++found;
  return found;
}

TEST(LauncherInput, APressAndItsReleaseSentTogetherAreSeen) {
  launcher_test::TempProgramFolder folder;
  launcher_test::LauncherSession session(folder.path);
  ASSERT_EQ(session.Problem(), "");
  fs::create_directories(folder.path / "data");
  ASSERT_TRUE(session.Start({"--game_data_root=" + (folder.path / "data").string()}));
  ASSERT_TRUE(session.WaitShown(60s)) << "no launcher window";
  ASSERT_TRUE(WaitFor([&] { return session.Log().find("page: Play") != std::string::npos; }, 60s))
      << session.Log();

  // The pointer over the window and the keyboard focus on it.
  const Window window = session.LauncherWindow();
  XWindowAttributes attributes;
  XGetWindowAttributes(session.display, window, &attributes);
  session.input.MovePointer(session.display, attributes.x + attributes.width / 2,
                            attributes.y + 40);
  XSetInputFocus(session.display, window, RevertToParent, CurrentTime);
  XSync(session.display, False);
  ASSERT_TRUE(WaitFor(
      [&] {
        Window focused = None;
        int revert = 0;
        XGetInputFocus(session.display, &focused, &revert);
        return focused == window && CountLines(session.Log(), "focus back") >= 1;
      },
      30s))
      << session.Log();

  // Each tap is sent as one request pair, the release with no delay, so
  // the launcher reads both in the same pass. Enter on the Play page with
  // no game program beside the launcher shows the error once per tap.
  const unsigned int enter = XKeysymToKeycode(session.display, XK_Return);
  for (size_t tap = 1; tap <= 5; ++tap) {
    session.input.key(session.display, enter, True, 0);
    session.input.key(session.display, enter, False, 0);
    XFlush(session.display);
    ASSERT_TRUE(
        WaitFor([&] { return CountLines(session.Log(), "the game did not start") == tap; }, 30s))
        << "tap " << tap << " was lost\n"
        << session.Log();
  }

  const unsigned int escape = XKeysymToKeycode(session.display, XK_Escape);
  session.input.key(session.display, escape, True, 0);
  session.input.key(session.display, escape, False, 0);
  XFlush(session.display);
  EXPECT_EQ(session.WaitExit(30s), 0) << session.Log();
}

}  // namespace
