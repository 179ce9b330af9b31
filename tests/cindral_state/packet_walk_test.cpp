/*
 * Feeds hand-built command packets to WalkPackets and checks what it collects in a CallPackets:
 * register writes, constants, program loads, draws and the `valid` flag. `Type0` and `Type3` build
 * the headers, and the fixture's `Walk` lays the words out in guest memory and walks them. `Pairs`
 * turns the collected writes into register and value pairs, so that one comparison covers both
 * content and order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "guest_memory_fixture.h"
#include "state/packet_walk.h"

namespace cindral {
namespace {

using testing::GuestSpace;

// The count field holds one less than the number of values: `Type0(0x2000, 2)` is 0x00012000.
// `count` must be at least 1, since 0 would wrap and set the type bits, and `reg` must stay below
// 0x8000, the one-register flag.
constexpr uint32_t Type0(uint32_t reg, uint32_t count, bool one_register = false) {
  return ((count - 1) << 16) | (one_register ? 0x8000 : 0) | reg;
}
// The top two bits set mark type 3, and `count` is the number of words after the header, again
// stored less one: `Type3(0x22, 4)` is 0xC0032200.
constexpr uint32_t Type3(uint32_t opcode, uint32_t count, bool predicated = false) {
  return 0xC0000000u | ((count - 1) << 16) | (opcode << 8) | (predicated ? 1 : 0);
}

// The command buffer lives in the physical mirror, as the guest's does.
constexpr uint32_t kBuffer = 0xA0100000;

class PacketWalk : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(space_.base(), nullptr); }

  // `Put` returns the address after the last word, which serves as the exclusive end of the walk.
  // Each walk starts at `kBuffer` again, so a second one in a test overwrites the words of the
  // first.
  CallPackets Walk(std::initializer_list<uint32_t> words, bool filter = false, bool copy = false) {
    const uint32_t end = space_.Put(kBuffer, words);
    CallPackets packets;
    WalkPackets(space_.base(), kBuffer, end, packets, false, filter, copy);
    return packets;
  }

  static std::vector<std::pair<uint32_t, uint32_t>> Pairs(const std::vector<RegisterWrite>& w) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& x : w)
      out.emplace_back(x.reg, x.value);
    return out;
  }

  GuestSpace space_;
};

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(PacketWalk, RegisterPacketsAndZeroWords) {
  // Read as a type-0 header, the zero word would be a one-value write to register 0 and would
  // swallow the next header; the later writes come out right only if it is skipped alone. The
  // type-1 fields hold 11 bits, so 0x2101 and 0x2102 shrink to 0x101 and 0x102, and the low field
  // takes the first value.
  const CallPackets p = Walk({
      0,                                // skipped as one word
      Type0(0x2000, 2), 0x11, 0x22,     // two registers
      Type0(0x2100, 3, true), 1, 2, 3,  // one register, three values in order
      0x40000000u | (0x2101 & 0x7FF) << 11 | (0x2102 & 0x7FF), 0xAA, 0xBB,  // type 1
      0x80000000u,                                                          // type 2 filler
  });
  EXPECT_TRUE(p.valid);
  EXPECT_EQ(Pairs(p.register_writes), (Writes{{0x2000, 0x11},
                                              {0x2001, 0x22},
                                              {0x2100, 1},
                                              {0x2100, 2},
                                              {0x2100, 3},
                                              {0x102, 0xAA},
                                              {0x101, 0xBB}}));
}

TEST_F(PacketWalk, FilterDropsOnlyConstantOnlyPackets) {
  // `writes` is the number of register writes left with the filter on. A packet is dropped whole
  // or kept whole: 17 values from 0x47F0 end at 0x4800, the first fetch constant, so all 17 stay,
  // the 16 float constants among them.
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    size_t writes;
  };
  std::vector<uint32_t> floats(0x800, 0);
  std::vector<uint32_t> all_floats = {Type0(0x4000, 0x800)};
  all_floats.insert(all_floats.end(), floats.begin(), floats.end());
  const Case cases[] = {
      {"all float constants", all_floats, 0},
      {"float constants running into fetch constants",
       {Type0(0x47F0, 17), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       17},
      {"bool constants by SET_CONSTANT type 2",
       {Type3(0x2D, 9), 2u << 16, 1, 2, 3, 4, 5, 6, 7, 8},
       0},
      {"loop constants", {Type0(0x4908, 2), 1, 2}, 0},
      {"fetch constants stay", {Type0(0x4800, 1), 7}, 1},
      {"registers stay", {Type3(0x2D, 2), 4u << 16, 9}, 1},
  };
  for (const Case& c : cases) {
    // `Put` takes an initializer list, which a vector cannot become, so the words go in one at a
    // time.
    const uint32_t end = [&] {
      uint32_t a = kBuffer;
      for (uint32_t w : c.words)
        a = space_.Put(a, {w});
      return a;
    }();
    CallPackets filtered;
    WalkPackets(space_.base(), kBuffer, end, filtered, false, true, false);
    EXPECT_EQ(filtered.register_writes.size(), c.writes) << c.name;
    CallPackets unfiltered;
    WalkPackets(space_.base(), kBuffer, end, unfiltered, false, false, false);
    // Without the filter each value is a write. A type-3 case spends two words on the header and
    // the constant type, a type-0 case only one on the header.
    EXPECT_EQ(unfiltered.register_writes.size(), c.words.size() - (c.words[0] >> 30 == 3 ? 2 : 1))
        << c.name;
  }
}

TEST_F(PacketWalk, ConstantTypesAndPredication) {
  // The type in the upper half of the first word picks the base and the lower half is added to it:
  // type 1 with index 6 gives 0x4800 + 6, and type 4 with index 1 gives 0x2001.
  const CallPackets p = Walk({
      Type3(0x2D, 3), (1u << 16) | 6, 0x10, 0x11,  // fetch constants from 0x4806
      Type3(0x2D, 2), (9u << 16) | 5, 0x12,        // unknown type: from register 0
      Type3(0x55, 2), 0x2180, 0x13,                // SET_CONSTANT2
      Type3(0x2D, 2, true), (4u << 16) | 1, 0x14,  // predicated: kept apart
      Type3(0x27, 2, true), 0xA0001000, 4,         // predicated IM_LOAD: ignored
  });
  EXPECT_EQ(Pairs(p.register_writes),
            (Writes{{0x4806, 0x10}, {0x4807, 0x11}, {5, 0x12}, {0x2180, 0x13}}));
  EXPECT_EQ(Pairs(p.predicated_constant_writes), (Writes{{0x2001, 0x14}}));
  EXPECT_TRUE(p.program_loads.empty());
  // The ignored program load counts here too.
  EXPECT_EQ(p.predicated_packets, 2u);
}

TEST_F(PacketWalk, DrawPackets) {
  // For opcode 0x22 the initiator is the second word after the header, for 0x36 the first. Base
  // and size follow the initiator in the writes only where the packet carries them.
  const CallPackets p = Walk({
      Type3(0x22, 4), 0, 0x00000004, 0x12340000, 36,  // indices from memory
      Type3(0x22, 2), 0, 0x00000084,                  // no index words: initiator only
      Type3(0x36, 3), 0x00000080, 1, 2,               // auto-index: no DMA words
  });
  EXPECT_EQ(p.draw_packets, 3u);
  EXPECT_EQ(Pairs(p.register_writes), (Writes{{kVgtDrawInitiator, 4},
                                              {kVgtDmaBase, 0x12340000},
                                              {kVgtDmaSize, 36},
                                              {kVgtDrawInitiator, 0x84},
                                              {kVgtDrawInitiator, 0x80}}));
}

TEST_F(PacketWalk, MicrocodeLoads) {
  space_.Put(0xA0002000, {0x11111111, 0x22222222, 0x33333333});
  const CallPackets p = Walk(
      {
          Type3(0x27, 2), 0x00002001, 3,  // vertex program from memory (low bits cleared)
          Type3(0x2B, 4), 0x00000001, 10, 0xAAAA, 0xBBBB,  // immediate claims 10, has 2
      },
      false, true);
  ASSERT_EQ(p.program_loads.size(), 2u);
  EXPECT_EQ(p.program_loads[0].type, 1u);
  // The address word holds the type in its low bits: 0x00002001 splits into type 1 and address
  // 0x2000, which is reported in the mirror at 0xA0000000.
  EXPECT_EQ(p.program_loads[0].microcode, 0xA0002000u);
  EXPECT_EQ(p.program_loads[0].word_count, 3u);
  EXPECT_FALSE(p.program_loads[0].immediate);
  EXPECT_EQ(p.program_loads[0].copy_offset, 0u);
  EXPECT_EQ(p.program_loads[1].word_count, 2u);
  EXPECT_TRUE(p.program_loads[1].immediate);
  // Twelve bytes for the first packet's three words, and twelve for this packet's header, type and
  // size.
  EXPECT_EQ(p.program_loads[1].microcode, kBuffer + 12 + 12);
  // Copy offsets count words: the first program takes 0 to 2, so this one begins at 3.
  EXPECT_EQ(p.program_loads[1].copy_offset, 3u);
  ASSERT_EQ(p.copied_microcode.size(), 5u);
  EXPECT_EQ(platform::LoadBE<uint32_t>(&p.copied_microcode[4]), 0xBBBBu);

  const CallPackets uncopied = Walk({Type3(0x27, 2), 0x00002000, 3});
  EXPECT_EQ(uncopied.program_loads[0].copy_offset, ProgramLoad::kNotCopied);
  EXPECT_TRUE(uncopied.copied_microcode.empty());
}

TEST_F(PacketWalk, LoadedConstantsAndIndirectBuffers) {
  space_.Put(0xA0003000, {0x3F800000, 0x40000000});
  // An indirect buffer holding a register write and an indirect buffer of its own.
  const uint32_t inner = 0xA0004000;
  // Five words in all, matching the size the outer packet gives. The write to 0x2006 in the nested
  // buffer must not turn up in the results.
  space_.Put(inner, {Type0(0x2005, 1), 0x55, Type3(0x3F, 2), 0xA0005000, 2});
  space_.Put(0xA0005000, {Type0(0x2006, 1), 0x66});
  const CallPackets p = Walk({
      Type3(0x2F, 3),
      0x00003000,
      0x0000'0010,
      2,  // ALU constants from 0x4010
      Type3(0x3F, 2),
      0x00004000,
      5,
  });
  EXPECT_EQ(Pairs(p.loaded_alu_constants), (Writes{{0x4010, 0x3F800000}, {0x4011, 0x40000000}}));
  // The nested buffer is counted, not walked.
  EXPECT_EQ(Pairs(p.register_writes), (Writes{{0x2005, 0x55}}));
  EXPECT_EQ(p.indirect_buffers, 2u);
  EXPECT_TRUE(p.valid);
}

TEST_F(PacketWalk, OverrunsClearValidAndKeepWhatCameBefore) {
  // The second packet announces four values and has two. None of them is applied, while the
  // complete packet before it is kept.
  CallPackets p = Walk({Type0(0x2000, 1), 7, Type0(0x2001, 4), 1, 2});
  EXPECT_FALSE(p.valid);
  EXPECT_EQ(Pairs(p.register_writes), (Writes{{0x2000, 7}}));
  p = Walk({Type3(0x2D, 5), 4u << 16, 1});
  EXPECT_FALSE(p.valid);
  p = Walk({0x40000000u, 1});  // a type-1 packet needs three words
  EXPECT_FALSE(p.valid);
  p = Walk({Type0(0x2000, 1), 7});  // ending exactly at the end is fine
  EXPECT_TRUE(p.valid);
}

// Sizes taken from packets never reach past the end of physical memory.
TEST_F(PacketWalk, ReadsStopAtTheEndOfPhysicalMemory) {
  // Physical address 0x1FFFFFFC seen through the mirror. The test space has memory beyond
  // 0xC0000000 as well, so reading too far would show up as wrong counts, not as a crash.
  const uint32_t last_word = 0xBFFFFFFC;
  space_.Put(last_word, {0x12345678});
  CallPackets p = Walk({Type3(0x2F, 3), 0x1FFFFFFC, 0, 0xFFF}, false, false);
  EXPECT_FALSE(p.valid);
  ASSERT_EQ(p.loaded_alu_constants.size(), 1u);
  EXPECT_EQ(p.loaded_alu_constants[0].value, 0x12345678u);

  // Two words remain from 0x1FFFFFF8 to the end, so 0xFFFF is cut to 2. Copying is on to show that
  // the copy obeys the same limit.
  p = Walk({Type3(0x27, 2), 0x1FFFFFF8, 0xFFFF}, false, true);
  EXPECT_FALSE(p.valid);
  ASSERT_EQ(p.program_loads.size(), 1u);
  EXPECT_EQ(p.program_loads[0].word_count, 2u);
  EXPECT_EQ(p.copied_microcode.size(), 2u);

  p = Walk({Type3(0x3F, 2), 0x1FFFFFFC, 0xFFFFF});
  EXPECT_FALSE(p.valid);
}

}  // namespace
}  // namespace cindral
