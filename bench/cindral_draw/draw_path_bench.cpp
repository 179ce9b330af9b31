// The draw path's CPU cost with warm caches: the stand-in title's triangle
// drawn 10,000 times a frame (its plain and indexed forms in turn) into a
// 1280 x 720 target, every draw through the whole per-draw path, with the
// state and draw commands recorded per draw counted over one more frame; and
// the two lookups every draw makes, the pipeline cache's hit and the binding
// set.
#include <benchmark/benchmark.h>

#include "draw_scene.h"

namespace {

constexpr int kDrawsPerFrame = 10000;

struct Scene {
  draw_bench::DrawScene scene;
  cindral::DrawPath path;
  bool ok = false;

  Scene() {
    if (!scene.Set()) return;
    const float scale[2] = {1, 1};
    if (!path.Initialize(scene.device, *scene.regs, *scene.memory, nullptr, scale, {}, 0)) return;
    // Wait for the translations and the pipelines once.
    path.wait_for_pipeline = true;
    for (int form = 0; form < 2; ++form) {
      SetForm(form);
      if (!Draw()) return;
    }
    path.wait_for_pipeline = false;
    EndFrame();
    ok = true;
  }
  ~Scene() {
    if (scene.device.RenderDevice()) scene.device.RenderDevice()->IdleGPU();
  }
  void SetForm(int form) { scene.SetForm(form); }
  bool Draw() { return scene.Draw(path); }
  void EndFrame() { scene.EndFrame(path); }
};

Scene& Shared() {
  static Scene scene;
  return scene;
}

// Counts the state and draw commands the context records, forwarding each.
struct CommandCount {
  gfx::CommandTable real;
  uint64_t count = 0;
};
CommandCount* counting = nullptr;

template <auto Member, typename R, typename... A>
R VKAPI_CALL Counted(A... args) {
  ++counting->count;
  return (counting->real.*Member)(args...);
}

template <auto Member, typename R, typename... A>
void Count(gfx::CommandTable& table, R (*)(A...)) {
  table.*Member = &Counted<Member, R, A...>;
}

// One frame of the benchmark's draws with every command counted.
double CommandsPerDraw(Scene& s) {
  gfx::Context& context = *s.scene.device.ImmediateContext();
  CommandCount c{context.Commands(), 0};
  counting = &c;
  gfx::CommandTable t = c.real;
  Count<&gfx::CommandTable::begin_command_buffer>(t, t.begin_command_buffer);
  Count<&gfx::CommandTable::bind_pipeline>(t, t.bind_pipeline);
  Count<&gfx::CommandTable::set_viewport>(t, t.set_viewport);
  Count<&gfx::CommandTable::set_scissor>(t, t.set_scissor);
  Count<&gfx::CommandTable::set_stencil_reference>(t, t.set_stencil_reference);
  Count<&gfx::CommandTable::set_blend_constants>(t, t.set_blend_constants);
  Count<&gfx::CommandTable::bind_vertex_buffers>(t, t.bind_vertex_buffers);
  Count<&gfx::CommandTable::bind_index_buffer>(t, t.bind_index_buffer);
  Count<&gfx::CommandTable::push_descriptor_set>(t, t.push_descriptor_set);
  Count<&gfx::CommandTable::bind_descriptor_sets>(t, t.bind_descriptor_sets);
  Count<&gfx::CommandTable::push_constants>(t, t.push_constants);
  Count<&gfx::CommandTable::begin_rendering>(t, t.begin_rendering);
  Count<&gfx::CommandTable::end_rendering>(t, t.end_rendering);
  Count<&gfx::CommandTable::begin_render_pass>(t, t.begin_render_pass);
  Count<&gfx::CommandTable::end_render_pass>(t, t.end_render_pass);
  Count<&gfx::CommandTable::draw>(t, t.draw);
  Count<&gfx::CommandTable::draw_indexed>(t, t.draw_indexed);
  context.SetCommands(t);
  for (int i = 0; i < kDrawsPerFrame; ++i) {
    s.SetForm(i & 1);
    s.Draw();
  }
  s.EndFrame();
  context.SetCommands(c.real);
  counting = nullptr;
  return double(c.count) / kDrawsPerFrame;
}

void BM_DrawPathPerDraw(benchmark::State& state) {
  Scene& s = Shared();
  if (!s.ok) {
    state.SkipWithError("the draw path could not be set up");
    return;
  }
  int64_t drawn = 0, draws = 0;
  for (auto _ : state) {
    for (int i = 0; i < kDrawsPerFrame; ++i) {
      s.SetForm(i & 1);
      drawn += s.Draw();
    }
    draws += kDrawsPerFrame;
    state.PauseTiming();
    s.EndFrame();
    s.path.TakeFrameStats();
    state.ResumeTiming();
  }
  if (drawn != draws) state.SkipWithError("a draw was not drawn");
  state.counters["commands_per_draw"] = CommandsPerDraw(s);
  state.SetItemsProcessed(draws);
  state.counters["ns_per_draw"] =
      benchmark::Counter(double(draws), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DrawPathPerDraw)->Unit(benchmark::kMillisecond)->Iterations(5);

// The pipeline cache's hit path and the binding-set lookup, on the pipeline
// the scene drew with.
struct Lookups {
  cindral::PipelineCache* cache = nullptr;
  cindral::PipelineDesc desc;
  cindral::GamePipeline* pipeline = nullptr;
  duv::graphics::SpirvShader *vs = nullptr, *ps = nullptr;
  const cindral::HostShader *vs_host = nullptr, *ps_host = nullptr;
};

Lookups& SharedLookups() {
  static Lookups l = [] {
    Lookups l;
    Scene& s = Shared();
    if (!s.ok) return l;
    cindral::ShaderCache& shaders = *s.path.shader_cache();
    l.vs = shaders.Find(0, s.scene.vs.hash);
    l.ps = shaders.Find(1, s.scene.ps.hash);
    if (!l.vs || !l.ps) return l;
    bool pending = true;
    const uint64_t vs_mod = shaders.translator().DefaultVertexShaderModification(0, 0);
    const uint64_t ps_mod = shaders.translator().DefaultPixelShaderModification(0);
    shaders.RequestTranslation(l.vs, vs_mod, &pending);
    shaders.RequestTranslation(l.ps, ps_mod, &pending);
    shaders.WaitIdle();
    l.vs_host = shaders.RequestTranslation(l.vs, vs_mod, &pending);
    l.ps_host = shaders.RequestTranslation(l.ps, ps_mod, &pending);
    if (!l.vs_host || !l.ps_host) return l;
    l.cache = s.path.pipeline_cache();
    l.desc.vertex_shader = reinterpret_cast<uintptr_t>(l.vs_host->shader.get());
    l.desc.pixel_shader = reinterpret_cast<uintptr_t>(l.ps_host->shader.get());
    l.desc.color_formats[0] = uint16_t(gfx::TextureFormat::RGBA8_UNORM);
    l.desc.color_count = 1;
    l.desc.sample_count = 1;
    l.desc.topology = uint8_t(gfx::PrimitiveTopology::TriangleList);
    l.desc.cull_mode = uint8_t(gfx::CullMode::None);
    l.desc.depth_func = uint8_t(gfx::ComparisonFunction::Always);
    l.desc.targets[0].write_mask = 0xF;
    l.pipeline = l.cache->Get(l.desc, l.vs, l.vs_host, l.ps, l.ps_host, nullptr);
    if (l.pipeline && !l.cache->Ready(*l.pipeline)) l.pipeline = nullptr;
    return l;
  }();
  return l;
}

void BM_PipelineCacheHit(benchmark::State& state) {
  Lookups& l = SharedLookups();
  if (!l.pipeline) {
    state.SkipWithError("no pipeline");
    return;
  }
  for (auto _ : state) {
    cindral::GamePipeline* p = l.cache->Get(l.desc, l.vs, l.vs_host, l.ps, l.ps_host, nullptr);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PipelineCacheHit);

// Two view lists of eight entries in turn, so that each lookup misses the
// last-used set and goes through the hash.
void BM_BindingSetLookup(benchmark::State& state) {
  Lookups& l = SharedLookups();
  if (!l.pipeline) {
    state.SkipWithError("no pipeline");
    return;
  }
  static int slots[16];
  const void* lists[2][8];
  for (int i = 0; i < 8; ++i) {
    lists[0][i] = &slots[i];
    lists[1][i] = &slots[8 + i];
  }
  l.cache->BindingSet(*l.pipeline, lists[0], 1, nullptr);
  l.cache->BindingSet(*l.pipeline, lists[1], 1, nullptr);
  uint64_t frame = 2;
  int which = 0;
  for (auto _ : state) {
    which ^= 1;
    cindral::BindingSetRecord* set = l.cache->BindingSet(*l.pipeline, lists[which], frame, nullptr);
    benchmark::DoNotOptimize(set);
  }
}
BENCHMARK(BM_BindingSetLookup);

}  // namespace
