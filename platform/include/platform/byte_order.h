// Big-endian loads and stores: all guest data, disc images and console
// formats are big-endian; the hosts we build for are little-endian.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>

namespace platform {

// Reverses the bytes of an integer.
template <std::integral T>
constexpr T ByteSwap(T v) {
  if constexpr (sizeof(T) == 1) {
    return v;
  } else if constexpr (sizeof(T) == 2) {
    return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
  } else if constexpr (sizeof(T) == 4) {
    return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
  } else {
    static_assert(sizeof(T) == 8);
    return static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(v)));
  }
}

// Reads a big-endian T from unaligned memory.
template <std::integral T>
inline T LoadBE(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::little) v = ByteSwap(v);
  return v;
}

// Writes `v` big-endian to unaligned memory.
template <std::integral T>
inline void StoreBE(void* p, T v) {
  if constexpr (std::endian::native == std::endian::little) v = ByteSwap(v);
  std::memcpy(p, &v, sizeof(T));
}

// Reads and writes little-endian values (ZIP and other host-side formats).
template <std::integral T>
inline T LoadLE(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  return v;
}

template <std::integral T>
inline void StoreLE(void* p, T v) {
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  std::memcpy(p, &v, sizeof(T));
}

inline float LoadBEFloat(const void* p) {
  return std::bit_cast<float>(LoadBE<uint32_t>(p));
}
inline void StoreBEFloat(void* p, float v) {
  StoreBE(p, std::bit_cast<uint32_t>(v));
}

}  // namespace platform
