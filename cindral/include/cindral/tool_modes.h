// The game program's two tool runs, each one job and then quit without
// starting the game:
// - make list (cindral_make_pipeline_list): a pipeline list from pipeline
//   storages that earlier play gathered (cindral_pipeline_list_inputs);
// - prepare (cindral_prepare_pipelines): every pipeline of the pipeline list
//   beside the executable and of the player's storage compiled for this GPU
//   and driver into the driver's pipeline cache, with progress in the named
//   file and, at the end, the prepared marker the launcher compares.
#pragma once

#include <filesystem>

namespace cindral {

struct Profile;

// Whether a tool run is asked for (either option set).
bool ToolRequested();
// Runs it on the calling thread (make list when both are set); true when it
// failed. The outcome shows in the log, the progress file and the files.
bool RunTool(const Profile& profile, const std::filesystem::path& game_data_folder,
             const std::filesystem::path& cache_folder);

}  // namespace cindral
