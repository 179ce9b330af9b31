// Installing a verified release archive over the program folder: unpack into
// the working folder, check both programs are there, then replace files one
// by one with backups, rolling every replacement back when one fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/updates/zip_reader.h"

namespace launcher {

// The programs every release holds at the top of its tree.
inline constexpr std::string_view kLauncherProgram = "corvane-launcher";
inline constexpr std::string_view kGameProgram = "corvane";
inline constexpr std::string_view kBackupSuffix = ".old-update";
inline constexpr std::string_view kLeftoversList = "update-leftovers.txt";
inline constexpr std::string_view kWorkingFolder = "update";

// Whether a UTF-8 relative path ('/' between parts) stays inside the folder
// it is joined to, whatever a file system makes of its spelling: not empty,
// no leading '/' or '\', no ':', and no part that is empty, "." or "..",
// holds '\' or a control byte, ends in '.' or ' ', is a reserved device name
// or an 8.3 short-name alias ("NAME~1").
bool IsSafeRelativePath(std::string_view path);

// Whether the archive may never write this relative path: the user data, the
// game's files, the updater's working folder, the logs, the updater's list of
// backups still to delete, and every TOML file.
bool IsProtectedPath(std::string_view path);

// Whether `path` names an update backup: "<name>.old-update" or
// "<name>.old-update<digits>".
bool IsBackupName(std::string_view path);

// The moves of the installation, so that tests can make any of them fail.
// Each returns 0 or an errno value.
struct InstallFileOps {
  // Moves `from` to `to`, which must not exist.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>
      move_no_replace;
  // Moves `from` over `to`, copying when they lie on different volumes.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>
      move_replace;
  // Deletes a file (or an empty folder).
  std::function<int(const std::filesystem::path& path)> remove;
  // The bytes free for this user on the folder's volume; nothing when that
  // cannot be told (the check is then left out).
  std::function<std::optional<uint64_t>(const std::filesystem::path& folder)> free_space;

  static InstallFileOps System();
};

struct InstallResult {
  bool ok = false;
  std::string message;
  int32_t reason = 0;  // 3: a file of the program folder is in use
  std::string detail;  // for reason 3, the relative path of that file
};

// What an archive installs: each file to write with the entry it comes from,
// before anything is written.  Refused (with `error`) when an entry's name is
// unsafe, entries share bytes, the programs are missing, or the files add up
// to more than kInstallSizeLimit.
struct PlannedFile {
  size_t entry = 0;      // index in the reader's entries
  std::string relative;  // under the program folder, '/' between parts
};
struct InstallPlan {
  bool ok = false;
  std::string error;
  std::vector<PlannedFile> files;  // each relative path once, in archive order
  uint64_t total_bytes = 0;
};
inline constexpr uint64_t kInstallSizeLimit = uint64_t{4} << 30;
// Room left on the volume beyond the release itself.
inline constexpr uint64_t kInstallSpareBytes = uint64_t{64} << 20;
InstallPlan PlanInstall(const ZipReader& reader);

// Runs the installation phase for the archive at `archive` into
// `program_folder`.  On failure the program folder is as it was before, and
// the result comes back only after the roll-back has finished.  The working
// folder is removed either way.
InstallResult InstallRelease(const std::filesystem::path& archive,
                             const std::filesystem::path& program_folder,
                             const InstallFileOps& ops = InstallFileOps::System());

}  // namespace launcher
