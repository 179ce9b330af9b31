// The frame-rate fixes: with the emulated vertical blank above 60 Hz, what
// the game counts in frames keeps the console's speed, and controller
// presses that slower scripts would miss are given back to them. Also the
// clock, the guest memory base and the frame period that every fix shares.
//
// [SECTION] Shared by the fixes   clock, guest memory, vertical-blank rate
// [SECTION] Frame rate            gate, frame period, tap clock
// The hooks themselves are declared with the translated code (fix_sites.h).
#pragma once

#include <cstdint>

namespace tamba {

// [SECTION] Shared by the fixes
// The steady clock in nanoseconds.
int64_t NowNs();
// Tests run the fixes on a clock of their own; null goes back to the steady
// clock.
using FixClock = int64_t (*)();
void SetFixClockForTesting(FixClock clock);
// The host address of guest address 0, or null while no guest memory exists.
uint8_t* GuestBase();
// The emulated vertical blank's rate in Hz, read from the runtime's options
// at most once a second per thread: video_mode_refresh_rate clamped to
// 24..240 with vsync, 1000 without.
double VblankRate();

// [SECTION] Frame rate
// tamba_frame_rate_fix is on and the vertical blank is not at 60 Hz.
bool FrameRateFixActive();
// The smoothed frame period in seconds; 1 / VblankRate() until one exists.
double FramePeriod();
// The frame clock's last frame time in seconds (0 = none yet).
double LastFrameTime();
// The tap clock's last stamp on the steady clock, in nanoseconds; 0 = never.
int64_t TapTimeStampNs();
// Forgets every table, clock and carry, as at the start of a run.
void ResetFrameRateStateForTesting();

}  // namespace tamba
