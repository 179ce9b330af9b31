// Fuzzes the PM4 packet walk over a command buffer in guest memory.  The
// first byte chooses the walk's switches (filter, copy microcode, inside an
// indirect buffer) and where the buffer lies (the physical mirror, its last
// page, the addresses above 0xE0000000, or a virtual address); the rest is
// the buffer's words.  The same words also lie at physical address 0, so
// packets that name small physical addresses (microcode, constants,
// indirect buffers) read them too.  What the walk records must stay within
// what it walked and within guest memory.  Indirect buffers are kept short
// (see KeepIndirectBuffersShort).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "guest_space.h"
#include "state/packet_walk.h"

namespace {

constexpr uint32_t kMirror = 0xA0000000;
constexpr uint64_t kMirrorEnd = 0xC0000000;
constexpr uint32_t kMostWords = 0x4000;

uint32_t BufferAt(uint8_t place, uint32_t words) {
  switch (place & 3) {
    case 0:
      return 0xA0100000;
    case 1:
      return static_cast<uint32_t>(kMirrorEnd - 4ull * words);  // ends at the mirror's end
    case 2:
      return 0xE0100000;
    default:
      return 0x40100000;
  }
}

const uint8_t* Host(const uint8_t* base, uint32_t address) {
  return base + address + (address >= 0xE0000000u ? 0x1000u : 0u);
}

void Check(const cindral::CallPackets& packets, const uint8_t* base, bool copy) {
  for (const cindral::ProgramLoad& load : packets.program_loads) {
    const uint64_t end = load.microcode + 4ull * load.word_count;
    if (load.immediate) {
      // The words lie inside the packet, and so inside the walked span or
      // an indirect buffer's.
      if (load.microcode != load.packet + 12) std::abort();
    } else if (load.microcode < kMirror || end > kMirrorEnd) {
      std::abort();  // read outside physical memory
    }
    if (!copy) {
      if (load.copy_offset != cindral::ProgramLoad::kNotCopied) std::abort();
      continue;
    }
    if (uint64_t{load.copy_offset} + load.word_count > packets.copied_microcode.size())
      std::abort();
    if (load.word_count != 0 &&
        std::memcmp(&packets.copied_microcode[load.copy_offset], Host(base, load.microcode),
                    4ull * load.word_count) != 0) {
      std::abort();  // the copy is not the words as they lie in memory
    }
  }
  if (!copy && !packets.copied_microcode.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::GuestSpace space;
  static cindral::CallPackets packets;
  if (size < 1) return 0;
  const uint8_t switches = data[0];
  const bool filter = (switches & 1) != 0;
  const bool copy = (switches & 2) != 0;
  const bool inside = (switches & 4) != 0;
  fuzzing::InputReader in{data + 1, size - 1};
  const uint32_t words = static_cast<uint32_t>(std::min<size_t>((size - 1) / 4, kMostWords));
  const uint32_t from = BufferAt(switches >> 3, words);
  std::vector<uint32_t> buffer(words);
  for (uint32_t& w : buffer)
    w = in.Word();
  fuzzing::KeepIndirectBuffersShort(buffer.data(), buffer.size());
  for (uint32_t i = 0; i < words; ++i) {
    space.Store(from + 4 * i, buffer[i]);
    space.Store(kMirror + 4 * i, buffer[i]);
  }
  const uint32_t to = from + 4 * words;

  packets.Clear();
  cindral::WalkPackets(space.base(), from, to, packets, inside, filter, copy);
  Check(packets, space.base(), copy);
  space.Reset();
  return 0;
}
