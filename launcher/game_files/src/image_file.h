// Read access to an image file at 64-bit offsets, shared by the reader and
// the extraction.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_handle.h"

namespace launcher::detail {

class ImageFile {
 public:
  // Opens for reading with an access pattern hint; a folder is refused.  The
  // size is taken by seeking to the end, which also serves block devices; it
  // is 0 when it cannot be read, so every offset then fails its size test.
  bool Open(const std::filesystem::path& path, platform::AccessPattern pattern) {
    file_ = platform::OpenFileHandle(path, platform::FileOpen::kRead);
    if (!file_.IsOpen()) return false;
    if (platform::KindOf(file_) == platform::FileKind::kFolder) {
      file_.Close();
      errno = EISDIR;
      return false;
    }
    const std::optional<uint64_t> end = platform::SeekToEnd(file_);
    size_known_ = end.has_value();
    size_ = end.value_or(0);
    platform::AdviseAccess(file_, pattern);
    return true;
  }

  const platform::File& file() const { return file_; }
  uint64_t size() const { return size_; }
  bool size_known() const { return size_known_; }

  // Whether [offset, offset + length) lies inside the image.  Both are at
  // most 2^44 or so in every caller, so the sum cannot wrap.
  bool Holds(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  // Reads exactly `size` bytes at `offset` in pieces of at most 64 MiB.  On
  // failure errno holds the cause, or 0 for a read that ended early.
  bool ReadAt(uint64_t offset, uint8_t* out, size_t size) const {
    constexpr size_t kPiece = size_t{64} << 20;
    while (size > 0) {
      const int64_t n = platform::ReadSomeAt(file_, out, std::min(size, kPiece), offset);
      if (n <= 0) {
        if (n == 0) errno = 0;
        return false;
      }
      out += n;
      offset += static_cast<uint64_t>(n);
      size -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  platform::File file_;
  uint64_t size_ = 0;
  bool size_known_ = false;
};

// A disc name or path with letter case folded as the hosts that ignore case
// fold it: ASCII letters and the Latin-1 letters (the only letters a disc
// name can hold), on UTF-8 text.
inline std::string FoldDiscCase(std::string_view utf8) {
  std::string folded(utf8);
  for (size_t i = 0; i < folded.size(); ++i) {
    const auto c = static_cast<unsigned char>(folded[i]);
    if (c >= 'A' && c <= 'Z') {
      folded[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < folded.size()) {
      // U+00C0..U+00DE (but U+00D7, the multiplication sign) -> U+00E0..U+00FE
      const auto d = static_cast<unsigned char>(folded[i + 1]);
      if (d >= 0x80 && d <= 0x9E && d != 0x97) folded[i + 1] = static_cast<char>(d + 0x20);
      ++i;
    }
  }
  return folded;
}

}  // namespace launcher::detail
