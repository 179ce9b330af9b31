#include "launcher/updates/install.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <system_error>

#include "launcher/updates/zip_reader.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/text_encoding.h"

namespace launcher {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 4> kProtectedFirstParts = {"userdata", "assets", "update",
                                                                  "logs"};
// Files of the program folder that only the launcher itself writes.
constexpr std::array<std::string_view, 1> kProtectedFiles = {kLeftoversList};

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
  return platform::RenameWithoutReplacing(from, to);
}

int MoveReplace(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return 0;
  if (ec != std::errc::cross_device_link) return ec.value();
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

// Paths are handled as text, one part at a time: a deep name costs time and
// memory in proportion to its length and depth, never to their product.
std::string Join(const fs::path& folder, std::string_view relative) {
  std::string path = folder.string();
  path += '/';
  path += relative;
  return path;
}

bool ExistsNoFollow(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Makes one folder; true when this call made it.
bool MakeFolder(const std::string& path) {
  std::error_code ec;
  return fs::create_directory(path, ec);
}

struct Phase {
  const fs::path& program_folder;
  const InstallFileOps& ops;
  fs::path working_folder;
  fs::path files_folder;
  std::vector<Replacement> replacements;
  std::vector<std::string> created_folders;  // in the order they were made
  ZipReader reader;  // the release, which the updater downloads into the working folder

  // Makes the missing parents of `relative` inside the program folder,
  // keeping the ones made so a roll-back can take them away again.
  void MakeParents(std::string_view relative) {
    std::string path = Join(program_folder, "");
    bool missing = false;
    for (size_t start = 0, slash; (slash = relative.find('/', start)) != std::string_view::npos;
         start = slash + 1) {
      path.append(relative.substr(start, slash - start));
      if (missing || !ExistsNoFollow(path)) {
        missing = true;
        if (MakeFolder(path)) created_folders.push_back(path);
      }
      path += '/';
    }
  }

  // The replacements in reverse, then the folders they needed.
  void Undo() {
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
      ops.remove(it->target);
      if (!it->backup.empty()) ops.move_replace(it->backup, it->target);
    }
    // Each goes only when it is still an empty folder.
    std::error_code ec;
    for (auto it = created_folders.rbegin(); it != created_folders.rend(); ++it) {
      if (fs::is_directory(fs::symlink_status(*it, ec))) fs::remove(*it, ec);
    }
  }

  // The archive is closed first: Windows keeps a file that is still open,
  // and the folder with it.
  void RemoveWorkingFolder() {
    reader = ZipReader();
    platform::RemoveTree(working_folder);
  }

  InstallResult GiveUp(std::string message, int32_t reason = 0, std::string detail = {}) {
    Undo();
    RemoveWorkingFolder();
    return {false, std::move(message), reason, std::move(detail)};
  }

  // Whether every folder between the program folder and `relative` is a real
  // folder: a link inside the program folder would carry the write elsewhere.
  bool StaysInside(std::string_view relative) const {
    std::string path = Join(program_folder, "");
    for (size_t start = 0, slash; (slash = relative.find('/', start)) != std::string_view::npos;
         start = slash + 1) {
      path.append(relative.substr(start, slash - start));
      std::error_code ec;
      const fs::file_status status = fs::symlink_status(path, ec);
      if (!fs::exists(status)) break;
      if (fs::is_symlink(status)) return false;
      path += '/';
    }
    return true;
  }
};

// Creates the folders above `relative` inside the working folder.
void MakeWorkingParents(const fs::path& folder, std::string_view relative) {
  std::string path = Join(folder, "");
  for (size_t start = 0, slash; (slash = relative.find('/', start)) != std::string_view::npos;
       start = slash + 1) {
    path.append(relative.substr(start, slash - start));
    MakeFolder(path);
    path += '/';
  }
}

std::optional<uint64_t> FreeSpace(const fs::path& folder) {
  std::error_code ec;
  const fs::space_info space = fs::space(folder, ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(space.available);
}

std::string Megabytes(uint64_t bytes) {
  return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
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
  const std::string lower = Lower(path);
  if (std::find(kProtectedFiles.begin(), kProtectedFiles.end(), lower) != kProtectedFiles.end()) {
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
  return {MoveNoReplace, MoveReplace, Remove, FreeSpace};
}

InstallPlan PlanInstall(const ZipReader& reader) {
  InstallPlan plan;
  const auto& entries = reader.entries();

  // A release that packs everything into one top folder is unpacked as if
  // that folder were not there.
  std::string prefix;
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

  // A name met twice is unpacked once, from its last entry, in the place of
  // its first.
  std::map<std::string, size_t, std::less<>> planned;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    if (entry.name.ends_with('/')) continue;
    std::string relative = entry.name.substr(prefix.size());
    if (relative.empty()) continue;
    // Unsafe before protected: an unsafe name fails the update even where it
    // would have been skipped.
    if (!IsSafeRelativePath(relative) || !platform::IsValidUtf8(relative)) {
      plan.error = "unsafe path in the archive: " + entry.name;
      return plan;
    }
    if (IsProtectedPath(relative)) continue;
    const auto [it, added] = planned.emplace(relative, plan.files.size());
    if (added) {
      plan.files.push_back({i, std::move(relative)});
    } else {
      plan.files[it->second].entry = i;
    }
  }

  // Entries that share bytes would unpack the same data many times over: a
  // small archive could fill the disk.  Every entry's local record and data
  // must stand alone.
  std::vector<std::pair<ZipReader::DataRange, size_t>> ranges;
  ranges.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::optional<ZipReader::DataRange> range = reader.EntryRange(entries[i], plan.error);
    if (!range) return plan;
    ranges.emplace_back(*range, i);
  }
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) {
    return a.first.begin != b.first.begin ? a.first.begin < b.first.begin : a.second < b.second;
  });
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first.begin < ranges[i - 1].first.end) {
      plan.error = "damaged zip archive: " + entries[ranges[i - 1].second].name + " and " +
                   entries[ranges[i].second].name + " overlap";
      return plan;
    }
  }

  if (!planned.contains(kLauncherProgram) || !planned.contains(kGameProgram)) {
    plan.error = "the archive is not a release of this game";
    return plan;
  }
  for (const PlannedFile& file : plan.files) {
    const ZipEntry& entry = entries[file.entry];
    if (entry.uncompressed_size >= kZipEntryLimit) {
      plan.error = "damaged zip archive: " + entry.name;
      return plan;
    }
    plan.total_bytes += entry.uncompressed_size;
  }
  if (plan.total_bytes > kInstallSizeLimit) {
    plan.error = "the archive unpacks to " + Megabytes(plan.total_bytes) +
                 ", more than a release holds (" + Megabytes(kInstallSizeLimit) + ")";
    return plan;
  }
  plan.ok = true;
  return plan;
}

InstallResult InstallRelease(const fs::path& archive, const fs::path& program_folder,
                             const InstallFileOps& ops) {
  Phase phase{program_folder,
              ops,
              program_folder / kWorkingFolder,
              program_folder / kWorkingFolder / "files",
              {},
              {},
              {}};
  std::error_code ec;
  fs::create_directories(phase.files_folder, ec);

  ZipReader& reader = phase.reader;
  std::string error;
  if (!reader.Open(archive, error)) return phase.GiveUp(error);
  const InstallPlan plan = PlanInstall(reader);
  if (!plan.ok) return phase.GiveUp(plan.error);

  // The files are unpacked inside the program folder, on its volume: the
  // whole release must fit there before the first byte is written.
  if (ops.free_space) {
    if (const std::optional<uint64_t> free = ops.free_space(program_folder);
        free && *free < plan.total_bytes + kInstallSpareBytes) {
      return phase.GiveUp("not enough free space for the update: it needs " +
                          Megabytes(plan.total_bytes + kInstallSpareBytes) + ", " +
                          Megabytes(*free) + " are free");
    }
  }

  // Each entry streams into its file; no entry is held in memory whole.
  std::vector<std::string> extracted;
  extracted.reserve(plan.files.size());
  for (const PlannedFile& file : plan.files) {
    const ZipEntry& entry = reader.entries()[file.entry];
    MakeWorkingParents(phase.files_folder, file.relative);
    const std::string destination = Join(phase.files_folder, file.relative);
    // The two programs are started by name: they must stay executable.
    const bool program = file.relative == kLauncherProgram || file.relative == kGameProgram;
    platform::File out =
        platform::OpenFileHandle(destination, program ? platform::FileOpen::kCreateProgramNoFollow
                                                      : platform::FileOpen::kCreateNoFollow);
    if (!out.IsOpen()) return phase.GiveUp("cannot write " + file.relative);
    bool write_failed = false;
    const bool ok = reader.ExtractTo(
        entry,
        [&](std::span<const uint8_t> piece) {
          write_failed = !platform::WriteAll(out, piece.data(), piece.size());
          return !write_failed;
        },
        error);
    if (!out.Close()) write_failed = true;
    if (write_failed) return phase.GiveUp("cannot write " + file.relative);
    if (!ok) return phase.GiveUp(error);
    extracted.push_back(file.relative);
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
    phase.MakeParents(relative);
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
    if (std::FILE* list = platform::OpenFile(program_folder / kLeftoversList, "ab")) {
      for (const std::string& line : leftovers)
        std::fprintf(list, "%s\r\n", line.c_str());
      std::fclose(list);
    }
  }
  phase.RemoveWorkingFolder();
  return {true, {}, 0, {}};
}

}  // namespace launcher
