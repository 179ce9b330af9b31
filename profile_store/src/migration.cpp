/*
 * Copies an installation's saves, settings and unlocks into a player profile and leaves the
 * originals in place. ListMigrationFiles gathers the candidates, and MigrateInstallation hands
 * them to a Migration: folders to CopyItem, which verifies its copies, and unlock files to
 * MergeUnlocks. A record in the user data is written once all of them succeed.
 * ProfileForInstallation later uses that record to decide whether the installation can work with
 * the current profile.
 */
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/local_time.h"
#include "profile_store/profile_store.h"
#include "profile_store/store_files.h"
#include "store_internal.h"

namespace launcher {

namespace fs = std::filesystem;
using store_internal::FileState;
using store_internal::FolderFiles;

namespace {

constexpr std::string_view kMigrationRecord = "profile_migration.toml";
constexpr std::string_view kNoteFile = "SAVES MOVED.txt";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Runs from year to second, so backup folders named with it sort by time; empty when the local
// time cannot be found.
std::string LocalStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = {};
  if (platform::LocalTime(now, local)) {
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  }
  return text;
}

bool IsTitleIdFolder(const fs::directory_entry& entry) {
  return IsTitleIdName(PathToUtf8(entry.path().filename()));
}

// The title of a settings folder <ud>/<TITLEID>/profile/User.
fs::path SettingsTitle(const fs::path& user_folder) {
  return user_folder.parent_path().parent_path().filename();
}

// Writes one table per achievement in ascending id order, as the map is sorted: id 7 with time 5
// gives [unlocked.7] and filetime = 5. Anything else the old file held is not kept.
std::string MergedUnlockFile(const UnlockMap& unlocks) {
  std::string text = "# Achievement unlock state - managed by DiRAdod runtime\n\n";
  for (const auto& [id, time] : unlocks) {
    text += "[unlocked." + std::to_string(id) + "]\n";
    text += "filetime = " + std::to_string(time) + "\n\n";
  }
  return text;
}

// The state of one MigrateInstallation call. The profile is held by reference and must outlive it.
// A method that returns false has left the reason in result.error, and the caller returns result
// as it stands.
struct Migration {
  const PlayerProfile& profile;
  MigrationChoice choice;
  fs::path backup;
  MigrationResult result;

  bool CopyAndCheck(const fs::path& source, const fs::path& target, int32_t& copied) {
    return CopyFolder(source, target, copied, result.error) &&
           CheckFolderCopy(source, target, result.error);
  }

  // One saves or settings folder into <profile folder>/<relative>.
  bool CopyItem(const fs::path& source, const fs::path& relative) {
    const fs::path target = profile.folder / relative;
    switch (store_internal::FindFolderFiles(target, &result.error)) {
      case FolderFiles::kUnknown:
        // Copying over files that could not be looked at would replace them
        // without a backup.
        return false;
      case FolderFiles::kNone:
        return CopyAndCheck(source, target, result.files);
      case FolderFiles::kSome:
        break;
    }
    if (choice == MigrationChoice::kKeepProfile) return true;

    // Counted apart, because result.files holds only what went into the profile.
    int32_t backed_up = 0;
    if (!CopyAndCheck(target, backup / relative, backed_up)) return false;
    std::error_code ec;
    if (!fs::remove(target, ec) && ec) fs::remove_all(target, ec);
    // Copying onto what is left would mix the profile's old saves with the
    // installation's; the old ones are all in the backup, so stop here.
    std::error_code exists_ec;
    if (fs::exists(fs::symlink_status(target, exists_ec))) {
      result.error = "remove " + PathToUtf8(target) + ": " +
                     (ec ? ec.message() : std::string("it is still there"));
      return false;
    }
    return CopyAndCheck(source, target, result.files);
  }

  // Joins both files by achievement id. The MigrationChoice plays no part, since merging drops no
  // unlock from either side.
  bool MergeUnlocks(const fs::path& installation_file) {
    const fs::path target = profile.folder / "achievements" / installation_file.filename();
    const store_internal::TomlFile own = store_internal::ReadTomlFileChecked(target);
    const store_internal::TomlFile theirs = store_internal::ReadTomlFileChecked(installation_file);
    // A file that cannot be read would merge as empty: the profile's unlocks
    // would be overwritten, or the installation's never taken over.
    for (const store_internal::TomlFile* file : {&own, &theirs}) {
      if (file->state == FileState::kUnreadable) {
        result.error = file->message;
        return false;
      }
    }
    UnlockMap merged = store_internal::UnlocksFromTable(own.table);
    // The earlier time wins, and 0 gives way to any other time. With {1: 50, 2: 0} in the profile
    // and {1: 40, 2: 70, 3: 0} in the installation, the result is {1: 40, 2: 70, 3: 0}.
    for (const auto& [id, time] : store_internal::UnlocksFromTable(theirs.table)) {
      const auto it = merged.find(id);
      if (it == merged.end()) {
        merged.emplace(id, time);
      } else if (time != 0 && (it->second == 0 || time < it->second)) {
        it->second = time;
      }
    }
    if (!WriteFileAtomically(target, MergedUnlockFile(merged))) {
      result.error = "write " + PathToUtf8(target);
      return false;
    }
    ++result.files;
    return true;
  }
};

}  // namespace

// Stops at the first regular file, so the whole tree is walked only when there is none. kUnknown
// is kept apart from kNone so that CopyItem does not take an unreadable folder for an empty one.
FolderFiles store_internal::FindFolderFiles(const fs::path& path, std::string* error) {
  const auto unknown = [&](const std::error_code& ec) {
    if (error != nullptr) *error = "read " + PathToUtf8(path) + ": " + ec.message();
    return FolderFiles::kUnknown;
  };
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(path, ec);
  // A missing path, or one that runs through a file, is an answer and not a failure: it holds no
  // files and falls through to kNone.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    return unknown(ec);
  }
  // A link (the junction of other systems) is never taken for the folder.
  if (!fs::is_directory(own)) return FolderFiles::kNone;
  fs::recursive_directory_iterator it(path, fs::directory_options::none, ec);
  if (ec) return unknown(ec);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return unknown(ec);
    std::error_code status_ec;
    if (it->is_regular_file(status_ec)) return FolderFiles::kSome;
  }
  if (ec) return unknown(ec);
  return FolderFiles::kNone;
}

// Folds kUnknown into false, so code that must not overwrite unseen files has to call
// FindFolderFiles itself.
bool FolderHoldsFiles(const fs::path& path) {
  return store_internal::FindFolderFiles(path, nullptr) == FolderFiles::kSome;
}

MigrationFiles ListMigrationFiles(const fs::path& user_data) {
  MigrationFiles files;
  // With an empty path the folders below would be looked up relative to the working folder.
  if (user_data.empty()) return files;
  std::error_code ec;

  for (fs::directory_iterator it(user_data / kRuntimeUserId, ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (IsTitleIdFolder(*it) && FolderHoldsFiles(it->path())) files.saves.push_back(it->path());
  }
  ec.clear();
  for (fs::directory_iterator it(user_data, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path user = it->path() / "profile" / "User";
    if (IsTitleIdFolder(*it) && FolderHoldsFiles(user)) files.settings.push_back(user);
  }
  ec.clear();
  for (fs::directory_iterator it(user_data / "achievements", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    const fs::path& p = it->path();
    if (it->is_regular_file(status_ec) && p.extension() == ".toml" &&
        IsTitleIdName(PathToUtf8(p.stem()))) {
      files.achievements.push_back(p);
    }
  }
  return files;
}

// The record counts only while the profile it names is in this store; once that profile is gone,
// the installation no longer passes as migrated.
bool InstallationMigrated(const fs::path& user_data, const ProfileStore& store) {
  const auto table = ReadTomlFile(user_data / kMigrationRecord);
  if (!table) return false;
  return FindProfile(store, ReadText(*table, "profile")) != nullptr;
}

// Gives nothing when there is no current profile or when files still wait to be migrated. The
// record may name any profile of the store; the one returned is still the current one.
std::optional<InstallationProfile> ProfileForInstallation(const fs::path& user_data) {
  const ProfileStore store = LoadProfileStore();
  const PlayerProfile* current = FindCurrentProfile(store);
  if (current == nullptr) return std::nullopt;
  const InstallationProfile found{current->folder, current->name};
  if (InstallationMigrated(user_data, store)) return found;
  const MigrationFiles files = ListMigrationFiles(user_data);
  if (files.saves.empty() && files.settings.empty() && files.achievements.empty()) return found;
  return std::nullopt;
}

// Looks at saves and settings only, as unlocks are merged whatever the choice. These are the paths
// MigrateInstallation copies to, so the two must change together.
bool ProfileHoldsMigrationFiles(const PlayerProfile& profile, const MigrationFiles& files) {
  for (const fs::path& saves : files.saves) {
    if (FolderHoldsFiles(profile.folder / kRuntimeUserId / saves.filename())) return true;
  }
  for (const fs::path& settings : files.settings) {
    if (FolderHoldsFiles(profile.folder / SettingsTitle(settings) / "profile")) return true;
  }
  return false;
}

MigrationResult MigrateInstallation(const fs::path& user_data, const MigrationFiles& files,
                                    const PlayerProfile& profile, MigrationChoice choice,
                                    const ProfileStore& store, std::string_view note) {
  if (store.newer_schema) {
    MigrationResult refused;
    refused.error = "the profiles were saved by a newer launcher";
    return refused;
  }
  Migration m{
      profile, choice, store.root / "backups" / Utf8ToPath(LocalStamp() + " " + profile.id), {}};

  for (const fs::path& saves : files.saves) {
    if (!m.CopyItem(saves, fs::path(kRuntimeUserId) / saves.filename())) return m.result;
  }
  for (const fs::path& settings : files.settings) {
    if (!m.CopyItem(settings, SettingsTitle(settings) / "profile")) return m.result;
  }
  for (const fs::path& unlocks : files.achievements) {
    if (!m.MergeUnlocks(unlocks)) return m.result;
  }

  const fs::path record = user_data / kMigrationRecord;
  std::string text =
      "# This installation's saves, settings and achievements were copied into a profile of the "
      "launchers\n"
      "# (Lanternhub's profile_store.h); the game uses that profile's now. They stay here as they "
      "were.\n";
  text += "profile = " + AppendTomlString(profile.id) + "\n";
  text += "folder = " + AppendTomlString(PathToUtf8(profile.folder)) + "\n";
  text += "date = " + std::to_string(static_cast<int64_t>(std::time(nullptr))) + "\n";
  text += "files = " + std::to_string(m.result.files) + "\n";
  // The record comes after the copies, so a run that stopped earlier has not written one and can
  // be repeated. The repeat finds the folders already copied in the profile and treats them by the
  // choice.
  if (!WriteFileAtomically(record, text)) {
    m.result.error = "write " + PathToUtf8(record);
    return m.result;
  }
  // The record already stands, so a note that cannot be written does not make the migration fail.
  if (!note.empty()) {
    std::string bytes(kUtf8Bom);
    bytes += note;
    WriteFileAtomically(user_data / kNoteFile, bytes);
  }
  m.result.ok = true;
  return m.result;
}

bool CheckFolderCopy(const fs::path& source, const fs::path& target, std::string& error) {
  // A walk that fails has not checked the copy: that is not a match.
  const auto unchecked = [&](const std::error_code& ec) {
    error = "check " + PathToUtf8(source) + ": " + ec.message();
    return false;
  };
  const auto differs = [&](const fs::path& file) {
    error = "check " + PathToUtf8(file) + ": the copy differs";
    return false;
  };
  std::error_code ec;
  fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
  if (ec) return unchecked(ec);
  std::vector<char> a(65536), b(65536);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return unchecked(ec);
    std::error_code status_ec;
    const fs::file_status status = it->status(status_ec);
    // A link that leads nowhere holds nothing to check; any other failure
    // leaves the file unchecked.
    if (status_ec && status_ec != std::errc::no_such_file_or_directory) {
      return unchecked(status_ec);
    }
    if (!fs::is_regular_file(status)) continue;
    const fs::path copy = target / it->path().lexically_relative(source);
    std::error_code size_ec, copy_size_ec;
    const auto size = fs::file_size(it->path(), size_ec);
    const auto copy_size = fs::file_size(copy, copy_size_ec);
    if (size_ec || copy_size_ec || size != copy_size) return differs(it->path());

    std::FILE* in = platform::OpenFile(it->path(), "rbe");
    std::FILE* out = platform::OpenFile(copy, "rbe");
    bool same = in != nullptr && out != nullptr;
    // fread fills the buffer unless the file ends or fails, so a short read is the last one. A
    // file of 70000 bytes takes reads of 65536 and 4464; one of exactly 65536 takes a second read
    // of 0.
    while (same) {
      const size_t n = std::fread(a.data(), 1, a.size(), in);
      const size_t m = std::fread(b.data(), 1, b.size(), out);
      if (n != m || std::memcmp(a.data(), b.data(), n) != 0) same = false;
      if (n < a.size()) break;
    }
    // A short read can be an error as well as the end; without this check, two reads that failed
    // at the same point would pass as a match.
    if (same && std::ferror(in)) same = false;
    if (in != nullptr) std::fclose(in);
    if (out != nullptr) std::fclose(out);
    if (!same) return differs(it->path());
  }
  if (ec) return unchecked(ec);
  return true;
}

}  // namespace launcher
