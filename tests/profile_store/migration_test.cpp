/*
 * Checks how an installation's saves, settings and achievement unlocks are carried into the
 * current profile of the store. The fixture lays out one installation and one profile under a
 * temporary base; the tests add files on either side, run the migration and then compare folder
 * trees, the record file, the backup and the error text. The record left in the installation links
 * the two halves: the migration writes it on success, and the lookup of an installation's profile
 * reads it. Tests that depend on folder permissions run the same migration as another user and get
 * its result back as text.
 */
#include <gtest/gtest.h>

#include <functional>

#ifndef _WIN32
#include <sys/stat.h>

#include "../support/unprivileged.h"
#endif
#include "platform/environment.h"
#include "store_fixture.h"

namespace {

using namespace store_test;
using launcher::MigrationChoice;

// Sixteen characters long, which the length check on the backup folder's name relies on.
constexpr const char* kId = "0123456789ABCDEF";
// The %s is part of the text: the note file is expected to hold it unchanged, so the migration
// must write the note as given and not format it.
constexpr const char* kNote = "Copied into:\r\n%s\r\n";

// Reduces each path to its last two parts, so `ud_/B13EBABEBABEBABE/0000ABCD` becomes
// `B13EBABEBABEBABE/0000ABCD`. Sorting makes the comparison independent of the order in which the
// file system lists entries.
std::vector<std::string> Names(const std::vector<fs::path>& paths) {
  std::vector<std::string> names;
  for (const fs::path& p : paths)
    names.push_back(p.lexically_relative(p.parent_path().parent_path()).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

// A path's text as a TOML basic string holds it: each backslash (Windows'
// separator) doubled.
std::string TomlEscaped(const std::string& text) {
  // Covers backslashes alone, which is enough while the temporary path has no quotes or control
  // characters: TOML would need those escaped too.
  std::string escaped;
  for (const char c : text) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Every regular file below `folder` with its content, by relative path.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  // The iterator would throw on a missing folder; here that counts as a folder without files.
  if (!fs::exists(folder)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    // Empty folders leave no entry, so two trees compare equal when their files and contents
    // agree, whatever empty folders lie beside them.
    if (e.is_regular_file()) tree[e.path().lexically_relative(folder).string()] = ReadAll(e.path());
  }
  return tree;
}

// One installation (`ud_`) and one profile that store.toml names as current. Both start without
// saves, settings or unlocks, so a test states its whole starting point through the files it
// writes.
class InstallationMigration : public StoreTest {
 protected:
  // The base class goes first because the paths below are built on `base_` and `root_`.
  void SetUp() override {
    StoreTest::SetUp();
    ud_ = base_ / "userdata";
    fs::create_directories(ud_);
    profile_folder_ = AddProfile(kId, "Ada", 100, 100);
    // Migrate() dereferences the current profile, so the store has to name one that exists.
    WriteText(root_ / "store.toml", std::string("current = \"") + kId + "\"\n");
  }
  // Loads the store and lists the installation's files anew at each call, so whatever a test has
  // just written to disk takes part. There must be a current profile, as the pointer to it is not
  // checked here.
  launcher::MigrationResult Migrate(MigrationChoice choice, std::string_view note = kNote) {
    const launcher::ProfileStore store = launcher::LoadProfileStore();
    const launcher::MigrationFiles files = launcher::ListMigrationFiles(ud_);
    return launcher::MigrateInstallation(ud_, files, *launcher::FindCurrentProfile(store), choice,
                                         store, note);
  }
  // The installation, the profile and a backup keep saves under the same relative path, so one
  // helper serves all three when given the matching base.
  fs::path Saves(const fs::path& base) const { return base / "B13EBABEBABEBABE" / "3C710D2E"; }

  // The migration run as a user whom folder permissions bind (root reads,
  // writes and removes through them).
  struct MigrationOutcome {
    // False when the run as the other user gave no result; `error` then tells why that run failed.
    // When true, `ok` and `error` are those of the migration itself.
    bool ran = false;
    bool ok = false;
    std::string error;
  };
#ifndef _WIN32
  // The result comes back as one string: the first character is 1 or 0 for `ok`, the rest is the
  // error. For example `0read /x: denied` becomes ok = false with the error `read /x: denied`.
  MigrationOutcome MigrateUnprivileged(MigrationChoice choice) {
    const test_support::UnprivilegedRun run = test_support::RunUnprivileged(base_, [&] {
      const launcher::MigrationResult r = Migrate(choice);
      return std::string(r.ok ? "1" : "0") + r.error;
    });
    // The callback sends at least the one digit, so empty output means it did not finish. The
    // check also has to precede the access to `output[0]` below.
    if (!run.ok || run.output.empty()) return {false, false, run.problem};
    return {true, run.output[0] == '1', run.output.substr(1)};
  }
#endif

  // The installation's folder, the source of the migration.
  fs::path ud_;
  // The current profile's folder, the target of the migration.
  fs::path profile_folder_;
};

// Each entry below is either something the list must hold or a near miss that differs from it in
// one respect. One save folder, one settings folder and one unlock file are left in the end.
TEST_F(InstallationMigration, ListsOnlyTitleFoldersThatHoldFiles) {
  // Eight characters long like a title folder, but not all of them hex digits, so the length alone
  // does not qualify it.
  WriteText(ud_ / "B13EBABEBABEBABE" / "SAVEDATA" / "x.bin", "x");
  WriteText(ud_ / "cache" / "c.bin", "c");
  // Folders nested in folders without any file: 3C710D2E must not appear among the saves.
  fs::create_directories(Saves(ud_) / "empty" / "deeper");
  // The one save folder expected in the list. Its file lies one level down, so the search for
  // files has to go below the title folder itself.
  WriteText(ud_ / "B13EBABEBABEBABE" / "0000ABCD" / "a" / "slot.bin", "s");
  // A link (a junction elsewhere) never counts as the installation's folder.
  // Left out on Windows: Wine 8 makes neither symbolic links nor junctions.
  WriteText(base_ / "elsewhere" / "save.bin", "e");
#ifndef _WIN32
  // The link has a valid title name and its target holds a file, so being a link is the one reason
  // to leave it out.
  fs::create_directory_symlink(base_ / "elsewhere", ud_ / "B13EBABEBABEBABE" / "11111111");
#endif
  WriteText(ud_ / "3C710D2E" / "profile" / "User" / "settings.bin", "s");
  // A title's settings folder without files is left out, just as an empty save folder is.
  fs::create_directories(ud_ / "22222222" / "profile" / "User");
  // Another title's stem: on Windows names differing only in case are one.
  WriteText(ud_ / "achievements" / "4D5307E6.TOML", "");
  // The extension fits, but the stem is not a title id.
  WriteText(ud_ / "achievements" / "notes.toml", "");
  // A stem in lower case is accepted, and the listed path keeps the spelling found on disk.
  WriteText(ud_ / "achievements" / "3c710d2e.toml", "");
  // A folder whose name looks like an unlock file must not be taken for one.
  fs::create_directories(ud_ / "achievements" / "44444444.toml");

  const launcher::MigrationFiles files = launcher::ListMigrationFiles(ud_);
  EXPECT_EQ(Names(files.saves), (std::vector<std::string>{"B13EBABEBABEBABE/0000ABCD"}));
  // Stops here on a wrong count, since the next line reads the first element.
  ASSERT_EQ(files.settings.size(), 1u);
  EXPECT_EQ(files.settings[0], ud_ / "3C710D2E" / "profile" / "User");
  EXPECT_EQ(Names(files.achievements), (std::vector<std::string>{"achievements/3c710d2e.toml"}));
#ifndef _WIN32
  EXPECT_FALSE(launcher::FolderHoldsFiles(ud_ / "B13EBABEBABEBABE" / "11111111"));
#endif
  EXPECT_FALSE(launcher::FolderHoldsFiles(ud_ / "missing"));
  // An empty path stands for no installation and gives an empty list, not an error.
  EXPECT_TRUE(launcher::ListMigrationFiles({}).saves.empty());
}

// The plain case: the profile holds nothing yet, so there is no conflict and the choice passed to
// Migrate() has nothing to replace.
TEST_F(InstallationMigration, CopiesSavesAndSettingsAndWritesItsRecord) {
  WriteText(Saves(ud_) / "slot1" / "data.bin", "save one");
  WriteText(Saves(ud_) / "slot2.bin", std::string(100000, 's'));
  WriteText(ud_ / "3C710D2E" / "profile" / "User" / "settings.bin", "settings");
  const launcher::MigrationResult r = Migrate(MigrationChoice::kKeepInstallation);
  ASSERT_TRUE(r.ok) << r.error;
  // Counts the copied files: data.bin, slot2.bin and settings.bin. The record and the note, which
  // the migration writes itself, are not included.
  EXPECT_EQ(r.files, 3);
  EXPECT_EQ(Tree(Saves(profile_folder_)), Tree(Saves(ud_)));
  EXPECT_EQ(ReadAll(profile_folder_ / "3C710D2E" / "profile" / "settings.bin"), "settings");
  // The settings lose one folder level on the way: what lies in `profile/User` in the installation
  // goes straight into `profile` in the profile.
  EXPECT_FALSE(fs::exists(profile_folder_ / "3C710D2E" / "profile" / "User"));
  // Nothing in the profile was replaced, so no backup folder may appear.
  EXPECT_FALSE(fs::exists(root_ / "backups"));
  // The installation's own files stay as they were.
  EXPECT_EQ(ReadAll(Saves(ud_) / "slot1" / "data.bin"), "save one");

  const std::string record = ReadAll(ud_ / "profile_migration.toml");
  // The record's text up to the date, whose value changes with each run. The folder has to be
  // escaped because it stands in a quoted TOML string.
  const std::string head =
      "# This installation's saves, settings and achievements were copied into a profile of the "
      "launchers\n# (Lanternhub's profile_store.h); the game uses that profile's now. They stay "
      "here as they were.\nprofile = \"0123456789ABCDEF\"\nfolder = \"" +
      TomlEscaped(profile_folder_.string()) + "\"\ndate = ";
  EXPECT_EQ(record.substr(0, head.size()), head);
  EXPECT_NE(record.find("\nfiles = 3\n"), std::string::npos);
  // The three bytes in front are the UTF-8 byte order mark; the note follows with its %s and line
  // ends untouched.
  EXPECT_EQ(ReadAll(ud_ / "SAVES MOVED.txt"), std::string("\xEF\xBB\xBF") + kNote);
}

// A filetime of 0 means that the time is unknown, so it loses to a known one. Unlock 5 takes 100
// over 200 and 9 takes 60 over 70, while 8 takes 50 over 0, where a plain minimum would give 0.
// Unlocks 6 and 7 exist on one side each and are kept, 6 with its unknown time.
TEST_F(InstallationMigration, MergesUnlocksWithTheEarlierKnownTimeWinning) {
  WriteText(ud_ / "achievements" / "3C710D2E.toml",
            "[unlocked.5]\nfiletime = 100\n[unlocked.6]\nfiletime = 0\n"
            "[unlocked.8]\nfiletime = 50\n[unlocked.9]\nfiletime = 70\n");
  WriteText(profile_folder_ / "achievements" / "3C710D2E.toml",
            "[unlocked.5]\nfiletime = 200\n[unlocked.7]\nfiletime = 300\n"
            "[unlocked.8]\nfiletime = 0\n[unlocked.9]\nfiletime = 60\n");
  const launcher::MigrationResult r = Migrate(MigrationChoice::kKeepInstallation, "");
  ASSERT_TRUE(r.ok) << r.error;
  // The merged unlock file counts as one file, although the profile already had one of that name.
  EXPECT_EQ(r.files, 1);
  EXPECT_EQ(ReadAll(profile_folder_ / "achievements" / "3C710D2E.toml"),
            "# Achievement unlock state - managed by DiRAdod runtime\n\n"
            "[unlocked.5]\nfiletime = 100\n\n"
            "[unlocked.6]\nfiletime = 0\n\n"
            "[unlocked.7]\nfiletime = 300\n\n"
            "[unlocked.8]\nfiletime = 50\n\n"
            "[unlocked.9]\nfiletime = 60\n\n");
  // The empty note passed above means that no note file is written.
  EXPECT_FALSE(fs::exists(ud_ / "SAVES MOVED.txt"));
}

// Merging with a file that cannot be parsed would drop what it holds.
TEST_F(InstallationMigration, AnUnlockFileThatCannotBeReadStopsTheMigration) {
  // The table header lacks its closing bracket, so the parser rejects the whole file.
  const std::string broken = "[unlocked.5\nfiletime = 100\n";
  // Runs once with the broken file in the profile and once with it in the installation: both sides
  // are read for a merge, and either can stop it.
  for (const bool profile_side : {true, false}) {
    // Clears both sides, because the files of the first round would otherwise still be there in
    // the second with their roles swapped.
    fs::remove_all(ud_);
    fs::remove_all(profile_folder_ / "achievements");
    const fs::path own = profile_folder_ / "achievements" / "3C710D2E.toml";
    const fs::path theirs = ud_ / "achievements" / "3C710D2E.toml";
    WriteText(profile_side ? own : theirs, broken);
    WriteText(profile_side ? theirs : own, "[unlocked.6]\nfiletime = 1\n");
    const launcher::MigrationResult r = Migrate(MigrationChoice::kKeepInstallation);
    EXPECT_FALSE(r.ok);
    // The message must name the broken file and not its intact counterpart, so that the player
    // knows which one to mend.
    EXPECT_NE(r.error.find((profile_side ? own : theirs).string()), std::string::npos) << r.error;
    EXPECT_EQ(ReadAll(profile_side ? own : theirs), broken);
    EXPECT_EQ(ReadAll(profile_side ? theirs : own), "[unlocked.6]\nfiletime = 1\n");
    // Without a record the installation does not count as migrated, so the migration can be tried
    // again later.
    EXPECT_FALSE(fs::exists(ud_ / "profile_migration.toml"));
  }
}

// The conflict is one of folders, not of file names: new.bin and old.bin could lie side by side,
// yet the title's whole folder in the profile is left as it is.
TEST_F(InstallationMigration, KeepProfileLeavesAConflictingFolderAlone) {
  WriteText(Saves(ud_) / "new.bin", "installation");
  WriteText(Saves(profile_folder_) / "old.bin", "profile");
  const launcher::ProfileStore store = launcher::LoadProfileStore();
  // The question a caller can ask before choosing: does the profile already hold something for a
  // title the installation would bring?
  EXPECT_TRUE(launcher::ProfileHoldsMigrationFiles(*launcher::FindCurrentProfile(store),
                                                   launcher::ListMigrationFiles(ud_)));
  const launcher::MigrationResult r = Migrate(MigrationChoice::kKeepProfile);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.files, 0);
  EXPECT_EQ(Tree(Saves(profile_folder_)),
            (std::map<std::string, std::string>{{"old.bin", "profile"}}));
  EXPECT_FALSE(fs::exists(root_ / "backups"));
  // Keeping the profile's saves is a finished migration too, so the record is written although no
  // file was copied.
  EXPECT_TRUE(fs::exists(ud_ / "profile_migration.toml"));
}

// The title's folders are replaced as a whole and not mixed: old.bin has to be gone from the
// profile and present in the backup.
TEST_F(InstallationMigration, KeepInstallationBacksTheProfileUpThenReplacesIt) {
  WriteText(Saves(ud_) / "new.bin", "installation");
  WriteText(Saves(profile_folder_) / "old.bin", "profile");
  WriteText(ud_ / "3C710D2E" / "profile" / "User" / "settings.bin", "new settings");
  WriteText(profile_folder_ / "3C710D2E" / "profile" / "settings.bin", "old settings");
  const launcher::MigrationResult r = Migrate(MigrationChoice::kKeepInstallation);
  ASSERT_TRUE(r.ok) << r.error;
  // The two files copied from the installation; those moved into the backup do not add to the
  // count.
  EXPECT_EQ(r.files, 2);
  EXPECT_EQ(Tree(Saves(profile_folder_)),
            (std::map<std::string, std::string>{{"new.bin", "installation"}}));
  EXPECT_EQ(Tree(profile_folder_ / "3C710D2E" / "profile"),
            (std::map<std::string, std::string>{{"settings.bin", "new settings"}}));

  ASSERT_TRUE(fs::is_directory(root_ / "backups"));
  // The store is new for this test and one migration has run, so the first entry is the backup.
  const fs::path backup = fs::directory_iterator(root_ / "backups")->path();
  const std::string name = backup.filename().string();
  // The name is a time stamp, a space and the profile's id: 8 digits, a hyphen, 6 digits and the
  // space make 16 characters, and the id adds 16 more.
  EXPECT_EQ(name.size(), std::string("20240305-235930 ").size() + 16) << name;
  EXPECT_EQ(name.substr(8, 1), "-");
  // Position 15 follows 8 + 1 + 6 characters, so the rest must be the space and the id.
  EXPECT_EQ(name.substr(15), std::string(" ") + kId);
  // The backup repeats the profile's own layout, which is why Saves() works on it.
  EXPECT_EQ(Tree(Saves(backup)), (std::map<std::string, std::string>{{"old.bin", "profile"}}));
  EXPECT_EQ(ReadAll(backup / "3C710D2E" / "profile" / "settings.bin"), "old settings");
}

// Folders an ordinary user may not change or read, made with POSIX file
// modes (and run as another user than root): left out on Windows, whose
// access control lists these tests do not set.
#ifndef _WIN32
// What could not be removed would mix with the installation's saves.
TEST_F(InstallationMigration, AFailedRemovalOfTheOldSavesStops) {
  WriteText(Saves(ud_) / "new.bin", "installation");
  // Without write permission on this folder its file cannot be unlinked, so removing the tree
  // above it fails partway.
  const fs::path stuck = Saves(profile_folder_) / "stuck";
  WriteText(stuck / "old.bin", "profile");
  ::chmod(stuck.c_str(), 0555);
  const MigrationOutcome r = MigrateUnprivileged(MigrationChoice::kKeepInstallation);
  ::chmod(stuck.c_str(), 0755);
  // The mode was put back before this line because a failed assertion leaves the test at once, and
  // the folder must be removable during clean-up.
  ASSERT_TRUE(r.ran) << r.error;
  EXPECT_FALSE(r.ok);
  // `rfind` with position 0 tests for a prefix. What follows the colon is the system's own wording
  // and is not compared.
  EXPECT_EQ(r.error.rfind("remove " + Saves(profile_folder_).string() + ": ", 0), 0u) << r.error;
  // The copy must not start after a failed removal.
  EXPECT_FALSE(fs::exists(Saves(profile_folder_) / "new.bin"));
  EXPECT_EQ(ReadAll(stuck / "old.bin"), "profile");
  EXPECT_FALSE(fs::exists(ud_ / "profile_migration.toml"));
}

// A profile folder that cannot be looked into may hold saves: they are not
// copied over without a backup.
TEST_F(InstallationMigration, AProfileFolderThatCannotBeReadIsNotCopiedOver) {
  WriteText(Saves(ud_) / "new.bin", "installation");
  // This file is what is at stake: with mode 0 on its folder the migration cannot see it, and must
  // not take the folder for an empty one.
  WriteText(Saves(profile_folder_) / "old.bin", "profile");
  ::chmod(Saves(profile_folder_).c_str(), 0);
  const MigrationOutcome r = MigrateUnprivileged(MigrationChoice::kKeepInstallation);
  ::chmod(Saves(profile_folder_).c_str(), 0755);
  ASSERT_TRUE(r.ran) << r.error;
  EXPECT_FALSE(r.ok);
  // The failure is reported from the reading step, before anything is removed or copied.
  EXPECT_EQ(r.error.rfind("read " + Saves(profile_folder_).string() + ": ", 0), 0u) << r.error;
  EXPECT_EQ(Tree(Saves(profile_folder_)),
            (std::map<std::string, std::string>{{"old.bin", "profile"}}));
}
#endif

// Schema 2 marks the store as written by a newer launcher. The migration must refuse before it
// changes either side, so neither saves nor a record may appear.
TEST_F(InstallationMigration, ANewerStoreIsNotTouched) {
  WriteText(Saves(ud_) / "new.bin", "installation");
  WriteText(root_ / "store.toml", std::string("schema = 2\ncurrent = \"") + kId + "\"\n");
  const launcher::MigrationResult r = Migrate(MigrationChoice::kKeepInstallation);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "the profiles were saved by a newer launcher");
  EXPECT_FALSE(fs::exists(Saves(profile_folder_)));
  EXPECT_FALSE(fs::exists(ud_ / "profile_migration.toml"));
  // Reading still works.
  EXPECT_FALSE(launcher::ProfileForInstallation(ud_));
}

TEST_F(InstallationMigration, TheInstallationGetsTheCurrentProfileOnlyWhenNothingIsLeftBehind) {
  // Bo was used later than Ada, but store.toml names Ada, and that decides which profile is
  // current throughout this test.
  const fs::path other = AddProfile("FEDCBA9876543210", "Bo", 200, 200);
  // Nothing to migrate.
  auto found = launcher::ProfileForInstallation(ud_);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->folder, profile_folder_);
  EXPECT_EQ(found->name, "Ada");

  // Saves never migrated.
  WriteText(Saves(ud_) / "save.bin", "s");
  // Handing out the profile now would hide the saves that still lie in the installation, so there
  // is no answer until they are migrated.
  EXPECT_FALSE(launcher::ProfileForInstallation(ud_));

  // Migrated into the other profile: still the current one is used.
  WriteText(ud_ / "profile_migration.toml", "profile = \"FEDCBA9876543210\"\n");
  found = launcher::ProfileForInstallation(ud_);
  ASSERT_TRUE(found);
  // The record shows that nothing is left behind, provided its profile exists; it does not choose
  // the profile. The answer is the store's current one.
  EXPECT_EQ(found->folder, profile_folder_);

  // The record names a profile that is gone: not migrated any more.
  fs::remove_all(other);
  EXPECT_FALSE(launcher::ProfileForInstallation(ud_));
  // The record file is still there, so this shows that its presence is not enough: the id in it
  // must belong to a profile in the store.
  EXPECT_FALSE(launcher::InstallationMigrated(ud_, launcher::LoadProfileStore()));
}

TEST_F(InstallationMigration, NoStoreMeansNoProfileEvenForAnEmptyInstallation) {
  // Points the store at a folder that does not exist, overriding the one the fixture prepared.
  platform::SetEnvironmentValue("BRAKMOOR_FORGE_DIR", (base_ / "no store").string().c_str());
  EXPECT_FALSE(launcher::ProfileForInstallation(ud_));
}

// Each case starts from an exact copy, makes one change and expects either a match or an error
// that names the file concerned.
TEST_F(InstallationMigration, FolderCopyCheckFindsEveryDifference) {
  const fs::path a = base_ / "a", b = base_ / "b";
  // Large enough that a check reading in blocks needs several. With blocks of 64 KiB, for
  // instance, offset 140000 lies in the third, which runs from 131072 to 196607.
  std::string big(200000, 'x');
  WriteText(a / "big.bin", big);
  WriteText(a / "sub" / "small.bin", "small");
  std::string error;
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string failing;  // empty: the copy matches
  } const cases[] = {
      {"identical", [] {}, ""},
      {"a byte in the third block",
       [&] {
         // `a` is already on disk, so changing the string affects just the copy written next. The
         // size stays the same, which leaves the content as the one difference.
         big[140000] = 'y';
         WriteText(b / "big.bin", big);
       },
       (a / "big.bin").string()},
      {"sizes differ", [&] { WriteText(b / "sub" / "small.bin", "smaller"); },
       (a / "sub" / "small.bin").string()},
      {"counterpart missing", [&] { fs::remove(b / "sub" / "small.bin"); },
       (a / "sub" / "small.bin").string()},
  };
  for (const Case& c : cases) {
    // Removes the previous case's change; without a new copy a missing or altered file would carry
    // over into the next case.
    fs::remove_all(b);
    fs::copy(a, b, fs::copy_options::recursive);
    big[140000] = 'x';
    c.change();
    error.clear();
    const bool same = launcher::CheckFolderCopy(a, b, error);
    EXPECT_EQ(same, c.failing.empty()) << c.what;
    if (!c.failing.empty()) {
      // The path in the message is the one in the source folder, even where the copy is what
      // changed or is missing.
      EXPECT_EQ(error, "check " + c.failing + ": the copy differs") << c.what;
    }
  }
  // A source that cannot be walked has not been checked.
  EXPECT_FALSE(launcher::CheckFolderCopy(base_ / "missing", b, error));
  EXPECT_EQ(error.rfind("check " + (base_ / "missing").string() + ": ", 0), 0u) << error;
}

}  // namespace
