// Every translation of the corpus is a valid module for SPIR-V 1.3 (Vulkan
// 1.1 devices) and 1.5 (Vulkan 1.2 and newer), for every vertex host stage
// kind and for pixel shaders.
#include <gtest/gtest.h>

#include "translator_corpus.h"
#include "translator_test_util.h"

namespace duv::graphics {
namespace {

using Translator = SpirvShaderTranslator;

Translator::Features DeviceFeatures(uint32_t version, bool specials) {
  Translator::Features features(false);
  features.spirv_version_word = version;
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
        if (program.type == ShaderType::kPixel) {
          modifications.push_back(translator.DefaultPixelShaderModification(8));
        } else {
          for (uint32_t kind : kinds) {
            modifications.push_back(translator.DefaultVertexShaderModification(8, kind));
          }
        }
        for (uint64_t modification : modifications) {
          test::TranslationResult result = test::Translate(translator, *shader, modification);
          std::string where = program.name + ", modification " + std::to_string(modification) +
                              ", version " + std::to_string(version >> 8 & 0xFF) +
                              (specials ? ", specials kept" : "");
          EXPECT_TRUE(result.valid) << where;
          std::string messages = test::ValidateSpirv(result.words, version);
          EXPECT_EQ(messages, "") << where << "\n" << test::Disassemble(result.words);
          if (!messages.empty()) return;
        }
      }
    }
  }
}

}  // namespace
}  // namespace duv::graphics
