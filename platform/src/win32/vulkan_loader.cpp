/*
 * Holds the system's Vulkan library behind a handle that moves between loaders and is freed by its
 * last owner. Open gives an empty loader when the library cannot be loaded, and Symbol on that one
 * gives null.
 */
#include "platform/vulkan_loader.h"

#include <windows.h>

#include <utility>

namespace platform {

// Only the system folder is searched, so a vulkan-1.dll placed beside the
// programs is never loaded.
VulkanLoader VulkanLoader::Open() {
  VulkanLoader loader;
  HMODULE module = LoadLibraryExW(L"vulkan-1.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return loader;
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  loader.handle_ = module;
  // GetModuleFileNameW returns MAX_PATH when it cuts the path off, so only a shorter, non-zero
  // length means a whole path.
  loader.path_ = n > 0 && n < MAX_PATH ? std::filesystem::path(path) : "vulkan-1.dll";
  return loader;
}

VulkanLoader::~VulkanLoader() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

VulkanLoader::VulkanLoader(VulkanLoader&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

VulkanLoader& VulkanLoader::operator=(VulkanLoader&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

void* VulkanLoader::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

// The temporary loader gives up its reference before the caller gets the answer.
bool VulkanLoaderPresent() {
  return VulkanLoader::Open().Loaded();
}

}  // namespace platform
