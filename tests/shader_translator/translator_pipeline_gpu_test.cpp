// Every translation of the corpus becomes a pipeline on the device with no
// validation-layer message: pixel shaders beside the title's vertex shader,
// vertex shaders of the vertex-stage kinds beside the title's pixel shader,
// the tessellation kinds behind a small control stage, the memory-export
// kind as a compute pipeline.
#include <gtest/gtest.h>

#include <glslang/Include/glslang_c_interface.h>
#include <glslang/Public/resource_limits_c.h>

#include "gpu_harness.h"
#include "title_microcode.h"
#include "translator_corpus.h"
#include "translator_test_util.h"

namespace duv::graphics {
namespace {

using Translator = SpirvShaderTranslator;

// Returns the SPIR-V words, or an empty vector when preprocessing, parsing or linking fails. The
// glslang log is dropped, so a caller that needs to notice a failure has to test for emptiness.
std::vector<uint32_t> CompileGlsl(glslang_stage_t stage, const std::string& source) {
  glslang_initialize_process();
  glslang_input_t input{};
  input.language = GLSLANG_SOURCE_GLSL;
  input.stage = stage;
  input.client = GLSLANG_CLIENT_VULKAN;
  input.client_version = GLSLANG_TARGET_VULKAN_1_2;
  input.target_language = GLSLANG_TARGET_SPV;
  input.target_language_version = GLSLANG_TARGET_SPV_1_3;
  // Only the pointer is stored, so the source string must outlive the shader object; the reference
  // parameter holds for the whole call.
  input.code = source.c_str();
  // Serves only as a fallback: the zeroed input leaves the force flag off, so a #version line in
  // the source decides.
  input.default_version = 450;
  input.default_profile = GLSLANG_NO_PROFILE;
  input.messages =
      static_cast<glslang_messages_t>(GLSLANG_MSG_SPV_RULES_BIT | GLSLANG_MSG_VULKAN_RULES_BIT);
  input.resource = glslang_default_resource();
  glslang_shader_t* shader = glslang_shader_create(&input);
  std::vector<uint32_t> words;
  if (glslang_shader_preprocess(shader, &input) && glslang_shader_parse(shader, &input)) {
    glslang_program_t* program = glslang_program_create();
    glslang_program_add_shader(program, shader);
    if (glslang_program_link(program, input.messages)) {
      glslang_program_SPIRV_generate(program, stage);
      // The size is counted in 32-bit words, not bytes, which matches the vector's element type.
      words.resize(glslang_program_SPIRV_get_size(program));
      glslang_program_SPIRV_get(program, words.data());
    }
    // The program refers to the shader linked into it, so it has to be deleted first. This also
    // runs after a failed link, when words is still empty.
    glslang_program_delete(program);
  }
  glslang_shader_delete(shader);
  glslang_finalize_process();
  return words;
}

// A tessellation control stage for patches of `points` that sets every
// level to 1 and the patch's control-point indices to 0.
std::vector<uint32_t> ControlStage(uint32_t points) {
  // Invocation 0 alone writes the per-patch outputs, as they are shared by the whole patch.
  // Setting all four outer and both inner levels covers lines, triangles and quads with one
  // source; only the vertex count varies.
  return CompileGlsl(GLSLANG_STAGE_TESSCONTROL,
                     "#version 450\n"
                     "layout(vertices = " +
                         std::to_string(points) +
                         ") out;\n"
                         "layout(location = 0) patch out vec4 indices;\n"
                         "void main() {\n"
                         "  gl_out[gl_InvocationID].gl_Position = vec4(0.0);\n"
                         "  if (gl_InvocationID == 0) {\n"
                         "    for (int i = 0; i < 4; ++i) gl_TessLevelOuter[i] = 1.0;\n"
                         "    gl_TessLevelInner[0] = 1.0; gl_TessLevelInner[1] = 1.0;\n"
                         "    indices = vec4(0.0);\n"
                         "  }\n"
                         "}\n");
}

// Runs the corpus once per SPIR-V version on a single harness. The checks inside the loops are
// non-fatal, so one bad translation is reported by name and the rest of the corpus still runs.
TEST(TranslatorPipelines, CorpusBecomesPipelines) {
  std::string error;
  std::unique_ptr<test::GpuHarness> harness = test::GpuHarness::Create(&error);
  ASSERT_NE(harness, nullptr) << error;
  std::vector<uint32_t> plain_vertex =
      CompileGlsl(GLSLANG_STAGE_VERTEX, "#version 450\nvoid main() { gl_Position = vec4(0.0); }\n");
  ASSERT_FALSE(plain_vertex.empty());
  // This stage runs ahead of the control stage, which writes its own positions without reading any
  // input, so a constant position is enough.
  harness->SetTessellationVertexShader(plain_vertex);
  std::vector<uint32_t> title_vertex(std::begin(tamba::image::kVertexShaderMicrocode),
                                     std::end(tamba::image::kVertexShaderMicrocode));
  std::vector<uint32_t> title_pixel(std::begin(tamba::image::kPixelShaderMicrocode),
                                    std::end(tamba::image::kPixelShaderMicrocode));
  for (uint32_t version : {0x00010300u, 0x00010500u}) {
    Translator::Features features(false);
    features.spirv_version_word = version;
    features.storage_buffer_range_limit = 0xFFFFFFFF;
    features.host_32bit_indices = true;
    // Off in the 1.3 pass and on in the 1.5 pass, so the corpus is translated both ways.
    features.preserve_float_specials = version >= 0x00010500;
    Translator translator(features);
    auto vertex_partner = test::AnalyzedShader(ShaderType::kVertex, title_vertex);
    auto pixel_partner = test::AnalyzedShader(ShaderType::kPixel, title_pixel);
    // The partners are translated inside the version loop so that both stages of a pipeline come
    // from the same translator and features.
    test::TranslationResult vs = test::Translate(translator, *vertex_partner,
                                                 translator.DefaultVertexShaderModification(8, 0));
    test::TranslationResult ps =
        test::Translate(translator, *pixel_partner, translator.DefaultPixelShaderModification(8));
    for (const test::CorpusProgram& program : test::TranslatorCorpus()) {
      auto shader = test::AnalyzedShader(program.type, program.words);
      // The shift binds tighter than the mask, so this prints the minor version: 0x00010300 gives
      // 3.
      std::string where = program.name + ", version " + std::to_string(version >> 8 & 0xFF);
      // Messages pile up over the harness's life; remembering the count here ties later ones to
      // this program.
      size_t before = harness->messages().size();
      if (program.type == ShaderType::kPixel) {
        test::TranslationResult result =
            test::Translate(translator, *shader, translator.DefaultPixelShaderModification(8));
        EXPECT_TRUE(harness->MakePipeline(vs.words, result.words, &error)) << where << error;
      } else {
        // These kinds run in the vertex stage and need no control stage; 10, for example, is the
        // rectangle list.
        for (uint32_t kind : {0u, 9u, 10u}) {
          test::TranslationResult result = test::Translate(
              translator, *shader, translator.DefaultVertexShaderModification(8, kind));
          EXPECT_TRUE(harness->MakePipeline(result.words, ps.words, &error))
              << where << ", kind " << kind << ": " << error;
        }
        for (uint32_t kind = 1; kind <= 6; ++kind) {
          // Patch sizes go by pairs of kinds: 1 and 2 take 2 points, 3 and 4 take 3, 5 and 6 take
          // 4.
          uint32_t points = kind <= 2 ? 2 : kind <= 4 ? 3 : 4;
          test::TranslationResult result = test::Translate(
              translator, *shader, translator.DefaultVertexShaderModification(8, kind));
          // The same point count goes into the control stage's output layout and the pipeline, so
          // the two must change together.
          EXPECT_TRUE(harness->MakeTessellationPipeline(ControlStage(points), result.words,
                                                        ps.words, points, &error))
              << where << ", kind " << kind << ": " << error;
        }
        // Kind 8 becomes a compute shader, so it is built alone, without the pixel partner.
        test::TranslationResult compute =
            test::Translate(translator, *shader, translator.DefaultVertexShaderModification(8, 8));
        EXPECT_TRUE(harness->MakeTranslatedComputePipeline(compute.words, &error))
            << where << ", compute: " << error;
      }
      // A pipeline can be created successfully and still draw validation messages, so success
      // alone is not enough. All kinds of a vertex program share this check, so the failure text
      // names the program and version but not the kind.
      for (size_t i = before; i < harness->messages().size(); ++i) {
        ADD_FAILURE() << where << ": " << harness->messages()[i];
      }
    }
  }
}

}  // namespace
}  // namespace duv::graphics
