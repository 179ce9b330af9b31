/*
 * Reads the Vulkan driver's pipeline cache blob from disk and writes it back. Loading puts the
 * bytes through the header check, so that a blob made by another device or driver is dropped
 * before it is used; saving hands the caller's bytes on as they are. No state is kept between
 * calls, and a failed load gives an empty vector, just as a missing file does.
 */
#include "draw/pipeline_cache_file.h"

#include <cstring>
#include <system_error>

#include "device/log.h"
#include "platform/files.h"

namespace cindral {
namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The driver's header: length, version, vendor, device, cache identifier.
constexpr size_t kHeaderSize = 16 + VK_UUID_SIZE;

}  // namespace

std::string PipelineCacheDataProblem(std::span<const uint8_t> data,
                                     const VkPhysicalDeviceProperties& properties) {
  if (data.empty()) return {};
  if (data.size() < kHeaderSize) return "shorter than its header";
  const uint32_t length = Le32(data.data());
  // The header states its own length. It must cover the 32 bytes read here and may be larger, as
  // long as it stays within the data.
  if (length < kHeaderSize || length > data.size()) return "a broken header";
  if (Le32(data.data() + 4) != VK_PIPELINE_CACHE_HEADER_VERSION_ONE) return "another version";
  if (Le32(data.data() + 8) != properties.vendorID ||
      Le32(data.data() + 12) != properties.deviceID ||
      std::memcmp(data.data() + 16, properties.pipelineCacheUUID, VK_UUID_SIZE) != 0) {
    return "made by another device or driver";
  }
  return {};
}

std::vector<uint8_t> LoadPipelineCacheFile(const std::filesystem::path& path,
                                           const VkPhysicalDeviceProperties& properties) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return {};
  std::vector<uint8_t> data;
  const platform::FileResult read = platform::ReadFile(path, data);
  // An empty `problem` stands for usable data. A failed read brings its own reason, so both kinds
  // of failure share the log line below.
  std::string problem = read.ok ? PipelineCacheDataProblem(data, properties) : read.reason;
  if (problem.empty()) return data;
  CoreLog().info("[cindral] pipeline cache {}: {}; ignored, the cache starts empty", path.string(),
                 problem);
  return {};
}

bool SavePipelineCacheFile(const std::filesystem::path& path, std::span<const uint8_t> data) {
  return platform::ReplaceFileAtomically(path, data).ok;
}

}  // namespace cindral
