/*
 * Loads the GPU plug-in library and the player's options file, then settles the settings that
 * depend on each other and logs the outcome. LoadLauncherOptions drives the rest: each rule reads
 * options by name and writes its result back by name, so later rules see what earlier ones
 * changed. The order matters, because frame generation can halve the game's rate before the
 * refresh rule uses it, and the summary comes last to show the settled values. The display's rate
 * comes in through a callback, so the rules can run without asking the system for its displays.
 */
#include "options/launcher_options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cindral/options.h"
#include "duv/cvar.h"
#include "duv/duv_app.h"
#include "duv/file_probe.h"
#include "duv/filesystem.h"
#include "platform/display.h"
#include "platform/library.h"

namespace tamba {
namespace {

using duv::cvar::Query;

// In order of preference: GpuPluginPath takes the first that exists, and the first entry is also
// its fallback name.
constexpr const char* kPluginBases[] = {"duvgpu-xenos", "duvgpu-xenosrd", "duvgpu-xenosd"};

// The temporal upscaling modes, the only ones frame generation works with.
bool IsTemporalMode(const std::string& mode) {
  // The underscore is part of the match: "dlss_quality" is temporal, plain "dlss" is not.
  return mode == "dlaa" || mode.starts_with("dlss_") || mode.starts_with("fsr_");
}

// Returns nothing: a failure only leaves a warning, and the caller goes on to the options. `log`
// may be null.
void LoadPluginLibrary(const std::filesystem::path& library, spdlog::logger* log) {
  // A bare or relative name would let the library search path, or the
  // current folder, choose what runs in the process.
  if (!library.is_absolute()) {
    if (log) {
      log->warn("[options] Could not load {} (not an absolute path)", duv::path_to_utf8(library));
    }
    return;
  }
  std::string reason;
  if (!platform::LoadLibraryAt(library, &reason)) {
    if (log) log->warn("[options] Could not load {} ({})", duv::path_to_utf8(library), reason);
  }
}

// Whole rates lose their decimals, others keep three: 60.0 gives "60", 59.94 gives "59.940".
std::string RefreshText(double rate) {
  return rate == std::floor(rate) ? fmt::format("{:.0f}", rate) : fmt::format("{:.3f}", rate);
}

}  // namespace

std::filesystem::path GpuPluginPath(const std::filesystem::path& folder) {
  for (const char* base : kPluginBases) {
    const std::filesystem::path path = folder / platform::SharedLibraryName(base);
    if (duv::ProbeFile(path).kind == duv::FileProbe::kFile) return path;
  }
  // Nothing was found, so this path does not name a regular file. It is returned all the same, so
  // that the later load fails with a warning that names the expected library.
  return folder / platform::SharedLibraryName(kPluginBases[0]);
}

double SystemDisplayRefreshRate(int32_t monitor) {
  return DisplayRefreshRateFor(platform::ListDisplays(), monitor);
}

// Takes the list by value because it reorders it.
double DisplayRefreshRateFor(std::vector<platform::Display> displays, int32_t monitor) {
  // Moves the primary to the front and keeps the others in the system's order. With A, B (primary)
  // and C the order becomes B, A, C, so monitor 2 means A.
  std::stable_partition(displays.begin(), displays.end(),
                        [](const platform::Display& display) { return display.primary; });
  if (displays.empty()) return 0;
  // The test against 1 comes first, so a negative number is never cast to a huge unsigned one.
  // With three displays, 3 gives index 2, while 0, -1 and 4 give index 0, the primary.
  const size_t index =
      monitor >= 1 && static_cast<size_t>(monitor) <= displays.size() ? monitor - 1 : 0;
  const auto& mode = displays[index].current_mode;
  // A display without a current mode counts as unknown, which callers see as 0.
  return mode ? mode->refresh_rate : 0;
}

void LoadLauncherOptions(const std::filesystem::path& options_file,
                         const std::filesystem::path& plugin_library,
                         const DisplayRefreshRate& refresh_rate) {
  spdlog::logger* log = duv::CoreLog();
  LoadPluginLibrary(plugin_library, log);

  // The three outcomes are kept apart so that a file that cannot be read gives a warning, while
  // one that does not exist yet is an ordinary case. Either way the rules below still run on the
  // settings already loaded.
  duv::FileProbe probe = duv::ProbeFile(options_file);
  if (probe.kind == duv::FileProbe::kError) {
    if (log) {
      log->warn("[options] Cannot read {} ({}): using tamba.toml", duv::path_to_utf8(options_file),
                probe.error.message());
    }
  } else if (probe.kind == duv::FileProbe::kMissing) {
    if (log) {
      log->info("[options] {} does not exist: using tamba.toml (Corvane Launcher creates it)",
                duv::path_to_utf8(options_file));
    }
  } else {
    duv::cvar::LoadConfig(options_file);
  }

  // Read after the file is loaded, so that the player's choice counts. This local copy may be
  // halved below; the option itself keeps the chosen number.
  int32_t game_rate = Query<int32_t>("tamba_frame_rate");
  const bool cindral = cindral::options::Cindral();
  if (cindral::options::CindralFrameGeneration() && cindral &&
      IsTemporalMode(cindral::options::CindralAntialiasing())) {
    // The shown rate is twice the game's, so 120 is the lowest choice that leaves the game at 60.
    // At 119 the game would get 59, so frame generation is turned off and the full 119 is kept.
    if (game_rate <= 119) {
      duv::cvar::SetFlagByName("cindral_frame_generation", "false");
      if (log) {
        log->info(
            "[options] frame generation off: it needs tamba_frame_rate at 120 or more (the game "
            "would run at {} FPS)",
            game_rate / 2);
      }
    } else {
      if (log) {
        log->info("[options] frame generation: {} FPS shown, the game at {}", game_rate,
                  game_rate / 2);
      }
      // From here on the rate is the game's own: 240 becomes 120, and an odd 165 becomes 82 by
      // integer division.
      game_rate /= 2;
    }
  }

  // At 60 or below video_mode_refresh_rate stays as configured. That includes a choice of 120 with
  // frame generation, which has just become 60.
  if (game_rate > 60) {
    double target = game_rate;
    if (!Query<bool>("vblank_follows_display")) {
      // An empty callback and an unknown display both give 0, which skips the adjustment and
      // leaves the chosen rate as the target.
      const double display = refresh_rate ? refresh_rate(Query<int32_t>("monitor")) : 0;
      // Only a display within 2 % of the game's rate counts as a match. For 144 that is 2.88 Hz
      // either way, so 143.981 matches and 165 does not.
      if (display > 0 && std::abs(display - game_rate) <= game_rate * 0.02) {
        // A quarter of a percent below the measured rate, so the game does not outrun the display:
        // 143.981 Hz gives about 143.62.
        target = display * 0.9975;
        if (log) {
          log->info(
              "[options] V-Sync off: the game at {:.2f} Hz, just under the display's {:.3f} "
              "({} chosen)",
              target, display, game_rate);
        }
      }
    }
    duv::cvar::SetFlagByName("video_mode_refresh_rate", fmt::format("{:f}", target));
  }

  // Cindral wins over whatever the files or the command line chose, and the log says so only when
  // the value really changes.
  if (cindral && Query<std::string>("gpu_backend") != "vulkan") {
    duv::cvar::SetFlagByName("gpu_backend", "vulkan");
    if (log) log->info("[options] gpu_backend set to vulkan: Cindral draws");
  }

  // With Cindral on, the letterbox setting is left alone.
  const bool ultrawide = Query<bool>("tamba_ultrawide");
  if (ultrawide && !cindral && Query<bool>("present_letterbox")) {
    duv::cvar::SetFlagByName("present_letterbox", "false");
    if (log)
      log->info("[options] present_letterbox set to false: tamba_ultrawide stretches the image");
  }

  if (log) {
    // Exclusive mode counts only together with fullscreen; alone it is still reported as a window.
    const bool fullscreen = Query<bool>("fullscreen");
    const char* display_kind = fullscreen && Query<bool>("fullscreen_exclusive") ? "fullscreen"
                               : fullscreen                                      ? "borderless"
                                                                                 : "window";
    // The frame rate is queried again instead of using game_rate, so the line shows the player's
    // choice beside the refresh rate the rules arrived at.
    const std::string tail =
        fmt::format(" tamba_frame_rate={} refresh={} tamba_ultrawide={}",
                    Query<std::string>("tamba_frame_rate"),
                    RefreshText(Query<double>("video_mode_refresh_rate")), ultrawide);
    log->info(
        "[options] monitor={} scale={}x{} display={} window={}x{} video_mode={}x{} letterbox={} "
        "gpu_backend={} anisotropic={} cindral={} language={}{}",
        Query<int32_t>("monitor"), Query<int32_t>("draw_resolution_scale_x"),
        Query<int32_t>("draw_resolution_scale_y"), display_kind, Query<int32_t>("window_width"),
        Query<int32_t>("window_height"), Query<int32_t>("video_mode_width"),
        Query<int32_t>("video_mode_height"), Query<bool>("present_letterbox"),
        Query<std::string>("gpu_backend"), Query<int32_t>("anisotropic_override"), cindral,
        Query<uint32_t>("user_language"), tail);
  }
}

}  // namespace tamba
