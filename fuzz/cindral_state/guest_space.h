// A guest address space for the renderer's fuzz targets: 4 GiB + 4 KiB
// reserved without backing, as the runtime lays the guest's memory out, so
// any address a packet names can be read.  Only the pages an input writes
// cost memory, and they are zeroed again before the next input.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/byte_order.h"

namespace fuzzing {

class GuestSpace {
 public:
  static constexpr uint64_t kSize = (uint64_t{1} << 32) + 0x1000;
  static constexpr uint64_t kPage = 0x1000;

  GuestSpace() {
    void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(p);
  }
  GuestSpace(const GuestSpace&) = delete;
  GuestSpace& operator=(const GuestSpace&) = delete;

  const uint8_t* base() const { return base_; }

  void Store(uint32_t address, uint32_t word) {
    const uint64_t host = address + (address >= 0xE0000000u ? 0x1000u : 0u);
    touched_.insert(host / kPage);
    touched_.insert((host + 3) / kPage);
    platform::StoreBE(base_ + host, word);
  }

  // Zeroes every page written since the last reset.
  void Reset() {
    for (uint64_t page : touched_) {
      if (page * kPage < kSize) std::memset(base_ + page * kPage, 0, kPage);
    }
    touched_.clear();
  }

 private:
  uint8_t* base_ = nullptr;
  std::set<uint64_t> touched_;
};

// An indirect buffer may be up to a million words long, and past the words
// an input lays down the packet walk only steps over zeros: an input that
// names a few large ones takes seconds and reaches nothing a short one does
// not.  Every word that reads as an indirect buffer packet's header has the
// size two words on kept to kMostIndirectWords.
inline constexpr uint32_t kMostIndirectWords = 0x4000;

inline void KeepIndirectBuffersShort(uint32_t* words, size_t count) {
  constexpr uint32_t kIndirectBufferOpcode = 0x3F;
  for (size_t i = 0; i + 2 < count; ++i) {
    const uint32_t h = words[i];
    if (h >> 30 != 3 || ((h >> 8) & 0x7F) != kIndirectBufferOpcode) continue;
    uint32_t& size_word = words[i + 2];
    if ((size_word & 0xFFFFF) > kMostIndirectWords)
      size_word = (size_word & ~0xFFFFFu) | kMostIndirectWords;
  }
}

// Reads the input as big-endian words and bytes, giving zeros past its end.
struct InputReader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  bool done() const { return at >= size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint16_t Half() { return static_cast<uint16_t>((Byte() << 8) | Byte()); }
  uint32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i)
      w = (w << 8) | Byte();
    return w;
  }
};

}  // namespace fuzzing
