// The profile store's loading once a run and what follows from it: this
// game's record in the store, the create-profile dialog's defaults, the save
// migration and its offer, and starting another game's launcher from a
// profile's list.
#include <filesystem>
#include <system_error>

#include "launcher/app/errors.h"
#include "launcher/game_files/user_data.h"
#include "launcher/log.h"
#include "launcher/profiles/profile_texts.h"
#include "launcher/updates/http_client.h"
#include "launcher_shell.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace launcher {
namespace {

constexpr size_t kNewerStoreText = 331;
constexpr size_t kMigratedText = 329;
constexpr size_t kMigrationFailedText = 330;
constexpr size_t kLauncherNotOpenedText = 371;
constexpr size_t kProfileNameLength = 15;
constexpr size_t kNoticeBytes = 511;

}  // namespace

// [SECTION] Loading

void LauncherShell::ReloadProfiles() {
  ProfileStore loaded = LoadProfileStore();
  store_ = std::move(loaded);
  // Shared with other launchers: a file that cannot be read is left as it is.
  for (const std::string& problem : store_.unreadable)
    LogLine("profile store: %s (left as it is)", problem.c_str());
  if (store_.newer_schema) {
    set_profile_message(texts_[kNewerStoreText], true);
    LogLine("profile store: saved by a newer launcher, left as it is");
    return;
  }
  if (FindCurrentProfile(store_) != nullptr) {
    RegisterThisGame();
    CheckSaveMigration();
    LoadProfileGames();
  } else {
    OpenCreateProfileDialog();
  }
}

void LauncherShell::OpenCreateProfileDialog() {
  profiles_overlay_.OpenCreateDialog(
      Utf8Prefix(TrimSpaces(platform::UserDisplayName()), kProfileNameLength));
  LogLine("profiles: no current profile, the create-profile dialog opens");
}

void LauncherShell::RegisterThisGame() {
  if (store_.newer_schema || !store_.exists) return;
  GameInfo info;
  info.title_id = kGameTitleId;
  info.name = kThisGameName;
  info.accent = kThisGameAccent;
  info.icon = kThisGameIcon;
  info.launcher = platform::ExecutablePath();
  info.version = kLauncherVersion;
  info.seen = NowSeconds();
  // Failures are silent: the next run writes again.
  WriteGameInfo(store_, info);
  WriteGameIcon(store_, kGameTitleId, title_png_);
  PublishAchievementList(store_, kGameTitleId, AchievementsFolder(program_folder_));
}

// [SECTION] Save migration

void LauncherShell::CheckSaveMigration() {
  const PlayerProfile* profile = FindCurrentProfile(store_);
  if (profile == nullptr || store_.newer_schema) return;
  const std::filesystem::path user_data = UserDataFolder(program_folder_);
  if (InstallationMigrated(user_data, store_)) return;
  migration_files_ = ListMigrationFiles(user_data);
  if (migration_files_.saves.empty() && migration_files_.settings.empty() &&
      migration_files_.achievements.empty())
    return;
  if (ProfileHoldsMigrationFiles(*profile, migration_files_)) {
    LogLine("profiles: the profile already holds saves, asking which to keep");
    profiles_overlay_.OpenMigrationOffer();
  } else {
    MigrateSaves(false);
  }
}

void LauncherShell::MigrateSaves(bool keep_profile_files) {
  const PlayerProfile* profile = FindCurrentProfile(store_);
  if (profile == nullptr) return;
  const std::string note = MigrationNote(texts_, PathToUtf8(profile->folder));
  const MigrationResult result = MigrateInstallation(
      UserDataFolder(program_folder_), migration_files_, *profile,
      keep_profile_files ? MigrationChoice::kKeepProfile : MigrationChoice::kKeepInstallation,
      store_, note);
  if (result.ok) {
    LogLine("profiles: saves migrated into the profile (%d files)", result.files);
    set_profile_message(
        CutUtf8(FormatText(texts_[kMigratedText], std::string(kThisGameName).c_str()),
                kNoticeBytes),
        false);
  } else {
    LogLine("profiles: the migration failed: %s", result.error.c_str());
    set_profile_message(
        CutUtf8(FormatText(texts_[kMigrationFailedText], result.error.c_str()), kNoticeBytes),
        true);
  }
  LoadAchievements();
  LoadProfileGames();
}

// [SECTION] Another game's launcher

void LaunchProfileGame(LauncherShell& app, const ProfileGame& game) {
  if (game.own_title) {
    app.set_request(kRequestPlay);
    return;
  }
  // The path comes from a file of the shared store: it is run only as what it
  // names, an existing program given by its absolute path, never through a
  // shell, and in its own folder.
  const std::filesystem::path& program = game.info.launcher;
  std::error_code error;
  platform::StartResult started;
  if (program.is_absolute() && std::filesystem::is_regular_file(program, error)) {
    platform::ProcessOptions options;
    options.working_folder = program.parent_path();
    started = platform::StartProcess(program, {}, options);
  } else {
    started.message = "not an existing program given by its absolute path";
  }
  if (started.ok) {
    LogLine("profiles: started the launcher of %s (process %lld)",
            OneLogLine(game.info.name).c_str(), static_cast<long long>(started.process.id));
    app.set_request(kRequestClose);
    return;
  }
  // The name and the path come from another launcher's game.toml.
  LogLine("profiles: the launcher of %s (%s) could not be started: %s",
          OneLogLine(game.info.name).c_str(), OneLogLine(PathToUtf8(program)).c_str(),
          OneLogLine(started.message).c_str());
  ShowErrorBox(CutUtf8(FormatText(app.texts()[kLauncherNotOpenedText], game.info.name.c_str()),
                       kNoticeBytes));
}

}  // namespace launcher
