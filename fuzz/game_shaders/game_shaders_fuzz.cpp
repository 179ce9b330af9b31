// Reads arbitrary bytes as a game shader file: the chain stays within its
// limits, and every container found lies within the bytes it was found in.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "draw/game_shaders.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "game shaders: %s\n", what);
    std::abort();
  }
}

void CheckEntries(std::span<const uint8_t> bytes) {
  std::vector<cindral::GameShaderEntry> entries;
  cindral::FindShaderContainers(bytes, entries);
  const uint8_t* end = bytes.data() + bytes.size();
  for (const cindral::GameShaderEntry& entry : entries) {
    const auto* start = reinterpret_cast<const uint8_t*>(entry.microcode);
    Check(entry.stage <= 1, "a stage other than vertex or pixel");
    Check(entry.dword_count > 0, "an empty container");
    Check(start >= bytes.data() + 12 && start + size_t(entry.dword_count) * 4 <= end,
          "microcode outside the file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  std::vector<uint8_t> out;
  if (cindral::DecompressChunkChain(bytes, out)) {
    Check(!out.empty(), "an empty file taken");
    Check(out.size() <= size_t(cindral::kChunkMaxOffset) + cindral::kChunkMaxSize,
          "a file past the limits");
    CheckEntries(out);
  }
  CheckEntries(bytes);
  return 0;
}
