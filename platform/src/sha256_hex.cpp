/*
 * Writes a digest as lowercase hex, the high half of each byte first: 0xAF becomes "af".
 */
#include "platform/sha256.h"

namespace platform {

std::string ToHex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (uint8_t b : digest) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

}  // namespace platform
