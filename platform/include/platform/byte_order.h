// Big-endian loads and stores: all guest data, disc images and console
// formats are big-endian; the hosts we build for are little-endian.
#pragma once

#include <atomic>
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

// Big-endian loads and stores of memory that other threads use at the same
// time without a lock, as the console's CPU cores and its GPU share guest
// memory: a guest thread polls a word the command processor writes back, the
// command processor reads what the guest stores.  A naturally aligned access
// is a relaxed atomic one, which on x86-64 is the same single move a plain
// access compiles to, and which the guest's barriers order like any other
// atomic; an access off its alignment (rare, and never one a peer polls) is
// copied as the plain functions above do.
template <std::integral T>
inline T LoadSharedBE(const void* p) {
  T v;
  if (reinterpret_cast<uintptr_t>(p) % sizeof(T) == 0) [[likely]] {
    v = std::atomic_ref<T>(*static_cast<T*>(const_cast<void*>(p))).load(std::memory_order_relaxed);
  } else {
    std::memcpy(&v, p, sizeof(T));
  }
  if constexpr (std::endian::native == std::endian::little) v = ByteSwap(v);
  return v;
}

template <std::integral T>
inline void StoreSharedBE(void* p, T v) {
  if constexpr (std::endian::native == std::endian::little) v = ByteSwap(v);
  if (reinterpret_cast<uintptr_t>(p) % sizeof(T) == 0) [[likely]] {
    std::atomic_ref<T>(*static_cast<T*>(p)).store(v, std::memory_order_relaxed);
  } else {
    std::memcpy(p, &v, sizeof(T));
  }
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
