// Reads of guest memory for the tracker and the capture.  Guest addresses
// follow the base convention (0xE0000000 and up lie one page further on) and
// wrap at 4 GiB, so a read never leaves the guest reservation; physical
// addresses are read through the 0xA0000000 mirror and never past its end.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/byte_order.h"

namespace cindral::guest {

inline constexpr uint32_t kMirrorBase = 0xA0000000;
inline constexpr uint32_t kPhysicalSize = 0x20000000;  // 512 MiB

constexpr uint64_t HostOffset(uint32_t a) {
  return uint64_t{a} + (a >= 0xE0000000u ? 0x1000u : 0u);
}

// The physical address behind a guest virtual address.
constexpr uint32_t Physical(uint32_t a) {
  return (a & 0x1FFFFFFFu) + (((a >> 20) + 0x200u) & 0x1000u);
}

// One word as it lies in guest memory; a word that starts in the last three
// bytes of the address space wraps to address 0, as the guest's would.
inline uint32_t RawWord(const uint8_t* base, uint32_t a) {
  uint32_t w;
  if (a <= 0xFFFFFFFCu) [[likely]] {
    std::memcpy(&w, base + HostOffset(a), 4);
    return w;
  }
  uint8_t bytes[4];
  for (uint32_t i = 0; i < 4; ++i)
    bytes[i] = base[HostOffset(a + i)];
  std::memcpy(&w, bytes, 4);
  return w;
}

inline uint32_t Word(const uint8_t* base, uint32_t a) {
  const uint32_t raw = RawWord(base, a);
  return platform::LoadBE<uint32_t>(&raw);
}

inline uint64_t DoubleWord(const uint8_t* base, uint32_t a) {
  return (uint64_t{Word(base, a)} << 32) | Word(base, a + 4);
}

// `count` words from `a` as they lie in guest memory (guest byte order).
inline void RawWords(const uint8_t* base, uint32_t a, uint32_t count, uint32_t* out) {
  // A load of no words may come with no buffer to copy into.
  if (count == 0) return;
  const uint64_t end = uint64_t{a} + 4ull * count;
  const bool contiguous = a < 0xE0000000u ? end <= 0xE0000000u : end <= 0x100000000ull;
  if (contiguous) {
    std::memcpy(out, base + HostOffset(a), 4ull * count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i)
    out[i] = RawWord(base, a + 4 * i);
}

// Appends up to `length` bytes of physical memory from `physical` (its low
// 29 bits) to `out`, cut at the end of physical memory; returns the number
// appended.
inline uint32_t AppendPhysical(const uint8_t* base, uint32_t physical, uint32_t length,
                               std::vector<uint8_t>& out) {
  physical &= kPhysicalSize - 1;
  const uint32_t room = kPhysicalSize - physical;
  if (length > room) length = room;
  const uint8_t* from = base + kMirrorBase + physical;
  out.insert(out.end(), from, from + length);
  return length;
}

}  // namespace cindral::guest
