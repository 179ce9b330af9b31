// The renderer's thread while stored pipelines compile: a run whose storage
// holds 500 pipelines of the stand-in title's shaders (each with a depth
// bias of its own) draws frames of 100 draws from its first frame end, when
// the stored pipelines start to be queued, until every one has compiled on
// the compile threads. The figure is the thread's CPU time of its worst
// frame (draws and frame end; waiting for the GPU is not CPU time).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>

#include "draw/pipeline_cache.h"
#include "draw/pipeline_storage.h"
#include "draw_scene.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kStored = 500, kDrawsPerFrame = 100;

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

struct Run : draw_bench::DrawScene {
  void EndFrame(cindral::DrawPath& path) {
    DrawScene::EndFrame(path);
    path.TakeFrameStats();
  }
  // A storage of `kStored` pipelines made from one play frame's records.
  bool MakeStorage(const fs::path& storage) {
    const float scale[2] = {1, 1};
    {
      cindral::DrawPath first;
      if (!first.Initialize(device, *regs, *memory, nullptr, scale, storage, 0)) return false;
      first.wait_for_pipeline = true;
      if (!Draw(first)) return false;
      EndFrame(first);
    }
    const fs::path file = storage.string() + ".pipelines";
    cindral::StoredRecords records;
    if (!cindral::ReadPipelineStorage(file, records) || records.pipelines.size() != 1) return false;
    fs::remove(file);
    fs::remove(storage.string() + ".vkcache");
    cindral::PipelineStorage rewrite;
    cindral::StoredRecords none;
    if (!rewrite.Open(file, none)) return false;
    for (const cindral::StoredShader& s : records.shaders)
      rewrite.AddShader(s.stage, s.hash, s.words.data(), uint32_t(s.words.size()));
    for (const cindral::StoredTranslation& t : records.translations)
      rewrite.AddTranslation(t.stage, t.hash, t.modification);
    for (uint32_t i = 0; i < kStored; ++i) {
      cindral::PipelineKey key = records.pipelines[0];
      key.desc.depth_bias = int32_t(1000 + i);  // none the first run compiled
      rewrite.AddPipeline(key);
    }
    rewrite.Flush();
    return true;
  }
};

void BM_WorstFrameWhileStoredPipelinesCompile(benchmark::State& state) {
  Run run;
  if (!run.Set()) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  const fs::path dir =
      fs::temp_directory_path() / ("corvane_stored_compile_bench_" + std::to_string(::getpid()));
  double worst = 0;
  uint64_t frames = 0, compiled = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    if (!run.MakeStorage(dir / "3C710D2E")) {
      state.SkipWithError("the storage could not be made");
      return;
    }
    cindral::DrawPath path;
    const float scale[2] = {1, 1};
    if (!path.Initialize(run.device, *run.regs, *run.memory, nullptr, scale, dir / "3C710D2E", 0)) {
      state.SkipWithError("the draw path could not be set up");
      return;
    }
    path.shader_cache()->WaitIdle();  // the stored translations, made at start
    state.ResumeTiming();
    do {
      const double start = ThreadCpuMs();
      for (uint32_t i = 0; i < kDrawsPerFrame; ++i)
        run.Draw(path);
      run.EndFrame(path);
      worst = std::max(worst, ThreadCpuMs() - start);
      ++frames;
    } while (path.StoredPipelinesWaiting() != 0 || path.pipeline_cache()->PipelinesCompiling());
    compiled += path.PipelineCount();
    state.PauseTiming();
    run.device.RenderDevice()->WaitForCompiles();
    state.ResumeTiming();
  }
  fs::remove_all(dir);
  state.counters["worst_frame_cpu_ms"] = worst;
  state.counters["frames"] = double(frames) / double(state.iterations());
  state.counters["pipelines"] = double(compiled) / double(state.iterations());
}
BENCHMARK(BM_WorstFrameWhileStoredPipelinesCompile)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
