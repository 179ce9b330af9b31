/*
 * Computes 64-bit XXH3 hashes with the xxHash library, over one buffer in a single call or over
 * data fed piece by piece.
 */
#include "platform/hash.h"

#include <xxhash.h>

namespace platform {

uint64_t Xxh3(std::span<const uint8_t> data) {
  return XXH3_64bits(data.data(), data.size());
}

uint64_t Xxh3(const void* data, size_t size) {
  return XXH3_64bits(data, size);
}

uint64_t Xxh3(const void* data, size_t size, uint64_t seed) {
  return XXH3_64bits_withSeed(data, size, seed);
}

Xxh3Stream::Xxh3Stream() : state_(XXH3_createState()) {
  XXH3_64bits_reset(static_cast<XXH3_state_t*>(state_));
}

Xxh3Stream::~Xxh3Stream() {
  XXH3_freeState(static_cast<XXH3_state_t*>(state_));
}

void Xxh3Stream::Update(const void* data, size_t size) {
  XXH3_64bits_update(static_cast<XXH3_state_t*>(state_), data, size);
}

// Leaves the state unchanged, so more Updates may follow and a later Digest covers everything
// since the start.
uint64_t Xxh3Stream::Digest() const {
  return XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state_));
}

}  // namespace platform
