// What the sanitizers pass over, built into every executable of a sanitizer
// build: the programs, the test programs and the helpers the tests start, so
// that a program started by a test, or by hand, is checked as the tests are.
// Only system libraries are named here: a report whose stacks reach only our
// own code is never passed over.
#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

// Leaks.  The Vulkan loader unloads its driver when an instance goes, the
// OpenGL driver is unloaded before the leak check runs, and SDL closes the
// session bus and device libraries it opened: what they leave behind could
// not even be named once they are gone.  Under the address sanitizer every
// executable keeps them loaded, so that their one-time leftovers can be told
// apart from ours, which stay checked.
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
  for (const char* library : {"libdbus-1.so.3", "libudev.so.1"}) {
    dlopen(library, RTLD_NOW | RTLD_NODELETE);
  }
  if (std::getenv("DISPLAY") == nullptr) return;
  for (const char* library : {"libGL.so.1", "libGLX_mesa.so.0", "libgallium_dri.so",
                              "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
    dlopen(library, RTLD_NOW | RTLD_NODELETE);
  }
}
#endif

}  // namespace

// The session bus library SDL 2.26 opens never lets go of its buffers; the
// drivers' one-time allocations stay for the process's life.  The
// special-event queue the Vulkan driver's X11 presentation registers on the
// window's connection ends its stack in libxcb, built without frame pointers.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libvulkan_lvp.so\n"
         "leak:libGLX_mesa.so\n"
         "leak:swrast_dri.so\n"
         "leak:libgallium\n"
         "leak:xcb_register_for_special_xge\n";
}

#if defined(__SANITIZE_THREAD__)
// Races and lock orders.  None of these libraries is built with the thread
// sanitizer, so the order their own threads and locks give is invisible to
// it and shows as races inside them:
// - the software Vulkan driver (lavapipe) and the OpenGL one (swrast, the
//   launcher's), with their worker threads;
// - the validation layer, which starts a thread of its own at the first
//   submission to retire what the queue finished and hands its objects back
//   through reference counts and futures: an object it last locked on that
//   thread and frees on ours looks unordered, and its locks, taken in its own
//   order on that thread and ours, are its own too;
// - the session bus library, whose connection and its watches are locked in
//   the two orders its own dispatch and the calls into it take;
// - glslang's preprocessor, whose function-local constant is read on the fast
//   path of a one-time initialisation that the sanitizer cannot see in code
//   not built with it.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libvulkan_lvp.so\n"
         "race:swrast_dri.so\n"
         "race:libVkLayer_khronos_validation.so\n"
         "deadlock:libVkLayer_khronos_validation.so\n"
         "deadlock:libdbus-1.so\n"
         "race:ProcessDeferred<(anonymous namespace)::DoPreprocessing>\n";
}
#endif
