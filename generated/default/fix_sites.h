// The game-fix attach points of the title: at each guest instruction where
// the game program attaches a mid-function hook, the translated code as the
// game runs it around that instruction, with the hook as a template argument
// so that the fixes' tests run the real hook at its real site. A hook
// receives references to the guest registers the site hands over (general
// registers as the 64-bit context entries, floating-point registers as
// doubles; locals of the translated function the same way) and goes on with
// what the hook left in them.
//
// [SECTION] Guest data     addresses the game keeps its fix-relevant data at
// [SECTION] Frame rate     frame clock, frame-counted waits, steps, decays
// [SECTION] Waits          job worker, main loop, vertical blank
// [SECTION] Timer, controllers, quit prompt, screen effects
// [SECTION] Ultrawide      draws of the 2D layer, scissor, tails, frustum
// [SECTION] Presses        controller press record, replay, restore
#pragma once

#include "d3d_device.h"
#include "tamba_pch.h"

// The game program's mid-function hooks, as the translated code calls them:
// general registers and integer locals by reference to their 64-bit entries,
// floating-point registers and double locals as doubles.
// Frame rate
void TambaFrameClockHook();
void TambaVblankCountHook(uint64_t& count);
void TambaFrameWaitStartHook(uint64_t& r3, uint64_t& r4);
void TambaFrameWaitCountHook(uint64_t& r3, uint64_t& r11);
template <int kKind>
void TambaPreviousValueHook(uint64_t& key, double& current, double& previous);
void TambaFrameCountHook(uint64_t& count);
void TambaCounterTargetHook(uint64_t& key, uint64_t& r11);
template <int kInstance>
void TambaStepScaleHook(double& step);
void TambaIntegerStepHook(uint64_t& r10);
void TambaDecayHook(double& f12);
void TambaWrapHook(double& f1);
void TambaTapClockHook();
// Waits
void TambaJobWaitHook();
bool TambaJobWakeHook();
void TambaJobQueueSpinHook(uint32_t first, uint32_t second);
void TambaMainLoopWaitHook(uint64_t& r3);
void TambaWordWaitHook(uint32_t first, uint32_t second);
void TambaEntryWaitHook();
template <int kWaiter>
void TambaVblankWaitHook(uint64_t& current, uint64_t& target);
template <int kWaiter>
void TambaVblankSignalHook();
// Timer, controllers, quit prompt, screen effects
void TambaTimerFrequencyHook(uint64_t& r7);
void TambaControllerPortHook(uint64_t& r3);
void TambaQuitPromptHook();
void TambaScreenFxFlagsHook(uint64_t& r10);
// Ultrawide
void TambaSpriteHook(uint64_t& r6, uint64_t& r7);
void TambaMenuQuadHook(uint64_t& r6, uint64_t& r7);
void TambaVerticesHook(uint64_t& r5, uint64_t& r6, uint64_t& r7);
void TambaRectHook(uint64_t& r4);
void TambaSongDrawHook(uint64_t& r3);
void TambaDrawObjectHook(uint64_t& r3);
void TambaTailHook(uint64_t& r5, uint64_t& r6, uint64_t& r7);
void TambaFrustumHook(double& left, double& right, double& bottom, double& top);
// Presses
void TambaPressRecordHook(uint64_t& record, uint64_t& r9);
void TambaPressReplayHook(uint64_t& r4);
void TambaPressRestoreHook();

namespace tamba::image::fix {

//-----------------------------------------------------------------------------
// [SECTION] Guest data
//-----------------------------------------------------------------------------

inline constexpr uint32_t kFrameTime = 0x829BB2C8;         // double the main loop stores
inline constexpr uint32_t kVblankCount = 0x82860438;       // u32
inline constexpr uint32_t kTimerFrequency = 0x8298BFCC;    // u32, 50,000,000 as the game has it
inline constexpr uint32_t kSymbolRoot = 0x829A8854;        // the global symbol table's root
inline constexpr uint32_t kTailConstant = 0x829079CC;      // byte: VS constant of the sustain tails
inline constexpr uint32_t kJobEventHandle = 0x82A7E49C;    // u32 kernel handle
inline constexpr uint32_t kJobWorkAvailable = 0x82A7EA74;  // byte
inline constexpr uint32_t kMainLoopWaitObject = 0x82A81CF8;
inline constexpr uint32_t kLayerVertices = 0x82B4B5C0;
inline constexpr uint32_t kMenuSymbol = 0x55074978;
inline constexpr uint32_t kDialogSymbol = 0xCC5FECBC;
inline constexpr uint32_t kLayerObjectOffset = 12616;  // device + this: the 2D layer's object
inline constexpr uint32_t kLayerMarker = 0x13FC1678;   // its +36 word, low 3 bits cleared

// The guest data the fixes read, as the game has it once its main menu is up:
// the vertical-blank count, the timer frequency, a global symbol table with
// the main menu shown and no dialog, the tails' constant number 4, a 2D-layer
// object on the device, and the layer's vertices.
void SeedFixData(uint8_t* base);
// Sets a symbol of the global symbol table (SeedFixData built it).
void SetSymbol(uint8_t* base, uint32_t key, uint32_t value);

//-----------------------------------------------------------------------------
// [SECTION] Frame rate
//-----------------------------------------------------------------------------

// 0x8242C450, one pass of the main loop: the frame time store and the frame
// clock, the wait on 0x82A81CF8 repeated while the poll in r3 is non-zero
// (the poll counts down the word at r3), and the quit prompt.
template <auto FrameClock, auto MainLoopWait, auto QuitPrompt>
PPC_FUNC(MainLoopPass) {
  PPC_STORE_F64(kFrameTime, 1.0 / 60);
  FrameClock();
  do {
    ctx.r3 = kMainLoopWaitObject;
    const uint32_t remaining = PPC_LOAD_U32(kMainLoopWaitObject);
    if (remaining) PPC_STORE_U32(kMainLoopWaitObject, remaining - 1);
    ctx.r3 = remaining;
    MainLoopWait(ctx.r3);
  } while (static_cast<uint32_t>(ctx.r3) != 0);
  QuitPrompt();
}

// 0x826291F8: the vertical-blank count, read twice, once into r11 and once
// into r8.
template <auto VblankCount>
PPC_FUNC(VblankCountSites) {
  ctx.gpr(11) = PPC_LOAD_U32(kVblankCount);
  VblankCount(ctx.gpr(11));
  ctx.gpr(8) = PPC_LOAD_U32(kVblankCount);
  VblankCount(ctx.gpr(8));
}

// Entries of 0x8256B250 and 0x8256B2A0: r3 the wait object, r4 the frames to
// wait, which the game then stores at +4.
template <auto FrameWaitStart>
PPC_FUNC(FrameWaitStartSite) {
  FrameWaitStart(ctx.r3, ctx.gpr(4));
  PPC_STORE_U32(static_cast<uint32_t>(ctx.r3) + 4, static_cast<uint32_t>(ctx.gpr(4)));
}

// 0x8256B5A0: for a wait of kind 1 or 8 (bits 4-7 of +8) with frames left at
// +4, the count goes through r11 and back, one less.
template <auto FrameWaitCount>
PPC_FUNC(FrameWaitCountSite) {
  const uint32_t object = static_cast<uint32_t>(ctx.r3);
  const uint32_t kind = (PPC_LOAD_U32(object + 8) >> 4) & 0xF;
  if (kind != 1 && kind != 8) return;
  ctx.gpr(11) = PPC_LOAD_U32(object + 4);
  if (static_cast<uint32_t>(ctx.gpr(11)) == 0) return;
  FrameWaitCount(ctx.r3, ctx.gpr(11));
  PPC_STORE_U32(object + 4, static_cast<uint32_t>(ctx.gpr(11)) - 1);
}

// 0x82186FF8: the change of a keyed value since the previous frame (previous
// in f0), a second one whose current value is a local, and two frame counts
// held in a local set to 5. r3 the key, f1 the current value; the changes
// are left in f1 and f2, the counts in r4 and r5.
template <auto PreviousValue0, auto PreviousValue1, auto FrameCount>
PPC_FUNC(ValueHistorySite) {
  double current_local = ctx.f[1];
  ctx.f[0] = ctx.f[2];
  PreviousValue0(ctx.r3, ctx.f[1], ctx.f[0]);
  ctx.f[3] = ctx.f[1] - ctx.f[0];
  ctx.f[0] = ctx.f[2];
  PreviousValue1(ctx.r3, current_local, ctx.f[0]);
  ctx.f[2] = current_local - ctx.f[0];
  ctx.f[1] = ctx.f[3];
  uint64_t count_local = 5;
  FrameCount(count_local);
  ctx.gpr(4) = count_local;
  count_local = 5;
  FrameCount(count_local);
  ctx.gpr(5) = count_local;
}

// 0x82186E08: the same with the previous value in f13 and the count in r9.
template <auto PreviousValue0, auto FrameCount>
PPC_FUNC(ValueHistorySite2) {
  ctx.f[13] = ctx.f[2];
  PreviousValue0(ctx.r3, ctx.f[1], ctx.f[13]);
  ctx.f[1] = ctx.f[1] - ctx.f[13];
  ctx.gpr(9) = 5;
  FrameCount(ctx.gpr(9));
}

// 0x8218E9A0: two counters against their targets, the key in r10 and the
// count in r11 at the first place, the key in a local (from r9) and the count
// in r11 again (from r12) at the second; r3 and r4 = 1 where the game's test
// r11 == 5 held.
template <auto CounterTarget>
PPC_FUNC(CounterTargetSites) {
  CounterTarget(ctx.gpr(10), ctx.gpr(11));
  ctx.r3 = static_cast<uint32_t>(ctx.gpr(11)) == 5;
  uint64_t key_local = ctx.gpr(9);
  ctx.gpr(11) = ctx.gpr(12);
  CounterTarget(key_local, ctx.gpr(11));
  ctx.gpr(4) = static_cast<uint32_t>(ctx.gpr(11)) == 5;
}

// 0x825F9D10 (a double local) and 0x825F9F70 (a double local, then f0
// rounded to single precision): per-frame steps from f1, f2 and f3, left in
// f1, f2 and f3.
template <auto StepScale0, auto StepScale1, auto StepScale2>
PPC_FUNC(StepScaleSites) {
  double step = ctx.f[1];
  StepScale0(step);
  ctx.f[1] = step;
  double second = ctx.f[2];
  StepScale1(second);
  ctx.f[2] = second;
  ctx.f[0] = ctx.f[3];
  StepScale2(ctx.f[0]);
  ctx.f[3] = static_cast<float>(ctx.f[0]);
}

// 0x824318C0: r10 a per-frame step in whole units.
template <auto IntegerStep>
PPC_FUNC(IntegerStepSite) {
  IntegerStep(ctx.gpr(10));
}

// 0x82100910: f12 a per-frame factor.
template <auto Decay>
PPC_FUNC(DecaySite) {
  Decay(ctx.f[12]);
}

// 0x821005F0: f1 a value wrapped into a period of 60.
template <auto Wrap>
PPC_FUNC(WrapSite) {
  Wrap(ctx.f[1]);
}

// Entry of 0x82180BA0.
template <auto TapClock>
PPC_FUNC(TapClockSite) {
  TapClock();
}

//-----------------------------------------------------------------------------
// [SECTION] Waits
//-----------------------------------------------------------------------------

// 0x825FF208: the job worker's loop while the work byte is 0.
template <auto JobWait>
PPC_FUNC(JobWaitLoop) {
  while (PPC_LOAD_U8(kJobWorkAvailable) == 0)
    JobWait();
  PPC_STORE_U8(kJobWorkAvailable, 0);
}

// Entry of 0x82550CA0: the game's pulse of its job event; r3 = 1 when the
// game pulsed it itself, 0 when the hook took over.
template <auto JobWake>
PPC_FUNC(JobWakeEntry) {
  if (JobWake()) {
    ctx.r3 = 0;
    return;
  }
  ctx.r3 = 1;
}

// 0x82551028: the loop waiting for queued jobs, while the words at r3 and r4
// differ.
template <auto JobQueueSpin>
PPC_FUNC(JobQueueSpinLoop) {
  const uint32_t a = static_cast<uint32_t>(ctx.r3), b = static_cast<uint32_t>(ctx.gpr(4));
  while (PPC_LOAD_U32(a) != PPC_LOAD_U32(b))
    JobQueueSpin(a, b);
}

// 0x8242ABE8: the loop while the words at r3 and r4 are equal.
template <auto WordWait>
PPC_FUNC(WordWaitLoop) {
  for (;;) {
    const uint32_t first = PPC_LOAD_U32(static_cast<uint32_t>(ctx.r3));
    const uint32_t second = PPC_LOAD_U32(static_cast<uint32_t>(ctx.gpr(4)));
    WordWait(first, second);
    if (first != second) return;
  }
}

// Entry of 0x822D5D60.
template <auto EntryWait>
PPC_FUNC(EntryWaitSite) {
  EntryWait();
}

// 0x825840F0: two loops while the vertical-blank count (r3) is below the
// target, in r11 for the first and in a local for the second.
template <auto VblankWait0, auto VblankWait1>
PPC_FUNC(VblankWaitLoops) {
  const uint32_t target = static_cast<uint32_t>(ctx.gpr(11));
  for (;;) {
    ctx.r3 = PPC_LOAD_U32(kVblankCount);
    if (static_cast<uint32_t>(ctx.r3) >= target) break;
    VblankWait0(ctx.r3, ctx.gpr(11));
  }
  uint64_t target_local = target + 1;
  for (;;) {
    ctx.r3 = PPC_LOAD_U32(kVblankCount);
    if (static_cast<uint32_t>(ctx.r3) >= target_local) break;
    VblankWait1(ctx.r3, target_local);
  }
}

// 0x8239FB98 and 0x8239FB20: right after the game stores a new count at
// +0x248 (waiter 0) or +0x238 (waiter 1) of the object in r11.
template <auto VblankSignal0, auto VblankSignal1>
PPC_FUNC(VblankSignalSites) {
  const uint32_t object = static_cast<uint32_t>(ctx.gpr(11));
  PPC_STORE_U64(object + 0x248, PPC_LOAD_U64(object + 0x248) + 1);
  VblankSignal0();
  PPC_STORE_U64(object + 0x238, PPC_LOAD_U64(object + 0x238) + 1);
  VblankSignal1();
}

//-----------------------------------------------------------------------------
// [SECTION] Timer, controllers, quit prompt, screen effects
//-----------------------------------------------------------------------------

// 0x823A0238: the game corrects a frequency of exactly 50,000,000.
template <auto TimerFrequency>
PPC_FUNC(TimerFrequencySite) {
  ctx.gpr(11) = PPC_LOAD_U32(kTimerFrequency);
  ctx.gpr(7) = 50'000'000;
  TimerFrequency(ctx.gpr(7));
  if (static_cast<uint32_t>(ctx.gpr(11)) == static_cast<uint32_t>(ctx.gpr(7))) {
    PPC_STORE_U32(kTimerFrequency, 49'875'000u);
  }
}

// Entry of 0x823D02A0: r3 a player-slot object (+12 slot number, +228 its
// controller kind state).
template <auto ControllerPort>
PPC_FUNC(ControllerPortEntry) {
  ControllerPort(ctx.r3);
}

// 0x8252F3E8: two effect-flag words (at r3 and r3 + 4) ANDed into the word
// at r3 + 8; the hook sees the first in r10.
template <auto ScreenFxFlags>
PPC_FUNC(ScreenFxFlagsSite) {
  const uint32_t flags = static_cast<uint32_t>(ctx.r3);
  ctx.gpr(10) = PPC_LOAD_U32(flags);
  ctx.gpr(11) = PPC_LOAD_U32(flags + 4);
  ScreenFxFlags(ctx.gpr(10));
  ctx.gpr(9) = ctx.gpr(11) & ctx.gpr(10);
  PPC_STORE_U32(flags + 8, static_cast<uint32_t>(ctx.gpr(9)));
}

//-----------------------------------------------------------------------------
// [SECTION] Ultrawide
//-----------------------------------------------------------------------------

// The draws of the 2D layer, each hook just before the game's DrawVerticesUP
// (r3 the device, r4 the primitive, r5 the count, r6 the vertices, r7 the
// stride): 0x824D9230 a sprite quad (r4 = 13, r5 = 4), 0x826255D8 a menu
// quad, 0x822C8810 (r4 = 13, r7 = 20) and 0x8265B540 (vertices at
// 0x82B4B5C0) vertex lists, 0x822C5D20 the sustain tails (r4 = 6).
template <auto Hook>
PPC_FUNC(QuadDrawSite) {
  Hook(ctx.gpr(6), ctx.gpr(7));
  hooked::DrawVerticesUP(ctx, base);
}

template <auto Hook>
PPC_FUNC(VertexListDrawSite) {
  Hook(ctx.gpr(5), ctx.gpr(6), ctx.gpr(7));
  hooked::DrawVerticesUP(ctx, base);
}

// 0x824D94A8: just before SetScissorRect, r4 the rectangle.
template <auto Rect>
PPC_FUNC(ScissorSite) {
  Rect(ctx.gpr(4));
  hooked::SetScissorRect(ctx, base);
}

// 0x822C3F78 and 0x822C53A0: r3 a draw object (+13656 its vertex data's
// address, +13664 its size).
template <auto Hook>
PPC_FUNC(DrawObjectSite) {
  Hook(ctx.r3);
}

// Entry of 0x824C6EE0: f1 to f4 a view's left, right, bottom and top.
template <auto Frustum>
PPC_FUNC(FrustumEntry) {
  Frustum(ctx.f[1], ctx.f[2], ctx.f[3], ctx.f[4]);
}

//-----------------------------------------------------------------------------
// [SECTION] Presses
//-----------------------------------------------------------------------------

// 0x824CD3D8: the game writes a controller record's +48, +52 (pressed bits,
// from r9) and +56 words, then the hook gets the record and r9.
template <auto PressRecord>
PPC_FUNC(PressRecordSite) {
  const uint32_t record = static_cast<uint32_t>(ctx.r3);
  PPC_STORE_U32(record + 48, static_cast<uint32_t>(ctx.gpr(8)));
  PPC_STORE_U32(record + 52, static_cast<uint32_t>(ctx.gpr(9)));
  PPC_STORE_U32(record + 56, static_cast<uint32_t>(ctx.gpr(8) | ctx.gpr(9)));
  PressRecord(ctx.r3, ctx.gpr(9));
}

// 0x824D58C8: a reader of a controller record (r3) with the reader value in
// r4; the replay at its entry, the restore before it returns; r3 = the
// pressed word it read.
template <auto PressReplay, auto PressRestore>
PPC_FUNC(PressReader) {
  PressReplay(ctx.gpr(4));
  ctx.r3 = PPC_LOAD_U32(static_cast<uint32_t>(ctx.r3) + 52);
  PressRestore();
}

}  // namespace tamba::image::fix
