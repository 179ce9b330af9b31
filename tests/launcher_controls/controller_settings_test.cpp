// The per-controller settings texts, the calibration procedure, the button
// assignment with its swap, the source glyphs and the microphone's numbers,
// each against the cases the controls' rules give.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "launcher/controls/controller_settings.h"

namespace {

using namespace launcher;

// Times in these tests are in nanoseconds; this is one millisecond.
constexpr int64_t kMs = 1'000'000;

TEST(InstrumentParts, SingingFollowsTheLastEntryForTheKey) {
  // The value has to read as the number 1, and text after the digits is ignored, so "+1junk"
  // counts. With two entries for a key the later one decides, and "kk" is not taken for "k".
  const struct {
    const char* text;
    const char* key;
    bool sings;
  } cases[] = {
      {"ABC=1", "abc", true},  {"abc = 1", "abc", true},
      {"abc=2", "abc", false}, {"abc", "abc", false},
      {"k=1,k=0", "k", false}, {"k=0,k=1", "k", true},
      {"", "k", false},        {"kk=1", "k", false},
      {"k=+1junk", "k", true}, {"keyboard=1", "keyboard", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DeviceSings(c.text, c.key), c.sings) << c.text << " / " << c.key;
}

TEST(ControllerKeys, OnlySerialsThatStandInTheTextsAsTheyAreAreKeys) {
  // The settings texts use ",", ";", "=" and ":" as separators, so a serial holding one of them
  // would be split when read back. Control characters and malformed UTF-8 are refused too,
  // including a sequence cut short, an overlong form, a surrogate and a value above the Unicode
  // range. Spaces, quotes and well-formed characters beyond ASCII may stay.
  const struct {
    const char* serial;
    bool usable;
  } cases[] = {
      {"0123456789abcdef", true},
      {"Pad \"7\" é", true},
      {"", false},
      {"ab,cd", false},
      {"ab;cd", false},
      {"a=b", false},
      {"a:b", false},
      {"line\nbreak", false},
      {"tab\there", false},
      {"\xff\xfe", false},
      {"\xc3", false},
      {"\xc0\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"\xc2\x85", false},
      {"\xf0\x9f\x8e\xb8", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UsableSerial(c.serial), c.usable) << testing::PrintToString(std::string(c.serial));
}

TEST(InstrumentParts, TogglingDropsMalformedPiecesAndAppendsTheSinger) {
  // "k" sings, so its entry goes. The rewrite also drops the empty piece and "junk" and closes up
  // the spaces in "y = 3".
  const std::string once = ToggleSinging("x=1,,k=1, y = 3 ,junk", "k");
  EXPECT_EQ(once, "x=1,y=3");
  EXPECT_EQ(ToggleSinging(once, "k"), "x=1,y=3,k=1");
  EXPECT_EQ(ToggleSinging("", "keyboard"), "keyboard=1");
  // A key in another letter case is the same device.
  EXPECT_EQ(ToggleSinging("K=1,z=1", "k"), "z=1");
}

TEST(CalibrationTexts, EntriesAreReplacedAndRemovedPerDevice) {
  // The entry for "B" is found as "b". A replacement is not put in the old place but goes to the
  // end under the key as passed, and an empty value just removes the entry.
  const std::string text = "a=rx:1:2, B=ly:3:4 ,,c=lt:0:5";
  EXPECT_EQ(SetDeviceEntry(text, "b", ""), "a=rx:1:2,c=lt:0:5");
  EXPECT_EQ(SetDeviceEntry(text, "b", "ry:0:9"), "a=rx:1:2,c=lt:0:5,b=ry:0:9");
  EXPECT_EQ(SetDeviceEntry("", "d", "rx:-32768:32767"), "d=rx:-32768:32767");
  // A device key that holds "=" is split at the last one.
  EXPECT_EQ(SetDeviceEntry("x=y=rx:1:2,z=lt:1:3", "x=y", ""), "z=lt:1:3");
}

TEST(CalibrationTexts, OnlyWellFormedEntriesAreRead) {
  // An entry is input:rest:extreme. Device keys match in either letter case but input names do
  // not, so "RX" is refused. The extreme may lie below the rest but not equal it, as that leaves
  // no range. A later malformed entry does not cancel an earlier good one, while a later good one
  // replaces it.
  const struct {
    const char* text;
    bool found;
    int input, rest, extreme;
  } cases[] = {
      {"d=rx:-32768:32767", true, 2, -32768, 32767},
      {" D = az:10:-3000 ", true, 8, 10, -3000},
      {"d=RX:0:100", false, 0, 0, 0},
      {"d=rx:5:5", false, 0, 0, 0},
      {"d=zz:0:100", false, 0, 0, 0},
      {"d=rx:0", false, 0, 0, 0},
      {"d=lt:0:100,d=bad,e=rx:1:2", true, 4, 0, 100},
      {"d=lt:0:100,d=ry:7:8", true, 3, 7, 8},
      {"dd=lt:0:100", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto stored = FindCalibration(c.text, "d");
    ASSERT_EQ(stored.has_value(), c.found) << c.text;
    // A refused text has no values to compare, and reading through an empty optional would be
    // undefined.
    if (!stored) continue;
    EXPECT_EQ(stored->input, c.input) << c.text;
    EXPECT_EQ(stored->rest, c.rest) << c.text;
    EXPECT_EQ(stored->extreme, c.extreme) << c.text;
  }
}

// Frames every 16 ms from `start` to `end` with the same readings.
struct Frames {
  Calibration c;
  std::string text;
  // Log lines gathered over the steps, so a test can also check that nothing was logged twice.
  std::vector<std::string> log;
  // The clock runs on from one `Hold` to the next, so successive holds form one timeline.
  int64_t now = 1'000 * kMs;
  void Start(int kind, const Readings& r) { StartCalibration(c, 7, kind, now, r); }
  void Hold(const Readings& r, int64_t duration, bool open = true) {
    // The end is fixed before the first frame, and the clock moves in whole frames and may pass
    // it: a hold of 790 ms makes 50 steps, the last 784 ms in, and leaves the clock at 800 ms.
    for (const int64_t end = now + duration; now < end; now += 16 * kMs) {
      CalibrationStepResult step = StepCalibration(c, open, r, now, "dev", text);
      log.insert(log.end(), step.log_lines.begin(), step.log_lines.end());
    }
  }
};

// Input 2 is "rx"; the other inputs read 0.
Readings WithRx(int rx) {
  Readings r{};
  r[2] = rx;
  return r;
}

TEST(Calibration, AWhammyOnTheRightStickIsStoredWithItsRestAndExtreme) {
  Frames run;
  run.text = "other=lt:0:32767";
  run.Start(kCalibrationWhammy, WithRx(-32768));
  run.Hold(WithRx(32767), 790 * kMs);
  EXPECT_EQ(run.c.state, kCalibrationPush) << "held for less than 0.8 s";
  // These steps begin 800 ms after the first pushed reading, which completes the still push that
  // the 784 ms before did not.
  run.Hold(WithRx(32767), 100 * kMs);
  ASSERT_EQ(run.c.state, kCalibrationRelease);
  EXPECT_EQ(run.c.chosen_input, 2);
  // The push alone stores nothing. The text is written once the bar has been let go, with the
  // other device's entry kept in front.
  run.Hold(WithRx(-32768), 700 * kMs);
  ASSERT_EQ(run.c.state, kCalibrationAssigned);
  EXPECT_EQ(run.text, "other=lt:0:32767,dev=rx:-32768:32767");
  ASSERT_EQ(run.log.size(), 1u);
  EXPECT_EQ(run.log[0], "the whammy bar's assignment for dev: rx:-32768:32767");
  // The assigned state outlasts these 150 frames, and one of the 13 steps after them returns the
  // procedure to idle without a call from outside.
  run.Hold(WithRx(-32768), 2'400 * kMs);
  EXPECT_EQ(run.c.state, kCalibrationAssigned);
  run.Hold(WithRx(-32768), 200 * kMs);
  EXPECT_EQ(run.c.state, kCalibrationIdle);
}

TEST(Calibration, TheRightStickWinsOverTheLeftAndTiesGoToTheLowerInput) {
  Frames both;
  both.Start(kCalibrationWhammy, Readings{});
  // Both sticks' X axes, "lx" (0) and "rx" (2), are pushed fully, so the readings tie and the
  // choice rests on the weights of each kind.
  Readings pushed{};
  pushed[0] = 32767;
  pushed[2] = 32767;
  both.Hold(pushed, 900 * kMs);
  EXPECT_EQ(both.c.chosen_input, 2);
  // Tilt: "ry" weighs 2 there, so "rx" and "lx" tie at 1.5 and "lx" wins.
  Frames tilt;
  tilt.Start(kCalibrationTilt, Readings{});
  tilt.Hold(pushed, 900 * kMs);
  EXPECT_EQ(tilt.c.chosen_input, 0);
}

TEST(Calibration, AnAccelerometerAxisIsChosenForTilt) {
  Frames run;
  Readings rest{};
  // Accelerometer readings are in thousandths of m/s², so 9810 is gravity on a controller at rest.
  // Movement is measured from the reading at the start; measured from zero, this axis would seem
  // pushed before anyone tilted it.
  rest[7] = 9810;
  run.Start(kCalibrationTilt, rest);
  Readings tilted = rest;
  tilted[7] = 9810 - 2000;  // 2 m/s²: too little
  // Held for a full second, longer than the 0.8 s a push needs, so it is the size of the movement
  // that falls short.
  run.Hold(tilted, 1'000 * kMs);
  EXPECT_EQ(run.c.state, kCalibrationPush);
  tilted[7] = 9810 - 3000;
  run.Hold(tilted, 900 * kMs);
  ASSERT_EQ(run.c.state, kCalibrationRelease);
  EXPECT_EQ(run.c.chosen_input, 7);
}

TEST(Calibration, NoStillPushWithinTenSecondsFails) {
  Frames run;
  // The loop stops as soon as the state leaves the push. The limit of 40 holds, about 20 s, keeps
  // a procedure that never gives up from hanging the test.
  run.Start(kCalibrationWhammy, WithRx(0));
  // Moving by more than 1024 every 0.5 s: never still for 0.8 s.
  for (int i = 0; run.c.state == kCalibrationPush && i < 40; ++i)
    run.Hold(WithRx(i % 2 == 0 ? 30000 : 28000), 500 * kMs);
  EXPECT_EQ(run.c.state, kCalibrationFailed);
  ASSERT_FALSE(run.log.empty());
  // Only the beginning is compared: the first two inputs never moved and read "0>0" each, and the
  // figures for "rx" follow.
  EXPECT_EQ(
      run.log.back().rfind("the whammy bar's assignment for dev found no movement: 0>0 0>0 ", 0),
      0u)
      << run.log.back();
  EXPECT_TRUE(run.text.empty());
}

TEST(Calibration, AControllerThatClosesEndsTheProcedure) {
  Frames run;
  run.Start(kCalibrationTilt, Readings{});
  // 16 ms is exactly one frame, so a single step with the controller closed is enough to fail.
  run.Hold(Readings{}, 16 * kMs, false);
  EXPECT_EQ(run.c.state, kCalibrationFailed);
  ASSERT_EQ(run.log.size(), 1u);
  EXPECT_EQ(run.log[0], "the tilt's assignment: the controller is not open");
}

TEST(Calibration, LevelsFollowTheStoredOrBuiltInRules) {
  WhammyRest rest;
  // Input 3 at rest on 0 with its extreme at -10000. The level is full at 80 % of that way, so
  // -8000 gives 1 and -4000 gives 0.5.
  const StoredCalibration tilt{3, 0, -10000};
  Readings r{};
  r[3] = -8000;
  EXPECT_FLOAT_EQ(CalibrationLevel(kCalibrationTilt, tilt, r, false, false, rest, 0), 1.0f);
  r[3] = -4000;
  EXPECT_FLOAT_EQ(CalibrationLevel(kCalibrationTilt, tilt, r, false, false, rest, 0), 0.5f);
  // A PS3 guitar's whammy bar without a calibration: 128 empty, 32767 full.
  EXPECT_FLOAT_EQ(CalibrationLevel(kCalibrationWhammy, {}, WithRx(128), true, true, rest, 0), 0.0f);
  EXPECT_FLOAT_EQ(CalibrationLevel(kCalibrationWhammy, {}, WithRx(32767), true, true, rest, 0),
                  1.0f);
  // Tilt without one: the right stick Y upwards.
  r[3] = -32767;
  EXPECT_FLOAT_EQ(CalibrationLevel(kCalibrationTilt, {}, r, false, false, rest, 0), 1.0f);
  // A gamepad's right stick resting in the centre: the distance from it.
  WhammyRest centre;
  // Without a calibration the resting place is learnt from the readings and kept in the
  // `WhammyRest` passed in. The two calls a second apart with the same reading let it settle as
  // kind 1, the centre.
  EXPECT_FLOAT_EQ(CalibrationLevel(kCalibrationWhammy, {}, WithRx(0), false, false, centre, 1),
                  0.0f);
  EXPECT_FLOAT_EQ(
      CalibrationLevel(kCalibrationWhammy, {}, WithRx(0), false, false, centre, 1 + 1'000 * kMs),
      0.0f);
  EXPECT_EQ(centre.rest_kind, 1);
  EXPECT_NEAR(
      CalibrationLevel(kCalibrationWhammy, {}, WithRx(-32767), false, false, centre, 2'000 * kMs),
      1.0f, 1e-4);
  // One resting at the bottom end: from the end to the other end.
  WhammyRest end;
  // These two calls matter for what they leave in `end`, not for their results. It is a fresh
  // object, since `centre` has already settled on the other kind.
  CalibrationLevel(kCalibrationWhammy, {}, WithRx(-32768), false, false, end, 1);
  CalibrationLevel(kCalibrationWhammy, {}, WithRx(-32768), false, false, end, 1 + 1'000 * kMs);
  EXPECT_EQ(end.rest_kind, 2);
  // From -32768 to 32767 is a span of 65535, and a reading of 0 is 32768 of it, about half.
  EXPECT_NEAR(CalibrationLevel(kCalibrationWhammy, {}, WithRx(0), false, false, end, 2'000 * kMs),
              32768.0f / 65535.0f, 1e-6);
}

TEST(ButtonAssignment, ATakenSourceSwapsWithTheButtonsOldOne) {
  // South belongs to "a" by default. "b" gets it as its sole source, and "a" receives east, the
  // first source "b" had, in place of south while keeping paddle4.
  const auto first = AssignSourceText("", "", "xboxone", "dev", kButtonB, 0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "dev:a=east|paddle4,b=south");
  // South back to "a": both return to their defaults and the entry goes.
  const auto back = AssignSourceText("", *first, "xboxone", "dev", kButtonA, 0);
  ASSERT_TRUE(back.has_value());
  // An empty text is a real result, to be stored as the new setting. That differs from no value,
  // which means there was nothing to change.
  EXPECT_EQ(*back, "");
  // A button that already has exactly that source changes nothing.
  EXPECT_FALSE(AssignSourceText("", *first, "xboxone", "dev", kButtonB, 0).has_value());
  // The right trigger to "a": "rt" gets south, the old first source of "a".
  const auto trigger = AssignSourceText("", "other:x=north", "ps4", "dev", kButtonA, 33);
  ASSERT_TRUE(trigger.has_value());
  // "a" keeps just the trigger, so its paddle4 is gone, and the other device's entry stays in
  // front.
  EXPECT_EQ(*trigger, "other:x=north;dev:a=rt,rt=south");
}

TEST(ButtonAssignment, ClearingAndResettingWriteTheDevicesEntry) {
  // The empty assignment has to be written out, because a button missing from the entry would get
  // its default back.
  EXPECT_EQ(ClearButtonText("", "", "standard", "dev", kButtonA), "dev:a=");
  // A "*" entry is the reset's assignment; the type's own entries are undone
  // by a device entry.
  const std::string remap = "*:start=back;xboxone:a=east";
  // The type gives "a" east, so going back to the default takes an explicit device entry. "start"
  // needs none, as the "*" entry is part of what a reset returns to. On "ps4" nothing has to be
  // undone and the entry disappears.
  EXPECT_EQ(ResetDeviceRemapText(remap, "dev:a=", "xboxone", "dev"), "dev:a=south|paddle4");
  EXPECT_EQ(ResetDeviceRemapText(remap, "dev:a=", "ps4", "dev"), "");
}

TEST(SourceGlyphs, EachStyleNamesTheInputsAsItsMakerDoes) {
  // A glyph is either a text or an icon with a colour; icon 0 means a text. The same source can
  // carry another label on another type: source 0 is "A" on type 1 and "B" on type 7. Paddle
  // labels do not follow the source numbers either, as 17 is "P3" and 18 is "P2".
  const struct {
    int source;
    int type;
    const char* text;
    int icon;
    uint32_t colour;
  } cases[] = {
      {0, 5, "", 24, 0xffe8b27c},  {1, 6, "", 25, 0xff6b7bf0},
      {2, 4, "", 26, 0xffd7a4e6},  {3, 4, "", 27, 0xff89c45b},
      {4, 5, "Share", 0, 0},       {4, 6, "Create", 0, 0},
      {4, 4, "Select", 0, 0},      {4, 3, "View", 0, 0},
      {4, 2, "Back", 0, 0},        {4, 7, "\xe2\x88\x92", 0, 0},
      {6, 5, "Options", 0, 0},     {6, 4, "Start", 0, 0},
      {6, 3, "Menu", 0, 0},        {6, 10, "+", 0, 0},
      {0, 7, "B", 0, 0},           {1, 8, "A", 0, 0},
      {0, 1, "A", 0, 0},           {0, 11, "A", 0, 0},
      {9, 4, "L1", 0, 0},          {9, 7, "L", 0, 0},
      {32, 7, "ZL", 0, 0},         {33, 5, "R2", 0, 0},
      {5, 5, "PS", 0, 0},          {15, 5, "Mic", 0, 0},
      {15, 7, "Capture", 0, 0},    {16, 1, "P1", 0, 0},
      {17, 1, "P3", 0, 0},         {18, 1, "P2", 0, 0},
      {11, 1, "", 12, 0xffefeded}, {14, 5, "", 10, 0xffefeded},
      {20, 1, "Touchpad", 0, 0},   {23, 1, "M4", 0, 0},
      {7, 5, "L3", 0, 0},
  };
  for (const auto& c : cases) {
    const SourceGlyph glyph = GlyphOfSource(c.source, c.type);
    EXPECT_EQ(glyph.text, c.text) << c.source << " on type " << c.type;
    EXPECT_EQ(glyph.icon, c.icon) << c.source << " on type " << c.type;
    // The colour is compared only where there is an icon to paint.
    if (c.icon != 0) {
      EXPECT_EQ(glyph.icon_colour, c.colour) << c.source << " on type " << c.type;
    }
  }
  EXPECT_EQ(ProductName(3), "Xbox One / Series");
  EXPECT_EQ(ProductName(9), "Joy-Con");
  EXPECT_EQ(ProductName(1), "");
}

TEST(Microphone, GainAndChannelPressesStepRound) {
  std::vector<int> gains = {-12};
  for (int i = 0; i < 6; ++i)
    gains.push_back(NextGain(gains.back()));
  // The steps are 6 dB apart from -24 to 6, and the one after 6 is -24.
  EXPECT_EQ(gains, (std::vector<int>{-12, -6, 0, 6, -24, -18, -12}));
  // A gain between or outside the steps moves to the next step above it, so -19 gives -18. Above
  // the top step it starts again at -24.
  EXPECT_EQ(NextGain(3), 6);
  EXPECT_EQ(NextGain(-40), -24);
  EXPECT_EQ(NextGain(-19), -18);
  EXPECT_EQ(NextGain(20), -24);
  // Channel 0 stands before the device's own channels 1 and 2. A number beyond the device's count,
  // such as 5 of 2, returns to 0.
  EXPECT_EQ(NextChannel(0, 2), 1);
  EXPECT_EQ(NextChannel(1, 2), 2);
  EXPECT_EQ(NextChannel(2, 2), 0);
  EXPECT_EQ(NextChannel(5, 2), 0);
  EXPECT_EQ(GainText(6), "+6 dB");
  EXPECT_EQ(GainText(0), "0 dB");
  // The minus sign is the Unicode one, as UTF-8 bytes. The literal is split because the digits of
  // "12" would otherwise be read as part of the last hex escape.
  EXPECT_EQ(GainText(-12),
            "\xe2\x88\x92"
            "12 dB");
}

TEST(Microphone, TheMeterTakesThePeakOfTheChosenChannel) {
  const int16_t stereo[] = {32767, -32768};
  // Channel 0 averages the channels of a frame in whole numbers: 32767 and -32768 add up to -1,
  // and half of that is cut to 0.
  EXPECT_FLOAT_EQ(PeakOfFrames(stereo, 2, 0, 1.0f, 0.0f), 0.0f) << "(-1) / 2 is 0";
  EXPECT_FLOAT_EQ(PeakOfFrames(stereo, 2, 2, 1.0f, 0.0f), 1.0f);
  EXPECT_FLOAT_EQ(PeakOfFrames(stereo, 2, 1, 0.5f, 0.0f), 32767.0f * 0.5f / 32768.0f);
  // Channel 2 of a device that now has one: channel 1.
  const int16_t mono[] = {-16384, 100, 8};
  // The peak ignores the sign: 16384 / 32768 is 0.5.
  EXPECT_FLOAT_EQ(PeakOfFrames(mono, 1, 2, 1.0f, 0.0f), 0.5f);
  // A half frame at the end is left out; the level never falls here.
  const int16_t odd[] = {0, 0, 32000};
  // The last argument is the level so far, and the result is never below it. With two channels the
  // lone 32000 is no whole frame, so 0.25 stays.
  EXPECT_FLOAT_EQ(PeakOfFrames(odd, 2, 0, 1.0f, 0.25f), 0.25f);
  // A full-scale square wave at 0 dB fills the bar; silence falls to a
  // sixteenth each second.
  const int16_t square[] = {32767, -32768, 32767, -32768};
  const float full = PeakOfFrames(square, 1, 0, 1.0f, 0.0f);
  EXPECT_FLOAT_EQ(full, 1.0f);
  EXPECT_FLOAT_EQ(LevelFillFraction(full), 1.0f);
  EXPECT_FLOAT_EQ(DecayedLevel(1.0f, 1'000'000'000), 1.0f / 16.0f);
  // Silence has no finite decibel value, so the empty bar is a case of its own.
  EXPECT_FLOAT_EQ(LevelFillFraction(0.0f), 0.0f);
  // The bar covers 60 dB: -20 dB lies 40 dB above its lower end, which makes 40 / 60.
  EXPECT_NEAR(LevelFillFraction(0.1f), 40.0f / 60.0f, 1e-6);  // -20 dB
}

}  // namespace
