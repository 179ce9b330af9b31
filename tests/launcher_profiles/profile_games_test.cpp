/*
 * Checks what ReadProfileGames gathers from a store on disk: the games in display order, and for
 * the current profile the achievements, time played and icons, plus a gamerscore for each profile.
 * Each test fills a fresh folder through the fixture's helpers, which write game records,
 * achievement lists and unlock files, and then reads it all back in one call. Profiles must be
 * added before their unlocks, and the profile added last is the current one, so the order of the
 * AddProfile calls decides whose data the games carry. The sums over the games, SumProfileTotals
 * and ComputePlayStats, are checked on the result of such a read.
 */
#include "launcher/profiles/profile_games.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "platform/environment.h"
#include "platform/image.h"
#include "platform/process.h"
#include "profile_store/profile_store.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;

// The stream is a temporary that closes at the end of its statement, so the text is on disk when
// this returns. Binary mode keeps line feeds as they are on Windows, and an existing file is
// replaced, not extended.
void WriteText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A store on disk under a folder of the test's own.
class ProfileGames : public ::testing::Test {
 protected:
  // The process id and the test's name keep tests that run at the same time out of each other's
  // folders. Whatever an earlier run with the same name left behind is removed first, since old
  // games would change the counts. The data home is pointed into the same folder for code that
  // looks it up in the environment.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    base_ = fs::temp_directory_path() /
            ("corvane-profile-games-" + std::to_string(platform::CurrentProcessId()) + "-" +
             info->name());
    fs::remove_all(base_);
    store_.root = base_ / "store";
    platform::SetEnvironmentValue("XDG_DATA_HOME", (base_ / "data").string().c_str());
  }
  void TearDown() override { fs::remove_all(base_); }

  // The reference is to the profile that CreateProfile returned from the store. Tests that add a
  // further profile copy the id or folder they need first, and so do not rely on the reference
  // staying valid. It checks with EXPECT because ASSERT needs a function that returns nothing.
  PlayerProfile& AddProfile(const char* name) {
    PlayerProfile* profile = CreateProfile(store_, name, "fox", 0, kLauncherWriterVersion);
    EXPECT_NE(profile, nullptr);
    return *profile;
  }
  // A failed ASSERT here leaves only this helper; the calling test goes on with one game fewer.
  void AddGame(uint32_t title_id, int64_t seen, const fs::path& launcher = {}) {
    GameInfo info;
    info.title_id = title_id;
    info.name = TitleIdText(title_id);
    info.seen = seen;
    info.launcher = launcher;
    ASSERT_TRUE(WriteGameInfo(store_, info));
  }
  // A list of achievements with these gamerscores, ids 1, 2, 3 ...
  void AddList(uint32_t title_id, std::initializer_list<int> scores) {
    std::string text;
    int id = 1;
    for (int score : scores)
      text += "[[achievements]]\nid = " + std::to_string(id++) +
              "\ngamerscore = " + std::to_string(score) + "\n";
    WriteText(GameAchievementsFolder(store_, title_id) / (TitleIdText(title_id) + ".info.toml"),
              text);
  }
  // The file is written anew on each call, so all ids that a profile unlocked in a game must go
  // into one call. Ids are not compared with the game's list, which lets a test unlock an id that
  // the list does not have.
  void Unlock(const PlayerProfile& profile, uint32_t title_id, std::initializer_list<int> ids) {
    std::string text;
    for (int id : ids)
      text += "[unlocked." + std::to_string(id) + "]\nfiletime = 133000000000000000\n";
    WriteText(ProfileAchievementsFile(profile, title_id), text);
  }
  std::vector<uint32_t> TitleIds(const ProfileGamesRead& read) const {
    std::vector<uint32_t> ids;
    for (const ProfileGame& game : read.games)
      ids.push_back(game.info.title_id);
    return ids;
  }

  fs::path base_;
  ProfileStore store_;
};

// Whether a record holds textures of its icons.
template <typename T>
constexpr bool kHoldsTextures = requires(T game) {
  // Since T is a template parameter, a member that the type does not have makes the requires
  // expression false instead of stopping the compilation.
  game.icon_texture;
}
|| requires(T game) {
  game.achievement_icons;
};

// The expected order is this game (0), then 300, the two at 200, 100 and -5. This game would come
// fifth by its time alone, so its first place can only come from its title id.
TEST_F(ProfileGames, ThisGameComesFirstThenTheNewestSeenInStoreOrderOnTies) {
  AddProfile("Ann");
  AddGame(0x11111111, 100);
  AddGame(kGameTitleId, 0);  // never seen, still first
  AddGame(0x22222222, 300);
  AddGame(0x33333333, 200);
  AddGame(0x44444444, 200);
  AddGame(0x55555555, -5);
  const ProfileGamesRead read = ReadProfileGames(store_, 1);
  ASSERT_EQ(read.games.size(), 6u);
  EXPECT_TRUE(read.games[0].own_title);
  EXPECT_EQ(read.games[0].info.title_id, kGameTitleId);
  EXPECT_EQ(read.games[1].info.title_id, 0x22222222u);
  EXPECT_EQ(read.games[4].info.title_id, 0x11111111u);
  EXPECT_EQ(read.games[5].info.title_id, 0x55555555u);  // a negative seen sorts last
  for (size_t i = 1; i < 6; ++i)
    EXPECT_FALSE(read.games[i].own_title);

  // The two seen at 200 keep the order in which the store lists them.
  std::vector<uint32_t> store_order;
  // The expected order is read from the store rather than written down, so the test holds
  // whichever of the two the store lists first.
  for (const GameInfo& info : ReadGameInfo(store_.root))
    if (info.seen == 200) store_order.push_back(info.title_id);
  EXPECT_EQ((std::vector<uint32_t>{read.games[2].info.title_id, read.games[3].info.title_id}),
            store_order);
}

// Links are followed: one to an existing file counts as present, one whose target was never
// created does not. An empty path, a folder and a path to nothing all read as not present, and the
// game itself is still listed.
TEST_F(ProfileGames, ALauncherIsPresentOnlyAsAnExistingRegularFile) {
  AddProfile("Ann");
  const fs::path file = base_ / "launchers" / "a launcher";
  WriteText(file, "#!/bin/sh\n");
  struct Case {
    uint32_t title_id;
    fs::path launcher;
    bool present;
  };
  std::vector<Case> cases = {
      {0x10000001, file, true},
      {0x10000003, base_ / "launchers", false},  // a folder
      {0x10000005, base_ / "launchers" / "missing", false},
      {0x10000006, {}, false},
  };
  // Left out on Windows, where only a privileged user may make a symbolic
  // link (and Wine has none).
#ifndef _WIN32
  const fs::path link = base_ / "launchers" / "link";
  fs::create_symlink(file, link);
  const fs::path dangling = base_ / "launchers" / "dangling";
  fs::create_symlink(base_ / "launchers" / "gone", dangling);
  cases.push_back({0x10000002, link, true});
  cases.push_back({0x10000004, dangling, false});
#endif
  // Runs after the links were added to the cases, so that they get games too.
  for (const auto& c : cases)
    AddGame(c.title_id, 0, c.launcher);
  const ProfileGamesRead read = ReadProfileGames(store_, 1);
  ASSERT_EQ(read.games.size(), cases.size());
  for (const auto& c : cases) {
    // All these games were seen at 0, so their order is left to the store and each is looked up by
    // its title id.
    const auto found = std::find_if(read.games.begin(), read.games.end(),
                                    [&](const auto& g) { return g.info.title_id == c.title_id; });
    ASSERT_NE(found, read.games.end());
    EXPECT_EQ(found->launcher_present, c.present) << c.launcher;
  }
}

// The scores are kept for all profiles while the games carry only the current one's unlocks. Ann
// gets 10 + 30 from the first game and 50 from the second, 90 in all; her id 99 and her unlocks in
// the game without a list add nothing. Bea gets 5 and Cid 20.
TEST_F(ProfileGames, EachProfilesGamerscoreCountsOnlyListedAchievementsItUnlocked) {
  const std::string ann = AddProfile("Ann").id;
  const std::string bea = AddProfile("Bea").id;
  const std::string cid = AddProfile("Cid").id;  // current: made last
  ASSERT_EQ(store_.current, cid);
  AddGame(0xAAAAAAAA, 10);
  AddGame(0xBBBBBBBB, 20);
  AddGame(0xCCCCCCCC, 30);  // no list
  AddList(0xAAAAAAAA, {10, 20, 30});
  AddList(0xBBBBBBBB, {5, 50});
  // Profiles are looked up by id here, because Ann's and Bea's references were made before later
  // profiles were added.
  Unlock(*FindProfile(store_, ann), 0xAAAAAAAA, {1, 3, 99});  // 99 is not in the list
  Unlock(*FindProfile(store_, ann), 0xBBBBBBBB, {2});
  Unlock(*FindProfile(store_, ann), 0xCCCCCCCC, {1, 2});  // a game without a list adds nothing
  Unlock(*FindProfile(store_, bea), 0xBBBBBBBB, {1});
  Unlock(*FindProfile(store_, cid), 0xAAAAAAAA, {2});

  const ProfileGamesRead read = ReadProfileGames(store_, 1);
  EXPECT_EQ(read.gamerscore_by_profile,
            (std::map<std::string, int64_t>{{ann, 90}, {bea, 5}, {cid, 20}}));
  // The lists carry the current profile's unlocks.
  ASSERT_EQ(read.games.size(), 3u);
  // The newest seen comes first, and the indexes below rely on it: 0 is the game without a list, 1
  // the one with scores 5 and 50, 2 the one with 10, 20 and 30.
  EXPECT_EQ(TitleIds(read), (std::vector<uint32_t>{0xCCCCCCCC, 0xBBBBBBBB, 0xAAAAAAAA}));
  EXPECT_FALSE(read.games[0].achievements);
  ASSERT_TRUE(read.games[2].achievements);
  EXPECT_EQ(read.games[2].achievements->unlocked_count, 1u);
  EXPECT_EQ(read.games[2].achievements->unlocked_score, 20u);
  // Ann and Bea both unlocked something in this game, but Cid is current and did not.
  EXPECT_EQ(read.games[1].achievements->unlocked_count, 0u);

  // The totals are the current profile's: five achievements from lists of 3 and 2, worth 60 + 55 =
  // 115, of which one worth 20 is unlocked. The game without a list still counts as a game.
  const ProfileTotals totals = SumProfileTotals(read.games);
  EXPECT_EQ(totals, (ProfileTotals{.unlocked = 1,
                                   .achievements = 5,
                                   .gamerscore = 20,
                                   .gamerscore_total = 115,
                                   .games = 3}));
}

// A profile without unlocks has an entry of zero, so looking it up by id finds a score instead of
// nothing.
TEST_F(ProfileGames, AStoreWithoutGamesStillScoresEveryProfileZero) {
  const std::string ann = AddProfile("Ann").id;
  const std::string bea = AddProfile("Bea").id;
  const ProfileGamesRead read = ReadProfileGames(store_, 1);
  EXPECT_TRUE(read.games.empty());
  EXPECT_EQ(read.gamerscore_by_profile, (std::map<std::string, int64_t>{{ann, 0}, {bea, 0}}));
  EXPECT_EQ(SumProfileTotals(read.games), ProfileTotals{});
}

// Not even this game is listed, and Ann has no entry, unlike the zero she would get with a current
// profile.
TEST_F(ProfileGames, WithoutACurrentProfileNothingIsRead) {
  AddProfile("Ann");
  AddGame(kGameTitleId, 1);
  store_.current.clear();
  const ProfileGamesRead read = ReadProfileGames(store_, 1);
  EXPECT_TRUE(read.games.empty());
  EXPECT_TRUE(read.gamerscore_by_profile.empty());
}

TEST_F(ProfileGames, TimePlayedAndTheIconAreTheCurrentProfilesAndTheGamesOwn) {
  PlayerProfile& ann = AddProfile("Ann");
  // Copied before Bea is added, so that it does not depend on Ann's reference afterwards.
  const fs::path ann_folder = ann.folder;
  PlayerProfile& bea = AddProfile("Bea");  // current
  AddGame(kGameTitleId, 1);
  AddGame(0x12345678, 2);
  // 2025-03-10 12:00 UTC, 90 s; Ann's time is not Bea's.
  ASSERT_TRUE(AddTimePlayed(bea.folder, kGameTitleId, 1741608000, 1741608090, true));
  ASSERT_TRUE(AddTimePlayed(ann_folder, 0x12345678, 1741608000, 1741609000, true));
  platform::RgbaPixels icon;
  icon.width = 2;
  icon.height = 3;
  // Four bytes a pixel, 24 in all. The alpha is 200 as well, not opaque, so the comparison below
  // also shows that the alpha survives the PNG, which is lossless.
  icon.pixels.assign(2 * 3 * 4, 200);
  const std::vector<uint8_t> png = platform::EncodePngRgba(icon);
  ASSERT_TRUE(WriteGameIcon(store_, 0x12345678, png));

  const ProfileGamesRead read = ReadProfileGames(store_, 1);
  // This game is first although it was seen earlier (1 against 2), so index 0 has Bea's 90
  // seconds. The other game has 1,000 seconds in Ann's folder and must show 0 for Bea, while its
  // icon belongs to the store and is there for whoever is current.
  ASSERT_EQ(read.games.size(), 2u);
  EXPECT_EQ(read.games[0].time_played.seconds, 90);
  EXPECT_EQ(read.games[0].time_played.sessions, 1);
  EXPECT_FALSE(read.games[0].icon_pixels);
  EXPECT_EQ(read.games[1].time_played.seconds, 0);
  ASSERT_TRUE(read.games[1].icon_pixels);
  EXPECT_EQ(read.games[1].icon_pixels->width, 2u);
  EXPECT_EQ(read.games[1].icon_pixels->height, 3u);
  EXPECT_EQ(read.games[1].icon_pixels->pixels, icon.pixels);
  // The read hands out pixels only: a game's record holds no texture.
  static_assert(!kHoldsTextures<ProfileGame>);

  // The total and the count of games do not depend on today, so day 0 will do. The game with zero
  // seconds is not counted.
  const PlayStats stats = ComputePlayStats(std::span<const ProfileGame>(read.games), 0);
  EXPECT_EQ(stats.total_seconds, 90);
  EXPECT_EQ(stats.games_played, 1u);
}

}  // namespace
