// The driver's pipeline cache data kept between runs: the whole blob as the
// driver gives it, no header of our own. It is read once at start, checked
// against the device, and replaced atomically when saved.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace cindral {

// Why `data` cannot seed a pipeline cache of the device with `properties`;
// empty when it can. Empty data is fine (an empty cache).
std::string PipelineCacheDataProblem(std::span<const uint8_t> data,
                                     const VkPhysicalDeviceProperties& properties);

// The data of the file at `path`, or none: a missing file gives none quietly;
// one that cannot be read or does not fit the device gives none with a log
// line.
std::vector<uint8_t> LoadPipelineCacheFile(const std::filesystem::path& path,
                                           const VkPhysicalDeviceProperties& properties);

// Replaces the file at `path` with `data` so that a reader sees the old file
// or the new one whole. False when it could not.
bool SavePipelineCacheFile(const std::filesystem::path& path, std::span<const uint8_t> data);

}  // namespace cindral
