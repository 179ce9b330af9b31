/*
 * Decides whether the game's pipelines have to be prepared, and runs the preparation.
 * PipelinesNeeded compares a marker file with the graphics devices and files found now, and
 * answers yes at the first difference. PipelinePreparation::Start hands the work to a thread
 * running PreparePipelinesWorker, which starts the program with a progress option and polls the
 * file it names until the process ends, the player skips or time runs out. That thread and the
 * object's methods share the state, counters, message and skip flag, and touch them under lock_.
 * The marker is only read here.
 */
#include "launcher/game_files/pipelines.h"

#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "launcher/game_files/user_data.h"
#include "launcher/log.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/vulkan_loader.h"

namespace launcher {
namespace fs = std::filesystem;

namespace {

constexpr char kTitleId[] = "3C710D2E";  // "%08X"
constexpr std::string_view kMarkerFirstLine = "cindral prepared 1";
constexpr char kPrepareOption[] = "--cindral_prepare_pipelines=";
constexpr char kLayersDisable[] = "VK_LOADER_LAYERS_DISABLE";

// The extension is appended as it stands, so it has to bring its own dot: ".prepared" gives
// "3C710D2E.prepared".
std::string TitleFile(const char* extension) {
  return std::string(kTitleId) + extension;
}

// Lines end at a line feed; a carriage return before it is dropped.
bool ReadLine(std::istream& in, std::string& line) {
  // A last line without a line feed is still returned; false comes only when nothing is left to
  // read.
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// A fixed set of characters instead of std::isspace, which depends on the locale and is undefined
// for negative char values such as UTF-8 bytes.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// The next word of `line` from `at`, and `at` moved behind it.
std::string_view NextWord(std::string_view line, size_t& at) {
  while (at < line.size() && IsBlank(line[at]))
    ++at;
  const size_t start = at;
  while (at < line.size() && !IsBlank(line[at]))
    ++at;
  return line.substr(start, at - start);
}

// Takes the remainder whole, so a file name with spaces in it survives: after "77" in "file 120 77
// a b.bin" it gives "a b.bin".
std::string_view RestAfterBlanks(std::string_view line, size_t at) {
  while (at < line.size() && IsBlank(line[at]))
    ++at;
  return line.substr(at);
}

}  // namespace

// [SECTION] Paths

fs::path RendererCacheFolder(const fs::path& launcher_folder) {
  // Goes through UserDataFolder, which creates a folder and writes a test file on each call, and
  // may answer with a place under the Documents folder. The paths built on this one therefore cost
  // disk work; keep the result when it is needed more than once.
  return UserDataFolder(launcher_folder) / "cache" / "cindral";
}

// The list lies beside the program in the launcher's own folder, while the storage, the marker and
// the progress file lie in the renderer's cache folder.
fs::path PipelineListPath(const fs::path& launcher_folder) {
  return launcher_folder / TitleFile(".pipelines.list");
}

fs::path PipelineStoragePath(const fs::path& launcher_folder) {
  return RendererCacheFolder(launcher_folder) / TitleFile(".pipelines");
}

fs::path PreparedMarkerPath(const fs::path& launcher_folder) {
  return RendererCacheFolder(launcher_folder) / TitleFile(".prepared");
}

fs::path PrepareProgressPath(const fs::path& launcher_folder) {
  return RendererCacheFolder(launcher_folder) / TitleFile(".prepare_progress");
}

// [SECTION] The check

std::string FileStamp(const fs::path& path) {
  // Size and write time as "size ticks", the form PipelinesNeeded rebuilds from a "file" line. The
  // contents are not read. A file whose stamp cannot be taken gives an empty string.
  platform::FileStamp stamp;
  if (!platform::ReadFileStamp(path, stamp)) return {};
  return std::to_string(stamp.size) + " " + std::to_string(stamp.write_ticks);
}

// Vendor 0x12, device 0xABC and driver 0x400000 give "0012 0abc 00400000 " followed by 32 hex
// digits of the cache UUID. The marker's "driver" line is compared with this text character by
// character, so a change of format makes every recorded stamp a mismatch.
std::string DeviceStamp(uint32_t vendor_id, uint32_t device_id, uint32_t driver_version,
                        const uint8_t (&pipeline_cache_uuid)[16]) {
  char text[64];
  int at =
      std::snprintf(text, sizeof(text), "%04x %04x %08x ", vendor_id, device_id, driver_version);
  // `at` is the length snprintf reported. At most it is 27 (three numbers of 8 digits and three
  // spaces), well inside the 64 bytes, so nothing is cut off.
  std::string stamp(text, size_t(at));
  for (uint8_t byte : pipeline_cache_uuid) {
    std::snprintf(text, sizeof(text), "%02x", byte);
    stamp += text;
  }
  return stamp;
}

// Asks Vulkan for the physical devices through a short-lived instance and stamps each one. Any
// failure gives an empty list, which PipelinesNeeded treats as no device matching the recorded
// driver.
std::vector<std::string> ProbeVulkanDeviceStamps() {
  std::vector<std::string> stamps;
  // The loader stays loaded for the rest of the run.
  static platform::VulkanLoader loader = platform::VulkanLoader::Open();
  if (!loader.Loaded()) return stamps;
  // The entry points are looked up by name at run time, so the launcher does not need Vulkan
  // installed in order to start.
  const auto create = reinterpret_cast<PFN_vkCreateInstance>(loader.Symbol("vkCreateInstance"));
  const auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(loader.Symbol("vkDestroyInstance"));
  const auto enumerate =
      reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(loader.Symbol("vkEnumeratePhysicalDevices"));
  const auto properties_of = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
      loader.Symbol("vkGetPhysicalDeviceProperties"));
  // Checked before the environment is touched, so this early return has nothing to restore.
  if (!create || !destroy || !enumerate || !properties_of) return stamps;

  // Implicit layers (overlays, recorders) are not loaded for the probe.
  const char* before = std::getenv(kLayersDisable);
  // A copy, because the pointer from getenv may no longer be valid once the variable is set below.
  std::optional<std::string> saved;
  if (before && std::strlen(before) >= 1 && std::strlen(before) <= 255) saved = before;
  // Has to be set before the instance is created, since that is when the loader picks its layers.
  platform::SetEnvironmentValue(kLayersDisable, "~implicit~");

  VkApplicationInfo application{};
  application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  application.pApplicationName = "launcher";
  application.applicationVersion = 1;
  application.pEngineName = "launcher";
  application.engineVersion = 1;
  application.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &application;
  VkInstance instance = VK_NULL_HANDLE;
  if (create(&info, nullptr, &instance) == VK_SUCCESS && instance != VK_NULL_HANDLE) {
    uint32_t count = 0;
    // First of two calls: with a null array it only reports the number of devices. `count` starts
    // at 0, so a failure here leaves it at none.
    enumerate(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    // Vulkan's error codes are negative. VK_INCOMPLETE is positive and is accepted, as the handles
    // written so far are usable.
    if (enumerate(instance, &count, devices.data()) >= 0) {
      // The second call sets `count` to the number it wrote. If 3 were announced and 2 written,
      // the unused null handle is dropped before the loop.
      devices.resize(count);
      for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties properties{};
        properties_of(device, &properties);
        stamps.push_back(DeviceStamp(properties.vendorID, properties.deviceID,
                                     properties.driverVersion, properties.pipelineCacheUUID));
      }
    }
    destroy(instance, nullptr);
  }

  // The environment belongs to the whole process, and programs started later inherit it, so the
  // probe's setting must not stay behind.
  if (saved) {
    platform::SetEnvironmentValue(kLayersDisable, saved->c_str());
  } else {
    platform::UnsetEnvironmentValue(kLayersDisable);
  }
  return stamps;
}

// Hands out copies of the first probe's result; a driver replaced while the launcher runs is
// noticed only at its next start.
std::vector<std::string> VulkanDeviceStamps() {
  // Probed on the UI thread only, once per run.
  static const std::vector<std::string> stamps = ProbeVulkanDeviceStamps();
  return stamps;
}

bool PipelinesNeeded(const fs::path& launcher_folder) {
  // Passes the function, not its result: Vulkan is probed only if the check gets as far as a
  // "driver" line in the marker.
  return PipelinesNeeded(launcher_folder, VulkanDeviceStamps);
}

bool PipelinesNeeded(const fs::path& launcher_folder,
                     const std::function<std::vector<std::string>()>& device_stamps) {
  // With an error code fs::exists does not throw; a path that cannot be examined counts as
  // missing.
  std::error_code error;
  const fs::path list = PipelineListPath(launcher_folder);
  const bool list_exists = fs::exists(list, error);
  // Without a list and without a storage there is nothing to prepare from. The storage is looked
  // at only when the list is missing.
  if (!list_exists && !fs::exists(PipelineStoragePath(launcher_folder), error)) return false;

  std::ifstream marker(PreparedMarkerPath(launcher_folder), std::ios::binary);
  if (!marker) {
    LogLine("pipelines: no preparation stamp yet");
    return true;
  }
  std::string line;
  // The first line must match exactly, so an empty marker or one of another format leads to a new
  // preparation.
  if (!ReadLine(marker, line) || line != kMarkerFirstLine) {
    LogLine("pipelines: a stamp of another version");
    return true;
  }
  bool driver_ok = false;
  // Set only by a "file" line that names the list and whose stamp still holds.
  bool list_recorded = false;
  const std::string list_name = TitleFile(".pipelines.list");
  while (ReadLine(marker, line)) {
    size_t at = 0;
    const std::string_view key = NextWord(line, at);
    if (key == "driver") {
      const std::string recorded(RestAfterBlanks(line, at));
      // Any one device may match, so on a machine with two graphics cards the recorded one need
      // not come first. An empty recorded stamp matches nothing.
      for (const std::string& stamp : device_stamps()) {
        if (!recorded.empty() && stamp == recorded) driver_ok = true;
      }
      if (!driver_ok) {
        LogLine("pipelines: the graphics driver changed since the last preparation (%s)",
                recorded.c_str());
        return true;
      }
    } else if (key == "file") {
      const std::string_view size = NextWord(line, at);
      const std::string_view time = NextWord(line, at);
      const std::string name(RestAfterBlanks(line, at));
      // Always contains the space between the two words, so it can never equal the empty stamp of
      // a missing file. A file that has disappeared therefore counts as changed.
      const std::string recorded = std::string(size) + " " + std::string(time);
      if (FileStamp(launcher_folder / fs::path(name)) != recorded) {
        LogLine("pipelines: %s changed since the last preparation", name.c_str());
        return true;
      }
      if (name == list_name) list_recorded = true;
    }
  }
  // A list that arrived after the last preparation has no line in the marker, so the loop above
  // could not notice it.
  if (list_exists && !list_recorded) {
    LogLine("pipelines: a pipeline list the last preparation did not have");
    return true;
  }
  // A mismatching driver has already returned above, so driver_ok is false here only when the
  // marker had no "driver" line at all.
  return !driver_ok;
}

// [SECTION] The run

std::optional<ProgressLine> ReadProgressFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !ReadLine(in, line)) return std::nullopt;
  size_t at = 0;
  const std::string_view state = NextWord(line, at);
  if (state.empty()) return std::nullopt;
  ProgressLine progress{.state = std::string(state)};
  // Reads one unsigned decimal word and moves `at` past it. Signs, letters and an absent word are
  // refused, and `out` is then left as it was.
  const auto number = [&](std::optional<uint64_t>& out) {
    const std::string_view word = NextWord(line, at);
    if (word.empty() || word[0] < '0' || word[0] > '9') return false;
    uint64_t value = 0;
    for (char c : word) {
      // Tests for overflow before multiplying. With value 1844674407370955161 the digit 5 still
      // fits and gives UINT64_MAX, while the digit 6 is refused.
      if (c < '0' || c > '9' || value > (UINT64_MAX - uint64_t(c - '0')) / 10) return false;
      value = value * 10 + uint64_t(c - '0');
    }
    out = value;
    return true;
  };
  std::optional<uint64_t> done, total;
  // Both numbers are stored or neither, which is why the worker may read `total` after testing
  // only `done`. A line such as "done" or "compiling 5" still counts, with its state alone.
  if (number(done) && number(total)) {
    progress.done = done;
    progress.total = total;
    const std::string_view rest = RestAfterBlanks(line, at);
    if (!rest.empty()) progress.message = std::string(rest);
  }
  return progress;
}

// Turns a running preparation into a skipped one and waits for it, because the worker holds a
// reference to this object. The lock is released before the join: the worker needs it to see the
// flag and to store its result, so holding it would deadlock.
PipelinePreparation::~PipelinePreparation() {
  {
    std::lock_guard hold(lock_);
    skip_requested_ = true;
  }
  if (worker_.joinable()) worker_.join();
}

void PipelinePreparation::Start(const fs::path& launcher_folder,
                                std::vector<std::string> game_arguments) {
  // Assigning to a thread that is still joinable would end the program. If an earlier preparation
  // is still running, Start blocks here until it is over.
  if (worker_.joinable()) worker_.join();
  {
    std::lock_guard hold(lock_);
    // Set before the thread exists, so a Snapshot taken right after Start already shows a running
    // preparation. A skip requested before Start is forgotten.
    state_ = PreparationState::kRunning;
    done_ = total_ = 0;
    message_.clear();
    skip_requested_ = false;
  }
  // std::thread copies its arguments; std::ref makes the worker act on this object and not on a
  // copy. The folder and the arguments are the thread's own, so the caller's may go away.
  worker_ = std::thread(PreparePipelinesWorker, std::ref(*this), launcher_folder,
                        std::move(game_arguments));
}

// All four values are copied under one lock, so they belong together. The message stays empty
// until the worker has finished.
PreparationProgress PipelinePreparation::Snapshot() const {
  std::lock_guard hold(lock_);
  return {state_, done_, total_, message_};
}

// Takes a finished result back to idle once it has been seen. While the worker runs it does
// nothing, so progress is not wiped.
void PipelinePreparation::ClearIfFinished() {
  std::lock_guard hold(lock_);
  if (state_ == PreparationState::kRunning) return;
  state_ = PreparationState::kIdle;
  done_ = total_ = 0;
  message_.clear();
}

// Only sets the flag. The worker looks at it after each wait of up to 100 ms, then ends the
// process, so the state changes a little later.
void PipelinePreparation::RequestSkip() {
  std::lock_guard hold(lock_);
  skip_requested_ = true;
}

// Runs on the thread made by Start. Whatever happens to the process, it ends by storing a final
// state, so the object does not stay in kRunning.
void PreparePipelinesWorker(PipelinePreparation& preparation, fs::path launcher_folder,
                            std::vector<std::string> game_arguments) {
  using Clock = std::chrono::steady_clock;
  const fs::path program = launcher_folder / platform::ProgramFileName("corvane");
  // Worked out once and kept: the program writes to exactly this path, and a second lookup could
  // land in another folder.
  const fs::path progress_path = PrepareProgressPath(launcher_folder);
  std::error_code ignored;
  fs::create_directories(progress_path.parent_path(), ignored);
  // A progress file left by an earlier run could say "done" and make this run look compiled.
  fs::remove(progress_path, ignored);

  // The arguments go to the program as they are; the text is for the log.
  std::vector<std::string> arguments = game_arguments;
  // Added last, as a single argument, so spaces in the path do not split it.
  arguments.push_back(kPrepareOption + progress_path.string());
  std::string command = "\"" + program.string() + "\"";
  for (const std::string& argument : game_arguments)
    command += " " + argument;
  command += " \"" + arguments.back() + "\"";
  LogLine("pipelines: compiling them first: %s", command.c_str());

  const Clock::time_point start = Clock::now();
  PreparationState outcome = PreparationState::kFailed;
  std::string message;
  platform::ProcessOptions options;
  options.working_folder = launcher_folder;
  // Ended with the worker, so that it never outlives the launcher.
  options.tied_to_parent = true;
  platform::StartResult started = platform::StartProcess(program, arguments, options);
  if (!started.ok) {
    message = "CreateProcess " + std::to_string(started.system_error);
  } else {
    // Counted from before the process was started, so starting it uses up part of the limit.
    const Clock::time_point deadline = start + preparation.time_limit_;
    std::string last_state;
    bool skipped = false;
    for (;;) {
      // The wait also sets the pace of the loop: one look at the progress file about every 100 ms,
      // or at once when the process ends.
      const platform::WaitResult waited =
          platform::WaitForProcess(started.process, std::chrono::milliseconds(100));
      // Read after the wait and before its result is tested. The program may write "done" just
      // before it exits, and this order makes sure that last line is still seen.
      if (const std::optional<ProgressLine> line = ReadProgressFile(progress_path)) {
        last_state = line->state;
        if (line->done) {
          std::lock_guard hold(preparation.lock_);
          preparation.done_ = *line->done;
          preparation.total_ = *line->total;
          // Kept locally and published with the final state; a later line without a message leaves
          // the previous one in place.
          if (line->message) message = *line->message;
        }
      }
      // Any result but a timeout ends the loop, a failed wait included.
      if (waited.status != platform::WaitStatus::kTimedOut) break;
      bool skip;
      {
        // The flag is copied so that the lock is not held while the process is killed and waited
        // for.
        std::lock_guard hold(preparation.lock_);
        skip = preparation.skip_requested_;
      }
      if (skip || Clock::now() >= deadline) {
        platform::KillProcessGroup(started.process);
        // Gives the killed process up to 5 seconds to go, so that it does not still hold or
        // rewrite the progress file when that is removed.
        platform::WaitForProcess(started.process, std::chrono::milliseconds(5000));
        // Reaching the time limit leaves this false. When skip and limit coincide, the skip wins.
        skipped = skip;
        break;
      }
    }
    // Success rests on the last state word being "done", not on the exit code. A program that
    // exits without writing it has failed, as normally has one stopped by the time limit.
    outcome = skipped                ? PreparationState::kSkipped
              : last_state == "done" ? PreparationState::kCompiled
                                     : PreparationState::kFailed;
  }
  fs::remove(progress_path, ignored);

  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const char* word = outcome == PreparationState::kCompiled  ? "compiled"
                     : outcome == PreparationState::kSkipped ? "skipped by the player"
                                                             : "failed";
  LogLine("pipelines: %s after %.1f s%s%s", word, seconds, message.empty() ? "" : ": ",
          message.c_str());
  // State and message change under one lock, so no Snapshot sees a finished state with the old
  // message.
  std::lock_guard hold(preparation.lock_);
  preparation.state_ = outcome;
  preparation.message_ = message;
}

}  // namespace launcher
