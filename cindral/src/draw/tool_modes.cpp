/*
 * Runs the two tool modes that end without starting the game: one makes a pipeline list from
 * stored pipelines, the other compiles pipelines ahead of play. Compiling rebuilds records from
 * the list and the game's shader files, merges them into the pipeline storage, reads the whole
 * storage back and polls translations and pipelines until each has finished. It then saves the
 * driver's cache data and a marker of the files and driver used. Option strings select the mode,
 * and the progress file named by one of them reports each stage to the launcher.
 */
#include "draw/tool_modes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "cindral/options.h"
#include "device/device.h"
#include "device/log.h"
#include "draw/draw_options.h"
#include "draw/game_shaders.h"
#include "draw/pipeline_cache.h"
#include "draw/pipeline_cache_file.h"
#include "draw/pipeline_list.h"
#include "draw/pipeline_storage.h"
#include "draw/shader_cache.h"
#include "duv/cvar_define.h"
#include "duv/filesystem.h"
#include "gfx/device.h"
#include "gfx/pipeline.h"
#include "platform/files.h"
#include "targets/render_targets.h"

namespace cindral {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The option strings are function-local statics, built on first call, so the registrars can reach
// them during static initialisation whatever the order.
std::string& PreparePipelinesOption() {
  static std::string value;
  return value;
}
std::string& MakePipelineListOption() {
  static std::string value;
  return value;
}
std::string& PipelineListInputsOption() {
  static std::string value;
  return value;
}

// clang-format off
const duv::cvar::OptionDefinition kToolOptions[] = {
    {"cindral_prepare_pipelines", "Cindral", "",
     "Tool mode (D129): compile the pipeline list beside the executable and the stored pipelines for this GPU and driver, write the progress to this file, and quit without starting the game (the launcher's \"Compiling shaders\")",
     &PreparePipelinesOption, duv::cvar::Lifecycle::kReadAtStart},
    {"cindral_make_pipeline_list", "Cindral", "",
     "Tool mode (D129): write a pipeline list to this file from the stored pipelines named by cindral_pipeline_list_inputs, and quit without starting the game",
     &MakePipelineListOption, duv::cvar::Lifecycle::kReadAtStart},
    {"cindral_pipeline_list_inputs", "Cindral", "",
     "The stored pipelines (<TITLEID>.pipelines files) a pipeline list is made from, separated by '|' (D129)",
     &PipelineListInputsOption, duv::cvar::Lifecycle::kReadAtStart},
};
// clang-format on

const duv::cvar::OptionRegistrars g_registrars(kToolOptions);

// Values of the pipeline description's depth format, used to replace the first by the second on a
// device that lacks it.
constexpr uint16_t kDepth24Stencil8 = 45, kDepth32Stencil8 = 20;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Reports only through the log, since WriteProgress does nothing in this mode. Nothing is written
// to the output unless the inputs, the title, the shader files and the list itself all worked out.
bool MakeList(const Profile& profile, const fs::path& game_data) {
  spdlog::logger& log = CoreLog();
  std::vector<fs::path> inputs;
  for (const std::string& piece : SplitListInputs(PipelineListInputsOption()))
    inputs.emplace_back(piece);
  const fs::path output = MakePipelineListOption();
  if (inputs.empty() || profile.title_id == 0 || profile.shader_file_count == 0) {
    log.error(
        "[cindral] make_pipeline_list: no inputs, or the profile names no title or shader files");
    return false;
  }
  GameShaders game_shaders;
  if (!game_shaders.Load(game_data, profile.shader_files, profile.shader_file_count)) {
    log.error("[cindral] make_pipeline_list: none of the game's shader files could be read");
    return false;
  }
  PipelineList list;
  PipelineListStats stats;
  if (!MakePipelineList(game_shaders, profile.title_id, inputs, list, stats)) return false;
  if (!list.Write(output)) {
    log.error("[cindral] make_pipeline_list: cannot write {}", output.string());
    return false;
  }
  log.info(
      "[cindral] make_pipeline_list: {} from {} storages: {} of {} shaders ({} pixel, {} vertex; "
      "{} not in the game's files, {} of them vertex shaders patched beyond their vertex layout), "
      "{} translations and {} pipelines ({} and {} left out with their shaders)",
      output.string(), stats.storages, list.shaders.size(), stats.distinct_shaders,
      stats.pixel_shaders, stats.vertex_shaders, stats.not_in_game_files,
      stats.patched_beyond_layout, stats.translations, stats.pipelines, stats.translations_left_out,
      stats.pipelines_left_out);
  return true;
}

// Returns false so that a caller can log, tell the launcher and leave in one statement. The counts
// are written as 0 whatever had been done by then.
bool Fail(std::string_view message) {
  CoreLog().error("[cindral] prepare_pipelines: {}", message);
  WriteProgress("failed", 0, 0, message);
  return false;
}

std::string LowerCase(std::string text) {
  for (char& c : text)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The runtime's libraries beside the executable, as the folder lists them.
bool IsRuntimeLibrary(const std::string& name) {
  // Compared in lower case, so "DuvCore.DLL" matches. The ending must be exact: "libduv.so.1" does
  // not match.
  const std::string lower = LowerCase(name);
  return (lower.starts_with("duv") && lower.ends_with(".dll")) ||
         (lower.starts_with("libduv") && lower.ends_with(".so"));
}

// In place: the launcher reads it only after the run has ended.
void WriteMarker(const fs::path& path, const fs::path& list_path, const std::string& driver) {
  // The text is one header line, a "file" line with stamp and name for each file, and a last
  // "driver" line. A reader of the marker depends on this layout.
  std::string text = "cindral prepared 1\n";
  auto file_line = [&](const fs::path& file) {
    const std::string stamp = FileStamp(file);
    // A file whose stamp cannot be read is left out rather than written with an empty stamp.
    if (!stamp.empty()) text += "file " + stamp + " " + file.filename().string() + "\n";
  };
  const fs::path executable = duv::filesystem::GetExecutablePath();
  file_line(executable);
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty range instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(executable.parent_path(), error)) {
    if (IsRuntimeLibrary(entry.path().filename().string())) file_line(entry.path());
  }
  file_line(list_path);
  text += "driver " + driver + "\n";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// One shader and modification to translate. It is done once the request is no longer pending,
// whether or not a shader came of it.
struct TranslationJob {
  duv::graphics::SpirvShader* shader = nullptr;
  uint64_t modification = 0;
  bool done = false;
};

// One pipeline to make. A null pixel shader means the key had none; the pipeline pointer stays
// null until both translations are ready and the cache has been asked, and it does not own what it
// points to.
struct PipelineJob {
  duv::graphics::SpirvShader* vertex = nullptr;
  duv::graphics::SpirvShader* pixel = nullptr;
  uint64_t vertex_modification = 0, pixel_modification = 0;
  PipelineDesc desc;
  GamePipeline* pipeline = nullptr;
  bool done = false;
};

}  // namespace

// Polls from this one thread: each round asks for unfinished translations, asks for pipelines
// whose shaders are ready, and reads the status of those already requested. A record whose shader
// is not found is dropped before the total is taken. The failure count covers pipelines only; a
// failed translation shows up there through the pipelines that need it.
std::optional<CompileResult> CompileStored(Device& device, const StoredRecords& stored,
                                           uint32_t translation_workers,
                                           gfx::PipelineStateCache* state_cache) {
  gfx::Device* render_device = device.RenderDevice();
  ShaderCache shader_cache;
  if (!shader_cache.Initialize(render_device, 1.0f, 1.0f, true, translation_workers)) {
    return std::nullopt;
  }
  PipelineCache pipeline_cache;
  pipeline_cache.Initialize(render_device, {}, device.pipeline_library);

  // Must come before the first pipeline is requested in the loop below.
  pipeline_cache.SetStateCache(state_cache);

  // Shaders go in first because the translations and pipelines below name them only by hash and
  // look them up with Find.
  for (const StoredShader& s : stored.shaders) {
    shader_cache.GetByWords(s.stage, s.words.data(), uint32_t(s.words.size()), nullptr);
  }
  std::vector<TranslationJob> translations;
  std::set<std::pair<duv::graphics::SpirvShader*, uint64_t>> translation_keys;
  auto add_translation = [&](duv::graphics::SpirvShader* shader, uint64_t modification) {
    // Stored translations and pipeline keys can name the same pair. Two pipelines sharing a vertex
    // shader and modification add one job, so the total counts that work once.
    if (translation_keys.emplace(shader, modification).second) {
      translations.push_back({shader, modification});
    }
  };
  for (const StoredTranslation& t : stored.translations) {
    if (duv::graphics::SpirvShader* shader = shader_cache.Find(t.stage, t.hash)) {
      add_translation(shader, t.modification);
    }
  }
  const bool has_d24s8 = DeviceHasD24S8(*render_device);
  std::vector<PipelineJob> pipelines;
  for (const PipelineKey& key : stored.pipelines) {
    duv::graphics::SpirvShader* vertex = shader_cache.Find(0, key.vertex_hash);
    duv::graphics::SpirvShader* pixel =
        key.pixel_hash != 0 ? shader_cache.Find(1, key.pixel_hash) : nullptr;
    // A pixel hash of 0 is a pipeline without a pixel shader and is kept; a nonzero hash that is
    // not found drops the pipeline, as it would otherwise be made without its pixel shader.
    if (!vertex || (key.pixel_hash != 0 && !pixel)) continue;
    // The pipeline's own translations are queued too, so a key works even if the storage has no
    // separate translation record for it.
    add_translation(vertex, key.vertex_modification);
    if (pixel) add_translation(pixel, key.pixel_modification);
    PipelineJob job{.vertex = vertex,
                    .pixel = pixel,
                    .vertex_modification = key.vertex_modification,
                    .pixel_modification = key.pixel_modification,
                    .desc = key.desc};
    // Changes only this job's copy; the stored key keeps its format.
    if (!has_d24s8 && job.desc.depth_format == kDepth24Stencil8) {
      job.desc.depth_format = kDepth32Stencil8;
    }
    pipelines.push_back(job);
  }

  // Fixed from here on: 3 translations and 2 pipelines give 5, and the loop ends when done reaches
  // it. Each job must therefore add exactly one to done, on failure as well.
  const uint64_t total = translations.size() + pipelines.size();
  WriteProgress("compiling", 0, total);
  Clock::time_point last_write = Clock::now();
  uint64_t done = 0;
  uint32_t failed = 0;
  // Call only with a non-null job pipeline. False means still compiling; any final state other
  // than Ready, or no pipeline object at all, counts as a failure. The caller must mark the job
  // done after true, or the failure would be counted again next round.
  auto status_done = [&](PipelineJob& job) {
    const gfx::Pipeline* object = job.pipeline->pipeline.get();
    if (object && object->Status() == gfx::PipelineStatus::Compiling) return false;
    if (!object || object->Status() != gfx::PipelineStatus::Ready) ++failed;
    return true;
  };
  while (done < total) {
    for (TranslationJob& job : translations) {
      // Finished jobs are skipped so that done is not raised twice.
      if (job.done) continue;
      bool pending = false;
      shader_cache.RequestTranslation(job.shader, job.modification, &pending);
      if (!pending) {
        job.done = true;
        ++done;
      }
    }
    for (PipelineJob& job : pipelines) {
      if (job.done) continue;
      if (!job.pipeline) {
        bool vertex_pending = false, pixel_pending = false;
        // Both translations are requested before either pending flag is tested, so the pixel
        // shader does not wait for the vertex shader to finish.
        const HostShader* vertex_host =
            shader_cache.RequestTranslation(job.vertex, job.vertex_modification, &vertex_pending);
        const HostShader* pixel_host =
            job.pixel
                ? shader_cache.RequestTranslation(job.pixel, job.pixel_modification, &pixel_pending)
                : nullptr;
        // Not ready yet: the job stays open and is tried again in the next round.
        if (vertex_pending || pixel_pending) continue;
        // Nothing is pending here, so a missing result is final. Without closing the job the loop
        // would never end.
        if (!vertex_host || (job.pixel && !pixel_host)) {
          job.done = true;
          ++done;
          ++failed;
          continue;
        }
        // The description identifies shaders by the addresses of their objects, which hold only
        // within this run, so they are filled in now over whatever the stored record had.
        job.desc.vertex_shader = reinterpret_cast<uintptr_t>(vertex_host->shader.get());
        job.desc.pixel_shader =
            pixel_host ? reinterpret_cast<uintptr_t>(pixel_host->shader.get()) : 0;
        job.pipeline =
            pipeline_cache.Get(job.desc, job.vertex, vertex_host, job.pixel, pixel_host, nullptr);
        if (!job.pipeline) {
          job.done = true;
          ++done;
          ++failed;
          continue;
        }
      }
      // Reached in the same round as the request, so a pipeline that is ready at once is counted
      // without another pass.
      if (status_done(job)) {
        job.done = true;
        ++done;
      }
    }
    // Progress is written at most about every 100 ms, not per job, to spare the disk when many
    // finish together.
    if (Clock::now() - last_write > std::chrono::milliseconds(100)) {
      WriteProgress("compiling", done, total);
      last_write = Clock::now();
    }
    // Keeps the polling from spinning on a core; skipped after the round that finishes the last
    // job.
    if (done < total) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The shader and pipeline caches are locals destroyed on return, so the device is made idle
  // before they go.
  render_device->IdleGPU();
  return CompileResult{.translations = uint32_t(translations.size()),
                       .pipelines = uint32_t(pipelines.size()),
                       .failed = failed,
                       .done = done,
                       .total = total,
                       .with_signature = pipeline_cache.PipelinesWithSignature(),
                       .own_layout = pipeline_cache.PipelinesWithOwnLayout()};
}

namespace {

// Each check that fails here leaves a "failed" line for the launcher. The pipeline list is
// optional: if it is missing, belongs to another title or cannot be rebuilt, the run goes on with
// the stored pipelines alone.
bool Prepare(const Profile& profile, const fs::path& game_data, const fs::path& cache) {
  spdlog::logger& log = CoreLog();
  WriteProgress("starting", 0, 0);
  if (profile.title_id == 0) return Fail("the profile names no title");
  if (!options::Cindral()) return Fail("Cindral is off: the Xenos path draws");
  if (cache.empty() || !options::CindralPipelineStorage()) return Fail("no pipeline storage");
  if (!draw_options::ScaleInConstants()) return Fail("cindral_scale_in_constants is off");
  const Clock::time_point start = Clock::now();

  const std::string title = fmt::format("{:08X}", profile.title_id);
  const fs::path folder = cache / "cindral";
  const fs::path list_path = duv::filesystem::GetExecutableFolder() / (title + ".pipelines.list");
  StoredRecords rebuilt;
  {
    PipelineList list;
    std::string error;
    // The list and the game's shader files live only in this block; what is needed later is copied
    // into the rebuilt records.
    if (!PipelineList::Read(list, list_path, error)) {
      log.info("[cindral] prepare_pipelines: no pipeline list ({}: {}); the stored pipelines only",
               list_path.string(), error);
    } else if (list.title_id != profile.title_id) {
      log.warn("[cindral] prepare_pipelines: {} is another title's ({:08X}); not used",
               list_path.string(), list.title_id);
    } else {
      GameShaders game_shaders;
      if (!game_shaders.Load(game_data, profile.shader_files, profile.shader_file_count)) {
        log.warn("[cindral] prepare_pipelines: none of the game's shader files could be read");
      } else {
        RebuildStats stats;
        RebuildFromList(list, game_shaders, rebuilt, stats);
        log.info(
            "[cindral] prepare_pipelines: list {}: {} of {} shaders rebuilt from the game's files "
            "({} not found, {} with another hash), {} translations, {} pipelines",
            list_path.string(), stats.rebuilt, list.shaders.size(), stats.not_found,
            stats.other_hash, stats.translations, stats.pipelines);
      }
    }
  }

  const fs::path storage_path = folder / (title + ".pipelines");
  {
    // The block closes the storage before the same file is read back below. The records Open hands
    // over are not used, because that later read gives the old and the added ones together.
    PipelineStorage storage;
    StoredRecords ignored;
    if (!storage.Open(storage_path, ignored)) return Fail("cannot write the pipeline storage");
    // Without a usable list the rebuilt records are empty and these loops add nothing.
    for (const StoredShader& s : rebuilt.shaders)
      storage.AddShader(s.stage, s.hash, s.words.data(), uint32_t(s.words.size()));
    for (const StoredTranslation& t : rebuilt.translations)
      storage.AddTranslation(t.stage, t.hash, t.modification);
    for (const PipelineKey& key : rebuilt.pipelines)
      storage.AddPipeline(key);
    storage.Flush();
  }
  StoredRecords stored;
  if (!ReadPipelineStorage(storage_path, stored)) return Fail("cannot read the pipeline storage");

  // hardware_concurrency may return 0 when the count is unknown; PrepareThreads turns that into 4
  // threads with 2 translators.
  const ToolThreads threads = PrepareThreads(std::thread::hardware_concurrency());
  Device device;
  // Created with an empty window handle, as the tool shows nothing. The device gets the threads
  // the translators leave: with 16 hardware threads, 2 translate and 14 compile.
  if (!device.Create(gfx::NativeWindow{}, options::CindralAntialiasing() == "fsr",
                     threads.total - threads.translation_workers)) {
    return Fail("no Vulkan device");
  }
  gfx::Device* render_device = device.RenderDevice();
  const fs::path cache_file = folder / (title + ".vkcache");
  std::error_code error;
  // The old file is looked at only for the log line; its contents are not loaded.
  if (fs::exists(cache_file, error)) {
    log.info("[cindral] prepare_pipelines: the pipeline cache of {} KB made again",
             fs::file_size(cache_file, error) / 1024);
  }
  // A fresh cache: the saved file then holds only what this run compiled.
  std::shared_ptr<gfx::PipelineStateCache> state_cache =
      render_device->CreatePipelineStateCache({});
  const std::optional<CompileResult> compiled =
      CompileStored(device, stored, threads.translation_workers, state_cache.get());
  if (!compiled) return Fail("no shader translator");
  const CompileResult& result = *compiled;
  const double made_ms = MsSince(start);
  // gfx compiles each pipeline within its creation: nothing is left to wait
  // for once every status was read.
  const double whole_ms = MsSince(start);
  const PipelineLibraryCounts counts = device.PipelineLibraryCounters();

  WriteProgress("saving", result.done, result.total);
  uint64_t saved_kb = 0;
  const std::vector<uint8_t> data = state_cache->GetData();
  // The size stays 0 in the log when there is no data or the file could not be saved; the run
  // continues either way.
  if (!data.empty() && SavePipelineCacheFile(cache_file, data)) saved_kb = data.size() / 1024;
  // Comes after the cache file is written and before "done" is reported. A run that ends through
  // Fail does not get here, so it leaves any earlier marker as it was.
  WriteMarker(folder / (title + ".prepared"), list_path, device.DriverIdentity());
  WriteProgress("done", result.done, result.total);
  log.info(
      "[cindral] prepare_pipelines: {} translations and {} pipelines made in {:.0f} ms ({} failed) "
      "with {} threads; pipeline cache {} KB; {} pipelines with the resource signature, {} with "
      "their own layout (D131)",
      result.translations, result.pipelines, made_ms, result.failed, threads.total, saved_kb,
      result.with_signature, result.own_layout);
  // The part counters are logged only when the device has a pipeline library.
  if (device.pipeline_library) {
    log.info(
        "[cindral] prepare_pipelines: linked from parts (D132): {} parts made, {} reused, {} "
        "pipelines linked, {} made whole for want of parts; every whole pipeline compiled after "
        "{:.0f} ms",
        counts.parts_made, counts.parts_reused, counts.linked, counts.made_whole, whole_ms);
  }
  return true;
}

}  // namespace

std::vector<std::string> SplitListInputs(std::string_view inputs) {
  std::vector<std::string> pieces;
  size_t at = 0;
  // "a||b" gives "a" and "b": the second bar yields an empty piece at 2, which is skipped, and the
  // last search finds nothing and is capped at the size, 4. The next start is then 5, past the
  // end, which stops the loop.
  while (at <= inputs.size()) {
    const size_t bar = std::min(inputs.find('|', at), inputs.size());
    if (bar > at) pieces.emplace_back(inputs.substr(at, bar - at));
    at = bar + 1;
  }
  return pieces;
}

ToolThreads PrepareThreads(uint32_t hardware_threads) {
  // Below 5 hardware threads, 0 included, the total is 4. Workers are 2 up to 17 threads, then a
  // sixth of the total (18 gives 3, 24 gives 4), and stay at 4 from 30 on. The total therefore
  // exceeds the workers by at least 2, and the subtraction in Prepare cannot wrap.
  const uint32_t total = hardware_threads >= 5 ? hardware_threads : 4;
  const uint32_t workers = hardware_threads >= 30 ? 4 : hardware_threads >= 12 ? total / 6 : 2;
  return {total, workers};
}

bool ToolRequested() {
  // The inputs option alone does not ask for a tool run.
  return !PreparePipelinesOption().empty() || !MakePipelineListOption().empty();
}

bool RunTool(const Profile& profile, const fs::path& game_data_folder,
             const fs::path& cache_folder) {
  // Making a list wins when both modes are named, and only one mode runs per call.
  if (!MakePipelineListOption().empty()) return !MakeList(profile, game_data_folder);
  return !Prepare(profile, game_data_folder, cache_folder);
}

void WriteProgress(std::string_view state, uint64_t done, uint64_t total,
                   std::string_view message) {
  const std::string& path = PreparePipelinesOption();
  // Also silent when a list is being made, even if a progress file is named, since that mode takes
  // precedence.
  if (path.empty() || !MakePipelineListOption().empty()) return;
  std::string line = fmt::format("{} {} {}", state, done, total);
  // The message goes last because it may contain spaces; the three fields before it are split by
  // single spaces, as in "compiling 120 300".
  if (!message.empty()) line += " " + std::string(message);
  line += "\n";
  // Replaced atomically because the launcher may read the file while the run goes on and must not
  // see half a line.
  platform::ReplaceFileAtomically(fs::path(path), line);
}

std::string FileStamp(const fs::path& path) {
  platform::FileStamp stamp;
  // An empty result is the sign of failure that WriteMarker tests for.
  if (!platform::ReadFileStamp(path, stamp)) return {};
  return std::to_string(stamp.size) + " " + std::to_string(stamp.write_ticks);
}

}  // namespace cindral
