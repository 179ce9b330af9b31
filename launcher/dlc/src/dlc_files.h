// What the DLC back end's files share inside the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace launcher::dlc_detail {

// Held while a DLC text file is read, changed and written back: the page's
// thread and the background tasks each change one thing of the same file,
// and neither may lose the other's change.
std::mutex& TextFilesLock();

// Lines split at LF with every CR at their end removed; the last may lack
// its LF.
template <typename F>
void ForEachLine(std::string_view text, F&& line) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view one = text.substr(0, end);
    while (!one.empty() && one.back() == '\r')
      one.remove_suffix(1);
    line(one);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

bool HasLineBreak(std::string_view text);

// Replaces the file whole, creating its folder first; false when it could
// not (the earlier file then stays).
bool ReplaceTextFile(const std::filesystem::path& path, std::string_view text);

// A file's whole text (at most `limit` bytes); empty when it cannot be read.
std::string ReadText(const std::filesystem::path& path, uint64_t limit = 1u << 20);

// Up to `size` bytes from the file's start; the count read.
size_t ReadPrefix(const std::filesystem::path& path, uint8_t* out, size_t size);

// ASCII letters in lower case, every other byte as it is.
std::string LowerAscii(std::string_view text);

// A path's bytes as text, and text as a path.
std::string PathText(const std::filesystem::path& path);
std::filesystem::path TextPath(std::string_view text);

}  // namespace launcher::dlc_detail
