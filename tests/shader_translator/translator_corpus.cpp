/*
 * Assembles small vertex and pixel shader programs as 32-bit microcode words and returns them with
 * a name and a shader type, as input for exercising a shader translator. A builder adds clauses to
 * its own Program in execution order, finishes with an unconditional ExecEnd that exports a
 * register (position for vertex, color for pixel), and calls Build for the words. TranslatorCorpus
 * runs the builders that take a type once per shader type, then appends a pixel-only kill program
 * and two ready-made title shaders. Nothing is shared between builders, but within one the order
 * of calls matters, because jump, call and loop targets are clause indices.
 */
#include "translator_corpus.h"

#include "microcode_assembler.h"
#include "title_microcode.h"

namespace duv::graphics::test {

namespace {

using namespace ucode_asm;

// These are export destinations, not registers. They go in the same vector_dest field as register
// numbers, so 0 means color 0 only when is_export is also set; without the flag the instruction
// would write register 0.
constexpr uint32_t kExportColor0 = 0;
constexpr uint32_t kExportPosition = 62;

Instruction ExportColor(uint32_t reg) {
  // No vector_opcode is named, so the default of AluFields applies. The register to export is
  // given as both of the first two operands.
  return Alu({.vector_dest = kExportColor0,
              .vector_mask = 0xF,
              .is_export = true,
              .sources = {R(reg), R(reg), R(0)}});
}

Instruction ExportPosition(uint32_t reg) {
  return Alu({.vector_dest = kExportPosition,
              .vector_mask = 0xF,
              .is_export = true,
              .sources = {R(reg), R(reg), R(0)}});
}

// Every vector opcode with a scalar opcode beside it, in execs of six.
std::vector<uint32_t> EveryAluOpcode(ShaderType type) {
  // One index i drives the opcodes, registers, masks and swizzles, so the output is the same on
  // each run. Registers 1 and 2 are operands as well as destinations, so later instructions can
  // read what earlier ones wrote.
  Program program;
  std::vector<Instruction> group;
  // Six is the largest group that any builder here hands to Exec. The empty check avoids adding an
  // exec with no instructions if the last group was already flushed.
  auto flush = [&]() {
    if (!group.empty()) program.Exec(group);
    group.clear();
  };
  for (uint32_t i = 0; i < 51; ++i) {
    // Vector opcodes 0 to 29 wrap around while the scalar opcode goes on to 50, so i = 35 pairs
    // vector 5 with scalar 35.
    uint32_t vector = i % 30;
    // Scalar opcode 41 is never emitted: i = 41 uses 40 again, this time with vector opcode 11
    // instead of 10.
    uint32_t scalar = i == 41 ? 40 : i;
    AluFields fields{.vector_opcode = vector,
                     .vector_dest = 1 + i % 4,
                     .vector_mask = 0xF,
                     .scalar_opcode = scalar,
                     .scalar_dest = 5,
                     .scalar_mask = 1u << (i % 4),
                     .sources = {R(1, "xyzw"), C(i % 8, "yzwx"), R(2, "wzyx")}};
    // Scalar opcodes 42 to 47 take a constant and a register through fields of their own and keep
    // the four-component third operand. For example, 43 reads constant 3 and register 7. The
    // others get a third operand with one component for odd i and two for even i.
    if (scalar >= 42 && scalar <= 47) {
      fields.scalar_constant = 3;
      fields.scalar_register = 6 + (scalar & 1);
    } else {
      fields.sources[2] = R(2, i % 2 ? "x" : "wz");
    }
    if (i % 5 == 0) fields.vector_saturate = true;
    group.push_back(Alu(fields));
    if (group.size() == 6) flush();
  }
  // 51 instructions make eight groups of six with three left over; without this call those three
  // would be lost.
  flush();
  // The kind of alloc has to match the shader type, as the export after it does.
  program.Add(Alloc(type == ShaderType::kPixel ? AllocKind::kInterpolators : AllocKind::kPosition));
  program.ExecEnd({type == ShaderType::kPixel ? ExportColor(1) : ExportPosition(1)});
  return program.Build();
}

// Covers the predicate on single instructions, on whole execs and on both at once, then execs
// conditional on bool constants. Registers 2 and 3 are written under the predicate in the first
// exec and read by the later conditional ones, so their values depend on the path taken.
std::vector<uint32_t> Predication(ShaderType type) {
  Program program;
  program.Exec({Alu({.vector_opcode = 20,
                     .vector_dest = 1,
                     .vector_mask = 1,
                     .sources = {C(0), C(1), R(0)}}),
                Alu({.vector_opcode = 0,
                     .vector_dest = 2,
                     .vector_mask = 0xF,
                     .sources = {R(1), C(2), R(0)},
                     .is_predicated = true,
                     .predicate_condition = true}),
                Alu({.vector_opcode = 1,
                     .vector_dest = 2,
                     .vector_mask = 0x3,
                     .sources = {R(2), C(2), R(0)},
                     .is_predicated = true,
                     .predicate_condition = true}),
                Alu({.vector_opcode = 1,
                     .vector_dest = 3,
                     .vector_mask = 0x3,
                     .sources = {R(2), C(2), R(0)},
                     .is_predicated = true,
                     .predicate_condition = false}),
                Alu({.scalar_opcode = 27,
                     .scalar_dest = 4,
                     .scalar_mask = 1,
                     .sources = {R(0), R(0), R(2, "x")}})});
  program.ExecIf(IfPredicate(true), {Alu({.vector_opcode = 0,
                                          .vector_dest = 1,
                                          .vector_mask = 0xF,
                                          .sources = {R(1), R(2), R(0)}})});
  // Same condition and body as the exec before, but the instruction carries the predicate too, so
  // the condition is stated at both levels.
  program.ExecIf(IfPredicate(true), {Alu({.vector_opcode = 0,
                                          .vector_dest = 1,
                                          .vector_mask = 0xF,
                                          .sources = {R(1), R(2), R(0)},
                                          .is_predicated = true,
                                          .predicate_condition = true})});
  program.ExecIf(IfPredicate(false), {Alu({.vector_opcode = 1,
                                           .vector_dest = 1,
                                           .vector_mask = 0xF,
                                           .sources = {R(1), R(3), R(0)}})});
  program.ExecIf(IfBool(3, true), {Alu({.vector_opcode = 0,
                                        .vector_dest = 1,
                                        .vector_mask = 0xF,
                                        .sources = {R(1), C(3), R(0)}})});
  // Repeats the previous exec exactly, which puts two neighbouring clauses under one condition
  // (bool 3 true).
  program.ExecIf(IfBool(3, true), {Alu({.vector_opcode = 0,
                                        .vector_dest = 1,
                                        .vector_mask = 0xF,
                                        .sources = {R(1), C(3), R(0)}})});
  // Spells out the control flow opcode through the options instead of ExecIf, here to run when
  // bool 200 is false.
  program.Exec(
      {Alu({.vector_opcode = 0,
            .vector_dest = 1,
            .vector_mask = 0xF,
            .sources = {R(1), C(3), R(0)}})},
      {.opcode = ControlFlowOpcode::kBoolExec, .bool_index = 200, .condition_value = false});
  // This end is conditional on bool 7 being true. The unconditional one after it gives the program
  // an end for the other value, and exports register 2 instead of 1 so the two outcomes differ.
  program.ExecEnd(
      {type == ShaderType::kPixel ? ExportColor(1) : ExportPosition(1)},
      {.opcode = ControlFlowOpcode::kBoolExecEnd, .bool_index = 7, .condition_value = true});
  program.ExecEnd({type == ShaderType::kPixel ? ExportColor(2) : ExportPosition(2)});
  return program.Build();
}

// Two nested loops adding an aL-relative constant and writing an
// aL-relative register.
std::vector<uint32_t> NestedLoops(ShaderType type) {
  Program program;
  // 0: exec; 1: loop start (outer) skip to 7; 2: loop start (inner) skip to 5;
  // 3: exec body; 4: loop end inner to 3; 5: loop end outer to 2;
  // 6: nop; 7: exece.
  program.Exec({Alu({.vector_opcode = 1,
                     .vector_dest = 1,
                     .vector_mask = 0xF,
                     .sources = {R(0), C(0, "xxxx"), R(0)}})});
  // Targets count clauses from 0, one per call on program. The outer loop skips to 6, the closing
  // ExecEnd; the inner loop skips to 5, the outer LoopEnd, so that skipping it still advances the
  // outer loop. Adding or removing a clause means renumbering these and the LoopEnd targets.
  program.Add(LoopStart(0, 6));
  program.Add(LoopStart(1, 5, true));
  // The relative flag is set on a named copy because C and R are called here with just an index.
  // constant_relative_a0 stays unset in the instruction, unlike in AddressRegister, which leaves
  // the loop index as the base.
  AluSource relative_constant = C(4);
  relative_constant.relative = true;
  AluSource relative_register = R(8);
  relative_register.relative = true;
  program.Exec({Alu({.vector_opcode = 0,
                     .vector_dest = 1,
                     .vector_mask = 0xF,
                     .sources = {R(1), relative_constant, R(0)}}),
                Alu({.vector_opcode = 0,
                     .vector_dest = 9,
                     .vector_dest_relative = true,
                     .vector_mask = 0xF,
                     .sources = {relative_register, R(1), R(0)}})});
  // Each end goes back to the clause just after its own start: 3 is the body, 2 is the inner
  // LoopStart. The inner loop is therefore started afresh on each pass of the outer one.
  program.Add(LoopEnd(1, 3));
  program.Add(LoopEnd(0, 2, true, true));
  program.ExecEnd({type == ShaderType::kPixel ? ExportColor(1) : ExportPosition(1)});
  return program.Build();
}

// Bool 0 picks one of two execs: when true, clause 1 jumps to 4 and skips 2 and 3; when false, 2
// runs and the jump at 3 passes over 4. Both paths meet at the call in 5.
std::vector<uint32_t> JumpsAndCalls(ShaderType type) {
  Program program;
  // 0: exec; 1: cjmp b0 -> 4; 2: exec; 3: jmp -> 5; 4: exec; 5: call 8;
  // 6: (pred) jmp -> 9; 7: exece; 8: ret; 9: exece.
  program.Exec({Alu(
      {.vector_opcode = 0, .vector_dest = 1, .vector_mask = 0xF, .sources = {C(0), C(1), R(0)}})});
  program.Add(Jump(4, IfBool(0, true)));
  program.Exec({Alu(
      {.vector_opcode = 0, .vector_dest = 1, .vector_mask = 0xF, .sources = {R(1), C(1), R(0)}})});
  program.Add(Jump(5));
  program.Exec({Alu({.vector_opcode = 1,
                     .vector_dest = 1,
                     .vector_mask = 0xF,
                     .scalar_opcode = 29,
                     .scalar_dest = 2,
                     .scalar_mask = 1,
                     .sources = {R(1), C(1), R(0, "x")}})});
  // Taken when bool 1 is false: control goes to the Return at 8 and comes back to 6. Clause 8 sits
  // behind the ExecEnd at 7, so it is reached only through this call.
  program.Add(Call(8, IfBool(1, false)));
  // With the predicate false, this goes to the second ExecEnd at 9, which exports register 2;
  // otherwise 7 ends the program with register 1.
  program.Add(Jump(9, IfPredicate(false)));
  program.ExecEnd({type == ShaderType::kPixel ? ExportColor(1) : ExportPosition(1)});
  program.Add(Return());
  program.ExecEnd({type == ShaderType::kPixel ? ExportColor(2) : ExportPosition(2)});
  return program.Build();
}

// Uses one relative constant operand, based at constant 10, in two instructions that set
// constant_relative_a0: first as the left operand, then as the right one. Different instructions
// come before each of them, so their order is part of what is covered.
std::vector<uint32_t> AddressRegister(ShaderType type) {
  Program program;
  AluSource relative = C(10);
  relative.relative = true;
  // The zero mask means that this instruction writes no component of register 1, so the next one
  // is the first to fill it.
  program.Exec({Alu({.vector_opcode = 29,
                     .vector_dest = 1,
                     .vector_mask = 0,
                     .sources = {C(0), C(0), R(0)}}),
                Alu({.vector_opcode = 0,
                     .vector_dest = 1,
                     .vector_mask = 0xF,
                     .constant_relative_a0 = true,
                     .sources = {relative, C(1), R(0)}}),
                Alu({.scalar_opcode = 23,
                     .scalar_dest = 2,
                     .scalar_mask = 1,
                     .sources = {R(0), R(0), C(2, "xy")}}),
                Alu({.vector_opcode = 0,
                     .vector_dest = 2,
                     .vector_mask = 0xF,
                     .constant_relative_a0 = true,
                     .sources = {R(1), relative, R(0)}})});
  // These two clauses carry no instructions; they stand between the exec and the end so that
  // control flow has to pass through them.
  program.Add(ControlFlowNop());
  program.Add(Skip());
  program.ExecEnd({type == ShaderType::kPixel ? ExportColor(2) : ExportPosition(2)});
  return program.Build();
}

// Uses the clean bool opcodes and the predicated exec opcodes, given explicitly in the exec
// options.
std::vector<uint32_t> CleanBoolExecs(ShaderType type) {
  Program program;
  program.Exec(
      {Alu({.vector_opcode = 0,
            .vector_dest = 1,
            .vector_mask = 0xF,
            .sources = {C(0), C(1), R(0)}})},
      {.opcode = ControlFlowOpcode::kBoolExecClean, .bool_index = 255, .condition_value = true});
  program.Exec({Alu({.vector_opcode = 0,
                     .vector_dest = 1,
                     .vector_mask = 0xF,
                     .sources = {C(0), C(1), R(0)}})},
               {.opcode = ControlFlowOpcode::kPredExec, .condition_value = true});
  // Three ends in a row: the first applies if bool 128 is false, the second if the predicate is
  // true, and the last always. Without the unconditional one, some inputs would run past the last
  // clause.
  program.ExecEnd({type == ShaderType::kPixel ? ExportColor(1) : ExportPosition(1)},
                  {.opcode = ControlFlowOpcode::kBoolExecCleanEnd,
                   .bool_index = 128,
                   .condition_value = false});
  program.ExecEnd({type == ShaderType::kPixel ? ExportColor(1) : ExportPosition(1)},
                  {.opcode = ControlFlowOpcode::kPredExecEnd, .condition_value = true});
  program.ExecEnd({type == ShaderType::kPixel ? ExportColor(1) : ExportPosition(1)});
  return program.Build();
}

// Takes no shader type because it always exports color, and it is listed only as a pixel shader.
// Vector opcodes 24 to 27 go in one exec and scalar opcodes 35 to 39 in the next.
std::vector<uint32_t> Kills() {
  Program program;
  std::vector<Instruction> group;
  for (uint32_t v = 24; v <= 27; ++v) {
    group.push_back(Alu(
        {.vector_opcode = v, .vector_dest = 1, .vector_mask = 0, .sources = {R(0), C(0), R(0)}}));
  }
  program.Exec(group);
  // Needed because Exec gets the whole group: without it the second exec would repeat the four
  // vector instructions.
  group.clear();
  for (uint32_t s = 35; s <= 39; ++s) {
    group.push_back(Alu({.scalar_opcode = s,
                         .scalar_dest = 1,
                         .scalar_mask = 1,
                         .sources = {R(0), R(0), R(0, "y")}}));
  }
  program.Exec(group);
  program.ExecEnd({ExportColor(1)});
  return program.Build();
}

// Copies the array into a vector of its own. The count is in 32-bit words, not bytes.
std::vector<uint32_t> Words(const uint32_t* words, size_t count) {
  return std::vector<uint32_t>(words, words + count);
}

// Vertex fetches of every vertex format (full and mini), the texture
// instructions, and memory exports of two eM registers at an alloc and at
// the end.
std::vector<uint32_t> FetchesAndExports(ShaderType type) {
  Program program;
  // The loop below indexes this table with i up to 15, so the table length and the loop bound must
  // change together.
  constexpr uint32_t kFormats[] = {6, 7, 16, 17, 25, 26, 31, 32, 33, 34, 35, 36, 37, 38, 57, 2};
  std::vector<Instruction> group;
  // Fields vary with different periods so that their combinations differ. For i = 9: format 34,
  // result register 3, swizzle "zy1_", fetch constant 54, stride 1, offset -1, signed with full
  // range, index rounded, not mini.
  for (uint32_t i = 0; i < 16; ++i) {
    VertexFetchFields f;
    f.address_register = 1;
    f.result_register = 2 + i % 4;
    f.result_swizzle = i % 3 ? "xyzw" : "zy1_";
    f.data_format = kFormats[i];
    f.fetch_constant = i * 6;
    f.stride_words = i % 4;
    // The cast comes before the subtraction so that it is done in signed arithmetic: i % 3 == 0
    // gives -1 rather than wrapping around.
    f.offset_words = int32_t(i % 3) - 1;
    f.is_signed = i % 2;
    f.signed_full_range = i % 4 == 1;
    f.is_integer = i % 5 == 0;
    f.is_index_rounded = i % 3 == 0;
    f.exp_adjust = int32_t(i % 3) - 1;
    // Makes the last fetch of each group of four a mini one, so it always follows three full
    // fetches in the same exec.
    f.is_mini = i % 4 == 3;
    group.push_back(VertexFetch(f));
    if (group.size() == 4) {
      program.Exec(group);
      group.clear();
    }
  }
  const FetchOpcode texture_opcodes[] = {FetchOpcode::kSetTexLOD,    FetchOpcode::kSetGradientH,
                                         FetchOpcode::kGetGradients, FetchOpcode::kGetWeights,
                                         FetchOpcode::kGetBCF,       FetchOpcode::kTextureFetch};
  // The 16 vertex fetches fill four groups exactly, so group is empty here and this exec holds
  // just the six texture instructions.
  for (uint32_t i = 0; i < 6; ++i) {
    TextureFetchFields f;
    f.opcode = texture_opcodes[i];
    f.dimension = TextureDimension(i % 4);
    f.coordinate_register = 2;
    f.result_register = 3;
    group.push_back(TextureFetch(f));
  }
  program.Exec(group);
  // Emits the same three exports twice. The first set is followed by a memory export alloc, the
  // second by the end of the program, so both ways of closing a set of exports occur.
  for (uint32_t pass = 0; pass < 2; ++pass) {
    program.Exec({Alu({.vector_opcode = 11,
                       .vector_dest = 32,
                       .vector_mask = 0xF,
                       .is_export = true,
                       .sources = {R(1, "xxxx"), C(0), C(1)}}),
                  Alu({.vector_dest = 33,
                       .vector_mask = 0xF,
                       .is_export = true,
                       .sources = {R(2), R(2), R(0)}}),
                  Alu({.vector_dest = 34,
                       .vector_mask = 0xF,
                       .is_export = true,
                       .sources = {R(3), R(3), R(0)}})});
    if (pass == 0) program.Add(Alloc(AllocKind::kMemoryExport, 1));
  }
  program.ExecEnd({type == ShaderType::kPixel ? ExportColor(2) : ExportPosition(2)});
  return program.Build();
}

// Texture fetches of every dimension in each level-of-detail mode (computed,
// explicit, register LOD and gradients), with offsets, unnormalized
// coordinates, filter overrides and each volume filter, and getCompTexLOD.
std::vector<uint32_t> TextureSampling(ShaderType type) {
  Program program;
  std::vector<Instruction> group;
  // The LOD and gradient setters come first because fetches below read those values through
  // use_register_lod and use_register_gradients.
  group.push_back(TextureFetch({.opcode = FetchOpcode::kSetTexLOD, .coordinate_register = 1}));
  group.push_back(TextureFetch({.opcode = FetchOpcode::kSetGradientH, .coordinate_register = 1}));
  group.push_back(TextureFetch({.opcode = FetchOpcode::kSetGradientV, .coordinate_register = 2}));
  program.Exec(group);
  group.clear();
  for (uint32_t i = 0; i < 24; ++i) {
    TextureFetchFields f;
    f.dimension = TextureDimension(i % 4);
    // 5 and 32 share no factor, so the 24 fetches use 24 different constants; i = 7 gives 35 % 32
    // = 3.
    f.fetch_constant = (i * 5) % 32;
    f.coordinate_register = 1 + i % 2;
    f.result_register = 3;
    f.result_swizzle = i % 6 == 5 ? "x01w" : i % 6 == 4 ? "zy__" : "xyzw";
    f.unnormalized_coordinates = i % 5 == 2;
    f.mag_filter = i % 4;
    f.min_filter = (i / 2) % 4;
    f.mip_filter = (i / 3) % 4;
    f.aniso_filter = i % 8;
    // Changes once per full turn of the four dimensions, so each dimension has met all four values
    // by i = 15.
    f.vol_mag_filter = (i / 4) % 4;
    f.vol_min_filter = (i + 1) % 4;
    // The period of 3 against the dimensions' 4 pairs both settings with each dimension within 12
    // steps.
    f.use_computed_lod = i % 3 != 1;
    f.use_register_lod = i % 4 == 1;
    // i % 6 == 3 alone hits only odd i (3, 9, 15, 21), which means dimensions 1 and 3. The second
    // test adds 4, 11 and 18, bringing in dimensions 0 and 2.
    f.use_register_gradients = i % 6 == 3 || i % 7 == 4;
    f.lod_bias_sixteenths = int32_t(i % 5) - 2;
    f.offset_x_halves = int32_t(i % 3) - 1;
    f.offset_y_halves = i % 2;
    f.offset_z_halves = int32_t(i % 4) - 2;
    group.push_back(TextureFetch(f));
    if (group.size() == 4) {
      program.Exec(group);
      group.clear();
    }
  }
  // One query per dimension, alternating between constants 30 and 31. The fetches above already
  // used both, at i = 6 and i = 19, so a constant here is shared by instructions of different
  // dimensions.
  for (uint32_t i = 0; i < 4; ++i) {
    group.push_back(TextureFetch({.opcode = FetchOpcode::kGetCompTexLOD,
                                  .dimension = TextureDimension(i),
                                  .result_register = 4,
                                  .result_swizzle = "x___",
                                  .fetch_constant = 30 + i % 2}));
  }
  program.Exec(group);
  program.ExecEnd({type == ShaderType::kPixel ? ExportColor(3) : ExportPosition(3)});
  return program.Build();
}

}  // namespace

// Returns 19 programs in a fixed order: eight per shader type, vertex first, then the three single
// ones. The type stored in an entry is the one its builder was given, so it agrees with the
// exports in the words.
std::vector<CorpusProgram> TranslatorCorpus() {
  std::vector<CorpusProgram> corpus;
  for (ShaderType type : {ShaderType::kVertex, ShaderType::kPixel}) {
    const char* suffix = type == ShaderType::kVertex ? " (vertex)" : " (pixel)";
    // The std::string is needed because a literal and a const char* can't be added. The suffix
    // keeps the names of the two variants apart.
    corpus.push_back({std::string("every ALU opcode") + suffix, type, EveryAluOpcode(type)});
    corpus.push_back({std::string("predication") + suffix, type, Predication(type)});
    corpus.push_back({std::string("nested loops") + suffix, type, NestedLoops(type)});
    corpus.push_back({std::string("jumps and calls") + suffix, type, JumpsAndCalls(type)});
    corpus.push_back({std::string("address register") + suffix, type, AddressRegister(type)});
    corpus.push_back({std::string("clean bool execs") + suffix, type, CleanBoolExecs(type)});
    corpus.push_back({std::string("fetches and exports") + suffix, type, FetchesAndExports(type)});
    corpus.push_back({std::string("texture sampling") + suffix, type, TextureSampling(type)});
  }
  corpus.push_back({"kills", ShaderType::kPixel, Kills()});
  // std::size counts the elements of the array, which is the word count that Words expects; it
  // would not compile on a plain pointer.
  corpus.push_back({"title vertex shader", ShaderType::kVertex,
                    Words(tamba::image::kVertexShaderMicrocode,
                          std::size(tamba::image::kVertexShaderMicrocode))});
  corpus.push_back(
      {"title pixel shader", ShaderType::kPixel,
       Words(tamba::image::kPixelShaderMicrocode, std::size(tamba::image::kPixelShaderMicrocode))});
  return corpus;
}

}  // namespace duv::graphics::test
