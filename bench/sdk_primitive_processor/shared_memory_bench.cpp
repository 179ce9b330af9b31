// The bookkeeping costs of the mirror: one fired write watch (the fault, the
// invalidation of the page's word, the runtime's disarm), and one request of
// a frame's typical ranges that are all valid already.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "duv/graphics/shared_memory.h"
#include "duv/memory.h"

namespace {

using duv::graphics::SharedMemory;

class ValidatingMemory final : public SharedMemory {
 public:
  explicit ValidatingMemory(duv::memory::Memory& memory) : SharedMemory(memory) {
    InitializeTracking();
  }
  ~ValidatingMemory() override { ShutdownTracking(); }

 protected:
  bool UploadRanges(const std::vector<PageRun>& runs) override {
    for (const PageRun& run : runs)
      MarkPagesValid(run.first_page << 12, run.page_count << 12, false);
    return true;
  }
};

void BM_FiredWriteWatch(benchmark::State& state) {
  auto memory = duv::memory::Memory::Create();
  ValidatingMemory shared(*memory);
  auto* word = reinterpret_cast<volatile uint32_t*>(memory->TranslatePhysical(0x10000));
  uint32_t value = 0;
  for (auto _ : state) {
    state.PauseTiming();
    shared.RequestRange(0x10000, 0x1000);  // valid and watched again
    state.ResumeTiming();
    *word = ++value;  // faults: OnGuestWrite drops the page's word
  }
}
BENCHMARK(BM_FiredWriteWatch);

// 400 vertex, index and texture ranges of 256 bytes to 64 KiB across 64 MiB.
void BM_RequestFrameRanges(benchmark::State& state) {
  auto memory = duv::memory::Memory::Create();
  ValidatingMemory shared(*memory);
  std::vector<SharedMemory::Range> ranges;
  uint32_t x = 1;
  for (int i = 0; i < 400; ++i) {
    x = x * 1664525 + 1013904223;
    ranges.push_back({(x >> 6) & 0x3FFFFFF, 256u << ((x >> 3) & 7)});
  }
  shared.RequestRanges(ranges.data(), ranges.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(shared.RequestRanges(ranges.data(), ranges.size()));
  }
}
BENCHMARK(BM_RequestFrameRanges);

}  // namespace
