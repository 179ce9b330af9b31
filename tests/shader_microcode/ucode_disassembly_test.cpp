// Disassembly text, character for character: small shaders as a whole, then
// the pieces whose spacing and defaults are easy to get wrong.
#include "duv/graphics/ucode_disassembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duv/graphics/shader.h"
#include "microcode_assembler.h"

namespace duv::graphics {
namespace {

using namespace ucode_asm;

// Compares disassembly with expected text, spaces included, because the column layout is part of
// the output. Disassemble sends a whole program through Shader::AnalyzeUcode with an empty folder
// argument and also checks that the caller's buffer and the text kept by the shader are the same.
// The later tests go below that level: they parse single instruction slots, or fill decoded
// structures by hand, and pass them to the Write functions. Their case tables carry the input
// beside the exact line it must give.
std::string Disassemble(ShaderType type, const std::vector<uint32_t>& words) {
  Shader shader(type, 0x1234, words.data(), words.size(), false);
  duv::string::StringBuffer text;
  EXPECT_TRUE(shader.AnalyzeUcode(text, "").ok);
  EXPECT_EQ(shader.ucode_disassembly(), text.to_string());
  return text.to_string();
}

// Control flow is packed two instructions to a slot, so instruction n prints as slot n / 2, half n
// % 2: the alloc, number 5, is 2.1. Eight of them fill slots 0 to 3, and the first ALU instruction
// therefore sits in slot 4.
TEST(MicrocodeDisassembly, ControlFlow) {
  Program p;
  p.Add(LoopStart(3, 4, true));  // 0
  p.Exec({Alu(
      {.vector_opcode = 0, .vector_dest = 1, .vector_mask = 0xF, .sources = {R(2), C(3)}})});  // 1
  p.Add(Jump(6, IfBool(17, false)));                                                           // 2
  // The jump and the call share target 6, and its label is still printed once.
  p.Add(Call(6, IfPredicate(false)));                                                          // 3
  // The loop end points back at number 1, the first instruction of the body, so "label L1" comes
  // after the loop line and not before it.
  p.Add(LoopEnd(3, 1, true, false));                                                           // 4
  p.Add(Alloc(AllocKind::kInterpolators));                                                     // 5
  p.Add(Return());                                                                             // 6
  // An ALU instruction with default fields has nothing to show in either half and prints as nop.
  p.ExecEnd({Alu({})});                                                                        // 7
  EXPECT_EQ(Disassemble(ShaderType::kVertex, p.Build()),
            "/*    0.0 */       loop i3, L4, Repeat=true\n"
            "                label L1\n"
            "/*    0.1 */       exec\n"
            "/*    4   */          add r1, r2, c3\n"
            "/*    1.0 */       cjmp !b17, L6\n"
            "/*    1.1 */ (!p0) call L6\n"
            "                label L4\n"
            "/*    2.0 */ (!p0) endloop i3, L1\n"
            "/*    2.1 */       alloc interpolators\n"
            "                label L6\n"
            "/*    3.0 */       ret\n"
            "/*    3.1 */       exece\n"
            "/*    5   */          nop\n");
}

TEST(MicrocodeDisassembly, FetchesAluAndExports) {
  // With constants_absolute set on the instruction that uses it, this source prints as
  // c_abs[1+aL].
  AluSource relative_constant = C(1);
  relative_constant.relative = true;
  Program p;
  // The mini fetch is given a fetch constant of 40 and a stride of 9, yet its line shows neither,
  // nor a source register: only what belongs to the mini fetch itself is printed. In the texture
  // fetch, 8 sixteenths print as LODBias=0.5 and offsets of 1 and -1 halves as 0.5 and -0.5.
  p.Exec({VertexFetch({.result_register = 1, .data_format = 38, .stride_words = 3}),
          VertexFetch({.result_register = 2,
                       .result_swizzle = "xy01",
                       .fetch_constant = 40,
                       .data_format = 37,
                       .is_mini = true,
                       .stride_words = 9,
                       .offset_words = 3}),
          Serialized(TextureFetch({.coordinate_register = 1,
                                   .coordinate_swizzle = "xy",
                                   .result_register = 3,
                                   .fetch_constant = 2,
                                   .min_filter = kTextureFilterLinear,
                                   .lod_bias_sixteenths = 8,
                                   .offset_x_halves = 1,
                                   .offset_y_halves = -1}))});
  // In the second instruction the vector half writes x and y and the scalar half z. Nobody writes
  // w, and the relative flag on an export turns it into a constant 0, which the vector half shows
  // as o0.xy_0. The kill in the third has an empty mask and is printed all the same, with its
  // result as r0._.
  p.ExecEnd({Alu({.vector_opcode = 1,
                  .vector_dest = kExportPosition,
                  .vector_mask = 0xF,
                  .is_export = true,
                  .sources = {R(1), C(0)}}),
             Alu({.vector_dest = 0,
                  .vector_mask = 0b0011,
                  .scalar_opcode = 22,
                  .scalar_dest_relative = true,  // export: the rest becomes 0
                  .scalar_mask = 0b0100,
                  .is_export = true,
                  .sources = {R(1), R(1), R(5, "z")}}),
             Alu({.vector_opcode = 25,
                  .constants_absolute = true,
                  .sources = {R(2), relative_constant},
                  .is_predicated = true,
                  .predicate_condition = false})});
  EXPECT_EQ(Disassemble(ShaderType::kVertex, p.Build()),
            "/*    0.0 */       exec\n"
            "/*    1   */          vfetch_full r1, r0.x, vf95, "
            "DataFormat=FMT_32_32_32_32_FLOAT, Stride=3\n"
            "/*    2   */          vfetch_mini r2.xy01, Offset=3, DataFormat=FMT_32_32_FLOAT\n"
            "/*    3   */          serialize\n"
            "                      tfetch2D r3, r1.xy, tf2, MinFilter=linear, LODBias=0.5, "
            "OffsetX=0.5, OffsetY=-0.5\n"
            "/*    0.1 */       exece\n"
            "/*    4   */          mul oPos, r1, c0\n"
            "/*    5   */          max o0.xy_0, r1, r1\n"
            "              +       rsq o0.__z_, r5.z\n"
            "/*    6   */    (!p0) kill_gt r0._, r2, c_abs[1+aL]\n");
}

TEST(MicrocodeDisassembly, ExecLines) {
  struct Case {
    const char* what;
    DecodedExec exec;
    const char* text;
  };
  // Builds the two raw words: bit 15 of the first is the yield flag, and the opcode starts at bit
  // 12 of the second. In the extra bits 0x400 is the condition. 0x200 marks a clean predicate for
  // the plain and predicated forms, but for the bool forms it is the top bit of the constant
  // number, which starts at bit 2.
  auto exec = [](ControlFlowOpcode op, uint32_t word_b_extra, bool yields) {
    DecodedExec e;
    ParseExec(yields ? 0x8000 : 0, (static_cast<uint32_t>(op) << 12) | word_b_extra, 0, e);
    return e;
  };
  // For the bool forms 0x400 | 0x200 therefore means "on true, constant 128", since 0x200 >> 2 is
  // 128, and cleanness follows from the opcode alone. The prefix column is six characters wide:
  // "(!p0) " and " (p0) " fill it exactly, and an unconditional line has six spaces.
  const Case cases[] = {
      {"unconditional, clean", exec(ControlFlowOpcode::kExec, 0x200, false), "      exec\n"},
      {"unconditional yield comes right after the name",
       exec(ControlFlowOpcode::kExecEnd, 0x200, true), "      exece Yield=true\n"},
      {"the predicate prefix takes the place of the spaces",
       exec(ControlFlowOpcode::kPredExec, 0x600, false), " (p0) exec\n"},
      {"bool constant with yield, never clean for opcode 3",
       exec(ControlFlowOpcode::kBoolExec, 3 << 2, true),
       "      cexec !b3, Yield=true    // PredicateClean=false\n"},
      {"clean bool constant exec on true",
       exec(ControlFlowOpcode::kBoolExecCleanEnd, 0x400 | 0x200, false), "      cexece b128\n"},
      {"unclean predicated exec", exec(ControlFlowOpcode::kPredExecEnd, 0, false),
       "(!p0) exece    // PredicateClean=false\n"},
      {"opcode 4 is never clean", exec(ControlFlowOpcode::kBoolExecEnd, 0x400 | 0x200, false),
       "      cexece b128    // PredicateClean=false\n"},
      {"opcode 13 is always clean", exec(ControlFlowOpcode::kBoolExecClean, 0, false),
       "      cexec !b0\n"},
  };
  for (const Case& c : cases) {
    std::string text;
    WriteExecText(c.exec, text);
    EXPECT_EQ(text, c.text) << c.what;
  }
}

TEST(MicrocodeDisassembly, ResultAndOperandText) {
  // A written component may be a constant instead of a source channel: 0, 1, 0 in x, y, z print as
  // digits, and the unwritten w as an underscore.
  DecodedResult constants;
  constants.target = ResultTarget::kRegister;
  constants.index = 4;
  constants.write_mask = 0b0111;
  constants.components[0] = kComponentZero;
  constants.components[1] = kComponentOne;
  constants.components[2] = kComponentZero;
  // All four components are written in their own order, so the swizzle is left out.
  DecodedResult export_data;
  export_data.target = ResultTarget::kExportData;
  export_data.index = 2;
  export_data.write_mask = 0xF;
  DecodedResult relative;
  relative.target = ResultTarget::kRegister;
  relative.index = 7;
  relative.addressing = AddressingMode::kALRelative;
  // Bit 0 of the mask is x and bit 3 is w, so 0b1001 gives "x__w".
  relative.write_mask = 0b1001;

  // An absolute constant puts its index in brackets even without relative addressing.
  DecodedOperand abs_constant;
  abs_constant.source = OperandSource::kFloatConstant;
  abs_constant.index = 7;
  abs_constant.is_absolute = true;
  // The source is left at its default, a register. One component prints as one letter and is not
  // repeated to four.
  DecodedOperand negated_relative;
  negated_relative.index = 3;
  negated_relative.addressing = AddressingMode::kALRelative;
  negated_relative.is_negated = true;
  negated_relative.component_count = 1;
  negated_relative.components[0] = kComponentW;
  DecodedOperand a0_constant;
  a0_constant.source = OperandSource::kFloatConstant;
  a0_constant.index = 9;
  a0_constant.addressing = AddressingMode::kA0Relative;
  // Only y is changed from the default order, and then all four letters are printed: xxzw.
  a0_constant.components[1] = kComponentX;

  struct Case {
    std::string text;
    const char* expected;
  };
  auto result = [](const DecodedResult& r) {
    std::string s;
    WriteResultText(r, s);
    return s;
  };
  auto operand = [](const DecodedOperand& o) {
    std::string s;
    WriteOperandText(o, s);
    return s;
  };
  const Case cases[] = {
      {result(constants), "r4.010_"},
      {result(export_data), "eM2"},
      {result(relative), "r[7+aL].x__w"},
      {operand(abs_constant), "c_abs[7]"},
      {operand(negated_relative), "-r[3+aL].w"},
      {operand(a0_constant), "c[9+a0].xxzw"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.text, c.expected);
}

TEST(MicrocodeDisassembly, FetchPieces) {
  // ParseVertexFetch takes a second group of three words besides the instruction. The vertex cases
  // here are all full fetches, and zeros serve for it.
  const uint32_t zeros[3] = {};
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    bool texture;
    const char* text;
  };
  // Turns either kind of slot into a vector, so vertex and texture cases fit in one table.
  auto slot = [](Slot s) { return std::vector<uint32_t>(s.begin(), s.end()); };
  // Fetch constants print counted down from 95: field 95 is vf0 and field 0 is vf95. The prefetch
  // count is stored one lower than printed, so 2 gives 3. The signed fields scale as -1 / 16 =
  // -0.0625 for the LOD bias and -16 / 2 = -8 for the offset. A field at its default value is not
  // printed.
  const Case cases[] = {
      {"fetch constant 95 prints vf0; rounding, signs, prefetch",
       slot(VertexFetchSlot({.result_register = 1,
                             .fetch_constant = 95,
                             .prefetch_count = 2,
                             .is_signed = true,
                             .is_integer = true,
                             .is_index_rounded = true,
                             .exp_adjust = -1})),
       false,
       "         vfetch_full r1, r0.x, vf0, RoundIndex=true, ExpAdjust=-1, Signed=true, "
       "NumFormat=integer, PrefetchCount=3\n"},
      {"a format without a name is written as its number",
       slot(VertexFetchSlot({.result_register = 1, .data_format = 5})), false,
       "         vfetch_full r1, r0.x, vf95, DataFormat=5\n"},
      {"1D fetch: no OffsetY even when set",
       slot(TextureFetchSlot({.dimension = TextureDimension::k1D,
                              .coordinate_swizzle = "z",
                              .offset_x_halves = 2,
                              .offset_y_halves = 3})),
       true, "         tfetch1D r0, r0.z, tf0, OffsetX=1\n"},
      {"every non-default texture field, in order",
       slot(TextureFetchSlot({.dimension = TextureDimension::kCube,
                              .fetch_valid_only = false,
                              .unnormalized_coordinates = true,
                              .mag_filter = 0,
                              .min_filter = 1,
                              .mip_filter = 2,
                              .aniso_filter = 0,
                              .vol_mag_filter = 0,
                              .vol_min_filter = 1,
                              .use_computed_lod = false,
                              .use_register_lod = true,
                              .use_register_gradients = true,
                              .lod_bias_sixteenths = -1,
                              .offset_z_halves = -16,
                              .is_predicated = true,
                              .predicate_condition = true})),
       true,
       "    (p0) tfetchCube r0, r0.xyz, tf0, FetchValidOnly=false, "
       "UnnormalizedTextureCoords=true, MagFilter=point, MinFilter=linear, MipFilter=basemap, "
       "AnisoFilter=disabled, VolMagFilter=point, VolMinFilter=linear, UseComputedLOD=false, "
       "UseRegisterLOD=true, UseRegisterGradients=true, LODBias=-0.0625, OffsetZ=-8\n"},
      {"anisotropic filter 5 is max16to1", slot(TextureFetchSlot({.aniso_filter = 5})), true,
       "         tfetch2D r0, r0.xy, tf0, AnisoFilter=max16to1\n"},
      {"anisotropic filter 6 has no name: its number", slot(TextureFetchSlot({.aniso_filter = 6})),
       true, "         tfetch2D r0, r0.xy, tf0, AnisoFilter=6\n"},
      {"anisotropic filter 7 is keep, the default", slot(TextureFetchSlot({.aniso_filter = 7})),
       true, "         tfetch2D r0, r0.xy, tf0\n"},
      {"setGradientH has no result",
       slot(TextureFetchSlot({.opcode = FetchOpcode::kSetGradientH, .coordinate_register = 3})),
       true, "         setGradientH r3.xyz\n"},
  };
  for (const Case& c : cases) {
    std::string text;
    // The flag picks the parser, because the words alone do not say in this table which kind of
    // fetch they hold.
    if (c.texture) {
      DecodedTextureFetch fetch;
      ParseTextureFetch(c.words.data(), fetch);
      WriteTextureFetchText(fetch, text);
    } else {
      DecodedVertexFetch fetch;
      ParseVertexFetch(c.words.data(), zeros, fetch);
      WriteVertexFetchText(fetch, text);
    }
    EXPECT_EQ(text, c.text) << c.what;
  }
}

TEST(MicrocodeDisassembly, AluHalves) {
  struct Case {
    const char* what;
    AluFields fields;
    ShaderType type;
    const char* text;
  };
  // The default vector half is max with mask 0. It is dropped when it writes no export, and the
  // scalar half then takes the first line. As an export it must stay, as the second case shows.
  // When both halves print, the second line carries the plus sign. Opcodes without a name are
  // printed with their result but no operands.
  const Case cases[] = {
      {"a vector nop leaves one line without the plus marker",
       {.scalar_opcode = 19,
        .scalar_dest = 2,
        .scalar_mask = 1,
        .sources = {R(0), R(0), C(4, "y")}},
       ShaderType::kPixel,
       "         rcp r2.x___, c4.y\n"},
      {"an interpolator export of max with mask 0 still shows",
       {.vector_dest = 0, .is_export = true},
       ShaderType::kVertex,
       "         max o0._, r0, r0\n"},
      {"saturated halves and the scalar-constant operands",
       {.vector_opcode = 16,
        .vector_dest = 1,
        .vector_mask = 0b0111,
        .vector_saturate = true,
        .scalar_opcode = 44,
        .scalar_dest = 3,
        .scalar_mask = 0b1000,
        .scalar_saturate = true,
        .sources = {R(1), C(2)},
        .scalar_constant = 5,
        .scalar_constant_component = 'z',
        .scalar_register = 6,
        .scalar_register_component = 'y'},
       ShaderType::kPixel,
       "         dp3_sat r1.xyz_, r1, c2\n"
       "              +       addsc_sat r3.___w, c5.z, r6.y\n"},
      {"unknown opcodes are written by their row names",
       {.vector_opcode = 30,
        .vector_dest = 1,
        .vector_mask = 1,
        .scalar_opcode = 57,
        .scalar_dest = 1,
        .scalar_mask = 2},
       ShaderType::kPixel,
       "         opcode_30 r1.x___\n"
       "              +       opcode_57 r1._y__\n"},
  };
  for (const Case& c : cases) {
    DecodedAluInstruction alu;
    // The type is part of decoding, not only of printing: export 0 of a vertex shader becomes o0.
    // The temporary slot lives until the end of this statement.
    ParseAluInstruction(AluSlot(c.fields).data(), c.type, alu);
    std::string text;
    WriteAluText(alu, text);
    EXPECT_EQ(text, c.text) << c.what;
  }
}

TEST(MicrocodeDisassembly, SlotNumbersWidenPastFourDigits) {
  struct Case {
    uint32_t slot;
    const char* control_flow;
    const char* instruction;
  };
  // Numbers are padded to four digits, and a longer one pushes the rest to the right and is not
  // cut. The instruction prefix has two blanks where the control-flow prefix has ".1", so both
  // have the same length for the same slot.
  const Case cases[] = {
      {12, "/*   12.1 */ ", "/*   12   */ "},
      {1234, "/* 1234.1 */ ", "/* 1234   */ "},
      {12345, "/* 12345.1 */ ", "/* 12345   */ "},
  };
  for (const Case& c : cases) {
    std::string cf, instruction;
    WriteControlFlowPrefix(c.slot, 1, cf);
    WriteInstructionPrefix(c.slot, instruction);
    EXPECT_EQ(cf, c.control_flow);
    EXPECT_EQ(instruction, c.instruction);
  }
}

TEST(MicrocodeDisassembly, SkipLeavesItsPrefixOpen) {
  // Packed directly, without Program, since no exec clause is wanted. The skip prints its prefix
  // but neither text nor line end, so the prefix of the nop follows on the same line.
  std::vector<uint32_t> words = PackControlFlow({Skip(), ControlFlowNop()});
  EXPECT_EQ(Disassemble(ShaderType::kPixel, words), "/*    0.0 */ /*    0.1 */       cnop\n");
}

TEST(MicrocodeDisassembly, RenderTargetFormatNames) {
  struct Case {
    uint32_t format;
    const char* name;
  };
  // 8 and 11 are gaps between named formats and 16 lies past the last one; the three must give
  // kUnknown and not a neighbour's name.
  const Case color[] = {{0, "k_8_8_8_8"},
                        {3, "k_2_10_10_10_FLOAT"},
                        {7, "k_16_16_16_16_FLOAT"},
                        {8, "kUnknown"},
                        {10, "k_2_10_10_10_AS_10_10_10_10"},
                        {11, "kUnknown"},
                        {12, "k_2_10_10_10_FLOAT_AS_16_16_16_16"},
                        {15, "k_32_32_FLOAT"},
                        {16, "kUnknown"}};
  for (const Case& c : color)
    EXPECT_STREQ(ColorRenderTargetFormatName(c.format), c.name);
  // The value 2 is the first one past the named depth formats.
  const Case depth[] = {{0, "kD24S8"}, {1, "kD24FS8"}, {2, "kUnknown"}};
  for (const Case& c : depth)
    EXPECT_STREQ(DepthRenderTargetFormatName(c.format), c.name);
}

}  // namespace
}  // namespace duv::graphics
