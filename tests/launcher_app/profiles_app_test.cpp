// The application object's side of the profiles without a window: loading
// the store and this game's record, the save migration and its offer, the
// play time of a game run on a clock the test moves, the background reads
// of the profile's games, and starting another game's launcher.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../support/wait.h"
#include "app_test_support.h"
#include "launcher/app/app.h"
#include "launcher/game_files/user_data.h"
#include "launcher/log.h"
#include "platform/known_folders.h"
#include "profile_store/profile_store.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

#if !defined(_WIN32)
// The forks of this process, counted from the first test that asks.
std::atomic<int> forks{0};
void CountFork() {
  forks.fetch_add(1);
}
bool CountingForks() {
  static const bool counting = ::pthread_atfork(CountFork, nullptr, nullptr) == 0;
  return counting;
}
#endif

// A clock the test moves.
struct FakeClock {
  uint64_t unbiased = 1'000'000'000;
  int64_t wall = 1'741'608'000;  // 2025-03-10 12:00 UTC
  void Run(double seconds) {
    const auto units = static_cast<uint64_t>(seconds * 1e7 + 0.5);
    unbiased += units;
    wall = 1'741'608'000 + static_cast<int64_t>((unbiased - 1'000'000'000) / 10'000'000);
  }
  PlayClock Clock() {
    return PlayClock{[this] { return unbiased; }, [this] { return wall; }};
  }
};

struct ProfilesApp : ::testing::Test {
  launcher_test::TempProgramFolder folder;
  fs::path store_root = folder.path / "store";

  // A profile made in the store on disk; the App loads it at its start.
  PlayerProfile AddProfile(const char* name) {
    ProfileStore store = LoadProfileStore();
    PlayerProfile* made = CreateProfile(store, name, "owl", 2, kLauncherWriterVersion);
    EXPECT_NE(made, nullptr);
    return made != nullptr ? *made : PlayerProfile{};
  }
  // A normal start (the game's data is given), not a first run.
  std::unique_ptr<App> StartApp() {
    fs::create_directories(folder.path / "data");
    return std::make_unique<App>(
        launcher_test::TestOptions(folder.path), 1,
        std::vector<std::string>{"--game_data_root=" + (folder.path / "data").string()});
  }
  fs::path UserData() const { return UserDataFolder(folder.path); }
  void TakeAllReads(App& app) {
    while (app.profile_games_pending())
      app.PollProfileGames();
  }
};

TEST_F(ProfilesApp, AFreshMachineOpensTheCreateDialogAndRecordsNothing) {
  fs::remove_all(store_root);
  std::unique_ptr<App> app = StartApp();
  EXPECT_EQ(app->profile_dialog(), ProfileDialog::kNewProfile);
  const std::string account = platform::UserDisplayName();
  EXPECT_EQ(app->profiles_overlay().name(), Utf8Prefix(TrimSpaces(account), 15));
  EXPECT_EQ(app->profiles_overlay().avatar(), 0);
  EXPECT_FALSE(app->profile_games_pending());
  EXPECT_FALSE(fs::exists(store_root / "games"));
  app->WaitForTasksOnClose();
}

TEST_F(ProfilesApp, WithACurrentProfileThisGameIsRecordedAndItsGamesRead) {
  const PlayerProfile profile = AddProfile("Ann");
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  std::unique_ptr<App> app = StartApp();
  EXPECT_EQ(app->profile_dialog(), ProfileDialog::kClosed);
  EXPECT_TRUE(app->profile_notice().empty());

  const std::vector<GameInfo> games = ReadGameInfo(store_root);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].title_id, 0x3C710D2Eu);
  EXPECT_EQ(games[0].name, "Velvance: Emberline");
  EXPECT_EQ(games[0].accent, 0xff6a1au);
  EXPECT_EQ(games[0].icon,
            "<path d='M12 21c-4-4-8-9-8-13 0-3 4-5 8-5s8 2 8 5c0 4-4 9-8 13z'/>"
            "<path d='M12 6.5l1.2 2.6 2.8.3-2.1 1.9.6 2.8-2.5-1.4-2.5 1.4.6-2.8-2.1-1.9 "
            "2.8-.3z'/>");
  EXPECT_EQ(games[0].version, "0.2.0");
  EXPECT_EQ(games[0].launcher, platform::ExecutablePath());
  EXPECT_GE(games[0].seen, before);
  EXPECT_LE(games[0].seen, static_cast<int64_t>(std::time(nullptr)));

  TakeAllReads(*app);
  ASSERT_EQ(app->profile_games().size(), 1u);
  EXPECT_TRUE(app->profile_games()[0].own_title);
  EXPECT_EQ(app->gamerscore_by_profile(), (std::map<std::string, int64_t>{{profile.id, 0}}));
  app->WaitForTasksOnClose();
}

TEST_F(ProfilesApp, ANewerStoreIsLeftAloneAndSaysSo) {
  AddProfile("Ann");
  WriteText(store_root / "store.toml", "schema = 2\n");
  std::unique_ptr<App> app = StartApp();
  EXPECT_EQ(app->profile_notice(),
            "Your profiles were saved by a newer launcher: update this one to change them.");
  EXPECT_TRUE(app->profile_notice_is_error());
  EXPECT_EQ(app->profile_dialog(), ProfileDialog::kClosed);
  EXPECT_FALSE(app->profile_games_pending());
  EXPECT_FALSE(fs::exists(store_root / "games"));

  // A game run writes no time either.
  FakeClock clock;
  app->set_play_clock(clock.Clock());
  app->OnGameStarted();
  for (int i = 0; i < 150; ++i) {
    clock.Run(1.0);
    app->TickPlaySession();
  }
  app->OnGameEnded(0);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(store_root))
    EXPECT_NE(entry.path().filename(), "3C710D2E.toml") << entry.path();
  app->WaitForTasksOnClose();
}

TEST_F(ProfilesApp, AGameRunIsToppedUpEveryMinuteAndTheStoreHoldsItsTime) {
  const PlayerProfile profile = AddProfile("Ann");
  std::unique_ptr<App> app = StartApp();
  FakeClock clock;
  app->set_play_clock(clock.Clock());
  const fs::path file = ProfileTimePlayedFile(profile.folder, 0x3C710D2E);

  app->OnGameStarted();
  std::vector<int64_t> seen;  // the file's total after each change
  for (int pass = 1; pass <= 150 * 4; ++pass) {
    clock.Run(0.25);
    app->TickPlaySession();
    const int64_t total = ReadTimePlayed(file).seconds;
    if (seen.empty() ? total != 0 : total != seen.back()) seen.push_back(total);
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{60, 120}));
  clock.Run(0.6);
  app->OnGameEnded(0);
  const TimePlayed played = ReadTimePlayed(file);
  EXPECT_EQ(played.seconds, 150);
  EXPECT_EQ(played.sessions, 1);
  EXPECT_EQ(played.last, clock.wall);

  // A second run of 5 seconds adds nothing; one of 12 adds 12 and a session.
  for (const auto& [seconds, total, sessions] : {std::tuple{5.0, 150, 1}, {12.0, 162, 2}}) {
    app->OnGameStarted();
    clock.Run(seconds);
    app->TickPlaySession();
    app->OnGameEnded(0);
    EXPECT_EQ(ReadTimePlayed(file).seconds, total) << seconds;
    EXPECT_EQ(ReadTimePlayed(file).sessions, sessions) << seconds;
  }
  // The held statistics follow once the read after the game is taken.
  TakeAllReads(*app);
  EXPECT_EQ(app->play_stats().total_seconds, 162);
  EXPECT_EQ(app->play_stats().games_played, 1u);
  app->WaitForTasksOnClose();
}

TEST_F(ProfilesApp, SavesMoveAtOnceIntoAnEmptyProfileWithTheNote) {
  const PlayerProfile profile = AddProfile("Ann");
  WriteText(UserData() / "B13EBABEBABEBABE" / "3C710D2E" / "slot1.sav", "my save");
  std::unique_ptr<App> app = StartApp();
  EXPECT_EQ(app->profile_dialog(), ProfileDialog::kClosed);
  EXPECT_EQ(app->profile_notice(), "Your Velvance: Emberline saves are in your profile now.");
  EXPECT_FALSE(app->profile_notice_is_error());
  EXPECT_TRUE(InstallationMigrated(UserData(), LoadProfileStore()));
  // The note, with its byte-order mark, lines ended by CR LF.
  EXPECT_EQ(ReadAll(UserData() / "SAVES MOVED.txt"),
            "\xEF\xBB\xBF"
            "Your saves, settings and achievements of this game were copied into your profile, "
            "in:\r\n" +
                PathToUtf8(profile.folder) +
                "\r\n\r\nThe game uses them there now. The files in this folder stay as they "
                "were before, as a copy.\r\n");
  // The installation's files stay.
  EXPECT_EQ(ReadAll(UserData() / "B13EBABEBABEBABE" / "3C710D2E" / "slot1.sav"), "my save");
  app->WaitForTasksOnClose();

  // The next start finds the installation migrated: no question, no notice.
  std::unique_ptr<App> again = StartApp();
  EXPECT_EQ(again->profile_dialog(), ProfileDialog::kClosed);
  EXPECT_TRUE(again->profile_notice().empty());
  again->WaitForTasksOnClose();
}

TEST_F(ProfilesApp, AProfileWithSavesOfItsOwnIsAskedWhichToKeep) {
  // Where the profile keeps a save of the installation's, found by migrating
  // another installation into it first.
  const PlayerProfile profile = AddProfile("Ann");
  const fs::path saves = UserData() / "B13EBABEBABEBABE" / "3C710D2E";
  WriteText(saves / "slot1.sav", "the profile's");
  {
    std::unique_ptr<App> first = StartApp();
    ASSERT_FALSE(first->profile_notice_is_error()) << first->profile_notice();
    first->WaitForTasksOnClose();
  }
  fs::remove_all(UserData());
  WriteText(saves / "slot1.sav", "this installation's");
  WriteText(saves / "slot2.sav", "only here");

  for (const bool keep_profile : {true, false}) {
    fs::remove(UserData() / "profile_migration.toml");
    std::unique_ptr<App> app = StartApp();
    ASSERT_EQ(app->profile_dialog(), ProfileDialog::kMigrationOffer) << keep_profile;
    EXPECT_TRUE(app->profile_notice().empty());
    app->MigrateSaves(keep_profile);
    EXPECT_EQ(app->profile_notice(), "Your Velvance: Emberline saves are in your profile now.");
    app->WaitForTasksOnClose();
  }
  // Kept first, then replaced by the installation's; the other file copied.
  std::vector<std::string> copies;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(profile.folder))
    if (entry.path().filename() == "slot1.sav") copies.push_back(ReadAll(entry.path()));
  EXPECT_EQ(copies, (std::vector<std::string>{"this installation's"}));
  size_t backups = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(store_root / "backups"))
    if (entry.path().filename() == "slot1.sav") {
      ++backups;
      EXPECT_EQ(ReadAll(entry.path()), "the profile's");
    }
  EXPECT_EQ(backups, 1u);
}

TEST_F(ProfilesApp, OnlyTheNewestReadIsTaken) {
  AddProfile("Ann");
  // This game's list, labelled per language.
  WriteText(UserData() / "achievements" / "3C710D2E.info.toml",
            "[[achievements]]\nid = 1\ngamerscore = 10\nlabel = { en = \"First\", de = "
            "\"Erste\" }\n");
  std::unique_ptr<App> app = StartApp();  // read 1, in English
  app->SetLanguage(3);                    // read 2, in German
  app->SetLanguage(1);                    // read 3, in English
  app->SetLanguage(3);                    // read 4, in German
  TakeAllReads(*app);
  ASSERT_EQ(app->profile_games().size(), 1u);
  ASSERT_TRUE(app->profile_games()[0].achievements);
  EXPECT_EQ(app->profile_games()[0].achievements->achievements[0].label, "Erste");
  EXPECT_EQ(
      app->ProfileTotals(),
      (ProfileTotals{
          .unlocked = 0, .achievements = 1, .gamerscore = 0, .gamerscore_total = 10, .games = 1}));
  app->WaitForTasksOnClose();
}

TEST_F(ProfilesApp, WithoutACurrentProfileNoReadStarts) {
  std::unique_ptr<App> app = StartApp();  // an empty store
  app->LoadProfileGames();
  EXPECT_FALSE(app->profile_games_pending());
  EXPECT_TRUE(app->profile_games().empty());
  app->WaitForTasksOnClose();
}

// Another game's launcher: a script that writes where it runs.  Left out on
// Windows, where another game's launcher is a program, not a script.
#ifndef _WIN32
TEST_F(ProfilesApp, AnotherGamesLauncherStartsInItsFolderOrTheErrorIsShown) {
  StartLauncherLog(folder.path);
  // No window: the error box cannot be shown and the log keeps its text.
  platform::UnsetEnvironmentValue("DISPLAY");
  platform::UnsetEnvironmentValue("WAYLAND_DISPLAY");
  // The script is written before the App starts its background work: a
  // process it starts meanwhile would inherit the script's open file, and
  // the script could not be run while that child holds it for writing.
  const fs::path launcher_folder = folder.path / "other games" / "a game";
  const fs::path script = launcher_folder / "launch it";
  const fs::path out = folder.path / "started.txt";
  WriteText(script,
            "#!/bin/sh\npwd > \"" + out.string() + "\"\necho \"$#\" >> \"" + out.string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  std::unique_ptr<App> app = StartApp();

  ProfileGame own;
  own.own_title = true;
  own.info.launcher = script;
  LaunchProfileGame(*app, own);
  EXPECT_EQ(app->request(), kRequestPlay);
  EXPECT_FALSE(fs::exists(out));
  app->set_request(kRequestNone);

  ProfileGame other;
  other.info.name = "Other Game";
  other.info.launcher = script;
  LaunchProfileGame(*app, other);
  EXPECT_EQ(app->request(), kRequestClose);
  ASSERT_TRUE(
      test_support::WaitFor([&] { return ReadAll(out).find("\n0\n") != std::string::npos; }));
  EXPECT_EQ(ReadAll(out), launcher_folder.string() + "\n0\n");  // no arguments
  app->set_request(kRequestNone);

  // Not an existing program by its absolute path: nothing starts.
  const fs::path relative = fs::relative(script, fs::current_path());
  for (const fs::path& path :
       {folder.path / "other games" / "gone", launcher_folder, relative, fs::path()}) {
    other.info.launcher = path;
    LaunchProfileGame(*app, other);
    EXPECT_EQ(app->request(), kRequestNone) << path;
  }
  const std::string log = ReadAll(folder.path / "logs" / "launcher_001.log");
  size_t shown = 0;
  for (size_t at = log.find("error shown: The launcher of Other Game could not be opened.");
       at != std::string::npos;
       at = log.find("error shown: The launcher of Other Game could not be opened.", at + 1))
    ++shown;
  EXPECT_EQ(shown, 4u) << log;
  app->WaitForTasksOnClose();
}
#endif

#if !defined(_WIN32)
// With no display no box can appear: the error stays in the log, and no child
// is forked to try one. A child of this threaded process may wait forever on a
// lock another thread held at the fork, and the box's caller waits for it.
TEST_F(ProfilesApp, WithoutADisplayTheErrorBoxIsOnlyLogged) {
  ASSERT_TRUE(CountingForks());
  StartLauncherLog(folder.path);
  platform::UnsetEnvironmentValue("DISPLAY");
  platform::UnsetEnvironmentValue("WAYLAND_DISPLAY");
  std::unique_ptr<App> app = StartApp();
  app->WaitForTasksOnClose();  // nothing of the App's own forks meanwhile
  ProfileGame other;
  other.info.name = "Other Game";
  other.info.launcher = folder.path / "gone";
  const int before = forks.load();
  LaunchProfileGame(*app, other);
  EXPECT_EQ(forks.load(), before);
  EXPECT_EQ(app->request(), kRequestNone);
  const std::string log = ReadAll(folder.path / "logs" / "launcher_001.log");
  const size_t shown = log.find("error shown: The launcher of Other Game could not be opened.\n");
  ASSERT_NE(shown, std::string::npos) << log;
  EXPECT_NE(log.find("] the error box could not be shown: no display\n", shown), std::string::npos)
      << log;
}
#endif

// A game.toml is any launcher's: a line break in its name or path stays in
// the one log line, escaped, and forges no line of its own.  Left out on
// Windows, where the error is shown in a message box that waits for the
// player: only a display it cannot reach keeps it from showing.
#ifndef _WIN32
TEST_F(ProfilesApp, AnotherGamesNameAndPathCannotForgeLogLines) {
  StartLauncherLog(folder.path);
  platform::UnsetEnvironmentValue("DISPLAY");
  platform::UnsetEnvironmentValue("WAYLAND_DISPLAY");
  std::unique_ptr<App> app = StartApp();
  ProfileGame other;
  other.info.name = "Rogue\n[2026-01-01 00:00:00.000] [t1] forged name\r";
  other.info.launcher = folder.path / "gone\n[2026-01-01 00:00:00.000] [t1] forged path";
  LaunchProfileGame(*app, other);
  EXPECT_EQ(app->request(), kRequestNone);
  app->WaitForTasksOnClose();
  const std::string log = ReadAll(folder.path / "logs" / "launcher_001.log");
  std::istringstream lines(log);
  size_t escaped = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.starts_with("[")) << line;
    EXPECT_FALSE(line.starts_with("[2026-01-01")) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    if (line.find("Rogue\\x0A[2026-01-01 00:00:00.000] [t1] forged name\\x0D") != std::string::npos)
      ++escaped;
  }
  // The start failure and the error box, each naming the game.
  EXPECT_EQ(escaped, 2u) << log;
  EXPECT_NE(log.find("gone\\x0A[2026-01-01 00:00:00.000] [t1] forged path"), std::string::npos)
      << log;
}
#endif

}  // namespace
