/*
 * Tests the records the profile store keeps for each game, in a folder under games named by the
 * title id in eight hex digits: game.toml, an icon and a published achievement list. It also
 * covers the folder copy and the check of title id names. The tests write through the launcher's
 * functions or place files by hand, then compare what is on disk or read back. The store is loaded
 * from root_, while sources and copies lie in base_. Setting newer_schema on a loaded store checks
 * that writes to it are refused.
 */
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

using namespace store_test;

class GameRecords : public StoreTest {};

// Lets a test give an icon's content as text; the bytes need not be a real image. An empty text
// gives an empty vector, which WriteGameIcon refuses.
std::vector<uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST_F(GameRecords, RecordsRoundTripAndReadersAcceptLowerCaseFolders) {
  launcher::ProfileStore store = launcher::LoadProfileStore();
  launcher::GameInfo info;
  info.title_id = 0x3C710D2E;
  info.name = "Velvance \"Emberline\"";
  info.accent = 0xFFC040;
  info.icon = "<path d=\"M1 2\"/>";
  info.launcher = "C:\\Games\\Velvance\\corvane-launcher";
  info.version = "0.2.0";
  info.seen = 1700000000;
  ASSERT_TRUE(launcher::WriteGameInfo(store, info));
  // The whole text is compared, so the order of keys and the escaping of quotes and backslashes
  // are fixed too. The accent is written in decimal: 0xFFC040 is 16760896. The title id is not in
  // the file, as the folder's name carries it.
  EXPECT_EQ(ReadAll(root_ / "games" / "3C710D2E" / "game.toml"),
            "# A game whose launcher ran: what the other launchers show of it.\n"
            "name = \"Velvance \\\"Emberline\\\"\"\n"
            "accent = 16760896\n"
            "icon = \"<path d=\\\"M1 2\\\"/>\"\n"
            "launcher = \"C:\\\\Games\\\\Velvance\\\\corvane-launcher\"\n"
            "version = \"0.2.0\"\n"
            "seen = 1700000000\n");

  WriteText(root_ / "games" / "0a0b0c0d" / "game.toml", "name = \"lower\"\naccent = 4294967551\n");
  WriteText(root_ / "games" / "0a0b0c0d" / "icon.png", "png");
  // This folder and the next two must be left out of the list: a name that is not a title id, a
  // game.toml that does not parse, and a folder without a game.toml.
  WriteText(root_ / "games" / "NOTATITLE" / "game.toml", "name = \"skipped\"\n");
  WriteText(root_ / "games" / "11111111" / "game.toml", "name = \n");
  fs::create_directories(root_ / "games" / "22222222" / "icon.png");  // a folder, not a file

  std::vector<launcher::GameInfo> games = launcher::ReadGameInfo(root_);
  // Sorted so that the checks below do not depend on the order in which the folders are read.
  std::sort(games.begin(), games.end(),
            [](const auto& a, const auto& b) { return a.title_id < b.title_id; });
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].title_id, 0x0A0B0C0Du);
  // The file holds 4294967551, which is 2^32 + 255; only the low part, 0xFF, is kept.
  EXPECT_EQ(games[0].accent, 0xFFu);
  // The path keeps the folder's spelling as found, in lower case, although the writer names its
  // folders in upper case.
  EXPECT_EQ(games[0].icon_file, root_ / "games" / "0a0b0c0d" / "icon.png");
  EXPECT_EQ(games[1].title_id, 0x3C710D2Eu);
  EXPECT_EQ(games[1].name, info.name);
  EXPECT_EQ(games[1].icon, info.icon);
  EXPECT_EQ(games[1].launcher, info.launcher);
  EXPECT_EQ(games[1].seen, info.seen);
  EXPECT_TRUE(games[1].icon_file.empty());
  EXPECT_EQ(games[1].folder, root_ / "games" / "3C710D2E");

  // Zero is no title id to the writer, so no record is made for it.
  info.title_id = 0;
  EXPECT_FALSE(launcher::WriteGameInfo(store, info));
}

TEST_F(GameRecords, AnIconIsWrittenOnlyWhenItChanges) {
  launcher::ProfileStore store = launcher::LoadProfileStore();
  const fs::path icon = root_ / "games" / "3C710D2E" / "icon.png";
  ASSERT_TRUE(launcher::WriteGameIcon(store, 0x3C710D2E, Bytes("first")));
  const auto written = fs::last_write_time(icon);
  // Set back an hour, so that a rewrite shows in the time even if it comes within the same tick of
  // the file clock.
  fs::last_write_time(icon, written - std::chrono::hours(1));
  ASSERT_TRUE(launcher::WriteGameIcon(store, 0x3C710D2E, Bytes("first")));
  EXPECT_EQ(fs::last_write_time(icon), written - std::chrono::hours(1));
  ASSERT_TRUE(launcher::WriteGameIcon(store, 0x3C710D2E, Bytes("second")));
  EXPECT_EQ(ReadAll(icon), "second");
  EXPECT_FALSE(launcher::WriteGameIcon(store, 0x3C710D2E, Bytes("")));
  EXPECT_FALSE(launcher::WriteGameIcon(store, 0, Bytes("x")));
  store.newer_schema = true;
  EXPECT_FALSE(launcher::WriteGameIcon(store, 0x3C710D2E, Bytes("third")));
  // Neither the empty icon nor the store with a newer schema has touched the file.
  EXPECT_EQ(ReadAll(icon), "second");
}

TEST_F(GameRecords, PublishingCopiesIconsThenTheListAndOnlyWhenNewer) {
  launcher::ProfileStore store = launcher::LoadProfileStore();
  const fs::path source = base_ / "userdata" / "achievements";
  WriteText(source / "3C710D2E.info.toml", "achievements = []\n");
  WriteText(source / "3C710D2E" / "icons" / "1.png", "icon1");
  WriteText(source / "3C710D2E" / "title.png", "title");
  const fs::path target = launcher::GameAchievementsFolder(store, 0x3C710D2E);
  EXPECT_EQ(target, root_ / "games" / "3C710D2E" / "achievements");

  ASSERT_TRUE(launcher::PublishAchievementList(store, 0x3C710D2E, source));
  EXPECT_EQ(ReadAll(target / "3C710D2E.info.toml"), "achievements = []\n");
  EXPECT_EQ(ReadAll(target / "3C710D2E" / "icons" / "1.png"), "icon1");
  EXPECT_EQ(ReadAll(target / "3C710D2E" / "title.png"), "title");

  // The published list is as new as the source: nothing is copied.
  WriteText(source / "3C710D2E" / "title.png", "changed");
  // Makes the two times exactly equal, the edge case: equal counts as up to date.
  fs::last_write_time(source / "3C710D2E.info.toml",
                      fs::last_write_time(target / "3C710D2E.info.toml"));
  ASSERT_TRUE(launcher::PublishAchievementList(store, 0x3C710D2E, source));
  // The picture did change in the source, yet the old one stays: the time of the list decides, not
  // the times of the pictures.
  EXPECT_EQ(ReadAll(target / "3C710D2E" / "title.png"), "title");

  // A newer source is copied again.
  fs::last_write_time(target / "3C710D2E.info.toml",
                      fs::last_write_time(source / "3C710D2E.info.toml") - std::chrono::hours(1));
  ASSERT_TRUE(launcher::PublishAchievementList(store, 0x3C710D2E, source));
  EXPECT_EQ(ReadAll(target / "3C710D2E" / "title.png"), "changed");

  // The source folder has no list for this title, which is a failure and not an empty success.
  EXPECT_FALSE(launcher::PublishAchievementList(store, 0x12345678, source));
  store.newer_schema = true;
  EXPECT_FALSE(launcher::PublishAchievementList(store, 0x3C710D2E, source));
}

TEST_F(GameRecords, PublishingAListWithoutIconsCopiesTheListAlone) {
  launcher::ProfileStore store = launcher::LoadProfileStore();
  const fs::path source = base_ / "achievements";
  WriteText(source / "3C710D2E.info.toml", "x = 1\n");
  ASSERT_TRUE(launcher::PublishAchievementList(store, 0x3C710D2E, source));
  const fs::path target = launcher::GameAchievementsFolder(store, 0x3C710D2E);
  EXPECT_EQ(ReadAll(target / "3C710D2E.info.toml"), "x = 1\n");
  // A missing picture folder in the source is no failure, and no empty one is made in its place.
  EXPECT_FALSE(fs::exists(target / "3C710D2E"));
}

TEST_F(GameRecords, CopyFolderCountsFilesAndNamesWhatFailed) {
  const fs::path source = base_ / "src";
  WriteText(source / "a.bin", "a");
  WriteText(source / "deep" / "er" / "b.bin", "b");
  fs::create_directories(source / "empty");
  // A linked folder is not followed.  Left out on Windows, where only a
  // privileged user may make a symbolic link (and Wine has none).
#ifndef _WIN32
  fs::create_directory_symlink(base_ / "elsewhere", source / "linked");
#endif
  // Gives the link something to lead to before the copy runs. Following it would add a third file
  // to the count and make dst/linked.
  WriteText(base_ / "elsewhere" / "c.bin", "c");
  int32_t copied = 5;
  std::string error;
  ASSERT_TRUE(launcher::CopyFolder(source, base_ / "dst", copied, error)) << error;
  // The count is added to, not set: it starts at 5, and a.bin and b.bin make it 7. Folders do not
  // count, not even the empty one, which is still created.
  EXPECT_EQ(copied, 7);
  EXPECT_EQ(ReadAll(base_ / "dst" / "deep" / "er" / "b.bin"), "b");
  EXPECT_TRUE(fs::is_directory(base_ / "dst" / "empty"));
  EXPECT_FALSE(fs::exists(base_ / "dst" / "linked"));

  EXPECT_FALSE(launcher::CopyFolder(base_ / "missing", base_ / "dst2", copied, error));
  // The message starts with the path that failed; what follows the colon is not compared.
  EXPECT_EQ(error.rfind((base_ / "missing").string() + ": ", 0), 0u) << error;

  // A file in the way of a target folder.
  WriteText(base_ / "dst3" / "deep", "in the way");
  // The source holds deep/er/b.bin, so the copy needs a folder at dst3/deep, where a file now
  // stands.
  EXPECT_FALSE(launcher::CopyFolder(source, base_ / "dst3", copied, error));
  EXPECT_FALSE(error.empty());
}

TEST(TitleIdName, IsExactlyEightHexDigits) {
  struct Case {
    const char* name;
    bool ok;
  } const cases[] = {{"3C710D2E", true}, {"3c710d2e", true},   {"00000000", true},
                     {"3C710D2", false}, {"3C710D2E0", false}, {"3C710D2G", false},
                     {"", false},        {"3C71 D2E", false}};
  // Only the form is checked: eight zeros pass here, though the writers refuse title id 0.
  // "3C710D2G" and "3C71 D2E" have the right length, so they fail by a single character, and the
  // seven and nine digit names fail by length alone.
  for (const Case& c : cases)
    EXPECT_EQ(launcher::IsTitleIdName(c.name), c.ok) << c.name;
}

}  // namespace
