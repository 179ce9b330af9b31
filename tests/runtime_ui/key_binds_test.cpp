/*
 * Checks how key names resolve to SDL key codes and which key events run a registered bind. Binds
 * and the debug_hotkeys flag are shared by the whole process, so the fixture turns the flag on
 * before a test and takes the test's binds away afterwards. The tests feed hand-made events to
 * ProcessKeyEvent and count the runs in captured locals.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL_keycode.h>

#include "duv/cvar.h"
#include "duv/key_binds.h"
#include "duv/window.h"

namespace duv::ui {
namespace {

KeyEvent Press(int32_t key) {
  KeyEvent event;
  event.key_code = key;
  return event;
}

TEST(KeyNamesTest, NamesAndListsResolveToKeyCodes) {
  struct Case {
    std::string_view text;
    std::vector<int32_t> keys;
  };
  // Unknown names and empty items drop out without spoiling the rest: "NoSuchKey,F12" gives F12
  // alone and ",," gives an empty list.
  const Case cases[] = {
      {"F3", {SDLK_F3}},
      {"Backtick", {SDLK_BACKQUOTE}},
      {"backtick", {SDLK_BACKQUOTE}},
      {"Space,Backspace", {SDLK_SPACE, SDLK_BACKSPACE}},
      {"Return, X", {SDLK_RETURN, SDLK_x}},
      {"d", {SDLK_d}},
      {"7", {SDLK_7}},
      {"NoSuchKey,F12", {SDLK_F12}},
      {"", {}},
      {",,", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseKeyList(c.text), c.keys) << c.text;
  EXPECT_EQ(KeyNameFromCode(SDLK_BACKQUOTE), "Backtick");
  EXPECT_EQ(KeyNameFromCode(SDLK_k), "K");
}

class KeyBindsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cvar::SetFlagByName("debug_hotkeys", "true")); }
  // The actions capture locals of the test body by reference, so no bind may outlive its test.
  // Names the test never registered just return false.
  void TearDown() override {
    for (const char* name : {"test_bind_a", "test_bind_b", "test_bind_debug"})
      UnregisterBind(name);
    cvar::SetFlagByName("debug_hotkeys", "false");
  }
};

TEST_F(KeyBindsTest, PressRunsTheBindOnItsKeyOnly) {
  int runs = 0;
  ASSERT_TRUE(RegisterBind(
      "test_bind_a", "F3", "Toggle", [&] { ++runs; }, false));
  // A name that is taken is refused even for a different key. Had this action run, it would show
  // as 100 in the count.
  EXPECT_FALSE(RegisterBind(
      "test_bind_a", "F4", "Again", [&] { runs += 100; }, false));

  KeyEvent press = Press(SDLK_F3);
  EXPECT_TRUE(ProcessKeyEvent(press));
  EXPECT_TRUE(press.handled);
  KeyEvent repeat = Press(SDLK_F3);
  repeat.repeat = true;
  EXPECT_FALSE(ProcessKeyEvent(repeat));
  KeyEvent release = Press(SDLK_F3);
  release.down = false;
  EXPECT_FALSE(ProcessKeyEvent(release));
  KeyEvent other = Press(SDLK_F4);
  EXPECT_FALSE(ProcessKeyEvent(other));
  EXPECT_EQ(runs, 1);

  EXPECT_TRUE(UnregisterBind("test_bind_a"));
  EXPECT_FALSE(UnregisterBind("test_bind_a"));
  KeyEvent again = Press(SDLK_F3);
  EXPECT_FALSE(ProcessKeyEvent(again));
  EXPECT_EQ(runs, 1);
}

TEST_F(KeyBindsTest, DebugBindsFollowDebugHotkeys) {
  int debug_runs = 0, plain_runs = 0;
  ASSERT_TRUE(RegisterBind(
      "test_bind_debug", "F3", "Debug", [&] { ++debug_runs; }, true));
  ASSERT_TRUE(RegisterBind(
      "test_bind_b", "F3", "Plain", [&] { ++plain_runs; }, false));
  // Both binds share F3 and one press runs both. The second press comes with the flag off and runs
  // the plain bind alone, hence 1 and 2.
  KeyEvent on = Press(SDLK_F3);
  ProcessKeyEvent(on);
  ASSERT_TRUE(cvar::SetFlagByName("debug_hotkeys", "false"));
  KeyEvent off = Press(SDLK_F3);
  ProcessKeyEvent(off);
  EXPECT_EQ(debug_runs, 1);
  EXPECT_EQ(plain_runs, 2);
}

// An action may toggle a bind (unregister itself) without deadlocking.
TEST_F(KeyBindsTest, ActionMayChangeTheBinds) {
  int runs = 0;
  ASSERT_TRUE(RegisterBind(
      "test_bind_a", "F7", "Once",
      [&] {
        ++runs;
        UnregisterBind("test_bind_a");
      },
      false));
  KeyEvent first = Press(SDLK_F7), second = Press(SDLK_F7);
  EXPECT_TRUE(ProcessKeyEvent(first));
  EXPECT_FALSE(ProcessKeyEvent(second));
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace duv::ui
