/*
 * Turns one captured draw into a hashed identity and a list of positions, checking the draw's
 * sizes before it reads any vertex bytes.
 */
#include "renderer/layer_2d.h"

#include <bit>
#include <cstring>

#include <xxhash.h>

#include "state/state_tracker.h"

namespace cindral::renderer {

bool ReadLayer2DDraw(const Command& command, uint32_t draw_initiator, Layer2DDrawInput& out,
                     std::vector<float>& positions) {
  positions.clear();
  if (!command.vertex_program || command.copy_count != 1) return false;
  const Copy& copy = command.copies[0];
  // Summed in 64 bits, so a large offset plus length cannot wrap round and pass the check.
  if (uint64_t{copy.offset} + copy.length > command.copied_bytes.size()) return false;
  const uint32_t count = draw_initiator >> 16;
  if (count == 0) return false;
  // With 96 bytes and an initiator of 0x0004000D, the count is 4, the stride 24 and the type 13. A
  // remainder is dropped, so the reads below stay within the copy.
  const uint32_t stride = copy.length / count;
  if (stride < 8) return false;
  // Every failing return lies above, so a refused draw leaves out untouched.
  out.program = command.vertex_program->hash;
  out.primitive_type = draw_initiator & 0x3F;
  out.vertex_count = count;
  out.stride = stride;
  // The key: both programs, the vertex count and stride, the primitive type.
  struct {
    uint64_t vertex, pixel;
    // The zero member fills the struct to 32 bytes, leaving no indeterminate padding in the hash.
    uint32_t count, stride, type, zero;
  } key{out.program,
        command.pixel_program ? command.pixel_program->hash : 0,
        count,
        stride,
        out.primitive_type,
        0};
  static_assert(sizeof(key) == 32);
  out.key = XXH3_64bits(&key, sizeof(key));
  positions.resize(size_t{count} * 2);
  const uint8_t* vertex = command.copied_bytes.data() + copy.offset;
  for (uint32_t v = 0; v < count; ++v, vertex += stride) {
    for (uint32_t i = 0; i < 2; ++i) {
      uint32_t word;
      std::memcpy(&word, vertex + 4 * i, 4);
      positions[size_t{v} * 2 + i] = std::bit_cast<float>(__builtin_bswap32(word));
    }
  }
  return true;
}

}  // namespace cindral::renderer
