// What the analysis learns about a shader: bounds of the control flow,
// labels, registers and constants, bindings, outputs and memory export.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "duv/graphics/shader.h"
#include "duv/log_capture.h"
#include "microcode_assembler.h"

namespace duv::graphics {
namespace {

using namespace ucode_asm;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Builds a shader from words already in host order (the last constructor argument is false) and
// runs the analysis on it. The checks are EXPECT because a fatal ASSERT cannot be used in a
// function that returns a value, so the shader comes back even when analysis fails. Callers often
// pass a temporary from Build(), so afterwards they read only the results the shader holds.
std::unique_ptr<Shader> Analyze(ShaderType type, const std::vector<uint32_t>& words) {
  auto shader = std::make_unique<Shader>(type, 0xABCD, words.data(), words.size(), false);
  duv::string::StringBuffer text;
  EXPECT_TRUE(shader->AnalyzeUcode(text, "").ok);
  EXPECT_TRUE(shader->is_ucode_analyzed());
  return shader;
}

// Flattens the bindings to their indices in list order, so one matcher can check both the
// numbering and the fact that fetches of one constant repeat an index.
std::vector<uint32_t> BindingIndices(const Shader& shader) {
  std::vector<uint32_t> out;
  for (const TextureBinding& b : shader.texture_bindings()) {
    out.push_back(static_cast<uint32_t>(b.binding_index));
  }
  return out;
}

TEST(MicrocodeAnalysis, ControlFlowBounds) {
  {
    SCOPED_TRACE("no words");
    auto shader = Analyze(ShaderType::kPixel, {});
    EXPECT_EQ(shader->cf_pair_count(), 0u);
    EXPECT_THAT(shader->ucode_disassembly(), IsEmpty());
  }
  {
    SCOPED_TRACE("seven words: an exec at address 1 ends the program at slot 1");
    // Two control flow instructions pack into one slot of three words, so slot 1 is words 3 to 5.
    // The exec's address marks where instructions begin, and therefore where control flow must
    // stop: one pair, even though the buffer holds another whole slot.
    std::vector<uint32_t> words = PackControlFlow({Exec({.address = 1, .count = 1}), Return()});
    Slot alu = AluSlot({.vector_opcode = 0, .vector_dest = 3, .vector_mask = 1});
    words.insert(words.end(), alu.begin(), alu.end());
    // The seventh word starts a slot that is not complete. The expected text below has no line for
    // it.
    words.push_back(0xFFFFFFFF);
    auto shader = Analyze(ShaderType::kPixel, words);
    EXPECT_EQ(shader->cf_pair_count(), 1u);
    // The highest register touched is r3, the destination, and the count is that index plus one.
    EXPECT_EQ(shader->register_count(), 4u);
    EXPECT_EQ(shader->ucode_disassembly(),
              "/*    0.0 */       exec\n"
              "/*    1   */          add r3.x___, r0, r0\n"
              "/*    0.1 */       ret\n");
  }
  {
    SCOPED_TRACE("without an exec every whole slot is control flow");
    // Three instructions round up to two slots, six words. With no exec address to bound the
    // control flow, the bound is the number of whole slots in the buffer: 7 / 3 = 2.
    std::vector<uint32_t> words = PackControlFlow({ControlFlowNop(), Return(), Return()});
    words.push_back(0);  // a partial slot is never read
    auto shader = Analyze(ShaderType::kPixel, words);
    EXPECT_EQ(shader->cf_pair_count(), 2u);
  }
  {
    SCOPED_TRACE("an exec of count 0 runs nothing, whatever its sequence says");
    // One instruction fills half a slot. The other half is packed as a no-op, which is why the
    // expected text ends with a cnop line.
    std::vector<uint32_t> words = PackControlFlow({Exec(
        {.opcode = ControlFlowOpcode::kExecEnd, .address = 1, .count = 0, .sequence = 0xFFF})});
    // Placed exactly where the exec points. If the sequence bits were followed despite the zero
    // count, this fetch would add a texture binding and raise the register count to 6.
    Slot fetch = TextureFetchSlot({.result_register = 5});
    words.insert(words.end(), fetch.begin(), fetch.end());
    auto shader = Analyze(ShaderType::kPixel, words);
    EXPECT_EQ(shader->ucode_disassembly(),
              "/*    0.0 */       exece\n"
              "/*    0.1 */       cnop\n");
    EXPECT_TRUE(shader->texture_bindings().empty());
    EXPECT_EQ(shader->register_count(), 0u);
  }
}

TEST(MicrocodeAnalysis, LabelsAreWrittenOncePerTarget) {
  Program p;
  p.Add(Jump(2, IfBool(1)));      // 0
  p.Add(Jump(2, IfPredicate()));  // 1
  p.Add(ControlFlowNop());        // 2: reached by the jumps and by falling through
  p.Add(Call(7));                 // 3: past the end, still a label target
  auto shader = Analyze(ShaderType::kPixel, p.Build());
  // Two jumps to 2 give a single entry, and the targets come out in ascending order.
  EXPECT_THAT(shader->label_targets(), ElementsAre(2u, 7u));
  std::string text = shader->ucode_disassembly();
  // The first and the last occurrence are at the same position, so the label is not repeated for
  // the second jump.
  EXPECT_EQ(text.find("label L2"), text.rfind("label L2"));
  // The program has instructions 0 to 3 only, so there is no line for L7 to stand in front of. It
  // exists in the target list alone.
  EXPECT_EQ(text.find("label L7"), std::string::npos);
}

TEST(MicrocodeAnalysis, RegistersAndConstants) {
  // Used only by the second program below. The first one has no relative operand, so both of its
  // dynamic addressing flags must stay false.
  AluSource relative_register = R(1);
  relative_register.relative = true;
  Program p;
  p.Add(LoopStart(5, 3));
  // Constants are collected without regard to whether the exec would run. The condition's own b40
  // counts as a use, and so do c200 and c255, read by an instruction that writes nothing.
  p.ExecIf(
      IfBool(40),
      {Alu({.vector_opcode = 0, .vector_dest = 9, .vector_mask = 0xF, .sources = {R(7), C(10)}}),
       Alu({.vector_opcode = 11,
            .vector_dest = 2,
            .vector_mask = 0,  // writes nothing: r2 is not counted
            .sources = {R(3), C(200), C(255)}})});
  p.Add(LoopEnd(5, 1));
  // A bool constant that guards a jump is recorded just like one that guards an exec.
  p.Add(Jump(0, IfBool(200)));
  p.ExecEnd({VertexFetch({.address_register = 12, .result_register = 4, .fetch_constant = 30}),
             Alu({.vector_opcode = 0,
                  .vector_dest = 62,
                  .vector_mask = 0,  // nor r62
                  .sources = {R(0), R(0)}})});
  auto shader = Analyze(ShaderType::kVertex, p.Build());
  const ShaderConstantUsage& usage = shader->constant_usage();
  EXPECT_EQ(shader->register_count(), 13u);  // r12, the fetch address
  EXPECT_FALSE(shader->uses_dynamic_register_addressing());
  // One bit per loop constant. The start and the end of the loop both name constant 5, so a single
  // bit is set.
  EXPECT_EQ(usage.loop_bitmap, 1u << 5);
  // Bool constants are stored 32 to a word: 40 = 1 * 32 + 8 and 200 = 6 * 32 + 8, so both land on
  // bit 8 of different words.
  EXPECT_EQ(usage.bool_bitmap[1], 1u << 8);  // b40
  EXPECT_EQ(usage.bool_bitmap[6], 1u << 8);  // b200
  EXPECT_EQ(usage.float_bitmap[0], uint64_t{1} << 10);
  // Float constants are stored 64 to a word: 200 = 3 * 64 + 8 and 255 = 3 * 64 + 63. Together with
  // c10 in word 0 that makes the three counted below.
  EXPECT_EQ(usage.float_bitmap[3], (uint64_t{1} << 8) | (uint64_t{1} << 63));
  EXPECT_EQ(usage.float_count, 3u);
  EXPECT_EQ(usage.vertex_fetch_bitmap[0], 1u << 30);
  EXPECT_FALSE(shader->uses_dynamic_float_addressing());

  Program relative;
  AluSource relative_constant = C(3);
  relative_constant.relative = true;
  relative.ExecEnd({Alu({.vector_opcode = 0,
                         .vector_dest = 1,
                         .vector_mask = 1,
                         .sources = {relative_register, relative_constant}})});
  auto dynamic = Analyze(ShaderType::kPixel, relative.Build());
  EXPECT_TRUE(dynamic->uses_dynamic_register_addressing());
  EXPECT_TRUE(dynamic->uses_dynamic_float_addressing());
  // A relative constant index is not known until the shader runs, so all 256 constants count as
  // used, and each word of the bitmap is full, not just the bit for c3.
  EXPECT_EQ(dynamic->constant_usage().float_count, 256u);
  for (uint64_t word : dynamic->constant_usage().float_bitmap)
    EXPECT_EQ(word, ~uint64_t{0});
  // Relative register addressing only raises its flag. The count still comes from the encoded
  // indices, here r1 as both source and destination.
  EXPECT_EQ(dynamic->register_count(), 2u);
}

TEST(MicrocodeAnalysis, VertexBindings) {
  Program p;
  // A full fetch opens a binding for its constant and sets the stride. A mini fetch that follows
  // is added to that binding as another attribute and takes its fetch constant from there.
  p.Exec({VertexFetch({.result_register = 1, .fetch_constant = 7, .stride_words = 6}),
          // Its own constant bits say 50; it joins constant 7's binding.
          VertexFetch(
              {.result_register = 2, .fetch_constant = 50, .is_mini = true, .offset_words = 3}),
          // Only constants: no attribute, yet the fetch constant is used.
          VertexFetch({.result_register = 3, .result_swizzle = "01_1", .fetch_constant = 20}),
          VertexFetch({.result_register = 4, .fetch_constant = 95, .stride_words = 2})});
  // Constant 7 comes back in a later exec, after another constant has been bound. It must rejoin
  // the first binding as a third attribute, and the stride stays at the 6 words first seen, not
  // 99.
  p.ExecEnd({VertexFetch({.result_register = 5, .fetch_constant = 7, .stride_words = 99})});
  auto shader = Analyze(ShaderType::kVertex, p.Build());
  const auto& bindings = shader->vertex_bindings();
  // Constants 7 and 95 each get a binding. Constant 20 gets none and uses up no index, so 95 is
  // numbered 1.
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(bindings[0].binding_index, 0u);
  EXPECT_EQ(bindings[0].fetch_constant, 7u);
  EXPECT_EQ(bindings[0].stride_words, 6u);
  ASSERT_EQ(bindings[0].attributes.size(), 3u);
  EXPECT_TRUE(bindings[0].attributes[1].is_mini);
  EXPECT_EQ(bindings[0].attributes[1].offset_words, 3);
  EXPECT_EQ(bindings[0].attributes[2].result.index, 5u);
  EXPECT_EQ(bindings[1].binding_index, 1u);
  EXPECT_EQ(bindings[1].fetch_constant, 95u);
  EXPECT_EQ(bindings[1].stride_words, 2u);
  const uint32_t* bitmap = shader->constant_usage().vertex_fetch_bitmap;
  // Usage is tracked apart from bindings: constant 20 sets its bit although it has no attribute.
  // Constant 95 = 2 * 32 + 31 lands on the top bit of word 2.
  EXPECT_EQ(bitmap[0], (1u << 7) | (1u << 20));
  EXPECT_EQ(bitmap[1], 0u);  // the mini fetch's own 50 is not used
  EXPECT_EQ(bitmap[2], 1u << 31);
  EXPECT_EQ(shader->register_count(), 6u);
}

TEST(MicrocodeAnalysis, TextureBindings) {
  Program p;
  p.Exec({TextureFetch({.result_register = 1, .fetch_constant = 5}),
          TextureFetch(
              {.opcode = FetchOpcode::kSetTexLOD, .coordinate_register = 9, .fetch_constant = 8}),
          TextureFetch({.result_register = 2, .fetch_constant = 5}),
          TextureFetch(
              {.opcode = FetchOpcode::kGetWeights, .result_register = 3, .fetch_constant = 2})});
  p.ExecEnd({});
  auto shader = Analyze(ShaderType::kPixel, p.Build());
  // The list has one entry per binding fetch, while the index is per fetch constant: both fetches
  // of 5 share index 0, and constant 2 takes the next one. setTexLOD adds no entry and consumes no
  // index.
  EXPECT_THAT(BindingIndices(*shader), ElementsAre(0u, 0u, 1u));
  ASSERT_EQ(shader->texture_bindings().size(), 3u);
  EXPECT_EQ(shader->texture_bindings()[2].fetch_constant, 2u);
  EXPECT_EQ(shader->texture_bindings()[2].fetch.opcode, FetchOpcode::kGetWeights);
  EXPECT_EQ(shader->register_count(), 10u);  // setTexLOD's coordinate register r9
}

TEST(MicrocodeAnalysis, OutputsKillAndDepth) {
  Program vertex;
  // Export destinations are read according to the shader type: low numbers are interpolators in a
  // vertex shader and color targets in a pixel shader. The two halves of this test check that
  // neither kind leaks into the other.
  vertex.ExecEnd({Alu({.vector_dest = 3, .vector_mask = 0xF, .is_export = true}),
                  Alu({.vector_dest = 15, .vector_mask = 1, .is_export = true}),
                  Alu({.vector_dest = kExportPointSize, .vector_mask = 0b1010, .is_export = true}),
                  Alu({.vector_dest = kExportPosition, .vector_mask = 0xF, .is_export = true}),
                  // Interpolator 7 with nothing written counts as not written.
                  Alu({.vector_dest = 7, .vector_mask = 0, .is_export = true})});
  auto vs = Analyze(ShaderType::kVertex, vertex.Build());
  EXPECT_EQ(vs->interpolators_written(), (1u << 3) | (1u << 15));
  // The mask 0b1010 asks for y and w. Only y survives, which leaves 0b0010.
  EXPECT_EQ(vs->point_size_components_written(), 0b0010u);  // w does not exist
  EXPECT_EQ(vs->color_targets_written(), 0u);
  EXPECT_FALSE(vs->kills_pixels());

  Program pixel;
  pixel.ExecEnd({Alu({.vector_dest = 1, .vector_mask = 0xF, .is_export = true}),
                 Alu({.scalar_opcode = 35 /* kills_eq */, .scalar_dest = 0}),
                 Alu({.vector_dest = kExportDepth, .vector_mask = 1, .is_export = true})});
  auto ps = Analyze(ShaderType::kPixel, pixel.Build());
  EXPECT_EQ(ps->color_targets_written(), 1u << 1);
  EXPECT_TRUE(ps->kills_pixels());
  EXPECT_TRUE(ps->writes_depth());
  EXPECT_EQ(ps->interpolators_written(), 0u);
}

// eA from a stream-constant multiply-add, then eM0.
Instruction ExportAddress(uint32_t stream_constant) {
  // The stream constant is the third operand of a multiply-add. That is the form the analysis can
  // take an index from; the add in ExportAddressWithoutStreamConstantIsLogged yields none.
  return Alu({.vector_opcode = kAluVectorMad,
              .vector_dest = kExportAddress,
              .vector_mask = 0xF,
              .is_export = true,
              .sources = {R(0), R(1), C(stream_constant)}});
}
Instruction ExportData(uint32_t n) {
  // Export data register n becomes bit n in the written and pending masks, so ExportData(2) shows
  // up as 0b100.
  return Alu({.vector_dest = kExportData0 + n, .vector_mask = 0xF, .is_export = true});
}

TEST(MicrocodeAnalysis, MemoryExportFlow) {
  {
    SCOPED_TRACE("exec (writes eM0), exec, exece");
    Program p;
    p.Exec({ExportAddress(4), ExportData(0)});
    p.Exec({Alu({})});
    p.ExecEnd({Alu({})});
    auto shader = Analyze(ShaderType::kVertex, p.Build());
    // There is one mask entry per control flow instruction, padding included: three execs fill two
    // pairs, hence four entries.
    ASSERT_EQ(shader->memexport_cf_masks().size(), 4u);
    EXPECT_EQ(shader->memexport_cf_masks()[0].written, 1u);
    // Pending means written earlier on a path that reaches this instruction and not yet flushed.
    // An exec's own writes are therefore absent from its own pending mask unless a path leads back
    // to it.
    EXPECT_EQ(shader->memexport_cf_masks()[0].pending, 0u);
    EXPECT_EQ(shader->memexport_cf_masks()[1].pending, 1u);
    EXPECT_EQ(shader->memexport_cf_masks()[2].pending, 1u);
    // No alloc follows the write, so it is still outstanding when the program ends.
    EXPECT_EQ(shader->memexport_pending_at_end(), 1u);
    EXPECT_EQ(shader->memexport_data_written(), 1u);
    EXPECT_THAT(shader->memexport_stream_constants(), ElementsAre(4u));
  }
  {
    SCOPED_TRACE("an alloc flushes: the path stops there");
    Program p;
    p.Exec({ExportAddress(4), ExportData(0)});
    p.Add(Alloc(AllocKind::kMemoryExport, 1));
    p.ExecEnd({Alu({})});
    auto shader = Analyze(ShaderType::kVertex, p.Build());
    // The alloc itself still sees the write as pending, since that is what it flushes. Only the
    // instructions after it start from zero.
    EXPECT_EQ(shader->memexport_cf_masks()[1].pending, 1u);
    EXPECT_EQ(shader->memexport_cf_masks()[2].pending, 0u);
    EXPECT_EQ(shader->memexport_pending_at_end(), 0u);
  }
  {
    SCOPED_TRACE("a loop brings the writes back to the exec that made them");
    Program p;
    p.Add(LoopStart(0, 3));                     // 0
    p.Exec({ExportAddress(9), ExportData(2)});  // 1
    p.Add(LoopEnd(0, 1));                       // 2
    p.Add(Alloc(AllocKind::kMemoryExport, 1));  // 3
    p.ExecEnd({Alu({})});                       // 4
    auto shader = Analyze(ShaderType::kVertex, p.Build());
    const auto& masks = shader->memexport_cf_masks();
    // The bit travels from exec 1 to the loop end at 2 and back to 1, so the exec sees its own
    // earlier write. It also falls out of the loop to the alloc at 3, which clears it before 4.
    EXPECT_EQ(masks[1].pending, 0b100u);  // through the loop end
    EXPECT_EQ(masks[2].pending, 0b100u);
    EXPECT_EQ(masks[3].pending, 0b100u);
    EXPECT_EQ(masks[4].pending, 0u);
    EXPECT_EQ(shader->memexport_pending_at_end(), 0u);
  }
}

TEST(MicrocodeAnalysis, ExportAddressWithoutStreamConstantIsLogged) {
  // Must be alive before Analyze runs, because the message is logged during the analysis. Analyze
  // also expects success, so this error is reported without failing the shader.
  ScopedLogCapture capture;
  Program p;
  p.ExecEnd({Alu({.vector_opcode = 0,
                  .vector_dest = kExportAddress,
                  .vector_mask = 0xF,
                  .is_export = true,
                  .sources = {R(0), C(3)}})});
  auto shader = Analyze(ShaderType::kVertex, p.Build());
  EXPECT_THAT(shader->memexport_stream_constants(), IsEmpty());
  EXPECT_THAT(capture.Texts("gpu", spdlog::level::err),
              ElementsAre("ShaderTranslator::GatherAluInstructionInformation: Couldn't extract "
                          "memexport stream constant index"));
}

TEST(MicrocodeAnalysis, InterpolatorMask) {
  Program p;
  // Writing r19 gives 20 registers, more than the 16 interpolators, so in the table below the
  // register count does not narrow the mask.
  p.ExecEnd({Alu({.vector_opcode = 0, .vector_dest = 19, .vector_mask = 1})});
  auto shader = Analyze(ShaderType::kPixel, p.Build());
  ASSERT_EQ(shader->register_count(), 20u);
  struct Case {
    uint32_t program_cntl;
    uint32_t context_misc;
    uint32_t mask;
    uint32_t generated;
  };
  // Bit 18 of the first word turns the generated value on, and the field from bit 8 of the second
  // names the interpolator it replaces. Index 3 clears bit 3: 0xFFFF becomes 0xFFF7. Index 17 is
  // beyond the 16 interpolators, so nothing is cleared and the result is 0xFFFFFFFF, meaning none.
  const Case cases[] = {
      {0, 0, 0xFFFF, 0xFFFFFFFF},
      {1u << 18, 3u << 8, 0xFFF7, 3},
      {1u << 18, 17u << 8, 0xFFFF, 0xFFFFFFFF},
      {0, 3u << 8, 0xFFFF, 0xFFFFFFFF},  // generated values off
  };
  for (const Case& c : cases) {
    // No row expects 0, so a call that left this output untouched would be noticed.
    uint32_t generated = 0;
    EXPECT_EQ(shader->InterpolatorMask(c.program_cntl, c.context_misc, generated), c.mask);
    EXPECT_EQ(generated, c.generated);
  }

  Program few;
  // With r2 as the highest register there are only three, so at most interpolators 0 to 2 can be
  // received: 0b111. Replacing interpolator 2 then leaves 0b011.
  few.ExecEnd({Alu({.vector_opcode = 0, .vector_dest = 2, .vector_mask = 1})});
  auto small = Analyze(ShaderType::kPixel, few.Build());
  uint32_t generated = 0;
  EXPECT_EQ(small->InterpolatorMask(0, 0, generated), 0b111u);
  EXPECT_EQ(small->InterpolatorMask(1u << 18, 2u << 8, generated), 0b011u);
  EXPECT_EQ(generated, 2u);
}

// An exec names slots by 12-bit address and a count, whatever the length of
// the microcode: slots past the end are shown as missing and never read.
TEST(MicrocodeAnalysis, ExecNeverReadsPastTheMicrocode) {
  // extra_slots is how many slots really follow the single control flow slot, and missing is how
  // many of the exec's instructions have no slot behind them. In the first row the exec covers
  // slots 1 to 7 and only slot 1 exists, so 6 are missing.
  struct Case {
    const char* what;
    uint32_t address;
    uint32_t count;
    uint32_t extra_slots;
    uint32_t missing;
  };
  const Case cases[] = {
      {"six words, exec at 1 with 7 instructions", 1, 7, 1, 6},
      {"the whole group past the end", 4095, 7, 0, 7},
      {"group ending exactly at the end", 1, 2, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The sequence holds two bits per instruction, the lower one marking a fetch. 0x1555 sets bits
    // 0, 2, 4 and so on up to 12, which covers the maximum of seven instructions used here.
    std::vector<uint32_t> words = PackControlFlow({Exec({.opcode = ControlFlowOpcode::kExecEnd,
                                                         .address = c.address,
                                                         .count = c.count,
                                                         .sequence = 0x1555})});  // all fetches
    for (uint32_t i = 0; i < c.extra_slots; ++i) {
      Slot fetch = TextureFetchSlot({.result_register = 1});
      words.insert(words.end(), fetch.begin(), fetch.end());
    }
    // Exactly sized, so that a read past the end is a read past the buffer.
    auto guest = std::make_unique<uint32_t[]>(words.size());
    std::copy(words.begin(), words.end(), guest.get());
    Shader shader(ShaderType::kPixel, 1, guest.get(), words.size(), false);
    duv::string::StringBuffer buffer;
    EXPECT_TRUE(shader.AnalyzeUcode(buffer, "").ok);
    std::string text = buffer.to_string();
    size_t missing = 0;
    // Counts the lines for missing slots by searching again from one character after each hit.
    for (size_t at = text.find("past the end"); at != std::string::npos;
         at = text.find("past the end", at + 1)) {
      ++missing;
    }
    EXPECT_EQ(missing, c.missing);
    // Every slot that exists is fetched and yields one binding; a missing slot must yield none.
    EXPECT_EQ(shader.texture_bindings().size(), c.extra_slots);
  }
}

// Instructions the text has no name for are written as such, and the
// analysis of the rest goes on.
TEST(MicrocodeAnalysis, UnnamedInstructionsDoNotStopTheAnalysis) {
  Slot unknown_fetch = TextureFetchSlot({.result_register = 1});
  // Overwrites the opcode field of an already packed slot, so the rest of the fetch stays well
  // formed and only the opcode lacks a name.
  fetch::kOpcode.Set(unknown_fetch.data(), 5);
  Program p;
  p.Exec({Instruction{unknown_fetch, true},
          VertexFetch({.result_register = 2, .fetch_constant = 3, .data_format = 9})});
  p.ExecEnd({TextureFetch({.result_register = 3, .fetch_constant = 4})});
  auto shader = Analyze(ShaderType::kVertex, p.Build());
  EXPECT_THAT(shader->ucode_disassembly(), HasSubstr("         fetch_opcode_5\n"));
  // The text numbers vertex fetch constants downwards from 95, so constant 3 appears as vf92. The
  // bindings and usage bitmaps keep the encoded number.
  EXPECT_THAT(shader->ucode_disassembly(), HasSubstr("vf92, DataFormat=9\n"));
  ASSERT_EQ(shader->vertex_bindings().size(), 1u);
  // The unnamed format is kept as the raw number in the attribute rather than dropped or replaced.
  EXPECT_EQ(shader->vertex_bindings()[0].attributes[0].data_format, 9u);
  EXPECT_EQ(shader->texture_bindings().size(), 1u);
  EXPECT_EQ(shader->register_count(), 4u);
}

TEST(MicrocodeAnalysis, GuestOrderWordsAreSwappedOnceAndAnalysisRunsOnce) {
  Program p;
  p.ExecEnd({TextureFetch({.result_register = 6, .fetch_constant = 1})});
  std::vector<uint32_t> host = p.Build();
  std::vector<uint32_t> guest = ToGuestOrder(host);
  // An odd start so that the unaligned copy runs too.
  std::vector<uint32_t> shifted(guest.size() + 1);
  std::copy(guest.begin(), guest.end(), shifted.begin() + 1);
  for (const uint32_t* source : {guest.data(), shifted.data() + 1}) {
    Shader shader(ShaderType::kPixel, 7, source, guest.size(), true);
    // Both sources must give the same host order words. Swapping twice would bring back guest
    // order and fail here.
    EXPECT_THAT(std::vector<uint32_t>(shader.ucode().begin(), shader.ucode().end()),
                ::testing::ElementsAreArray(host));
    duv::string::StringBuffer text;
    ASSERT_TRUE(shader.AnalyzeUcode(text, "").ok);
    duv::string::StringBuffer again;
    // Marks the second buffer so that any write by the repeated call would show. That call must
    // still report success, and the single binding checked below shows that results are not
    // gathered a second time.
    again.Append("untouched");
    EXPECT_TRUE(shader.AnalyzeUcode(again, "").ok);
    EXPECT_EQ(again.to_string(), "untouched");
    EXPECT_EQ(shader.texture_bindings().size(), 1u);
  }
}

}  // namespace
}  // namespace duv::graphics
