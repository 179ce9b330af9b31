// Files: whole-file reads and the atomic replace every stored file uses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct FileResult {
  bool ok = false;
  std::string message;  // why it failed, naming the path; empty on success
  std::string reason;   // the same without what was done and the path: the system's message
  int error = 0;        // the errno value behind it; 0 when none
};

inline constexpr uint64_t kNoSizeLimit = UINT64_MAX;

// Reads a whole regular file (a link is followed).  A folder, a device, a
// FIFO or a socket is refused without blocking on it, and so is a file of
// more than `max_size` bytes, of which no more than the limit is ever read.
// On failure `ok` is false and `message` says why.
FileResult ReadFile(const std::filesystem::path& path, std::vector<uint8_t>& out,
                    uint64_t max_size = kNoSizeLimit);
FileResult ReadTextFile(const std::filesystem::path& path, std::string& out,
                        uint64_t max_size = kNoSizeLimit);

// Replaces `target` with `bytes` so that readers see the old content or the
// new, never a mix: the bytes go to a file beside the target named
// "<target>.tmp.<unique suffix>", are flushed to disk, and the file is
// renamed over the target.  On failure the target is untouched and the
// temporary file is removed.  Two writers at once each use their own
// temporary file; the last rename wins whole.
FileResult ReplaceFileAtomically(const std::filesystem::path& target,
                                 std::span<const uint8_t> bytes);
FileResult ReplaceFileAtomically(const std::filesystem::path& target, std::string_view text);

// Opens a file as std::fopen does, with the path in the system's own form
// (UTF-16 on Windows, where a narrow path would pass through the ANSI code
// page).  Text the formats fix with LF is written with "wb", never "w".
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

// A file's size and last write time, in 100-nanosecond ticks since
// 1601-01-01 UTC (the form the stored stamps use on every system).
struct FileStamp {
  uint64_t size = 0;
  int64_t write_ticks = 0;
};
// The stamp of `path` (a link is followed); false when it cannot be read.
bool ReadFileStamp(const std::filesystem::path& path, FileStamp& out);

// Renames `from` to `to` unless something (a link too) stands at `to`:
// 0, or the system's error number (EEXIST when the name is taken).
int RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `path` and, when it is a folder, everything inside it, as
// std::filesystem::remove_all does: a link is removed as a link, never
// followed.  True when nothing of it is left (a missing path included).  On
// Windows it reaches entries at any depth, past the MAX_PATH characters at
// which the C library's folder listing stops.
bool RemoveTree(const std::filesystem::path& path);

// The temporary name ReplaceFileAtomically writes for `target` in this call:
// unique to the process, the thread and the call.
std::filesystem::path UniqueTemporaryPath(const std::filesystem::path& target);

}  // namespace platform
