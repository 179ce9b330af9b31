// The draw path's CPU cost with warm caches: the stand-in title's triangle
// drawn 10,000 times a frame (its plain and indexed forms in turn) into a
// 1280 x 720 target, every draw through the whole per-draw path, with the
// state and draw commands recorded per draw counted over one more frame; and
// the two lookups every draw makes, the pipeline cache's hit and the binding
// set.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include <xxhash.h>

#include "commands/command.h"
#include "device/device.h"
#include "draw/draw_path.h"
#include "duv/memory.h"
#include "gfx/device.h"
#include "guest_memory/guest_memory.h"
#include "state/state_tracker.h"
#include "targets/render_targets.h"

namespace {

// The title's shaders (values as the disassembly gives them): vfetch r1.xyz1
// from vf95, oPos = r1; oC0 = c0.
constexpr uint32_t kVertexShader[] = {
    0x00011002, 0x00001200, 0xC2000000, 0x00001003, 0x00002200, 0x00000000,
    0x05F01000, 0x00390A88, 0x00000003, 0xC80F803E, 0x00000000, 0xE2010100,
};
constexpr uint32_t kPixelShader[] = {
    0x00000000, 0x1001C400, 0x22000000, 0xC80F8000, 0x00000000, 0x22000000,
};
constexpr uint32_t kVertexData = 0x00200000, kIndexData = 0x00201000;
constexpr int kDrawsPerFrame = 10000;

cindral::ShaderProgram Program(const uint32_t* words, size_t count) {
  cindral::ShaderProgram p;
  for (size_t i = 0; i < count; ++i)
    p.microcode.push_back(__builtin_bswap32(words[i]));
  p.hash = XXH3_64bits(p.microcode.data(), p.microcode.size() * 4);
  return p;
}

void StoreBig(duv::memory::Memory& memory, uint32_t physical, uint32_t value) {
  const uint32_t big = __builtin_bswap32(value);
  std::memcpy(memory.TranslatePhysical(physical), &big, 4);
}

struct Scene {
  std::unique_ptr<duv::memory::Memory> memory = duv::memory::Memory::Create();
  cindral::Device device;
  std::unique_ptr<duv::graphics::RegisterFile> regs =
      std::make_unique<duv::graphics::RegisterFile>();
  cindral::ShaderProgram vs = Program(kVertexShader, std::size(kVertexShader));
  cindral::ShaderProgram ps = Program(kPixelShader, std::size(kPixelShader));
  std::shared_ptr<gfx::Texture> color;
  cindral::HostTarget target;
  cindral::DrawPath path;
  bool ok = false;
  uint64_t frame = 0;

  Scene() {
    if (!memory || !device.Create(gfx::NativeWindow{}, false, 4)) return;
    cindral::CindralMapGuestMemory() = false;
    gfx::Device& d = *device.RenderDevice();
    gfx::TextureDesc desc;
    desc.name = "bench target";
    desc.width = 1280;
    desc.height = 720;
    desc.format = gfx::TextureFormat::RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
    color = d.CreateTexture(desc);
    if (!color) return;
    target.texture = color;
    target.target_view = color->GetDefaultView(gfx::ViewType::RenderTarget);
    target.host_width = target.guest_width = 1280;
    target.host_height = target.guest_height = 720;
    target.host_format = desc.format;

    const float triangle[9] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0};
    for (int i = 0; i < 9; ++i)
      StoreBig(*memory, kVertexData + 4 * i, std::bit_cast<uint32_t>(triangle[i]));
    const uint16_t indices[4] = {0x0000, 0x0100, 0x0200, 0};  // 0, 1, 2 big-endian
    std::memcpy(memory->TranslatePhysical(kIndexData), indices, sizeof(indices));

    uint32_t* r = regs->values;
    r[0x2000] = 1280;        // RB_SURFACE_INFO: pitch
    r[0x2208] = 4;           // RB_MODECONTROL: colour and depth
    r[0x2104] = 0xF;         // RB_COLOR_MASK
    r[0x2201] = 0x00010001;  // RB_BLENDCONTROL0: ONE, ZERO
    r[0x2100] = 0xFFFFFF;    // VGT_MAX_VTX_INDX
    r[0x2180] = 0x00030001;  // SQ_PROGRAM_CNTL
    r[0x2206] = 0x43F;       // PA_CL_VTE_CNTL
    const float viewport[6] = {640, 640, -360, 360, 1, 0};
    for (int i = 0; i < 6; ++i)
      r[0x210F + i] = std::bit_cast<uint32_t>(viewport[i]);
    r[0x200F] = 1280 | (720u << 16);  // PA_SC_SCREEN_SCISSOR_BR
    // Vertex fetch constant 95: guest memory, three floats a vertex, 8-in-32 swap.
    r[0x4800 + 2 * 95] = kVertexData | 3;
    r[0x4800 + 2 * 95 + 1] = (9 << 2) | 2;  // nine words, 8-in-32 swap
    const float red[4] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i)
      r[0x4400 + i] = std::bit_cast<uint32_t>(red[i]);
    const float scale[2] = {1, 1};
    if (!path.Initialize(device, *regs, *memory, nullptr, scale, {}, 0)) return;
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
    if (device.RenderDevice()) device.RenderDevice()->IdleGPU();
  }
  // 0: three vertices, auto-index; 1: three 16-bit indices from guest memory.
  void SetForm(int form) {
    uint32_t* r = regs->values;
    if (form == 0) {
      r[0x21FC] = 4 | (2u << 6) | (3u << 16);  // triangle list, auto index, 3
    } else {
      r[0x21FC] = 4 | (0u << 6) | (3u << 16);  // DMA indices
      r[0x21FA] = kIndexData;                  // VGT_DMA_BASE
      r[0x21FB] = 3 | (1u << 30);              // VGT_DMA_SIZE: 8-in-16 swap
    }
  }
  bool Draw() {
    const std::array<cindral::HostTarget*, 5> targets{&target, nullptr, nullptr, nullptr, nullptr};
    return path.Draw(&vs, &ps, {}, {}, targets, true);
  }
  void EndFrame() {
    gfx::Context& context = *device.ImmediateContext();
    context.Flush();
    device.RenderDevice()->IdleGPU();
    context.FinishFrame();
    device.RenderDevice()->ReleaseStaleResources();
    path.EndFrame(++frame);
  }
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
  gfx::Context& context = *s.device.ImmediateContext();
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
    l.vs = shaders.Find(0, s.vs.hash);
    l.ps = shaders.Find(1, s.ps.hash);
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
