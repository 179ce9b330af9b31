// What a path names, with the errors of the file system kept apart from "not
// there": a folder the program may not read must stop the start with a clear
// message rather than count as missing or throw.
#pragma once

#include <filesystem>
#include <system_error>

namespace duv {

struct FileProbe {
  enum Kind { kMissing, kDirectory, kFile, kError };
  Kind kind = kMissing;
  std::error_code error;  // set for kError
};

// Follows links. A missing path or a missing folder on the way is kMissing;
// any other failure (no permission, a loop of links) is kError. Anything
// that exists and is not a folder counts as a file.
FileProbe ProbeFile(const std::filesystem::path& path);

}  // namespace duv
