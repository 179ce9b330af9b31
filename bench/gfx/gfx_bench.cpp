// Resource creation on suballocated memory, and blits, on the first Vulkan
// device (lavapipe on the build machine).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "blit/blitter.h"
#include "gfx/device.h"

namespace {

gfx::Device* BenchDevice() {
  static std::unique_ptr<gfx::Device> device = [] {
    std::string error;
    return gfx::Device::Create(gfx::DeviceCreateInfo{}, &error);
  }();
  return device.get();
}

std::shared_ptr<gfx::Texture> Target(gfx::Device& device, uint32_t size) {
  gfx::TextureDesc desc;
  desc.width = desc.height = size;
  desc.format = gfx::TextureFormat::RGBA8_UNORM;
  desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
  return device.CreateTexture(desc);
}

// A render target made and released: the memory comes from an existing block.
void BM_RenderTargetCreateRelease(benchmark::State& state) {
  gfx::Device* device = BenchDevice();
  if (!device) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    auto texture = Target(*device, size);
    benchmark::DoNotOptimize(texture.get());
    texture.reset();
    device->ReleaseStaleResources();
  }
  state.counters["memory blocks"] = device->Memory().Statistics().blocks;
}
BENCHMARK(BM_RenderTargetCreateRelease)->Arg(64)->Arg(1024);

// One colour blit recorded (a pipeline lookup, a constants map, one draw),
// submitted every 64 blits.
void BM_BlitColor(benchmark::State& state) {
  gfx::Device* device = BenchDevice();
  if (!device) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  cindral::Blitter blitter;
  if (!blitter.Initialize(*device)) {
    state.SkipWithError("no blitter");
    return;
  }
  auto source = Target(*device, 256);
  auto target = Target(*device, 256);
  gfx::Context& context = device->ImmediateContext();
  const float clear[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  context.ClearRenderTarget(*source->GetDefaultView(gfx::ViewType::RenderTarget), clear);
  int64_t n = 0;
  for (auto _ : state) {
    blitter.Blit(context, source->GetDefaultView(gfx::ViewType::ShaderResource),
                 cindral::BlitKind::kColor, {0, 0, 64, 64},
                 target->GetDefaultView(gfx::ViewType::RenderTarget), {0, 0, 64, 64}, {});
    if (++n % 64 == 0) {
      context.Flush();
      device->IdleGPU();
    }
  }
  device->IdleGPU();
  blitter.Reset();
}
BENCHMARK(BM_BlitColor);

}  // namespace
