/*
 * Slows the game's waiting loops with pauses, short sleeps and blocking waits, and keeps each
 * thread's wait state in the thread-local t_waits, so that state needs no lock. A job worker
 * blocks in WaitForJob until the game's event, the wake-one event set by TambaJobWakeHook or a 1
 * ms timer ends the wait, and falls back to PollSleep when that wait cannot be made. VblankWait
 * prefers the event that TambaVblankSignalHook sets, then a sleep predicted from the last timed
 * change of the count, then PollSleep. The waits return without telling whether the awaited
 * condition holds, so the game's own check still decides.
 */
#include "waits/waits.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "duv/cvar.h"
#include "duv/cvar_define.h"
#include "duv/kernel.h"
#include "duv/thread.h"
#include "fix_sites.h"
#include "framerate/framerate.h"
#include "platform/waits.h"

namespace tamba {
namespace {

int32_t g_wait_sleep_us = 200;
int32_t g_wait_spin_us = 100;
bool g_job_wake_one = true;
bool g_wait_smart = true;

// clang-format off
const duv::cvar::OptionDefinition kWaitOptions[] = {
    {"tamba_wait_sleep_us", "Tamba", "200",
     "Game threads waiting for work: sleep this many microseconds per check once the wait is longer than tamba_wait_spin_us (0 = busy wait, as on the console)",
     &g_wait_sleep_us},
    {"tamba_wait_spin_us", "Tamba", "100",
     "Game threads waiting for work: busy-wait this long before sleeping",
     &g_wait_spin_us},
    {"tamba_job_wake_one", "Tamba", "true",
     "With tamba_wait_smart, a job queued wakes one waiting job worker (an auto-reset event set) instead of pulsing the game's manual-reset event, which woke all three for each job: two of them found it taken and slept again (false = the game's pulse)",
     &g_job_wake_one},
    {"tamba_wait_smart", "Tamba", "true",
     "Job workers block on the game's job event, the main thread waits for its jobs without taking the queue's lock, the render thread sleeps until shortly before the vertical blank (false = every wait sleeps in slices of tamba_wait_sleep_us)",
     &g_wait_smart},
};
// clang-format on
const duv::cvar::OptionRegistrars g_wait_registrars(kWaitOptions);

// Guest address of the word that holds the event's handle, not the handle itself; WaitForJob loads
// it anew on each call.
constexpr uint32_t kJobEventHandle = 0x82A7E49C;

// The waits sleep for real, so they keep to the steady clock.
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The vertical-blank waiters' events, made with the options.
struct WaiterEvent {
  std::unique_ptr<platform::AutoResetEvent> event = platform::AutoResetEvent::Create();
  std::atomic<bool> signalled{false};  // the game has set it at least once
};
// Indexed by the waiter number. The signalling and the waiting side meet here, so this is shared,
// while the rest of a waiter's state is per thread.
std::array<WaiterEvent, 2> g_waiter_events;

// Made by the first job hook that needs it; absent when that failed.
platform::AutoResetEvent* WakeOneEvent() {
  // A function-local static is built once even when threads race here. A failed creation leaves
  // null for the rest of the run and is not retried.
  static const std::unique_ptr<platform::AutoResetEvent> event = platform::AutoResetEvent::Create();
  return event.get();
}

// last_count follows every new count, while change_count and change_time move only when the change
// was met during steady polling, so that they can be the base of a prediction.
struct VblankWaiter {
  uint64_t last_count = 0;
  int64_t last_call = 0;
  uint64_t change_count = 0;  // 0 = none
  int64_t change_time = 0;
  PollState poll;
};

// Every waiting place has its own PollState, so a long wait in one does not use up the busy phase
// of another.
struct ThreadWaits {
  PollState job_worker;
  PollState main_loop;
  PollState word;
  PollState entry;
  std::array<VblankWaiter, 2> waiters;
  std::unique_ptr<platform::HighResolutionTimer> timer;  // closed with the thread
  int32_t immediate_wakes = 0;
  int64_t vblank_period = 0;  // ns
  int64_t vblank_period_read = 0;
};
thread_local ThreadWaits t_waits;

// Looks the options up again only when the cached value is over a second old. The result is 0 with
// vsync off, which turns the prediction off. The rate is held to 24 to 240 Hz: 60 gives 16,666,666
// ns, 300 gives 4,166,666 ns.
int64_t VblankPeriodNs(int64_t now) {
  ThreadWaits& waits = t_waits;
  if (waits.vblank_period_read == 0 || now - waits.vblank_period_read > 1'000'000'000) {
    int64_t period = 0;
    if (duv::cvar::Query<bool>("vsync")) {
      const double rate = duv::cvar::Query<double>("video_mode_refresh_rate");
      period = rate > 240 ? 4'166'666 : static_cast<int64_t>(1e9 / std::max(rate, 24.0));
    }
    waits.vblank_period = period;
    waits.vblank_period_read = now;
  }
  return waits.vblank_period;
}

// The blocking wait of a job worker on the game's job event (with the timer
// and the wake-one event); false when it could not be made.
bool WaitForJob(uint8_t* base) {
  ThreadWaits& waits = t_waits;
  duv::system::KernelState* kernel = duv::system::kernel_state();
  if (!base || !kernel) return false;
  const uint32_t handle = ppc_load<uint32_t>(base, kJobEventHandle);
  duv::system::XObject* object = kernel->object_table()->LookupObject(handle, false);
  if (!object) return false;
  // Gives the object back on every return path, and only once the wait has ended, as its host
  // handle is in use until then.
  struct Releaser {
    duv::system::XObject* object;
    ~Releaser() { object->Release(); }
  } releaser{object};
  if (object->type() != duv::system::XObject::kTypeEvent) return false;
  const platform::WaitHandle event_handle =
      static_cast<duv::system::XEvent*>(object)->host_handle();
  if (event_handle == platform::kNoWaitHandle) return false;
  if (!waits.timer) waits.timer = platform::HighResolutionTimer::Create();
  // Armed once, before the loop: a retry after a lost wake-one signal uses up the same millisecond
  // instead of starting a new one.
  if (!waits.timer || !waits.timer->Arm(std::chrono::milliseconds(1))) return false;

  platform::AutoResetEvent* wake_one = WakeOneEvent();
  // The order gives the meaning of WaitForAny's result below: 0 the game's event, 1 the timer, 2
  // the wake-one event, which `count` leaves out when it is absent.
  std::array<platform::WaitHandle, 3> handles{event_handle, waits.timer->handle(),
                                              platform::kNoWaitHandle};
  const size_t count = wake_one ? 3 : 2;
  if (wake_one) handles[2] = wake_one->handle();
  const int64_t start = SteadyNs();
  for (;;) {
    const std::optional<size_t> ended = platform::WaitForAny(std::span(handles.data(), count));
    if (!ended) return false;
    if (*ended == 0) {
      // A manual-reset event left signalled would wake us at once for ever.
      waits.immediate_wakes = SteadyNs() - start <= 4'999 ? waits.immediate_wakes + 1 : 0;
      return true;
    }
    waits.immediate_wakes = 0;
    // Another worker took the wake-one signal first: wait on.
    if (*ended == 2 && !wake_one->TryTake()) continue;
    return true;
  }
}

}  // namespace

bool SmartWaitsOn() {
  return g_wait_smart && g_wait_sleep_us > 0;
}

// A gap of more than 1 ms since the last call starts a new wait. With the default options, checks
// at 0, 40 and 80 us only pause, and the one at 120 us sleeps for 200 us.
void PollSleep(PollState& state) {
  const int32_t sleep_us = g_wait_sleep_us;
  if (sleep_us < 1) return;
  const int64_t now = SteadyNs();
  if (now - state.last_call > 1'000'000) state.streak_start = now;
  state.last_call = now;
  if (now - state.streak_start < int64_t{std::max(0, g_wait_spin_us)} * 1000) {
    _mm_pause();
    return;
  }
  duv::thread::PreciseSleep(sleep_us);
  // Stamped after the sleep, so that the time slept is not taken for a gap; with sleeps above 1 ms
  // each check would otherwise begin the busy phase again.
  state.last_call = SteadyNs();
}

void VblankWait(int waiter_index, uint64_t current, uint64_t target) {
  VblankWaiter& waiter = t_waits.waiters[waiter_index];
  const int64_t now = SteadyNs();
  if (current != waiter.last_count) {
    // Only a change met within 0.5 ms of the previous call's end is timed. After a longer absence
    // the blank may lie well in the past, and its time would spoil the prediction.
    if (now - waiter.last_call < 500'000) {
      waiter.change_count = current;
      waiter.change_time = now;
    }
    waiter.last_count = current;
  }
  waiter.last_call = now;
  if (target <= current) return;

  if (SmartWaitsOn()) {
    WaiterEvent& signal = g_waiter_events[waiter_index];
    // Without a first signal the event might never be set, and each wait would run to its 4 ms
    // limit; until then the predicted sleep is used.
    if (signal.event && signal.signalled.load(std::memory_order_acquire)) {
      signal.event->Wait(std::chrono::milliseconds(4));
      waiter.last_call = waiter.poll.last_call = SteadyNs();
      return;
    }
    const int64_t period = VblankPeriodNs(now);
    // Unsigned, so this wraps when the target lies below change_count; the comparison of the two
    // in the next test rejects that case.
    const uint64_t ahead = target - waiter.change_count;
    if (period > 0 && waiter.change_count != 0 && waiter.change_count <= target && ahead >= 1 &&
        ahead <= 4 && now - waiter.change_time < 8 * period) {
      // Wake 2 ms before the blank the game waits for.
      int64_t sleep = waiter.change_time + static_cast<int64_t>(ahead) * period - now - 2'000'000;
      // At 60 Hz, with a change 1 ms ago and the next blank as target, the sleep is 16.67 - 1 - 2
      // = 13.67 ms. For a target further ahead the cap brings the thread back to look at the count
      // after one period.
      sleep = std::min(sleep, period);
      if (sleep > 1'000'000) {
        duv::thread::PreciseSleep(sleep / 1000);
        // Both stamps move past the sleep: the next change of the count can still be timed, and a
        // PollSleep soon after continues the old wait instead of starting a new one.
        waiter.last_call = waiter.poll.last_call = SteadyNs();
        return;
      }
    }
  }
  PollSleep(waiter.poll);
  waiter.last_call = SteadyNs();
}

}  // namespace tamba

void TambaJobWaitHook() {
  using namespace tamba;
  ThreadWaits& waits = t_waits;
  if (SmartWaitsOn()) {
    // After eight wakes in a row of under 5 us each, one call goes to PollSleep, so that an event
    // that stays signalled does not turn the blocking wait into a bare loop.
    if (waits.immediate_wakes >= 8) {
      waits.immediate_wakes = 0;
    } else if (WaitForJob(GuestBase())) {
      return;
    }
  }
  PollSleep(waits.job_worker);
}

// True only when the wake-one event has been set; false means that no worker was signalled here.
bool TambaJobWakeHook() {
  using namespace tamba;
  if (!SmartWaitsOn() || !g_job_wake_one) return false;
  platform::AutoResetEvent* wake_one = WakeOneEvent();
  if (!wake_one) return false;
  wake_one->Set();
  return true;
}

// Spins until either word changes or about 20 us have passed, reading both without a lock. Two
// zero words return at once.
void TambaJobQueueSpinHook(uint32_t first, uint32_t second) {
  using namespace tamba;
  uint8_t* base = GuestBase();
  if (!base || !SmartWaitsOn()) return;
  const uint32_t a = ppc_load<uint32_t>(base, first);
  const uint32_t b = ppc_load<uint32_t>(base, second);
  if (a + b == 0) return;
  const int64_t start = SteadyNs();
  while (ppc_load<uint32_t>(base, first) == a && ppc_load<uint32_t>(base, second) == b &&
         SteadyNs() - start <= 19'999)
    _mm_pause();
}

// Only the low 32 bits of the register count; zero there means no sleep.
void TambaMainLoopWaitHook(uint64_t& r3) {
  if (static_cast<uint32_t>(r3) != 0) tamba::PollSleep(tamba::t_waits.main_loop);
}

void TambaWordWaitHook(uint32_t first, uint32_t second) {
  if (first == second) tamba::PollSleep(tamba::t_waits.word);
}

void TambaEntryWaitHook() {
  tamba::PollSleep(tamba::t_waits.entry);
}

// The upper register halves are dropped before the counts are compared, so leftovers there cannot
// make a target look far away.
template <int kWaiter>
void TambaVblankWaitHook(uint64_t& current, uint64_t& target) {
  tamba::VblankWait(kWaiter, static_cast<uint32_t>(current), static_cast<uint32_t>(target));
}
// The template's body is in this file, so each index used elsewhere needs an instantiation here,
// and must stay within the two-element waiter arrays.
template void TambaVblankWaitHook<0>(uint64_t&, uint64_t&);
template void TambaVblankWaitHook<1>(uint64_t&, uint64_t&);

template <int kWaiter>
void TambaVblankSignalHook() {
  tamba::WaiterEvent& signal = tamba::g_waiter_events[kWaiter];
  // Nothing here clears the flag: from the first signal on, VblankWait uses the event whenever it
  // exists.
  signal.signalled.store(true, std::memory_order_release);
  if (signal.event) signal.event->Set();
}
template void TambaVblankSignalHook<0>();
template void TambaVblankSignalHook<1>();
