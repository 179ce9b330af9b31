// The index kernels over 64 MiB of guest indices, next to memcpy of the same
// bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "duv/graphics/index_conversions.h"

namespace {

using namespace duv::graphics;
// Runs the index kernels and a plain memcpy over one shared pair of buffers. Data() builds the
// pair on its first call, ahead of the timed loop, and later benchmarks reuse it; source is only
// read after that, so they all see the same input. Report counts the 64 MiB of input whatever the
// output's length, which keeps the rates comparable.
constexpr size_t kBytes = size_t{64} << 20;

struct Buffers {
  uint8_t* source = static_cast<uint8_t*>(std::aligned_alloc(64, kBytes));
  // Twice the input, for the widening kernel: 33554432 indices of 16 bits become 128 MiB of 32-bit
  // ones. Both sizes are multiples of 64, as aligned_alloc expects.
  uint8_t* target = static_cast<uint8_t*>(std::aligned_alloc(64, 2 * kBytes));
  Buffers() {
    for (size_t i = 0; i < kBytes; i += 4) {
      // Spreads the offsets over 32 bits, the same in every run; the cast keeps the low half of
      // the product, so i = 4 gives 0x78DDE6C4.
      const uint32_t v = static_cast<uint32_t>(i * 2654435761u);
      std::memcpy(source + i, &v, 4);
    }
    // Touches every target page now, so that the first timed pass does not pay for mapping them.
    std::memset(target, 0, 2 * kBytes);
  }
  ~Buffers() {
    std::free(source);
    std::free(target);
  }
};

Buffers& Data() {
  static Buffers buffers;
  return buffers;
}

void Report(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_Memcpy64MiB(benchmark::State& state) {
  Buffers& b = Data();
  for (auto _ : state) {
    std::memcpy(b.target, b.source, kBytes);
    // Makes the compiler treat the written bytes as observed, so the copy cannot be optimised
    // away; the other writing kernels need the same.
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_Memcpy64MiB)->Unit(benchmark::kMillisecond);

void BM_ReplaceResetIndex16(benchmark::State& state) {
  Buffers& b = Data();
  for (auto _ : state) {
    ReplaceResetIndex16(reinterpret_cast<uint16_t*>(b.target),
                        reinterpret_cast<const uint16_t*>(b.source), kBytes / 2, 0x1234);
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_ReplaceResetIndex16)->Unit(benchmark::kMillisecond);

void BM_ReplaceResetIndex32(benchmark::State& state) {
  Buffers& b = Data();
  for (auto _ : state) {
    ReplaceResetIndex32(reinterpret_cast<uint32_t*>(b.target),
                        reinterpret_cast<const uint32_t*>(b.source), kBytes / 4, 0x123456,
                        kIndexMask24[2], 2);
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_ReplaceResetIndex32)->Unit(benchmark::kMillisecond);

void BM_MaskIndices24(benchmark::State& state) {
  Buffers& b = Data();
  for (auto _ : state) {
    MaskIndices24(reinterpret_cast<uint32_t*>(b.target),
                  reinterpret_cast<const uint32_t*>(b.source), kBytes / 4, 1);
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_MaskIndices24)->Unit(benchmark::kMillisecond);

// Input bytes per second: the output is twice as long.
void BM_ReplaceResetIndex16To32(benchmark::State& state) {
  Buffers& b = Data();
  for (auto _ : state) {
    ReplaceResetIndex16To32(reinterpret_cast<uint32_t*>(b.target),
                            reinterpret_cast<const uint16_t*>(b.source), kBytes / 2, 0x1234);
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_ReplaceResetIndex16To32)->Unit(benchmark::kMillisecond);

void BM_ScanResetIndex16(benchmark::State& state) {
  Buffers& b = Data();
  for (auto _ : state) {
    // The scan writes no buffer, so its result is what has to be kept alive here.
    benchmark::DoNotOptimize(
        ScanResetIndex16(reinterpret_cast<const uint16_t*>(b.source), kBytes / 2, 0x1234));
  }
  Report(state);
}
BENCHMARK(BM_ScanResetIndex16)->Unit(benchmark::kMillisecond);

// Input bytes per second; a quad list writes 1.5 times its input.
void BM_ConvertQuadList16(benchmark::State& state) {
  Buffers& b = Data();
  // One section covers the whole input: 33554432 indices are 8388608 quads, and at six indices
  // each the output is 50331648 indices or 96 MiB, within the target's 128 MiB.
  const std::vector<IndexSection> sections = {
      {0, uint32_t(kBytes / 2), QuadListHostCount(uint32_t(kBytes / 2))}};
  for (auto _ : state) {
    ConvertSections16(reinterpret_cast<uint16_t*>(b.target),
                      reinterpret_cast<const uint16_t*>(b.source), 13, sections);
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_ConvertQuadList16)->Unit(benchmark::kMillisecond);

}  // namespace
