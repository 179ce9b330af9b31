// The wait fixes: the game's busy waits (job workers polling their flag, the
// main thread polling its jobs, the render thread polling the vertical-blank
// count) become short sleeps, blocking waits on the game's job event, a
// wake-one event for queued jobs, a bounded spin, and a sleep until shortly
// before the vertical blank. The hooks are declared with the translated code
// (fix_sites.h).
#pragma once

#include <cstdint>

namespace tamba {

// The state of one waiting place on one thread.
struct PollState {
  int64_t streak_start = 0;  // ns
  int64_t last_call = 0;     // ns
};

// The sleep taken on each check of a waiting loop: a busy check for the
// first tamba_wait_spin_us of a wait, then tamba_wait_sleep_us sleeps.
void PollSleep(PollState& state);
// The render thread's wait for vertical-blank count `target` of `waiter`
// (0 or 1), the count being `current` now.
void VblankWait(int waiter, uint64_t current, uint64_t target);
// tamba_wait_smart is on and tamba_wait_sleep_us is above 0.
bool SmartWaitsOn();

}  // namespace tamba
