// Leak checking under a display.  SDL 2.26 opens the session bus and never
// lets go of libdbus's buffers; the OpenGL driver keeps a few allocations to
// the end and is unloaded before the leak check runs, so its leftovers could
// not even be named.  Keeping the driver's libraries loaded lets them be told
// apart from the kit's own, which stay checked.
#include <dlfcn.h>

#include <initializer_list>

namespace {

__attribute__((constructor)) void KeepOpenGlLoaded() {
  for (const char* library : {"libGL.so.1", "libGLX_mesa.so.0", "libgallium_dri.so",
                              "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
    dlopen(library, RTLD_NOW | RTLD_NODELETE);
  }
}

}  // namespace

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libGLX_mesa.so\n"
         "leak:swrast_dri.so\n"
         "leak:libgallium\n";
}
