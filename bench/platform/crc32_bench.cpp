// CRC-32 throughput next to zlib's crc32 over the same 64 MiB buffer.
// The counter "vs_zlib" on the Corvane row is its speed divided by zlib's,
// both measured in this run.
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "platform/crc32.h"

namespace {

const std::vector<uint8_t>& Buffer() {
  static const std::vector<uint8_t> buf = [] {
    std::vector<uint8_t> b(64u << 20);
    std::mt19937_64 rng(1);
    for (size_t i = 0; i < b.size(); i += 8) {
      const uint64_t v = rng();
      for (size_t k = 0; k < 8; ++k)
        b[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    return b;
  }();
  return buf;
}

template <typename F>
double SecondsPerPass(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  constexpr int kPasses = 5;
  for (int i = 0; i < kPasses; ++i)
    benchmark::DoNotOptimize(f());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kPasses;
}

uint32_t Zlib() {
  const auto& b = Buffer();
  return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

uint32_t Ours() {
  return platform::Crc32(Buffer());
}

void BM_Crc32_Zlib(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(Zlib());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Buffer().size()));
}

void BM_Crc32_Corvane(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(Ours());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Buffer().size()));
  // Measured side by side here, so the ratio does not depend on the order
  // the rows ran in.
  state.counters["vs_zlib"] = SecondsPerPass(Zlib) / SecondsPerPass(Ours);
}

BENCHMARK(BM_Crc32_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_Corvane)->Unit(benchmark::kMillisecond);

}  // namespace
