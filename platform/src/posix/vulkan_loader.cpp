/*
 * Finds and opens the system's Vulkan loader by full path, leaving out a copy that lies in the
 * program's own folder. Open walks the candidate folders in order and keeps the first library that
 * loads; if none does, the returned object holds a null handle and Symbol returns null. The object
 * owns the handle, and moving it passes that ownership on.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/known_folders.h"
#include "platform/vulkan_loader.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLoaderName = "libvulkan.so.1";

// The folder the dynamic loader took the C library from is this
// architecture's system library folder (/lib/x86_64-linux-gnu on Debian);
// distributions put the Vulkan loader there, in its /usr twin, or in one of
// the classic folders.
std::vector<fs::path> SystemLibraryFolders() {
  std::vector<fs::path> folders;
  Dl_info info{};
  // getpid serves merely as an address inside the C library, from which dladdr tells the library's
  // file.
  if (::dladdr(reinterpret_cast<void*>(&::getpid), &info) != 0 && info.dli_fname != nullptr) {
    const fs::path libc_folder = fs::path(info.dli_fname).parent_path();
    if (libc_folder.is_absolute()) {
      folders.push_back(libc_folder);
      const std::string text = libc_folder.string();
      // Adds the twin folder: "/lib/x" gives "/usr/lib/x", and "/usr/lib/x" loses its first four
      // characters to give "/lib/x".
      if (text.starts_with("/lib"))
        folders.push_back("/usr" + text);
      else if (text.starts_with("/usr/lib"))
        folders.push_back(text.substr(4));
    }
  }
  // Repeats of the folders above do no harm, as Open stops at its first success.
  for (const char* folder : {"/usr/lib64", "/lib64", "/usr/lib", "/lib"})
    folders.push_back(folder);
  return folders;
}

bool IsInside(const fs::path& file, const fs::path& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  // Both paths are resolved first, so symbolic links and ".." cannot hide where the file really
  // lies.
  const fs::path real_file = fs::weakly_canonical(file, ec);
  if (ec) return false;
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  // Compares whole path components, so "/opt/app" does not count as holding "/opt/apple/lib". The
  // file is inside when every component of the folder was matched.
  const auto [f, _] =
      std::mismatch(real_folder.begin(), real_folder.end(), real_file.begin(), real_file.end());
  return f == real_folder.end();
}

}  // namespace

VulkanLoader VulkanLoader::Open() {
  VulkanLoader loader;
  const fs::path program_folder = ExecutableFolder();
  for (const fs::path& folder : SystemLibraryFolders()) {
    const fs::path candidate = folder / kLoaderName;
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec) || IsInside(candidate, program_folder)) continue;
    void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) continue;
    loader.handle_ = handle;
    loader.path_ = candidate;
    break;
  }
  return loader;
}

VulkanLoader::~VulkanLoader() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

// The source is left with a null handle, so only one of the two destructors closes the library.
VulkanLoader::VulkanLoader(VulkanLoader&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

VulkanLoader& VulkanLoader::operator=(VulkanLoader&& other) noexcept {
  if (this != &other) {
    // The library held so far is closed before its handle is replaced.
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

void* VulkanLoader::Symbol(const char* name) const {
  return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

bool VulkanLoaderPresent() {
  // The temporary loader closes the library again before this returns.
  return VulkanLoader::Open().Loaded();
}

}  // namespace platform
