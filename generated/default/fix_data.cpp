// The guest data the game fixes read, laid out as the game has it.
#include <cstring>

#include "fix_sites.h"
#include "guest_layout.h"

namespace tamba::image::fix {
namespace {

// The global symbol table: a root record, one hash table of 16 chains and
// its entries, in the image's data.
constexpr uint32_t kSymbolRootRecord = 0x82A90000;
constexpr uint32_t kSymbolHashTable = 0x82A90020;
constexpr uint32_t kSymbolEntries = 0x82A90040;   // 16 x 12 bytes
constexpr uint32_t kSymbolOverflow = 0x82A90100;  // chained entries, 12 bytes each
constexpr uint32_t kSymbolHashBits = 4;
constexpr uint32_t kLayerObject = Virtual(kObjectsPhysical + 0x400);

}  // namespace

void SetSymbol(uint8_t* base, uint32_t key, uint32_t value) {
  uint32_t entry = kSymbolEntries + (key & ((1u << kSymbolHashBits) - 1)) * 12;
  // Walk the chain to the key or its end; a new key is chained on.
  for (uint32_t links = 0; links < 16; ++links) {
    const uint32_t found = ppc_load<uint32_t>(base, entry);
    if (found == key || found == 0) {
      ppc_store<uint32_t>(base, entry, key);
      ppc_store<uint32_t>(base, entry + 4, value);
      return;
    }
    const uint32_t next = ppc_load<uint32_t>(base, entry + 8);
    if (next == 0) {
      const uint32_t added = kSymbolOverflow + 12 * links;
      ppc_store<uint32_t>(base, entry + 8, added);
      entry = added;
    } else {
      entry = next;
    }
  }
}

void SeedFixData(uint8_t* base) {
  ppc_store<uint32_t>(base, kVblankCount, 0);
  ppc_store<uint32_t>(base, kTimerFrequency, 50'000'000u);
  ppc_store<uint8_t>(base, kTailConstant, 4);
  ppc_store<uint32_t>(base, kJobEventHandle, 0);
  ppc_store<uint8_t>(base, kJobWorkAvailable, 0);
  ppc_store<uint32_t>(base, kMainLoopWaitObject, 0);

  std::memset(ppc_host(base, kSymbolRootRecord), 0, 0x200);
  ppc_store<uint32_t>(base, kSymbolRootRecord + 12, kSymbolHashTable);
  ppc_store<uint32_t>(base, kSymbolRootRecord + 16, 0);
  ppc_store<uint32_t>(base, kSymbolHashTable, kSymbolHashBits);
  ppc_store<uint32_t>(base, kSymbolHashTable + 4, kSymbolEntries);
  ppc_store<uint32_t>(base, kSymbolRoot, kSymbolRootRecord);
  SetSymbol(base, kMenuSymbol, 1);
  SetSymbol(base, kDialogSymbol, 0);

  const uint32_t device = ppc_load<uint32_t>(base, kDevicePointerAddress);
  if (device) {
    ppc_store<uint32_t>(base, device + kLayerObjectOffset, kLayerObject);
    ppc_store<uint32_t>(base, kLayerObject + 36, kLayerMarker | 5);
  }
  // The layer's quad: x, y, z, u, v per vertex (stride 20) across the screen.
  constexpr float kQuad[4][5] = {
      {0, 0, 0, 0, 0}, {1280, 0, 0, 1, 0}, {1280, 720, 0, 1, 1}, {0, 720, 0, 0, 1}};
  for (uint32_t v = 0; v < 4; ++v) {
    for (uint32_t k = 0; k < 5; ++k)
      ppc_store<uint32_t>(base, kLayerVertices + 20 * v + 4 * k,
                          std::bit_cast<uint32_t>(kQuad[v][k]));
  }
}

}  // namespace tamba::image::fix
