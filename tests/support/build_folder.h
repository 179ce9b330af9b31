// The build's own folders, found from where the running test executable is
// (bin/tests).  The folder names the build was configured with are host paths,
// which a Windows build running under Wine does not see as absolute.
#pragma once

#include <filesystem>

#include "platform/known_folders.h"

namespace test_support {

// The build's bin folder: the programs and the plug-ins.
inline std::filesystem::path BinFolder() {
  return platform::ExecutableFolder().parent_path();
}

}  // namespace test_support
