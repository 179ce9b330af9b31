// The launcher's pipeline check before Play, once the device stamps are
// cached: a marker with the program, a runtime library, the list and the
// driver line, all matching. It runs in the Play road on the UI thread, so it
// must stay well under a frame (2 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/game_files/pipelines.h"

namespace {

namespace fs = std::filesystem;

void BM_PipelinesNeeded(benchmark::State& state) {
  const fs::path dir =
      fs::temp_directory_path() / ("corvane_pipelines_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(launcher::RendererCacheFolder(dir));
  for (const char* name : {"corvane", "libduvudazera.so", "3C710D2E.pipelines.list"})
    std::ofstream(dir / name) << std::string(4096, 'x');
  std::ofstream(launcher::PipelineStoragePath(dir)) << "KZPS";
  const std::vector<std::string> stamps = launcher::VulkanDeviceStamps();
  if (stamps.empty()) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  std::ofstream marker(launcher::PreparedMarkerPath(dir));
  marker << "cindral prepared 1\n";
  for (const char* name : {"corvane", "libduvudazera.so", "3C710D2E.pipelines.list"})
    marker << "file " << launcher::FileStamp(dir / name) << " " << name << "\n";
  marker << "driver " << stamps.back() << "\n";
  marker.close();
  bool needed = false;
  for (auto _ : state) {
    needed = launcher::PipelinesNeeded(dir);
    benchmark::DoNotOptimize(needed);
  }
  if (needed) state.SkipWithError("the check asked for a preparation");
  fs::remove_all(dir);
}
BENCHMARK(BM_PipelinesNeeded)->Unit(benchmark::kMicrosecond);

}  // namespace
