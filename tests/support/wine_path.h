// A host path as a Windows program under Wine names it: Wine shows the whole
// host file system as drive Z:.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>

namespace test_support {

inline std::string WinePath(const std::filesystem::path& path) {
  std::string text = "Z:" + std::filesystem::absolute(path).string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

}  // namespace test_support
