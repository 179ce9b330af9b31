// Decoding per instruction family, against words assembled by hand from the
// field layouts (not by the test assembler, so that a layout mistake shared
// by the assembler and the decoder cannot hide).
#include "duv/graphics/decoded_instructions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "duv/graphics/ucode.h"
#include "duv/log_capture.h"
#include "microcode_assembler.h"

namespace duv::graphics {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The copy stops at component_count, so comparing it with ElementsAre checks the count as well as
// the values: a decoder that reports one component too many fails on the length alone.
std::vector<uint32_t> Components(const DecodedOperand& operand) {
  return {operand.components, operand.components + operand.component_count};
}
// A result has no count, so all four positions are copied, the unwritten ones too. Tests that
// compare a result therefore also pin what the decoder leaves in the positions its write mask
// skips.
std::vector<uint32_t> Components(const DecodedResult& result) {
  return {result.components, result.components + 4};
}

//-----------------------------------------------------------------------------
// Slots and opcode tables
//-----------------------------------------------------------------------------

TEST(MicrocodeFormat, SlotHoldsTwoControlFlowInstructions) {
  // Two 48-bit instructions share three words. The first takes word 0 and the low half of word 1;
  // the second takes the high half of word 1 and all of word 2. Its word A is thus 0x0001 from
  // word 1 with the low half of word 2 above it, giving 1, and its word B is the high half of word
  // 2, 0x2000.
  const uint32_t slot[3] = {0x00000000, 0x00010000, 0x20000000};
  uint64_t first = ReadControlFlowInstruction(slot, 0);
  uint64_t second = ReadControlFlowInstruction(slot, 1);
  EXPECT_EQ(ControlFlowOpcodeOf(first), ControlFlowOpcode::kNop);
  EXPECT_EQ(ControlFlowWordA(second), 1u);
  EXPECT_EQ(ControlFlowWordB(second), 0x2000u);

  // The top four bits of word B are the opcode: 0x2000 >> 12 = 2, which is exece. With an address
  // of 1 and a count of 0 it ends the program without running an instruction.
  DecodedExec exec;
  ParseExec(ControlFlowWordA(second), ControlFlowWordB(second), 1, exec);
  EXPECT_STREQ(exec.name, "exece");
  EXPECT_EQ(exec.address, 1u);
  EXPECT_EQ(exec.count, 0u);
  EXPECT_TRUE(exec.is_end);

  // Writing the pair back must give the same three words. This also proves that the second
  // instruction's low 16 bits go into the high half of word 1 without disturbing the first.
  uint32_t packed[3] = {};
  WriteControlFlowPair(first, second, packed);
  EXPECT_THAT(packed, ElementsAre(0x00000000u, 0x00010000u, 0x20000000u));
}

// Opcodes without a name of their own get a placeholder made from the number, with no operands and
// no flags, so a lookup works for them too. In the cases below, flag 1 goes with maxa and maxas, 2
// with the setp opcodes and 4 with the kills.
TEST(MicrocodeFormat, OpcodeTablesDeriveOperandCounts) {
  struct Case {
    uint32_t opcode;
    const char* name;
    uint32_t operands;
    uint32_t flags;
  };
  const Case vector_cases[] = {
      {0, "add", 2, 0},           {8, "frc", 1, 0},        {11, "mad", 3, 0}, {17, "dp2add", 3, 0},
      {20, "setp_eq_push", 2, 2}, {27, "kill_ne", 2, 4},   {28, "dst", 2, 0}, {29, "maxa", 2, 1},
      {30, "opcode_30", 0, 0},    {31, "opcode_31", 0, 0},
  };
  for (const Case& c : vector_cases) {
    const AluVectorOpcodeInfo& info = GetAluVectorOpcodeInfo(c.opcode);
    EXPECT_STREQ(info.name, c.name);
    EXPECT_EQ(info.operand_count(), c.operands) << c.name;
    EXPECT_EQ(info.flags, c.flags) << c.name;
  }
  // retain_prev has no operands either, yet it is a real opcode with a name, so an operand count
  // of 0 does not tell a caller that an opcode is unassigned.
  const Case scalar_cases[] = {
      {0, "adds", 1, 0},       {23, "maxas", 1, 1},       {33, "setp_clr", 0, 2},
      {39, "kills_one", 1, 4}, {41, "opcode_41", 0, 0},   {42, "mulsc", 2, 0},
      {47, "subsc", 2, 0},     {50, "retain_prev", 0, 0}, {51, "opcode_51", 0, 0},
      {63, "opcode_63", 0, 0},
  };
  for (const Case& c : scalar_cases) {
    const AluScalarOpcodeInfo& info = GetAluScalarOpcodeInfo(c.opcode);
    EXPECT_STREQ(info.name, c.name);
    EXPECT_EQ(info.operand_count, c.operands) << c.name;
    EXPECT_EQ(info.flags, c.flags) << c.name;
  }
  // Both opcodes belong to the scalar unit, where operand_count counts operands and not the
  // components read from each. This flag tells apart a single operand that supplies two components
  // from one that supplies one.
  EXPECT_TRUE(GetAluScalarOpcodeInfo(4).two_components);   // muls_prev2
  EXPECT_FALSE(GetAluScalarOpcodeInfo(1).two_components);  // adds_prev
}

//-----------------------------------------------------------------------------
// Control flow
//-----------------------------------------------------------------------------

TEST(MicrocodeDecode, ExecFamily) {
  // word_a: address 0x123, count 5, yields, sequence 0xABC.
  constexpr uint32_t kWordA = 0x0ABCD123;
  // The common word splits as bits 0-11 = 0x123, bits 12-14 = 5, bit 15 = yields and bits 16-27 =
  // 0xABC. In the nibble 0xD (1101) the low three bits are the count and the top one is the yield
  // flag.
  struct Case {
    const char* what;
    uint32_t word_b;
    const char* name;
    ControlFlowCondition condition;
    uint32_t bool_index;
    bool condition_value;
    bool predicate_clean;
    bool is_end;
  };
  // Bit n of word_b is bit 32 + n of the instruction, so bit 41 is 0x200 and bit 42, the wanted
  // condition value, is 0x400. The bool index is bits 34-41: 0x3200 gives 0x200 >> 2 = 128, and
  // 0xE014 gives 0x14 >> 2 = 5. Because that index uses up bit 41, the bool forms have separate
  // opcodes for predicate clean, while exec and the predicated form read the bit itself.
  const Case cases[] = {
      {"cexec: bit 41 is the top of the bool index, never clean", 0x3200, "cexec",
       ControlFlowCondition::kBoolConstant, 128, false, false, false},
      {"cexece clean: always clean whatever bit 41 holds", 0xE014, "cexece",
       ControlFlowCondition::kBoolConstant, 5, false, true, true},
      {"cexec clean with bit 41 set", 0xD600, "cexec", ControlFlowCondition::kBoolConstant, 0x80,
       true, true, false},
      {"exec reads bit 41 as predicate clean", 0x1200, "exec", ControlFlowCondition::kAlways, 0,
       false, true, false},
      {"exece not clean", 0x2000, "exece", ControlFlowCondition::kAlways, 0, false, false, true},
      {"predicated exece on true", 0x6400, "exece", ControlFlowCondition::kPredicate, 0, true,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodedExec exec;
    // The index 9 is not in the words. The caller passes the instruction's position and the
    // decoder only records it.
    ParseExec(kWordA, c.word_b, 9, exec);
    EXPECT_EQ(exec.cf_index, 9u);
    EXPECT_STREQ(exec.name, c.name);
    EXPECT_EQ(exec.address, 0x123u);
    EXPECT_EQ(exec.count, 5u);
    EXPECT_TRUE(exec.yields);
    EXPECT_EQ(exec.sequence, 0xABCu);
    EXPECT_EQ(exec.condition, c.condition);
    EXPECT_EQ(exec.bool_index, c.bool_index);
    EXPECT_EQ(exec.condition_value, c.condition_value);
    EXPECT_EQ(exec.predicate_clean, c.predicate_clean);
    EXPECT_EQ(exec.is_end, c.is_end);
  }
}

TEST(MicrocodeDecode, CallsAndJumps) {
  struct Case {
    const char* what;
    uint32_t word_a;
    uint32_t word_b;
    uint32_t target;
    ControlFlowCondition condition;
    uint32_t bool_index;
    bool condition_value;
  };
  // The target is the low bits of word A: 0x6064 gives 0x64 = 100. In the first case the index
  // bits and bit 42 are all set, yet the decoder must report index 0 and value false, so an
  // unconditional call carries no stale condition. In the last, 0x320 >> 2 = 200 is the bool index
  // and bit 42 is clear.
  const Case cases[] = {
      {"bit 13 makes it unconditional even with bits 14 and 42", 0x6064, 0xB7FC, 100,
       ControlFlowCondition::kAlways, 0, false},
      {"bit 14 predicates", 0x4007, 0x9400, 7, ControlFlowCondition::kPredicate, 0, true},
      {"otherwise a bool constant", 0x0009, 0xB320, 9, ControlFlowCondition::kBoolConstant, 200,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodedCall call;
    ParseCall(c.word_a, c.word_b, 3, call);
    DecodedJump jump;
    ParseJump(c.word_a, c.word_b, 3, jump);
    // Calls and jumps share one layout, so each pair of words goes through both parsers whatever
    // its opcode says; the parsers do not check it. The casts give both list elements the same
    // pointer type, which the braced list needs for its type to be deduced.
    for (const DecodedCall* r :
         {static_cast<const DecodedCall*>(&call), static_cast<const DecodedCall*>(&jump)}) {
      EXPECT_EQ(r->cf_index, 3u);
      EXPECT_EQ(r->target, c.target);
      EXPECT_EQ(r->condition, c.condition);
      EXPECT_EQ(r->bool_index, c.bool_index);
      EXPECT_EQ(r->condition_value, c.condition_value);
    }
  }
}

TEST(MicrocodeDecode, LoopsAndAlloc) {
  DecodedLoopStart start;
  // In 0x00112123, bits 16-20 hold 0x11 = 17, the loop constant. Bit 13 (0x2000) is the repeat
  // flag and must not leak into the address, which stays 0x123.
  ParseLoopStart(0x00112123, 0x7000, 4, start);
  EXPECT_EQ(start.loop_constant, 17u);
  EXPECT_TRUE(start.is_repeat);
  EXPECT_EQ(start.address, 0x123u);

  DecodedLoopEnd end;
  // In 0x003F0005, bits 16-20 are all ones, giving 31, and bit 21 just above them is the
  // predicated break. If the constant were read one bit too wide it would come out as 63. The
  // value to break on is bit 42, 0x400 in word B.
  ParseLoopEnd(0x003F0005, 0x8400, 5, end);
  EXPECT_EQ(end.loop_constant, 31u);
  EXPECT_TRUE(end.is_predicated_break);
  EXPECT_TRUE(end.condition_value);
  EXPECT_EQ(end.address, 5u);

  DecodedAlloc alloc;
  // The kind is bits 41-42: 0x600 >> 9 = 3, memory export. Nothing in the words says which shader
  // type the allocation belongs to, so the caller passes it as the fourth argument.
  ParseAlloc(0x00000003, 0xC600, 6, false, alloc);
  EXPECT_EQ(alloc.kind, AllocKind::kMemoryExport);
  EXPECT_EQ(alloc.size, 3u);
  EXPECT_FALSE(alloc.is_vertex_shader);
}

//-----------------------------------------------------------------------------
// Fetches
//-----------------------------------------------------------------------------

TEST(MicrocodeDecode, FullVertexFetch) {
  // Address r5.w relative, result r3 with swizzle codes z, 0 (4), 0 (6),
  // unwritten (7); fetch constant slot 31 selector 2; every flag set.
  const uint32_t words[3] = {0xD5F038A0, 0xBD1ADFA2, 0xFFFFFE0C};
  // The second argument is the last full fetch, from which a mini fetch borrows. A full fetch must
  // ignore it: zeros here would wipe out the address, constant and stride if they were read. The
  // return value is true for a full fetch and false for a mini one.
  const uint32_t zeros[3] = {};
  DecodedVertexFetch fetch;
  EXPECT_TRUE(ParseVertexFetch(words, zeros, fetch));
  EXPECT_STREQ(fetch.name, "vfetch_full");
  EXPECT_FALSE(fetch.is_mini);
  EXPECT_TRUE(fetch.is_predicated);
  EXPECT_TRUE(fetch.predicate_condition);
  EXPECT_EQ(fetch.result.target, ResultTarget::kRegister);
  EXPECT_EQ(fetch.result.index, 3u);
  EXPECT_EQ(fetch.result.write_mask, 0b0111u);
  // Codes 6 and 7 both come out as 4, the constant zero. Only the write mask tells the written
  // zero at position 2 from the unwritten position 3, so a reader must look at the mask before the
  // components.
  EXPECT_THAT(Components(fetch.result), ElementsAre(2u, 4u, 4u, 4u));
  EXPECT_EQ(fetch.operands[0].index, 5u);
  EXPECT_EQ(fetch.operands[0].addressing, AddressingMode::kALRelative);
  EXPECT_THAT(Components(fetch.operands[0]), ElementsAre(3u));
  EXPECT_EQ(fetch.operands[1].source, OperandSource::kVertexFetchConstant);
  // A fetch constant slot holds three vertex constants, so the index is slot * 3 + selector: 31 *
  // 3 + 2 = 95, the last of the 96.
  EXPECT_EQ(fetch.operands[1].index, 95u);
  EXPECT_EQ(fetch.data_format, 26u);
  // The offset is a signed 23-bit field from bit 8 of word 2. Here all its bits but the lowest are
  // set, giving -2. Bit 31 above it is the predicate condition, so the sign has to be taken from
  // bit 30. The exponent adjustment is signed too, in six bits: 61 reads as -3.
  EXPECT_EQ(fetch.offset_words, -2);
  EXPECT_EQ(fetch.stride_words, 12u);
  EXPECT_EQ(fetch.exp_adjust, -3);
  EXPECT_EQ(fetch.prefetch_count, 2u);
  EXPECT_EQ(fetch.signed_full_range, 1u);
  EXPECT_TRUE(fetch.is_index_rounded);
  EXPECT_TRUE(fetch.is_signed);
  EXPECT_FALSE(fetch.is_integer);
}

TEST(MicrocodeDecode, VertexFetchConstantIndexAndMiniFetch) {
  const uint32_t zeros[3] = {};
  // Selector 3 of slot 31 reaches one past the 96 constants.
  const uint32_t past_end[3] = {0x07F00000, 0, 0};
  // 31 * 3 + 3 = 96. The decoder reports the computed index and does not clamp or wrap it, so code
  // that indexes an array of 96 constants with it has to check the range itself.
  DecodedVertexFetch fetch;
  ParseVertexFetch(past_end, zeros, fetch);
  EXPECT_EQ(fetch.operands[1].index, 96u);

  // A mini fetch takes address, constant and stride from the last full
  // fetch (here none yet: all zeros), not from its own words.
  const uint32_t mini[3] = {0x07F038A0, 0x40000000, 0x0000000C};
  DecodedVertexFetch mini_fetch;
  EXPECT_FALSE(ParseVertexFetch(mini, zeros, mini_fetch));
  EXPECT_STREQ(mini_fetch.name, "vfetch_mini");
  // The destination does come from the mini fetch's own words. They also name r5.w, slot 31 and a
  // stride of 12, so the zeros expected below can only have come from the full fetch passed in.
  EXPECT_EQ(mini_fetch.result.index, 3u);
  EXPECT_EQ(mini_fetch.operands[0].index, 0u);
  EXPECT_THAT(Components(mini_fetch.operands[0]), ElementsAre(0u));
  EXPECT_EQ(mini_fetch.operands[1].index, 0u);
  EXPECT_EQ(mini_fetch.stride_words, 0u);

  // Slot 10 with selector 0 gives 10 * 3 = 30. The same DecodedVertexFetch is parsed into again,
  // so the borrowed fields have to be overwritten and not merged with the earlier zeros.
  const uint32_t full[3] = {0x00A000A0, 0, 0x00000010};  // r5, constant 30, stride 16
  ParseVertexFetch(mini, full, mini_fetch);
  EXPECT_EQ(mini_fetch.operands[0].index, 5u);
  EXPECT_EQ(mini_fetch.operands[1].index, 30u);
  EXPECT_EQ(mini_fetch.stride_words, 16u);
}

TEST(MicrocodeDecode, TextureFetch) {
  const uint32_t words[3] = {0xC6704041, 0x27124688, 0x047F41FD};
  DecodedTextureFetch fetch;
  ParseTextureFetch(words, fetch);
  EXPECT_STREQ(fetch.name, "tfetch2D");
  EXPECT_EQ(fetch.dimension, TextureDimension::k2D);
  EXPECT_EQ(fetch.result.index, 4u);
  EXPECT_EQ(fetch.result.write_mask, 0xFu);
  // The two operands are the coordinates and the fetch constant. The coordinate swizzle is 110001,
  // two bits per component from the low end: 1, 0, 3. A 2D fetch takes only the first two, y and
  // x, and drops the third.
  EXPECT_EQ(fetch.operand_count, 2u);
  EXPECT_EQ(fetch.operands[0].index, 2u);
  EXPECT_THAT(Components(fetch.operands[0]), ElementsAre(1u, 0u));
  EXPECT_EQ(fetch.operands[1].source, OperandSource::kTextureFetchConstant);
  EXPECT_EQ(fetch.operands[1].index, 7u);
  EXPECT_FALSE(fetch.fetch_valid_only);
  EXPECT_TRUE(fetch.unnormalized_coordinates);
  EXPECT_EQ(fetch.mag_filter, 0u);
  EXPECT_EQ(fetch.min_filter, 1u);
  EXPECT_EQ(fetch.mip_filter, 2u);
  EXPECT_EQ(fetch.aniso_filter, 4u);
  EXPECT_EQ(fetch.vol_mag_filter, 3u);
  EXPECT_EQ(fetch.vol_min_filter, 1u);
  EXPECT_FALSE(fetch.use_computed_lod);
  EXPECT_TRUE(fetch.use_register_lod);
  EXPECT_TRUE(fetch.use_register_gradients);
  // The bias is a signed seven-bit count of sixteenths, so 0x7F is -1/16. The offsets are signed
  // five-bit counts of halves: 0x1F is -1/2, 3 is 1.5 and 1 is 0.5. Reading any of these unsigned
  // would turn a small negative step into a large positive one.
  EXPECT_FLOAT_EQ(fetch.lod_bias, -0.0625f);  // 0x7F
  EXPECT_FLOAT_EQ(fetch.offset_x, -0.5f);     // 0x1F
  EXPECT_FLOAT_EQ(fetch.offset_y, 1.5f);
  EXPECT_FLOAT_EQ(fetch.offset_z, 0.5f);
}

TEST(MicrocodeDecode, TextureOpcodesWithoutResultOrUnknown) {
  // setTexLOD reads only its coordinate register and swizzle.
  const uint32_t set_lod[3] = {0x003090D8, 0x27124688, 0x000081FC};
  DecodedTextureFetch fetch;
  ParseTextureFetch(set_lod, fetch);
  EXPECT_STREQ(fetch.name, "setTexLOD");
  EXPECT_EQ(fetch.result.target, ResultTarget::kNone);
  EXPECT_EQ(fetch.operand_count, 1u);
  EXPECT_EQ(fetch.operands[0].index, 6u);
  EXPECT_EQ(fetch.operands[0].component_count, 1u);
  EXPECT_TRUE(fetch.fetch_valid_only);
  EXPECT_EQ(fetch.min_filter, kTextureFilterKeep);
  EXPECT_FLOAT_EQ(fetch.lod_bias, 0.0f);

  // With every other bit set, a single field read before the opcode check would show up below. The
  // parser leaves the structure as it was constructed, so a null name marks an opcode it does not
  // know.
  const uint32_t unknown[3] = {0xFFFFFFE5, 0xFFFFFFFF, 0xFFFFFFFF};  // opcode 5
  DecodedTextureFetch untouched;
  ParseTextureFetch(unknown, untouched);
  EXPECT_EQ(untouched.name, nullptr);
  EXPECT_EQ(untouched.operand_count, 0u);
  EXPECT_EQ(untouched.result.target, ResultTarget::kNone);
}

TEST(MicrocodeDecode, UsedResultComponents) {
  // The opcode limits which components carry a value, apart from the swizzle: a 2D fetch with a
  // point mip filter leaves only x and y of the weights.
  DecodedTextureFetch weights;
  ParseTextureFetch(ucode_asm::TextureFetchSlot({.opcode = FetchOpcode::kGetWeights,
                                                 .dimension = TextureDimension::k2D,
                                                 .mip_filter = kTextureFilterPoint})
                        .data(),
                    weights);
  EXPECT_EQ(weights.UsedResultComponents(), 0b0011u);

  // The mask counts source components, not destination positions: y is written at position 3 here
  // but sets bit 1.
  DecodedTextureFetch fetch;
  ParseTextureFetch(ucode_asm::TextureFetchSlot({.result_swizzle = "x0_y"}).data(), fetch);
  EXPECT_EQ(fetch.UsedResultComponents(), 0b0011u);  // x and y named; 0 and _ are not fetched
}

//-----------------------------------------------------------------------------
// ALU
//-----------------------------------------------------------------------------

TEST(MicrocodeDecode, AluOperandsSwizzlesAndRelativeConstants) {
  // mad r3.xy, r1 (swizzle 0xE4), -c5, c[6+a0]
  const uint32_t words[3] = {0xC8030003, 0x62E40000, 0x8B010506};
  DecodedAluInstruction alu;
  ParseAluInstruction(words, ShaderType::kVertex, alu);
  EXPECT_STREQ(alu.vector_name, "mad");
  EXPECT_EQ(alu.vector_result.target, ResultTarget::kRegister);
  EXPECT_EQ(alu.vector_result.index, 3u);
  EXPECT_EQ(alu.vector_result.write_mask, 0b0011u);
  ASSERT_EQ(alu.vector_operand_count, 3u);
  EXPECT_EQ(alu.vector_operands[0].source, OperandSource::kRegister);
  // Each two-bit swizzle field is an offset from its own position, modulo 4. For 0xE4 the fields
  // are 0, 1, 2, 3, so the components are 0 + 0 = x, 1 + 1 = z, 2 + 2 = x and 3 + 3 = z. A field
  // of zero is therefore the identity, not xxxx.
  EXPECT_THAT(Components(alu.vector_operands[0]), ElementsAre(0u, 2u, 0u, 2u));  // x z x z
  EXPECT_EQ(alu.vector_operands[1].source, OperandSource::kFloatConstant);
  EXPECT_TRUE(alu.vector_operands[1].is_negated);
  EXPECT_EQ(alu.vector_operands[1].addressing, AddressingMode::kAbsolute);  // bit 31 clear
  EXPECT_EQ(alu.vector_operands[2].index, 6u);
  EXPECT_EQ(alu.vector_operands[2].addressing, AddressingMode::kA0Relative);  // bit 30, a0
  EXPECT_TRUE(alu.IsScalarNop());

  // Sources 1 and 2 registers: source 3 is the first constant and follows
  // bit 31, not bit 30.
  struct Case {
    uint32_t w1;
    AddressingMode expected;
  };
  // The relative bits belong to the first and second constant among the sources, not to fixed
  // source numbers. Bit 29, which picks a0 over aL, is clear in both cases, so the relative one
  // uses aL.
  for (const Case& c : {Case{0x80000000, AddressingMode::kALRelative},
                        Case{0x40000000, AddressingMode::kAbsolute}}) {
    const uint32_t third[3] = {0, c.w1, 0xCB000009};
    ParseAluInstruction(third, ShaderType::kVertex, alu);
    EXPECT_EQ(alu.vector_operands[2].source, OperandSource::kFloatConstant);
    EXPECT_EQ(alu.vector_operands[2].addressing, c.expected) << std::hex << c.w1;
  }
}

TEST(MicrocodeDecode, AluExportMasks) {
  // Vertex export to oPos: vector mask 0011, scalar mask 0110, bit 14 set.
  const uint32_t words[3] = {0x5863C03E, 0, 0};
  DecodedAluInstruction alu;
  ParseAluInstruction(words, ShaderType::kVertex, alu);
  // Both results go to the export named by the vector destination; the scalar destination field is
  // 0 here and is not used as a target.
  EXPECT_EQ(alu.vector_result.target, ResultTarget::kPosition);
  EXPECT_EQ(alu.scalar_result.target, ResultTarget::kPosition);
  // The two masks are resolved per position. x is in the vector mask only and is written as it is;
  // y is in both and becomes the constant 1; z is in the scalar mask only and is left to the
  // scalar result; w is in neither and, with bit 14 set, becomes 0. The vector result takes over
  // the constants, so its mask is 1011 and the scalar's 0100, and no position is written twice.
  EXPECT_EQ(alu.vector_result.write_mask, 0b1011u);
  EXPECT_THAT(Components(alu.vector_result), ElementsAre(0u, 5u, 2u, 4u));  // x, 1, (z), 0
  EXPECT_EQ(alu.scalar_result.write_mask, 0b0100u);

  struct Case {
    uint32_t code;
    ShaderType type;
    ResultTarget target;
    uint32_t index;
  };
  // The shader type decides what a code means: 3 is a colour in a pixel shader, while low codes
  // such as 15 are interpolators in a vertex shader. Export data starts at code 33, so 37 gives
  // index 37 - 33 = 4.
  const Case cases[] = {
      {15, ShaderType::kVertex, ResultTarget::kInterpolator, 15},
      {63, ShaderType::kVertex, ResultTarget::kPointSize, 0},
      {32, ShaderType::kPixel, ResultTarget::kExportAddress, 0},
      {37, ShaderType::kVertex, ResultTarget::kExportData, 4},
      {3, ShaderType::kPixel, ResultTarget::kColor, 3},
      {61, ShaderType::kPixel, ResultTarget::kDepth, 0},
  };
  for (const Case& c : cases) {
    const uint32_t w[3] = {0x000F8000 | c.code, 0, 0};
    ParseAluInstruction(w, c.type, alu);
    EXPECT_EQ(alu.vector_result.target, c.target) << c.code;
    EXPECT_EQ(alu.vector_result.index, c.index) << c.code;
  }
}

TEST(MicrocodeDecode, UnsupportedExportIsLoggedAndWritesNothing) {
  // The capture has to exist before the parse, or the message would not be collected. ElementsAre
  // with one text also checks that the error is logged once, although both the vector and the
  // scalar result lose their target.
  ScopedLogCapture capture;
  const uint32_t words[3] = {0x000F803E, 0, 0};  // oPos in a pixel shader
  DecodedAluInstruction alu;
  ParseAluInstruction(words, ShaderType::kPixel, alu);
  EXPECT_EQ(alu.vector_result.target, ResultTarget::kNone);
  EXPECT_EQ(alu.scalar_result.target, ResultTarget::kNone);
  // The words ask for all four components, but a result without a target uses none, so code that
  // goes by the used mask emits no write.
  EXPECT_EQ(alu.vector_result.UsedWriteMask(), 0u);
  EXPECT_THAT(capture.Texts("gpu", spdlog::level::err),
              ElementsAre("ShaderTranslator::ParseAluInstruction: Unsupported write to export 62"));
}

TEST(MicrocodeDecode, ScalarOperands) {
  // mulsc r2.x, -|c12.x|, -|r13.z|: scalar row 43 (register bit 0 = 1).
  const uint32_t words[3] = {0xAC100280, 0x0100004E, 0xC200000C};
  DecodedAluInstruction alu;
  ParseAluInstruction(words, ShaderType::kPixel, alu);
  EXPECT_STREQ(alu.scalar_name, "mulsc");
  // The scalar unit reuses the fields of source 3. The constant is c12 from its number, with the
  // component from the top swizzle field: (1 + 3) & 3 = x. The register is packed into what is
  // left: 0x4E & 0x3C = 12, plus opcode bit 0, gives r13, and the low swizzle field 2 is z.
  ASSERT_EQ(alu.scalar_operand_count, 2u);
  const DecodedOperand& constant = alu.scalar_operands[0];
  EXPECT_EQ(constant.source, OperandSource::kFloatConstant);
  EXPECT_EQ(constant.index, 12u);
  EXPECT_THAT(Components(constant), ElementsAre(0u));
  EXPECT_TRUE(constant.is_negated);
  EXPECT_TRUE(constant.is_absolute);
  const DecodedOperand& temporary = alu.scalar_operands[1];
  EXPECT_EQ(temporary.source, OperandSource::kRegister);
  EXPECT_EQ(temporary.index, 13u);
  EXPECT_THAT(Components(temporary), ElementsAre(2u));
  // One negate bit and one absolute bit serve both operands, so neither can be set for the
  // register alone.
  EXPECT_TRUE(temporary.is_negated);
  EXPECT_TRUE(temporary.is_absolute);
  EXPECT_EQ(temporary.addressing, AddressingMode::kAbsolute);
  EXPECT_TRUE(alu.IsVectorNop());
  EXPECT_FALSE(alu.IsScalarNop());

  // A one-component operand with swizzle 0 reads w; a two-component one w, x.
  struct Case {
    uint32_t scalar_opcode;
    std::vector<uint32_t> components;
  };
  // The first component is the top swizzle field plus 3, so 0 gives w. The second is the lowest
  // field taken as it stands, so 0 gives x. Opcode 19 reads only the first.
  for (const Case& c : {Case{19, {3}}, Case{0, {3, 0}}}) {
    const uint32_t w[3] = {c.scalar_opcode << 26, 0, 0xE0000000};
    ParseAluInstruction(w, ShaderType::kPixel, alu);
    ASSERT_EQ(alu.scalar_operand_count, 1u);
    EXPECT_THAT(Components(alu.scalar_operands[0]), ElementsAreArray(c.components));
  }
}

TEST(MicrocodeDecode, NopPredicates) {
  struct Case {
    const char* what;
    uint32_t words[3];
    ShaderType type;
    bool vector_nop;
    bool scalar_nop;
    bool nop;
  };
  // IsNop is not simply both halves combined. In the second case the vector half is not a nop,
  // because it names an export, yet the instruction as a whole is one. The third case shows that
  // an empty mask is not enough: a kill acts without writing a result.
  const Case cases[] = {
      {"max r0._, r0, r0 with retain_prev: all nop",
       {0xC8000000, 0, 0xC2000000},
       ShaderType::kPixel,
       true,
       true,
       true},
      {"max to an interpolator with mask 0 beside a scalar nop shows",
       {0xC8008000, 0, 0xC2000000},
       ShaderType::kVertex,
       false,
       true,
       true},
      {"a kill with mask 0 is no nop",
       {0xC8000000, 0, 0xD8000000},
       ShaderType::kPixel,
       false,
       true,
       false},
      {"retain_prev writing r1.x",
       {0xC8100100, 0, 0xC2000000},
       ShaderType::kPixel,
       true,
       false,
       false},
  };
  for (const Case& c : cases) {
    DecodedAluInstruction alu;
    ParseAluInstruction(c.words, c.type, alu);
    EXPECT_EQ(alu.IsVectorNop(), c.vector_nop) << c.what;
    EXPECT_EQ(alu.IsScalarNop(), c.scalar_nop) << c.what;
    EXPECT_EQ(alu.IsNop(), c.nop) << c.what;
  }
}

TEST(MicrocodeDecode, MemExportStreamConstant) {
  using ucode_asm::C;
  using ucode_asm::R;
  auto stream_constant = [](ucode_asm::AluFields fields) {
    DecodedAluInstruction alu;
    // AluSlot returns a temporary, which lives until the end of this full expression. The decoder
    // may read through its data() during the call, but the pointer must not be kept.
    ParseAluInstruction(ucode_asm::AluSlot(fields).data(), ShaderType::kVertex, alu);
    return alu.MemExportStreamConstant();
  };
  // This is the one form that yields an index: a mad to the export address that writes all four
  // components and takes its third operand from a constant in x y z w order. Each variant below
  // changes one of these and must give -1, so the caller can tell that no single constant
  // describes the stream.
  ucode_asm::AluFields mad{.vector_opcode = kAluVectorMad,
                           .vector_dest = kExportAddress,
                           .vector_mask = 0xF,
                           .is_export = true,
                           .sources = {R(0), R(1), C(7)}};
  EXPECT_EQ(stream_constant(mad), 7);

  ucode_asm::AluFields three_components = mad;
  three_components.vector_mask = 0b0111;
  EXPECT_EQ(stream_constant(three_components), -1);

  ucode_asm::AluFields overlapping_scalar = mad;
  overlapping_scalar.scalar_mask = 0b0001;  // x becomes the constant 1
  EXPECT_EQ(stream_constant(overlapping_scalar), -1);

  ucode_asm::AluFields swizzled = mad;
  swizzled.sources[2] = C(7, "yxzw");
  EXPECT_EQ(stream_constant(swizzled), -1);

  ucode_asm::AluFields register_stream = mad;
  register_stream.sources[2] = R(7);
  EXPECT_EQ(stream_constant(register_stream), -1);
}

// What the decoders work out for the translators: an operand's packed
// swizzle (two bits per position, the last component repeated), and a
// result's used, read, constant and one masks and its components' ranks
// among the read source components.
TEST(MicrocodeDecode, WorksOutWhatTheTranslatorsRead) {
  struct OperandCase {
    const char* what;
    DecodedOperand operand;
    uint8_t swizzle;
  };
  const uint32_t vfetch_words[3] = {0xD5F038A0, 0xBD1ADFA2, 0xFFFFFE0C};
  const uint32_t zeros[3] = {};
  DecodedVertexFetch vfetch;
  ParseVertexFetch(vfetch_words, zeros, vfetch);
  const uint32_t tfetch_words[3] = {0xC6704041, 0x27124688, 0x047F41FD};
  DecodedTextureFetch tfetch;
  ParseTextureFetch(tfetch_words, tfetch);
  const uint32_t mad_words[3] = {0xC8030003, 0x62E40000, 0x8B010506};
  DecodedAluInstruction mad;
  ParseAluInstruction(mad_words, ShaderType::kVertex, mad);
  const uint32_t mulsc_words[3] = {0xAC100280, 0x0100004E, 0xC200000C};
  DecodedAluInstruction mulsc;
  ParseAluInstruction(mulsc_words, ShaderType::kPixel, mulsc);
  const uint32_t one_component_words[3] = {19u << 26, 0, 0xE0000000};
  DecodedAluInstruction one_component;
  ParseAluInstruction(one_component_words, ShaderType::kPixel, one_component);
  const uint32_t two_component_words[3] = {0, 0, 0xE0000000};
  DecodedAluInstruction two_component;
  ParseAluInstruction(two_component_words, ShaderType::kPixel, two_component);
  DecodedOperand by_hand;
  // The count and components must be filled in before PackOperandSwizzle runs. Position 0 is in
  // the low bits: w = 3, x = 0 << 2, y = 1 << 4, then y again as 1 << 6, giving 01'01'00'11.
  by_hand.component_count = 3;
  by_hand.components[0] = kComponentW;
  by_hand.components[1] = kComponentX;
  by_hand.components[2] = kComponentY;
  by_hand.swizzle = PackOperandSwizzle(by_hand);
  const OperandCase operand_cases[] = {
      {"vertex fetch address r5.w", vfetch.operands[0], 0xFF},
      {"texture coordinates y, x", tfetch.operands[0], 0b00'00'00'01},
      {"vector operand x z x z", mad.vector_operands[0], 0b10'00'10'00},
      {"vector operand x y z w (the field's zero offsets)", mad.vector_operands[1], 0b11'10'01'00},
      {"scalar constant operand x", mulsc.scalar_operands[0], 0x00},
      {"scalar register operand z", mulsc.scalar_operands[1], 0xAA},
      {"one-component operand w", one_component.scalar_operands[0], 0xFF},
      {"two-component operand w, x", two_component.scalar_operands[0], 0b00'00'00'11},
      {"three components w, x, y by hand", by_hand, 0b01'01'00'11},
  };
  for (const OperandCase& c : operand_cases) {
    EXPECT_EQ(c.operand.swizzle, c.swizzle) << c.what;
  }

  struct ResultCase {
    const char* what;
    DecodedResult result;
    uint32_t used, read, constants, ones;
    uint32_t ranks_mask;  // the positions whose rank is checked, two bits each
    uint32_t ranks;
  };
  const uint32_t export_words[3] = {0x5863C03E, 0, 0};  // oPos: x, 1, z (scalar), 0
  DecodedAluInstruction position;
  ParseAluInstruction(export_words, ShaderType::kVertex, position);
  const uint32_t depth_words[3] = {0x000F803D, 0, 0};
  DecodedAluInstruction depth;
  ParseAluInstruction(depth_words, ShaderType::kPixel, depth);
  // AnalyzeResult works from the target, mask and components, so all of them are set first. With
  // y, 1, x, 0 the read sources are x and y, ranked 0 and 1: position 0 (y) gets rank 1 and
  // position 2 (x) rank 0.
  DecodedResult swizzled;
  swizzled.target = ResultTarget::kRegister;
  swizzled.write_mask = 0xF;
  swizzled.components[0] = kComponentY;
  swizzled.components[1] = kComponentOne;
  swizzled.components[2] = kComponentX;
  swizzled.components[3] = kComponentZero;
  AnalyzeResult(swizzled);
  // Used, constant and one masks are by destination position, but the read mask is by source
  // component: the first row writes z at position 0, so its read mask is 0100 and z, the only
  // component read, has rank 0. Positions that hold constants have no rank worth comparing, so
  // ranks_mask leaves them out. The depth row asks for four components and keeps one.
  const ResultCase result_cases[] = {
      {"fetch z, 0, 0, unwritten", vfetch.result, 0b0111, 0b0100, 0b0110, 0, 0b11, 0},
      {"fetch x y z w", tfetch.result, 0xF, 0xF, 0, 0, 0xFF, 0b11'10'01'00},
      {"ALU x y", mad.vector_result, 0b0011, 0b0011, 0, 0, 0b1111, 0b01'00},
      {"ALU scalar without mask", mad.scalar_result, 0, 0, 0, 0, 0, 0},
      {"export x, 1, 0 around the scalar's z", position.vector_result, 0b1011, 0b0001, 0b1010,
       0b0010, 0b11, 0},
      {"export's scalar z", position.scalar_result, 0b0100, 0b0100, 0, 0, 0b11'00'00, 0},
      {"depth has one component", depth.vector_result, 0b0001, 0b0001, 0, 0, 0b11, 0},
      {"y, 1, x, 0 by hand", swizzled, 0xF, 0b0011, 0b1010, 0b0010, 0b11'00'11, 0b00'00'01},
  };
  for (const ResultCase& c : result_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result.used_mask, c.used);
    EXPECT_EQ(c.result.read_mask, c.read);
    EXPECT_EQ(c.result.constant_mask, c.constants);
    EXPECT_EQ(c.result.one_mask, c.ones);
    EXPECT_EQ(c.result.source_ranks & c.ranks_mask, c.ranks);
  }
}

// The assembler writes what the decoder reads, field by field.
TEST(MicrocodeAssembler, RoundTripsThroughTheDecoder) {
  using ucode_asm::C;
  using ucode_asm::R;
  // The register and the constant are both relative, while constant_relative_a0 is set for the
  // whole instruction. The register must still decode as aL relative and only the constant as a0
  // relative.
  ucode_asm::AluSource relative_register = R(9, "wzyx");
  relative_register.relative = true;
  relative_register.negate = true;
  ucode_asm::AluSource relative_constant = C(200, "xxxx");
  relative_constant.relative = true;
  DecodedAluInstruction alu;
  ParseAluInstruction(ucode_asm::AluSlot({.vector_opcode = 11,
                                          .vector_dest = 7,
                                          .vector_mask = 0b1010,
                                          .scalar_opcode = 43,
                                          .scalar_dest = 8,
                                          .scalar_mask = 0b0001,
                                          .constant_relative_a0 = true,
                                          .sources = {relative_register, relative_constant, R(2)},
                                          .scalar_constant = 77,
                                          .scalar_constant_component = 'y',
                                          .scalar_register = 42,
                                          .scalar_register_component = 'w'})
                          .data(),
                      ShaderType::kVertex, alu);
  EXPECT_EQ(alu.vector_opcode, 11u);
  EXPECT_EQ(alu.vector_result.index, 7u);
  EXPECT_EQ(alu.vector_result.write_mask, 0b1010u);
  EXPECT_EQ(alu.vector_operands[0].addressing, AddressingMode::kALRelative);
  EXPECT_TRUE(alu.vector_operands[0].is_negated);
  EXPECT_THAT(Components(alu.vector_operands[0]), ElementsAre(3u, 2u, 1u, 0u));
  EXPECT_EQ(alu.vector_operands[1].index, 200u);
  EXPECT_EQ(alu.vector_operands[1].addressing, AddressingMode::kA0Relative);
  EXPECT_THAT(Components(alu.vector_operands[1]), ElementsAre(0u, 0u, 0u, 0u));
  // Opcode 43 went in, but its low bit belongs to the register number, so the even register 42
  // turns it into 42. Both rows are mulsc. The mad's third operand is not compared, because the
  // scalar operands occupy the same source 3 fields.
  EXPECT_EQ(alu.scalar_opcode, 42u);  // register 42 is even
  EXPECT_EQ(alu.scalar_operands[0].index, 77u);
  EXPECT_THAT(Components(alu.scalar_operands[0]), ElementsAre(1u));
  EXPECT_EQ(alu.scalar_operands[1].index, 42u);
  EXPECT_THAT(Components(alu.scalar_operands[1]), ElementsAre(3u));

  const uint32_t zeros[3] = {};
  DecodedVertexFetch vfetch;
  // The values sit at the ends of their fields, where a width or sign mistake would show: -32 is
  // the least a signed six-bit field holds, 255 the most of eight bits, and -4194304 is -2^22, the
  // least of a signed 23-bit field. Constant 95 splits into slot 31 and selector 2.
  ParseVertexFetch(ucode_asm::VertexFetchSlot({.address_register = 4,
                                               .address_component = 'z',
                                               .result_register = 6,
                                               .result_swizzle = "wz01",
                                               .fetch_constant = 95,
                                               .data_format = 38,
                                               .exp_adjust = -32,
                                               .stride_words = 255,
                                               .offset_words = -4194304})
                       .data(),
                   zeros, vfetch);
  EXPECT_EQ(vfetch.operands[0].index, 4u);
  EXPECT_THAT(Components(vfetch.operands[0]), ElementsAre(2u));
  EXPECT_EQ(vfetch.operands[1].index, 95u);
  EXPECT_THAT(Components(vfetch.result), ElementsAre(3u, 2u, 4u, 5u));
  EXPECT_EQ(vfetch.data_format, 38u);
  EXPECT_EQ(vfetch.exp_adjust, -32);
  EXPECT_EQ(vfetch.stride_words, 255u);
  EXPECT_EQ(vfetch.offset_words, -4194304);
}

}  // namespace
}  // namespace duv::graphics
