// Every translation of the corpus is a valid module for SPIR-V 1.3 (Vulkan
// 1.1 devices) and 1.5 (Vulkan 1.2 and newer), for every vertex host stage
// kind and for pixel shaders.
#include <gtest/gtest.h>

#include "microcode_assembler.h"
#include "translator_corpus.h"
#include "translator_test_util.h"

namespace duv::graphics {
namespace {

using Translator = SpirvShaderTranslator;

Translator::Features DeviceFeatures(uint32_t version, bool specials) {
  Translator::Features features(false);
  features.spirv_version_word = version;
  // The limit is 128 MiB here, far below the 0xFFFFFFFF of the device test, so modules are built
  // for a device with small storage buffer ranges.
  features.storage_buffer_range_limit = 0x08000000;
  features.host_32bit_indices = true;
  features.preserve_float_specials = specials;
  return features;
}

TEST(TranslatorValidity, CorpusIsValidForEveryStageAndVersion) {
  const uint32_t kinds[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10};
  for (const test::CorpusProgram& program : test::TranslatorCorpus()) {
    for (uint32_t version : {0x00010300u, 0x00010500u}) {
      for (bool specials : {false, true}) {
        Translator::Features features = DeviceFeatures(version, specials);
        Translator translator(features);
        auto shader = test::AnalyzedShader(program.type, program.words);
        std::vector<uint64_t> modifications;
        // A pixel program gets one modification and a vertex program one for each of the ten
        // kinds. Over two versions and both settings for specials that makes 4 or 40 modules.
        if (program.type == ShaderType::kPixel) {
          modifications.push_back(translator.DefaultPixelShaderModification(8));
        } else {
          for (uint32_t kind : kinds) {
            modifications.push_back(translator.DefaultVertexShaderModification(8, kind));
          }
        }
        for (uint64_t modification : modifications) {
          test::TranslationResult result = test::Translate(translator, *shader, modification);
          // The shift binds tighter than the mask, so 0x00010300 becomes 0x103 and then 3, the
          // minor version.
          std::string where = program.name + ", modification " + std::to_string(modification) +
                              ", version " + std::to_string(version >> 8 & 0xFF) +
                              (specials ? ", specials kept" : "");
          // EXPECT lets the loop go on to the validator, whose messages say more about a bad
          // module than the flag does.
          EXPECT_TRUE(result.valid) << where;
          std::string messages = test::ValidateSpirv(result.words, version);
          EXPECT_EQ(messages, "") << where << "\n" << test::Disassemble(result.words);
          // EXPECT_EQ doesn't end the test, so this return does; otherwise one mistake in the
          // translator could print a disassembly for each module of the corpus.
          if (!messages.empty()) return;
        }
      }
    }
  }
}

// Pixel shaders of the interlocked render-target path, which work on the
// guest's render-target memory themselves: the corpus and small shaders of
// each shape (early form with and without a kill, late form with a depth
// write, several targets, the empty shader for each depth handling), with
// pixel and sample interlock, with and without demotion.
TEST(TranslatorValidity, InterlockedRenderTargetsAreValid) {
  using namespace ucode_asm;
  auto export_to = [](uint32_t code, AluSource source) {
    return Alu({.vector_dest = code,
                .vector_mask = 0xF,
                .is_export = true,
                .sources = {source, source, R(0)}});
  };
  // Every module begins and ends the interlock exactly once.
  auto count = [](const std::string& text, const std::string& what) {
    // Callers pass the full instruction name, since the bare "InterlockEXT" also occurs in
    // capability names and would raise the count.
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  };
  // Name and microcode of each pixel program. The list is built once, and every combination of
  // version and variant below goes through all of it.
  std::vector<std::pair<std::string, std::vector<uint32_t>>> programs;
  for (const test::CorpusProgram& program : test::TranslatorCorpus()) {
    if (program.type == ShaderType::kPixel) programs.emplace_back(program.name, program.words);
  }
  {
    // The plainest shape: one colour, with no kill and no depth.
    Program p;
    p.ExecEnd({export_to(0, C(0))});
    programs.emplace_back("colour 0", p.Build());
  }
  {
    Program p;
    // Write mask 0 leaves r2 alone, so this instruction counts only for its kill, ahead of both
    // exports. Targets 0 and 2 leave a gap at 1, so targets can't be taken as a run starting at 0.
    p.ExecEnd({Alu({.vector_opcode = 24,
                    .vector_dest = 2,
                    .vector_mask = 0,
                    .sources = {C(0), C(1), R(0)}}),
               export_to(0, C(2)), export_to(2, C(3))});
    programs.emplace_back("kill, colours 0 and 2", p.Build());
  }
  {
    Program p;
    // The depth comes from the shader itself, so it is known only after the shader has computed
    // it, which calls for the late form. Colour 1 is written without colour 0.
    p.ExecEnd({export_to(1, C(0)), export_to(kExportDepth, C(1))});
    programs.emplace_back("colour 1 and depth", p.Build());
  }
  for (uint32_t version : {0x00010300u, 0x00010500u}) {
    // Bit 0 of the variant selects sample interlock and bit 1 demotion. Two-sample rasterization
    // follows bit 1 inverted, so variants 0 and 1 have it without demotion, and 2 and 3 have
    // demotion without it.
    for (int variant = 0; variant < 4; ++variant) {
      Translator::Features features = DeviceFeatures(version, true);
      features.interlock_per_sample = variant & 1;
      features.kill_demotes_to_helper = variant & 2;
      std::string where_features = ", version " + std::to_string(version >> 8 & 0xFF) +
                                   (variant & 1 ? ", sample interlock" : ", pixel interlock") +
                                   (variant & 2 ? ", demotion" : "");
      Translator translator(features);
      // These two are members of the translator, not features, so they are set after construction
      // and before the first translation.
      translator.interlocked_render_target_emulation = true;
      translator.two_sample_rasterization = variant < 2;
      for (const auto& [name, words] : programs) {
        auto shader = test::AnalyzedShader(ShaderType::kPixel, words);
        uint64_t plain = translator.DefaultPixelShaderModification(8);
        // Generated values in r0, and the per-sample depth handling.
        for (uint64_t modification :
             {plain, plain | uint64_t{1} << 40, plain | uint64_t{3} << 46}) {
          test::TranslationResult result = test::Translate(translator, *shader, modification);
          std::string where =
              name + ", modification " + std::to_string(modification) + where_features;
          EXPECT_TRUE(result.valid) << where;
          std::string messages = test::ValidateSpirv(result.words, version);
          EXPECT_EQ(messages, "") << where << "\n" << test::Disassemble(result.words);
          if (!messages.empty()) return;
          std::string text = test::Disassemble(result.words);
          // The text is searched for instructions, not for executions, so a kill path that ended
          // the interlock by itself would already make the second count 2.
          EXPECT_EQ(count(text, "OpBeginInvocationInterlockEXT"), 1u) << where;
          EXPECT_EQ(count(text, "OpEndInvocationInterlockEXT"), 1u) << where;
        }
      }
      // Empty shaders come from no guest program, so they are checked once per variant and depth
      // handling, outside the loop over programs.
      for (uint32_t depth_handling = 0; depth_handling < 4; ++depth_handling) {
        std::vector<uint32_t> words = translator.EmptyPixelShader(depth_handling);
        std::string messages = test::ValidateSpirv(words, version);
        EXPECT_EQ(messages, "") << "empty, depth handling " << depth_handling << where_features
                                << "\n"
                                << test::Disassemble(words);
        if (!messages.empty()) return;
      }
    }
  }
}

// A translator starts each module afresh: one translator working through
// the corpus in turn (pixel and vertex shaders, every vertex host stage kind,
// empty pixel shaders between them), for both versions, gives every module
// exactly as a translator of its own does.
TEST(TranslatorValidity, ModulesDoNotDependOnEarlierTranslations) {
  const uint32_t kinds[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10};
  for (uint32_t version : {0x00010300u, 0x00010500u}) {
    Translator::Features features = DeviceFeatures(version, false);
    // Both kinds of memory writes are turned on here, unlike in the tests above, so the comparison
    // covers modules translated with them.
    features.vertex_memory_writes = features.pixel_memory_writes = true;
    // This translator lives through the whole corpus for one version and gathers whatever state
    // translations leave behind. Its features equal those of each fresh translator below, so a
    // difference can come only from that history.
    Translator shared(features);
    size_t compared = 0;
    for (const test::CorpusProgram& program : test::TranslatorCorpus()) {
      auto shader = test::AnalyzedShader(program.type, program.words);
      std::vector<uint64_t> modifications;
      if (program.type == ShaderType::kPixel) {
        uint64_t plain = shared.DefaultPixelShaderModification(8);
        modifications = {plain, plain | uint64_t{3} << 46, plain | 0x3 | uint64_t{1} << 40};
      } else {
        for (uint32_t kind : kinds)
          modifications.push_back(shared.DefaultVertexShaderModification(8, kind) | 0x1);
      }
      for (uint64_t modification : modifications) {
        std::string where = program.name + ", modification " + std::to_string(modification) +
                            ", version " + std::to_string(version >> 8 & 0xFF);
        // The reference is made anew for every modification and analyses its own copy of the
        // shader, so nothing kept in either object from an earlier translation can reach the
        // expected words.
        Translator own(features);
        auto own_shader = test::AnalyzedShader(program.type, program.words);
        test::TranslationResult expected = test::Translate(own, *own_shader, modification);
        test::TranslationResult result = test::Translate(shared, *shader, modification);
        // Two empty results would compare equal, so an empty reference ends the test here.
        ASSERT_FALSE(expected.words.empty()) << where;
        EXPECT_EQ(result.words, expected.words) << where;
        // This also puts an empty shader between two programs in the shared translator's history.
        // The remainder steps the depth handling through 0, 1, 2, 3 and back to 0, the same for
        // both translators.
        EXPECT_EQ(shared.EmptyPixelShader(compared % 4), own.EmptyPixelShader(compared % 4))
            << where;
        ++compared;
      }
    }
    // Guards against passing with little or nothing compared. A vertex program adds ten and a
    // pixel program three, so five vertex programs alone, giving 50, would not be enough.
    EXPECT_GT(compared, 50u);
  }
}

}  // namespace
}  // namespace duv::graphics
