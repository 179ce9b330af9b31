/*
 * Reads the game's shader files into word buffers, scans them for shader containers and finds a
 * microcode tail by its hash. Loading inflates a file that is a chunk chain, keeps the contents as
 * long as the object lives and adds an entry for each container found, whose pointer leads into
 * those buffers. A lookup hashes the tails of one stage and length when they are first asked for
 * and keeps that index until the next load. The pointers handed out are borrowed and end with the
 * object that loaded the files.
 */
#include "draw/game_shaders.h"

#include <xxhash.h>
#include <zlib.h>

#include <cstring>
#include <memory>

#include "device/log.h"
#include "platform/files.h"

namespace cindral {
namespace {

constexpr uint8_t kChunkTag[4] = {'C', 'H', 'N', 'K'};
constexpr uint32_t kMinMicrocodeDistance = 12;
constexpr uint32_t kMaxMicrocodeDistance = 65536;

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// `at` must not lie past the end, since the unsigned subtraction would wrap; the callers here keep
// to that.
bool StartsWithTag(std::span<const uint8_t> bytes, size_t at) {
  return bytes.size() - at >= 4 && std::memcmp(bytes.data() + at, kChunkTag, 4) == 0;
}

// Inflates one payload into exactly `size` bytes at `out`: the decoder
// writes into a buffer of that size and no further, and a stream that wants
// more room, ends early or does not end is refused.
bool Inflate(const uint8_t* payload, uint32_t payload_size, uint8_t* out, uint32_t size) {
  z_stream stream{};
  // Negative window bits make zlib expect raw DEFLATE, with no zlib header or checksum around it.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  // Gives zlib a real output pointer for a payload of size zero, which is still run to see that it
  // ends.
  uint8_t none = 0;
  stream.next_in = const_cast<Bytef*>(payload);
  stream.avail_in = payload_size;
  stream.next_out = size ? out : &none;
  stream.avail_out = size;
  const int result = inflate(&stream, Z_FINISH);
  const bool whole = result == Z_STREAM_END && stream.total_out == size;
  inflateEnd(&stream);
  return whole;
}

}  // namespace

bool DecompressChunkChain(std::span<const uint8_t> file, std::vector<uint8_t>& out) {
  out.clear();
  size_t at = 0;
  // Too few bytes for a header, or no tag, ends the chain without an error, and what was inflated
  // so far stands.
  while (file.size() - at >= kChunkHeaderMinSize) {
    if (!StartsWithTag(file, at)) break;
    const uint8_t* header = file.data() + at;
    const uint64_t left = file.size() - at;
    const uint32_t header_size = Be32(header + 4);
    const uint32_t payload_size = Be32(header + 8);
    const uint32_t next = Be32(header + 12);
    const uint32_t size = Be32(header + 20);
    const uint32_t offset = Be32(header + 24);
    if (header_size < kChunkHeaderMinSize || header_size > left) return false;
    // Compared by subtraction, once the header is known to fit, so that nothing wraps.
    if (payload_size > left - header_size) return false;
    if (size > kChunkMaxSize || offset > kChunkMaxOffset) return false;
    // Inflated aside first, so that a bad stream grows nothing.
    std::unique_ptr<uint8_t[]> data(new uint8_t[size ? size : 1]);
    if (!Inflate(header + header_size, payload_size, data.get(), size)) return false;
    // Chunks may come in any order: a gap is filled with zeros and an overlap keeps the later
    // chunk's bytes. Offset 256 with size 64 makes the contents at least 320 bytes long.
    const size_t end = size_t(offset) + size;
    if (out.size() < end) out.resize(end, 0);
    if (size) std::memcpy(out.data() + offset, data.get(), size);
    if (next == 0) break;
    at += next;
    // Keeps the subtraction in the loop's condition from wrapping.
    if (at > file.size()) break;
  }
  return !out.empty();
}

void FindShaderContainers(std::span<const uint8_t> bytes, std::vector<GameShaderEntry>& out) {
  const uint8_t* base = bytes.data();
  const uint64_t size = bytes.size();
  // The scan moves on by four bytes even after a hit, so a match inside another container is
  // listed too.
  for (uint64_t k = 0; k + 12 <= size; k += 4) {
    const uint8_t* p = base + k;
    if (p[0] != 0x10 || p[1] != 0x2A || p[3] > 1) continue;
    const uint32_t distance = Be32(p + 4);
    const uint32_t microcode_size = Be32(p + 8);
    if (distance < kMinMicrocodeDistance || distance > kMaxMicrocodeDistance || distance % 4)
      continue;
    if (microcode_size == 0 || microcode_size % 4) continue;
    // `k` is 64 bits wide, so large header values cannot wrap the sum.
    if (k + distance + microcode_size > size) continue;
    // The kind word's last byte is the stage reversed: 0 gives stage 1, pixel, and 1 gives stage
    // 0, vertex.
    out.push_back({.stage = uint8_t(p[3] ^ 1),
                   .microcode = reinterpret_cast<const uint32_t*>(p + distance),
                   .dword_count = microcode_size / 4});
  }
}

bool GameShaders::Load(const std::filesystem::path& root, const char* const* names, size_t count) {
  spdlog::logger& log = CoreLog();
  bool any = false;
  for (size_t i = 0; i < count; ++i) {
    const std::filesystem::path path = root / names[i];
    std::vector<uint8_t> bytes;
    if (!platform::ReadFile(path, bytes).ok) {
      log.warn("[cindral] pipeline list: the game's shader file {} is missing", path.string());
      continue;
    }
    if (StartsWithTag(bytes, 0)) {
      std::vector<uint8_t> decompressed;
      if (!DecompressChunkChain(bytes, decompressed)) {
        log.warn("[cindral] pipeline list: {} could not be decompressed", path.string());
        continue;
      }
      bytes.swap(decompressed);
    }
    // Rounded up to whole words: 10 bytes take 3 words, the last two bytes zero. When `files_`
    // grows, the inner vectors are moved and keep their storage, so the pointers in earlier
    // entries stay valid.
    std::vector<uint32_t>& buffer = files_.emplace_back((bytes.size() + 3) / 4, 0);
    if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
    const size_t before = entries_.size();
    FindShaderContainers({reinterpret_cast<const uint8_t*>(buffer.data()), bytes.size()}, entries_);
    log.info("[cindral] pipeline list: {} shader containers in {}", entries_.size() - before,
             path.string());
    any = true;
  }
  // The index was built from the entries before this load; `Find` builds it again on demand.
  tails_.clear();
  return any;
}

const uint32_t* GameShaders::Find(uint8_t stage, uint32_t n, uint64_t hash) {
  auto [slot, made] = tails_.try_emplace({stage, n});
  // Only the first request for a stage and length hashes the entries; `try_emplace` keeps the
  // earliest tail when two hash alike.
  if (made) {
    for (const GameShaderEntry& entry : entries_) {
      if (entry.stage != stage || entry.dword_count < n) continue;
      const uint32_t* tail = entry.microcode + (entry.dword_count - n);
      slot->second.try_emplace(XXH3_64bits(tail, size_t(n) * 4), tail);
    }
  }
  const auto found = slot->second.find(hash);
  return found == slot->second.end() ? nullptr : found->second;
}

std::vector<const uint32_t*> GameShaders::Candidates(uint8_t stage, uint32_t n) const {
  std::vector<const uint32_t*> tails;
  for (const GameShaderEntry& entry : entries_) {
    if (entry.stage == stage && entry.dword_count >= n) {
      tails.push_back(entry.microcode + (entry.dword_count - n));
    }
  }
  return tails;
}

}  // namespace cindral
