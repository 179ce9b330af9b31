/*
 * Decodes big-endian PM4 packets from guest memory and appends what they carry to a CallPackets.
 * Walk steps from header to header and handles types 0 to 2 itself; type 3 packets go to Type3,
 * which can call Walk again for an indirect buffer. Nothing here empties the output before a walk,
 * so one guest call can be collected from several spans in order. The valid flag is likewise only
 * cleared while walking and stays false until CallPackets::Clear.
 */
#include "state/packet_walk.h"

#include <cstring>

#include "platform/byte_order.h"

namespace cindral {
namespace {

constexpr uint32_t kMirrorBase = 0xA0000000;
constexpr uint64_t kMirrorEnd = 0xC0000000;  // 512 MiB of physical memory

enum Opcode : uint32_t {
  kDrawIndx = 0x22,
  kImLoad = 0x27,
  kImLoadImmediate = 0x2B,
  kSetConstant = 0x2D,
  kLoadAluConstant = 0x2F,
  kDrawIndx2 = 0x36,
  kIndirectBuffer = 0x3F,
  kSetConstant2 = 0x55,
  kSetShaderConstants = 0x56,
};

constexpr uint32_t kConstantBases[] = {0x4000, 0x4800, 0x4900, 0x4908, 0x2000};

// A type above 4 gives base 0, so the 11-bit index added by the callers becomes the register
// number itself. The word 0x00040080 has type 4 and index 0x80, which makes register 0x2080.
uint32_t ConstantBase(uint32_t type) {
  return type < 5 ? kConstantBases[type] : 0;
}

// Keeps the low 29 bits, so 0xC0001000 becomes 0xA0001000. The result is below kMirrorEnd for
// every input, which WordsInMirror relies on for its subtraction.
uint32_t Physical(uint32_t address) {
  return (address & 0x1FFFFFFF) | kMirrorBase;
}

struct Walker {
  const uint8_t* base;
  CallPackets& out;
  bool filter;
  bool copy_microcode;

  uint32_t Word(uint32_t address) const {
    // Guest addresses from 0xE0000000 up lie 0x1000 bytes further on in the host mapping; the raw
    // microcode copy in Type3 applies the same shift.
    const uint64_t host = address + (address >= 0xE0000000u ? 0x1000u : 0u);
    return platform::LoadBE<uint32_t>(base + host);
  }

  // The number of the `count` words at a physical mirror address that lie
  // inside the mirror; a cut clears the valid flag.
  uint32_t WordsInMirror(uint32_t address, uint32_t count) {
    // An address of 0xBFFFFFF8 leaves room for two words.
    const uint64_t room = (kMirrorEnd - address) / 4;
    if (count <= room) return count;
    out.valid = false;
    return static_cast<uint32_t>(room);
  }

  // Float constants, then bool and loop constants: what a draw takes from
  // the device object instead.
  bool Filtered(uint32_t reg, uint64_t end) const {
    if (!filter) return false;
    // The end is exclusive and the whole run must fit in one range. Two registers from 0x47FF end
    // at 0x4801, so that run is kept.
    return (reg >= 0x4000 && end <= 0x4800) || (reg >= 0x4900 && end <= 0x4928);
  }

  void AddRun(std::vector<RegisterWrite>& into, uint32_t reg, uint32_t first_value_at,
              uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
      into.push_back({reg + i, Word(first_value_at + 4 * i)});
  }

  void Walk(uint32_t from, uint32_t to, bool inside_indirect);
  void Type3(uint32_t p, uint32_t header, uint32_t n, bool inside_indirect);
  void SetConstant(uint32_t reg, uint32_t p, uint32_t n, std::vector<RegisterWrite>& into,
                   bool filtered);
};

void Walker::Walk(uint32_t from, uint32_t to, bool inside_indirect) {
  // The position is 64 bits wide so that adding a packet length near the top of the guest address
  // space cannot wrap past the end check.
  uint64_t p = from;
  while (p + 4 <= to) {
    const uint32_t at = static_cast<uint32_t>(p);
    const uint32_t h = Word(at);
    // A zero word is stepped over as padding; decoded as type 0 it would swallow the next word as
    // a write to register 0.
    if (h == 0) {
      p += 4;
      continue;
    }
    switch (h >> 30) {
      case 0: {
        // The field holds the count minus one. Header 0x00022180 carries three values, for
        // registers 0x2180 to 0x2182.
        const uint32_t n = ((h >> 16) & 0x3FFF) + 1;
        if (p + 4 + 4ull * n > to) {
          out.valid = false;
          return;
        }
        const uint32_t reg = h & 0x7FFF;
        // With bit 15 set, all values go to the same register in turn, so the range tested by the
        // filter is one register long.
        const bool one_register = (h & 0x8000) != 0;
        if (!Filtered(reg, uint64_t{reg} + (one_register ? 1 : n))) {
          for (uint32_t i = 0; i < n; ++i) {
            out.register_writes.push_back({one_register ? reg : reg + i, Word(at + 4 + 4 * i)});
          }
        }
        p += 4 + 4ull * n;
        break;
      }
      // The header holds two 11-bit register numbers, one for each value; these end at 0x7FF,
      // below the filtered ranges.
      case 1:
        if (p + 12 > to) {
          out.valid = false;
          return;
        }
        out.register_writes.push_back({h & 0x7FF, Word(at + 4)});
        out.register_writes.push_back({(h >> 11) & 0x7FF, Word(at + 8)});
        p += 12;
        break;
      case 2:
        p += 4;
        break;
      default: {
        const uint32_t n = ((h >> 16) & 0x3FFF) + 1;
        if (p + 4 + 4ull * n > to) {
          out.valid = false;
          return;
        }
        Type3(at, h, n, inside_indirect);
        // The step comes from the header's count, not from what Type3 read, so packets with
        // unhandled opcodes are passed over correctly.
        p += 4 + 4ull * n;
        break;
      }
    }
  }
}

void Walker::SetConstant(uint32_t reg, uint32_t p, uint32_t n, std::vector<RegisterWrite>& into,
                         bool filtered) {
  // The first of the n data words names the register, so the values start at p + 8. A packet with
  // n = 1 writes nothing.
  const uint32_t values = n - 1;
  if (filtered && Filtered(reg, uint64_t{reg} + values)) return;
  AddRun(into, reg, p + 8, values);
}

void Walker::Type3(uint32_t p, uint32_t h, uint32_t n, bool inside_indirect) {
  const uint32_t opcode = (h >> 8) & 0x7F;
  const auto data = [&](uint32_t k) { return Word(p + 4 + 4 * k); };

  // The GPU may skip a predicated packet, so its constants go unfiltered to a list of their own
  // instead of register_writes. Predicated draws continue below; other predicated packets are just
  // counted.
  if ((h & 1) != 0) {
    ++out.predicated_packets;
    if (opcode == kSetConstant) {
      const uint32_t w = data(0);
      SetConstant(ConstantBase((w >> 16) & 0xFF) + (w & 0x7FF), p, n,
                  out.predicated_constant_writes, false);
      return;
    }
    if (opcode != kDrawIndx && opcode != kDrawIndx2) return;
  }

  switch (opcode) {
    case kDrawIndx:
    case kDrawIndx2: {
      // kDrawIndx has one data word ahead of the initiator, kDrawIndx2 has none.
      const uint32_t k = opcode == kDrawIndx ? 1 : 0;
      if (k < n) {
        const uint32_t initiator = data(k);
        out.register_writes.push_back({kVgtDrawInitiator, initiator});
        // Bits 6 and 7 clear: the indices come from memory.
        if (k + 2 < n && (initiator & 0xC0) == 0) {
          out.register_writes.push_back({kVgtDmaBase, data(k + 1)});
          out.register_writes.push_back({kVgtDmaSize, data(k + 2)});
        }
      }
      ++out.draw_packets;
      break;
    }
    case kImLoad:
    case kImLoadImmediate: {
      if (n < 2) break;
      const uint32_t w0 = data(0);
      uint32_t size = data(1) & 0xFFFF;
      ProgramLoad load{};
      load.type = w0 & 3;
      load.packet = p;
      load.immediate = opcode == kImLoadImmediate;
      if (load.immediate) {
        load.microcode = p + 12;
        // The header and two data words precede inline microcode, so at most n - 2 words belong to
        // it; n is at least 2 here.
        if (size > n - 2) size = n - 2;
      } else {
        // The low two bits of this word are the program type, so they are masked out of the
        // address.
        load.microcode = (w0 & 0x1FFFFFFC) | kMirrorBase;
        size = WordsInMirror(load.microcode, size);
      }
      load.word_count = size;
      load.copy_offset = ProgramLoad::kNotCopied;
      if (copy_microcode) {
        // An index rather than a pointer, because the vector may move as later loads are appended.
        load.copy_offset = static_cast<uint32_t>(out.copied_microcode.size());
        for (uint32_t i = 0; i < size; ++i) {
          uint32_t raw;
          const uint32_t a = load.microcode + 4 * i;
          std::memcpy(&raw, base + a + (a >= 0xE0000000u ? 0x1000u : 0u), 4);
          out.copied_microcode.push_back(raw);
        }
      }
      out.program_loads.push_back(load);
      break;
    }
    case kSetConstant: {
      const uint32_t w = data(0);
      SetConstant(ConstantBase((w >> 16) & 0xFF) + (w & 0x7FF), p, n, out.register_writes, true);
      break;
    }
    case kSetConstant2:
    case kSetShaderConstants:
      SetConstant(data(0) & 0xFFFF, p, n, out.register_writes, true);
      break;
    case kLoadAluConstant: {
      if (n < 3) break;
      const uint32_t address = Physical(data(0));
      const uint32_t w1 = data(1);
      const uint32_t reg = ConstantBase((w1 >> 16) & 0xFF) + (w1 & 0x7FF);
      const uint32_t count = WordsInMirror(address, data(2) & 0xFFF);
      AddRun(out.loaded_alu_constants, reg, address, count);
      break;
    }
    case kIndirectBuffer: {
      ++out.indirect_buffers;
      // An indirect buffer met inside another is counted but not followed, which bounds the
      // recursion to one level.
      if (inside_indirect || n < 2) break;
      const uint32_t address = Physical(data(0));
      const uint32_t words = WordsInMirror(address, data(1) & 0xFFFFF);
      // The clamped count keeps the end at or below 0xC0000000. A truncated packet in there ends
      // the inner walk, while the outer one goes on with valid cleared.
      Walk(address, address + 4 * words, true);
      break;
    }
    default:
      break;
  }
}

}  // namespace

void CallPackets::Clear() {
  register_writes.clear();
  predicated_constant_writes.clear();
  loaded_alu_constants.clear();
  program_loads.clear();
  copied_microcode.clear();
  draw_packets = 0;
  indirect_buffers = 0;
  predicated_packets = 0;
  valid = true;
}

void WalkPackets(const uint8_t* base, uint32_t from, uint32_t to, CallPackets& packets,
                 bool inside_indirect, bool filter, bool copy_microcode) {
  Walker{base, packets, filter, copy_microcode}.Walk(from, to, inside_indirect);
}

}  // namespace cindral
