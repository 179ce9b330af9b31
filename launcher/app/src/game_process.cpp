/*
 * Runs one child process at a time, the game or a relaunched launcher. Start ends a child that
 * still runs before it keeps the new handle and id. Exited polls without blocking, Wait blocks,
 * and both zero the id once they see the exit.
 */
#include "launcher/app/game_process.h"

#include <vector>

#include "launcher/app/errors.h"
#include "launcher/log.h"

namespace launcher {

// [SECTION] The game process

GameProcess::~GameProcess() {
  Kill();
}

bool GameProcess::Start(const std::filesystem::path& executable,
                        const std::vector<std::string>& arguments) {
  Kill();
  platform::ProcessOptions options;
  options.working_folder = executable.parent_path();
  options.tied_to_parent = true;
  platform::StartResult started = platform::StartProcess(executable, arguments, options);
  if (!started.ok) {
    // The system's own code, as the player would quote it to someone who helps.
    ShowErrorBox("CreateProcess: " + std::to_string(started.system_error));
    process = {};
    id = 0;
    return false;
  }
  process = started.process;
  id = static_cast<uint32_t>(process.id);
  return true;
}

// Nullopt covers a running child, no child and a failed wait alike.
std::optional<int> GameProcess::Exited() {
  if (!process.Running()) return std::nullopt;
  platform::WaitResult waited = platform::WaitForProcess(process, std::chrono::milliseconds(0));
  if (waited.status != platform::WaitStatus::kExited) return std::nullopt;
  id = 0;
  return waited.exit_code;
}

int GameProcess::Wait() {
  if (!process.Running()) return -1;
  for (;;) {
    // When the hour runs out, the loop waits again; only an exit or a failed wait ends it.
    platform::WaitResult waited = platform::WaitForProcess(process, std::chrono::hours(1));
    if (waited.status == platform::WaitStatus::kExited) {
      id = 0;
      return waited.exit_code;
    }
    if (waited.status == platform::WaitStatus::kFailed) return -1;
  }
}

void GameProcess::Kill() {
  if (!process.Running()) return;
  platform::KillProcessGroup(process);
  platform::KillProcess(process);
  // This wait lasts five seconds at most, and the handle is dropped whatever its result.
  platform::WaitForProcess(process, std::chrono::seconds(5));
  process = {};
  id = 0;
}

}  // namespace launcher
