// The renderer's pipeline preparation as the launcher sees it: whether the
// game program must first compile its pipelines for this machine (the marker
// the last preparation left, against the files and the graphics driver as
// they are now), and the hidden run of the game program that does it.
//
//   [SECTION] Paths
//   [SECTION] The check
//   [SECTION] The run
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace launcher {

// [SECTION] Paths (all from the launcher folder; the files are named by the
// game's title id, 3C710D2E)

// UserDataFolder / "cache" / "cindral"
std::filesystem::path RendererCacheFolder(const std::filesystem::path& launcher_folder);
// The launcher folder / "3C710D2E.pipelines.list"
std::filesystem::path PipelineListPath(const std::filesystem::path& launcher_folder);
// The renderer cache folder / "3C710D2E.pipelines", ".prepared", ".prepare_progress"
std::filesystem::path PipelineStoragePath(const std::filesystem::path& launcher_folder);
std::filesystem::path PreparedMarkerPath(const std::filesystem::path& launcher_folder);
std::filesystem::path PrepareProgressPath(const std::filesystem::path& launcher_folder);

// [SECTION] The check

// "<size> <last write time in 100 ns ticks since 1601-01-01 UTC>"; empty when
// either cannot be read. The game program stamps its files the same way.
std::string FileStamp(const std::filesystem::path& path);

// "%04x %04x %08x " of a device's vendor id, device id and driver version,
// then its pipeline cache UUID as 32 lower-case hexadecimal digits.
std::string DeviceStamp(uint32_t vendor_id, uint32_t device_id, uint32_t driver_version,
                        const uint8_t (&pipeline_cache_uuid)[16]);

// The stamps of every Vulkan device, in the loader's order: probed once per
// process, on the first call; later calls give the same list.
std::vector<std::string> VulkanDeviceStamps();
// One probe, uncached: an instance with the implicit layers turned off
// (VK_LOADER_LAYERS_DISABLE as it was is put back afterwards).
std::vector<std::string> ProbeVulkanDeviceStamps();

// True when the preparation must run before the game starts; logs why
// (except for a marker without a driver line). `device_stamps` is asked only
// when a driver line has to be compared.
bool PipelinesNeeded(const std::filesystem::path& launcher_folder);
bool PipelinesNeeded(const std::filesystem::path& launcher_folder,
                     const std::function<std::vector<std::string>()>& device_stamps);

// [SECTION] The run

enum class PreparationState : int32_t {
  kIdle = 0,
  kRunning = 1,
  kCompiled = 2,
  kFailed = 3,
  kSkipped = 4,
};

struct PreparationProgress {
  PreparationState state = PreparationState::kIdle;
  uint64_t done = 0;
  uint64_t total = 0;
  std::string message;
};

// One line of the progress file: a state word, done and total, and a
// message to the end of the line. Nothing for a file without a first word.
struct ProgressLine {
  std::string state;
  std::optional<uint64_t> done = std::nullopt, total = std::nullopt;  // both or neither
  std::optional<std::string> message = std::nullopt;                  // only with the counts
};
std::optional<ProgressLine> ReadProgressFile(const std::filesystem::path& path);

// The game program run in its preparation mode, hidden, on a worker thread.
// Used from the UI thread; the worker shares only the fields under the lock.
class PipelinePreparation {
 public:
  PipelinePreparation() = default;
  // Ends a run that still goes (as Skip does) and waits for its worker.
  ~PipelinePreparation();
  PipelinePreparation(const PipelinePreparation&) = delete;
  PipelinePreparation& operator=(const PipelinePreparation&) = delete;

  // Starts a run of `launcher_folder`/corvane with the game's arguments and
  // the preparation option (waits for the worker of an earlier run first).
  void Start(const std::filesystem::path& launcher_folder, std::vector<std::string> game_arguments);
  PreparationProgress Snapshot() const;
  // Back to Idle unless a run goes on.
  void ClearIfFinished();
  // The run is ended within about 100 ms.
  void RequestSkip();

  // How long a run may take before it is ended (900 s).
  void set_time_limit(std::chrono::milliseconds limit) { time_limit_ = limit; }

 private:
  friend void PreparePipelinesWorker(PipelinePreparation& preparation,
                                     std::filesystem::path launcher_folder,
                                     std::vector<std::string> game_arguments);

  std::thread worker_;
  std::chrono::milliseconds time_limit_ = std::chrono::seconds(900);
  mutable std::mutex lock_;
  PreparationState state_ = PreparationState::kIdle;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  std::string message_;
  bool skip_requested_ = false;
};

// The worker thread's body: runs the game program to its end, following its
// progress file, and sets the outcome.
void PreparePipelinesWorker(PipelinePreparation& preparation, std::filesystem::path launcher_folder,
                            std::vector<std::string> game_arguments);

}  // namespace launcher
