// The system's Vulkan loader, opened at run time.  It is looked up only in the
// system's library folders, never in the program's folder or a folder named
// by the environment, so a library placed beside the programs is never run.
#pragma once

#include <filesystem>

namespace platform {

class VulkanLoader {
 public:
  // Opens the loader; Loaded() tells whether that worked.
  static VulkanLoader Open();

  VulkanLoader() = default;
  ~VulkanLoader();
  VulkanLoader(VulkanLoader&& other) noexcept;
  VulkanLoader& operator=(VulkanLoader&& other) noexcept;
  VulkanLoader(const VulkanLoader&) = delete;
  VulkanLoader& operator=(const VulkanLoader&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  // The loader's file; empty when not loaded.
  const std::filesystem::path& Path() const { return path_; }
  // An exported symbol (vkGetInstanceProcAddr above all); null when absent.
  void* Symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
  std::filesystem::path path_;
};

// Whether the loader can be loaded; it is released again at once.
bool VulkanLoaderPresent();

}  // namespace platform
