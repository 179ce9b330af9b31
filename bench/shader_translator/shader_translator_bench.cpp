// SPIR-V translation throughput on one thread, in guest instructions per
// second ("items_per_second"), for a typical 100-instruction ALU-only pixel
// shader, a pixel shader heavy in texture fetches and a vertex shader heavy
// in fetches and memory exports, and the fixed cost of a translation (a
// pixel shader of one instruction); and in the same run glslang compiling GLSL
// of comparable size to SPIR-V (with the renderer's own settings: Vulkan 1.1,
// SPIR-V 1.3, no optimiser).  Both report the time per output SPIR-V word
// ("ns_per_word").
#include <benchmark/benchmark.h>

#include <glslang/Include/glslang_c_interface.h>
#include <glslang/Public/resource_limits_c.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "duv/graphics/shader.h"
#include "duv/graphics/spirv_shader_translator.h"
#include "duv/string_buffer.h"
#include "microcode_assembler.h"

namespace {

using namespace duv::graphics;
using namespace duv::graphics::ucode_asm;

// SPIR-V 1.3, as the renderer asks of a Vulkan 1.1 device.
SpirvShaderTranslator::Features Spirv13Features() {
  SpirvShaderTranslator::Features features(false);
  features.spirv_version_word = 0x00010300;
  return features;
}

// Translates `words` again and again with one translator (its default
// modification for the stage) and returns the module's size in words, 0 when
// it failed; counts the guest instructions per second when they are given.
size_t TimeTranslation(benchmark::State& state, ShaderType type, uint64_t hash,
                       const std::vector<uint32_t>& words,
                       const SpirvShaderTranslator::Features& features, uint32_t instructions = 0) {
  SpirvShader shader(type, hash, words.data(), words.size(), false);
  duv::string::StringBuffer text;
  shader.AnalyzeUcode(text, {});
  SpirvShaderTranslator translator(features);
  Shader::Translation& translation = shader.TranslationFor(
      type == ShaderType::kVertex
          ? translator.DefaultVertexShaderModification(shader.register_count(), 0)
          : translator.DefaultPixelShaderModification(shader.register_count()));
  size_t output_words = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(translator.TranslateAnalyzedShader(translation));
    output_words = translation.translated_binary.size() / 4;
  }
  if (instructions) {
    state.SetItemsProcessed(int64_t(state.iterations()) * instructions);
    state.counters["guest_instructions"] = instructions;
  }
  state.counters["output_words"] = double(output_words);
  return output_words;
}

// A pixel shader shaped like a game's: 100 ALU instructions in execs of six,
// vector and scalar work over registers and constants, some predicated,
// then the colour export.
std::vector<uint32_t> TypicalPixelShader(uint32_t& instruction_count) {
  std::mt19937 rng(21);
  auto pick = [&rng](uint32_t n) { return uint32_t(rng() % n); };
  constexpr uint32_t kVector[] = {0, 1, 1, 2, 3, 4, 6, 8, 10, 11, 11, 11, 13, 15, 16, 17, 19};
  constexpr uint32_t kScalar[] = {0, 2, 5, 11, 14, 16, 19, 22, 25, 40, 48, 50, 50, 50};
  const char* swizzles[] = {"xyzw", "xxxx", "wzyx", "yzwx", "xyxy"};
  Program p;
  std::vector<Instruction> group;
  instruction_count = 0;
  for (uint32_t i = 0; i < 99; ++i) {
    AluSource a = pick(3) ? R(pick(8), swizzles[pick(5)]) : C(pick(32), swizzles[pick(5)]);
    AluSource b = pick(2) ? R(pick(8)) : C(pick(32));
    AluSource c = R(pick(8), pick(2) ? "xy" : "z");
    bool scalar = pick(3) == 0;
    group.push_back(Alu({.vector_opcode = kVector[pick(std::size(kVector))],
                         .vector_dest = pick(8),
                         .vector_mask = 1 + pick(15),
                         .vector_saturate = pick(8) == 0,
                         .scalar_opcode = scalar ? kScalar[pick(std::size(kScalar))] : 50u,
                         .scalar_dest = pick(8),
                         .scalar_mask = scalar ? 1u << pick(4) : 0u,
                         .sources = {a, b, c},
                         .is_predicated = pick(10) == 0,
                         .predicate_condition = true}));
    ++instruction_count;
    if (group.size() == 6) {
      p.Exec(group);
      ++instruction_count;
      group.clear();
    }
  }
  group.push_back(Alu(
      {.vector_dest = 0, .vector_mask = 0xF, .is_export = true, .sources = {R(0), R(0), R(0)}}));
  p.ExecEnd(group);
  instruction_count += 2;
  return p.Build();
}

void BM_TranslateTypicalPixelShader(benchmark::State& state) {
  uint32_t instructions = 0;
  const std::vector<uint32_t> words = TypicalPixelShader(instructions);
  SpirvShaderTranslator::Features features = Spirv13Features();
  features.preserve_float_specials = state.range(0) != 0;
  const size_t output_words =
      TimeTranslation(state, ShaderType::kPixel, 1, words, features, instructions);
  state.counters["ns_per_word"] = benchmark::Counter(
      double(output_words) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Argument: 1 when the device keeps float specials (the comparisons then need
// no bit-pattern checks).
BENCHMARK(BM_TranslateTypicalPixelShader)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The cost every translation has whatever its instructions: a pixel shader
// whose only instruction exports a register as its colour (the module's
// set-up, the colour target's completion and the writing of the module).
void BM_TranslateMinimalPixelShader(benchmark::State& state) {
  Program p;
  p.ExecEnd({Alu(
      {.vector_dest = 0, .vector_mask = 0xF, .is_export = true, .sources = {R(0), R(0), R(0)}})});
  if (!TimeTranslation(state, ShaderType::kPixel, 4, p.Build(), Spirv13Features()))
    state.SkipWithError("the translation failed");
}
BENCHMARK(BM_TranslateMinimalPixelShader)->Unit(benchmark::kMicrosecond);

// A vertex shader heavy in fetches and exports: of its 100 instructions
// about a third are vertex fetches (full and mini, every vertex format),
// and every exec ends with a memory export of two eM registers through eA.
std::vector<uint32_t> FetchAndExportVertexShader(uint32_t& instruction_count) {
  std::mt19937 rng(22);
  auto pick = [&rng](uint32_t n) { return uint32_t(rng() % n); };
  constexpr uint32_t kFormats[] = {6, 7, 16, 17, 25, 26, 31, 32, 33, 34, 35, 36, 37, 38, 57};
  Program p;
  instruction_count = 0;
  for (uint32_t exec = 0; exec < 14; ++exec) {
    std::vector<Instruction> group;
    for (uint32_t i = 0; i < 2; ++i) {
      VertexFetchFields f;
      f.result_register = 1 + pick(6);
      f.data_format = kFormats[pick(std::size(kFormats))];
      f.fetch_constant = pick(96);
      f.stride_words = pick(8);
      f.offset_words = int32_t(pick(4));
      f.is_signed = pick(2);
      f.signed_full_range = pick(2);
      f.is_integer = pick(4) == 0;
      f.exp_adjust = int32_t(pick(3)) - 1;
      f.is_mini = i == 1;
      group.push_back(VertexFetch(f));
    }
    group.push_back(Alu({.vector_opcode = 11,
                         .vector_dest = 1 + pick(6),
                         .vector_mask = 0xF,
                         .sources = {R(1 + pick(6)), C(pick(32)), R(1 + pick(6))}}));
    // eA = r * c + stream constant; eM0, eM1.
    group.push_back(Alu({.vector_opcode = 11,
                         .vector_dest = 32,
                         .vector_mask = 0xF,
                         .is_export = true,
                         .sources = {R(0, "xxxx"), C(40), C(41 + pick(4))}}));
    group.push_back(Alu({.vector_dest = 33,
                         .vector_mask = 0xF,
                         .is_export = true,
                         .sources = {R(1 + pick(6)), R(1 + pick(6)), R(0)}}));
    group.push_back(Alu({.vector_dest = 34,
                         .vector_mask = 0xF,
                         .is_export = true,
                         .sources = {R(1 + pick(6)), R(1 + pick(6)), R(0)}}));
    instruction_count += uint32_t(group.size()) + 1;
    p.Exec(group);
    p.Add(Alloc(AllocKind::kMemoryExport, 1));
    ++instruction_count;
  }
  p.ExecEnd({Alu(
      {.vector_dest = 62, .vector_mask = 0xF, .is_export = true, .sources = {R(1), R(1), R(0)}})});
  instruction_count += 2;
  return p.Build();
}

void BM_TranslateFetchAndExportVertexShader(benchmark::State& state) {
  uint32_t instructions = 0;
  const std::vector<uint32_t> words = FetchAndExportVertexShader(instructions);
  SpirvShaderTranslator::Features features = Spirv13Features();
  features.vertex_memory_writes = true;
  if (!TimeTranslation(state, ShaderType::kVertex, 2, words, features, instructions))
    state.SkipWithError("the translation failed");
}
BENCHMARK(BM_TranslateFetchAndExportVertexShader)->Unit(benchmark::kMicrosecond);

// A pixel shader heavy in texture fetches: of its 100 instructions about a
// third are tfetches (mostly 2D, some 3D and cube, with offsets, filter
// overrides, register LOD or gradients), the rest ALU work on the results.
std::vector<uint32_t> TexturedPixelShader(uint32_t& instruction_count) {
  std::mt19937 rng(23);
  auto pick = [&rng](uint32_t n) { return uint32_t(rng() % n); };
  constexpr TextureDimension kDimensions[] = {TextureDimension::k2D,   TextureDimension::k2D,
                                              TextureDimension::k2D,   TextureDimension::k3D,
                                              TextureDimension::kCube, TextureDimension::k1D};
  Program p;
  instruction_count = 0;
  for (uint32_t exec = 0; exec < 16; ++exec) {
    std::vector<Instruction> group;
    for (uint32_t i = 0; i < 2; ++i) {
      TextureFetchFields f;
      f.dimension = kDimensions[pick(std::size(kDimensions))];
      f.fetch_constant = pick(16);
      f.coordinate_register = pick(4);
      f.result_register = 1 + pick(6);
      f.result_swizzle = pick(4) ? "xyzw" : "xy01";
      f.mag_filter = f.min_filter = pick(4);
      f.mip_filter = pick(4);
      f.use_register_lod = pick(6) == 0;
      f.use_register_gradients = pick(8) == 0;
      f.offset_x_halves = int32_t(pick(3)) - 1;
      f.offset_y_halves = int32_t(pick(3)) - 1;
      group.push_back(TextureFetch(f));
    }
    for (uint32_t i = 0; i < 4; ++i) {
      group.push_back(Alu({.vector_opcode = pick(2) ? 11u : 0u,
                           .vector_dest = 1 + pick(6),
                           .vector_mask = 1 + pick(15),
                           .sources = {R(1 + pick(6)), C(pick(32)), R(1 + pick(6))}}));
    }
    instruction_count += uint32_t(group.size()) + 1;
    p.Exec(group);
  }
  p.ExecEnd({Alu(
      {.vector_dest = 0, .vector_mask = 0xF, .is_export = true, .sources = {R(1), R(1), R(0)}})});
  instruction_count += 2;
  return p.Build();
}

// Argument: 1 when the host image views apply the fetch constant's swizzle.
void BM_TranslateTexturedPixelShader(benchmark::State& state) {
  uint32_t instructions = 0;
  const std::vector<uint32_t> words = TexturedPixelShader(instructions);
  SpirvShaderTranslator::Features features = Spirv13Features();
  features.host_texture_swizzle = state.range(0) != 0;
  if (!TimeTranslation(state, ShaderType::kPixel, 3, words, features, instructions))
    state.SkipWithError("the translation failed");
}
BENCHMARK(BM_TranslateTexturedPixelShader)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// GLSL of comparable size: about a hundred vector and scalar statements
// over registers and a constant block.
std::string ComparableGlsl() {
  std::mt19937 rng(21);
  auto pick = [&rng](uint32_t n) { return uint32_t(rng() % n); };
  std::string s =
      "#version 450\n"
      "layout(set = 1, binding = 2) uniform Constants { vec4 c[32]; };\n"
      "layout(location = 0) out vec4 o;\n"
      "void main() {\n";
  for (int r = 0; r < 8; ++r)
    s += "  vec4 r" + std::to_string(r) + " = c[" + std::to_string(r) + "];\n";
  s += "  float ps = 0.0;\n";
  const char* swizzles[] = {"", ".xxxx", ".wzyx", ".yzwx", ".xyxy"};
  for (int i = 0; i < 99; ++i) {
    std::string a = "r" + std::to_string(pick(8)) + swizzles[pick(5)];
    std::string b = pick(2) ? "r" + std::to_string(pick(8)) : "c[" + std::to_string(pick(32)) + "]";
    std::string d = "r" + std::to_string(pick(8));
    switch (pick(8)) {
      case 0:
        s += "  " + d + " = " + a + " + " + b + ";\n";
        break;
      case 1:
        s += "  " + d + " = " + a + " * " + b + ";\n";
        break;
      case 2:
        s += "  " + d + " = max(" + a + ", " + b + ");\n";
        break;
      case 3:
        s += "  " + d + " = fma(" + a + ", " + b + ", " + d + ");\n";
        break;
      case 4:
        s += "  " + d + " = floor(" + a + ");\n";
        break;
      case 5:
        s += "  ps = dot(" + a + ", " + b + ");\n";
        break;
      case 6:
        s += "  ps = inversesqrt(abs(ps) + 1.0);\n";
        break;
      default:
        s += "  if (ps > 0.5) " + d + " = clamp(" + a + " - " + b + ", 0.0, 1.0);\n";
        break;
    }
  }
  s += "  o = r0 + vec4(ps);\n}\n";
  return s;
}

std::vector<uint32_t> CompileGlsl(const std::string& source) {
  glslang_input_t input{};
  input.language = GLSLANG_SOURCE_GLSL;
  input.stage = GLSLANG_STAGE_FRAGMENT;
  input.client = GLSLANG_CLIENT_VULKAN;
  input.client_version = GLSLANG_TARGET_VULKAN_1_1;
  input.target_language = GLSLANG_TARGET_SPV;
  input.target_language_version = GLSLANG_TARGET_SPV_1_3;
  input.code = source.c_str();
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
      glslang_spv_options_t options{};
      glslang_program_SPIRV_generate_with_options(program, input.stage, &options);
      words.resize(glslang_program_SPIRV_get_size(program));
      glslang_program_SPIRV_get(program, words.data());
    }
    glslang_program_delete(program);
  }
  glslang_shader_delete(shader);
  return words;
}

void BM_GlslangComparablePixelShader(benchmark::State& state) {
  glslang_initialize_process();
  std::string source = ComparableGlsl();
  size_t output_words = 0;
  for (auto _ : state) {
    std::vector<uint32_t> words = CompileGlsl(source);
    output_words = words.size();
    benchmark::DoNotOptimize(words.data());
  }
  if (!output_words) state.SkipWithError("the GLSL did not compile");
  state.counters["output_words"] = double(output_words);
  state.counters["ns_per_word"] = benchmark::Counter(
      double(output_words) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  glslang_finalize_process();
}
BENCHMARK(BM_GlslangComparablePixelShader)->Unit(benchmark::kMicrosecond);

}  // namespace
