/*
 * Converts between UTF-8 strings and paths, and passes folder lookups and file opening on to the
 * platform layer.
 */
#include "duv/filesystem.h"

#include "platform/files.h"
#include "platform/known_folders.h"

namespace duv {

std::filesystem::path to_path(std::string_view utf8) {
  // The char8_t string tells the path constructor that the bytes are UTF-8; plain char would be
  // read in the native narrow encoding, which on Windows may differ.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace duv

namespace duv::filesystem {

std::filesystem::path GetExecutablePath() {
  return platform::ExecutablePath();
}

std::filesystem::path GetExecutableFolder() {
  return platform::ExecutableFolder();
}

std::filesystem::path GetUserFolder() {
  return platform::DocumentsFolder();
}

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  if (path.empty() || !mode) return nullptr;
  return platform::OpenFile(path, mode);
}

}  // namespace duv::filesystem
