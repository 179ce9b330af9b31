// The game program and the GPU plug-in in a test folder laid out as an
// installation, with the stand-in title's executable header in assets/.
#pragma once

#include <filesystem>
#include <initializer_list>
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

// The programs of `bin` (this build's own, else another build's, such as the
// Windows build's "corvane.exe" and "duvgpu-xenos.dll").
inline void InstallStandInProgram(const TestFolder& folder,
                                  const std::filesystem::path& bin = CORVANE_BIN_DIR,
                                  std::initializer_list<const char*> programs = {
                                      "corvane", "libduvgpu-xenos.so"}) {
  for (const char* name : programs) {
    std::error_code error;
    std::filesystem::create_hard_link(bin / name, folder / name, error);
    if (error) std::filesystem::copy_file(bin / name, folder / name);
  }
  WriteBytes(
      folder / "assets" / "default.xex",
      MakeExecutable(image::kEntryAddress, 0x3C710D2E, ExpectedExecutableCrc32().value_or(0)));
}

}  // namespace tamba::testing
