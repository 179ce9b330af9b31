// Writes game shader files for tests: shader containers around microcode and
// chunk chains of raw DEFLATE payloads. Every header field can be set by
// hand, so that a test can build the faulty forms a reader must refuse.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace shader_file_writer {

// A container: kind word 10 2A 11 (01 vertex, 00 pixel), the distance to
// the microcode, its size in bytes, then zero padding up to the distance and
// the words stored big-endian.
std::vector<uint8_t> Container(uint8_t stage, std::span<const uint32_t> microcode,
                               uint32_t distance = 12);

struct Chunk {
  std::vector<uint8_t> data = {};  // compressed into the payload
  uint32_t offset = 0;             // O
  // Hand-set fields; left empty they are what the data gives.
  uint32_t header_size = 128;
  std::optional<uint32_t> uncompressed_size = std::nullopt;    // N
  std::optional<std::vector<uint8_t>> payload = std::nullopt;  // the payload bytes themselves
  std::optional<uint32_t> payload_size = std::nullopt;         // the header's word, not the bytes
  std::optional<uint32_t> next = std::nullopt;  // distance to the next chunk; 0 = last
};

// Raw DEFLATE (no zlib or gzip wrapper) of `data`.
std::vector<uint8_t> Deflate(std::span<const uint8_t> data);

// The chunks one after another; each chunk's next distance is its own length
// (0 for the last) unless set.
std::vector<uint8_t> ChunkChain(const std::vector<Chunk>& chunks);

// `contents` cut into chunks of `chunk_size` bytes, in order.
std::vector<uint8_t> ChunkedFile(std::span<const uint8_t> contents, uint32_t chunk_size);

}  // namespace shader_file_writer
