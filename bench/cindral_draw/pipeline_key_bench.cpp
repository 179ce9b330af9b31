// The per-draw work on a pipeline's key with warm caches: filling the render
// state from the registers, and finding the description among a game's worth
// of cached ones (XXH3 of 96 bytes and a map probe), the pipeline cache's hit
// path. Goal: the lookup at most 200 ns.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "draw/host_state.h"
#include "draw/pipeline_names.h"

namespace {

std::vector<cindral::PipelineDesc> Descriptions(size_t count) {
  std::mt19937 random(7);
  std::vector<cindral::PipelineDesc> descs(count);
  for (cindral::PipelineDesc& d : descs) {
    d.vertex_shader = random();
    d.pixel_shader = random();
    d.color_formats[0] = 29;
    d.color_count = 1;
    d.sample_count = 1;
    d.topology = 1;
    d.depth_bias = static_cast<int32_t>(random() % 64);
    d.targets[0].write_mask = 0xF;
  }
  return descs;
}

void BM_PipelineCacheHit(benchmark::State& state) {
  const auto descs = Descriptions(static_cast<size_t>(state.range(0)));
  std::unordered_map<cindral::PipelineDesc, int, cindral::PipelineDescHash> map;
  for (size_t i = 0; i < descs.size(); ++i)
    map.emplace(descs[i], int(i));
  size_t i = 0;
  for (auto _ : state) {
    const auto it = map.find(descs[i]);
    benchmark::DoNotOptimize(it);
    if (++i == descs.size()) i = 0;
  }
}
BENCHMARK(BM_PipelineCacheHit)->Arg(64)->Arg(4096);

void BM_FillHostRenderState(benchmark::State& state) {
  auto regs = std::make_unique<duv::graphics::RegisterFile>();
  regs->values[cindral::hreg::kPaSuScModeCntl] = 2;
  regs->values[cindral::hreg::kRbBlendControl0] = 6 | 7 << 8 | 1 << 16;
  cindral::HostStateInputs in;
  in.polygonal = true;
  in.has_depth_target = true;
  in.depth_control = 0x00070016;
  in.color_masks[0] = 0xF;
  cindral::PipelineDesc desc;
  for (auto _ : state) {
    cindral::FillHostRenderState(*regs, in, desc);
    benchmark::DoNotOptimize(desc);
  }
}
BENCHMARK(BM_FillHostRenderState);

}  // namespace
