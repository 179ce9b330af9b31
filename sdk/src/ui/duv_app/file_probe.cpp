/*
 * Classifies a path through the non-throwing status query, so failures come back inside the
 * returned probe.
 */
#include "duv/file_probe.h"

namespace duv {

FileProbe ProbeFile(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // A missing entry, or a file standing where a parent directory should be, goes on to the switch.
  if (error && error != std::errc::no_such_file_or_directory &&
      error != std::errc::not_a_directory) {
    return {FileProbe::kError, error};
  }
  switch (status.type()) {
    case std::filesystem::file_type::not_found:
    case std::filesystem::file_type::none:
      return {};
    case std::filesystem::file_type::directory:
      return {FileProbe::kDirectory, {}};
    default:
      return {FileProbe::kFile, {}};
  }
}

}  // namespace duv
