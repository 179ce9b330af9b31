// A new empty folder in the system's temporary folder, on every system: its
// name is the prefix, the process id and a count, and it is made only where
// no folder of that name was, so tests running at once never share one.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/process.h"

namespace test_support {

inline std::filesystem::path NewTempFolder(const std::string& prefix) {
  static std::atomic<unsigned> count{0};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  const std::string pid = std::to_string(platform::CurrentProcessId());
  for (;;) {
    const std::filesystem::path folder = base / (prefix + pid + "_" + std::to_string(count++));
    std::error_code error;
    if (std::filesystem::create_directory(folder, error)) return folder;
    if (error) return {};
  }
}

}  // namespace test_support
