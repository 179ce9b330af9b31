// The renderer's thread while stored pipelines compile: a run whose storage
// holds 500 pipelines of the stand-in title's shaders (each with a depth
// bias of its own) draws frames of 100 draws from its first frame end, when
// the stored pipelines start to be queued, until every one has compiled on
// the compile threads. The figure is the thread's CPU time of its worst
// frame (draws and frame end; waiting for the GPU is not CPU time).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <xxhash.h>

#include "commands/command.h"
#include "device/device.h"
#include "draw/draw_path.h"
#include "draw/pipeline_cache.h"
#include "draw/pipeline_storage.h"
#include "duv/memory.h"
#include "gfx/device.h"
#include "guest_memory/guest_memory.h"
#include "state/state_tracker.h"
#include "targets/render_targets.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kVertexShader[] = {
    0x00011002, 0x00001200, 0xC2000000, 0x00001003, 0x00002200, 0x00000000,
    0x05F01000, 0x00390A88, 0x00000003, 0xC80F803E, 0x00000000, 0xE2010100,
};
constexpr uint32_t kPixelShader[] = {
    0x00000000, 0x1001C400, 0x22000000, 0xC80F8000, 0x00000000, 0x22000000,
};
constexpr uint32_t kVertexData = 0x00200000;
constexpr uint32_t kStored = 500, kDrawsPerFrame = 100;

cindral::ShaderProgram Program(const uint32_t* words, size_t count) {
  cindral::ShaderProgram p;
  for (size_t i = 0; i < count; ++i)
    p.microcode.push_back(__builtin_bswap32(words[i]));
  p.hash = XXH3_64bits(p.microcode.data(), p.microcode.size() * 4);
  return p;
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

struct Run {
  std::unique_ptr<duv::memory::Memory> memory = duv::memory::Memory::Create();
  cindral::Device device;
  std::unique_ptr<duv::graphics::RegisterFile> regs =
      std::make_unique<duv::graphics::RegisterFile>();
  cindral::ShaderProgram vs = Program(kVertexShader, std::size(kVertexShader));
  cindral::ShaderProgram ps = Program(kPixelShader, std::size(kPixelShader));
  std::shared_ptr<gfx::Texture> color;
  cindral::HostTarget target;
  uint64_t frame = 0;

  bool Set() {
    if (!memory || !device.Create(gfx::NativeWindow{}, false, 4)) return false;
    cindral::CindralMapGuestMemory() = false;
    gfx::TextureDesc desc;
    desc.name = "bench target";
    desc.width = 1280;
    desc.height = 720;
    desc.format = gfx::TextureFormat::RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
    color = device.RenderDevice()->CreateTexture(desc);
    if (!color) return false;
    target.texture = color;
    target.target_view = color->GetDefaultView(gfx::ViewType::RenderTarget);
    target.host_width = target.guest_width = 1280;
    target.host_height = target.guest_height = 720;
    target.host_format = desc.format;
    const float triangle[9] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0};
    for (int i = 0; i < 9; ++i) {
      const uint32_t big = __builtin_bswap32(std::bit_cast<uint32_t>(triangle[i]));
      std::memcpy(memory->TranslatePhysical(kVertexData + 4 * i), &big, 4);
    }
    uint32_t* r = regs->values;
    r[0x2000] = 1280;
    r[0x2208] = 4;
    r[0x2104] = 0xF;
    r[0x2201] = 0x00010001;
    r[0x2100] = 0xFFFFFF;
    r[0x2180] = 0x00030001;
    r[0x2206] = 0x43F;
    const float viewport[6] = {640, 640, -360, 360, 1, 0};
    for (int i = 0; i < 6; ++i)
      r[0x210F + i] = std::bit_cast<uint32_t>(viewport[i]);
    r[0x200F] = 1280 | (720u << 16);
    r[0x4800 + 2 * 95] = kVertexData | 3;
    r[0x4800 + 2 * 95 + 1] = (9 << 2) | 2;
    r[0x21FC] = 4 | (2u << 6) | (3u << 16);
    const float red[4] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i)
      r[0x4400 + i] = std::bit_cast<uint32_t>(red[i]);
    return true;
  }
  bool Draw(cindral::DrawPath& path) {
    const std::array<cindral::HostTarget*, 5> targets{&target, nullptr, nullptr, nullptr, nullptr};
    return path.Draw(&vs, &ps, {}, {}, targets, true);
  }
  void EndFrame(cindral::DrawPath& path) {
    gfx::Context& context = *device.ImmediateContext();
    context.Flush();
    device.RenderDevice()->IdleGPU();
    context.FinishFrame();
    device.RenderDevice()->ReleaseStaleResources();
    path.EndFrame(++frame);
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
