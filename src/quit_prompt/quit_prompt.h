// The quit prompt: offered while the game shows its main menu without a
// dialog, from the flags of the game's global symbol table.
#pragma once

#include <cstdint>

namespace tamba {

// The value of symbol `key` in the game's global symbol table (its first hash
// table, then its second); 0 when absent.
uint32_t SymbolValue(uint8_t* base, uint32_t key);
// Forgets the last logged state, as at the start of a run.
void ResetQuitPromptForTesting();

}  // namespace tamba
