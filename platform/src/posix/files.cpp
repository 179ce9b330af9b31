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
  return {false, std::string(what) + " " + path.string() + ": " + std::strerror(err)};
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
  if (parent.empty()) parent = ".";
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

FileResult ReadFile(const std::filesystem::path& path, std::vector<uint8_t>& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      out.clear();
      return Fail("cannot read", path, err);
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return {true, {}};
}

FileResult ReadTextFile(const std::filesystem::path& path, std::string& out) {
  std::vector<uint8_t> bytes;
  FileResult r = ReadFile(path, bytes);
  out.assign(bytes.begin(), bytes.end());
  return r;
}

std::filesystem::path UniqueTemporaryPath(const std::filesystem::path& target) {
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path tmp = target;
  tmp += ".tmp." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  return tmp;
}

FileResult ReplaceFileAtomically(const std::filesystem::path& target,
                                 std::span<const uint8_t> bytes) {
  const std::filesystem::path tmp = UniqueTemporaryPath(target);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Fail("cannot create", tmp, errno);
  if (!WriteAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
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
  return {true, {}};
}

FileResult ReplaceFileAtomically(const std::filesystem::path& target, std::string_view text) {
  return ReplaceFileAtomically(
      target, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace platform
