// The guest memory mirror on the Vulkan device: the compare of 64 MiB of
// unwatched, unchanged pages (byte compare against the CPU copy, and XXH3),
// and the upload of N changed pages; each next to memcpy of the same bytes.
// Run with VK_ICD_FILENAMES naming the device's driver.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "duv/memory.h"
#include "gfx/device.h"
#include "guest_memory/guest_memory.h"

namespace {

constexpr uint32_t kBase = 0x01000000;
constexpr uint32_t kCompareBytes = 64u << 20;

struct Setup {
  std::unique_ptr<duv::memory::Memory> memory = duv::memory::Memory::Create();
  std::unique_ptr<gfx::Device> device;
  Setup() {
    std::string why;
    device = gfx::Device::Create(gfx::DeviceCreateInfo{}, &why);
    cindral::CindralMapGuestMemory() = false;
  }
  std::unique_ptr<cindral::GuestMemory> Mirror(bool copy) {
    cindral::CindralCompareUnwatched() = copy;
    auto mirror =
        std::make_unique<cindral::GuestMemory>(*memory, *device, device->ImmediateContext());
    if (!mirror->Initialize()) return nullptr;
    return mirror;
  }
  void Idle() {
    device->IdleGPU();
    device->ReleaseStaleResources();
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void Touch(duv::memory::Memory& memory, uint32_t address, uint32_t bytes, uint32_t value) {
  for (uint32_t offset = 0; offset < bytes; offset += 4096) {
    *reinterpret_cast<volatile uint32_t*>(memory.TranslatePhysical(address + offset)) = value;
  }
}

void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_Memcpy)->Arg(kCompareBytes)->Arg(4096)->Arg(64 * 4096)->Arg(4096 * 4096);

// 64 MiB of pages rewritten eight frames in a row become unwatched; each
// request then compares them all and uploads nothing.
void CompareUnwatched(benchmark::State& state, bool copy) {
  Setup& s = Shared();
  if (!s.device) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  auto mirror = s.Mirror(copy);
  for (uint32_t frame = 0; frame < 8; ++frame) {
    Touch(*s.memory, kBase, kCompareBytes, frame + 1);
    mirror->RequestRange(kBase, kCompareBytes);
    mirror->EndFrame();
    s.Idle();
  }
  if (mirror->unwatched_count() != kCompareBytes / 4096) {
    state.SkipWithError("the pages did not become unwatched");
    return;
  }
  const uint64_t uploaded = mirror->bytes_uploaded;
  for (auto _ : state)
    mirror->RequestRange(kBase, kCompareBytes);
  if (mirror->bytes_uploaded != uploaded) state.SkipWithError("unchanged pages were uploaded");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCompareBytes));
  mirror.reset();
  s.Idle();
}

void BM_CompareUnwatchedByteCompare(benchmark::State& state) {
  CompareUnwatched(state, true);
}
BENCHMARK(BM_CompareUnwatchedByteCompare)->Unit(benchmark::kMillisecond);

void BM_CompareUnwatchedXxh3(benchmark::State& state) {
  CompareUnwatched(state, false);
}
BENCHMARK(BM_CompareUnwatchedXxh3)->Unit(benchmark::kMillisecond);

// N watched pages written by the CPU, then requested: hashed and uploaded.
void BM_UploadChangedPages(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.device) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  const uint32_t pages = static_cast<uint32_t>(state.range(0));
  auto mirror = s.Mirror(true);
  // Rewritten every iteration, the pages would soon be left unwatched.
  cindral::CindralUnwatchRewritten() = false;
  mirror->EndFrame();
  mirror->RequestRange(kBase, pages * 4096);
  uint32_t value = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Touch(*s.memory, kBase, pages * 4096, ++value);
    state.ResumeTiming();
    mirror->RequestRange(kBase, pages * 4096);
    state.PauseTiming();
    s.Idle();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pages) * 4096);
  cindral::CindralUnwatchRewritten() = true;
  mirror.reset();
  s.Idle();
}
BENCHMARK(BM_UploadChangedPages)->Arg(1)->Arg(64)->Arg(4096);

}  // namespace
