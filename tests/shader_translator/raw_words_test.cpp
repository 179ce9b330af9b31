// Instructions encoded by hand from the microcode's bit tables, as raw hex,
// independent of the test assembler: the decoder reads the fields the
// tables define, and the translator turns the words into a valid module.
#include <gtest/gtest.h>

#include <string>

#include "duv/graphics/decoded_instructions.h"
#include "translator_test_util.h"

namespace duv::graphics {
namespace {

// Slot 0: exece (opcode 2) at slot 1 with two ALU instructions, then a nop.
//   word_a = address 1 | count 2 << 12; word_b = opcode 2 << 12.
constexpr uint32_t kExecEndSlot[3] = {0x00002001, 0x00002000, 0x00000000};
// mad r1, c0, c1, c2: w0 = vector dest 1, mask 0xF << 16, scalar retain_prev
// (50 << 26); w2 = opcode 11 << 24, sources c0, c1, c2 (register bits clear).
constexpr uint32_t kMadSlot[3] = {0xC80F0001, 0x00000000, 0x0B000102};
// Export to colour 0 of max(r1, r1): export bit 15; sources 1 and 2 r1 with
// their register bits 31 and 30.
constexpr uint32_t kExportSlot[3] = {0xC80F8000, 0x00000000, 0xC2010100};

TEST(RawWords, ExecAndAlu) {
  DecodedExec exec;
  uint64_t cf = ReadControlFlowInstruction(kExecEndSlot, 0);
  ParseExec(ControlFlowWordA(cf), ControlFlowWordB(cf), 0, exec);
  EXPECT_EQ(exec.opcode, ControlFlowOpcode::kExecEnd);
  EXPECT_EQ(exec.address, 1u);
  EXPECT_EQ(exec.count, 2u);
  EXPECT_TRUE(exec.is_end);
  EXPECT_EQ(ControlFlowOpcodeOf(ReadControlFlowInstruction(kExecEndSlot, 1)),
            ControlFlowOpcode::kNop);

  DecodedAluInstruction mad;
  ParseAluInstruction(kMadSlot, ShaderType::kPixel, mad);
  EXPECT_EQ(mad.vector_opcode, 11u);
  EXPECT_EQ(mad.scalar_opcode, 50u);
  EXPECT_EQ(mad.vector_result.target, ResultTarget::kRegister);
  EXPECT_EQ(mad.vector_result.index, 1u);
  EXPECT_EQ(mad.vector_result.write_mask, 0xFu);
  ASSERT_EQ(mad.vector_operand_count, 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(mad.vector_operands[i].source, OperandSource::kFloatConstant);
    EXPECT_EQ(mad.vector_operands[i].index, i);
    EXPECT_TRUE(mad.vector_operands[i].IsStandardSwizzle());
  }
  DecodedAluInstruction out;
  ParseAluInstruction(kExportSlot, ShaderType::kPixel, out);
  EXPECT_EQ(out.vector_result.target, ResultTarget::kColor);
  EXPECT_EQ(out.vector_result.index, 0u);
  EXPECT_EQ(out.vector_operands[0].source, OperandSource::kRegister);
  EXPECT_EQ(out.vector_operands[1].index, 1u);
}

TEST(RawWords, LoopsJumpsAndAlloc) {
  // loop start: constant 3, skip address 5; opcode 7.
  DecodedLoopStart start;
  ParseLoopStart(0x00030005, 0x7000, 0, start);
  EXPECT_EQ(start.loop_constant, 3u);
  EXPECT_EQ(start.address, 5u);
  EXPECT_FALSE(start.is_repeat);
  // loop end: constant 3, body 2, predicated break (bit 21) on true (bit 42).
  DecodedLoopEnd end;
  ParseLoopEnd(0x00230002, 0x8400, 0, end);
  EXPECT_EQ(end.loop_constant, 3u);
  EXPECT_EQ(end.address, 2u);
  EXPECT_TRUE(end.is_predicated_break);
  EXPECT_TRUE(end.condition_value);
  // jump to 4 on bool 9 (bits 34-41) true (bit 42); opcode 11.
  DecodedJump jump;
  ParseJump(0x00000004, 0xB424, 0, jump);
  EXPECT_EQ(jump.target, 4u);
  EXPECT_EQ(jump.condition, ControlFlowCondition::kBoolConstant);
  EXPECT_EQ(jump.bool_index, 9u);
  EXPECT_TRUE(jump.condition_value);
  // alloc of 2 interpolators (kind 2 in bits 41-42); opcode 12.
  DecodedAlloc alloc;
  ParseAlloc(0x00000002, 0xC400, 0, true, alloc);
  EXPECT_EQ(alloc.kind, AllocKind::kInterpolators);
  EXPECT_EQ(alloc.size, 2u);
}

// vfetch r3 from r2.y through fetch constant 5 selector 1, format 57,
// signed, stride 3, offset 4.
constexpr uint32_t kVertexFetchSlot[3] = {0x42503040, 0x00391688, 0x00000403};
// tfetch2D r5 from r4.xy through fetch constant 7, mag filter linear,
// aniso 4, LOD bias -1/16.
constexpr uint32_t kTextureFetchSlot[3] = {0x10785081, 0x10101688, 0x000041FC};

TEST(RawWords, Fetches) {
  uint32_t none[3] = {};
  DecodedVertexFetch vfetch;
  EXPECT_TRUE(ParseVertexFetch(kVertexFetchSlot, none, vfetch));
  EXPECT_EQ(vfetch.operands[0].index, 2u);
  EXPECT_EQ(vfetch.operands[0].components[0], 1u);
  EXPECT_EQ(vfetch.operands[1].index, 16u);
  EXPECT_EQ(vfetch.result.index, 3u);
  EXPECT_EQ(vfetch.result.write_mask, 0xFu);
  EXPECT_EQ(vfetch.data_format, 57u);
  EXPECT_TRUE(vfetch.is_signed);
  EXPECT_EQ(vfetch.stride_words, 3u);
  EXPECT_EQ(vfetch.offset_words, 4);

  DecodedTextureFetch tfetch;
  ParseTextureFetch(kTextureFetchSlot, tfetch);
  EXPECT_EQ(std::string(tfetch.name), "tfetch2D");
  EXPECT_EQ(tfetch.operands[0].index, 4u);
  EXPECT_EQ(tfetch.operands[0].component_count, 2u);
  EXPECT_EQ(tfetch.operands[0].components[1], 1u);
  EXPECT_EQ(tfetch.operands[1].index, 7u);
  EXPECT_EQ(tfetch.result.index, 5u);
  EXPECT_EQ(tfetch.mag_filter, 1u);
  EXPECT_EQ(tfetch.aniso_filter, 4u);
  EXPECT_EQ(tfetch.lod_bias, -0.0625f);
}

// mulsc r1.x = c3.w * r6.x: the constant is w2 bits 0-7 (3) with the w of
// source 3's swizzle field 3 (0: (0 + 3) mod 4) and the register's x from
// field 0; register 6 = bits 2-5 from w1 (0x04), bit 1 from w2 bit 29 (set)
// and bit 0 from w0 bit 26 (clear: row 42).  Scalar mask x, destination r1.
constexpr uint32_t kMulscSlot[3] = {0xA8100100, 0x00000004, 0x22000003};

TEST(RawWords, ScalarConstantOperation) {
  DecodedAluInstruction alu;
  ParseAluInstruction(kMulscSlot, ShaderType::kVertex, alu);
  EXPECT_EQ(alu.scalar_opcode, 42u);
  ASSERT_EQ(alu.scalar_operand_count, 2u);
  EXPECT_EQ(alu.scalar_operands[0].source, OperandSource::kFloatConstant);
  EXPECT_EQ(alu.scalar_operands[0].index, 3u);
  EXPECT_EQ(alu.scalar_operands[0].components[0], 3u);  // field 3 = 0: (0 + 3) mod 4
  EXPECT_EQ(alu.scalar_operands[1].source, OperandSource::kRegister);
  EXPECT_EQ(alu.scalar_operands[1].index, 6u);
  EXPECT_EQ(alu.scalar_operands[1].components[0], 0u);
  EXPECT_EQ(alu.scalar_result.index, 1u);
  EXPECT_EQ(alu.scalar_result.write_mask, 1u);
}

// The words above as whole programs translate into valid modules.
TEST(RawWords, TranslateIntoValidModules) {
  SpirvShaderTranslator::Features features(false);
  features.spirv_version_word = 0x00010300;
  std::vector<uint32_t> pixel;
  for (const uint32_t* slot : {kExecEndSlot, kMadSlot, kExportSlot}) {
    pixel.insert(pixel.end(), slot, slot + 3);
  }
  test::TranslationResult result = test::Translate(ShaderType::kPixel, pixel, 0, features);
  EXPECT_TRUE(result.valid);
  EXPECT_EQ(test::ValidateSpirv(result.words, features.spirv_version_word), "");

  // exece at slot 1 of three: vfetch, tfetch and mulsc, the sequence bits
  // 01 01 00 (fetch, fetch, ALU) in bits 16-21.
  std::vector<uint32_t> vertex = {0x00053001, 0x00002000, 0x00000000};
  for (const uint32_t* slot : {kVertexFetchSlot, kTextureFetchSlot, kMulscSlot}) {
    vertex.insert(vertex.end(), slot, slot + 3);
  }
  auto shader = test::AnalyzedShader(ShaderType::kVertex, vertex);
  EXPECT_EQ(shader->vertex_bindings().size(), 1u);
  EXPECT_EQ(shader->texture_bindings().size(), 1u);
  result = test::Translate(ShaderType::kVertex, vertex, 0, features);
  EXPECT_TRUE(result.valid);
  EXPECT_EQ(test::ValidateSpirv(result.words, features.spirv_version_word), "");
}

}  // namespace
}  // namespace duv::graphics
