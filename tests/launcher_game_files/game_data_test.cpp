/*
 * Checks how the launcher looks for a folder of game data, decides whether such data is present,
 * and measures free disk space. The tests lay out entries below the fixture's dir_ and hand that
 * folder to the functions, so the outcome rests on what was created there and on the option or
 * command line passed in.
 */
#include <gtest/gtest.h>

#include "launcher/game_files/game_data.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

using GameDataFolder = TempFolderTest;

TEST_F(GameDataFolder, AssetsCountOnlyWithDefaultXex) {
  EXPECT_TRUE(launcher::FindGameDataRoot(dir_).empty());
  fs::create_directories(dir_ / "assets" / "media");
  EXPECT_TRUE(launcher::FindGameDataRoot(dir_).empty());
  EXPECT_FALSE(launcher::GameDataPresent(dir_, "corvane-launcher"));

  // Any kind of entry named default.xex counts, a folder too.
  fs::create_directory(dir_ / "assets" / "default.xex");
  EXPECT_EQ(launcher::FindGameDataRoot(dir_), dir_ / "assets");
  EXPECT_TRUE(launcher::GameDataPresent(dir_, "corvane-launcher"));
}

TEST_F(GameDataFolder, GameDataRootOptionIsTakenAsGiven) {
  EXPECT_EQ(launcher::FindGameDataRoot(dir_, "/games/disc"), fs::path("/games/disc"));
  WriteFile(dir_ / "assets" / "default.xex", "XEX2");
  // The given root wins over the assets folder that now qualifies, and it comes back without
  // having been created here.
  EXPECT_EQ(launcher::FindGameDataRoot(dir_, "/games/disc"), fs::path("/games/disc"));
  // An empty option counts as none, so the search in the folder runs again.
  EXPECT_EQ(launcher::FindGameDataRoot(dir_, {}), dir_ / "assets");
}

TEST_F(GameDataFolder, CommandLineMentionOfGameDataRootSkipsTheSetup) {
  // The option is looked for as plain text: an empty value counts, and so does a folder name in
  // the program's path, but capitals or hyphens in place of underscores do not.
  const struct {
    const char* command_line;
    bool present;
  } cases[] = {
      {"corvane-launcher", false},
      {"corvane-launcher --game_data_root=", true},
      {"corvane-launcher --game_data_root=/mnt/disc --launcher_first_run", true},
      {"/opt/--game_data_root/corvane-launcher", true},
      {"corvane-launcher --GAME_DATA_ROOT=/mnt/disc", false},
      {"corvane-launcher --game-data-root=/mnt/disc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher::GameDataPresent(dir_, c.command_line), c.present) << c.command_line;
  }
}

TEST_F(GameDataFolder, FreeDiskSpace) {
  EXPECT_EQ(launcher::FreeDiskSpace(dir_ / "missing"), 0u);
  EXPECT_GT(launcher::FreeDiskSpace(dir_), 0u);
}

}  // namespace
