/*
 * Tests the launcher's options writer from three sides: the text it makes of a record, the file it
 * puts on disk, and what comes back when that text is read again. Checks of single values go
 * through OptionsFileText and Map, which work on text in memory; the file tests call
 * WriteOptionsFile on a record whose path lies in a TempFolder. Text is read back with the
 * launcher's own reader and, where the game's view matters, with toml++, because the two must
 * agree on it. The failure tests write a known frame rate first and then look for that old value
 * after a write that could not finish.
 */
#include <gtest/gtest.h>
#include <toml++/toml.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
#include "../support/unprivileged.h"
#endif
#include "launcher/options/display_modes.h"
#include "launcher/options/options_file.h"
#include "options_test_support.h"

namespace {

using launcher::Options;
using launcher::OptionsMap;
using options_test::Machine;
using options_test::Monitor;
using options_test::RecordOn;
using options_test::TempFolder;

OptionsMap Map(const std::string& text) {
  OptionsMap map;
  launcher::ReadOptionsText(text, map);
  return map;
}

// The value a key is written with; "(absent)" when it is not written.
std::string Written(const Options& o, const std::string& key) {
  // Builds and reads the whole text again for the one key. The marker for a missing key keeps it
  // apart from a key written with an empty value, as gamepad_tap_target is in the table below.
  const OptionsMap map = Map(launcher::OptionsFileText(o));
  const auto it = map.find(key);
  return it == map.end() ? "(absent)" : it->second;
}

TEST(OptionsWrite, DefaultRecordMatchesTheFixture) {
  TempFolder folder;
  const Options o = RecordOn(Machine(), folder.path());
  ASSERT_TRUE(launcher::WriteOptionsFile(o));
  std::ifstream fixture(std::filesystem::path(CORVANE_SOURCE_DIR) /
                            "tests/launcher_options/fixtures/default_tamba_options.toml",
                        std::ios::binary);
  ASSERT_TRUE(fixture);
  const std::string expected(std::istreambuf_iterator<char>(fixture), {});
  EXPECT_EQ(folder.Read("tamba_options.toml"), expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1)
      << "no temporary file is left beside it";
}

// Changes to the default record and the values each is written with.
struct DerivedCase {
  const char* name;
  std::function<void(Options&)> change;
  std::map<std::string, std::string> expected;
};
// A change that puts the record on one monitor of w x h.
std::function<void(Options&)> OnMonitor(int32_t w, int32_t h) {
  // The lambda captures the size by value because it outlives this call. It swaps the monitor list
  // alone; the record's dpi and window_sizes stay as RecordOn set them.
  return [w, h](Options& o) { o.monitors = {Monitor(w, h)}; };
}
const DerivedCase kDerivedCases[] = {
    {"default record",
     [](Options&) {},
     {{"window_width", "(absent)"},
      {"video_mode_width", "(absent)"},
      {"launcher_any_frame_rate", "(absent)"},
      {"launcher_last_update_check", "(absent)"},
      {"launcher_ui_width", "(absent)"}}},
    {"GPU emulation on 2560 x 1440",
     [](Options& o) {
       // With no render scale chosen, the written scale matches the height over 720 lines: 1440 /
       // 720 gives 2, and 2160 / 720 gives 3 in the next case.
       OnMonitor(2560, 1440)(o);
       o.cindral = false;
     },
     {{"draw_resolution_scale_x", "2"}, {"draw_resolution_scale_y", "2"}}},
    {"GPU emulation on 3840 x 2160",
     [](Options& o) {
       OnMonitor(3840, 2160)(o);
       o.cindral = false;
     },
     {{"draw_resolution_scale_x", "3"}, {"draw_resolution_scale_y", "3"}}},
    {"GPU emulation in a 1366 x 768 window",
     [](Options& o) {
       o.cindral = false;
       o.display_mode = 2;
       o.window_width = 1366;
       o.window_height = 768;
     },
     {{"draw_resolution_scale_x", "1"},
      {"draw_resolution_scale_y", "1"},
      {"video_mode_width", "(absent)"}}},
    {"render scale chosen",
     [](Options& o) {
       o.cindral = false;
       o.render_scale = 3;
     },
     {{"launcher_render_scale", "3"}, {"draw_resolution_scale_x", "3"}}},
    {"window of 1280 x 1024",
     [](Options& o) {
       o.display_mode = 2;
       // 1280 x 1024 is 5:4, and the video_mode keys come with it; the windows of 1366 x 768 and
       // 1920 x 1080, at or close to 16:9, leave them out.
       o.window_width = 1280;
       o.window_height = 1024;
     },
     {{"fullscreen", "false"},
      {"fullscreen_exclusive", "false"},
      {"window_width", "1280"},
      {"window_height", "1024"},
      {"video_mode_width", "1920"},
      {"video_mode_height", "1080"}}},
    {"window of 1920 x 1080 at 144 DPI",
     [](Options& o) {
       o.display_mode = 2;
       // Sizes are written in 96-DPI units: 1920 * 96 / 144 = 1280 and 1080 * 96 / 144 = 720.
       o.dpi = 144;
       o.window_width = 1920;
       o.window_height = 1080;
     },
     {{"window_width", "1280"},
      {"window_height", "720"},
      {"launcher_window_width", "1280"},
      {"video_mode_width", "(absent)"}}},
    {"exclusive fullscreen",
     [](Options& o) { o.display_mode = 0; },
     {{"fullscreen", "true"}, {"fullscreen_exclusive", "true"}}},
    {"no V-Sync",
     [](Options& o) { o.vsync = false; },
     {{"cindral_present_mode", "immediate"},
      {"d3d12_allow_variable_refresh_rate_and_tearing", "true"},
      {"vulkan_allow_present_mode_immediate", "true"},
      {"vulkan_allow_present_mode_fifo_relaxed", "true"},
      {"vblank_follows_display", "false"}}},
    {"16:9 with bars",
     [](Options& o) { o.aspect = 16.0 / 9.0; },
     {{"cindral_fill_screen", "false"},
      {"cindral_aspect", "0.0000"},
      {"tamba_ultrawide", "false"},
      {"present_letterbox", "true"}}},
    {"21:9",
     [](Options& o) { o.aspect = 2.3889; },
     {{"cindral_fill_screen", "true"},
      {"cindral_aspect", "2.3889"},
      {"tamba_ultrawide", "true"},
      {"present_letterbox", "false"}}},
    {"FSR quality on 2560 x 1440",
     [](Options& o) {
       OnMonitor(2560, 1440)(o);
       o.scaling = 1;
       // Quality renders at 1/1.5 of the output lines: 1440 / 1.5 = 960, and 960 / 720 = 1.333333.
       o.upscaling_quality = 2;
     },
     {{"cindral_resolution_scale", "1.333333"},
      {"cindral_scaling", "fsr"},
      {"cindral_sharpness", "0"},
      {"launcher_upscaling_quality", "quality"}}},
    {"FSR quality not offered on 1920 x 1080",
     [](Options& o) {
       o.scaling = 1;
       // Level 4 falls back to quality on this monitor, and the scale follows the fallback: 1080 /
       // 1.5 = 720 lines, which is a scale of 1.
       o.upscaling_quality = 4;
     },
     {{"launcher_upscaling_quality", "quality"}, {"cindral_resolution_scale", "1"}}},
    {"bilinear with 1080 lines",
     [](Options& o) { o.internal_lines = 1080; },
     {{"cindral_resolution_scale", "1.5"}}},
    {"bilinear with 1440 lines",
     [](Options& o) { o.internal_lines = 1440; },
     {{"cindral_resolution_scale", "2"}}},
    {"reserved scaling is bilinear",
     [](Options& o) {
       o.scaling = 3;
       o.internal_lines = 1440;
     },
     {{"cindral_scaling", "bilinear"}, {"cindral_resolution_scale", "2"}}},
    {"FSR medium sharpness",
     [](Options& o) {
       o.scaling = 1;
       // The same level means a different strength for each filter: level 2 is 0.9 here, 0.5 for
       // NIS and 0.6 for bilinear.
       o.sharpness_level = 2;
     },
     {{"cindral_sharpness", "0.9"}}},
    {"NIS medium sharpness",
     [](Options& o) {
       o.scaling = 2;
       o.sharpness_level = 2;
     },
     {{"cindral_sharpness", "0.5"}, {"cindral_scaling", "nis"}}},
    {"bilinear medium sharpness",
     [](Options& o) { o.sharpness_level = 2; },
     {{"cindral_sharpness", "0.6"}}},
    {"NIS low sharpness",
     [](Options& o) {
       o.scaling = 2;
       o.sharpness_level = 1;
     },
     {{"cindral_sharpness", "0.25"}}},
    {"German game", [](Options& o) { o.game_language = 0; }, {{"user_language", "3"}}},
    {"game language out of range",
     [](Options& o) { o.game_language = 9; },
     {{"user_language", "6"}}},
    {"antialiasing out of range",
     [](Options& o) { o.antialiasing = 7; },
     {{"cindral_antialiasing", "off"}}},
    {"tap targets",
     [](Options& o) { o.mnk_tap_target = true; },
     {{"mnk_tap_target", "dpad_down"}, {"gamepad_tap_target", ""}}},
    {"launcher window recorded",
     [](Options& o) {
       // Width and height are written as a pair; the case after this one sets the width alone, and
       // neither key appears.
       o.launcher_ui_width = 1400;
       o.launcher_ui_height = 800;
       o.launcher_last_update_check = 1700000000;
       o.any_frame_rate = true;
     },
     {{"launcher_ui_width", "1400"},
      {"launcher_ui_height", "800"},
      {"launcher_last_update_check", "1700000000"},
      {"launcher_any_frame_rate", "true"}}},
    {"half-recorded launcher window",
     [](Options& o) { o.launcher_ui_width = 1400; },
     {{"launcher_ui_width", "(absent)"}, {"launcher_ui_height", "(absent)"}}},
    {"sensitivity", [](Options& o) { o.mnk_sensitivity = 0.25f; }, {{"mnk_sensitivity", "0.25"}}},
};

TEST(OptionsWrite, DerivedValues) {
  TempFolder folder;
  for (const DerivedCase& c : kDerivedCases) {
    // A new record per case keeps one case's change out of the next. The folder merely supplies a
    // path, as nothing here calls WriteOptionsFile.
    Options o = RecordOn(Machine(), folder.path());
    c.change(o);
    for (const auto& [key, value] : c.expected)
      EXPECT_EQ(Written(o, key), value) << c.name << ": " << key;
  }
}

// What a record reads back as after writing it and loading it on `machine`.
Options WrittenAndLoaded(const Options& o, const launcher::MachineInfo& machine) {
  EXPECT_TRUE(launcher::WriteOptionsFile(o));
  return launcher::LoadOptions(o.options_file.parent_path(), machine);
}

// The window's size is kept in 96-DPI units: whatever the screen's DPI, the
// size read back is the size written, to the pixel.
TEST(OptionsWrite, TheWindowSizeComesBackToThePixelAtEveryDpi) {
  const launcher::PixelSize offered[] = {
      {1280, 720},  {1280, 800},  {1280, 1024}, {1360, 768},  {1366, 768},  {1440, 900},
      {1600, 900},  {1600, 1200}, {1680, 1050}, {1920, 1080}, {1920, 1200}, {2048, 1152},
      {2560, 1080}, {2560, 1440}, {2560, 1600}, {3440, 1440}, {3840, 1600}, {3840, 2160},
  };
  size_t drifted = 0;
  // At 144 DPI one unit is 1.5 pixels, so 1366 pixels are 910.67 units: 910 units make 1365 pixels
  // and 911 make 1366.5. Plain conversion to whole units can therefore miss the size, which is why
  // the loop tries 217 DPI values with 18 sizes each.
  for (int32_t dpi = 72; dpi <= 288; ++dpi) {
    for (const launcher::PixelSize size : offered) {
      Options o;
      o.options_file = "unused";
      o.display_mode = 2;
      o.dpi = dpi;
      o.window_width = size.width;
      o.window_height = size.height;
      // The DPI goes in twice, through o.dpi when writing and as an argument when reading; the two
      // must match for the size to come back.
      const Options::Values back = launcher::ParseOptions(Map(launcher::OptionsFileText(o)), dpi);
      if (back.window_width != size.width || back.window_height != size.height) {
        // Reports the first five mismatches in detail to keep a broad failure readable; the count
        // goes on and is checked at the end.
        if (++drifted <= 5) {
          ADD_FAILURE() << size.width << "x" << size.height << " at " << dpi << " DPI came back as "
                        << back.window_width << "x" << back.window_height;
        }
      }
    }
  }
  EXPECT_EQ(drifted, 0u);
}

TEST(OptionsWrite, DefaultRecordRoundTrips) {
  TempFolder folder;
  const Options o = RecordOn(Machine(), folder.path());
  EXPECT_EQ(WrittenAndLoaded(o, Machine()).values(), o.values());
}

TEST(OptionsWrite, EveryChangedSettingRoundTrips) {
  TempFolder folder;
  // Monitor 2 and its 165 Hz exist on this machine but not on the default one, so the record is
  // loaded on the same pair of monitors.
  const launcher::MachineInfo machine = options_test::TwoMonitors();
  Options o = options_test::EverySettingChanged(machine, folder.path());
  EXPECT_EQ(WrittenAndLoaded(o, machine).values(), o.values());

  // The bilinear filter keeps its own internal line count.
  o.scaling = 0;
  // upscaling_quality is still 1 from the first pass, so it has to survive in the file while the
  // bilinear filter is in use.
  o.internal_lines = 1080;
  o.sharpness_level = 1;
  EXPECT_EQ(WrittenAndLoaded(o, machine).values(), o.values());
}

TEST(OptionsWrite, DeviceTextsCannotAddOrCutLines) {
  TempFolder folder;
  // The quotes try to close the string, the three kinds of line break to start a new line, and the
  // # to cut the rest off. The text between uses real keys, so a break that got through could
  // change the monitor or the display mode.
  const std::string hostile = "Mic \"A\"\r\nmonitor = 3 # cut\rfullscreen = false\n\\\t\x01\"";
  Options o = RecordOn(Machine(), folder.path());
  const size_t keys_of_default = Map(launcher::OptionsFileText(o)).size();
  o.usb_microphones[0] = hostile;
  o.gamepad_device_subtypes = hostile;
  o.gamepad_remap = hostile;
  o.gamepad_device_remap = hostile;
  o.gamepad_whammy_calibration = hostile;
  o.gamepad_tilt_calibration = hostile;
  const std::string text = launcher::OptionsFileText(o);

  EXPECT_EQ(Map(text).size(), keys_of_default) << "no key was added";
  const Options back = WrittenAndLoaded(o, Machine());
  // The key count alone would miss a repeated key, as a second monitor or fullscreen line lands in
  // an entry that already exists.
  EXPECT_EQ(back.monitor, 1);
  EXPECT_EQ(back.display_mode, 1);
  EXPECT_EQ(back.usb_microphones[0], hostile);
  EXPECT_EQ(back.gamepad_device_subtypes, hostile);
  EXPECT_EQ(back.gamepad_remap, hostile);
  EXPECT_EQ(back.gamepad_device_remap, hostile);
  EXPECT_EQ(back.gamepad_whammy_calibration, hostile);
  EXPECT_EQ(back.gamepad_tilt_calibration, hostile);

  // Every line is one key or one comment: no bare CR inside a line either.
  size_t lines = 0;
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2)
    ++lines;
  // If every LF and every CR belongs to a CRLF pair, the three counts are equal; a stray one
  // raises its own count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<ptrdiff_t>(lines));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), static_cast<ptrdiff_t>(lines));
}

TEST(OptionsWrite, TheGamesTomlReaderTakesTheFileWhole) {
  // The game reads the file with a TOML parser, which refuses a file with
  // one bad line as a whole.
  TempFolder folder;
  Options o = options_test::EverySettingChanged(options_test::TwoMonitors(), folder.path());
  const std::string device = "Mic \"A\"\r\n#2\t\x01\b\f\x7f\\ \xC3\xA4";
  o.usb_microphones[1] = device;
  o.gamepad_device_subtypes = device;
  o.gamepad_tilt_calibration = device;
  toml::table table;
  try {
    table = toml::parse(launcher::OptionsFileText(o));
  } catch (const toml::parse_error& e) {
    FAIL() << e.description() << " at line " << e.source().begin.line;
  }
  // value() gives an empty optional for a missing key or an unsuitable type, so these checks cover
  // presence and type as well as content. The array counts from 0 and the keys from 1:
  // usb_microphones[1] is usb_microphone_2.
  EXPECT_EQ(table["usb_microphone_2"].value<std::string>(), device);
  EXPECT_EQ(table["gamepad_device_subtypes"].value<std::string>(), device);
  EXPECT_EQ(table["gamepad_tilt_calibration"].value<std::string>(), device);
  EXPECT_EQ(table["usb_microphone_1"].value<std::string>(), o.usb_microphones[0]);
  EXPECT_EQ(table["monitor"].value<int64_t>(), 2);
  EXPECT_EQ(table["cindral_aspect"].value<double>(), 2.3889);
  EXPECT_EQ(table["launcher_last_update_check"].value<int64_t>(), o.launcher_last_update_check);
}

TEST(OptionsEscape, EscapesWhatCouldEndTheValueOrTheLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
  };
  // Expected texts in raw strings hold the backslashes themselves: the two characters \r are
  // compared, not a carriage return. A # needs no escape because it sits inside a quoted string.
  const Case cases[] = {
      {"plain", "Mic 1", "Mic 1"},
      {"quote and backslash", R"(a"b\c)", R"(a\"b\\c)"},
      {"line breaks and tab", "a\r\nb\tc", R"(a\r\nb\tc)"},
      {"other control characters", std::string("a\x01\x7f", 3), R"(a\u0001\u007F)"},
      {"hash stays", "#1", "#1"},
      {"ill-formed UTF-8 becomes U+FFFD", "a\xFFz", "a\xEF\xBF\xBDz"},
      {"well-formed UTF-8 stays", "Mikrofon \xC3\xA4", "Mikrofon \xC3\xA4"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(launcher::EscapeOptionString(c.text), c.escaped) << c.name;
}

TEST(OptionsWrite, KeyListsAreWrittenAsTomlStrings) {
  TempFolder folder;
  Options o = RecordOn(Machine(), folder.path());
  // Written raw, the final backslash would escape the closing quote and leave the string open. It
  // must come out doubled.
  o.keybinds[0] = R"(Shift+\)";
  const std::string text = launcher::OptionsFileText(o);
  EXPECT_NE(text.find("keybind_lstick_up = \"Shift+\\\\\"\r\n"), std::string::npos);
}

// Left out on Windows, which has no per-process file-size limit to make a
// write fail part-way.
#ifndef _WIN32
TEST(OptionsWrite, FailedWriteLeavesTheOldFileWhole) {
  TempFolder folder;
  Options o = RecordOn(Machine(), folder.path());
  o.frame_rate = 120;
  ASSERT_TRUE(launcher::WriteOptionsFile(o));
  const std::string before = folder.Read("tamba_options.toml");

  // A file-size limit makes the write fail part-way, as a full disk does.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  // With SIGXFSZ ignored, a write beyond 512 bytes returns an error; by default the signal would
  // end the test process. The hard limit is kept, so the old soft limit can be set again without
  // privileges.
  limit.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  o.frame_rate = 60;
  // The result is stored first and checked later: the limit binds the whole process, so it is
  // lifted before gtest may write a report of its own.
  const bool ok = launcher::WriteOptionsFile(o);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);

  EXPECT_FALSE(ok);
  EXPECT_EQ(folder.Read("tamba_options.toml"), before);
  EXPECT_EQ(Map(folder.Read("tamba_options.toml"))["tamba_frame_rate"], "120");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1)
      << "no temporary file is left beside it";
}
#endif

// Left out on Windows, where only a privileged user may make a symbolic link
// (and Wine has none).
#ifndef _WIN32
TEST(OptionsWrite, LinkedFileStaysLinked) {
  TempFolder folder;
  std::filesystem::create_directories(folder.path() / "synced");
  folder.Write("synced/tamba_options.toml", "old");
  std::filesystem::create_symlink("synced/tamba_options.toml",
                                  folder.path() / "tamba_options.toml");
  Options o = RecordOn(Machine(), folder.path());
  o.frame_rate = 144;
  ASSERT_TRUE(launcher::WriteOptionsFile(o));
  // is_symlink looks at the link itself. A writer that renamed a new file over this path would
  // turn it into a regular file and leave the old text in the synced copy.
  EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "tamba_options.toml"));
  EXPECT_EQ(Map(folder.Read("synced/tamba_options.toml"))["tamba_frame_rate"], "144");
}
#endif

TEST(OptionsWrite, UnwritableFolderGivesFalse) {
  TempFolder folder;
  Options o = RecordOn(Machine(), folder.path() / "missing");
  EXPECT_FALSE(launcher::WriteOptionsFile(o));
  Options nowhere;
  EXPECT_FALSE(launcher::WriteOptionsFile(nowhere)) << "a record without a path writes nothing";
  // A folder the user may not write into: left out on Windows, where a
  // folder's read-only attribute does not keep files out of it (only its
  // access list does, which Wine does not enforce).
#ifndef _WIN32
  Options ro = RecordOn(Machine(), folder.path());
  // Must come before the permissions change: it leaves a file with the default 60 to compare with
  // at the end.
  ASSERT_TRUE(launcher::WriteOptionsFile(ro));
  std::filesystem::permissions(
      folder.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  ro.frame_rate = 240;
  // As a user whom the permissions bind (root writes through them).
  const test_support::UnprivilegedRun run = test_support::RunUnprivileged(
      folder.path(), [&] { return std::string(launcher::WriteOptionsFile(ro) ? "written" : ""); });
  std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
  // An empty output proves a refused write only if the run itself worked, so that is settled
  // first. Write access is already back by now, because this check may leave the test early.
  ASSERT_TRUE(run.ok) << run.problem;
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(Map(folder.Read("tamba_options.toml"))["tamba_frame_rate"], "60");
#endif
}

// Options files built to break the round trip through the launcher: each
// key list must read as TOML reads it, be written as a string the game's TOML
// reader takes, and read back the same in both.
TEST(OptionsHostile, KeyListsSurviveTheRoundTrip) {
  using namespace std::string_literals;
  struct Case {
    std::string line;
    std::string keys;  // what keybind_a holds
  };
  // Single quotes keep backslashes as they are, while double quotes decode them. A # starts a
  // comment outside quotes; in the bare value D" # x" it lies between two quote characters, so it
  // is kept. The s suffix keeps the text after the NUL, which a plain literal would drop.
  const Case cases[] = {
      {"keybind_a = 'a\"b'", "a\"b"},
      {"keybind_a = 'C:\\'", "C:\\"},
      {"keybind_a = 'Q # not a comment' # a comment", "Q # not a comment"},
      {"keybind_a = \"nul\\u0000inside\"", "nul\0inside"s},
      {"keybind_a = \"cr\\rinside\"", "cr\rinside"},
      {"keybind_a = \"tab\\tand\\\\\"", "tab\tand\\"},
      {"keybind_a = D\" # x\"", "D\" # x\""},
      {"keybind_a = \"Shift+Left,X\"", "Shift+Left,X"},
  };
  for (const Case& c : cases) {
    OptionsMap map;
    launcher::ReadOptionsText(c.line + "\n", map);
    Options o = RecordOn(Machine(), "/nowhere");
    o.values() = launcher::ParseOptions(map, 96);
    EXPECT_EQ(o.keybinds[10], c.keys) << c.line;

    const std::string written = launcher::OptionsFileText(o);
    toml::table table;
    ASSERT_NO_THROW(table = toml::parse(written)) << c.line;
    EXPECT_EQ(table["keybind_a"].value<std::string>(), c.keys) << c.line;
    // The other settings are still there for the game to read.
    EXPECT_EQ(table["mnk_mode"].value<bool>(), false) << c.line;

    // A fresh map, so that an entry of the first read cannot stand in for one lost in writing.
    OptionsMap again;
    launcher::ReadOptionsText(written, again);
    EXPECT_EQ(launcher::ParseOptions(again, 96).keybinds[10], c.keys) << c.line;
  }
}

// An options file that is not a regular file reads as no file, at once.
TEST(OptionsHostile, SpecialFilesReadAsNoFile) {
  // FIFOs and device files are POSIX's: only the folder is tried on Windows.
#ifdef _WIN32
  const char* const kinds[] = {"folder"};
#else
  // Reading these like a regular file would hang the test: /dev/zero has no end, and opening a
  // FIFO for reading normally waits for a writer.
  const char* const kinds[] = {"link to /dev/zero", "FIFO", "folder"};
#endif
  for (const char* kind : kinds) {
    TempFolder folder;
    const std::filesystem::path file = folder.path() / "tamba_options.toml";
    if (std::string_view(kind) == "folder") {
      std::filesystem::create_directories(file);
    } else {
#ifndef _WIN32
      if (std::string_view(kind) == "FIFO") {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      } else {
        std::filesystem::create_symlink("/dev/zero", file);
      }
#endif
    }
    OptionsMap map;
    launcher::ReadOptionsFile(file, map);
    EXPECT_TRUE(map.empty()) << kind;
  }
}

}  // namespace
