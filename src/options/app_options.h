// The application frame's options, registered at start-up with lifecycle 0
// (read once at start). The frame reads them by name; these accessors return
// the storages themselves.
#pragma once

#include <string>

namespace tamba::options {

bool& AchievementsCacheOnly();  // achievements_cache_only: the achievements run, then quit
std::string& InstallContent();  // install_content: a content package to install, then quit
std::string& GpuPlugin();       // gpu_plugin: the GPU plug-in to load; empty = none
std::string& GpuBackend();      // gpu_backend: "any", "d3d12" or "vulkan"

}  // namespace tamba::options
