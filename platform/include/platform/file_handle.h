// Open files read and written in place: positioned reads and writes, the
// size, flushing to disk, and read-only mappings.  Failures leave the
// system's error number in errno, as the C library's calls do, so callers
// report them the same way on every system.
//
// [SECTION] Opening
// [SECTION] Reading and writing
// [SECTION] What the file is
// [SECTION] Mapping
// [SECTION] Error texts
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>

namespace platform {

// [SECTION] Opening

// The permissions of a new file on POSIX systems are given with each way,
// less the process's umask.
enum class FileOpen {
  kRead,                   // an existing file, for reading
  kReadNoWait,             // the same, but a FIFO blocks neither the open nor a read
  kWrite,                  // an existing file, for writing, kept as it is
  kCreate,                 // created (0644), or emptied when it exists
  kCreatePrivate,          // as kCreate; a new file is the user's alone (0600)
  kCreateNew,              // created (0644); fails (EEXIST) when the name is taken
  kCreateNoFollow,         // as kCreate (0666), but fails on a symbolic link (ELOOP)
  kCreateProgramNoFollow,  // as kCreateNoFollow, for a program that is run (0777)
};

// An open file, closed when it goes.  Not shared between processes started
// later (close-on-exec), and never translating line ends.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  ~File();

  bool IsOpen() const { return fd_ >= 0; }
  // The C library's descriptor, for what takes one (a crash handler's log).
  int Descriptor() const { return fd_; }
  // Closes now; false (errno set) when the close reports a write that failed.
  bool Close();
  // Hands the descriptor over; the caller closes it.
  int Release();

 private:
  friend File OpenFileHandle(const std::filesystem::path&, FileOpen);
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Opens `path` as `how` says; a closed File (errno set) on failure.
File OpenFileHandle(const std::filesystem::path& path, FileOpen how);

// Turns an open file into a stdio stream with `mode` ("wb", "rb", ...); the
// stream owns it then.  Null (and the file closed) on failure.
std::FILE* StreamOf(File&& file, const char* mode);

// [SECTION] Reading and writing

// Reads up to `size` bytes at the file's position: the count, 0 at the end,
// -1 on failure.  An interrupted call is retried.
int64_t ReadSome(const File& file, void* out, size_t size);
// The same at `offset`, without using the file's position.
int64_t ReadSomeAt(const File& file, void* out, size_t size, uint64_t offset);
// Writes all of `size` bytes at the file's position; a write that takes
// nothing fails with EIO.
bool WriteAll(const File& file, const void* data, size_t size);
// The same at `offset`.
bool WriteAllAt(const File& file, const void* data, size_t size, uint64_t offset);
// Sets the file's length (growing it with zeros).
bool SetFileSize(const File& file, uint64_t size);
// Flushes what was written to the disk.
bool FlushToDisk(const File& file);

// Copies `size` bytes from `from` at `offset` to the end of what was written
// to `to`, inside the system where it offers that: the count copied, 0 at the
// end of `from`, -1 on failure.  errno ENOSYS, EXDEV, EINVAL or EOPNOTSUPP
// says that the system does not offer it for these files (copy through
// memory then).
int64_t CopyInSystem(const File& from, uint64_t offset, const File& to, size_t size);

enum class AccessPattern { kSequential, kRandom };
// Tells the system how the file will be read, for its read-ahead.
void AdviseAccess(const File& file, AccessPattern pattern);

// [SECTION] What the file is

enum class FileKind { kRegular, kFolder, kOther };
std::optional<FileKind> KindOf(const File& file);
// The offset of the file's end (which also serves block devices), the
// position moved there; nothing (errno set) when it cannot be had.
std::optional<uint64_t> SeekToEnd(const File& file);

// [SECTION] Mapping

// Maps a whole regular file for reading, for the rest of the run (it is never
// unmapped).  Empty when it cannot be opened, is empty or cannot be mapped.
std::span<const uint8_t> MapFileForRun(const std::filesystem::path& path);

// [SECTION] Error texts

// The system's description of an errno value ("No such file or directory");
// null for a number it has none for.
const char* ErrorDescription(int code);

}  // namespace platform
