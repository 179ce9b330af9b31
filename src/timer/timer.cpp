// The timer frequency fix: the game keeps the timer frequency the system
// reports instead of substituting the first console hardware's.
#include <atomic>

#include "duv/cvar_define.h"
#include "duv/duv_app.h"
#include "fix_sites.h"

namespace {

bool g_timer_fix = true;

// clang-format off
const duv::cvar::OptionDefinition kTimerOptions[] = {
    {"tamba_timer_fix", "Tamba", "true",
     "Songs: keep the timer frequency the system reports (the timebase's 50 MHz) instead of the original console's 49.875 MHz; false = the original code (the audio drifts out of sync with the notes, as on the later Xbox 360 models)",
     &g_timer_fix},
};
// clang-format on
const duv::cvar::OptionRegistrars g_timer_registrars(kTimerOptions);

std::atomic<bool> g_logged{false};

}  // namespace

void TambaTimerFrequencyHook(uint64_t& r7) {
  if (!g_timer_fix) return;
  if (!g_logged.exchange(true)) {
    if (auto* log = duv::CoreLog())
      log->info("[timer] keeping the reported timer frequency (tamba_timer_fix)");
  }
  // The game's comparison with 50,000,000 then fails and nothing is substituted.
  r7 = 0;
}
