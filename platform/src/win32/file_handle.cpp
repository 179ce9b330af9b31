/*
 * Gives files one interface of C library descriptors while doing most of the work with Win32
 * calls. OpenFileHandle opens a Win32 handle and wraps it in a descriptor, which a File then owns;
 * the other functions borrow the handle back through HandleOf. Failed Win32 calls on a File are
 * translated into errno by FailWith, so callers see one kind of error. Sequential reads and writes
 * share the file's position, while the variants with an offset carry their own. MapFileForRun
 * stands apart: it uses no File and leaves only a view behind.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "win32_text.h"

namespace platform {
namespace {

// The most one ReadFile or WriteFile call is given.
constexpr size_t kMostPerCall = size_t{1} << 30;

// The descriptor still owns the handle, so the result must not be passed to CloseHandle.
HANDLE HandleOf(const File& file) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(file.Descriptor()));
}

// Returns -1 so that the reading functions can set errno and return their failure in one step.
int FailWith(DWORD error) {
  errno = win32::ErrnoOf(error);
  return -1;
}

struct OpenWay {
  DWORD access;
  DWORD disposition;
  int crt_flags;
};

OpenWay WayOf(FileOpen how) {
  switch (how) {
    case FileOpen::kRead:
    case FileOpen::kReadNoWait:
      return {GENERIC_READ, OPEN_EXISTING, _O_RDONLY};
    case FileOpen::kWrite:
      return {GENERIC_WRITE, OPEN_EXISTING, _O_WRONLY};
    case FileOpen::kCreate:
    case FileOpen::kCreatePrivate:
      return {GENERIC_WRITE, CREATE_ALWAYS, _O_WRONLY};
    case FileOpen::kCreateNew:
      return {GENERIC_WRITE, CREATE_NEW, _O_WRONLY};
    case FileOpen::kCreateNoFollow:
    case FileOpen::kCreateProgramNoFollow:
      // Opened without truncating, so that a link found is left as it is.
      return {GENERIC_WRITE, OPEN_ALWAYS, _O_WRONLY};
  }
  return {GENERIC_READ, OPEN_EXISTING, _O_RDONLY};
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed before the other is taken over; without the check above, a
    // self-move would close the descriptor it keeps.
    if (fd_ >= 0) _close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) _close(fd_);
}

bool File::Close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  // Cleared before closing, so that neither a second Close nor the destructor closes the number
  // again, by then perhaps given to another file.
  fd_ = -1;
  return _close(fd) == 0;
}

int File::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

File OpenFileHandle(const std::filesystem::path& path, FileOpen how) {
  const OpenWay way = WayOf(how);
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  const bool no_follow =
      how == FileOpen::kCreateNoFollow || how == FileOpen::kCreateProgramNoFollow;
  // With this flag a link is opened itself instead of its target, so the attributes read below are
  // the link's own.
  if (no_follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Others may read, write, rename and remove the file while it is open, as
  // on the systems where names and open files are apart.
  const HANDLE handle =
      CreateFileW(path.c_str(), way.access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, way.disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    FailWith(GetLastError());
    return File();
  }
  if (no_follow) {
    BY_HANDLE_FILE_INFORMATION info{};
    // The order matters: SetEndOfFile empties the file only after the link check has passed, and a
    // link ends the condition before it. The position is still 0 here, so the cut removes all old
    // content.
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !SetEndOfFile(handle)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      errno = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ELOOP
                                                                          : win32::ErrnoOf(error);
      return File();
    }
  }
  // On success the descriptor owns the handle, and _close ends both; on failure the handle is
  // still ours to close. _O_BINARY keeps the C library from translating line ends.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), way.crt_flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
    return File();
  }
  return File(fd);
}

std::FILE* StreamOf(File&& file, const char* mode) {
  std::FILE* stream = _fdopen(file.Descriptor(), mode);
  // Only a stream that was made takes over the descriptor; after a failure the caller's File still
  // owns it.
  if (stream != nullptr) file.Release();
  return stream;
}

// Returns the bytes read, which may be fewer than asked for, or -1 with errno set. 0 is the end,
// also for a pipe whose writing side has closed.
int64_t ReadSome(const File& file, void* out, size_t size) {
  DWORD n = 0;
  if (!::ReadFile(HandleOf(file), out, static_cast<DWORD>(std::min(size, kMostPerCall)), &n,
                  nullptr)) {
    const DWORD error = GetLastError();
    return error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE ? 0 : FailWith(error);
  }
  return n;
}

int64_t ReadSomeAt(const File& file, void* out, size_t size, uint64_t offset) {
  // The offset is passed in two halves: 0x100000005 gives OffsetHigh 1 and Offset 5. On a handle
  // opened for synchronous use, as here, the call still waits and also moves the file's position.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  if (!::ReadFile(HandleOf(file), out, static_cast<DWORD>(std::min(size, kMostPerCall)), &n, &at)) {
    const DWORD error = GetLastError();
    return error == ERROR_HANDLE_EOF ? 0 : FailWith(error);
  }
  return n;
}

namespace {

// A null offset writes at the file's current position. Large data goes out in pieces: 2.5 GiB
// takes at least three calls, of 1, 1 and 0.5 GiB. After a failure the pieces already written stay
// in the file.
bool WriteLoop(const File& file, const void* data, size_t size, const uint64_t* offset) {
  auto* from = static_cast<const uint8_t*>(data);
  uint64_t position = offset ? *offset : 0;
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD n = 0;
    if (!::WriteFile(HandleOf(file), from, static_cast<DWORD>(std::min(size, kMostPerCall)), &n,
                     offset ? &at : nullptr)) {
      FailWith(GetLastError());
      return false;
    }
    // A call that succeeds without writing would otherwise repeat forever.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    from += n;
    position += n;
    size -= n;
  }
  return true;
}

}  // namespace

bool WriteAll(const File& file, const void* data, size_t size) {
  return WriteLoop(file, data, size, nullptr);
}

bool WriteAllAt(const File& file, const void* data, size_t size, uint64_t offset) {
  return WriteLoop(file, data, size, &offset);
}

// The new end is given as a value, so the file's position is neither used nor moved.
bool SetFileSize(const File& file, uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(HandleOf(file), FileEndOfFileInfo, &end, sizeof end)) return true;
  FailWith(GetLastError());
  return false;
}

bool FlushToDisk(const File& file) {
  if (FlushFileBuffers(HandleOf(file))) return true;
  FailWith(GetLastError());
  return false;
}

// Always fails with ENOSYS and touches neither file.
int64_t CopyInSystem(const File&, uint64_t, const File&, size_t) {
  errno = ENOSYS;
  return -1;
}

void AdviseAccess(const File&, AccessPattern) {}

std::optional<FileKind> KindOf(const File& file) {
  const HANDLE handle = HandleOf(file);
  // Pipes and consoles are answered here, before the query that needs a file on disk.
  if (GetFileType(handle) != FILE_TYPE_DISK) return FileKind::kOther;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    FailWith(GetLastError());
    return std::nullopt;
  }
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kFolder
                                                                 : FileKind::kRegular;
}

// Returns the file's size, and leaves the position there for the next sequential write.
std::optional<uint64_t> SeekToEnd(const File& file) {
  const int64_t end = _lseeki64(file.Descriptor(), 0, SEEK_END);
  if (end < 0) return std::nullopt;
  return static_cast<uint64_t>(end);
}

std::span<const uint8_t> MapFileForRun(const std::filesystem::path& path) {
  // Writing is not shared, so the open fails while another handle has write access.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  LARGE_INTEGER size{};
  const void* view = nullptr;
  // An empty file cannot be mapped; it gives the same empty span as a failure.
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    if (const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr)) {
      // The view keeps the mapping alive.
      view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      CloseHandle(mapping);
    }
  }
  CloseHandle(file);
  if (view == nullptr) return {};
  // The view is not unmapped here, so the span stays valid after both handles are closed.
  return {static_cast<const uint8_t*>(view), static_cast<size_t>(size.QuadPart)};
}

}  // namespace platform

namespace platform {

// The C library knows the numbers below _sys_nerr; it answers "Unknown error"
// for the others, among them the POSIX numbers its errno.h adds.  Of those,
// ENODATA is reported for a read that ended early, and worded as POSIX
// systems word it.
const char* ErrorDescription(int code) {
  if (code == ENODATA) return "No data available";
  if (code < 0 || code >= _sys_nerr) return nullptr;
  // The text lies in the C library's buffer for this thread, and a later strerror call may
  // overwrite it.
  return std::strerror(code);
}

}  // namespace platform
