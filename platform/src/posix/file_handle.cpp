/*
 * Opens, reads, writes, sizes and maps files through Unix descriptors. A File owns one descriptor,
 * negative when it has none, and closes it when destroyed, while the free functions only borrow
 * it. Failures come back as return values, mostly with errno still set for the caller. The open,
 * read, write and in-system copy calls start again when a signal interrupts them.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

int FlagsOf(FileOpen how) {
  switch (how) {
    case FileOpen::kRead:
      return O_RDONLY;
    // Opening a FIFO this way returns at once instead of waiting for a writer.
    case FileOpen::kReadNoWait:
      return O_RDONLY | O_NONBLOCK;
    case FileOpen::kWrite:
      return O_WRONLY;
    case FileOpen::kCreate:
    case FileOpen::kCreatePrivate:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case FileOpen::kCreateNew:
      // O_EXCL makes the open fail with EEXIST if the name is taken, even by a symbolic link.
      return O_WRONLY | O_CREAT | O_EXCL;
    case FileOpen::kCreateNoFollow:
    case FileOpen::kCreateProgramNoFollow:
      // O_NOFOLLOW refuses a symbolic link only as the last part of the path; links in parent
      // folders are still followed.
      return O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
  }
  return O_RDONLY;
}

// These bits matter only when the open creates the file, and the process umask is taken off them:
// 0666 under umask 022 gives 0644.
mode_t ModeOf(FileOpen how) {
  switch (how) {
    case FileOpen::kCreatePrivate:
      return 0600;
    case FileOpen::kCreateNoFollow:
      return 0666;
    case FileOpen::kCreateProgramNoFollow:
      return 0777;
    default:
      return 0644;
  }
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// Reports a close error, which the destructor would drop. The field is cleared first so the
// descriptor isn't closed twice; a File without one returns true.
bool File::Close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

int File::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// On failure the File holds -1 and errno tells why.
File OpenFileHandle(const std::filesystem::path& path, FileOpen how) {
  int fd;
  do {
    fd = ::open(path.c_str(), FlagsOf(how) | O_CLOEXEC, ModeOf(how));
  } while (fd < 0 && errno == EINTR);
  return File(fd);
}

std::FILE* StreamOf(File&& file, const char* mode) {
  std::FILE* stream = ::fdopen(file.Descriptor(), mode);
  // On success the stream owns the descriptor and fclose closes it. On failure `file` keeps it.
  if (stream != nullptr) file.Release();
  return stream;
}

// May return fewer bytes than asked; 0 is the end of the file and -1 an error in errno.
int64_t ReadSome(const File& file, void* out, size_t size) {
  for (;;) {
    const ssize_t n = ::read(file.Descriptor(), out, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int64_t ReadSomeAt(const File& file, void* out, size_t size, uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(file.Descriptor(), out, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool WriteAll(const File& file, const void* data, size_t size) {
  auto* at = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(file.Descriptor(), at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so one is supplied for the caller to report.
      if (n == 0) errno = EIO;
      return false;
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAllAt(const File& file, const void* data, size_t size, uint64_t offset) {
  auto* at = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(file.Descriptor(), at, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    at += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SetFileSize(const File& file, uint64_t size) {
  return ::ftruncate(file.Descriptor(), static_cast<off_t>(size)) == 0;
}

bool FlushToDisk(const File& file) {
  return ::fsync(file.Descriptor()) == 0;
}

int64_t CopyInSystem(const File& from, uint64_t offset, const File& to, size_t size) {
  for (;;) {
    // Set afresh on each try. The source's own position stays put, while the null for the target
    // means writing at, and advancing, its current position. Fewer bytes than `size` may be
    // copied.
    auto at = static_cast<off64_t>(offset);
    const ssize_t n = ::copy_file_range(from.Descriptor(), &at, to.Descriptor(), nullptr, size, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

void AdviseAccess(const File& file, AccessPattern pattern) {
  ::posix_fadvise(
      file.Descriptor(), 0, 0,
      pattern == AccessPattern::kSequential ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM);
}

std::optional<FileKind> KindOf(const File& file) {
  struct stat st {};
  if (::fstat(file.Descriptor(), &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  if (S_ISDIR(st.st_mode)) return FileKind::kFolder;
  return FileKind::kOther;
}

// Moves the file position as well as returning the size; a pipe gives nullopt.
std::optional<uint64_t> SeekToEnd(const File& file) {
  const off_t end = ::lseek(file.Descriptor(), 0, SEEK_END);
  if (end < 0) return std::nullopt;
  return static_cast<uint64_t>(end);
}

std::span<const uint8_t> MapFileForRun(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  void* mapping = MAP_FAILED;
  // mmap refuses a length of zero, so an empty file yields an empty span, just like a failure.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    mapping = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  if (mapping == MAP_FAILED) return {};
  // The mapping outlives the closed descriptor and isn't unmapped here, so the span stays usable
  // after the return.
  return {static_cast<const uint8_t*>(mapping), static_cast<size_t>(info.st_size)};
}

}  // namespace platform

namespace platform {

const char* ErrorDescription(int code) {
  // Gives null for a code glibc doesn't know.
  return ::strerrordesc_np(code);
}

}  // namespace platform
