#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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

// `path` in the form the file functions take at any length: absolute, with
// backslashes, "." and ".." resolved, behind the \\?\ (or \\?\UNC\) prefix.
std::wstring ExtendedPath(const std::filesystem::path& path) {
  std::error_code error;
  std::wstring full = std::filesystem::absolute(path, error).make_preferred().wstring();
  if (error) full = std::filesystem::path(path).make_preferred().wstring();
  if (full.starts_with(L"\\\\?\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool Missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Removes one entry that is not a folder to descend into: a file, or a link
// (a folder's link is removed as a folder).
bool RemoveOne(const std::wstring& path, DWORD attributes) {
  const bool ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                          : DeleteFileW(path.c_str());
  return ok || Missing(GetLastError());
}

// Removes the files and links in `folder` and returns the names of the
// folders in it, which the caller descends into.  `ok` turns false when
// something cannot be listed or removed.
std::vector<std::wstring> ClearFiles(const std::wstring& folder, bool& ok) {
  std::vector<std::wstring> folders;
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    ok = ok && Missing(GetLastError());
    return folders;
  }
  do {
    const std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const DWORD attributes = entry.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      folders.emplace_back(name);
    } else if (!RemoveOne(folder + L'\\' + std::wstring(name), attributes)) {
      ok = false;
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return folders;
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

// The C library's folder listing (and std::filesystem::remove_all with it)
// stops at MAX_PATH characters; the walk here uses the extended form.  One
// path is kept and grown and cut back a name at a time, and each level keeps
// only the names of its own folders, so a deep tree costs memory in
// proportion to its depth, not to the sum of its paths' lengths.
bool RemoveTree(const std::filesystem::path& path) {
  std::wstring at = ExtendedPath(path);
  const DWORD attributes = GetFileAttributesW(at.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Missing(GetLastError());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return RemoveOne(at, attributes);
  }
  struct Level {
    std::vector<std::wstring> folders;  // still to descend into
    size_t length;                      // of the path to this level's folder
  };
  bool ok = true;
  std::vector<Level> levels;
  levels.push_back({ClearFiles(at, ok), at.size()});
  while (!levels.empty()) {
    Level& level = levels.back();
    at.resize(level.length);
    if (level.folders.empty()) {
      if (!RemoveDirectoryW(at.c_str()) && !Missing(GetLastError())) ok = false;
      levels.pop_back();
      continue;
    }
    at += L'\\';
    at += level.folders.back();
    level.folders.pop_back();
    std::vector<std::wstring> inside = ClearFiles(at, ok);
    levels.push_back({std::move(inside), at.size()});
  }
  return ok;
}

}  // namespace platform
