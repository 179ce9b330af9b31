// The game's own shader files, read only by the two tool modes: the shader
// containers in them let the pipeline list name a shader by where it lies in
// the player's copy of the game instead of carrying its microcode.
//
// A file that starts with "CHNK" is a chain of chunks, each a big-endian
// header (tag, header size, payload size, distance to the next chunk, an
// unread word, uncompressed size N, offset O) and a raw DEFLATE payload that
// inflates to exactly N bytes at offset O of the file's contents. Any other
// file is its contents as it stands. A shader container is found at any
// 4-byte boundary: a kind word 10 2A ?? 00/01, the distance to its microcode
// and the microcode's size, all big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cindral {

// [SECTION] Limits of a chunk chain
inline constexpr uint32_t kChunkHeaderMinSize = 128;
inline constexpr uint32_t kChunkMaxSize = 0x4000000;     // N, 64 MiB
inline constexpr uint32_t kChunkMaxOffset = 0x10000000;  // O, 256 MiB

// [SECTION] Reading the files
// Inflates a chunk chain into `out` (replacing its contents). False when a
// header breaks the limits, a payload is not raw DEFLATE of exactly N bytes,
// or nothing was decompressed.
bool DecompressChunkChain(std::span<const uint8_t> file, std::vector<uint8_t>& out);

struct GameShaderEntry {
  uint8_t stage = 0;                    // 0 vertex, 1 pixel
  const uint32_t* microcode = nullptr;  // into the file buffer, big-endian words as in the file
  uint32_t dword_count = 0;
};

// Appends the containers found in `bytes`, by increasing offset.
void FindShaderContainers(std::span<const uint8_t> bytes, std::vector<GameShaderEntry>& out);

class GameShaders {
 public:
  GameShaders() = default;
  GameShaders(const GameShaders&) = delete;
  GameShaders& operator=(const GameShaders&) = delete;

  // Reads the files `names` (relative to `root`) in order; a missing or
  // undecodable one is logged and skipped. True when at least one was read.
  bool Load(const std::filesystem::path& root, const char* const* names, size_t count);

  // The n-dword tail of a container of `stage` whose XXH3-64 over its bytes
  // as they lie in the file is `hash`; the first such tail wins. Null when
  // there is none.
  const uint32_t* Find(uint8_t stage, uint32_t n, uint64_t hash);

  // The n-dword tails of every container of `stage` with at least n dwords,
  // in entry order.
  std::vector<const uint32_t*> Candidates(uint8_t stage, uint32_t n) const;

  const std::vector<GameShaderEntry>& entries() const { return entries_; }

 private:
  // Words, so that every entry's microcode is aligned for 32-bit reads.
  std::vector<std::vector<uint32_t>> files_;
  std::vector<GameShaderEntry> entries_;
  std::map<std::pair<uint8_t, uint32_t>, std::unordered_map<uint64_t, const uint32_t*>> tails_;
};

}  // namespace cindral
