// The translation driver's walk, the module frame's shape and damaged
// microcode: what a translation contains, which steps run in which order,
// and which errors mark a translation invalid.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "duv/graphics/shader_translator.h"
#include "duv/log_capture.h"
#include "microcode_assembler.h"
#include "translator_test_util.h"

namespace duv::graphics {
namespace {

using namespace ucode_asm;
using Translator = SpirvShaderTranslator;

// Records the steps the driver calls.
class RecordingTranslator : public ShaderTranslator {
 public:
  // Entries are appended and never removed here, not even by the reset step, so the list runs on
  // over several translations until a test clears it.
  std::vector<std::string> calls;
  // Stays 0 until a translation reaches its begin step, so a non-zero value also shows that the
  // driver got that far.
  uint32_t seen_register_count = 0;
  // Grows in step with the "alu" entries of `calls`: index n is the mask handed to the n-th ALU
  // instruction in emission order, counted across execs.
  std::vector<uint8_t> alu_masks;

 protected:
  // The base has a reset of its own that this override would otherwise replace, so it has to be
  // called; without it, state of the previous translation could reach the next.
  void ResetTranslation() override {
    ShaderTranslator::ResetTranslation();
    calls.push_back("reset");
  }
  // The count is sampled at this step, after the reset and before any instruction is emitted, so a
  // test sees the value that holds when emission starts.
  void BeginTranslation() override {
    seen_register_count = register_count();
    calls.push_back("begin");
  }
  // Keeps the length of the list and not its contents. Control-flow instructions are packed in
  // pairs, so an odd program shows up rounded up: three added instructions give "prepare 4".
  void PrepareControlFlow(std::vector<uint64_t> instructions) override {
    calls.push_back("prepare " + std::to_string(instructions.size()));
  }
  // The driver calls this for branch targets and not for every instruction, so the entry in the
  // log tells which instructions were recognised as labels.
  void EmitLabel(uint32_t i) override { calls.push_back("label " + std::to_string(i)); }
  void BeginControlFlowInstruction(uint32_t i) override {
    calls.push_back("cf " + std::to_string(i));
  }
  void EndControlFlowInstruction(uint32_t i) override {
    calls.push_back("end " + std::to_string(i));
  }
  void EmitExecBegin(const DecodedExec&) override { calls.push_back("exec"); }
  void EmitExecEnd(const DecodedExec&) override { calls.push_back("exec end"); }
  void EmitJump(const DecodedJump&) override { calls.push_back("jump"); }
  // The mask is what the driver passes in, stored unchanged; bit n stands for eMn, as the export
  // test below shows with eM1 and the value 2.
  void EmitAluInstruction(const DecodedAluInstruction&, uint8_t mask) override {
    calls.push_back("alu");
    alu_masks.push_back(mask);
  }
  // Four fixed, distinct bytes stand in for a module, so that a test can recognise them in the
  // translation and tell that the driver stored this result unaltered.
  std::vector<uint8_t> FinishTranslation() override {
    calls.push_back("finish");
    return {1, 2, 3, 4};
  }
  void AfterTranslation() override { calls.push_back("after"); }
};

// Instruction 0 jumps to 2, so "label 2" comes right before "cf 2" and no other label appears. The
// skip yields its cf and end entries with nothing between. The fourth instruction is the padding
// of the second pair; the walk visits it although the program ended at instruction 2.
TEST(TranslationDriver, StepOrderWithLabelsAndSkip) {
  Program program;
  program.Add(Jump(2));                                                              // 0
  program.Add(Skip());                                                               // 1
  program.ExecEnd({Alu({.vector_opcode = 0, .vector_dest = 1, .vector_mask = 1})});  // 2
  auto shader = test::AnalyzedShader(ShaderType::kPixel, program.Build());
  RecordingTranslator translator;
  Shader::Translation& translation = shader->TranslationFor(0);
  EXPECT_TRUE(translator.TranslateAnalyzedShader(translation));
  std::vector<std::string> expected = {
      "reset", "begin", "prepare 4", "cf 0",     "jump",  "end 0", "cf 1",  "end 1",  "label 2",
      "cf 2",  "exec",  "alu",       "exec end", "end 2", "cf 3",  "end 3", "finish", "after"};
  // Comparing the whole list pins the order and also rules out extra steps, which separate checks
  // for single entries would let through.
  EXPECT_EQ(translator.calls, expected);
  EXPECT_TRUE(translation.is_translated);
  EXPECT_EQ(translation.translated_binary, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// Having no instructions and having no analysis are different cases: an analysed shader without
// words still runs the frame steps and succeeds, while a shader that was not analysed is refused.
TEST(TranslationDriver, EmptyShaderAndUnanalysedShader) {
  auto empty = test::AnalyzedShader(ShaderType::kVertex, {});
  RecordingTranslator translator;
  EXPECT_TRUE(translator.TranslateAnalyzedShader(empty->TranslationFor(0)));
  EXPECT_EQ(translator.calls,
            (std::vector<std::string>{"reset", "begin", "prepare 0", "finish", "after"}));

  // Three zero words are room for one pair of control-flow instructions, so the refusal below
  // can't be put down to an empty program. The shader is constructed directly, not through
  // test::AnalyzedShader.
  std::vector<uint32_t> words = {0, 0, 0};
  SpirvShader unanalysed(ShaderType::kPixel, 1, words.data(), words.size(), false);
  Shader::Translation& translation = unanalysed.TranslationFor(0);
  // Drops the five entries of the empty shader's translation; otherwise the check for an empty
  // list would fail whatever the driver did.
  translator.calls.clear();
  EXPECT_FALSE(translator.TranslateAnalyzedShader(translation));
  // Not even "reset" is logged, so the refusal has to come before the first step and leaves the
  // translator's state alone.
  EXPECT_TRUE(translator.calls.empty());
  EXPECT_FALSE(translation.is_translated);
}

// The relative source r9 does not raise the analysed count: with r1 as the highest register
// addressed directly, the shader reports 1 + 1 = 2. A relative index can land on other registers
// at run time, so the translator works with all 64 instead.
TEST(TranslationDriver, DynamicRegisterCountOfTheBase) {
  AluSource relative = R(9);
  relative.relative = true;
  Program program;
  program.ExecEnd({Alu({.vector_opcode = 0,
                        .vector_dest = 1,
                        .vector_mask = 1,
                        .sources = {relative, R(0), R(0)}})});
  auto shader = test::AnalyzedShader(ShaderType::kPixel, program.Build());
  EXPECT_EQ(shader->register_count(), 2u);
  RecordingTranslator translator;
  translator.TranslateAnalyzedShader(shader->TranslationFor(0));
  EXPECT_EQ(translator.seen_register_count, 64u);
}

// The first exec writes nothing, then exports to 34 (eM1), then writes r1; a second exec follows.
// The expected masks are 0, 0, 2 and the value the analysis holds for the second exec.
TEST(TranslationDriver, ExportDataWritesJoinTheMaskWithinAnExec) {
  Program program;
  program.Exec({Alu({.vector_opcode = 0, .vector_dest = 1, .vector_mask = 0}),
                Alu({.vector_opcode = 0, .vector_dest = 34, .vector_mask = 0xF, .is_export = true}),
                Alu({.vector_opcode = 0, .vector_dest = 1, .vector_mask = 1})});
  program.ExecEnd({Alu({.vector_opcode = 0, .vector_dest = 1, .vector_mask = 1})});
  auto shader = test::AnalyzedShader(ShaderType::kVertex, program.Build());
  RecordingTranslator translator;
  translator.TranslateAnalyzedShader(shader->TranslationFor(0));
  // The indices 0 to 3 below need four entries, so a wrong count has to stop the test here.
  ASSERT_EQ(translator.alu_masks.size(), 4u);
  EXPECT_EQ(translator.alu_masks[0], 0);
  // The exporting instruction itself still gets 0: the mask tells what was written before an
  // instruction, and its own export joins for the next one.
  EXPECT_EQ(translator.alu_masks[1], 0);
  EXPECT_EQ(translator.alu_masks[2], 1u << 1);  // eM1 written by the instruction before
  // Index 1 is the ExecEnd, the second control-flow instruction. At its first ALU instruction the
  // driver's mask has to agree with the analysis, so the expected value is read from there and not
  // written out.
  EXPECT_EQ(translator.alu_masks[3], shader->memexport_cf_masks()[1].pending);
}

// The guest chooses how many modifications of a shader are translated; an
// unsupported export is reported once for the shader, by its analysis.
TEST(TranslationDriver, UnsupportedExportIsLoggedOncePerShader) {
  // The capture must exist before the shader is analysed, since the analysis is what writes the
  // message.
  ScopedLogCapture capture;
  Program program;
  program.ExecEnd({Alu({.vector_opcode = 0, .vector_dest = 1, .vector_mask = 0xF}),
                   Alu({.vector_dest = 62, .vector_mask = 0xF, .is_export = true}),  // oPos
                   Alu({.vector_dest = 0, .vector_mask = 0xF, .is_export = true})});
  auto shader = test::AnalyzedShader(ShaderType::kPixel, program.Build());
  Translator translator(Translator::Features(true));
  // Three register counts give three modifications, and so three separate translations of one
  // shader. All of them are valid: the unsupported export is reported but does not spoil the
  // module.
  for (uint32_t registers : {2u, 3u, 4u}) {
    EXPECT_TRUE(
        test::Translate(translator, *shader, translator.DefaultPixelShaderModification(registers))
            .valid);
  }
  // A fourth translation, under a modification not used so far, goes through a translator that
  // emits nothing itself, so a message logged by the shared driver would show up as well.
  RecordingTranslator recording;
  recording.TranslateAnalyzedShader(shader->TranslationFor(7));
  // The full list of error texts is compared, so one repetition during any of the four
  // translations fails the test just as a different wording would.
  EXPECT_EQ(capture.Texts("gpu", spdlog::level::err),
            std::vector<std::string>{
                "ShaderTranslator::ParseAluInstruction: Unsupported write to export 62"});
}

// One damaged program with the message its translation must report first; `name` is printed with a
// failed check to tell the cases apart.
struct DamageCase {
  const char* name;
  std::vector<uint32_t> words;
  const char* error;  // the fatal error expected
};

// Damage must be reported without breaking the output or the translator: the result is marked
// invalid with a fatal error first, the words still form a module that validates, and the same
// translator then handles an intact program.
TEST(TranslatorErrors, DamagedMicrocodeGivesInvalidTranslations) {
  // Vector opcode 0 with scalar opcode 50 is the intact pair, also used for the good program
  // below. A case changes one of the two, so the error can be traced to that half.
  auto alu_program = [](uint32_t vector, uint32_t scalar) {
    Program program;
    program.ExecEnd({Alu({.vector_opcode = vector,
                          .vector_dest = 1,
                          .vector_mask = 0xF,
                          .scalar_opcode = scalar,
                          .scalar_dest = 2,
                          .scalar_mask = 1})});
    return program.Build();
  };
  // A slot is three words. The control-flow pair fills slot 0 and the two ALU instructions slots 1
  // and 2, nine words in all. Cut to five, slot 1 would need words 3 to 5 but the last word left
  // is 4, so the first instruction already fails.
  auto truncated = [] {
    Program program;
    program.ExecEnd({Alu({.vector_opcode = 0, .vector_dest = 1, .vector_mask = 1}),
                     Alu({.vector_opcode = 0, .vector_dest = 1, .vector_mask = 1})});
    std::vector<uint32_t> words = program.Build();
    words.resize(words.size() - 4);  // the last slot and a word are gone
    return words;
  };
  // Scalar opcode 41 lies below the valid 50, so a plain upper limit would not catch it. 31 and 63
  // are the largest values that the 5-bit vector and 6-bit scalar fields can hold.
  DamageCase cases[] = {
      {"vector opcode 30", alu_program(30, 50), "Unknown ALU vector operation"},
      {"vector opcode 31", alu_program(31, 50), "Unknown ALU vector operation"},
      {"scalar opcode 41", alu_program(0, 41), "Unknown ALU scalar operation"},
      {"scalar opcode 63", alu_program(0, 63), "Unknown ALU scalar operation"},
      {"an exec past the end of the microcode", truncated(),
       "Instruction slot 1 of exec 0 lies outside the microcode"},
  };
  for (const DamageCase& c : cases) {
    for (ShaderType type : {ShaderType::kVertex, ShaderType::kPixel}) {
      Translator::Features features(false);
      features.spirv_version_word = 0x00010300;
      // Created anew for each case and shader type, but shared by the damaged and the good
      // translation, so an error left over from the first would make the second invalid.
      Translator translator(features);
      auto shader = test::AnalyzedShader(type, c.words);
      test::TranslationResult result = test::Translate(translator, *shader, 0);
      EXPECT_FALSE(result.valid) << c.name;
      // Has to stop the test when the list is empty, because errors[0] is read next.
      ASSERT_FALSE(result.errors.empty()) << c.name;
      EXPECT_TRUE(result.errors[0].is_fatal) << c.name;
      EXPECT_EQ(result.errors[0].message, c.error) << c.name;
      // The words are stored all the same, and the module is still whole.
      EXPECT_FALSE(result.words.empty()) << c.name;
      // The version must match the one set in the features, as the rules for a valid module depend
      // on it. An empty string means the validator had nothing to report.
      EXPECT_EQ(test::ValidateSpirv(result.words, 0x00010300), "") << c.name;
      // The next translation with the same translator starts clean.
      auto good = test::AnalyzedShader(type, alu_program(0, 50));
      EXPECT_TRUE(test::Translate(translator, *good, 0).valid) << c.name;
    }
  }
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Passes on the words alone and drops the valid flag and the errors; a test that needs those calls
// test::Translate itself. The text checks depend on the names the disassembler prints, such as
// %XeSharedMemory.
std::string Module(ShaderType type, const std::vector<uint32_t>& words, uint64_t modification,
                   const Translator::Features& features) {
  return test::Disassemble(test::Translate(type, words, modification, features).words);
}

// Reads c3 and c7, two constants that are not neighbours, so the tests can tell a packed constant
// array (2 entries) from one indexed by guest number (at least 8). The tests translate it both as
// a vertex and as a pixel shader.
std::vector<uint32_t> AddConstants() {
  Program program;
  program.ExecEnd({Alu({.vector_opcode = 0,
                        .vector_dest = 0,
                        .vector_mask = 0xF,
                        .is_export = true,
                        .sources = {C(3), C(7), R(0)}})});
  return program.Build();
}

// Guest memory is 0x20000000 bytes. A limit of that size needs one buffer; one byte less needs
// two. With 0x0FFFFFFF two buffers fall just short and three would do, yet four are expected: the
// count goes up in powers of two.
TEST(TranslatorModule, GuestMemoryBindingsByRangeLimit) {
  struct Case {
    uint32_t limit;
    // Null means that a single buffer is enough and no array type may be declared.
    const char* array;
  } cases[] = {{0x20000000, nullptr},
               {0x1FFFFFFF, "OpTypeArray %XeSharedMemory %uint_2"},
               {0x0FFFFFFF, "OpTypeArray %XeSharedMemory %uint_4"}};
  for (const Case& c : cases) {
    Translator::Features features(false);
    features.spirv_version_word = 0x00010300;
    features.storage_buffer_range_limit = c.limit;
    std::string text = Module(ShaderType::kPixel, AddConstants(), 0, features);
    if (c.array) {
      EXPECT_TRUE(Contains(text, c.array)) << c.limit;
    } else {
      // The array length is left out of the searched text, so an array of any size fails the
      // check.
      EXPECT_FALSE(Contains(text, "OpTypeArray %XeSharedMemory")) << c.limit;
    }
    EXPECT_TRUE(Contains(text, "OpDecorate %XeSharedMemory Block"));
    EXPECT_TRUE(Contains(text, "StorageBuffer"));
    // The program does not write guest memory, so its buffer is expected to be declared read-only.
    EXPECT_TRUE(Contains(text, "OpMemberDecorate %XeSharedMemory 0 NonWritable"));
  }
}

// Three versions around two changes in SPIR-V: the StorageBuffer class belongs to the core from
// 1.3, before which a storage buffer is a BufferBlock in the Uniform class; from 1.4 float
// controls are core too, and the entry point lists all global variables it uses, not just inputs
// and outputs.
TEST(TranslatorModule, VersionShapes) {
  Translator::Features features(false);
  features.spirv_version_word = 0x00010000;
  std::string v10 = Module(ShaderType::kPixel, AddConstants(), 0, features);
  EXPECT_TRUE(Contains(v10, "OpDecorate %XeSharedMemory BufferBlock"));
  EXPECT_FALSE(Contains(v10, "StorageBuffer"));
  features.spirv_version_word = 0x00010300;
  features.flush_float_denormals = true;
  std::string v13 = Module(ShaderType::kPixel, AddConstants(), 0, features);
  EXPECT_TRUE(Contains(v13, "OpExtension \"SPV_KHR_float_controls\""));
  EXPECT_TRUE(Contains(v13, "OpExecutionMode %main DenormFlushToZero 32"));
  // Two uniform block names side by side occur in an entry point's interface list, so this text
  // stands for that list; a search for one name would also hit its declaration.
  EXPECT_FALSE(Contains(v13, "%xe_uniform_system_constants %xe_uniform"))
      << "below 1.4 the blocks are not in the entry point";
  // The same features object goes on, so flush_float_denormals is still set: the capability must
  // stay while the extension goes.
  features.spirv_version_word = 0x00010400;
  std::string v14 = Module(ShaderType::kPixel, AddConstants(), 0, features);
  EXPECT_FALSE(Contains(v14, "SPV_KHR_float_controls"));
  EXPECT_TRUE(Contains(v14, "OpCapability DenormFlushToZero"));
  EXPECT_TRUE(Contains(v14, "%xe_uniform_system_constants"));
  EXPECT_TRUE(Contains(v14, "OpEntryPoint Fragment %main \"main\" %xe_uniform_system_constants"));
}

// A program that reads registers alone must not declare the constant block at all. When it is
// declared, its binding depends on the stage: 2 for a pixel shader, 1 for a vertex shader.
TEST(TranslatorModule, FloatConstantsOnlyWhenRead) {
  Translator::Features features(false);
  features.spirv_version_word = 0x00010300;
  Program none;
  none.ExecEnd({Alu({.vector_opcode = 0,
                     .vector_dest = 0,
                     .vector_mask = 0xF,
                     .is_export = true,
                     .sources = {R(0), R(1), R(0)}})});
  EXPECT_FALSE(Contains(Module(ShaderType::kPixel, none.Build(), 0, features), "XeFloatConstants"));
  std::string text = Module(ShaderType::kPixel, AddConstants(), 0, features);
  EXPECT_TRUE(Contains(text, "OpDecorate %xe_uniform_float_constants Binding 2"));
  // c3 and c7 take two entries of the array, not the eight that guest numbering up to c7 would
  // need.
  EXPECT_TRUE(Contains(text, "%_arr_v4float_uint_2")) << "two constants, packed";
  text = Module(ShaderType::kVertex, AddConstants(), 0, features);
  EXPECT_TRUE(Contains(text, "OpDecorate %xe_uniform_float_constants Binding 1"));
}

// A translator whose module serialisation fails once, as when memory runs
// out.
class FailingOnceTranslator : public Translator {
 public:
  using Translator::Translator;
  // Set by the test before the call that has to fail, and cleared by that failure, so one setting
  // costs exactly one translation.
  bool fail_next_finish = false;

 protected:
  // Throws in place of the base's finish, after the steps before it have already changed the
  // translator's state. The flag is cleared before the throw, since nothing after it would run.
  std::vector<uint8_t> FinishTranslation() override {
    if (fail_next_finish) {
      fail_next_finish = false;
      throw std::bad_alloc();
    }
    return Translator::FinishTranslation();
  }
};

// An empty pixel shader cut short leaves the translator as it found it: a
// worker's next translation declares its constants and runs its program.
TEST(TranslatorModule, EmptyPixelShaderCutShortLeavesTheNextTranslationWhole) {
  // The expected words come from a second translator with the same features that never failed, so
  // any state left behind by the exception shows as a difference in the words.
  Translator::Features features(true);
  auto reference_shader = test::AnalyzedShader(ShaderType::kPixel, AddConstants());
  Translator reference(features);
  std::vector<uint32_t> expected =
      test::Translate(reference, *reference_shader, reference.DefaultPixelShaderModification(4))
          .words;
  // Two empty results would compare equal, so the reference has to be known to hold a module
  // first.
  ASSERT_FALSE(expected.empty());

  FailingOnceTranslator translator(features);
  // Must come before the EmptyPixelShader call, which is the one to be cut short; the later calls
  // find the flag cleared.
  translator.fail_next_finish = true;
  EXPECT_THROW(translator.EmptyPixelShader(2), std::bad_alloc);
  auto shader = test::AnalyzedShader(ShaderType::kPixel, AddConstants());
  EXPECT_EQ(
      test::Translate(translator, *shader, translator.DefaultPixelShaderModification(4)).words,
      expected);
  // The empty pixel shader itself must also work again after the failure, and after a full
  // translation in between, giving what the reference gives after the same translation.
  EXPECT_EQ(translator.EmptyPixelShader(2), reference.EmptyPixelShader(2));
}

// The argument of EmptyPixelShader selects the execution modes: 2 gives a replaced depth with
// DepthLess, 9 gives early tests and no depth output. Neither module has a guest program to run.
TEST(TranslatorModule, ExecutionModesAndEmptyPixelShader) {
  Translator::Features features(false);
  features.spirv_version_word = 0x00010500;
  Translator translator(features);
  std::string depth_less = test::Disassemble(translator.EmptyPixelShader(2));
  EXPECT_TRUE(Contains(depth_less, "OpEntryPoint Fragment"));
  EXPECT_TRUE(Contains(depth_less, "OriginUpperLeft"));
  EXPECT_TRUE(Contains(depth_less, "DepthReplacing"));
  EXPECT_TRUE(Contains(depth_less, "DepthLess"));
  EXPECT_FALSE(Contains(depth_less, "XeSharedMemory"));
  EXPECT_FALSE(Contains(depth_less, "XeBoolLoopConstants"));
  // No guest control flow means no main loop, in contrast to translated shaders, which keep one
  // even without labels.
  EXPECT_FALSE(Contains(depth_less, "OpLoopMerge"));
  // Generated a second time with the same translator, so this also covers a repeated call.
  EXPECT_EQ(test::ValidateSpirv(translator.EmptyPixelShader(2), 0x00010500), "");
  std::string early = test::Disassemble(translator.EmptyPixelShader(9));
  EXPECT_TRUE(Contains(early, "EarlyFragmentTests"));
  EXPECT_FALSE(Contains(early, "DepthReplacing"));

  // Tessellation of quads with fractional-even spacing.
  uint64_t modification = translator.DefaultVertexShaderModification(4, 5) | (uint64_t{2} << 36);
  std::string tess = Module(ShaderType::kVertex, AddConstants(), modification, features);
  // The shader is still passed as kVertex; the modification alone turns it into a tessellation
  // evaluation shader.
  EXPECT_TRUE(Contains(tess, "OpEntryPoint TessellationEvaluation"));
  EXPECT_TRUE(Contains(tess, "OpExecutionMode %main Quads"));
  EXPECT_TRUE(Contains(tess, "SpacingFractionalEven"));
  EXPECT_TRUE(Contains(tess, "VertexOrderCw"));
  EXPECT_TRUE(Contains(tess, "OpCapability Tessellation"));
}

TEST(TranslatorModule, ControlFlowShapes) {
  Translator::Features features(false);
  features.spirv_version_word = 0x00010300;
  // No labels: no OpPhi and no OpSwitch (a vertex shader, whose epilogue
  // adds no selection of its own, unlike a pixel shader's alpha test).
  std::string plain = Module(ShaderType::kVertex, AddConstants(),
                             Translator(features).DefaultVertexShaderModification(4, 0), features);
  EXPECT_FALSE(Contains(plain, "OpPhi"));
  EXPECT_FALSE(Contains(plain, "OpSwitch"));
  // The main loop stays although nothing jumps back, so a missing label removes the switch and the
  // phi but not the loop.
  EXPECT_TRUE(Contains(plain, "OpLoopMerge"));
  // Two execs on one bool share one selection.
  Program shared;
  shared.ExecIf(IfBool(4), {Alu({.vector_opcode = 0, .vector_dest = 1, .vector_mask = 1})});
  shared.ExecIf(IfBool(4), {Alu({.vector_opcode = 0, .vector_dest = 1, .vector_mask = 1})});
  shared.ExecEnd({Alu({.vector_opcode = 0, .vector_dest = 1, .vector_mask = 1})});
  std::string text = Module(ShaderType::kPixel, shared.Build(), 0, features);
  // The third exec is unconditional and the main loop uses OpLoopMerge, so neither adds to this
  // count. One selection per conditional exec would give 2.
  size_t merges = 0;
  for (size_t at = text.find("OpSelectionMerge"); at != std::string::npos;
       at = text.find("OpSelectionMerge", at + 1)) {
    ++merges;
  }
  EXPECT_EQ(merges, 1u);
  // A label without any jump or loop: the continue value is -1.
  Program labelled;
  // The call names instruction 2, which makes it a label and brings in the switch, though the
  // program has neither a jump nor a loop.
  labelled.Add(Call(2));
  labelled.Add(Return());
  labelled.ExecEnd({Alu({.vector_opcode = 0, .vector_dest = 1, .vector_mask = 1})});
  text = Module(ShaderType::kPixel, labelled.Build(), 0, features);
  EXPECT_TRUE(Contains(text, "OpCopyObject %int %int_n1"));
  EXPECT_TRUE(Contains(text, "OpSwitch"));
}

// Control flow after the program's end never runs: its loop-backs and jumps
// are no incoming edges of the continue block, and the module stays valid.
TEST(TranslatorModule, BranchesAfterTheEndAreDropped) {
  // Instructions 2 to 4 follow the ExecEnd at 1. The conditional jump at 3 leads back to 1, a
  // place that does run, so an edge from it would reach live code if it were not dropped.
  Program program;
  program.Exec({Alu({.vector_opcode = 0, .vector_dest = 1, .vector_mask = 1})});     // 0
  program.ExecEnd({Alu({.vector_opcode = 0, .vector_dest = 1, .vector_mask = 1})});  // 1
  program.Add(LoopEnd(0, 0));                                                        // 2
  program.Add(Jump(1, IfBool(3)));                                                   // 3
  program.Add(LoopStart(1, 40));                                                     // 4
  for (uint32_t version : {0x00010300u, 0x00010500u}) {
    Translator::Features features(false);
    features.spirv_version_word = version;
    for (ShaderType type : {ShaderType::kVertex, ShaderType::kPixel}) {
      test::TranslationResult result = test::Translate(type, program.Build(), 0, features);
      EXPECT_TRUE(result.valid);
      EXPECT_EQ(test::ValidateSpirv(result.words, version), "");
    }
  }
}

// An exec on a predicate condition that is still open after a jump on the
// same condition: its instructions never run, yet a fetch that writes only
// constants still lands inside a block, and the module stays valid.
TEST(TranslatorModule, ExecOnTheConditionOfAJumpBeforeIt) {
  // If the jump's condition holds, control goes to 2 and passes over the exec; if it does not
  // hold, the exec's own condition, being the same, fails as well. The code still has to be
  // emitted in a valid block.
  Program program;
  program.Add(Jump(2, IfPredicate(false)));  // 0
  program.ExecIf(IfPredicate(false),         // 1
                 {VertexFetch({.result_register = 4, .result_swizzle = "01_0", .is_mini = true}),
                  Alu({.vector_opcode = 0, .vector_dest = 1, .vector_mask = 1})});
  program.ExecEnd({Alu({.vector_opcode = 0, .vector_dest = 1, .vector_mask = 1})});  // 2
  for (uint32_t version : {0x00010300u, 0x00010500u}) {
    Translator::Features features(false);
    features.spirv_version_word = version;
    for (ShaderType type : {ShaderType::kVertex, ShaderType::kPixel}) {
      test::TranslationResult result = test::Translate(type, program.Build(), 0, features);
      EXPECT_TRUE(result.valid);
      EXPECT_EQ(test::ValidateSpirv(result.words, version), "");
    }
  }
}

// The pixel interface by depth handling and path.
TEST(TranslatorModule, PixelInterfaceByDepthHandlingAndPath) {
  // Three paths are compared: a shader with its own depth, one without, and the interlocked path
  // that keeps colour and depth in memory. Their inputs and outputs differ, so the checks look for
  // built-ins and variables by name.
  Translator::Features features(false);
  features.spirv_version_word = 0x00010300;
  Program depth_writer;
  depth_writer.ExecEnd({Alu({.vector_dest = 0,
                             .vector_mask = 0xF,
                             .is_export = true,
                             .sources = {C(0), C(0), R(0)}}),
                        Alu({.vector_dest = 61,
                             .vector_mask = 0xF,
                             .is_export = true,
                             .sources = {C(1), C(1), R(0)}})});
  // The depth handling sits from bit 46 of the modification upwards; the value 2 is added on top
  // of the defaults for four registers.
  uint64_t handling2 = Translator(features).DefaultPixelShaderModification(4) | uint64_t{2} << 46;
  // A shader writing its own depth runs per pixel: no sample index.
  std::string own = Module(ShaderType::kPixel, depth_writer.Build(), handling2, features);
  EXPECT_FALSE(Contains(own, "gl_SampleID"));
  EXPECT_TRUE(Contains(own, "BuiltIn FragDepth"));
  // Without a depth write it runs per sample and writes the float24 depth.
  std::string plain = Module(ShaderType::kPixel, AddConstants(), handling2, features);
  EXPECT_TRUE(Contains(plain, "BuiltIn SampleId"));
  EXPECT_TRUE(Contains(plain, "OpCapability SampleRateShading"));
  EXPECT_TRUE(Contains(plain, "BuiltIn FragCoord"));
  // The empty pixel shader with depth handling 3: position, sample index and
  // depth, no colour.
  Translator translator(features);
  std::string empty = test::Disassemble(translator.EmptyPixelShader(3));
  EXPECT_TRUE(Contains(empty, "BuiltIn FragCoord"));
  EXPECT_TRUE(Contains(empty, "BuiltIn SampleId"));
  EXPECT_TRUE(Contains(empty, "BuiltIn FragDepth"));
  EXPECT_FALSE(Contains(empty, "xe_out_fragment_data"));
  // Interlock below SPIR-V 1.3: the memory is a BufferBlock in the Uniform
  // class and not in the interface list; from 1.4 it is a StorageBuffer in
  // the list.  A depth writer takes the late form.
  for (uint32_t version : {0x00010000u, 0x00010500u}) {
    // A copy, so that the version change stays within this pass of the loop.
    Translator::Features f = features;
    f.spirv_version_word = version;
    Translator interlocked(f);
    // A setting of the translator and not of the features or the modification, so it has to be
    // made before the shader is translated.
    interlocked.interlocked_render_target_emulation = true;
    auto shader = test::AnalyzedShader(ShaderType::kPixel, AddConstants());
    std::string text = test::Disassemble(
        test::Translate(interlocked, *shader, interlocked.DefaultPixelShaderModification(4)).words);
    size_t entry = text.find("OpEntryPoint");
    // Cuts out the entry point's line up to its newline. The variable's declaration also contains
    // %xe_edram, so a search of the whole text could not show whether the interface lists it.
    std::string entry_line = text.substr(entry, text.find('\n', entry) - entry);
    if (version < 0x00010300) {
      EXPECT_TRUE(Contains(text, "OpDecorate %XeEdram BufferBlock"));
      EXPECT_TRUE(Contains(text, "%_ptr_Uniform_XeEdram"));
      EXPECT_FALSE(Contains(entry_line, "%xe_edram"));
    } else {
      EXPECT_TRUE(Contains(text, "OpDecorate %XeEdram Block"));
      EXPECT_TRUE(Contains(text, "%_ptr_StorageBuffer_XeEdram"));
      EXPECT_TRUE(Contains(entry_line, "%xe_edram"));
    }
    EXPECT_TRUE(Contains(text, "OpMemberDecorate %XeEdram 0 Coherent"));
    EXPECT_TRUE(Contains(text, "BuiltIn SampleMask"));
    // The colour goes to the memory buffer on this path, so no fragment output may be declared for
    // it.
    EXPECT_FALSE(Contains(text, "xe_out_fragment_data"));
    auto late = test::AnalyzedShader(ShaderType::kPixel, depth_writer.Build());
    std::string late_text = test::Disassemble(
        test::Translate(interlocked, *late, interlocked.DefaultPixelShaderModification(4)).words);
    // Late form: the interlock begins after the translated shader, so after
    // the store of the exported depth into its variable.
    size_t begin = late_text.find("OpBeginInvocationInterlockEXT");
    size_t depth_store = late_text.find("OpStore %xe_var_fragment_depth");
    // Both positions must be found before they are compared: npos is the largest value, so an
    // absent begin would otherwise count as lying after the store.
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(depth_store, std::string::npos);
    EXPECT_LT(depth_store, begin);
  }
}

}  // namespace
}  // namespace duv::graphics
