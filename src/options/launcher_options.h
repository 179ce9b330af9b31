// The launcher's options as the game applies them: tamba_options.toml,
// loaded after tamba.toml, and the rules that tie its settings together
// (frame generation, the refresh rate with V-Sync off, the GPU plug-in's back
// end, the letterbox of the ultrawide fix).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/display.h"

namespace tamba {

// The GPU plug-in library beside the program: the first that exists of
// libduvgpu-xenos.so, libduvgpu-xenosrd.so and libduvgpu-xenosd.so in
// `folder`, else `folder`/libduvgpu-xenos.so.
std::filesystem::path GpuPluginPath(const std::filesystem::path& folder);

// The refresh rate in Hz of the display the option `monitor` chooses
// (counted from 1, the primary first; out of range = the primary); 0 when it
// cannot be told.
using DisplayRefreshRate = std::function<double(int32_t monitor)>;
double SystemDisplayRefreshRate(int32_t monitor);
// The same choice among `displays` as the system lists them.
double DisplayRefreshRateFor(std::vector<platform::Display> displays, int32_t monitor);

// Loads the plug-in library (by absolute path only, kept for the process's
// life), then the options file when it exists, then applies the rules and
// logs their summary. Failures are logged and the rest goes on.
void LoadLauncherOptions(const std::filesystem::path& options_file,
                         const std::filesystem::path& plugin_library,
                         const DisplayRefreshRate& refresh_rate = &SystemDisplayRefreshRate);

}  // namespace tamba
