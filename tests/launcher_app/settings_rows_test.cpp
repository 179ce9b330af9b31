// The settings pages' rows as values: which rows each page shows under
// which conditions, what a choice stores and what it changes besides, the
// corrections made while building, and the texts of sizes and debug keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_support.h"
#include "launcher/app/app.h"
#include "launcher/options/display_modes.h"
#include "launcher/settings/settings_rows.h"

namespace {

using namespace launcher;

const LauncherTexts& English() {
  return TextsForLanguage(kLanguageEnglish);
}

// The work area is 40 lower than the screen, as with a task bar. 1280x720 is always among the
// modes, so there is a small size to fall back on; a 1280x720 monitor lists it twice.
MonitorInfo Monitor(std::string name, int32_t width, int32_t height, int32_t hz) {
  MonitorInfo m;
  m.name = std::move(name);
  m.size = {width, height};
  m.work_area = {0, 0, width, height - 40};
  m.refresh_rate = hz;
  m.modes = {{width, height}, {1280, 720}};
  return m;
}

// Cindral starts on exactly when Vulkan is there; tests of the other renderer turn it off
// afterwards. ApplyMonitor runs last, once the monitor list is filled.
Options Machine(std::vector<MonitorInfo> monitors, bool vulkan) {
  Options o;
  o.monitors = std::move(monitors);
  o.vulkan_available = vulkan;
  o.cindral = vulkan;
  o.ApplyMonitor();
  return o;
}

// Comparing the whole list checks the rows' order as well as which ones are there.
std::vector<std::string> Keys(const std::vector<SettingRow>& rows) {
  std::vector<std::string> keys;
  for (const SettingRow& row : rows)
    keys.push_back(row.key);
  return keys;
}

// A copy: the rows are often a temporary list.
SettingRow Row(const std::vector<SettingRow>& rows, const std::string& key) {
  // The first row with the key wins. A missing key is recorded as a failure and gives an empty
  // row, so the test runs on instead of stopping here.
  for (const SettingRow& row : rows)
    if (row.key == key) return row;
  ADD_FAILURE() << "no row " << key;
  return {};
}

// The options are not const: building may correct them, and a row's apply writes to them later, so
// they must outlive the rows. The rows are a snapshot; build them again after a change to see its
// effect.
std::vector<SettingRow> Video(Options& o) {
  std::vector<SettingRow> rows;
  BuildVideoRows(o, English(), rows);
  return rows;
}
// The texts and the language go in separately and have to be kept in step by the caller.
std::vector<SettingRow> Graphics(Options& o) {
  std::vector<SettingRow> rows;
  BuildGraphicsRows(o, English(), kLanguageEnglish, rows);
  return rows;
}
std::vector<SettingRow> Game(Options& o) {
  std::vector<SettingRow> rows;
  BuildGameRows(o, English(), kLanguageEnglish, rows);
  return rows;
}

TEST(SettingRows, DerivedTextsAndStepping) {
  SettingRow row;
  row.choices = {"a", "b", "c"};
  row.choice_badges = {"", "", "NEW"};
  row.selected = 3;  // a stored value that is not among the choices
  // A selection past the end shows the last choice, and the badge is taken from the same place.
  EXPECT_EQ(row.ValueText(), "c");
  EXPECT_EQ(row.BadgeText(), "NEW");
  // Stepping gives what wrapping the stored index by the count gives, without clamping it first:
  // (3 - 1) mod 3 is 2 and (3 + 1) mod 3 is 1.
  EXPECT_EQ(StepChoice(3, 3, -1), 2);  // back lands on the last
  EXPECT_EQ(StepChoice(3, 3, +1), 1);  // on lands on the second
  EXPECT_EQ(StepChoice(0, 3, -1), 2);
  EXPECT_EQ(StepChoice(2, 3, +1), 0);
  // A fixed row shows its fixed value whatever is selected, drops the choice's badge and can't be
  // changed.
  row.fixed = true;
  row.fixed_value = "locked";
  EXPECT_EQ(row.ValueText(), "locked");
  EXPECT_EQ(row.BadgeText(), "");
  EXPECT_FALSE(row.Changeable());
  SettingRow one;
  one.choices = {"only"};
  // With a single choice there is nothing to step to, so the row counts as unchangeable without
  // being fixed.
  EXPECT_FALSE(one.Changeable());
  // A row without choices must give an empty text rather than reach into an empty list.
  EXPECT_EQ(SettingRow{}.ValueText(), "");

  // The bytes c3 97 are the multiplication sign in UTF-8.
  EXPECT_EQ(SizeText(1920, 1080), "1920 \xc3\x97 1080");
  // The factors multiply 1280x720, so 2 and 2 give 2560x1440; only the factor 1 is called the
  // original.
  EXPECT_EQ(ScaleText(1, 1, English()), "1280 \xc3\x97 720 (original)");
  EXPECT_EQ(ScaleText(2, 2, English()), "2560 \xc3\x97 1440 (2\xc3\x97)");
}

TEST(SettingRows, VideoRowsFollowTheRendererAndTheScaling) {
  Options o = Machine({Monitor("Wide", 1920, 1080, 60)}, true);
  // Without Cindral the scaling row and what hangs on it, quality and sharpness, are gone.
  o.cindral = false;
  EXPECT_EQ(Keys(Video(o)),
            (std::vector<std::string>{"monitor", "display", "resolution", "format", "internal"}));
  o.cindral = true;
  o.scaling = kScalingBilinear;
  EXPECT_EQ(Keys(Video(o)), (std::vector<std::string>{"monitor", "display", "resolution", "format",
                                                      "scaling", "internal", "sharpness"}));
  // FSR brings the quality row, placed before the internal resolution because it decides it; that
  // row stays visible but is fixed.
  o.scaling = kScalingFsr;
  const std::vector<SettingRow> rows = Video(o);
  EXPECT_EQ(Keys(rows), (std::vector<std::string>{"monitor", "display", "resolution", "format",
                                                  "scaling", "quality", "internal", "sharpness"}));
  EXPECT_TRUE(Row(rows, "internal").fixed);
  EXPECT_EQ(Row(rows, "internal").summary, "Set by the upscaling's quality.");

  // The monitor's own text, and the resolution fixed outside window mode.
  EXPECT_EQ(Row(rows, "monitor").choices,
            (std::vector<std::string>{"1: Wide \xe2\x80\x94 1920 \xc3\x97 1080"}));
  o.display_mode = 1;
  EXPECT_TRUE(Row(Video(o), "resolution").fixed);
  // The fixed row still tells the size in use, taken from the monitor.
  EXPECT_EQ(Row(Video(o), "resolution").ValueText(), "The monitor's (1920 \xc3\x97 1080)");
  o.display_mode = 2;
  // Built anew after the mode changed; the rows from the earlier calls still describe the old
  // mode.
  const SettingRow resolution = Row(Video(o), "resolution");
  EXPECT_FALSE(resolution.fixed);
  EXPECT_EQ(resolution.choices.size(), o.window_sizes.size());
}

TEST(SettingRows, ImageFormatCandidates) {
  {  // 16:9 without Cindral: fixed.
    // 1920 / 1080 is exactly 16:9, so the screen's ratio and 16:9 are the same and no choice is
    // left.
    Options o = Machine({Monitor("", 1920, 1080, 60)}, false);
    const SettingRow row = Row(Video(o), "format");
    EXPECT_TRUE(row.fixed);
    EXPECT_EQ(row.ValueText(), "16:9");
    EXPECT_EQ(row.summary, "Your screen is already 16:9.");
  }
  {  // 21:9 without Cindral: the screen's ratio and 16:9.
    Options o = Machine({Monitor("", 2560, 1080, 60)}, false);
    const std::vector<SettingRow> rows = Video(o);
    const SettingRow row = Row(rows, "format");
    ASSERT_EQ(row.choices.size(), 2u);
    EXPECT_EQ(row.choices[0], "16:9");
    // 16:9 is narrower than this screen, whose 2560 / 1080 is about 2.37, so the unused space is
    // at the sides.
    EXPECT_EQ(row.choice_notes[0], "Bars at the sides.");
    EXPECT_EQ(row.choices[1], "21:9");
    EXPECT_EQ(row.choice_notes[1], "Fills the screen.");
    EXPECT_EQ(row.choice_badges[1], "YOUR SCREEN");
    // Nothing is stored yet, and that stands for the screen's own ratio, here the second choice.
    EXPECT_EQ(row.selected, 1);
    row.apply(0);
    EXPECT_DOUBLE_EQ(o.aspect, 16.0 / 9.0);
    row.apply(1);
    // Choosing the screen's ratio stores 0 and not the number 2.37; 0 is the mark for "as the
    // screen".
    EXPECT_EQ(o.aspect, 0.0);
  }
  {  // Cindral on a 16:10 screen with a stored ratio of its own.
    Options o = Machine({Monitor("", 1920, 1200, 60)}, true);
    o.aspect = 3.0;
    const SettingRow row = Row(Video(o), "format");
    // The choices go from narrow to wide, and the stored 3.0 is given a place among them: 1.6,
    // 1.78, 21:9, 3.00, 3.56. That makes it index 3.
    EXPECT_EQ(row.choices, (std::vector<std::string>{"16:10", "16:9", "21:9", "3.00:1", "32:9"}));
    // 16:9 is wider than this screen: 1920 across needs 1080 of the 1200 lines and leaves 120 for
    // the bars.
    EXPECT_EQ(row.choice_notes[1], "Bars above and below.");
    EXPECT_EQ(row.selected, 3);
  }
}

TEST(SettingRows, UpscalingMovesTheSharpnessAndKeepsTheQualityValid) {
  // Crossing between bilinear and an upscaler swaps 0 for 2 and 2 for 0. A level of 3 survives
  // both ways, and going from one upscaler to the other changes nothing, not even a 0.
  const struct {
    int32_t from, to, sharpness_before, sharpness_after;
  } cases[] = {
      {kScalingBilinear, kScalingFsr, 0, 2}, {kScalingFsr, kScalingBilinear, 2, 0},
      {kScalingBilinear, kScalingNis, 3, 3}, {kScalingNis, kScalingBilinear, 3, 3},
      {kScalingFsr, kScalingNis, 0, 0},      {kScalingNis, kScalingFsr, 2, 2},
  };
  for (const auto& c : cases) {
    Options o = Machine({Monitor("", 1920, 1080, 60)}, true);
    o.scaling = c.from;
    o.sharpness_level = c.sharpness_before;
    // apply takes the index of a choice, and the scaling constants are passed as one, so the row's
    // choices have to stand in the constants' order.
    Row(Video(o), "scaling").apply(c.to);
    EXPECT_EQ(o.scaling, c.to);
    EXPECT_EQ(o.sharpness_level, c.sharpness_after) << c.from << " -> " << c.to;
  }
  // A quality the small screen does not offer is replaced before the row
  // shows, and choosing the scaling makes it valid too.
  Options o = Machine({Monitor("", 1280, 720, 60)}, true);
  o.scaling = kScalingFsr;
  o.upscaling_quality = 5;
  const PixelSize screen = o.GameResolution();
  // Worked out from the literal 5 before any rows are built, since building overwrites the stored
  // quality. The aspect of 0 means the screen's own.
  const int32_t valid = ValidQuality(kScalingFsr, 5, screen, EffectiveAspect(screen, 0));
  // This call does the correction that the next check reads from the options.
  const std::vector<SettingRow> rows = Video(o);
  EXPECT_EQ(o.upscaling_quality, valid);
  const std::vector<int32_t> offered =
      QualityChoices(kScalingFsr, screen, EffectiveAspect(screen, 0));
  EXPECT_EQ(Row(rows, "quality").choices.size(), offered.size());
  // The invalid value is put back and the scaling left at bilinear, so that this time choosing NIS
  // has a quality to correct.
  o.upscaling_quality = 5;
  o.scaling = kScalingBilinear;
  Row(Video(o), "scaling").apply(kScalingNis);
  EXPECT_EQ(o.upscaling_quality, ValidQuality(kScalingNis, 5, screen, EffectiveAspect(screen, 0)));
}

TEST(SettingRows, MonitorChoiceAppliesTheMonitor) {
  Options o = Machine({Monitor("Fast", 2560, 1440, 144), Monitor("Slow", 1920, 1080, 60)}, true);
  o.frame_rate = 144;
  o.window_width = 2560;
  o.window_height = 1440;
  // The index counts from 0 but the stored monitor from 1, so choosing the second entry stores 2.
  Row(Video(o), "monitor").apply(1);
  EXPECT_EQ(o.monitor, 2);
  EXPECT_EQ(o.frame_rate, 60);  // the slow monitor does not offer 144
  // 2560x1440 is larger than the new screen; 1280x720 fits its work area of 1920x1040.
  EXPECT_EQ(o.window_width, 1280);
  EXPECT_EQ(o.window_height, 720);
}

TEST(SettingRows, GraphicsRowsAndTheirConditions) {
  Options o = Machine({Monitor("", 1920, 1080, 144)}, true);
  // Cindral has the aa row and no api row; with it off, further down, it is the other way round.
  EXPECT_EQ(Keys(Graphics(o)),
            (std::vector<std::string>{"renderer", "fps", "vsync", "aa", "anisotropic",
                                      "tamba_fx_bloom", "tamba_fx_depth_of_field", "tamba_fx_color",
                                      "tamba_fx_grain", "tamba_fx_vignette"}));
  const std::vector<SettingRow> rows = Graphics(o);
  // The rates end at the monitor's 144, and those above 60 carry the tag.
  EXPECT_EQ(Row(rows, "fps").choices, (std::vector<std::string>{"60 FPS", "120 FPS", "144 FPS"}));
  EXPECT_EQ(Row(rows, "fps").choice_badges,
            (std::vector<std::string>{"", "experimental", "experimental"}));
  EXPECT_EQ(Row(rows, "renderer").BadgeText(), "RECOMMENDED");
  // The first effect row carries the heading for the group that starts with it.
  EXPECT_EQ(Row(rows, "tamba_fx_bloom").heading, "SCREEN EFFECTS");
  o.cindral = false;
  EXPECT_EQ(Keys(Graphics(o)),
            (std::vector<std::string>{"renderer", "fps", "vsync", "anisotropic", "api",
                                      "tamba_fx_bloom", "tamba_fx_depth_of_field", "tamba_fx_color",
                                      "tamba_fx_grain", "tamba_fx_vignette"}));

  // Without Vulkan: Xenos fixed, only DirectX 12.
  Options x = Machine({Monitor("", 1920, 1080, 60)}, false);
  const std::vector<SettingRow> xenos = Graphics(x);
  EXPECT_TRUE(Row(xenos, "renderer").fixed);
  EXPECT_EQ(Row(xenos, "renderer").ValueText(), "Xenos");
  // rfind with position 0 can match only at the start, so this asks whether the details begin with
  // the sentence, whatever follows it.
  EXPECT_EQ(
      Row(xenos, "renderer").details.rfind("Needs Vulkan, which was not found on this PC.", 0), 0u);
  EXPECT_EQ(Row(xenos, "api").choices, (std::vector<std::string>{"DirectX 12"}));
  // A 60 Hz monitor leaves one rate, which makes the row unchangeable without fixing it.
  EXPECT_EQ(Row(xenos, "fps").choices, (std::vector<std::string>{"60 FPS"}));
  EXPECT_FALSE(Row(xenos, "fps").Changeable());
  // Resetting must not turn Cindral back on where Vulkan is missing.
  ResetSettingsGroup(kPageGraphics, x);
  EXPECT_FALSE(x.cindral);

  // Anisotropic filtering: a stored value outside the list shows as 16×.
  o.anisotropic_override = 1;
  EXPECT_EQ(Row(Graphics(o), "anisotropic").ValueText(), "16\xc3\x97");
  Row(Graphics(o), "anisotropic").apply(2);
  // The index 2 is stored as 3: the choice's position and the stored value are different numbers.
  EXPECT_EQ(o.anisotropic_override, 3);
}

TEST(SettingRows, FilmGrainNeedsTheColourCorrection) {
  Options o = Machine({Monitor("", 1920, 1080, 60)}, true);
  // On these rows index 0 is on and 1 is off. Effect 2 is the colour correction and 3 the film
  // grain, which goes off along with it.
  Row(Graphics(o), "tamba_fx_color").apply(1);
  EXPECT_FALSE(o.screen_effects[2]);
  EXPECT_FALSE(o.screen_effects[3]);
  // The row stays in the list, fixed at off and with the reason as its summary.
  const SettingRow grain = Row(Graphics(o), "tamba_fx_grain");
  EXPECT_TRUE(grain.fixed);
  EXPECT_EQ(grain.ValueText(), "Off");
  EXPECT_EQ(grain.summary, "Needs Color correction");
  Row(Graphics(o), "tamba_fx_color").apply(0);
  EXPECT_TRUE(o.screen_effects[2]);
  EXPECT_FALSE(o.screen_effects[3]);  // stays off until turned on
  EXPECT_FALSE(Row(Graphics(o), "tamba_fx_grain").fixed);
}

TEST(SettingRows, GameRowsLanguagesAndDebugKeys) {
  Options o = Machine({Monitor("", 1920, 1080, 60)}, true);
  o.launcher_language = 2;  // not a language: automatic
  std::vector<SettingRow> rows = Game(o);
  EXPECT_EQ(Keys(rows), (std::vector<std::string>{"launcher_language", "language",
                                                  "audio_exclusive", "debug_hotkeys"}));
  const SettingRow launcher_language = Row(rows, "launcher_language");
  // Automatic and the five languages.
  ASSERT_EQ(launcher_language.choices.size(), 6u);
  EXPECT_EQ(launcher_language.selected, 0);
  EXPECT_EQ(launcher_language.choices[1], "Deutsch");
  EXPECT_EQ(launcher_language.choices[5], "Italiano");
  launcher_language.apply(2);
  // The list's order is not that of the language codes: index 2 is English, whose code is 1.
  EXPECT_EQ(o.launcher_language, 1);  // English
  launcher_language.apply(0);
  EXPECT_EQ(o.launcher_language, 0);
  o.game_language = 9;
  EXPECT_EQ(Row(Game(o), "language").ValueText(), "Italiano");

  // The clashes: nothing without keyboard play, the key and its control with it.
  o.debug_hotkeys = true;
  // The binding is there but keyboard play is still off, so the summary is the plain one.
  o.keybinds[10] = "F3";
  EXPECT_EQ(Row(Game(o), "debug_hotkeys").summary, "F3, F4 and ` open the developer's windows.");
  o.mnk_mode = true;
  const std::string summary = Row(Game(o), "debug_hotkeys").summary;
  // Only the start is compared; the name of the control follows the bracket. A clash needs all
  // three: debug keys on, keyboard play on and a debug key bound.
  EXPECT_EQ(summary.rfind("These press a control and open nothing: F3 (", 0), 0u) << summary;
  o.debug_hotkeys = false;
  EXPECT_EQ(Row(Game(o), "debug_hotkeys").summary, "F3, F4 and ` open the developer's windows.");
}

TEST(SettingRows, DebugKeysSummaryIsCutAtACharacter) {
  // No monitor is set up, as the game rows are built here without one.
  Options o;
  o.mnk_mode = true;
  o.debug_hotkeys = true;
  // Each control gets all three debug keys, two of them with a modifier, to make the list of
  // clashes far too long for the row.
  for (auto& bind : o.keybinds)
    bind = "Ctrl+F3,Shift+F4,Backtick,A";
  const std::string clashes = DebugHotkeyConflicts(o, kLanguageGerman);
  // DebugHotkeyConflicts returns the full text; the cut to 319 bytes shows only in the row's
  // summary.
  EXPECT_GT(clashes.size(), 319u);
  EXPECT_EQ(DebugHotkeyConflicts(Options{}, kLanguageGerman), "");
  // Each language puts other characters at the limit, so the cut is tried in different places.
  for (int language :
       {kLanguageEnglish, kLanguageGerman, kLanguageFrench, kLanguageSpanish, kLanguageItalian}) {
    std::vector<SettingRow> rows;
    BuildGameRows(o, TextsForLanguage(language), language, rows);
    // Row returns a copy; binding a reference to its member keeps that copy alive to the end of
    // the loop's body.
    const std::string& summary = Row(rows, "debug_hotkeys").summary;
    EXPECT_LE(summary.size(), 319u);
    // A UTF-8 character has at most 4 bytes, so leaving out one that does not fit costs at most 3:
    // 319 - 3 = 316.
    EXPECT_GE(summary.size(), 316u);  // at most a character's other bytes less
    // Valid UTF-8 to its end: the cut never splits a character.
    size_t at = 0;
    while (at < summary.size()) {
      const unsigned char lead = static_cast<unsigned char>(summary[at]);
      // The first byte tells the length: below 0x80 one byte, below 0xe0 two, below 0xf0 three,
      // otherwise four.
      const size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
      ASSERT_LE(at + length, summary.size()) << language;
      // The bytes after the first have 10 as their top bits, which the mask c0 leaves as 80.
      for (size_t k = 1; k < length; ++k)
        ASSERT_EQ(static_cast<unsigned char>(summary[at + k]) & 0xc0, 0x80) << language;
      at += length;
    }
  }
  // A two-byte character across the limit is left out whole.
  const std::string text = std::string(318, 'a') + "\xc3\xa9";
  // 318 letters and a two-byte é make 320 bytes. A plain cut at 319 would keep half of the é, so
  // the result ends at 318.
  EXPECT_EQ(CutAtCharacter(text, 319), std::string(318, 'a'));
  EXPECT_EQ(CutAtCharacter("short", 319), "short");
}

TEST(SettingRows, ResetsRestoreTheirGroupOnly) {
  // One setting from each of the three groups is changed first. After each reset the next group's
  // value is checked to be still as changed, so the order of the resets matters.
  Options o = Machine({Monitor("", 1920, 1080, 144)}, true);
  o.display_mode = 2;
  o.vsync = false;
  o.debug_hotkeys = true;
  ResetSettingsGroup(kPageVideo, o);
  EXPECT_EQ(o.display_mode, 1);
  EXPECT_FALSE(o.vsync);
  ResetSettingsGroup(kPageGraphics, o);
  EXPECT_TRUE(o.vsync);
  EXPECT_TRUE(o.debug_hotkeys);
  ResetSettingsGroup(kPageGame, o);
  EXPECT_FALSE(o.debug_hotkeys);
  EXPECT_EQ(o.launcher_language, 0);
}

}  // namespace
