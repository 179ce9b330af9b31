/*
 * Rescales the game's frame-based timing to real time when the vertical blank does not run at 60
 * Hz. One hook measures and smooths the frame period; the others combine it, or the blank rate,
 * with values passed in by reference and write back the adjusted ones. Button presses take another
 * path: samples are recorded, missed ones are merged into the controller record in guest memory
 * before a read, and the word is put back afterwards. Replay and restore must run in that order on
 * the same thread. Mutexes guard the maps and press slots.
 */
#include "framerate/framerate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "duv/cvar_define.h"
#include "duv/duv_app.h"
#include "duv/kernel.h"
#include "duv/memory.h"
#include "duv/runtime_options.h"
#include "fix_sites.h"

namespace tamba {
namespace {

int32_t g_frame_rate = 60;
bool g_frame_rate_fix = true;

// clang-format off
const duv::cvar::OptionDefinition kFrameRateOptions[] = {
    {"tamba_frame_rate", "Tamba", "60",
     "Frame rate: 60 as on the console, or 120, 144, 160, 165 or 240: the emulated vertical blank runs at that rate (video_mode_refresh_rate, set at startup) and the game presents on every one; its clock is real time, so it keeps its speed",
     &g_frame_rate},
    {"tamba_frame_rate_fix", "Tamba", "true",
     "With the vertical blank above 60 Hz: what the game counts in frames keeps the console's speed (script waits in game frames, the whammy on sustains, the loading screen's animations, clocks counted in vertical blanks) and scripts are given the button presses of the frames they skip (false = those run faster, to compare)",
     &g_frame_rate_fix},
};
// clang-format on
const duv::cvar::OptionRegistrars g_frame_rate_registrars(kFrameRateOptions);

constexpr int64_t kSecondNs = 1'000'000'000;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<FixClock> g_clock{&SteadyNs};

// Kept per thread, so it needs no lock; each thread picks up a changed setting when its copy is
// more than a second old.
struct RateCache {
  double rate = 0;
  int64_t read_at = 0;  // 0 = never
};
thread_local RateCache t_rate;

// The frame clock: written by its hook only, read by every other hook.
std::atomic<int64_t> g_previous_frame{0};
// Both periods are in seconds and stay 0 until the frame clock has run twice.
std::atomic<double> g_last_frame_time{0};
std::atomic<double> g_smoothed_period{0};
std::atomic<int64_t> g_tap_stamp{0};

// Script identifiers whose waits keep the game's own frame counting.
constexpr uint32_t kExemptScriptsA[] = {
    0x74B936AB, 0x716BADDC, 0xC8580B17, 0xD1260990, 0x473164C7, 0x06913019, 0xCF931794,
    0x17D365CC, 0xEE68B834, 0x3D11F8E9, 0xA947584A, 0x75DBE425, 0xEC23DF7E, 0xE66D1DA1,
    0x4E850682, 0xE20DF41E, 0x6742F67A, 0xE5C4CFDD, 0x3E4FDDAF,
};
constexpr uint32_t kExemptScriptsB[] = {
    0xCAD261DF, 0x6506F6C8, 0x9A8F399F, 0xC09883B8, 0xF1C14221, 0xF93E0168, 0x0050D48F, 0x01DE43A7,
    0x094DD2E1, 0x0DA14A2E, 0x309DB495, 0x3B948900, 0x44DDB52D, 0x45233C61, 0x4F4822E4, 0x57EA03DA,
    0x679800B9, 0x80E45206, 0x883F7786, 0x9AFA7534, 0x9FFB805D, 0xBF51BD3C, 0xC1CA119A, 0xE4DE9864,
};

// Times are in nanoseconds; a deadline of 0 marks a new entry with no earlier wait to chain on.
struct ScriptWait {
  int64_t start = 0;
  int64_t deadline = 0;
};

// A ring of the last 8 samples. next is the slot to be written, so the newest sample lies just
// before it.
struct ValueHistory {
  std::array<int64_t, 8> stamps{};
  std::array<float, 8> values{};
  int32_t next = 0;
};

// last_count shows when the count has stopped rising, which starts a new run with a new target.
struct CounterTarget {
  int32_t last_count = 0;
  int32_t target = 0;  // 0 = not set
};

template <typename Map>
Map MakeMap() {
  Map map(8);
  map.max_load_factor(1.0f);
  return map;
}

std::mutex g_wait_mutex;
auto g_script_waits = MakeMap<std::unordered_map<uint32_t, ScriptWait>>();
// Guards both the value histories and the counter targets.
std::mutex g_value_mutex;
auto g_value_history = MakeMap<std::unordered_map<uint64_t, ValueHistory>>();
auto g_counter_targets = MakeMap<std::unordered_map<uint32_t, CounterTarget>>();
std::atomic<bool> g_wait_logged{false};

// Each step hook keeps its own previous call; the integer step its carry.
std::array<std::atomic<int64_t>, 4> g_step_previous{};
// The fraction, from 0 up to but not including 1, that the last rounding down left over.
double g_integer_carry = 0;

// The presses of the last 8 samples of up to four controller records.
struct PressSlot {
  uint32_t record = 0;  // 0 = free
  int32_t samples = 0;
  std::array<uint32_t, 8> pressed{};
  std::array<int64_t, 8> stamps{};
};
// What one reader has had from one record: the sample count at its latest read, the count before
// that, and the time of the read.
struct PressSeen {
  int32_t seen = 0;
  int32_t previous = 0;
  int64_t last = 0;
};
struct PressPatch {
  uint32_t record;
  uint32_t written;
  uint32_t found;
};
struct PatchList {
  int32_t count = 0;
  std::array<PressPatch, 4> entries{};
};

std::mutex g_press_mutex;
std::array<PressSlot, 4> g_press_slots{};
auto g_press_seen = MakeMap<std::unordered_map<uint64_t, PressSeen>>();
thread_local PatchList t_patches;

// Registers are 64 bits wide, but these values are signed 32-bit integers in the low half.
int32_t Low32(uint64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// The upper half is cleared, not sign-extended: -1 is stored as 0xFFFFFFFF.
void SetLow32(uint64_t& reg, int64_t value) {
  reg = static_cast<uint32_t>(static_cast<int32_t>(value));
}

// The per-frame step's time: the interval since this clock's previous call
// when it is a plausible frame, else one vertical blank.
double StepSeconds(std::atomic<int64_t>& previous, int64_t now) {
  double dt = 1.0 / VblankRate();
  const int64_t before = previous.exchange(now, std::memory_order_relaxed);
  if (before != 0) {
    const double interval = static_cast<double>(now - before) / 1e9;
    // An interval of 80 ms is capped to 50 ms, while one of 200 ms counts as a pause and gives a
    // single vertical blank.
    if (interval <= 0.1) dt = std::min(0.05, interval);
  }
  return dt;
}

// The frame period plus one console frame: how long a press stays givable.
double PressWindowSeconds() {
  return FramePeriod() + 1.0 / 60;
}

}  // namespace

int64_t NowNs() {
  return g_clock.load(std::memory_order_relaxed)();
}

void SetFixClockForTesting(FixClock clock) {
  g_clock = clock ? clock : &SteadyNs;
}

// Null until the kernel state and its memory exist, so callers must test it before touching guest
// memory.
uint8_t* GuestBase() {
  duv::system::KernelState* kernel = duv::system::kernel_state();
  duv::memory::Memory* memory = kernel ? kernel->memory() : nullptr;
  return memory ? memory->virtual_membase() : nullptr;
}

// In Hz: the configured refresh rate limited to 24 to 240 with vsync, or a fixed 1000 without it.
double VblankRate() {
  const int64_t now = NowNs();
  if (t_rate.read_at != 0 && now - t_rate.read_at <= kSecondNs) return t_rate.rate;
  const bool vsync = duv::cvar::Query<bool>("vsync");
  const double rate =
      vsync ? std::clamp(duv::cvar::Query<double>("video_mode_refresh_rate"), 24.0, 240.0) : 1000;
  t_rate = {rate, now};
  return rate;
}

// Compares for inequality, so rates below 60 are corrected too.
bool FrameRateFixActive() {
  return g_frame_rate_fix && VblankRate() != 60;
}

double FramePeriod() {
  const double smoothed = g_smoothed_period.load(std::memory_order_relaxed);
  return smoothed > 0 ? smoothed : 1.0 / VblankRate();
}

double LastFrameTime() {
  return g_last_frame_time.load(std::memory_order_relaxed);
}

int64_t TapTimeStampNs() {
  return g_tap_stamp.load(std::memory_order_relaxed);
}

// Clears the rate cache and patch list of the calling thread only. The three locks are taken in
// turn and never held together.
void ResetFrameRateStateForTesting() {
  g_previous_frame = 0;
  g_last_frame_time = 0;
  g_smoothed_period = 0;
  g_tap_stamp = 0;
  for (auto& previous : g_step_previous)
    previous = 0;
  g_integer_carry = 0;
  g_wait_logged = false;
  t_rate = {};
  {
    std::lock_guard lock(g_wait_mutex);
    g_script_waits.clear();
  }
  {
    std::lock_guard lock(g_value_mutex);
    g_value_history.clear();
    g_counter_targets.clear();
  }
  std::lock_guard lock(g_press_mutex);
  g_press_slots = {};
  g_press_seen.clear();
  t_patches.count = 0;
}

}  // namespace tamba

using tamba::FramePeriod;
using tamba::NowNs;

// The first call only records the time. Later intervals are clamped to 0.25 to 50 ms and move the
// average by a tenth of the difference: an average of 10 ms and a frame of 20 ms give 11 ms.
void TambaFrameClockHook() {
  const int64_t now = NowNs();
  const int64_t previous = tamba::g_previous_frame.exchange(now, std::memory_order_relaxed);
  if (previous == 0) return;
  const double dt = std::clamp(static_cast<double>(now - previous) / 1e9, 0.00025, 0.05);
  tamba::g_last_frame_time.store(dt, std::memory_order_relaxed);
  const double smoothed = tamba::g_smoothed_period.load(std::memory_order_relaxed);
  tamba::g_smoothed_period.store(smoothed > 0 ? smoothed + 0.1 * (dt - smoothed) : dt,
                                 std::memory_order_relaxed);
}

// Turns a count of 60 Hz blanks into as many blanks as last equally long: 2 becomes 4 at 120 Hz.
void TambaVblankCountHook(uint64_t& count) {
  if (!tamba::FrameRateFixActive()) return;
  const double scaled = tamba::VblankRate() * static_cast<uint32_t>(count) / 60;
  count = static_cast<uint32_t>(static_cast<int64_t>(std::round(scaled)));
}

// Turns a wait in frames into a deadline: 30 frames end half a second after the start. The low
// half of r3 is the object's guest address and keys the wait.
void TambaFrameWaitStartHook(uint64_t& r3, uint64_t& r4) {
  using namespace tamba;
  if (!FrameRateFixActive()) return;
  const uint32_t object = static_cast<uint32_t>(r3);
  uint8_t* base = GuestBase();
  const uint32_t script = base ? ppc_load<uint32_t>(base, object + 60) : 0;
  const bool exempt = std::ranges::find(kExemptScriptsA, script) != std::end(kExemptScriptsA) ||
                      std::ranges::find(kExemptScriptsB, script) != std::end(kExemptScriptsB);
  const int64_t now = NowNs();
  const double period = FramePeriod();
  std::lock_guard lock(g_wait_mutex);
  // Removing an earlier wait of this object makes the count hook find nothing and leave the game's
  // counter alone.
  if (exempt) {
    g_script_waits.erase(object);
    return;
  }
  ScriptWait& wait = g_script_waits[object];
  // Back-to-back waits chain on the previous deadline, so they do not drift.
  int64_t start = now;
  // At 120 Hz the margin is 12.5 ms, so a wait begun 4 ms after the last deadline counts from that
  // deadline, while one begun 50 ms after it counts from now.
  if (wait.deadline != 0 &&
      std::abs(static_cast<double>(now - wait.deadline)) / 1e9 <= 1.5 * period)
    start = wait.deadline;
  wait.start = start;
  wait.deadline = start + static_cast<int64_t>(Low32(r4) / 60.0 * 1e9);
}

// Replaces the remaining count with 1 or 2 according to the time left. At 120 Hz, 20 ms left gives
// 2 and keeps waiting; 10 ms left is under one and a half periods and gives 1.
void TambaFrameWaitCountHook(uint64_t& r3, uint64_t& r11) {
  using namespace tamba;
  if (!FrameRateFixActive()) return;
  int64_t deadline;
  {
    std::lock_guard lock(g_wait_mutex);
    const auto found = g_script_waits.find(static_cast<uint32_t>(r3));
    if (found == g_script_waits.end()) return;
    // Copied out so that logging and the rate query happen without the lock.
    deadline = found->second.deadline;
  }
  if (!g_wait_logged.exchange(true)) {
    if (auto* log = duv::CoreLog())
      log->info("[frame rate] script waits in game frames last as at 60 FPS (vblank at {:.0f} Hz)",
                VblankRate());
  }
  // The game's decrement then ends the wait in the frame closest to the
  // deadline.
  r11 = static_cast<double>(deadline - NowNs()) / 1e9 < 1.5 * FramePeriod() ? 1 : 2;
}

// Replaces previous with the value from about a sixtieth of a second ago. At 120 Hz it accepts
// ages from 12.5 to about 29 ms, so it normally takes the sample two frames back. If none fits,
// the caller's value stays.
template <int kKind>
void TambaPreviousValueHook(uint64_t& key, double& current, double& previous) {
  using namespace tamba;
  if (!FrameRateFixActive()) return;
  const int64_t now = NowNs();
  const double period = FramePeriod();
  const double oldest_age = 1.5 * period + 1.0 / 60;
  const double youngest_age = 1.0 / 60 - 0.5 * period;
  std::lock_guard lock(g_value_mutex);
  // The kind occupies bit 0 and the key sits above it, so equal keys of different kinds keep
  // separate histories: key 5 of kind 1 becomes 11.
  ValueHistory& history =
      g_value_history[static_cast<uint64_t>(kKind) | (uint64_t{static_cast<uint32_t>(key)} << 1)];
  // The value of one console frame ago: the newest sample at least that old.
  for (int back = 1; back <= 8; ++back) {
    const int index = (history.next - back + 8) % 8;
    const double age = static_cast<double>(now - history.stamps[index]) / 1e9;
    // Going back, samples only get older. The first one old enough therefore decides, and if it is
    // already too old the search ends.
    if (age < youngest_age) continue;
    if (age <= oldest_age) previous = history.values[index];
    break;
  }
  // Stored after the search, so the current value cannot be returned as its own predecessor.
  history.stamps[history.next] = now;
  history.values[history.next] = static_cast<float>(current);
  history.next = (history.next + 1) % 8;
}
template void TambaPreviousValueHook<0>(uint64_t&, double&, double&);
template void TambaPreviousValueHook<1>(uint64_t&, double&, double&);

// Converts a count of sixtieths of a second to frames of the measured period: 30 becomes 60 at 120
// Hz. The result is at least 1, so a short count does not round to nothing.
void TambaFrameCountHook(uint64_t& count) {
  if (!tamba::FrameRateFixActive()) return;
  const double frames = std::round(tamba::Low32(count) / 60.0 / FramePeriod());
  tamba::SetLow32(count, std::max<int64_t>(1, static_cast<int64_t>(frames)));
}

// Reports 5 in the frame where five console frames have passed, else 0. At 120 Hz the target is
// 10, so counts 1 to 9 give 0 and 10 gives 5.
void TambaCounterTargetHook(uint64_t& key, uint64_t& r11) {
  using namespace tamba;
  if (!FrameRateFixActive()) return;
  const int32_t count = Low32(r11);
  const double period = FramePeriod();
  int32_t target;
  {
    std::lock_guard lock(g_value_mutex);
    CounterTarget& counter = g_counter_targets[static_cast<uint32_t>(key)];
    // The target is fixed while the count rises; recomputing it from the drifting average each
    // frame could move it past the count.
    if (counter.target == 0 || count <= counter.last_count) {
      counter.target = static_cast<int32_t>(std::max(1.0, std::round((5.0 / 60) / period)));
    }
    counter.last_count = count;
    target = counter.target;
  }
  r11 = count == target ? 5 : 0;
}

// Scales a per-frame step by elapsed time: at 120 Hz a step of 1 becomes 0.5. Each instance has
// its own previous call time, so they do not shorten each other's intervals.
template <int kInstance>
void TambaStepScaleHook(double& step) {
  if (!tamba::FrameRateFixActive()) return;
  step = step * 60 * tamba::StepSeconds(tamba::g_step_previous[kInstance], NowNs());
}
template void TambaStepScaleHook<0>(double&);
template void TambaStepScaleHook<1>(double&);
template void TambaStepScaleHook<2>(double&);

// Spreads whole steps over frames: at 120 Hz a step of 1 yields 0 with 0.5 carried, then 1 with
// nothing carried. Rounding down keeps the carry non-negative for negative steps as well.
void TambaIntegerStepHook(uint64_t& r10) {
  using namespace tamba;
  if (!FrameRateFixActive()) return;
  const double dt = StepSeconds(g_step_previous[3], NowNs());
  const double total = Low32(r10) * (dt * 60) + g_integer_carry;
  const double whole = std::floor(total);
  g_integer_carry = total - whole;
  SetLow32(r10, static_cast<int64_t>(whole));
}

// The factor applies once per console frame, so it is raised to the fraction of one that passed:
// 0.81 becomes 0.9 at 120 Hz, and two frames multiply back to 0.81. Zero, negative and NaN factors
// are left alone.
void TambaDecayHook(double& f12) {
  if (!tamba::FrameRateFixActive() || !(f12 > 0)) return;
  double frame_time = tamba::LastFrameTime();
  if (!(frame_time > 0)) frame_time = 1.0 / tamba::VblankRate();
  f12 = static_cast<float>(std::pow(f12, frame_time * 60));
}

// Subtracts the nearest multiple of 60, leaving a value between -30 and 30: 61 becomes 1 and 35
// becomes -25.
void TambaWrapHook(double& f1) {
  if (!tamba::FrameRateFixActive()) return;
  f1 = f1 - 60 * std::round(f1 / 60);
}

// Stamps the time even when the correction is off; TapTimeStampNs hands it out.
void TambaTapClockHook() {
  tamba::g_tap_stamp.store(NowNs(), std::memory_order_relaxed);
}

void TambaPressRecordHook(uint64_t& record, uint64_t& r9) {
  using namespace tamba;
  if (!FrameRateFixActive()) return;
  const uint32_t address = static_cast<uint32_t>(record);
  const int64_t now = NowNs();
  std::lock_guard lock(g_press_mutex);
  for (PressSlot& slot : g_press_slots) {
    // Slots fill from the front and are freed only by the reset, so a known record is met before a
    // free slot. With all four taken, a fifth record is ignored.
    if (slot.record != address && slot.record != 0) continue;
    slot.record = address;
    // Samples are numbered from 1, and number n lies at index n % 8.
    ++slot.samples;
    const int index = slot.samples % 8;
    slot.pressed[index] = static_cast<uint32_t>(r9);
    slot.stamps[index] = now;
    return;
  }
}

// Adds to each record's word the presses sampled since this reader's last visit. A reader that
// last saw sample 9 and now finds 12 gets 10 and 11; the newest is not added, so one that reads
// every sample gains nothing.
void TambaPressReplayHook(uint64_t& r4) {
  using namespace tamba;
  // Emptied before the early return, so a later restore cannot act on an old list.
  t_patches.count = 0;
  uint8_t* base = GuestBase();
  if (!base || !FrameRateFixActive()) return;
  const uint64_t reader = static_cast<uint32_t>(r4);
  const int64_t now = NowNs();
  const double window = PressWindowSeconds();
  std::lock_guard lock(g_press_mutex);
  if (g_press_seen.size() > 256) {
    std::erase_if(g_press_seen,
                  [now](const auto& entry) { return now - entry.second.last > kSecondNs; });
  }
  for (const PressSlot& slot : g_press_slots) {
    if (slot.record == 0) continue;
    const auto [it, inserted] = g_press_seen.try_emplace(reader << 32 | slot.record);
    PressSeen& seen = it->second;
    const int32_t count = slot.samples;
    int32_t first_unseen;
    if (inserted || seen.last == 0 || static_cast<double>(now - seen.last) > 4 * window * 1e9) {
      // A reader new here or away for long starts afresh.
      seen.seen = seen.previous = count;
      first_unseen = count;
    } else if (seen.seen == count) {
      // No new sample since the last read: the same range is given again, so repeated reads in one
      // frame agree.
      first_unseen = seen.previous;
    } else {
      seen.previous = seen.seen;
      first_unseen = seen.seen;
      seen.seen = count;
    }
    seen.last = now;
    const auto newest = static_cast<uint32_t>(count);
    // The ring holds 8 samples, so with 20 taken the oldest still present is 13.
    uint32_t sample = newest < 9 ? 1 : newest - 7;
    sample = std::max(sample, static_cast<uint32_t>(first_unseen) + 1);
    uint32_t bits = 0;
    for (; sample < newest; ++sample) {
      const int index = static_cast<int>(sample % 8);
      if (static_cast<double>(now - slot.stamps[index]) <= window * 1e9)
        bits |= slot.pressed[index];
    }
    const uint32_t found = ppc_load<uint32_t>(base, slot.record + 52);
    // A word that already has the bits needs neither a write nor a restore entry.
    if ((bits & ~found) == 0 || t_patches.count >= 4) continue;
    ppc_store<uint32_t>(base, slot.record + 52, bits | found);
    t_patches.entries[t_patches.count++] = {slot.record, bits | found, found};
  }
}

// Takes back what the replay wrote on this thread. Clearing the list at the end makes a second
// call harmless.
void TambaPressRestoreHook() {
  using namespace tamba;
  uint8_t* base = GuestBase();
  for (int32_t i = 0; base && i < t_patches.count; ++i) {
    const PressPatch& patch = t_patches.entries[i];
    // The game may have written the word meanwhile; then it is the game's.
    if (ppc_load<uint32_t>(base, patch.record + 52) == patch.written)
      ppc_store<uint32_t>(base, patch.record + 52, patch.found);
  }
  t_patches.count = 0;
}
