#include "platform/desktop_chooser.h"

namespace platform {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::filesystem::path PathOfFileUri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return {};
  uri.remove_prefix(kScheme.size());
  // Only local files: an empty host or "localhost".
  if (uri.starts_with("localhost/")) uri.remove_prefix(9);
  if (!uri.starts_with("/")) return {};
  std::string path;
  for (size_t i = 0; i < uri.size(); ++i) {
    // An escape needs two hex digits after the percent sign: "%20" becomes a space, while a lone
    // "%" or "%zz" is kept as written.
    if (uri[i] == '%' && i + 2 < uri.size() && HexValue(uri[i + 1]) >= 0 &&
        HexValue(uri[i + 2]) >= 0) {
      const char c = static_cast<char>(HexValue(uri[i + 1]) * 16 + HexValue(uri[i + 2]));
      if (c == '\0') return {};
      path.push_back(c);
      i += 2;
    } else {
      path.push_back(uri[i]);
    }
  }
  return std::filesystem::path(path);
}

}  // namespace platform
