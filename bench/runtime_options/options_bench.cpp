// Costs of reading options by name and of logging calls that the level
// filters out, both of which sit on paths run per draw or per frame. A typed
// query takes no lock, so its cost per call stays the same from one thread
// to eight; the string query still formats under the registry's lock.
#include <benchmark/benchmark.h>

#include <string>

#include "duv/cvar.h"
#include "duv/logging.h"

namespace {

void BM_QueryBool(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(duv::cvar::Query<bool>("occlusion_query_enable"));
}
BENCHMARK(BM_QueryBool)->ThreadRange(1, 8);

void BM_QueryInt32(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(duv::cvar::Query<int32_t>("audio_maxqframes"));
}
BENCHMARK(BM_QueryInt32)->ThreadRange(1, 8);

void BM_QueryString(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(duv::cvar::Query<std::string>("log_level"));
}
BENCHMARK(BM_QueryString);

void BM_SetFlagByName(benchmark::State& state) {
  int i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(duv::cvar::SetFlagByName("monitor", (++i & 1) ? "1" : "2"));
}
BENCHMARK(BM_SetFlagByName);

void BM_FilteredLogLine(benchmark::State& state) {
  const auto core = duv::RegisterLogCategory("core");
  for (auto _ : state) {
    if (auto* logger = duv::GetLoggerRaw(core)) logger->debug("filtered {}", 42);
  }
}
BENCHMARK(BM_FilteredLogLine)->ThreadRange(1, 4);

}  // namespace
