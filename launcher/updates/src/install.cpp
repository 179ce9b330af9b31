#include "launcher/updates/install.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>

#include "launcher/updates/zip_reader.h"
#include "platform/text_encoding.h"

namespace launcher {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 4> kProtectedFirstParts = {"userdata", "assets", "update",
                                                                  "logs"};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Device names that a Windows file system resolves whatever the folder or
// extension ("nul.txt" is the device too).
bool IsReservedDeviceName(std::string_view part) {
  const std::string base = Lower(part.substr(0, part.find('.')));
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  if (std::find(kPlain.begin(), kPlain.end(), base) != kPlain.end()) return true;
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) &&
         base[3] >= '1' && base[3] <= '9';
}

// "USERDA~1" style aliases reach the long name they stand for.
bool IsShortNameAlias(std::string_view part) {
  for (size_t i = 0; i + 1 < part.size(); ++i) {
    if (part[i] == '~' && std::isdigit(static_cast<unsigned char>(part[i + 1]))) return true;
  }
  return false;
}

bool IsSafePart(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  for (char c : part) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  // Trailing dots and spaces are dropped by Windows path handling, which
  // would turn "userdata." into the protected "userdata".
  if (part.back() == '.' || part.back() == ' ') return false;
  return !IsReservedDeviceName(part) && !IsShortNameAlias(part);
}

std::string ErrnoText(int code) {
  return std::to_string(code);
}

// Codes that mean another program holds the file.
bool InUse(int code) {
  return code == EACCES || code == EPERM || code == EBUSY || code == ETXTBSY;
}

int MoveNoReplace(const fs::path& from, const fs::path& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
      0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: test, then move.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int MoveReplace(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  if (errno != EXDEV) return errno;
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return ec.value();
  fs::remove(from, ec);
  return 0;
}

int Remove(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  return ec.value();
}

struct Replacement {
  fs::path target;
  fs::path backup;  // empty when nothing was at the target
};

struct Phase {
  const fs::path& program_folder;
  const InstallFileOps& ops;
  fs::path working_folder;
  fs::path files_folder;
  std::vector<Replacement> replacements;
  std::vector<fs::path> created_folders;

  // Makes the missing parents of `path` inside the program folder, keeping
  // the ones made so a roll-back can take them away again.
  void MakeParents(const fs::path& path) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = path.parent_path(); p != program_folder && p.has_relative_path();
         p = p.parent_path()) {
      if (fs::exists(fs::symlink_status(p, ec))) break;
      missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (fs::create_directory(*it, ec)) created_folders.push_back(*it);
    }
  }

  // The replacements in reverse, then the folders they needed.
  void Undo() {
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
      ops.remove(it->target);
      if (!it->backup.empty()) ops.move_replace(it->backup, it->target);
    }
    std::error_code ec;
    for (auto it = created_folders.rbegin(); it != created_folders.rend(); ++it)
      fs::remove(*it, ec);
  }

  void RemoveWorkingFolder() {
    std::error_code ec;
    fs::remove_all(working_folder, ec);
  }

  InstallResult GiveUp(std::string message, int32_t reason = 0, std::string detail = {}) {
    Undo();
    RemoveWorkingFolder();
    return {false, std::move(message), reason, std::move(detail)};
  }

  // Whether every folder between the program folder and `target` is a real
  // folder: a link inside the program folder would carry the write elsewhere.
  bool StaysInside(const fs::path& relative) const {
    fs::path p = program_folder;
    std::error_code ec;
    for (auto it = relative.begin(); it != relative.end(); ++it) {
      if (std::next(it) == relative.end()) break;
      p /= *it;
      const fs::file_status st = fs::symlink_status(p, ec);
      if (fs::is_symlink(st)) return false;
      if (!fs::exists(st)) break;
    }
    return true;
  }
};

bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool IsSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  if (path.find(':') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    if (!IsSafePart(path.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool IsProtectedPath(std::string_view path) {
  const std::string first = Lower(path.substr(0, path.find('/')));
  if (std::find(kProtectedFirstParts.begin(), kProtectedFirstParts.end(), first) !=
      kProtectedFirstParts.end()) {
    return true;
  }
  return path.size() >= 5 && Lower(path.substr(path.size() - 5)) == ".toml";
}

bool IsBackupName(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  size_t end = name.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1])))
    --end;
  const std::string_view stem = name.substr(0, end);
  if (end < name.size() && name.substr(end).front() == '0') return false;  // counters start at 2
  return stem.size() > kBackupSuffix.size() && stem.ends_with(kBackupSuffix);
}

InstallFileOps InstallFileOps::System() {
  return {MoveNoReplace, MoveReplace, Remove};
}

InstallResult InstallRelease(const fs::path& archive, const fs::path& program_folder,
                             const InstallFileOps& ops) {
  Phase phase{program_folder,
              ops,
              program_folder / kWorkingFolder,
              program_folder / kWorkingFolder / "files",
              {},
              {}};
  std::error_code ec;
  fs::create_directories(phase.files_folder, ec);

  ZipReader reader;
  std::string error;
  if (!reader.Open(archive, error)) return phase.GiveUp(error);

  // A release that packs everything into one top folder is unpacked as if
  // that folder were not there.
  std::string prefix;
  const auto& entries = reader.entries();
  if (!entries.empty()) {
    const size_t slash = entries.front().name.find('/');
    if (slash != std::string::npos) {
      prefix = entries.front().name.substr(0, slash + 1);
      for (const ZipEntry& e : entries) {
        if (!e.name.starts_with(prefix)) {
          prefix.clear();
          break;
        }
      }
    }
  }

  std::vector<std::string> extracted;
  std::set<std::string> seen;
  std::vector<uint8_t> buffer;
  for (const ZipEntry& entry : entries) {
    if (entry.name.ends_with('/')) continue;
    const std::string relative = entry.name.substr(prefix.size());
    if (relative.empty()) continue;
    // Unsafe before protected: an unsafe name fails the update even where it
    // would have been skipped.
    if (!IsSafeRelativePath(relative) || !platform::IsValidUtf8(relative)) {
      return phase.GiveUp("unsafe path in the archive: " + entry.name);
    }
    if (IsProtectedPath(relative)) continue;
    if (!reader.Extract(entry, buffer, error)) return phase.GiveUp(error);
    const fs::path destination = phase.files_folder / relative;
    fs::create_directories(destination.parent_path(), ec);
    if (!WriteFile(destination, buffer)) return phase.GiveUp("cannot write " + relative);
    if (seen.insert(relative).second) extracted.push_back(relative);
  }

  if (!seen.contains(std::string(kLauncherProgram)) || !seen.contains(std::string(kGameProgram))) {
    return phase.GiveUp("the archive is not a release of this game");
  }

  // Every target is looked at before the first is touched: one whose state
  // cannot be read, or that lies behind a link, stops the update here.
  for (const std::string& relative : extracted) {
    if (!phase.StaysInside(relative)) {
      return phase.GiveUp("unsafe path in the program folder: " + relative);
    }
    [[maybe_unused]] const fs::file_status st = fs::symlink_status(program_folder / relative, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
      return phase.GiveUp("cannot read " + relative + " (" + ErrnoText(ec.value()) + ")");
    }
  }

  for (const std::string& relative : extracted) {
    const fs::path target = program_folder / relative;
    const fs::path source = phase.files_folder / relative;
    phase.MakeParents(target);
    Replacement record{target, {}};
    if (fs::exists(fs::symlink_status(target, ec))) {
      fs::path backup = target;
      backup += kBackupSuffix;
      for (int n = 2; fs::exists(fs::symlink_status(backup, ec)) && ops.remove(backup) != 0; ++n) {
        backup = target;
        backup += std::string(kBackupSuffix) + std::to_string(n);
      }
      if (const int code = ops.move_no_replace(target, backup); code != 0) {
        return phase.GiveUp("cannot replace " + relative + " (" + ErrnoText(code) + ")",
                            InUse(code) ? 3 : 0, relative);
      }
      record.backup = backup;
    }
    phase.replacements.push_back(record);
    if (const int code = ops.move_replace(source, target); code != 0) {
      return phase.GiveUp("cannot write " + relative + " (" + ErrnoText(code) + ")");
    }
  }

  std::vector<std::string> leftovers;
  for (const Replacement& r : phase.replacements) {
    if (!r.backup.empty() && ops.remove(r.backup) != 0) {
      leftovers.push_back(r.backup.lexically_relative(program_folder).generic_string());
    }
  }
  if (!leftovers.empty()) {
    if (std::FILE* list = std::fopen((program_folder / kLeftoversList).c_str(), "ab")) {
      for (const std::string& line : leftovers)
        std::fprintf(list, "%s\r\n", line.c_str());
      std::fclose(list);
    }
  }
  phase.RemoveWorkingFolder();
  return {true, {}, 0, {}};
}

}  // namespace launcher
