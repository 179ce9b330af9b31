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

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Whether a chunk within the reader's limits places bytes past `most`: the
// reader would then make (and scan) a file of up to a few hundred MiB of
// mostly zeros, which costs a campaign thousands of executions and reaches
// no code a smaller file does not.  Chunks past the limits still run: the
// reader refuses them before it makes anything.
bool NamesFarBytes(std::span<const uint8_t> file, uint64_t most) {
  size_t at = 0;
  while (file.size() - at >= cindral::kChunkHeaderMinSize) {
    const uint8_t* header = file.data() + at;
    const uint32_t next = Be32(header + 12);
    const uint32_t chunk_size = Be32(header + 20);
    const uint32_t offset = Be32(header + 24);
    if (chunk_size <= cindral::kChunkMaxSize && offset <= cindral::kChunkMaxOffset &&
        uint64_t{offset} + chunk_size > most) {
      return true;
    }
    if (next == 0) break;
    at += next;
    if (at > file.size()) break;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (NamesFarBytes(bytes, 1u << 20)) return 0;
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
