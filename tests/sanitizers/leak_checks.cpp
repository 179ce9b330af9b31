// Leak checking of test programs that start system libraries.
//
// The Vulkan loader unloads its driver when an instance goes, and the OpenGL
// driver is unloaded before the leak check runs: their one-time allocations
// could not even be named.  Under the address sanitizer every test program
// keeps those drivers loaded, so their leftovers can be told apart from ours,
// which stay checked (the list of what is passed over is suppressions.cpp).
#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The "library_path" of each driver manifest in VK_ICD_FILENAMES.
void KeepVulkanDriversLoaded() {
  const char* manifests = std::getenv("VK_ICD_FILENAMES");
  if (manifests == nullptr) return;
  std::stringstream list(manifests);
  std::string manifest;
  while (std::getline(list, manifest, ':')) {
    std::ifstream in(manifest);
    std::stringstream text;
    text << in.rdbuf();
    const std::string json = text.str();
    const size_t key = json.find("\"library_path\"");
    if (key == std::string::npos) continue;
    const size_t open = json.find('"', json.find(':', key) + 1);
    const size_t close = json.find('"', open + 1);
    if (open == std::string::npos || close == std::string::npos) continue;
    dlopen(json.substr(open + 1, close - open - 1).c_str(), RTLD_NOW | RTLD_NODELETE);
  }
}

__attribute__((constructor)) void KeepDriversLoaded() {
  KeepVulkanDriversLoaded();
  if (std::getenv("DISPLAY") == nullptr) return;
  for (const char* library : {"libGL.so.1", "libGLX_mesa.so.0", "libgallium_dri.so",
                              "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
    dlopen(library, RTLD_NOW | RTLD_NODELETE);
  }
}
#endif

}  // namespace
