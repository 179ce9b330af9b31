#include "platform/library.h"

#include <windows.h>

#include "win32_text.h"

namespace platform {

std::string SharedLibraryName(std::string_view base) {
  return std::string(base) + ".dll";
}

// The library's own folder is searched for what it imports, then the
// system's: never the current folder or PATH.
void* LoadLibraryAt(const std::filesystem::path& path, std::string* error) {
  HMODULE library = LoadLibraryExW(path.c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library && error) *error = win32::ErrorText(GetLastError());
  return library;
}

void* LibrarySymbol(void* library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void UnloadLibrary(void* library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace platform
