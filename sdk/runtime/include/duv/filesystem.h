// File-system helpers: the program's folders, UTF-8 paths and C files.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace duv {

// UTF-8 text to a path and back (paths hold UTF-8 bytes on this platform).
std::filesystem::path to_path(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace duv

namespace duv::filesystem {

// The running executable and its folder.
std::filesystem::path GetExecutablePath();
std::filesystem::path GetExecutableFolder();
// The user's documents folder, the same one the launcher falls back to for
// its user data ("<documents>/tamba").
std::filesystem::path GetUserFolder();

// Opens a C file; `mode` as for fopen ("wb", "w", "rb", ...). Null on
// failure. The caller closes it.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

}  // namespace duv::filesystem
