// A scratch folder of the fuzz target's process, for readers that take
// files: made on first use under the temporary folder, removed when the
// process ends.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fuzzing {

class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view name)
      : path_(std::filesystem::temp_directory_path() /
              ("corvane_" + std::string(name) + "_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` as the file `relative` below the folder, replacing it.
  std::filesystem::path Write(const std::filesystem::path& relative, const void* bytes,
                              size_t size) const {
    const std::filesystem::path file = path_ / relative;
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return file;
  }
  std::filesystem::path Write(const std::filesystem::path& relative, std::string_view text) const {
    return Write(relative, text.data(), text.size());
  }

 private:
  std::filesystem::path path_;
};

}  // namespace fuzzing
