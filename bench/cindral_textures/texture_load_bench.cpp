// A frame's texture loads: untile and convert of a 1024 x 1024 tiled 32-bit
// texture in GB/s, beside memcpy of the same bytes in the same run. The CPU
// side is what the renderer's thread spends (the hash of the guest bytes
// and the recording of the passes); the whole load adds lavapipe running
// them. Also the cost of a draw's binding request when every texture is
// valid.
#include <benchmark/benchmark.h>
#include <xxh_x86dispatch.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "duv/graphics/register_file.h"
#include "duv/graphics/texture_util.h"
#include "duv/memory.h"
#include "gfx/device.h"
#include "guest_memory/guest_memory.h"
#include "textures/fetch_binding.h"
#include "textures/guest_textures.h"

namespace {

namespace tu = duv::graphics::texture_util;
constexpr uint32_t kSize = 1024, kBytes = kSize * kSize * 4, kAddress = 0x01000000;

struct World {
  std::unique_ptr<gfx::Device> device;
  std::unique_ptr<duv::memory::Memory> memory;
  std::unique_ptr<cindral::GuestMemory> mirror;
  std::unique_ptr<duv::graphics::RegisterFile> registers;
  std::unique_ptr<cindral::GuestTextures> textures;

  bool Make(std::string& why) {
    device = gfx::Device::Create(gfx::DeviceCreateInfo{}, &why);
    if (!device) return false;
    memory = duv::memory::Memory::Create(&why);
    if (!memory) return false;
    cindral::CindralMapGuestMemory() = false;
    mirror = std::make_unique<cindral::GuestMemory>(*memory, *device, device->ImmediateContext());
    if (!mirror->Initialize()) return false;
    registers = std::make_unique<duv::graphics::RegisterFile>();
    textures = std::make_unique<cindral::GuestTextures>(*registers, *mirror, nullptr, *device,
                                                        device->ImmediateContext());
    textures->Initialize();
    textures->BeginFrame(1, 0);
    return true;
  }
  ~World() {
    textures.reset();
    if (device) device->IdleGPU();
    mirror.reset();
  }
  tu::FetchConstant Fetch(uint32_t address, uint32_t size) const {
    tu::FetchConstant f;
    f.words[0] = tu::kFetchTypeTexture | (size / 32) << 22 | 1u << 31;
    f.words[1] = 6 | address;
    f.words[2] = (size - 1) | (size - 1) << 13;
    f.words[3] = tu::kIdentityChannelMap << 1;
    f.words[5] = 1u << 9;
    return f;
  }
  void SetFetch(uint32_t slot, const tu::FetchConstant& f) {
    std::memcpy(&registers->values[duv::graphics::reg::kShaderConstantFetch00 + 6 * slot], f.words,
                sizeof(f.words));
  }
};

// Pushes the texture's bytes out of the caches, as a frame's other work
// does between two loads of a texture.
void Evict() {
  static std::vector<uint8_t> scratch(64u << 20);
  static uint8_t value = 0;
  std::memset(scratch.data(), ++value, scratch.size());
  benchmark::DoNotOptimize(scratch.data());
}

// memcpy of the same bytes, from the caches and from memory as the loads
// find them.
void Memcpy(benchmark::State& state, bool cold) {
  std::vector<uint8_t> a(kBytes, 1), b(kBytes, 2);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      Evict();
      state.ResumeTiming();
    }
    std::memcpy(b.data(), a.data(), kBytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t{kBytes} * state.iterations());
}
void BM_Memcpy(benchmark::State& state) {
  Memcpy(state, false);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);
void BM_MemcpyCold(benchmark::State& state) {
  Memcpy(state, true);
}
BENCHMARK(BM_MemcpyCold)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The hash that decides whether a level's bytes changed, over the same bytes.
void BM_GuestBytesHash(benchmark::State& state) {
  std::vector<uint8_t> a(kBytes, 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(XXH3_64bits_dispatch(a.data(), kBytes));
  state.SetBytesProcessed(int64_t{kBytes} * state.iterations());
}
BENCHMARK(BM_GuestBytesHash)->Unit(benchmark::kMicrosecond);

// `whole`: the load including lavapipe's execution of the passes.
void LoadBench(benchmark::State& state, bool whole) {
  World w;
  std::string why;
  if (!w.Make(why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  uint8_t* guest = w.memory->TranslatePhysical(kAddress);
  for (uint32_t i = 0; i < kBytes; i += 4) {
    uint32_t v = i * 2654435761u;
    std::memcpy(guest + i, &v, 4);
  }
  w.SetFetch(0, w.Fetch(kAddress, kSize));
  w.textures->RequestTextures(1);
  w.device->IdleGPU();
  uint32_t round = 0;
  uint64_t timed_uploads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The game rewrites one word: the texture is outdated, its bytes differ.
    ++round;
    std::memcpy(guest + 64, &round, 4);
    w.mirror->RequestRange(kAddress, kBytes);
    w.device->IdleGPU();
    Evict();
    const uint64_t uploaded = w.mirror->bytes_uploaded;
    state.ResumeTiming();
    w.textures->RequestTextures(1);
    state.PauseTiming();
    timed_uploads += w.mirror->bytes_uploaded - uploaded;
    state.ResumeTiming();
    if (whole) {
      w.device->ImmediateContext().Flush();
      w.device->IdleGPU();
    }
  }
  state.SetBytesProcessed(int64_t{kBytes} * state.iterations());
  state.counters["loads"] = static_cast<double>(w.textures->stats.loads);
  state.counters["timed_upload_bytes"] = static_cast<double>(timed_uploads);
}

void BM_LoadRgba8CpuSide(benchmark::State& state) {
  LoadBench(state, false);
}
BENCHMARK(BM_LoadRgba8CpuSide)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LoadRgba8Whole(benchmark::State& state) {
  LoadBench(state, true);
}
BENCHMARK(BM_LoadRgba8Whole)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One draw's binding request with 16 valid textures: the fetch constants
// compared, the cache's valid mask, and the per-slot view, swizzle and
// sampler caches.
void BM_BindingRequestAllValid(benchmark::State& state) {
  World w;
  std::string why;
  if (!w.Make(why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  constexpr uint32_t kSlots = 16;
  for (uint32_t s = 0; s < kSlots; ++s)
    w.SetFetch(s, w.Fetch(kAddress + s * 0x10000, 64));
  w.textures->RequestTextures(0xFFFF);
  auto binding = cindral::MakeFetchBindingState();
  cindral::CreatePlaceholderTextures(*binding, *w.device, nullptr, *w.textures);
  const uint32_t* words = &w.registers->values[duv::graphics::reg::kShaderConstantFetch00];
  for (auto _ : state) {
    w.textures->RequestTextures(0xFFFF);
    for (uint32_t s = 0; s < kSlots; ++s) {
      benchmark::DoNotOptimize(cindral::TextureForFetch(*binding, s, words + 6 * s, 1, false));
      uint32_t swizzle;
      uint8_t signs;
      cindral::FetchSwizzleAndSigns(*binding, s, words + 6 * s, swizzle, signs);
      benchmark::DoNotOptimize(cindral::SamplerForFetch(
          *binding, words + 6 * s, s | 3 << 5 | 3 << 7 | 3 << 9 | 7 << 11, 0.0f));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BindingRequestAllValid)->Unit(benchmark::kNanosecond);

}  // namespace
