// Leak checking of the programs the tests start (the launcher, the game).
//
// They load system libraries and unload them again (the session bus and the
// device monitor that SDL opens, the OpenGL and Vulkan drivers), and what
// those leave behind could not be named once they are gone.  Under the
// address sanitizer the tests preload them, so that they stay: the list of
// suppressions built into every program (suppressions.cpp) then passes over
// their one-time leftovers, while a leak in the programs' own code still
// shows.  The sanitizer's own runtime has to come first.
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace test_support {

// The LD_PRELOAD for such a program; empty without the address sanitizer.
inline std::string LeakCheckPreload() {
  std::string preload;
#if defined(__SANITIZE_ADDRESS__)
  Dl_info runtime{};
  if (dladdr(reinterpret_cast<void*>(&__sanitizer_print_stack_trace), &runtime) == 0 ||
      runtime.dli_fname == nullptr) {
    return preload;
  }
  preload = runtime.dli_fname;
  for (const char* library :
       {"/usr/lib/x86_64-linux-gnu/libdbus-1.so.3", "/usr/lib/x86_64-linux-gnu/libudev.so.1",
        "/usr/lib/x86_64-linux-gnu/libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
        "/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so"}) {
    if (std::filesystem::exists(library)) preload += std::string(":") + library;
  }
#endif
  return preload;
}

// LSAN_OPTIONS for such a program: its suppressions are built in; the list of
// those that matched is left out of its output.
inline std::string LeakCheckOptions() {
  return "print_suppressions=0";
}

}  // namespace test_support
