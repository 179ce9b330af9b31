/*
 * Follows the options from text to finished settings. ReadOptionsText splits lines into a map of
 * raw strings, the Option functions turn one raw string into a number, flag or text, ParseOptions
 * builds the full set of values from the map, and LoadOptions reads the files of a folder and fits
 * the values to the machine. Each stage has its own tests, so a failure points to the stage at
 * fault. The loading tests use a temporary folder and a described machine, so their results do not
 * depend on the real one.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "launcher/options/display_modes.h"
#include "launcher/options/options_file.h"
#include "options_test_support.h"

namespace {

using launcher::OptionsMap;
using options_test::Machine;
using options_test::Monitor;
using options_test::TempFolder;
using namespace std::string_literals;

// Each call starts with an empty map, because ReadOptionsText adds to the map it is given and
// would carry keys from one case into the next.
OptionsMap Read(std::string_view text) {
  OptionsMap map;
  launcher::ReadOptionsText(text, map);
  return map;
}

// The reader works line by line and takes more than strict TOML does, such as text without quotes.
// It removes the outer quotes but leaves escapes as they are, so \" is still two characters in the
// map; OptionString resolves them later. A section name goes in front of its keys with an
// underscore, and the byte-order mark is dropped only at the very start of the text.
TEST(OptionsFileLines, LineRules) {
  struct Case {
    const char* name;
    std::string text;
    OptionsMap expected;
  };
  const Case cases[] = {
      {"plain line", "a = 1", {{"a", "1"}}},
      {"blanks and CR LF trimmed", " a\t=\t1 \r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"byte-order mark on the first line", "\xEF\xBB\xBFmonitor = 2", {{"monitor", "2"}}},
      {"byte-order mark on a later line stays in the key",
       "x = 1\n\xEF\xBB\xBFmonitor = 2",
       {{"x", "1"}, {"\xEF\xBB\xBFmonitor", "2"}}},
      {"comment line and blank line", "# monitor = 2\n\n   \nb = 1", {{"b", "1"}}},
      {"comment lines holding a literal string",
       "# monitor = '3'\n  #x = 'y'\na # note = 'z'\nb = 1",
       {{"b", "1"}}},
      {"a literal string keeps its #", "m = 'Mic #2' # note", {{"m", "Mic #2"}}},
      {"quoted value keeps its #", "m = \"Mic #2\" # note", {{"m", "Mic #2"}}},
      {"unquoted value is cut at #", "m = Mic #2", {{"m", "Mic"}}},
      {"escaped quote does not end the quotes",
       R"(m = "Mic \"A\" #2" # note)",
       {{"m", R"(Mic \"A\" #2)"}}},
      {"section prefixes its keys",
       "[video]\ntamba_frame_rate = 120",
       {{"video_tamba_frame_rate", "120"}}},
      {"empty section ends the prefix", "[s]\na = 1\n[ ]\nb = 2", {{"s_a", "1"}, {"b", "2"}}},
      {"line without = is skipped", "just text\na = 1", {{"a", "1"}}},
      {"split at the first =", "a = b = c", {{"a", "b = c"}}},
      {"one quote alone stays", "a = \"x", {{"a", "\"x"}}},
      {"empty quotes give empty text", "a = \"\"", {{"a", ""}}},
      {"a later line replaces the value", "a = 1\na = 2", {{"a", "2"}}},
  };
  // Whole maps are compared, so a key that should have been skipped fails the case as much as a
  // missing one.
  for (const Case& c : cases)
    EXPECT_EQ(Read(c.text), c.expected) << c.name;
}

TEST(OptionsValues, ParseRulesAndFallbacks) {
  // The keys are grouped by the type they are read as: i for integers, b for flags and d for
  // doubles. Each piece of the text ends with a line break, so the last key of one piece does not
  // run into the first of the next.
  const OptionsMap map = Read(
      "i1 = 42\ni2 =   -7\ni3 = +5\ni4 = 12abc\ni5 = abc\ni6 = \"\"\ni7 = 99999999999\n"
      "i8 = -99999999999\ni9 = 0x10\n"
      "b1 = true\nb2 = false\nb3 = True\nb4 = 1\nb5 = \"\"\n"
      "d1 = 1.5\nd2 = 2.5e1\nd3 = 1.5abc\nd4 = abc\nd5 = nan\nd6 = inf\nd7 = 1e999\nd8 = -0.25\n");
  struct IntCase {
    const char* key;
    int32_t expected;
  };
  // Reading stops at the first character that is not part of a decimal number, so 12abc is 12 and
  // 0x10 is 0. Text without a leading number gives the fallback -1, while a number too large for
  // an int32_t is held at the nearest limit.
  for (const IntCase c : {IntCase{"i1", 42},
                          {"i2", -7},
                          {"i3", 5},
                          {"i4", 12},
                          {"i5", -1},
                          {"i6", -1},
                          {"i7", std::numeric_limits<int32_t>::max()},
                          {"i8", std::numeric_limits<int32_t>::min()},
                          {"i9", 0},
                          {"absent", -1}})
    EXPECT_EQ(launcher::OptionInt(map, c.key, -1), c.expected) << c.key;

  // Each key is read with both fallbacks. A real value gives the same answer twice, and an
  // unreadable one gives back whichever fallback was passed.
  struct BoolCase {
    const char* key;
    bool with_true_fallback;
    bool with_false_fallback;
  };
  // Only the exact lower-case words true and false count. True, 1 and empty text leave the
  // fallback in place.
  for (const BoolCase c : {BoolCase{"b1", true, true},
                           {"b2", false, false},
                           {"b3", true, false},
                           {"b4", true, false},
                           {"b5", true, false},
                           {"absent", true, false}}) {
    EXPECT_EQ(launcher::OptionBool(map, c.key, true), c.with_true_fallback) << c.key;
    EXPECT_EQ(launcher::OptionBool(map, c.key, false), c.with_false_fallback) << c.key;
  }

  // The fallback is 9, which none of the readable keys holds. 1e999 is too large for a double and
  // is treated like inf.
  struct DoubleCase {
    const char* key;
    double expected;
  };
  // Numbers that are not finite would poison every size computed from them.
  for (const DoubleCase c : {DoubleCase{"d1", 1.5},
                             {"d2", 25},
                             {"d3", 1.5},
                             {"d4", 9},
                             {"d5", 9},
                             {"d6", 9},
                             {"d7", 9},
                             {"d8", -0.25},
                             {"absent", 9}})
    EXPECT_EQ(launcher::OptionDouble(map, c.key, 9), c.expected) << c.key;
}

// The raw text goes straight into the map, so only the escape rules are tested and not the line
// reader.
TEST(OptionsValues, StringEscapes) {
  struct Case {
    const char* name;
    std::string raw;
    std::string text;
  };
  const Case cases[] = {
      {"backslash", R"(a\\b)", R"(a\b)"},
      {"quote", R"(a\"b)", R"(a"b)"},
      {"other character taken as it is", R"(\q)", "q"},
      {"backslash at the very end stays", R"(end\)", R"(end\)"},
      {"line breaks and tab", R"(a\r\nb\tc)", "a\r\nb\tc"},
      {"unicode escapes", R"(\u00e9\U0001F600)", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"short unicode escape is a letter", R"(\u00)", "u00"},
      {"surrogate escape is replaced", R"(\uD800)", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    OptionsMap map{{"k", c.raw}};
    EXPECT_EQ(launcher::OptionString(map, "k"), c.text) << c.name;
  }
  EXPECT_EQ(launcher::OptionString({}, "k"), "");
}

TEST(OptionsValues, DecimalPointWhateverTheLocale) {
  const char* locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"};
  const char* chosen = nullptr;
  // The first locale that is installed is used and stays set for the whole process until it is
  // changed back below.
  for (const char* l : locales)
    if (std::setlocale(LC_ALL, l)) {
      chosen = l;
      break;
    }
  ASSERT_NE(chosen, nullptr) << "no locale with a decimal comma is installed (scripts/setup "
                                "generates de_DE.UTF-8)";
  // The name alone proves nothing: without a decimal comma in force the checks below would pass
  // for any code.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",") << chosen;
  const OptionsMap map = Read("mnk_sensitivity = 2.5\ncindral_aspect = 2.3889");
  EXPECT_EQ(launcher::OptionDouble(map, "mnk_sensitivity", 0), 2.5);
  launcher::Options o;
  o.aspect = 2.3889;
  o.options_file = "unused";
  const std::string text = launcher::OptionsFileText(o);
  // Put back before the checks, so that a failed one cannot leave later tests with a decimal
  // comma.
  std::setlocale(LC_ALL, "C");
  EXPECT_NE(text.find("cindral_aspect = 2.3889\r\n"), std::string::npos);
  // This value was not set above, so it shows the default, written with two decimals and a CR LF
  // line end.
  EXPECT_NE(text.find("mnk_sensitivity = 1.00\r\n"), std::string::npos);
}

// The reverse of SharpnessValue: a number from the file becomes one of the levels 0 to 3 of the
// chosen filter. In the tie, 0.375 is 0.125 away from both 0.25 and 0.5; these numbers are exact
// in binary, so the tie is real. A negative value means that none was set and gives the filter's
// default, which is off for bilinear and medium for the other two.
TEST(OptionsSharpnessLevel, PicksTheNearestLevelOfTheFilter) {
  struct Case {
    const char* name;
    int32_t scaling;
    double value;
    int32_t level;
  };
  const Case cases[] = {
      {"FSR 0.8 is nearest to 0.9", 1, 0.8, 2},
      {"NIS tie between 0.25 and 0.5 takes the lower", 2, 0.375, 1},
      {"bilinear default is off", 0, -1, 0},
      {"FSR default is medium", 1, -1, 2},
      {"NIS default is medium", 2, -0.5, 2},
      {"bilinear 1 is high", 0, 1.0, 3},
      {"above the range is high", 2, 7, 3},
      {"zero is off", 1, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(launcher::NearestSharpnessLevel(c.scaling, c.value), c.level) << c.name;
}

using ParsedValues = launcher::Options::Values;
// One of the parsed values, as a number.
using ParsedField = std::function<double(const ParsedValues&)>;

// A text of the options file, the value it gives one field and the DPI it
// is read at.
struct ParseCase {
  const char* text;
  // Only a reference, so the function must live as long as the case. The test keeps its functions
  // in local variables declared before the table.
  const ParsedField& field;
  double expected;
  // 96 DPI means no scaling, so only cases about window sizes need another value.
  int32_t dpi = 96;
};

double LastUpdateCheck(const ParsedValues& v) {
  // A double holds whole numbers exactly up to 2^53, about 9 * 10^15, so a value such as
  // 1700000000123 is compared without rounding.
  return static_cast<double>(v.launcher_last_update_check);
}

// The screen effects as the bits of one number, the first the lowest.
double ScreenEffectBits(const ParsedValues& v) {
  // With the first and last effect off and the three between them on, the number is 2 + 4 + 8 =
  // 14. One comparison then covers all five flags.
  return v.screen_effects[0] + 2 * v.screen_effects[1] + 4 * v.screen_effects[2] +
         8 * v.screen_effects[3] + 16 * v.screen_effects[4];
}

// Each case parses a short text and looks at one field, so keys that are absent take their
// defaults. Flags and choices are compared as numbers: a flag is 0 or 1, and a choice is its
// index.
TEST(OptionsParse, EveryKeyWithItsRangeAndFallback) {
  using Values = ParsedValues;
  using Field = ParsedField;
  // 0 is exclusive, 1 borderless and 2 a window. Only a clear fullscreen = false gives the window.
  // A readable fullscreen_exclusive = true decides for exclusive; when that key is empty,
  // fullscreen_borderless_window = false does the same. With both false, borderless remains.
  const Field display_mode = [](const Values& v) { return v.display_mode; };
  // The rate is rounded first, so 143.6 becomes 144, and then has to be one of the rates on offer:
  // 75 is not and falls back to 60. 1e300 must be turned away before it is converted to an
  // integer.
  const Field frame_rate = [](const Values& v) { return v.frame_rate; };
  // Names must match in case, so "FSR" is unknown and gives 0, the bilinear filter.
  const Field scaling = [](const Values& v) { return v.scaling; };
  const Field antialiasing = [](const Values& v) { return v.antialiasing; };
  // 0 is automatic. The launcher's own key wins when it is there, so "auto" beats a pair of 2 and
  // 2. Without it the two draw scales are used, but only if they are equal: 2 and 3 give 0. Values
  // above 3 become 3.
  const Field render_scale = [](const Values& v) { return v.render_scale; };
  // The filter has to be known before the sharpness can be read, as each has its own levels and
  // default: -1 gives 0 for bilinear but 2 for FSR.
  const Field sharpness = [](const Values& v) { return v.sharpness_level; };
  // Only the lower limit is applied here, because ParseOptions is not told how many monitors there
  // are. A number that is too high is dealt with on loading.
  const Field monitor = [](const Values& v) { return v.monitor; };
  // 1 is not kept and becomes 0, and -1 becomes 3. Numbers above the range are cut to 5, which is
  // also the result for unreadable text.
  const Field anisotropic = [](const Values& v) { return v.anisotropic_override; };
  const Field language = [](const Values& v) { return v.launcher_language; };
  // The file's number and the launcher's index run in different orders: 3 is index 0, 1 is index 1
  // and 5 is index 2. Numbers without an index take the system's language.
  const Field game_language = [](const Values& v) { return v.game_language; };
  // 0 stands for the output's own aspect and is the answer for negative and infinite values.
  // Turning off cindral_fill_screen sets 16:9, even when another aspect is given.
  const Field aspect = [](const Values& v) { return v.aspect; };
  // The scale counts in steps of 720 lines: 1.5 * 720 = 1080, and 1.333333 * 720 = 959.99976 is
  // rounded to 960, not cut to 959. With FSR chosen the scale is ignored and the lines stay 0.
  const Field lines = [](const Values& v) { return v.internal_lines; };
  const Field quality = [](const Values& v) { return v.upscaling_quality; };
  // The range is 0.01 to 10. The lower limit is expected as a float, because 0.01 has no exact
  // binary form and the double 0.01 would not compare equal; 2.5 is exact in both.
  const Field sensitivity = [](const Values& v) { return v.mnk_sensitivity; };
  const Field mic1_channel = [](const Values& v) { return v.microphone_channels[0]; };
  // Gains are rounded to whole numbers, so 7.6 becomes 8, and then held between -40 and 20.
  const Field mic1_gain = [](const Values& v) { return v.microphone_gains[0]; };
  const Field mic2_gain = [](const Values& v) { return v.microphone_gains[1]; };
  const Field vulkan = [](const Values& v) { return v.vulkan_backend; };
  const Field vsync = [](const Values& v) { return v.vsync; };
  const Field tap = [](const Values& v) { return v.mnk_tap_target; };
  // window_width and window_height are in units of 96 DPI and are scaled: at 144 DPI, 1600 becomes
  // 1600 * 144 / 96 = 2400. The launcher_window pair is in pixels, is not scaled and wins, but
  // only when both halves are there and above zero; one half alone is ignored. A pair of
  // 2000000000 is refused and the default 1280 stays.
  const Field width = [](const Values& v) { return v.window_width; };
  const Field height = [](const Values& v) { return v.window_height; };
  const Field update_check = LastUpdateCheck;
  const Field ui_width = [](const Values& v) { return v.launcher_ui_width; };
  const Field effects = ScreenEffectBits;
  // Asked for at run time, since the answer may differ from machine to machine.
  const int32_t system_language = launcher::DefaultGameLanguage();

  // The groups go key by key, with at least one good value and the values just outside the rule.
  // Words such as yes, no and maybe are there because they are not flags: tamba_fx_grain = no
  // leaves that effect on.
  const ParseCase cases[] = {
      {"", display_mode, 1},
      {"fullscreen = false", display_mode, 2},
      {"fullscreen = yes\nfullscreen_exclusive = true", display_mode, 0},
      {"fullscreen = true\nfullscreen_exclusive = \nfullscreen_borderless_window = false",
       display_mode, 0},
      {"fullscreen_borderless_window = true", display_mode, 1},
      {"fullscreen_exclusive = false\nfullscreen_borderless_window = false", display_mode, 1},
      {"fullscreen_exclusive = maybe", display_mode, 1},

      {"window_width = 1600\nwindow_height = 900", width, 2400, 144},
      {"window_width = 1600\nwindow_height = 900", height, 1350, 144},
      {"launcher_window_width = 1000\nlauncher_window_height = 700\nwindow_width = 1600\n"
       "window_height = 900",
       width, 1000},
      {"launcher_window_width = 1000\nwindow_height = 900", height, 900},
      {"launcher_window_width = 1000", width, 1280},
      {"launcher_window_width = 0\nlauncher_window_height = 700", width, 1280},
      {"launcher_window_width = 2000000000\nlauncher_window_height = 2000000000", width, 1280, 192},

      {"gpu_backend = \"vulkan\"", vulkan, 1},
      {"gpu_backend = \"Vulkan\"", vulkan, 0},
      {"cindral_present_mode = \"immediate\"", vsync, 0},
      {"cindral_present_mode = \"mailbox\"", vsync, 1},

      {"", frame_rate, 60},
      {"tamba_frame_rate = 143.6", frame_rate, 144},
      {"tamba_frame_rate = 75", frame_rate, 60},
      {"tamba_frame_rate = 240", frame_rate, 240},
      {"tamba_frame_rate = fast", frame_rate, 60},
      {"tamba_frame_rate = 1e300", frame_rate, 60},

      {"user_language = 3", game_language, 0},
      {"user_language = 1", game_language, 1},
      {"user_language = 5", game_language, 2},
      {"user_language = 4", game_language, 3},
      {"user_language = 6", game_language, 4},
      {"user_language = 2", game_language, static_cast<double>(system_language)},
      {"user_language = 0", game_language, static_cast<double>(system_language)},

      {"tamba_fx_bloom = false\ntamba_fx_grain = no\ntamba_fx_vignette = false", effects,
       2 + 4 + 8},

      {"cindral_aspect = 2.3889", aspect, 2.3889},
      {"cindral_aspect = -2", aspect, 0},
      {"cindral_aspect = inf", aspect, 0},
      {"cindral_fill_screen = false\ncindral_aspect = 2.3889", aspect, 16.0 / 9.0},

      {"cindral_resolution_scale = 1.5", lines, 1080},
      {"cindral_resolution_scale = 1.333333", lines, 960},
      {"cindral_resolution_scale = -1", lines, 0},
      {"cindral_resolution_scale = 2\ncindral_scaling = \"fsr\"", lines, 0},

      {"cindral_antialiasing = \"dlaa\"", antialiasing, 0},
      {"cindral_antialiasing = \"off\"", antialiasing, 2},
      {"cindral_antialiasing = \"fxaa\"", antialiasing, 1},
      {"cindral_scaling = \"FSR\"", scaling, 0},
      {"cindral_scaling = \"fsr\"", scaling, 1},
      {"cindral_scaling = \"nis\"", scaling, 2},
      {"launcher_upscaling_quality = \"balanced\"", quality, 3},
      {"launcher_upscaling_quality = \"Balanced\"", quality, 2},
      {"launcher_upscaling_quality = \"native\"", quality, 0},

      {"cindral_scaling = \"fsr\"\ncindral_sharpness = 0.8", sharpness, 2},
      {"cindral_scaling = \"nis\"\ncindral_sharpness = 0.375", sharpness, 1},
      {"cindral_sharpness = -1", sharpness, 0},
      {"cindral_scaling = \"fsr\"\ncindral_sharpness = -1", sharpness, 2},
      {"cindral_scaling = \"fsr\"", sharpness, 2},

      {"anisotropic_override = -1", anisotropic, 3},
      {"anisotropic_override = 1", anisotropic, 0},
      {"anisotropic_override = 9", anisotropic, 5},
      {"anisotropic_override = 2", anisotropic, 2},
      {"anisotropic_override = 0", anisotropic, 0},
      {"anisotropic_override = x", anisotropic, 5},

      {"launcher_render_scale = 7", render_scale, 3},
      {"launcher_render_scale = 2", render_scale, 2},
      {"launcher_render_scale = \"auto\"\ndraw_resolution_scale_x = 2\n"
       "draw_resolution_scale_y = 2",
       render_scale, 0},
      {"draw_resolution_scale_x = 2\ndraw_resolution_scale_y = 2", render_scale, 2},
      {"draw_resolution_scale_x = 2\ndraw_resolution_scale_y = 3", render_scale, 0},
      {"draw_resolution_scale_x = 5\ndraw_resolution_scale_y = 5", render_scale, 3},

      {"monitor = 0", monitor, 1},
      {"monitor = -4", monitor, 1},
      {"monitor = 3", monitor, 3},

      {"mnk_sensitivity = 50", sensitivity, 10},
      {"mnk_sensitivity = 0.001", sensitivity, static_cast<float>(0.01)},
      {"mnk_sensitivity = 2.5", sensitivity, 2.5},
      {"mnk_tap_target = \"dpad_down\"", tap, 1},
      {"mnk_tap_target = \"\"", tap, 0},
      {"usb_microphone_1_channel = 12", mic1_channel, 8},
      {"usb_microphone_1_channel = -1", mic1_channel, 0},
      {"usb_microphone_2_gain = -100", mic2_gain, -40},
      {"usb_microphone_1_gain = 7.6", mic1_gain, 8},
      {"usb_microphone_1_gain = 99", mic1_gain, 20},

      {"launcher_language = 2", language, 0},
      {"launcher_language = 4", language, 4},
      {"launcher_language = -3", language, 0},
      {"launcher_last_update_check = 1700000000123", update_check, 1700000000123.0},
      {"launcher_last_update_check = soon", update_check, 0},
      {"launcher_ui_width = -5", ui_width, -5},
  };
  for (const ParseCase& c : cases) {
    const Values v = launcher::ParseOptions(Read(c.text), c.dpi);
    // The text of the case is printed on failure, since the cases have no names.
    EXPECT_EQ(c.field(v), c.expected) << c.text;
  }
}

TEST(OptionsParse, TextsKeepTheirForm) {
  // The line breaks inside the raw string separate the options, so its lines start at the margin.
  // Escapes are written as they would stand in the file.
  const launcher::Options::Values v = launcher::ParseOptions(Read(R"(keybind_a = ""
keybind_b = "a\\b"
usb_microphone_1 = "Mic \"A\" #2" # comment
usb_microphone_2 = Mic #2
gamepad_device_remap = "x\\y"
gamepad_device_subtypes = "serial\"1\" = 1"
)"),
                                                             96);
  // Index 10 belongs to keybind_a and 11 to keybind_b. An empty list means that no key is bound,
  // which must stay different from an absent line.
  EXPECT_EQ(v.keybinds[10], "") << "an empty key list is kept";
  EXPECT_EQ(v.keybinds[11], R"(a\b)") << "key lists are read as TOML strings";
  EXPECT_EQ(v.keybinds[12], "K") << "an absent key list is the default";
  EXPECT_EQ(v.usb_microphones[0], "Mic \"A\" #2");
  // Without quotes the # starts a comment, and the blank before it is trimmed.
  EXPECT_EQ(v.usb_microphones[1], "Mic");
  EXPECT_EQ(v.gamepad_device_remap, R"(x\y)");
  EXPECT_EQ(v.gamepad_device_subtypes, "serial\"1\" = 1");
}

// The first load sees only tamba.toml and the second sees both files. The options file has to win
// key by key and not replace the other as a whole.
TEST(OptionsLoad, OptionsFileWinsOverRuntimeConfig) {
  TempFolder folder;
  folder.Write("tamba.toml", "# runtime\r\nanisotropic_override = 2\r\ndebug_hotkeys = true\r\n");
  EXPECT_EQ(launcher::LoadOptions(folder.path(), Machine()).anisotropic_override, 2);
  folder.Write("tamba_options.toml", "anisotropic_override = 4\r\n");
  const launcher::Options o = launcher::LoadOptions(folder.path(), Machine());
  EXPECT_EQ(o.anisotropic_override, 4);
  EXPECT_TRUE(o.debug_hotkeys) << "keys the options file lacks come from tamba.toml";
  EXPECT_EQ(o.options_file, folder.path() / "tamba_options.toml");
}

TEST(OptionsLoad, WithoutFilesGivesTheDefaults) {
  TempFolder folder;
  const launcher::Options o = launcher::LoadOptions(folder.path(), Machine());
  // Compares all the parsed values at once with those of a fresh object, so the defaults used in
  // parsing and those in the type cannot drift apart.
  EXPECT_EQ(o.values(), launcher::Options::Values());
  EXPECT_EQ(o.dpi, 96);
  EXPECT_TRUE(o.vulkan_available);
  ASSERT_EQ(o.monitors.size(), 1u);
  EXPECT_EQ(o.window_sizes, (std::vector<launcher::PixelSize>{{1280, 720}}))
      << "1920 x 1080 does not fit the work area with a frame";
}

TEST(OptionsLoad, AdaptsToTheMachine) {
  TempFolder folder;
  // Asks for more than a plain machine can give: Vulkan, 144 frames on a 60 Hz monitor and an
  // upscaling row that 1080 lines do not offer. The file stays the same for all the loads below,
  // and only the machine or the second file changes.
  folder.Write("tamba_options.toml",
               "cindral = true\ngpu_backend = \"vulkan\"\ntamba_frame_rate = 144\n"
               "cindral_scaling = \"fsr\"\nlauncher_upscaling_quality = \"ultra_performance\"\n"
               "launcher_window_width = 800\nlauncher_window_height = 600\n");
  const launcher::Options no_vulkan =
      launcher::LoadOptions(folder.path(), Machine(Monitor(1920, 1080), false));
  EXPECT_FALSE(no_vulkan.cindral);
  EXPECT_FALSE(no_vulkan.vulkan_backend);
  EXPECT_EQ(no_vulkan.frame_rate, 60) << "a 60 Hz monitor offers no 144";
  EXPECT_EQ(no_vulkan.upscaling_quality, 2) << "1080 lines offer FSR rows 1 and 2 only";

  const launcher::Options fast =
      launcher::LoadOptions(folder.path(), Machine(Monitor(1920, 1080, 144)));
  EXPECT_TRUE(fast.cindral);
  EXPECT_TRUE(fast.vulkan_backend);
  EXPECT_EQ(fast.frame_rate, 144);
  // The faster monitor changes the rate but not the lines, so the quality is still brought down to
  // row 2.
  EXPECT_EQ(fast.upscaling_quality, 2);

  // This key lifts the monitor's limit, so 144 is kept on the 60 Hz machine. It comes from the
  // runtime file, which shows that limits are applied after both files are read.
  folder.Write("tamba.toml", "launcher_any_frame_rate = true\n");
  EXPECT_EQ(launcher::LoadOptions(folder.path(), Machine()).frame_rate, 144);

  // 800 x 600 is smaller than the sizes normally offered, but a size read from the file is
  // respected on loading.
  launcher::Options small = launcher::LoadOptions(folder.path(), Machine());
  EXPECT_EQ(small.window_width, 800);
  EXPECT_NE(std::find(small.window_sizes.begin(), small.window_sizes.end(),
                      launcher::PixelSize{800, 600}),
            small.window_sizes.end())
      << "the loaded size stays offered";
  // Applying a monitor makes the list anew without the old size, so 800 x 600 is gone and the
  // window becomes 1280 x 720.
  small.ApplyMonitor();
  EXPECT_EQ(small.window_width, 1280);
  EXPECT_EQ(small.window_height, 720);
}

// At 144 DPI the factor is 1.5, so 1600 x 900 becomes 2400 x 1350. The DPI comes from the machine
// and not from the file, so the same file gives a window of about the same apparent size on each
// screen.
TEST(OptionsLoad, WindowSizeFollowsThePrimaryMonitorsDpi) {
  TempFolder folder;
  folder.Write("tamba_options.toml", "window_width = 1600\nwindow_height = 900\n");
  const launcher::Options o =
      launcher::LoadOptions(folder.path(), Machine(Monitor(3840, 2160, 60, 144)));
  EXPECT_EQ(o.dpi, 144);
  EXPECT_EQ(o.window_width, 2400);
  EXPECT_EQ(o.window_height, 1350);
}

}  // namespace
