/*
 * Checks the in-memory side of the launcher's options: the frame rates offered for a monitor, the
 * keybind defaults, the group resets, the default game language and the monitor a record picks. No
 * options file is read or written; records are built by the helpers or by default construction,
 * changed, and then inspected. The reset tests start from records moved off their defaults, so
 * that a reset which skips a setting shows up as a leftover value.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "launcher/options/display_modes.h"
#include "launcher/options/options.h"
#include "options_test_support.h"
#include "platform/environment.h"

namespace {

using launcher::FrameRateChoices;
using launcher::Options;
using options_test::Monitor;

// Flattens the choices into plain rates so that a whole list can be compared at once. The check
// inside is a non-fatal one, because a fatal gtest assertion cannot be used in a function that
// returns a value.
std::vector<int32_t> Rates(const launcher::MonitorInfo& monitor, bool any) {
  std::vector<int32_t> rates;
  for (const launcher::FrameRateChoice& c : FrameRateChoices(monitor, any)) {
    EXPECT_EQ(c.rate, c.shown);
    rates.push_back(c.rate);
  }
  return rates;
}

TEST(OptionsFrameRates, FollowTheMonitorsRefreshRate) {
  struct Case {
    const char* name;
    int32_t refresh_rate;
    bool any;
    std::vector<int32_t> rates;
  };
  // A rate is offered when it lies at most 1 Hz above the monitor's: 119 reaches 120 and 164
  // reaches 165, but 60 stays short of 120. With any set, the monitor's rate does not limit the
  // list.
  const Case cases[] = {
      {"60 Hz offers only 60", 60, false, {60}},
      {"any frame rate on 60 Hz offers all six", 60, true, {60, 120, 144, 160, 165, 240}},
      {"119 Hz counts as 120", 119, false, {60, 120}},
      {"143 Hz counts as 144", 143, false, {60, 120, 144}},
      {"164 Hz stops before 240", 164, false, {60, 120, 144, 160, 165}},
      {"240 Hz offers all", 240, false, {60, 120, 144, 160, 165, 240}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rates(Monitor(1920, 1080, c.refresh_rate), c.any), c.rates) << c.name;
}

TEST(OptionsKeybinds, FollowTheTableAndResetKeyboardMouseRestoresThem) {
  EXPECT_EQ(launcher::KeybindDefault(0), "");
  EXPECT_EQ(launcher::KeybindDefault(8), "Right");
  EXPECT_EQ(launcher::KeybindDefault(16), "Q,I");
  EXPECT_EQ(launcher::KeybindDefault(23), "Space,Backspace");
  EXPECT_EQ(launcher::KeybindDefault(24), "");
  // A negative row gives an empty text instead of failing. Row 0 is empty as well, so an empty
  // default does not by itself mean a bad row.
  EXPECT_EQ(launcher::KeybindDefault(-1), "");

  Options o;
  for (std::string& k : o.keybinds)
    k = "F3";
  o.mnk_mode = true;
  o.mnk_mouse = true;
  o.mnk_tap_target = true;
  o.gamepad_tap_target = true;
  o.mnk_sensitivity = 4.5f;
  o.ResetKeyboardMouse();
  for (size_t row = 0; row < launcher::kKeybindCount; ++row)
    EXPECT_EQ(o.keybinds[row], launcher::KeybindTable[row].default_keys) << row;
  EXPECT_FALSE(o.mnk_mouse);
  EXPECT_FALSE(o.mnk_tap_target);
  EXPECT_EQ(o.mnk_sensitivity, 1.0f);
  EXPECT_TRUE(o.mnk_mode) << "keyboard play itself stays on";
  EXPECT_TRUE(o.gamepad_tap_target) << "the controller's tap target is not the keyboard's";
}

TEST(OptionsResets, EachResetsItsGroupOnly) {
  const Options before = options_test::EverySettingChanged(options_test::TwoMonitors(), "unused");
  const Options::Values defaults;

  Options video = before;
  video.ResetVideo();
  EXPECT_EQ(video.monitor, 1);
  EXPECT_EQ(video.display_mode, 1);
  EXPECT_EQ(video.window_width, 1280);
  EXPECT_EQ(video.window_height, 720);
  EXPECT_EQ(video.render_scale, 0);
  EXPECT_EQ(video.aspect, 0);
  EXPECT_EQ(video.internal_lines, 0);
  EXPECT_EQ(video.scaling, 0);
  EXPECT_EQ(video.upscaling_quality, 2);
  EXPECT_EQ(video.sharpness_level, 0);
  EXPECT_EQ(video.frame_rate, before.frame_rate);
  EXPECT_EQ(video.cindral, before.cindral);

  Options graphics = before;
  graphics.ResetGraphics();
  EXPECT_TRUE(graphics.cindral);
  EXPECT_FALSE(graphics.vulkan_backend);
  EXPECT_TRUE(graphics.vsync);
  EXPECT_EQ(graphics.frame_rate, 60);
  EXPECT_EQ(graphics.antialiasing, 0);
  EXPECT_EQ(graphics.anisotropic_override, 5);
  EXPECT_EQ(graphics.screen_effects, defaults.screen_effects);
  EXPECT_TRUE(graphics.any_frame_rate) << "any_frame_rate is no part of the group";
  EXPECT_EQ(graphics.monitor, before.monitor);
  EXPECT_EQ(graphics.window_width, before.window_width);

  Options game = before;
  game.ResetGame();
  EXPECT_EQ(game.launcher_language, 0);
  // Compared with the function's own answer, since the default row depends on the language of the
  // machine that runs the test.
  EXPECT_EQ(game.game_language, launcher::DefaultGameLanguage());
  EXPECT_FALSE(game.audio_wasapi_exclusive);
  EXPECT_FALSE(game.debug_hotkeys);
  EXPECT_TRUE(game.mnk_mode);
  EXPECT_EQ(game.scaling, before.scaling);
}

// Left out on Windows: there the user interface language is the user's
// display language, which no environment variable of the process moves.
#ifndef _WIN32
TEST(OptionsGameLanguage, FollowsTheUserInterfaceLanguage) {
  struct Case {
    const char* locale;
    int32_t row;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", 0}, {"es_ES.UTF-8", 2}, {"fr_CA.UTF-8", 3}, {"it_IT", 4},
      {"ja_JP.UTF-8", 1}, {"ko_KR.UTF-8", 1}, {"en_GB.UTF-8", 1}, {"C", 1},
  };
  // These three outrank LANG when a locale is looked up, so a value left in the test machine's
  // environment would hide the one set in the loop.
  platform::UnsetEnvironmentValue("LC_ALL");
  platform::UnsetEnvironmentValue("LC_MESSAGES");
  platform::UnsetEnvironmentValue("LANGUAGE");
  for (const Case& c : cases) {
    platform::SetEnvironmentValue("LANG", c.locale);
    EXPECT_EQ(launcher::DefaultGameLanguage(), c.row) << c.locale;
  }
  platform::SetEnvironmentValue("LANG", "en_US.UTF-8");
  platform::SetEnvironmentValue("LANGUAGE", "fr:en");
  EXPECT_EQ(launcher::DefaultGameLanguage(), 3) << "the first preferred language counts";
}
#endif

TEST(OptionsChosenMonitor, ClampsToTheList) {
  Options o;
  o.monitors = {Monitor(1920, 1080), Monitor(2560, 1440)};
  o.monitors[1].primary = false;
  struct Case {
    int32_t monitor;
    int32_t width;
  };
  // The number counts from 1: 3 is past the two monitors and gives the last, while 0 and -5 give
  // the first.
  for (const Case c :
       {Case{1, 1920}, Case{2, 2560}, Case{3, 2560}, Case{0, 1920}, Case{-5, 1920}}) {
    o.monitor = c.monitor;
    EXPECT_EQ(o.ChosenMonitor().size.width, c.width) << c.monitor;
  }
  Options never_loaded;
  EXPECT_EQ(never_loaded.ChosenMonitor().size, launcher::kStandInScreen);
}

}  // namespace
