// The inside of the tool runs (the runs themselves are in the public
// "cindral/tool_modes.h"): the files the launcher reads, and the parts that
// tests check one by one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cindral/profile.h"
#include "cindral/tool_modes.h"
#include "draw/pipeline_storage.h"

namespace gfx {
class PipelineStateCache;
}

namespace cindral {

class Device;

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
