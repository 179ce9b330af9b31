#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "win32_text.h"

namespace platform {
namespace {

FileResult Fail(std::string_view what, const std::filesystem::path& path, DWORD error) {
  const std::string reason = win32::ErrorText(error);
  return {false, std::string(what) + " " + path.string() + ": " + reason, reason,
          win32::ErrnoOf(error)};
}

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool Open() const { return h != INVALID_HANDLE_VALUE; }
};

// Reads the whole regular file into `out` (a vector or a string of bytes).
template <typename Bytes>
FileResult ReadWhole(const std::filesystem::path& path, Bytes& out, uint64_t max_size) {
  out.clear();
  Handle file{CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (!file.Open()) return Fail("cannot open", path, GetLastError());
  const auto refuse = [&](std::string reason, int err) {
    out.clear();
    return FileResult{false, "cannot read " + path.string() + ": " + reason, reason, err};
  };
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.h, &info)) {
    const DWORD error = GetLastError();
    return refuse(win32::ErrorText(error), win32::ErrnoOf(error));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return refuse(std::strerror(EISDIR), EISDIR);
  if (GetFileType(file.h) != FILE_TYPE_DISK) return refuse("not a regular file", 0);
  const uint64_t size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  const auto too_large = [&] {
    return refuse("larger than " + std::to_string(max_size) + " bytes", EFBIG);
  };
  if (size > max_size) return too_large();
  out.reserve(static_cast<size_t>(size));
  uint8_t buffer[1 << 16];
  uint64_t total = 0;
  for (;;) {
    // A file that grows while it is read still stops one byte past the limit.
    const uint64_t room = max_size - total;
    const DWORD want = room >= sizeof buffer ? DWORD{sizeof buffer} : static_cast<DWORD>(room) + 1;
    DWORD n = 0;
    if (!::ReadFile(file.h, buffer, want, &n, nullptr)) {
      const DWORD error = GetLastError();
      return refuse(win32::ErrorText(error), win32::ErrnoOf(error));
    }
    if (n == 0) break;
    total += n;
    if (total > max_size) return too_large();
    out.insert(out.end(), buffer, buffer + n);
  }
  return {true, {}, {}, 0};
}

bool WriteAll(HANDLE file, const uint8_t* data, size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!WriteFile(file, data, chunk, &n, nullptr)) return false;
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

FileResult ReadFile(const std::filesystem::path& path, std::vector<uint8_t>& out,
                    uint64_t max_size) {
  return ReadWhole(path, out, max_size);
}

FileResult ReadTextFile(const std::filesystem::path& path, std::string& out, uint64_t max_size) {
  return ReadWhole(path, out, max_size);
}

// glibc's "e" (close on exec) is the C runtime's "N" (not inherited).
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  std::wstring wide_mode = win32::Wide(mode);
  for (wchar_t& c : wide_mode) {
    if (c == L'e') c = L'N';
  }
  return _wfopen(path.c_str(), wide_mode.c_str());
}

std::filesystem::path UniqueTemporaryPath(const std::filesystem::path& target) {
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path tmp = target;
  tmp +=
      ".tmp." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1));
  return tmp;
}

namespace {

// Moves `from` over `to` with MoveFileExW, which replaces it in one step and,
// with MOVEFILE_WRITE_THROUGH, returns once the move is on disk.  Windows
// renames over a file only while no one has it open: a reader (another
// launcher, the game) keeps the target from being replaced until it closes
// it, so the move is tried again for up to two seconds; a folder or a
// read-only file in the target's place fails at once.
DWORD MoveOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  constexpr ULONGLONG kPatienceMs = 2000;
  const ULONGLONG start = GetTickCount64();
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return error;
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
      return error;
    if (GetTickCount64() - start >= kPatienceMs) return error;
    Sleep(attempt < 16 ? 0 : 1);
  }
}

}  // namespace

// The bytes go to the temporary file with write-through and are flushed; the
// file then takes the target's place (MoveOver).
FileResult ReplaceFileAtomically(const std::filesystem::path& target,
                                 std::span<const uint8_t> bytes) {
  const std::filesystem::path tmp = UniqueTemporaryPath(target);
  {
    Handle file{CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr)};
    if (!file.Open()) return Fail("cannot create", tmp, GetLastError());
    if (!WriteAll(file.h, bytes.data(), bytes.size()) || !FlushFileBuffers(file.h)) {
      const DWORD error = GetLastError();
      CloseHandle(file.h);
      file.h = INVALID_HANDLE_VALUE;
      DeleteFileW(tmp.c_str());
      return Fail("cannot write", tmp, error);
    }
  }
  if (const DWORD error = MoveOver(tmp, target); error != ERROR_SUCCESS) {
    DeleteFileW(tmp.c_str());
    return Fail("cannot replace", target, error);
  }
  return {true, {}, {}, 0};
}

FileResult ReplaceFileAtomically(const std::filesystem::path& target, std::string_view text) {
  return ReplaceFileAtomically(
      target, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace platform

namespace platform {

bool ReadFileStamp(const std::filesystem::path& path, FileStamp& out) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  out.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  out.write_ticks = static_cast<int64_t>((uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                         data.ftLastWriteTime.dwLowDateTime);
  return true;
}

int RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on a name that is taken.
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return 0;
  return win32::ErrnoOf(GetLastError());
}

}  // namespace platform
