// Analysis plus disassembly throughput over generated shaders, in
// instructions (control-flow, ALU and fetch) per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "duv/graphics/shader.h"
#include "microcode_assembler.h"

namespace {

using namespace duv::graphics;
using namespace duv::graphics::ucode_asm;

// One generated program with the count its throughput is measured by. Generate fills it by
// position in a braced return, so reordering the fields breaks that return.
struct GeneratedShader {
  ShaderType type;
  std::vector<uint32_t> guest_words;  // big-endian, as guest memory holds them
  uint64_t instructions = 0;
};

// Shaders shaped like a game's: execs of six instructions mixing vertex or
// texture fetches with vector and scalar ALU work, exports at the end.
GeneratedShader Generate(std::mt19937& rng, ShaderType type, uint32_t exec_count) {
  // Plain modulo on the engine's output gives the same values with every standard library, which
  // the standard distributions do not promise. n must not be zero.
  auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  Program p;
  uint64_t instructions = 0;
  for (uint32_t e = 0; e < exec_count; ++e) {
    std::vector<Instruction> group;
    for (uint32_t k = 0; k < 6; ++k) {
      // One slot in eight is a fetch of the kind that fits the stage; the other seven values give
      // an ALU instruction.
      uint32_t kind = pick(8);
      if (kind == 0) {
        if (type == ShaderType::kVertex) {
          group.push_back(VertexFetch({.address_register = pick(4),
                                       .result_register = pick(32),
                                       .fetch_constant = pick(96),
                                       .data_format = 38,
                                       .is_mini = pick(2) == 0,
                                       .stride_words = 8,
                                       .offset_words = static_cast<int32_t>(pick(8))}));
        } else {
          group.push_back(TextureFetch({.coordinate_register = pick(16),
                                        .coordinate_swizzle = "xy",
                                        .result_register = pick(32),
                                        .fetch_constant = pick(16),
                                        .min_filter = pick(4),
                                        .lod_bias_sixteenths = static_cast<int32_t>(pick(16))}));
        }
      } else {
        group.push_back(
            Alu({.vector_opcode = pick(30),
                 .vector_dest = pick(32),
                 .vector_mask = pick(16),
                 .scalar_opcode = pick(41),
                 .scalar_dest = pick(32),
                 .scalar_mask = pick(16),
                 .sources = {R(pick(32), "xyzw"), C(pick(256), "wzyx"), R(pick(32), "yyyy")}}));
      }
      ++instructions;
    }
    p.Exec(std::move(group));
    // The exec itself counts as one instruction, so each pass adds seven.
    ++instructions;
  }
  std::vector<Instruction> exports;
  for (uint32_t i = 0; i < 4; ++i) {
    // A vertex shader exports to 62, 1, 2 and 3, a pixel shader to 0 through 3.
    exports.push_back(Alu({.vector_opcode = 0,
                           .vector_dest = type == ShaderType::kVertex ? (i == 0 ? 62u : i) : i,
                           .vector_mask = 0xF,
                           .is_export = true,
                           .sources = {R(i), C(i)}}));
  }
  // Counted before the move below empties the vector. With 4 execs the total is 4 * 7 + 4 + 1 =
  // 33.
  instructions += exports.size() + 1;
  p.ExecEnd(std::move(exports));
  return {type, ToGuestOrder(p.Build()), instructions};
}

std::vector<GeneratedShader> GenerateSet() {
  // The fixed seed keeps the workload equal between runs. All shaders draw from this one engine,
  // so an extra pick in Generate changes every later shader too.
  std::mt19937 rng(1234);
  std::vector<GeneratedShader> set;
  for (uint32_t i = 0; i < 64; ++i) {
    // Even indices give vertex shaders, odd ones pixel shaders. The exec count runs from 4 to 32
    // and wraps at index 29, so the sizes range from 33 to 229 instructions.
    set.push_back(Generate(rng, i % 2 ? ShaderType::kPixel : ShaderType::kVertex, 4 + i % 29));
  }
  return set;
}

void BM_AnalyzeAndDisassemble(benchmark::State& state) {
  // Built before the timed loop, so generation and assembly stay out of the measurement.
  const std::vector<GeneratedShader> set = GenerateSet();
  duv::string::StringBuffer text;  // reused, as the shader cache reuses its buffer
  uint64_t instructions = 0;
  for (auto _ : state) {
    for (const GeneratedShader& g : set) {
      // A new Shader each time, so no analysis carries over from the previous pass; its
      // construction is therefore part of the measured time.
      Shader shader(g.type, 0, g.guest_words.data(), g.guest_words.size(), true);
      shader.AnalyzeUcode(text, "");
      benchmark::DoNotOptimize(shader.register_count());
      instructions += g.instructions;
    }
  }
  // The sum covers all iterations, as the library divides it by the total time to get the rate.
  state.SetItemsProcessed(static_cast<int64_t>(instructions));
}
BENCHMARK(BM_AnalyzeAndDisassemble);

}  // namespace
