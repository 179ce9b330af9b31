// The players' profile store: one folder tree per user account that every
// launcher of the recompilations shares, so a player's profiles, the games
// they played, their unlocks and their time played look the same in each.
//
// [SECTION] Store root, store file and the helpers every writer uses
// [SECTION] Profiles
// [SECTION] Per-game records
// [SECTION] Unlocks and time played
// [SECTION] Installation migration and the profile of an installation
//
// Layout under the root (TITLEID: "%08X"; id: a profile's 16 hex digits):
//   store.toml                                  schema, current profile, writer
//   profiles/<id>/profile.toml                  one profile
//   profiles/<id>/achievements/<TITLEID>.toml   its unlocks in one game
//   profiles/<id>/games/<TITLEID>.toml          its time played in one game
//   games/<TITLEID>/game.toml, icon.png         a game whose launcher ran
//   games/<TITLEID>/achievements/               that game's achievement list
//
// Reading the store's TOML files by its rules: profile_store/store_files.h.
// Text is UTF-8, times are seconds since 1970 (unlock times: 100 ns units
// since 1601).  Every file is replaced whole and atomically, so a reader sees
// the old content or the new.  Nothing here logs; failures are returned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// [SECTION] Store root, store file and the helpers every writer uses

struct PlayerProfile {
  std::string id;    // the folder's name; 16 upper-case hex digits when made here
  std::string name;  // at most 15 code points when made here
  std::string motto;
  std::string avatar;  // a built-in avatar's name, or "photo" for avatar.png
  int32_t color = 0;
  int64_t created = 0;
  int64_t last_used = 0;
  std::vector<std::string> showcase;  // at most three "%08X:%u" pins
  std::filesystem::path folder;       // <root>/profiles/<id>; not stored
};

struct ProfileStore {
  std::filesystem::path root;           // empty: no store; nothing is read or written
  bool exists = false;                  // store.toml was read, or a profile was made
  bool newer_schema = false;            // written by a newer version: never changed
  std::string current;                  // id of the current profile
  std::string writer;                   // writer version read from store.toml
  std::vector<PlayerProfile> profiles;  // oldest first
  // Files of the store that are there but could not be read, each with why
  // ("<file>:<line>: ..." for bad text).  They are left out, and never
  // written over: they may hold what another launcher stored.
  std::vector<std::string> unreadable;
};

// The schema this code writes, and the version the launcher writes as writer.
inline constexpr int64_t kStoreSchema = 1;
inline constexpr std::string_view kLauncherWriterVersion = "3.17.0";

// $BRAKMOOR_FORGE_DIR (made absolute) when set and not empty, else
// "Brakmoor Forge" in the roaming application-data folder; empty when neither.
std::filesystem::path ProfileStoreRoot();

// The store as it is on disk; never fails as a whole (what cannot be read is
// left out and listed in `unreadable`).  The current profile falls back to
// the oldest one in memory.
ProfileStore LoadProfileStore();

// Writes store.toml from `store.current` and `writer`.  The keys and tables
// of the file this code does not know stay where they are; a store.toml that
// cannot be read is not replaced (false, with `error` naming the file and
// saying why when given).
bool WriteStoreToml(const ProfileStore& store, std::string_view writer,
                    std::string* error = nullptr);

// Whether WriteStoreToml can rewrite store.toml as it is now: the store is
// writable and the file is missing, or read and updatable in place.  The
// operations that change the store check this before they change anything.
bool CanWriteStoreToml(const ProfileStore& store, std::string* error = nullptr);

// The TOML basic string of `text`, quotes included.  Ill-formed UTF-8 is
// replaced (U+FFFD) so the file always parses.
std::string AppendTomlString(std::string_view text);

// Replaces the file with exactly these bytes, creating its folders.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

std::string PathToUtf8(const std::filesystem::path& path);
std::filesystem::path Utf8ToPath(std::string_view text);

// [SECTION] Profiles

// The profile whose id is `store.current`, or null.
const PlayerProfile* FindCurrentProfile(const ProfileStore& store);
PlayerProfile* FindCurrentProfile(ProfileStore& store);
const PlayerProfile* FindProfile(const ProfileStore& store, std::string_view id);
PlayerProfile* FindProfile(ProfileStore& store, std::string_view id);

// Writes <profile folder>/profile.toml: the profile's fields where the file
// has them, the keys and tables it does not know where they are, and the
// showcase pins past the third as the file held them.  A profile.toml that
// cannot be read is not replaced (false).
bool WriteProfileToml(const ProfileStore& store, const PlayerProfile& profile);

// Makes a profile with a fresh random id, appends it and makes it current;
// returns it (the last element of `store.profiles`) or null.  On failure
// nothing changes, on disk or in the record; `error` (when given) says why,
// naming the file when a file of the store is the reason.
PlayerProfile* CreateProfile(ProfileStore& store, std::string_view name, std::string_view avatar,
                             int32_t color, std::string_view writer, std::string* error = nullptr);

// Moves the profile's folder to the trash and drops it from the store; the
// last profile cannot be deleted.  When store.toml cannot be rewritten the
// profile stays where it is (false, `error` naming the file).
bool DeleteProfile(ProfileStore& store, std::string_view id, std::string_view writer,
                   std::string* error = nullptr);

// The profiles ordered by creation time, oldest first.
void SortProfiles(std::vector<PlayerProfile>& profiles);

// Without leading and trailing spaces, tabs, carriage returns and line feeds.
std::string TrimSpaces(std::string_view text);
// The first `count` code points (a character is never cut).
std::string Utf8Prefix(std::string_view text, size_t count);
size_t Utf8Length(std::string_view text);

// [SECTION] Per-game records

struct GameInfo {
  uint32_t title_id = 0;
  std::string name;
  uint32_t accent = 0;              // 0xRRGGBB; 0 when none
  std::string icon;                 // SVG path markup of the game's emblem
  std::filesystem::path icon_file;  // <folder>/icon.png when it is a file; not stored
  std::filesystem::path launcher;   // the game's launcher program
  std::string version;              // that launcher's version
  int64_t seen = 0;                 // when that launcher last published
  std::filesystem::path folder;     // <root>/games/<TITLEID>; not stored
};

// Every published game of the store, in folder order.
std::vector<GameInfo> ReadGameInfo(const std::filesystem::path& root);
bool WriteGameInfo(const ProfileStore& store, const GameInfo& info);
// Writes games/<TITLEID>/icon.png when it differs from these bytes.
bool WriteGameIcon(const ProfileStore& store, uint32_t title_id, std::span<const uint8_t> png);
std::filesystem::path GameAchievementsFolder(const ProfileStore& store, uint32_t title_id);
// Copies <source>/<TITLEID>.info.toml with its icon folder <source>/<TITLEID>
// into GameAchievementsFolder when the published one is older.
bool PublishAchievementList(const ProfileStore& store, uint32_t title_id,
                            const std::filesystem::path& source_folder);
// Copies a folder tree, each file replaced atomically; `copied` grows by the
// files copied, `error` says what failed.
bool CopyFolder(const std::filesystem::path& source, const std::filesystem::path& target,
                int32_t& copied, std::string& error);
// Exactly 8 hexadecimal digits, either case.
bool IsTitleIdName(std::string_view name);
// "%08X".
std::string TitleIdText(uint32_t title_id);

// [SECTION] Unlocks and time played

using UnlockMap = std::map<uint32_t, int64_t>;  // achievement id -> FILETIME

struct TimePlayed {
  int64_t seconds = 0;
  int64_t first = 0;
  int64_t last = 0;
  int32_t sessions = 0;
  std::map<std::string, int64_t> days;  // "%Y-%m-%d" (local) -> seconds
};

std::filesystem::path ProfileAchievementsFile(const PlayerProfile& profile, uint32_t title_id);
std::filesystem::path ProfileTimePlayedFile(const std::filesystem::path& profile_folder,
                                            uint32_t title_id);
UnlockMap ReadUnlocks(const std::filesystem::path& path);
UnlockMap ReadProfileUnlocks(const std::filesystem::path& path);
TimePlayed ReadTimePlayed(const std::filesystem::path& path);

// Adds the interval [start, end) to the profile's time in the game, split at
// local midnights.  A file that exists but cannot be read is left alone: the
// call fails (with `error` set when given) rather than drop its time.  Counts
// that would pass the largest value stay at it (seconds at INT64_MAX, sessions
// at INT32_MAX).
bool AddTimePlayed(const std::filesystem::path& profile_folder, uint32_t title_id, int64_t start,
                   int64_t end, bool new_session, std::string* error = nullptr);

// [SECTION] Installation migration and the profile of an installation

// The folder in which the runtime keeps its one player's saves.
inline constexpr std::string_view kRuntimeUserId = "B13EBABEBABEBABE";

struct MigrationFiles {
  std::vector<std::filesystem::path> saves;         // <ud>/B13EBABEBABEBABE/<TITLEID>
  std::vector<std::filesystem::path> settings;      // <ud>/<TITLEID>/profile/User
  std::vector<std::filesystem::path> achievements;  // <ud>/achievements/<TITLEID>.toml
};

struct InstallationProfile {
  std::filesystem::path folder;
  std::string name;
};

enum class MigrationChoice : int32_t {
  kKeepInstallation = 0,  // back the profile's files up, then replace them
  kKeepProfile = 1,       // leave the profile's files; skip that item
};

struct MigrationResult {
  bool ok = false;
  int32_t files = 0;  // files copied into the profile plus unlock files written
  std::string error;
};

// A real folder (not a link) with at least one regular file inside.
bool FolderHoldsFiles(const std::filesystem::path& path);
MigrationFiles ListMigrationFiles(const std::filesystem::path& user_data);
// Whether profile_migration.toml names a profile of the store.
bool InstallationMigrated(const std::filesystem::path& user_data, const ProfileStore& store);
// The current profile when the installation was migrated or has nothing to
// migrate; loads the store itself.
std::optional<InstallationProfile> ProfileForInstallation(const std::filesystem::path& user_data);
bool ProfileHoldsMigrationFiles(const PlayerProfile& profile, const MigrationFiles& files);
MigrationResult MigrateInstallation(const std::filesystem::path& user_data,
                                    const MigrationFiles& files, const PlayerProfile& profile,
                                    MigrationChoice choice, const ProfileStore& store,
                                    std::string_view note);
// Whether every regular file under `source` has an identical copy under
// `target`; false (with `error`) also when the source could not be walked.
bool CheckFolderCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                     std::string& error);

}  // namespace launcher
