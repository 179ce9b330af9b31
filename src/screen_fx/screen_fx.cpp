// The screen effects: each of the game's post-processing effects can be
// turned off by clearing its bits in one of the effect-flag words.
#include <atomic>

#include "duv/cvar_define.h"
#include "duv/duv_app.h"
#include "fix_sites.h"

namespace {

bool g_fx_bloom = true;
bool g_fx_depth_of_field = true;
bool g_fx_grain = true;
bool g_fx_color = true;
bool g_fx_vignette = true;

// clang-format off
const duv::cvar::OptionDefinition kScreenFxOptions[] = {
    {"tamba_fx_bloom", "Tamba", "true",
     "Screen effects: the bloom, the glow around lights and bright surfaces; false = off",
     &g_fx_bloom},
    {"tamba_fx_depth_of_field", "Tamba", "true",
     "Screen effects: the depth of field, the background blurred in some camera shots and behind the menus and the pause menu; false = off",
     &g_fx_depth_of_field},
    {"tamba_fx_grain", "Tamba", "true",
     "Screen effects: the film grain over the image; false = off (always off while the color correction is off)",
     &g_fx_grain},
    {"tamba_fx_color", "Tamba", "true",
     "Screen effects: the color correction (brightness, contrast, saturation): each venue's look, fades to black, the image greyed while the vuva razav is red; false = off, and the grain with it",
     &g_fx_color},
    {"tamba_fx_vignette", "Tamba", "true",
     "Screen effects: the vignette, the corners darkened where a venue or a moment turns it on; false = off",
     &g_fx_vignette},
};
// clang-format on
const duv::cvar::OptionRegistrars g_screen_fx_registrars(kScreenFxOptions);

// Each option and the flag bits it clears when false; the colour correction
// takes the grain with it.
struct EffectBits {
  const bool* on;
  uint32_t bits;
};
constexpr EffectBits kEffectBits[] = {
    {&g_fx_bloom, 0x002}, {&g_fx_depth_of_field, 0x008}, {&g_fx_grain, 0x040},
    {&g_fx_color, 0x060}, {&g_fx_vignette, 0x080},
};

std::atomic<uint32_t> g_logged_mask{0};

}  // namespace

void TambaScreenFxFlagsHook(uint64_t& r10) {
  uint32_t mask = 0;
  for (const EffectBits& effect : kEffectBits) {
    if (!*effect.on) mask |= effect.bits;
  }
  if (mask == 0) return;
  if (g_logged_mask.exchange(mask) != mask) {
    if (auto* log = duv::CoreLog())
      log->info("[screen fx] effects turned off: flags 0x{:03X} (tamba_fx_*)", mask);
  }
  r10 &= ~uint64_t{mask};
}
