#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>

#include "platform/known_folders.h"
#include "platform/trash.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

FileResult Fail(const fs::path& path, const std::string& why) {
  return {false, "cannot move " + path.string() + " to the trash: " + why, why, 0};
}

// The trash's info files hold paths as URLs: every byte outside the
// unreserved set and "/" is percent-encoded.
std::string EncodePath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string DeletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = {};
  if (::localtime_r(&now, &local) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  }
  return text;
}

bool MakeFolder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

bool WriteWhole(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ::fsync(fd) == 0;
}

enum class Outcome { kMoved, kOtherVolume, kFailed };

// One trash folder: reserve a unique name by creating its info file
// exclusively (the trash's own rule for writers racing for a name),
// then rename the item into files/.
Outcome MoveInto(const fs::path& trash, const fs::path& item, const std::string& info_path,
                 std::string& why) {
  const fs::path files = trash / "files";
  const fs::path info = trash / "info";
  // The data home itself may not exist yet on a fresh account.
  std::error_code ec;
  fs::create_directories(trash.parent_path(), ec);
  if (!MakeFolder(trash) || !MakeFolder(files) || !MakeFolder(info)) {
    why = "cannot create " + trash.string() + ": " + std::strerror(errno);
    return Outcome::kFailed;
  }
  const std::string base = item.filename().string();
  const std::string text =
      "[Trash Info]\nPath=" + EncodePath(info_path) + "\nDeletionDate=" + DeletionDate() + "\n";
  for (int n = 1; n < 10000; ++n) {
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const fs::path info_file = info / (name + ".trashinfo");
    const int fd = ::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      why = "cannot create " + info_file.string() + ": " + std::strerror(errno);
      return Outcome::kFailed;
    }
    const bool written = WriteWhole(fd, text);
    ::close(fd);
    if (!written) {
      why = "cannot write " + info_file.string();
      ::unlink(info_file.c_str());
      return Outcome::kFailed;
    }
    const fs::path target = files / name;
    // A name taken in files/ without its info file (a leftover) is skipped
    // rather than replaced: rename(2) would merge into an empty folder.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
      ::unlink(info_file.c_str());
      continue;
    }
    if (::rename(item.c_str(), target.c_str()) == 0) return Outcome::kMoved;
    const int err = errno;
    ::unlink(info_file.c_str());
    if (err == EXDEV) return Outcome::kOtherVolume;
    why = std::strerror(err);
    return Outcome::kFailed;
  }
  why = "no free name in " + trash.string();
  return Outcome::kFailed;
}

// The highest folder above `path` on the same volume.
fs::path MountPointOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  const dev_t device = st.st_dev;
  fs::path top = path;
  for (fs::path parent = top.parent_path(); parent != top; parent = top.parent_path()) {
    struct stat pst {};
    if (::stat(parent.c_str(), &pst) != 0 || pst.st_dev != device) break;
    top = parent;
  }
  return top;
}

}  // namespace

FileResult MoveToTrash(const fs::path& path) {
  std::error_code ec;
  fs::path item = fs::absolute(path, ec).lexically_normal();
  if (ec) return Fail(path, ec.message());
  if (!item.has_filename()) item = item.parent_path();
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return Fail(item, std::strerror(errno));

  const fs::path data = RoamingAppDataFolder();
  std::string why = "no home folder";
  if (!data.empty()) {
    switch (MoveInto(data / "Trash", item, item.string(), why)) {
      case Outcome::kMoved:
        return {true, {}, {}, 0};
      case Outcome::kFailed:
        return Fail(item, why);
      case Outcome::kOtherVolume:
        break;
    }
  }
  // An item on another volume goes to that volume's own trash, where the
  // paths in the info files are relative to the volume's top.
  const fs::path top = MountPointOf(item.parent_path());
  if (top.empty()) return Fail(item, "its volume is unknown");
  const fs::path volume_trash = top / (".Trash-" + std::to_string(::getuid()));
  const std::string relative = item.lexically_relative(top).string();
  switch (MoveInto(volume_trash, item, relative, why)) {
    case Outcome::kMoved:
      return {true, {}, {}, 0};
    case Outcome::kOtherVolume:
      return Fail(item, "the volume's trash is on another volume");
    case Outcome::kFailed:
      break;
  }
  return Fail(item, why);
}

}  // namespace platform
