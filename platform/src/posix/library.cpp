/*
 * Wraps dlopen, dlsym and dlclose so that a null library is tolerated: symbol lookup returns null
 * and unloading does nothing.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

std::string SharedLibraryName(std::string_view base) {
  return "lib" + std::string(base) + ".so";
}

void* LoadLibraryAt(const std::filesystem::path& path, std::string* error) {
  // RTLD_NOW makes unresolved functions fail here instead of at their first call.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library && error) {
    const char* reason = ::dlerror();
    *error = reason ? reason : "unknown error";
  }
  return library;
}

void* LibrarySymbol(void* library, const char* name) {
  return library ? ::dlsym(library, name) : nullptr;
}

void UnloadLibrary(void* library) {
  if (library) ::dlclose(library);
}

}  // namespace platform
