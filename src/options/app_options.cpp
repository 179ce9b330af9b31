// The application frame's four options.
#include "options/app_options.h"

#include <string_view>

#include "duv/cvar_define.h"

namespace tamba::options {
namespace {

// A plain bool with a constant initialiser is set before any dynamic initialisation runs, so the
// table below can hold its address directly. The string options are given as accessor functions
// instead.
bool g_achievements_cache_only = false;

// The values gpu_backend accepts. The option's default, "any", has to stay among them.
constexpr std::string_view kGpuBackends[] = {"any", "d3d12", "vulkan"};
constexpr auto kReadAtStart = duv::cvar::Lifecycle::kReadAtStart;

// clang-format off
const duv::cvar::OptionDefinition kAppOptions[] = {
    {"achievements_cache_only", "UI", "false",
     "Write the title's achievements for a launcher (the user data's achievements folder: <TITLEID>.info.toml and the icons) and quit without starting the game",
     &g_achievements_cache_only, kReadAtStart},
    {"install_content", "UI", "",
     "Install an Xbox 360 content package (an STFS file: LIVE, PIRS or CON) as this title's downloadable content, extracted into the user data's content folder, and quit without starting the game",
     &InstallContent, kReadAtStart},
    {"gpu_plugin", "GPU", "",
     "GPU emulation plugin to load at startup (e.g. 'xenos'); empty disables GPU emulation",
     &GpuPlugin, kReadAtStart},
    {"gpu_backend", "GPU", "any",
     "Graphics backend of the GPU plugin: any (the first compiled in, D3D12 on Windows), d3d12 or vulkan",
     &GpuBackend, kReadAtStart, kGpuBackends},
};
// clang-format on

const duv::cvar::OptionRegistrars g_app_registrars(kAppOptions);

}  // namespace

bool& AchievementsCacheOnly() {
  return g_achievements_cache_only;
}

std::string& InstallContent() {
  // Built on the first call rather than at namespace scope, so that a static initialiser in
  // another file can reach it without depending on the order in which files are initialised.
  static std::string value;
  return value;
}

std::string& GpuPlugin() {
  static std::string value;
  return value;
}

std::string& GpuBackend() {
  // The same text as the default in the table above; change both together, or the value before
  // registration differs from the registered one.
  static std::string value = "any";
  return value;
}

}  // namespace tamba::options
