/*
 * Reads whole files up to a size limit, replaces files so that readers see the old or the new
 * content, and offers stamps, renames and tree removal. Both readers share ReadWhole. Both
 * replacing functions end in one path: write a temporary file beside the target, flush it, rename
 * it over the target, then flush the folder. Most failures return a FileResult with the full
 * message, the bare reason and the error number.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace platform {
namespace {

FileResult Fail(std::string_view what, const std::filesystem::path& path, int err) {
  const std::string reason = std::strerror(err);
  return {false, std::string(what) + " " + path.string() + ": " + reason, reason, err};
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Makes the rename itself durable; a failure here does not undo the replace.
void SyncParentFolder(const std::filesystem::path& target) {
  std::filesystem::path parent = target.parent_path();
  // A bare name such as "a.txt" has no parent part; its folder is the current one.
  if (parent.empty()) parent = ".";
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

namespace {

// Reads the whole regular file into `out` (a vector or a string of bytes).
template <typename Bytes>
FileResult ReadWhole(const std::filesystem::path& path, Bytes& out, uint64_t max_size) {
  out.clear();
  // Not blocking on open: a FIFO would wait here for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail("cannot open", path, errno);
  // Every refusal after the open goes through here, so the descriptor is closed and `out` never
  // keeps a partial file.
  const auto refuse = [&](std::string reason, int err) {
    ::close(fd);
    out.clear();
    return FileResult{false, "cannot read " + path.string() + ": " + reason, reason, err};
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(std::strerror(errno), errno);
  if (S_ISDIR(st.st_mode)) return refuse(std::strerror(EISDIR), EISDIR);
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file", 0);
  const auto too_large = [&] {
    return refuse("larger than " + std::to_string(max_size) + " bytes", EFBIG);
  };
  // An early way out only: the reported size can be wrong, as with /proc files that report 0, so
  // the loop counts for itself.
  if (static_cast<uint64_t>(st.st_size) > max_size) return too_large();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buffer[1 << 16];
  uint64_t total = 0;
  for (;;) {
    // A file that grows while it is read still stops one byte past the limit.
    const uint64_t room = max_size - total;
    // Asks for one byte more than allowed to tell "exactly full" from "too large". With a limit of
    // 10 and 8 read, room is 2 and want 3: getting 3 makes 11 and is refused, getting 2 leads to a
    // last read that returns 0. The sum can't pass the buffer, since room is below its size here.
    const size_t want = room >= sizeof buffer ? sizeof buffer : static_cast<size_t>(room) + 1;
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return refuse(std::strerror(errno), errno);
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > max_size) return too_large();
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return {true, {}, {}, 0};
}

}  // namespace

FileResult ReadFile(const std::filesystem::path& path, std::vector<uint8_t>& out,
                    uint64_t max_size) {
  return ReadWhole(path, out, max_size);
}

FileResult ReadTextFile(const std::filesystem::path& path, std::string& out, uint64_t max_size) {
  return ReadWhole(path, out, max_size);
}

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::filesystem::path UniqueTemporaryPath(const std::filesystem::path& target) {
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path tmp = target;
  // Gives names like "save.dat.tmp.4321-0". The process id separates processes and the atomic
  // counter threads; staying in the target's folder keeps the rename within one folder.
  tmp += ".tmp." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  return tmp;
}

FileResult ReplaceFileAtomically(const std::filesystem::path& target,
                                 std::span<const uint8_t> bytes) {
  const std::filesystem::path tmp = UniqueTemporaryPath(target);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Fail("cannot create", tmp, errno);
  // The data must be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (!WriteAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
    // Saved first because close and unlink may overwrite errno.
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail("cannot write", tmp, err);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Fail("cannot write", tmp, err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Fail("cannot replace", target, err);
  }
  SyncParentFolder(target);
  return {true, {}, {}, 0};
}

FileResult ReplaceFileAtomically(const std::filesystem::path& target, std::string_view text) {
  return ReplaceFileAtomically(
      target, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace platform

namespace platform {

bool ReadFileStamp(const std::filesystem::path& path, FileStamp& out) {
  // Seconds between 1601-01-01 and 1970-01-01.
  constexpr int64_t kEpochDifference = 11644473600;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  out.size = static_cast<uint64_t>(info.st_size);
  // Counts 100 ns ticks since 1601: one second past the 1970 epoch gives 11644473601 * 10000000 =
  // 116444736010000000.
  out.write_ticks = (int64_t(info.st_mtim.tv_sec) + kEpochDifference) * 10000000 +
                    int64_t(info.st_mtim.tv_nsec) / 100;
  return true;
}

// Returns 0 or an errno value, EEXIST when `to` is taken.
int RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: test, then move.
  std::error_code ec;
  // symlink_status doesn't follow links, so a dangling link at `to` also counts as taken.
  if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool RemoveTree(const std::filesystem::path& path) {
  std::error_code error;
  // A path that doesn't exist is no error, so the result is true. A symbolic link is removed
  // itself, not what it points to.
  std::filesystem::remove_all(path, error);
  return !error;
}

}  // namespace platform
