#include "dlc_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files.h"

namespace launcher::dlc_detail {

std::mutex& TextFilesLock() {
  static std::mutex lock;
  return lock;
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

bool ReplaceTextFile(const std::filesystem::path& path, std::string_view text) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  return platform::ReplaceFileAtomically(path, text).ok;
}

std::string ReadText(const std::filesystem::path& path, uint64_t limit) {
  std::string text;
  if (!platform::ReadTextFile(path, text, limit).ok) return {};
  return text;
}

size_t ReadPrefix(const std::filesystem::path& path, uint8_t* out, size_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string PathText(const std::filesystem::path& path) {
  return path.native();
}

std::filesystem::path TextPath(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

}  // namespace launcher::dlc_detail
