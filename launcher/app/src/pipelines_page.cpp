// The pipeline preparation before Play: the check that starts it, the poll
// that plays on once its run has ended, and the host of the "Compiling
// shaders" page.
#include "launcher/pipelines/pipelines_page.h"
#include "launcher/game_files/pipelines.h"
#include "launcher_shell.h"

namespace launcher {

bool LauncherShell::PreparePipelinesIfNeeded(const std::vector<std::string>& game_arguments) {
  if (pass_pipeline_check_once_) {
    pass_pipeline_check_once_ = false;
    return false;
  }
  if (!options_.cindral) return false;
  if (!PipelinesNeeded(program_folder_)) return false;
  pipeline_preparation_.Start(program_folder_, game_arguments);
  preparing_pipelines_ = true;
  request_ = kRequestNone;
  return true;
}

void LauncherShell::PollPipelines() {
  if (!preparing_pipelines_) return;
  if (pipeline_preparation_.Snapshot().state == PreparationState::kRunning) return;
  preparing_pipelines_ = false;
  pass_pipeline_check_once_ = true;
  pipeline_preparation_.ClearIfFinished();
  request_ = kRequestPlay;
}

void LauncherShell::PipelinesPage(ImVec2 size) {
  PollPipelines();
  if (!preparing_pipelines_) return;
  const PreparationProgress progress = pipeline_preparation_.Snapshot();
  DrawBackground(size, 0.55f);
  if (launcher::PipelinesPage(*this, progress, size)) pipeline_preparation_.RequestSkip();
}

}  // namespace launcher
