// CRC-32 with the reflected polynomial 0xEDB88320 (the checksum of the game's
// executable and of ZIP entries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// CRC-32 of `data`; an empty input gives 0.
uint32_t Crc32(std::span<const uint8_t> data);

// Continues a running CRC-32: `crc` is the value returned for the bytes so
// far (0 to start).  Crc32Update(Crc32Update(0, a), b) == Crc32(a + b).
uint32_t Crc32Update(uint32_t crc, std::span<const uint8_t> data);

}  // namespace platform
