/*
 * Gives the DLC code whole-file reads and writes, prefix reads and small text conversions on top
 * of the platform layer. ReadText and ReplaceTextFile do not take the lock from TextFilesLock, so
 * a caller that changes a file must hold it from the read to the write. ReadText returns the same
 * empty string for an unreadable file as for an empty one.
 */
#include "dlc_files.h"

#include <cerrno>
#include <vector>

#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/path_text.h"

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
  const platform::File file = platform::OpenFileHandle(path, platform::FileOpen::kReadNoWait);
  if (!file.IsOpen()) return 0;
  size_t done = 0;
  // One read may return fewer bytes than asked, so this repeats until the buffer is full or a read
  // gives nothing.
  while (done < size) {
    const int64_t n = platform::ReadSome(file, out + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string PathText(const std::filesystem::path& path) {
  return platform::Utf8OfPath(path);
}

std::filesystem::path TextPath(std::string_view text) {
  return platform::PathOfUtf8(text);
}

}  // namespace launcher::dlc_detail
