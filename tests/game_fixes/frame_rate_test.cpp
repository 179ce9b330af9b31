// The frame-rate fixes and the skipped presses through the title's attach
// points: what each hook leaves in the guest's registers and memory at 60 Hz,
// above it, and with tamba_frame_rate_fix off.
#include <cmath>

#include "fix_fixture.h"

namespace game_fixes_test {
namespace {

constexpr auto kMainLoop =
    fix::MainLoopPass<&TambaFrameClockHook, &TambaMainLoopWaitHook, &TambaQuitPromptHook>;
constexpr uint32_t kWait = kScratch;  // a wait object

class FrameRateTest : public FixTest {
 protected:
  // One pass of the main loop at `ns` on the fixes' clock.
  void PassAt(int64_t ns) {
    g_now = ns;
    kMainLoop(*ctx, base);
  }
  // A frame clock settled at `period_ns` per frame.
  void SettleFrames(int64_t period_ns) {
    for (int i = 0; i < 2; ++i)
      PassAt(g_now + period_ns);
  }
};

TEST_F(FrameRateTest, FrameClockSmoothsTheFramePeriodAndClampsEachFrame) {
  SetRate(120);
  EXPECT_DOUBLE_EQ(tamba::FramePeriod(), 1.0 / 120);  // no frame yet
  struct Step {
    const char* name;
    int64_t gap;
    double last_frame;
    double period;
  };
  const Step steps[] = {
      {"the first pass only stamps", 5 * kMs, 0, 1.0 / 120},
      {"the second sets the period", 10 * kMs, 0.010, 0.010},
      {"then a tenth of each change", 20 * kMs, 0.020, 0.011},
      {"a stall counts as 50 ms", 2 * kSecond, 0.050, 0.011 + 0.1 * (0.050 - 0.011)},
      {"a burst as 0.25 ms", 100'000, 0.00025, 0.0149 + 0.1 * (0.00025 - 0.0149)},
  };
  for (const Step& step : steps) {
    PassAt(g_now + step.gap);
    EXPECT_NEAR(tamba::LastFrameTime(), step.last_frame, 1e-12) << step.name;
    EXPECT_NEAR(tamba::FramePeriod(), step.period, 1e-12) << step.name;
  }
  // The frame clock is not gated: it runs at 60 Hz and with the fix off.
  SetRate(60);
  Set("tamba_frame_rate_fix", "false");
  PassAt(g_now);
  PassAt(g_now + 30 * kMs);
  EXPECT_NEAR(tamba::LastFrameTime(), 0.030, 1e-12);
}

TEST_F(FrameRateTest, VblankCountIsScaledToTheConsolesRate) {
  struct Case {
    const char* name;
    double hz;
    bool fix;
    bool vsync;
    uint32_t count, expected;
  };
  const Case cases[] = {
      {"60 Hz: as the game has it", 60, true, true, 1000, 1000},
      {"120 Hz: twice", 120, true, true, 1000, 2000},
      {"144 Hz", 144, true, true, 1000, 2400},
      {"165 Hz, halves away from zero", 165, true, true, 2, 6},  // 5.5
      {"165 Hz rounds", 165, true, true, 7, 19},                 // 19.25
      {"240 Hz", 240, true, true, 1000, 4000},
      {"above 240 Hz counts as 240", 300, true, true, 10, 40},
      {"the fix off", 144, false, true, 1000, 1000},
      {"vsync off: 1000 Hz", 60, true, false, 3, 50},
  };
  for (const Case& c : cases) {
    SetRate(c.hz);
    Set("vsync", c.vsync ? "true" : "false");
    Set("tamba_frame_rate_fix", c.fix ? "true" : "false");
    g_now += 2 * kSecond;
    SetWord(fix::kVblankCount, c.count);
    fix::VblankCountSites<&TambaVblankCountHook>(*ctx, base);
    EXPECT_EQ(ctx->gpr(11), c.expected) << c.name;
    EXPECT_EQ(ctx->gpr(8), c.expected) << c.name;
    EXPECT_EQ(Word(fix::kVblankCount), c.count) << c.name;
  }
}

TEST_F(FrameRateTest, ScriptWaitsInFramesLastAsAt60Fps) {
  constexpr auto kStart = fix::FrameWaitStartSite<&TambaFrameWaitStartHook>;
  constexpr auto kCount = fix::FrameWaitCountSite<&TambaFrameWaitCountHook>;
  struct Case {
    const char* name;
    bool fix;
    uint32_t script;
    int64_t check_after;  // ns after the start
    uint32_t left;        // frames left at +4 after the check
  };
  // 30 frames at 120 Hz: 0.5 s; ending means the closest frame to the deadline.
  const Case cases[] = {
      {"early on it keeps waiting", true, 0x12345678, 300 * kMs, 1},
      {"1.5 frames before the deadline it ends", true, 0x12345678, 488 * kMs, 0},
      {"after the deadline it ends", true, 0x12345678, 600 * kMs, 0},
      {"first exempt table: the game counts", true, 0x74B936AB, 488 * kMs, 29},
      {"last of the first table", true, 0x3E4FDDAF, 488 * kMs, 29},
      {"second exempt table", true, 0xE4DE9864, 488 * kMs, 29},
      {"first of the second table", true, 0xCAD261DF, 488 * kMs, 29},
      {"the fix off: the game counts", false, 0x12345678, 488 * kMs, 29},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SetRate(120);
    Set("tamba_frame_rate_fix", c.fix ? "true" : "false");
    SetWord(kWait + 8, 1 << 4);  // kind 1
    SetWord(kWait + 60, c.script);
    ctx->r3 = kWait;
    ctx->gpr(4) = 30;
    const int64_t start = g_now;
    kStart(*ctx, base);
    ASSERT_EQ(Word(kWait + 4), 30u) << c.name;
    g_now = start + c.check_after;
    ctx->r3 = kWait;
    kCount(*ctx, base);
    EXPECT_EQ(Word(kWait + 4), c.left) << c.name;
  }
  EXPECT_EQ(log.Count("info|[frame rate] script waits in game frames last as at 60 FPS (vblank at "
                      "120 Hz)"),
            1);
}

TEST_F(FrameRateTest, BackToBackWaitsChainOnTheFirstDeadline) {
  constexpr auto kStart = fix::FrameWaitStartSite<&TambaFrameWaitStartHook>;
  constexpr auto kCount = fix::FrameWaitCountSite<&TambaFrameWaitCountHook>;
  struct Case {
    const char* name;
    int64_t second_start;  // after the first start
    int64_t check;         // after the first start
    uint32_t left;
  };
  // 120 Hz: 1.5 frame periods are 12.5 ms.
  const Case cases[] = {
      {"started 5 ms late: ends at 1.0 s", 505 * kMs, 990 * kMs, 0},
      {"started 5 ms late: not at 0.98 s", 505 * kMs, 980 * kMs, 1},
      {"started 5 ms early: ends at 1.0 s", 495 * kMs, 990 * kMs, 0},
      {"started 20 ms late: its own 0.5 s", 520 * kMs, 1000 * kMs, 1},
      {"started 20 ms late: ends at 1.02 s", 520 * kMs, 1010 * kMs, 0},
  };
  for (const Case& c : cases) {
    SetRate(120);
    tamba::ResetFrameRateStateForTesting();
    SetWord(kWait + 8, 8 << 4);  // kind 8
    SetWord(kWait + 60, 0);
    const int64_t first = g_now;
    ctx->r3 = kWait;
    ctx->gpr(4) = 30;
    kStart(*ctx, base);
    g_now = first + c.second_start;
    ctx->r3 = kWait;
    ctx->gpr(4) = 30;
    kStart(*ctx, base);
    g_now = first + c.check;
    ctx->r3 = kWait;
    kCount(*ctx, base);
    EXPECT_EQ(Word(kWait + 4), c.left) << c.name;
  }
}

TEST_F(FrameRateTest, PreviousValueIsTheValueOfOneConsoleFrameAgo) {
  // 240 Hz: the value one console frame ago is 4 frames back; the history
  // holds 8, and until it has one old enough the game's own value stays.
  constexpr auto kSite = fix::ValueHistorySite2<&TambaPreviousValueHook<0>, &TambaFrameCountHook>;
  SetRate(240);
  SettleFrames(kSecond / 240);
  const int64_t frame = kSecond / 240;
  for (int k = 0; k < 20; ++k) {
    g_now += frame;
    ctx->r3 = 0x1234;
    ctx->f[1] = k;      // current
    ctx->f[2] = k - 1;  // the game's previous frame
    kSite(*ctx, base);
    EXPECT_EQ(ctx->f[1], k < 4 ? 1.0 : 4.0) << "frame " << k;
  }
  // Another key and the other kind have histories of their own.
  g_now += frame;
  ctx->r3 = 0x1235;
  ctx->f[1] = 100;
  ctx->f[2] = 99;
  kSite(*ctx, base);
  EXPECT_EQ(ctx->f[1], 1.0);
  // After a pause the newest sample is too old: the game's value stays.
  g_now += 100 * kMs;
  ctx->r3 = 0x1234;
  ctx->f[1] = 50;
  ctx->f[2] = 49;
  kSite(*ctx, base);
  EXPECT_EQ(ctx->f[1], 1.0);
}

TEST_F(FrameRateTest, PreviousValueOfBothKindsAndTheFixOff) {
  constexpr auto kSite = fix::ValueHistorySite<&TambaPreviousValueHook<0>,
                                               &TambaPreviousValueHook<1>, &TambaFrameCountHook>;
  struct Case {
    const char* name;
    double hz;
    bool fix;
    double change;  // after 10 frames of +1 each
  };
  const Case cases[] = {
      {"60 Hz: the game's one frame", 60, true, 1},
      {"120 Hz: two frames", 120, true, 2},
      {"240 Hz: four frames", 240, true, 4},
      {"240 Hz with the fix off", 240, false, 1},
  };
  for (const Case& c : cases) {
    SetRate(c.hz);
    Set("tamba_frame_rate_fix", c.fix ? "true" : "false");
    tamba::ResetFrameRateStateForTesting();
    const auto frame = static_cast<int64_t>(kSecond / c.hz);
    SettleFrames(frame);
    for (int k = 0; k < 10; ++k) {
      g_now += frame;
      ctx->r3 = 7;
      ctx->f[1] = 10 * k;
      ctx->f[2] = 10 * k - 10;
      kSite(*ctx, base);
    }
    // f1 the change of kind 0, f2 that of kind 1 (both fed +10 per frame).
    EXPECT_EQ(ctx->f[1], 10 * c.change) << c.name;
    EXPECT_EQ(ctx->f[2], 10 * c.change) << c.name;
  }
}

TEST_F(FrameRateTest, FrameCountsBecomeFramesOfTheSameTime) {
  struct Case {
    const char* name;
    double hz;
    bool fix;
    bool vsync;
    uint64_t expected;
  };
  // The game's count of 5 console frames, 1/12 s.
  const Case cases[] = {
      {"60 Hz", 60, true, true, 5},     {"120 Hz", 120, true, true, 10},
      {"144 Hz", 144, true, true, 12},  {"240 Hz", 240, true, true, 20},
      {"fix off", 240, false, true, 5}, {"vsync off: 1000 Hz", 60, true, false, 83},
  };
  for (const Case& c : cases) {
    SetRate(c.hz);
    Set("vsync", c.vsync ? "true" : "false");
    Set("tamba_frame_rate_fix", c.fix ? "true" : "false");
    g_now += 2 * kSecond;
    tamba::ResetFrameRateStateForTesting();
    fix::ValueHistorySite2<&TambaPreviousValueHook<0>, &TambaFrameCountHook>(*ctx, base);
    EXPECT_EQ(ctx->gpr(9), c.expected) << c.name;
    fix::ValueHistorySite<&TambaPreviousValueHook<0>, &TambaPreviousValueHook<1>,
                          &TambaFrameCountHook>(*ctx, base);
    EXPECT_EQ(ctx->gpr(4), c.expected) << c.name;
    EXPECT_EQ(ctx->gpr(5), c.expected) << c.name;
  }
}

TEST_F(FrameRateTest, CounterTargetEndsAfterFiveConsoleFrames) {
  constexpr auto kSites = fix::CounterTargetSites<&TambaCounterTargetHook>;
  struct Case {
    const char* name;
    double hz;
    bool fix;
    int ends_at;  // the game's count at which r11 = 5 holds
  };
  const Case cases[] = {
      {"60 Hz: the game's own 5", 60, true, 5},
      {"120 Hz: 10 frames", 120, true, 10},
      {"240 Hz: 20 frames", 240, true, 20},
      {"the fix off: 5", 240, false, 5},
  };
  for (const Case& c : cases) {
    SetRate(c.hz);
    Set("tamba_frame_rate_fix", c.fix ? "true" : "false");
    tamba::ResetFrameRateStateForTesting();
    int first_end = 0, second_end = 0;
    for (int n = 1; n <= 30; ++n) {
      ctx->gpr(10) = 0xA0;  // the first counter
      ctx->gpr(11) = n;
      ctx->gpr(9) = 0xB0;  // the second, one behind
      ctx->gpr(12) = n - 1;
      kSites(*ctx, base);
      if (ctx->r3 == 1 && !first_end) first_end = n;
      if (ctx->gpr(4) == 1 && !second_end) second_end = n - 1;
    }
    EXPECT_EQ(first_end, c.ends_at) << c.name;
    EXPECT_EQ(second_end, c.ends_at) << c.name;
  }
  // A counter that starts again takes the target anew: at 120 Hz now.
  SetRate(120);
  tamba::ResetFrameRateStateForTesting();
  int ends = 0;
  for (int n : {1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) {
    ctx->gpr(10) = 0xA0;
    ctx->gpr(11) = n;
    ctx->gpr(12) = 0;
    kSites(*ctx, base);
    ends += ctx->r3 == 1;
  }
  EXPECT_EQ(ends, 1);
}

TEST_F(FrameRateTest, StepsScaleWithTheTimeOfEachFrame) {
  constexpr auto kSites =
      fix::StepScaleSites<&TambaStepScaleHook<0>, &TambaStepScaleHook<1>, &TambaStepScaleHook<2>>;
  // 128 Hz keeps every time exact: a frame is 7.8125 ms.
  SetRate(128);
  struct Step {
    const char* name;
    int64_t gap;
    double step;
  };
  const Step steps[] = {
      {"first call: one vertical blank", 0, 60.0 / 128},
      {"a 15.625 ms frame", 15'625'000, 60 * 0.015625},
      {"an 80 ms frame counts as 50 ms", 80 * kMs, 3.0},
      {"after 0.2 s: one vertical blank again", 200 * kMs, 60.0 / 128},
  };
  for (const Step& step : steps) {
    g_now += step.gap;
    ctx->f[1] = ctx->f[2] = ctx->f[3] = 1.0;
    kSites(*ctx, base);
    EXPECT_DOUBLE_EQ(ctx->f[1], step.step) << step.name;
    EXPECT_DOUBLE_EQ(ctx->f[2], step.step) << step.name;
    EXPECT_DOUBLE_EQ(ctx->f[3], static_cast<float>(step.step)) << step.name;
  }
  SetRate(60);
  ctx->f[1] = ctx->f[2] = ctx->f[3] = 1.0;
  kSites(*ctx, base);
  EXPECT_EQ(ctx->f[1], 1.0);
  EXPECT_EQ(ctx->f[3], 1.0);
}

TEST_F(FrameRateTest, IntegerStepCarriesItsFraction) {
  constexpr auto kSite = fix::IntegerStepSite<&TambaIntegerStepHook>;
  struct Case {
    const char* name;
    double hz;
    bool fix;
    int32_t step;
    std::vector<int32_t> out;  // one frame of 1/rate each
  };
  // 128 Hz: 0.46875 of a console frame each.
  const Case cases[] = {
      {"128 Hz, 1 a frame", 128, true, 1, {0, 0, 1, 0, 1, 0, 1, 0}},
      {"128 Hz, 4 a frame", 128, true, 4, {1, 2, 2, 2, 2, 2, 2, 2}},
      {"128 Hz, -1 a frame", 128, true, -1, {-1, 0, -1, 0, -1, 0, -1, 0}},
      {"60 Hz: unchanged", 60, true, 3, {3, 3, 3}},
      {"fix off: unchanged", 128, false, 3, {3, 3, 3}},
  };
  for (const Case& c : cases) {
    SetRate(c.hz);
    Set("tamba_frame_rate_fix", c.fix ? "true" : "false");
    tamba::ResetFrameRateStateForTesting();
    std::vector<int32_t> out;
    for (size_t i = 0; i < c.out.size(); ++i) {
      g_now += static_cast<int64_t>(kSecond / c.hz);
      ctx->gpr(10) = static_cast<uint32_t>(c.step);
      kSite(*ctx, base);
      out.push_back(static_cast<int32_t>(static_cast<uint32_t>(ctx->gpr(10))));
    }
    EXPECT_EQ(out, c.out) << c.name;
  }
}

TEST_F(FrameRateTest, DecayAndWrap) {
  SetRate(120);
  struct DecayCase {
    const char* name;
    int64_t frame;  // 0: no frame clock yet
    double factor, expected;
  };
  const DecayCase decays[] = {
      {"no frame yet: one vertical blank", 0, 0.5, static_cast<float>(std::pow(0.5, 0.5))},
      {"a 31.25 ms frame", 31'250'000, 0.5, static_cast<float>(std::pow(0.5, 1.875))},
      {"a 25 ms frame", 25 * kMs, 0.25, static_cast<float>(std::pow(0.25, 1.5))},
      {"0 stays", 25 * kMs, 0.0, 0.0},
      {"a negative factor stays", 25 * kMs, -0.5, -0.5},
  };
  for (const DecayCase& c : decays) {
    tamba::ResetFrameRateStateForTesting();
    if (c.frame) SettleFrames(c.frame);
    ctx->f[12] = c.factor;
    fix::DecaySite<&TambaDecayHook>(*ctx, base);
    EXPECT_EQ(ctx->f[12], c.expected) << c.name;
  }
  struct WrapCase {
    double in, out;
  };
  const WrapCase wraps[] = {{75, 15}, {95, -25}, {90, -30}, {-90, 30}, {29.5, 29.5}, {30, -30}};
  for (const WrapCase& c : wraps) {
    ctx->f[1] = c.in;
    fix::WrapSite<&TambaWrapHook>(*ctx, base);
    EXPECT_EQ(ctx->f[1], c.out) << c.in;
  }
  SetRate(60);
  ctx->f[1] = 75;
  ctx->f[12] = 0.5;
  fix::WrapSite<&TambaWrapHook>(*ctx, base);
  fix::DecaySite<&TambaDecayHook>(*ctx, base);
  EXPECT_EQ(ctx->f[1], 75);
  EXPECT_EQ(ctx->f[12], 0.5);
}

TEST_F(FrameRateTest, TapClockStampsEveryRun) {
  EXPECT_EQ(tamba::TapTimeStampNs(), 0);
  for (const char* fix_on : {"true", "false"}) {
    Set("tamba_frame_rate_fix", fix_on);
    g_now += kSecond;
    fix::TapClockSite<&TambaTapClockHook>(*ctx, base);
    EXPECT_EQ(tamba::TapTimeStampNs(), g_now) << fix_on;
  }
}

//-----------------------------------------------------------------------------
// Skipped presses
//-----------------------------------------------------------------------------

constexpr uint32_t kPad = kScratch + 0x1000;  // controller records, 0x100 apart
constexpr auto kRecord = fix::PressRecordSite<&TambaPressRecordHook>;
constexpr auto kReader = fix::PressReader<&TambaPressReplayHook, &TambaPressRestoreHook>;

class PressTest : public FixTest {
 protected:
  // The game's frame: the record's new presses.
  void Frame(uint32_t record, uint32_t pressed, bool next_frame = true) {
    if (next_frame) g_now += kSecond / 240;
    ctx->r3 = record;
    ctx->gpr(8) = 0;
    ctx->gpr(9) = pressed;
    kRecord(*ctx, base);
  }
  // A reader's call: the pressed word it read.
  uint32_t Read(uint32_t record, uint32_t reader) {
    ctx->r3 = record;
    ctx->gpr(4) = reader;
    kReader(*ctx, base);
    return static_cast<uint32_t>(ctx->r3);
  }
};

TEST_F(PressTest, ReaderIsGivenThePressesOfTheFramesItSkipped) {
  SetRate(240);
  struct Case {
    const char* name;
    double hz;
    bool fix;
    uint32_t seen;  // what the reader reads after the skipped press
  };
  const Case cases[] = {
      {"240 Hz: the skipped press", 240, true, 0x0010},
      {"60 Hz: only this frame's", 60, true, 0},
      {"fix off: only this frame's", 240, false, 0},
  };
  for (const Case& c : cases) {
    SetRate(c.hz);
    Set("tamba_frame_rate_fix", c.fix ? "true" : "false");
    tamba::ResetFrameRateStateForTesting();
    Frame(kPad, 0);
    EXPECT_EQ(Read(kPad, 1), 0u) << c.name;
    Frame(kPad, 0x0010);  // pressed, and the reader does not run
    Frame(kPad, 0);
    EXPECT_EQ(Read(kPad, 1), c.seen) << c.name;
    // Put back once the reader returned.
    EXPECT_EQ(Word(kPad + 52), 0u) << c.name;
    // Given once: the next run has nothing new.
    Frame(kPad, 0);
    EXPECT_EQ(Read(kPad, 1), 0u) << c.name;
  }
}

TEST_F(PressTest, EachReaderHasItsOwnPressesAndTheNewestFrameIsTheGames) {
  SetRate(240);
  Frame(kPad, 0);
  EXPECT_EQ(Read(kPad, 1), 0u);
  EXPECT_EQ(Read(kPad, 2), 0u);
  Frame(kPad, 0x1);
  Frame(kPad, 0x2);  // the game's own word this frame
  EXPECT_EQ(Read(kPad, 1), 0x3u);
  Frame(kPad, 0);
  // Reader 2 skipped both frames and gets both presses.
  EXPECT_EQ(Read(kPad, 2), 0x3u);
  EXPECT_EQ(Read(kPad, 1), 0u);
}

TEST_F(PressTest, OldPressesAndLongAbsentReadersAreNotReplayed) {
  SetRate(240);
  Frame(kPad, 0);
  EXPECT_EQ(Read(kPad, 1), 0u);
  Frame(kPad, 0x4);
  // More than one frame period plus a console frame later: too old.
  g_now += 30 * kMs;
  Frame(kPad, 0);
  EXPECT_EQ(Read(kPad, 1), 0u);
  // A reader away for longer than four such windows starts afresh: even a
  // press of the last frame is not given.
  g_now += 200 * kMs;
  Frame(kPad, 0x8);
  Frame(kPad, 0);
  EXPECT_EQ(Read(kPad, 1), 0u);
  // Back in time for the next one, it is.
  Frame(kPad, 0x8);
  Frame(kPad, 0);
  EXPECT_EQ(Read(kPad, 1), 0x8u);
}

TEST_F(PressTest, AFifthControllerHasNoSlot) {
  SetRate(240);
  for (uint32_t pad = 0; pad < 5; ++pad) {
    Frame(kPad + pad * 0x100, 0);
    EXPECT_EQ(Read(kPad + pad * 0x100, 1), 0u);
  }
  // One frame of all five records, with a press, then one without.
  for (uint32_t pad = 0; pad < 5; ++pad)
    Frame(kPad + pad * 0x100, 0x20, pad == 0);
  for (uint32_t pad = 0; pad < 5; ++pad)
    Frame(kPad + pad * 0x100, 0, pad == 0);
  for (uint32_t pad = 0; pad < 5; ++pad)
    EXPECT_EQ(Read(kPad + pad * 0x100, 1), pad < 4 ? 0x20u : 0u) << "record " << pad;
}

TEST_F(PressTest, TheWordIsPutBackUnlessTheGameChangedIt) {
  SetRate(240);
  Frame(kPad, 0);
  EXPECT_EQ(Read(kPad, 1), 0u);
  Frame(kPad, 0x40);
  Frame(kPad, 0x01);
  // The replay writes 0x41; the game writes its own word before the return.
  uint64_t r4 = 1;
  TambaPressReplayHook(r4);
  EXPECT_EQ(Word(kPad + 52), 0x41u);
  TambaPressRestoreHook();
  EXPECT_EQ(Word(kPad + 52), 0x01u);
  Frame(kPad, 0x40);
  Frame(kPad, 0x01);
  TambaPressReplayHook(r4);
  EXPECT_EQ(Word(kPad + 52), 0x41u);
  SetWord(kPad + 52, 0x80);
  TambaPressRestoreHook();
  EXPECT_EQ(Word(kPad + 52), 0x80u);
  // The restore runs whatever the gate says; with nothing patched it is idle.
  Set("tamba_frame_rate_fix", "false");
  TambaPressRestoreHook();
  EXPECT_EQ(Word(kPad + 52), 0x80u);
}

}  // namespace
}  // namespace game_fixes_test
