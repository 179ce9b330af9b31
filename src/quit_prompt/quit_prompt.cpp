/*
 * Looks up two flags in the game's symbol tables on each pass of the main loop and acts on them.
 * The hook passes the dialog flag on to the press window, then offers the quit prompt if the main
 * menu shows alone. Lookups go through SymbolValue, which reads guest memory afresh each time and
 * treats a missing table as a flag of 0. The only state kept is the last logged combination.
 */
#include "quit_prompt/quit_prompt.h"

#include "duv/dialogs.h"
#include "duv/duv_app.h"
#include "fix_sites.h"
#include "framerate/framerate.h"
#include "players/players.h"

namespace tamba {
namespace {

// A guest address holding a pointer to the structure whose words at 12 and 16 point to the two
// tables.
constexpr uint32_t kSymbolRoot = 0x829A8854;
constexpr uint32_t kMainMenuSymbol = 0x55074978;
constexpr uint32_t kDialogSymbol = 0xCC5FECBC;
// The game's own chains are short; a longer one is taken as broken.
constexpr uint32_t kMaxLinks = 4095;

struct Found {
  bool found = false;
  uint32_t value = 0;
};

// A table starts with its size in bits and the address of its entries. Each entry is 12 bytes:
// key, value and the address of the next in its chain. With 4 bits, key 0x55074978 lands in bucket
// 8, 96 bytes into the entries.
Found SearchTable(uint8_t* base, uint32_t table, uint32_t key) {
  if (table == 0) return {};
  const uint32_t bits = ppc_load<uint32_t>(base, table);
  const uint32_t entries = ppc_load<uint32_t>(base, table + 4);
  // Up to 24 bits the shift stays defined and the largest offset, 16777215 * 12, fits easily in 32
  // bits.
  if (bits >= 25 || entries == 0) return {};
  uint32_t entry = entries + (key & ((1u << bits) - 1)) * 12;
  for (uint32_t links = 0; entry != 0; ++links) {
    if (ppc_load<uint32_t>(base, entry) == key) return {true, ppc_load<uint32_t>(base, entry + 4)};
    // Ends a chain that loops back on itself, after 4096 entries have been compared.
    if (links >= kMaxLinks) break;
    entry = ppc_load<uint32_t>(base, entry + 8);
  }
  return {};
}

// -1 matches none of the states 0 to 3, so the first pass is always logged.
int32_t g_logged_state = -1;  // main-loop thread only

}  // namespace

// `base` must not be null; the hook checks that before it calls.
uint32_t SymbolValue(uint8_t* base, uint32_t key) {
  const uint32_t root = ppc_load<uint32_t>(base, kSymbolRoot);
  if (root == 0) return 0;
  // A key set to 0 in the first table may still be set in the second.
  const Found first = SearchTable(base, ppc_load<uint32_t>(base, root + 12), key);
  if (first.found && first.value != 0) return first.value;
  return SearchTable(base, ppc_load<uint32_t>(base, root + 16), key).value;
}

void ResetQuitPromptForTesting() {
  g_logged_state = -1;
}

}  // namespace tamba

void TambaQuitPromptHook() {
  using namespace tamba;
  uint8_t* base = GuestBase();
  if (!base) return;
  const bool main_menu = SymbolValue(base, kMainMenuSymbol) != 0;
  const bool dialog = SymbolValue(base, kDialogSymbol) != 0;
  // 1 for the main menu, 2 for a dialog, 3 for both, so one comparison notices a change in either.
  const int32_t state = (main_menu ? 1 : 0) + (dialog ? 2 : 0);
  if (state != g_logged_state) {
    if (auto* log = duv::CoreLog())
      log->debug("[quit_prompt] main menu {} dialog {}", main_menu, dialog);
    g_logged_state = state;
  }
  // Runs on every pass with guest memory, whatever the menu shows, because the press window has to
  // see each change of the buttons.
  UpdatePressWindow(dialog);
  // Repeated on every pass while the condition holds, not only when it begins.
  if (main_menu && !dialog) duv::ui::OfferQuitPrompt();
}
