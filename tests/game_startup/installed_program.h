// The game program and the GPU plug-in in a test folder laid out as an
// installation, with the stand-in title's executable header in assets/.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "image.h"
#include "startup/startup.h"
#include "test_files.h"

namespace tamba::testing {

// `text` as one word for /bin/sh.
inline std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline void InstallStandInProgram(const TestFolder& folder) {
  for (const char* name : {"corvane", "libduvgpu-xenos.so"}) {
    std::error_code error;
    std::filesystem::create_hard_link(std::filesystem::path(CORVANE_BIN_DIR) / name, folder / name,
                                      error);
    if (error) {
      std::filesystem::copy_file(std::filesystem::path(CORVANE_BIN_DIR) / name, folder / name);
    }
  }
  WriteBytes(
      folder / "assets" / "default.xex",
      MakeExecutable(image::kEntryAddress, 0x3C710D2E, ExpectedExecutableCrc32().value_or(0)));
}

}  // namespace tamba::testing
