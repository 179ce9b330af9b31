// The preparation run's compile step on the stand-in title's pipelines (from
// a play run of the game program on the display): translations by 1, 2 and
// the preparation's own count W of workers, pipelines on the device's threads,
// into a fresh driver cache each time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "device/device.h"
#include "draw/pipeline_storage.h"
#include "draw/tool_modes.h"
#include "gfx/device.h"
#include "gfx/pipeline.h"

namespace {

namespace fs = std::filesystem;

// The stand-in's storage, from one play run in a folder of its own.
const cindral::StoredRecords* StandInRecords() {
  static const std::unique_ptr<cindral::StoredRecords> records = [] {
    auto out = std::make_unique<cindral::StoredRecords>();
    if (!std::getenv("DISPLAY")) return out;
    const fs::path dir =
        fs::temp_directory_path() / ("corvane_prepare_bench_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path bin = CORVANE_BIN_DIR;
    for (const char* name : {"corvane", "libduvgpu-xenos.so"})
      fs::copy_file(bin / name, dir / name);
    fs::copy(bin / "assets", dir / "assets", fs::copy_options::recursive);
    const std::string command = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                                "' XDG_DATA_HOME='" + dir.string() +
                                "/data' timeout 120 ./corvane --cindral=true >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
      cindral::ReadPipelineStorage(dir / "userdata" / "cache" / "cindral" / "3C710D2E.pipelines",
                                   *out);
    }
    fs::remove_all(dir);
    return out;
  }();
  return records.get();
}

void BM_PreparePipelines(benchmark::State& state) {
  const cindral::StoredRecords* records = StandInRecords();
  if (records->pipelines.empty()) {
    state.SkipWithError("no stored pipelines (needs a display for the play run)");
    return;
  }
  const cindral::ToolThreads threads = cindral::PrepareThreads(std::thread::hardware_concurrency());
  const uint32_t workers =
      state.range(0) == 0 ? threads.translation_workers : static_cast<uint32_t>(state.range(0));
  cindral::Device device;
  if (!device.Create(gfx::NativeWindow{}, false, threads.total - threads.translation_workers)) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  uint32_t failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<gfx::PipelineStateCache> cache =
        device.RenderDevice()->CreatePipelineStateCache({});
    state.ResumeTiming();
    const auto result = cindral::CompileStored(device, *records, workers, cache.get());
    if (result) failed += result->failed;
  }
  state.counters["workers"] = workers;
  state.counters["pipelines"] = static_cast<double>(records->pipelines.size());
  state.counters["failed"] = failed;
}
// 0: the preparation's own count for this machine.
BENCHMARK(BM_PreparePipelines)
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
