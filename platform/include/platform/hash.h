// XXH3 64-bit hashes (shader microcode, guest memory pages, texture keys,
// storage records).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

uint64_t Xxh3(std::span<const uint8_t> data);
uint64_t Xxh3(const void* data, size_t size);
uint64_t Xxh3(const void* data, size_t size, uint64_t seed);

// Streaming XXH3-64: the same value as one call over the concatenation.
class Xxh3Stream {
 public:
  Xxh3Stream();
  ~Xxh3Stream();
  Xxh3Stream(const Xxh3Stream&) = delete;
  Xxh3Stream& operator=(const Xxh3Stream&) = delete;

  void Update(const void* data, size_t size);
  uint64_t Digest() const;

 private:
  void* state_;
};

}  // namespace platform
