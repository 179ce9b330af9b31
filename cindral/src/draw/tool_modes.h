// The game program's two tool runs, each one job and then quit without
// starting the game:
// - make list (cindral_make_pipeline_list): a pipeline list from pipeline
//   storages that earlier play gathered (cindral_pipeline_list_inputs);
// - prepare (cindral_prepare_pipelines): every pipeline of the pipeline list
//   beside the executable and of the player's storage compiled for this GPU
//   and driver into the driver's pipeline cache, with progress in the named
//   file and, at the end, the prepared marker the launcher compares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cindral/profile.h"
#include "draw/pipeline_storage.h"

namespace gfx {
class PipelineStateCache;
}

namespace cindral {

class Device;

// [SECTION] The runs
// Whether a tool run is asked for (either option set).
bool ToolRequested();
// Runs it on the calling thread (make list when both are set); true when it
// failed. The outcome shows in the log, the progress file and the files.
bool RunTool(const Profile& profile, const std::filesystem::path& game_data_folder,
             const std::filesystem::path& cache_folder);

// [SECTION] The files the launcher reads
// "<state> <done> <total>[ <message>]\n", replacing the progress file whole;
// nothing when no progress file is named.
void WriteProgress(std::string_view state, uint64_t done, uint64_t total,
                   std::string_view message = {});
// "<size> <last write time in 100 ns ticks since 1601-01-01 UTC>"; empty
// when either cannot be read.
std::string FileStamp(const std::filesystem::path& path);

// [SECTION] Parts, for tests
// The pieces of an inputs value, split at '|', empty ones skipped.
std::vector<std::string> SplitListInputs(std::string_view inputs);
// Translation workers and threads in all for `hardware_threads`.
struct ToolThreads {
  uint32_t total = 0;
  uint32_t translation_workers = 0;
};
ToolThreads PrepareThreads(uint32_t hardware_threads);

// Compiles the stored shaders' translations and the stored pipelines on the
// device (`translation_workers` translate, the device's threads compile)
// into `state_cache`; none when the shader cache cannot start.
struct CompileResult {
  uint32_t translations = 0, pipelines = 0, failed = 0;
  uint64_t done = 0, total = 0;
  uint32_t with_signature = 0, own_layout = 0;
};
std::optional<CompileResult> CompileStored(Device& device, const StoredRecords& stored,
                                           uint32_t translation_workers,
                                           gfx::PipelineStateCache* state_cache);

}  // namespace cindral
