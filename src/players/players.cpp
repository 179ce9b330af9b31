/*
 * Follows the start of a run until one controller has claimed the profile, and lets the game ask
 * again for a slot's kind of controller. UpdatePressWindow is a small state machine stepped once
 * per main-loop pass: it opens the window when no dialog is up, pauses it for a dialog and
 * finishes it at user 0's first new press. The controller hook is independent of that state; it
 * works on the slot structure in guest memory.
 */
#include "players/players.h"

#include "duv/cvar_define.h"
#include "duv/duv_app.h"
#include "duv/input.h"
#include "duv/kernel.h"
#include "fix_sites.h"
#include "framerate/framerate.h"
#include "widescreen/widescreen.h"

namespace tamba {
namespace {

bool g_profile_follows_press = true;
bool g_kind_follows_controller = true;

// clang-format off
const duv::cvar::OptionDefinition kPlayerOptions[] = {
    {"tamba_profile_follows_press", "Tamba", "true",
     "The first controller to press a button when the game starts plays with the profile; off: the first controller connected does, as before",
     &g_profile_follows_press},
    {"tamba_kind_follows_controller", "Tamba", "true",
     "A slot played on another kind of controller than the game was told of (the keyboard playing guitar where the slot's controller sings) is asked for its kind again, outside a song; off: the kind of the controller the slot had when it connected, as before",
     &g_kind_follows_controller},
};
// clang-format on
const duv::cvar::OptionRegistrars g_player_registrars(kPlayerOptions);

// Only the game's main-loop thread changes these.
PressWindow g_window = PressWindow::kNotOpened;
// User 0's buttons at the previous pass of an open window, kept to tell a new press from a held
// button.
uint16_t g_previous_buttons = 0;

// Without a kernel, an input system or a successful read the answer is 0, the same as no button
// down.
uint16_t UserZeroButtons() {
  duv::system::KernelState* kernel = duv::system::kernel_state();
  duv::input::IInputSystem* input = kernel ? kernel->input_system() : nullptr;
  duv::input::InputState state{};
  if (!input || input->GetStateForUI(0, state) != 0) return 0;
  return state.gamepad.buttons.get();
}

}  // namespace

void UpdatePressWindow(bool dialog_open) {
  // Finished is final for the run; only the testing reset leaves it.
  if (g_window == PressWindow::kFinished) return;
  if (!g_profile_follows_press) {
    g_window = PressWindow::kFinished;
    return;
  }
  if (g_window == PressWindow::kOpen) {
    const uint16_t buttons = UserZeroButtons();
    // Keeps only bits that were up before: 0x1000 held and 0x1010 now gives 0x0010. On the first
    // pass after opening, the previous value 0xFFFF masks out everything, so a held button counts
    // only once it has been released and pressed again.
    const uint16_t pressed = buttons & ~g_previous_buttons;
    g_previous_buttons = buttons;
    // Tested before the dialog, so a press on the very pass in which a dialog appears still
    // finishes the window instead of pausing it.
    if (pressed) {
      duv::input::SetPrimaryPressWindow(false);
      g_window = PressWindow::kFinished;
      if (auto* log = duv::CoreLog())
        log->info("[players] the first press is user 0's, the profile's (buttons {:04X})", pressed);
    } else if (dialog_open) {
      duv::input::SetPrimaryPressWindow(false);
      // A paused window opens again through the code below, with held buttons masked afresh.
      g_window = PressWindow::kPaused;
    }
    return;
  }
  // Reached when the window is not yet opened or is paused; both wait here until no dialog is
  // open.
  if (dialog_open) return;
  // Buttons held when the window opens are not a press.
  g_previous_buttons = 0xFFFF;
  duv::input::SetPrimaryPressWindow(true);
  g_window = PressWindow::kOpen;
  if (auto* log = duv::CoreLog())
    log->info("[players] the first controller to press takes the profile");
}

PressWindow PressWindowState() {
  return g_window;
}

// Resets only this file's state; the input system's own press window is not touched.
void ResetPressWindowForTesting() {
  g_window = PressWindow::kNotOpened;
  g_previous_buttons = 0;
}

}  // namespace tamba

// r3 holds the slot's guest address in its low 32 bits. The register is only read; the effect is
// the word written into the slot.
void TambaControllerPortHook(uint64_t& r3) {
  using namespace tamba;
  uint8_t* base = GuestBase();
  if (!base || !g_kind_follows_controller || InSong()) return;
  const uint32_t slot = static_cast<uint32_t>(r3);
  // Only a slot whose word at offset 228 is 2 is handled; any other value is left as the game set
  // it.
  if (ppc_load<uint32_t>(base, slot + 228) != 2) return;
  const uint32_t number = ppc_load<uint32_t>(base, slot + 12);
  // Asked last, so that during a song, or for a slot in another state, the input system is not
  // queried at all.
  if (!duv::input::TakeDeviceKindChange(number)) return;
  // Putting 1 in place of 2 is what sends the slot back to be asked for its kind.
  ppc_store<uint32_t>(base, slot + 228, 1);
  if (auto* log = duv::CoreLog())
    log->info("[players] slot {}: the game asks for its kind of controller again", number);
}
