// The cost of a write watch firing (fault, callback, disarm), of byte-swapped
// copies, and of the command processor's packet loop.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "duv/graphics_system.h"
#include "duv/memory.h"
#include "platform/byte_order.h"

namespace {

// Times stores to guest memory with and without a write watch, a byte-swapping copy between host
// vectors, and packets that a GPU plug-in executes from a ring in guest memory. The callback
// reports nothing dropped, so the watch benchmark measures the watch itself and no invalidation
// work.
std::pair<uint32_t, uint32_t> DropNothing(void*, uint32_t, uint32_t, bool) {
  return duv::memory::kNothingDropped;
}

void BM_WriteWatchFires(benchmark::State& state) {
  auto memory = duv::memory::Memory::Create();
  memory->RegisterPhysicalMemoryInvalidationCallback(&DropNothing, nullptr);
  // Without volatile the compiler could merge or drop the stores, as nothing reads the word, and
  // the watch would not fire in each iteration.
  auto* word = reinterpret_cast<volatile uint32_t*>(memory->TranslatePhysical(0x10000));
  uint32_t value = 0;
  for (auto _ : state) {
    // A watch that has fired is disarmed, so it is armed again before each store; the measured
    // time includes the arming.
    memory->EnablePhysicalMemoryAccessCallbacks(0x10000, 0x1000, true, false);
    *word = ++value;  // faults once, fires, disarms
  }
}
BENCHMARK(BM_WriteWatchFires);

// The baseline for BM_WriteWatchFires: the same store with no watch armed.
void BM_StoreToUnwatchedPage(benchmark::State& state) {
  auto memory = duv::memory::Memory::Create();
  auto* word = reinterpret_cast<volatile uint32_t*>(memory->TranslatePhysical(0x10000));
  uint32_t value = 0;
  for (auto _ : state)
    *word = ++value;
}
BENCHMARK(BM_StoreToUnwatchedPage);

void BM_CopyAndSwap32(benchmark::State& state) {
  const size_t words = static_cast<size_t>(state.range(0));
  std::vector<uint32_t> source(words + 8, 0x01020304), target(words + 8);
  for (auto _ : state) {
    duv::memory::copy_and_swap_32_unaligned(target.data(), source.data(), words);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(words) * 4);
}
BENCHMARK(BM_CopyAndSwap32)->Arg(1024)->Arg(1 << 16);

// Register-write packets through the ring: words executed per second.
void BM_CommandProcessorRegisterWrites(benchmark::State& state) {
  namespace pm4 = duv::system::pm4;
  namespace reg = duv::system::reg;
  // Declared before gpu, so it is destroyed after it; the plug-in works on this memory until then.
  auto memory = duv::memory::Memory::Create();
  std::unique_ptr<duv::system::IGraphicsSystem> gpu(
      duv::system::LoadGpuPluginFromPath(DUV_GPU_PLUGIN_PATH, "vulkan"));
  if (!memory || !gpu) {
    state.SkipWithError("no guest memory or GPU plug-in");
    return;
  }
  gpu->Setup(duv::system::MakeGraphicsServices(*memory));
  constexpr uint32_t kRing = 0x100000;
  constexpr uint32_t kSizeLog2 = 16;
  // Wraps a word index into the ring's 65536 words: index 65536 becomes 0. The mask also keeps
  // write valid when the counter itself overflows.
  constexpr uint32_t kMask = (1u << kSizeLog2) - 1;
  gpu->InitializeRingBuffer(kRing, kSizeLog2);
  constexpr uint32_t kPacketWords = 9;  // a header and eight registers
  constexpr uint32_t kPackets = 4096;
  uint32_t write = 0;
  for (auto _ : state) {
    for (uint32_t p = 0; p < kPackets; ++p) {
      platform::StoreBE(memory->TranslatePhysical(kRing + 4 * (write++ & kMask)),
                        pm4::Type0(0x2000, 8));
      for (uint32_t i = 0; i < 8; ++i) {
        platform::StoreBE(memory->TranslatePhysical(kRing + 4 * (write++ & kMask)), p + i);
      }
    }
    // Moves the write pointer only once the whole batch is stored. A batch is 4096 * 9 = 36864
    // words and fits the ring, and waiting for idle keeps the next batch from overwriting packets
    // not yet read.
    gpu->WriteRegister(reg::kCpRbWptr, write & kMask);
    gpu->WaitUntilIdle();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPackets * kPacketWords);
  gpu->Shutdown();
}
BENCHMARK(BM_CommandProcessorRegisterWrites)->UseRealTime();

}  // namespace
