// Libraries loaded at run time by their absolute path (the GPU plug-in, the
// upscaling runtime): never looked up in a search path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The file name the system gives the shared library `base`:
// "lib<base>.so" on Linux, "<base>.dll" on Windows.
std::string SharedLibraryName(std::string_view base);

// Loads the library at `path` and keeps it until UnloadLibrary; null when it
// cannot be loaded, with the system's reason in `error` (when given).
void* LoadLibraryAt(const std::filesystem::path& path, std::string* error = nullptr);
// An exported symbol of a loaded library; null when it has none.
void* LibrarySymbol(void* library, const char* name);
void UnloadLibrary(void* library);

}  // namespace platform
