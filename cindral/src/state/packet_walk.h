// The PM4 packet walk: collects from a span of the guest's command buffer the
// register writes, loaded constants, shader microcode loads and draw packet
// words that the state tracker needs.  It executes nothing and writes no
// guest memory.
#pragma once

#include <cstdint>
#include <vector>

namespace cindral {

struct RegisterWrite {
  uint32_t reg;
  uint32_t value;  // host byte order
};

struct ProgramLoad {
  static constexpr uint32_t kNotCopied = 0xFFFFFFFF;

  uint32_t type;       // 0 vertex, 1 pixel; others are ignored by the tracker
  uint32_t microcode;  // guest address of the first word
  uint32_t word_count;
  uint32_t packet;       // guest address of the packet header
  bool immediate;        // the words lie inside the packet
  uint32_t copy_offset;  // word index into copied_microcode, or kNotCopied
};

struct CallPackets {
  std::vector<RegisterWrite> register_writes;
  std::vector<RegisterWrite> predicated_constant_writes;
  std::vector<RegisterWrite> loaded_alu_constants;
  std::vector<ProgramLoad> program_loads;
  std::vector<uint32_t> copied_microcode;  // guest words as they lie in memory
  uint32_t draw_packets = 0;
  uint32_t indirect_buffers = 0;
  uint32_t predicated_packets = 0;
  bool valid = true;

  // Empties everything for the next call; the vectors keep their capacity.
  void Clear();
};

// Register numbers of the draw packets' pseudo-register writes.
inline constexpr uint32_t kVgtDmaBase = 0x21FA;
inline constexpr uint32_t kVgtDmaSize = 0x21FB;
inline constexpr uint32_t kVgtDrawInitiator = 0x21FC;

// Walks the packets in guest addresses [from, to) of the memory at `base`.
// A packet whose length runs past `to` clears `valid` and ends the walk.
// Memory named by packets (microcode, constants, indirect buffers) is read
// through the physical mirror and never past its end; a read cut there also
// clears `valid`.  `filter` drops packets that only write float, bool or
// loop constants; `copy_microcode` copies loaded microcode out, for buffers
// the guest may reuse before the words are looked at.
void WalkPackets(const uint8_t* base, uint32_t from, uint32_t to, CallPackets& packets,
                 bool inside_indirect, bool filter, bool copy_microcode);

}  // namespace cindral
