// Every translation of the corpus becomes a pipeline on the device with no
// validation-layer message: pixel shaders beside the title's vertex shader,
// vertex shaders of the vertex-stage kinds beside the title's pixel shader,
// the memory-export kind as a compute pipeline.
#include <gtest/gtest.h>

#include "gpu_harness.h"
#include "title_microcode.h"
#include "translator_corpus.h"
#include "translator_test_util.h"

namespace duv::graphics {
namespace {

using Translator = SpirvShaderTranslator;

TEST(TranslatorPipelines, CorpusBecomesPipelines) {
  std::string error;
  std::unique_ptr<test::GpuHarness> harness = test::GpuHarness::Create(&error);
  ASSERT_NE(harness, nullptr) << error;
  std::vector<uint32_t> title_vertex(std::begin(tamba::image::kVertexShaderMicrocode),
                                     std::end(tamba::image::kVertexShaderMicrocode));
  std::vector<uint32_t> title_pixel(std::begin(tamba::image::kPixelShaderMicrocode),
                                    std::end(tamba::image::kPixelShaderMicrocode));
  for (uint32_t version : {0x00010300u, 0x00010500u}) {
    Translator::Features features(false);
    features.spirv_version_word = version;
    features.storage_buffer_range_limit = 0xFFFFFFFF;
    features.host_32bit_indices = true;
    features.preserve_float_specials = version >= 0x00010500;
    Translator translator(features);
    auto vertex_partner = test::AnalyzedShader(ShaderType::kVertex, title_vertex);
    auto pixel_partner = test::AnalyzedShader(ShaderType::kPixel, title_pixel);
    test::TranslationResult vs = test::Translate(translator, *vertex_partner,
                                                 translator.DefaultVertexShaderModification(8, 0));
    test::TranslationResult ps =
        test::Translate(translator, *pixel_partner, translator.DefaultPixelShaderModification(8));
    for (const test::CorpusProgram& program : test::TranslatorCorpus()) {
      auto shader = test::AnalyzedShader(program.type, program.words);
      std::string where = program.name + ", version " + std::to_string(version >> 8 & 0xFF);
      size_t before = harness->messages().size();
      if (program.type == ShaderType::kPixel) {
        test::TranslationResult result =
            test::Translate(translator, *shader, translator.DefaultPixelShaderModification(8));
        EXPECT_TRUE(harness->MakePipeline(vs.words, result.words, &error)) << where << error;
      } else {
        for (uint32_t kind : {0u, 9u, 10u}) {
          test::TranslationResult result = test::Translate(
              translator, *shader, translator.DefaultVertexShaderModification(8, kind));
          EXPECT_TRUE(harness->MakePipeline(result.words, ps.words, &error))
              << where << ", kind " << kind << ": " << error;
        }
        test::TranslationResult compute =
            test::Translate(translator, *shader, translator.DefaultVertexShaderModification(8, 8));
        EXPECT_TRUE(harness->MakeTranslatedComputePipeline(compute.words, &error))
            << where << ", compute: " << error;
      }
      for (size_t i = before; i < harness->messages().size(); ++i) {
        ADD_FAILURE() << where << ": " << harness->messages()[i];
      }
    }
  }
}

}  // namespace
}  // namespace duv::graphics
