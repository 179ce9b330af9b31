#include "platform/path_text.h"

namespace platform {

// char8_t text is UTF-8 to std::filesystem on every system (and no
// conversion at all on POSIX ones).
std::filesystem::path PathOfUtf8(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string Utf8OfPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace platform
