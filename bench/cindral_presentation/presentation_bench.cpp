// GPU time of each presentation pass at 1280x720 (scaling: into 1920x1080)
// on the first Vulkan device
// (lavapipe on the build machine), measured with timestamp queries around
// the pass, and the CPU cost of handing one recorded UI frame of the
// dialogs to the renderer's thread.
//
// Counters: gpu_ms is the pass's GPU time per frame.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "aa/antialiasing.h"
#include "blit/blitter.h"
#include "framegen/frame_generation.h"
#include "gfx/device.h"
#include "overlay/overlay.h"
#include "scaling/scaling.h"
#include "upscaler/upscaler.h"

namespace {

// Times one presentation pass per benchmark on a device the GPU benchmarks share, and reports its
// average GPU time. BenchDevice makes that device once, Texture fills the inputs with a striped
// picture, and GpuTimer brackets the pass with two timestamps; its End submits the work and waits
// for the GPU before it reads them. The benchmark's own time column therefore covers recording,
// submission and waiting, while gpu_ms is the sum of the timestamp differences divided by the
// iterations. The hand-off benchmark at the end stands apart: it takes no device and times CPU
// work.
constexpr uint32_t kWidth = 1280, kHeight = 720;

// The device is made on the first call and kept for the process. A failed creation is kept too:
// the static then holds null, later calls do not try again, and the GPU benchmarks test the
// pointer and skip themselves.
gfx::Device* BenchDevice() {
  static std::unique_ptr<gfx::Device> device = [] {
    std::string error;
    return gfx::Device::Create(gfx::DeviceCreateInfo{}, &error);
  }();
  return device.get();
}

// Two timestamps around the work recorded between Begin and End.
class GpuTimer {
 public:
  // The pool holds two queries, 0 for the start and 1 for the end, so one timer measures one span
  // at a time: End has to read a pair before the next Begin resets it.
  explicit GpuTimer(gfx::Device& device) : device_(device) {
    VkQueryPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = 2;
    vkCreateQueryPool(device.Handle(), &info, nullptr, &pool_);
  }
  // Destroying the pool needs the GPU to be done with it. End leaves the device idle, so a timer
  // whose last Begin was followed by End can go at once.
  ~GpuTimer() { vkDestroyQueryPool(device_.Handle(), pool_, nullptr); }
  void Begin(gfx::Context& context) {
    // Work recorded earlier is submitted first, so that it does not sit in the same command buffer
    // between the two timestamps.
    context.Flush();
    VkCommandBuffer buffer = context.CommandBuffer();
    // Vulkan requires a query to be reset before it is written again, and the reset to be recorded
    // outside a render pass; it therefore comes ahead of the first timestamp and of the pass.
    vkCmdResetQueryPool(buffer, pool_, 0, 2);
    vkCmdWriteTimestamp(buffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, pool_, 0);
  }
  // Milliseconds between Begin and End, once the GPU is done.
  double End(gfx::Context& context) {
    // The command buffer is asked for again instead of being kept from Begin, so the stamp goes
    // where the context is recording now. Bottom of pipe makes it wait for the commands before it
    // to finish.
    vkCmdWriteTimestamp(context.CommandBuffer(), VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool_, 1);
    context.Flush();
    device_.IdleGPU();
    uint64_t stamps[2] = {};
    // Both values are read as 64-bit integers eight bytes apart; the stride and the 64-bit flag
    // have to agree with the type of the array.
    vkGetQueryPoolResults(device_.Handle(), pool_, 0, 2, sizeof(stamps), stamps, sizeof(uint64_t),
                          VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    // timestampPeriod is the number of nanoseconds per tick, so ticks times period over 1e6 gives
    // milliseconds: 2,500,000 ticks at a period of 1 are 2.5 ms.
    return static_cast<double>(stamps[1] - stamps[0]) *
           device_.Properties().limits.timestampPeriod / 1e6;
  }

 private:
  gfx::Device& device_;
  VkQueryPool pool_ = VK_NULL_HANDLE;
};

std::shared_ptr<gfx::Texture> Texture(gfx::Device& device, const char* name, uint32_t w, uint32_t h,
                                      gfx::TextureFormat format, uint32_t bind) {
  gfx::TextureDesc desc;
  desc.name = name;
  desc.width = w;
  desc.height = h;
  desc.format = format;
  desc.bind_flags = bind;
  // A scene with slanted edges everywhere, so every pass does its full work.
  std::vector<uint8_t> pixels(size_t(w) * h * gfx::GetFormatInfo(format).block_bytes);
  // The pattern is written for formats of four bytes a texel, whatever their channels mean; a
  // format of another size keeps the zeros the vector starts with.
  if (gfx::GetFormatInfo(format).block_bytes == 4) {
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        // Stripes seven texels wide that move two texels to the left with each row. In row 0 the
        // value changes from 20 to 230 at x = 7, in row 1 at x = 5, since (5 + 2) / 7 is 1. Green
        // gets the inverse, so the edges show in colour as well as in brightness.
        const uint8_t v = ((x + 2 * y) / 7) % 2 ? 230 : 20;
        uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
        p[0] = v, p[1] = static_cast<uint8_t>(255 - v), p[2] = v, p[3] = 255;
      }
    }
  }
  // The second value is the row pitch in bytes: the whole size over the height, 5120 for 1280
  // texels of four bytes.
  const gfx::SubresourceData data{pixels.data(), pixels.size() / h};
  return device.CreateTexture(desc, &data);
}

constexpr uint32_t kTargetBinds = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;

void BM_FxaaPass(benchmark::State& state) {
  gfx::Device* device = BenchDevice();
  if (!device) return state.SkipWithError("no Vulkan device");
  cindral::Antialiasing aa;
  if (!aa.Initialize(*device, cindral::kAntialiasingFxaa)) return state.SkipWithError("no FXAA");
  auto scene = Texture(*device, "bench scene", kWidth, kHeight, gfx::TextureFormat::RGBA8_UNORM,
                       kTargetBinds);
  gfx::Context& context = device->ImmediateContext();
  GpuTimer timer(*device);
  double total = 0;
  for (auto _ : state) {
    timer.Begin(context);
    // The scene is both input and target, so from the second iteration on the pass works on its
    // own earlier result. The size stays the same, but the edges are no longer the freshly drawn
    // stripes.
    aa.Apply(context, *scene, scene->GetDefaultView(gfx::ViewType::RenderTarget));
    total += timer.End(context);
  }
  state.counters["gpu_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FxaaPass)->Unit(benchmark::kMillisecond);

// SMAA 1x's three passes and the scene copy at 1280x720.
void BM_SmaaPass(benchmark::State& state) {
  gfx::Device* device = BenchDevice();
  if (!device) return state.SkipWithError("no Vulkan device");
  cindral::Antialiasing aa;
  if (!aa.Initialize(*device, cindral::kAntialiasingSmaa)) return state.SkipWithError("no SMAA");
  auto scene = Texture(*device, "bench scene", kWidth, kHeight, gfx::TextureFormat::RGBA8_UNORM,
                       kTargetBinds);
  gfx::Context& context = device->ImmediateContext();
  GpuTimer timer(*device);
  double total = 0;
  for (auto _ : state) {
    timer.Begin(context);
    // As with FXAA, the result goes back into the scene it was made from, and the next iteration
    // starts from that smoothed picture.
    aa.Apply(context, *scene, scene->GetDefaultView(gfx::ViewType::RenderTarget));
    total += timer.End(context);
  }
  state.counters["gpu_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SmaaPass)->Unit(benchmark::kMillisecond);

// Scaling the frame, 1280x720 into 1920x1080. Argument: 0 the present path's
// bilinear blit, 1 bilinear with CAS (one pass that scales too), 2 FSR 1's
// EASU alone, 3 EASU and RCAS, 4 the image scaler's scaler pass at its
// default sharpness and the copy into the window.
void BM_ScalingIntoTheWindow(benchmark::State& state) {
  gfx::Device* device = BenchDevice();
  if (!device) return state.SkipWithError("no Vulkan device");
  cindral::Blitter blitter;
  if (!blitter.Initialize(*device)) return state.SkipWithError("no blitter");
  cindral::Scaling scaling;
  const int64_t kind = state.range(0);
  // Kind 0 leaves the scaling object without a filter; the loop tests for 0 first and so does not
  // call Apply on it.
  if (kind > 0) {
    // Kinds 2 and 3 share one filter and differ in the sharpness below: 0 for kind 2, 0.5 for the
    // others. Kind 1 falls through to bilinear.
    const cindral::ScalingFilter filter = kind == 4   ? cindral::ScalingFilter::kNis
                                          : kind >= 2 ? cindral::ScalingFilter::kFsr1
                                                      : cindral::ScalingFilter::kBilinear;
    if (!scaling.Initialize(device, filter, kind == 2 ? 0.0f : 0.5f)) {
      return state.SkipWithError("the filter could not be set up");
    }
  }
  auto source = Texture(*device, "bench frame", kWidth, kHeight, gfx::TextureFormat::RGBA8_UNORM,
                        kTargetBinds);
  auto target =
      Texture(*device, "bench window", 1920, 1080, gfx::TextureFormat::RGBA8_UNORM, kTargetBinds);
  gfx::TextureView* in = source->GetDefaultView(gfx::ViewType::ShaderResource);
  gfx::TextureView* out = target->GetDefaultView(gfx::ViewType::RenderTarget);
  gfx::Context& context = device->ImmediateContext();
  GpuTimer timer(*device);
  double total = 0;
  for (auto _ : state) {
    timer.Begin(context);
    // A false return from Apply falls back to the plain blit, so the target is still drawn; gpu_ms
    // then includes that blit and does not stand for the chosen filter.
    if (kind == 0 ||
        !scaling.Apply(context, blitter, in, kWidth, kHeight, out, {0, 0, 1920, 1080})) {
      blitter.Blit(context, in, cindral::BlitKind::kFilteredCopy,
                   {0, 0, static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight)}, out,
                   {0, 0, 1920, 1080}, {});
    }
    // The target is unbound before the closing timestamp, so the timed span does not end with the
    // window texture still set as the render target.
    context.SetRenderTargets({}, nullptr);
    total += timer.End(context);
  }
  state.counters["gpu_ms"] = total / static_cast<double>(state.iterations());
  // The GPU has to be finished before the objects its last commands used are released.
  device->IdleGPU();
  scaling.Reset();
  blitter.Reset();
}
BENCHMARK(BM_ScalingIntoTheWindow)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);

// The upscaler's whole frame: the motion-vector pass, the depth copy, the
// runtime's upscale and the copy into the target. Argument: the quality
// (0 native, 1 quality: 853x480 to 1280x720).
void BM_UpscalerApply(benchmark::State& state) {
  gfx::Device* device = BenchDevice();
  if (!device) return state.SkipWithError("no Vulkan device");
  cindral::Upscaler upscaler;
  if (!upscaler.Initialize(*device, kWidth, kHeight, static_cast<uint8_t>(state.range(0)),
                           cindral::kUpscalerFsr)) {
    return state.SkipWithError("the runtime is not beside the benchmark");
  }
  // The input size is read after Initialize, because the upscaler derives it from the output size
  // and the quality; colour and depth have to be made at that size.
  const uint32_t rw = upscaler.render_width, rh = upscaler.render_height;
  auto color =
      Texture(*device, "bench view", rw, rh, gfx::TextureFormat::RGBA8_UNORM, kTargetBinds);
  auto depth = Texture(*device, "bench depth", rw, rh, gfx::TextureFormat::D32_FLOAT,
                       gfx::BIND_SHADER_RESOURCE | gfx::BIND_DEPTH_STENCIL);
  auto target = Texture(*device, "bench target", kWidth, kHeight, gfx::TextureFormat::RGBA8_UNORM,
                        kTargetBinds);
  // An identity matrix whose element 12 grows by 0.001 a frame, so 100 frames move it by 0.1 and
  // no two frames in a row have the same view.
  std::array<float, 16> vp = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  gfx::Context& context = device->ImmediateContext();
  GpuTimer timer(*device);
  double total = 0;
  for (auto _ : state) {
    // The jitter advances once per frame and before Apply; this step and the matrix change stay
    // outside the timestamps.
    upscaler.NextJitter();
    vp[12] += 0.001f;  // the camera moves: every frame has a reprojection
    timer.Begin(context);
    upscaler.Apply(context, *color, *depth, *depth->GetDefaultView(gfx::ViewType::ShaderResource),
                   *target, vp.data(), 0, 1, {}, nullptr);
    total += timer.End(context);
  }
  state.counters["gpu_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UpscalerApply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The runtime's upscale alone, 853x480 to 1280x720.
void BM_FsrDispatch(benchmark::State& state) {
  gfx::Device* device = BenchDevice();
  if (!device) return state.SkipWithError("no Vulkan device");
  cindral::Fsr fsr;
  if (!fsr.Load(*device)) return state.SkipWithError("the runtime is not beside the benchmark");
  const uint32_t rw = 853, rh = 480;
  auto color =
      Texture(*device, "bench view", rw, rh, gfx::TextureFormat::RGBA8_UNORM, kTargetBinds);
  auto depth = Texture(*device, "bench depth", rw, rh, gfx::TextureFormat::R32_FLOAT, kTargetBinds);
  auto motion =
      Texture(*device, "bench motion", rw, rh, gfx::TextureFormat::RG16_FLOAT, kTargetBinds);
  // The output is bound for unordered access instead of as a render target, as compute shaders
  // write it.
  auto output = Texture(*device, "bench output", kWidth, kHeight, gfx::TextureFormat::RGBA8_UNORM,
                        gfx::BIND_SHADER_RESOURCE | gfx::BIND_UNORDERED_ACCESS);
  gfx::Context& context = device->ImmediateContext();
  GpuTimer timer(*device);
  double total = 0;
  for (auto _ : state) {
    cindral::Fsr::DispatchDescription d;
    d.color = color.get();
    d.depth = depth.get();
    d.motion_vectors = motion.get();
    d.output = output.get();
    timer.Begin(context);
    fsr.Dispatch(context, d);
    // The context drops what it believes is bound, since the runtime records its own commands;
    // without this, later calls could skip binding something the dispatch had replaced.
    context.InvalidateState();
    total += timer.End(context);
  }
  state.counters["gpu_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FsrDispatch)->Unit(benchmark::kMillisecond);

// One generated frame: prepare and generation for a 1280x720 picture of an
// 853x480 view.
void BM_FrameGeneration(benchmark::State& state) {
  gfx::Device* device = BenchDevice();
  if (!device) return state.SkipWithError("no Vulkan device");
  cindral::FrameGeneration generation;
  if (!generation.Load(*device))
    return state.SkipWithError("the runtime is not beside the benchmark");
  auto depth =
      Texture(*device, "bench depth", 853, 480, gfx::TextureFormat::R32_FLOAT, kTargetBinds);
  auto motion =
      Texture(*device, "bench motion", 853, 480, gfx::TextureFormat::RG16_FLOAT, kTargetBinds);
  auto frame = Texture(*device, "bench frame", kWidth, kHeight, gfx::TextureFormat::RGBA8_UNORM,
                       kTargetBinds);
  cindral::FrameGeneration::Inputs inputs;
  inputs.depth = depth.get();
  inputs.motion_vectors = motion.get();
  gfx::Context& context = device->ImmediateContext();
  GpuTimer timer(*device);
  double total = 0;
  for (auto _ : state) {
    timer.Begin(context);
    // One frame is Prepare with depth and motion, then Generate on the finished picture, then
    // EndFrame; the three stay in this order and inside one timed span.
    generation.Prepare(context, inputs, kWidth, kHeight);
    generation.Generate(context, frame.get(), nullptr, {0, 0, int32_t{kWidth}, int32_t{kHeight}});
    generation.EndFrame();
    total += timer.End(context);
  }
  state.counters["gpu_ms"] = total / static_cast<double>(state.iterations());
  // The count is passed on as it stands, not divided by the iterations, so it shows next to the
  // time whether frames were really generated.
  state.counters["generated"] = generation.generated_count;
}
BENCHMARK(BM_FrameGeneration)->Unit(benchmark::kMillisecond);

// The UI thread's recording of a dialog frame (a settings dialog's size:
// 8000 vertices, 12000 indices, 120 draws) and the renderer's take of it.
void BM_OverlayHandOff(benchmark::State& state) {
  cindral::Overlay overlay;
  duv::ui::AppUIDrawContext context;
  std::vector<duv::ui::ImmediateVertex> vertices(8000, {10, 20, 0.5f, 0.5f, 0xFFFFFFFF});
  std::vector<uint16_t> indices(12000);
  // The indices run through the 8000 vertices and start over, so index 8000 refers to vertex 0.
  // The largest value, 7999, fits the 16-bit type.
  for (size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<uint16_t>(i % vertices.size());
  // The zeroed pixels are a temporary vector that is gone when this statement ends, so its pointer
  // serves for this call alone.
  auto font = overlay.CreateTexture(512, 64, duv::ui::ImmediateTextureFilter::kLinear, false,
                                    std::vector<uint8_t>(512 * 64 * 4).data());
  for (auto _ : state) {
    overlay.Begin(context, kWidth, kHeight);
    overlay.AddBatch({vertices.data(), static_cast<int32_t>(vertices.size()), indices.data(),
                      static_cast<int32_t>(indices.size())});
    for (uint32_t d = 0; d < 120; ++d) {
      duv::ui::ImmediateDraw draw;
      draw.count = 100;
      // Each draw takes the next 100 indices; 120 draws use up the 12000, the last one starting at
      // 11900.
      draw.index_offset = d * 100;
      draw.texture = font.get();
      draw.scissor = true;
      draw.scissor_right = 400;
      draw.scissor_bottom = 300;
      overlay.AddDraw(draw);
    }
    overlay.EndBatch();
    overlay.End();
    // Taking the frame in the same iteration keeps finished frames from piling up, and
    // DoNotOptimize keeps the compiler from dropping the unused result.
    benchmark::DoNotOptimize(overlay.TakeReady());
  }
}
BENCHMARK(BM_OverlayHandOff)->Unit(benchmark::kMicrosecond);

}  // namespace
