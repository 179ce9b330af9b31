/*
 * Checks how an AchievementManager exports its list, unlocks entries and reads the unlocks back.
 * The fixture gives each test its own temporary folder and a manager already loaded with two
 * sample achievements. Results are judged from outside: by parsing the written TOML, by reading
 * the icon file, by collecting callback events, or by loading the same unlock file into a second
 * manager.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <toml++/toml.h>
#include <filesystem>
#include <string>
#include <vector>

#include "duv/achievements.h"
#include "platform/files.h"

namespace duv::kernel {
namespace {

// The first entry fills the optional fields and the second leaves most of them out, so one list
// covers both the written and the omitted case.
std::vector<Achievement> TwoAchievements() {
  Achievement first;
  first.id = 1;
  first.gamerscore = 10;
  first.flags = 0x20;
  first.label = {{"en", "First"}, {"de", "Erste"}};
  first.description = {{"en", "Played once"}};
  first.unachieved_description = {{"en", "Play once"}};
  first.icon_png = {0x89, 'P', 'N', 'G'};
  Achievement second;
  second.id = 2;
  second.gamerscore = 30;
  second.label = {{"en", "Second"}};
  return {first, second};
}

class AchievementManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel test runs out of each other's folders.
    root_ = std::filesystem::temp_directory_path() /
            ("duv_achievements_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    manager_.SetTitleAchievements(0x3C710D2E, "en", TwoAchievements());
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
  AchievementManager manager_;
};

TEST_F(AchievementManagerTest, InfoFileHoldsTheListAndIcons) {
  std::string error;
  ASSERT_TRUE(manager_.WriteInfoFile(root_ / "achievements", &error)) << error;
  toml::table info = toml::parse_file((root_ / "achievements" / "3C710D2E.info.toml").string());
  EXPECT_EQ(info["default_language"].value_or(std::string()), "en");
  const toml::array* list = info["achievements"].as_array();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  // The pointer from as_table() is dereferenced unchecked, so the size assertion above has to come
  // first.
  const toml::table& first = *list->get(0)->as_table();
  EXPECT_EQ(first["id"].value_or(0), 1);
  EXPECT_EQ(first["gamerscore"].value_or(0), 10);
  EXPECT_EQ(first["flags"].value_or(0), 0x20);
  EXPECT_EQ(first["label"]["de"].value_or(std::string()), "Erste");
  EXPECT_EQ(first["unachieved_description"]["en"].value_or(std::string()), "Play once");
  // The icon path is relative to the folder of the info file, which is where the read below finds
  // it.
  EXPECT_EQ(first["icon"].value_or(std::string()), "3C710D2E/1.png");
  std::vector<uint8_t> icon;
  ASSERT_TRUE(platform::ReadFile(root_ / "achievements" / "3C710D2E" / "1.png", icon).ok);
  EXPECT_EQ(icon, TwoAchievements()[0].icon_png);
  // The second achievement has no icon bytes, so its key is left out rather than written empty.
  EXPECT_FALSE((*list->get(1)->as_table()).contains("icon"));
}

TEST_F(AchievementManagerTest, UnlocksNotifyOnceAndPersist) {
  auto unlock_file = root_ / "profile" / "achievements" / "3C710D2E.toml";
  ASSERT_TRUE(manager_.UseUnlockFile(unlock_file));  // missing: nothing unlocked
  std::vector<AchievementEvent> events;
  // The callback holds a reference to events, so the vector has to outlive the registration.
  uint64_t id = manager_.RegisterNotificationCallback(
      [&](const AchievementEvent& e) { events.push_back(e); });
  ASSERT_NE(id, 0u);

  EXPECT_TRUE(manager_.Unlock(2, 133000000000000000));
  EXPECT_FALSE(manager_.Unlock(2));   // already unlocked
  EXPECT_FALSE(manager_.Unlock(99));  // unknown
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].title_id, 0x3C710D2Eu);
  EXPECT_EQ(events[0].achievement.id, 2u);
  EXPECT_EQ(events[0].achievement.unlocked, 133000000000000000);

  EXPECT_TRUE(manager_.UnregisterCallback(id));
  EXPECT_FALSE(manager_.UnregisterCallback(id));
  // Unlocking still succeeds without a listener; only the event count stays at 1.
  EXPECT_TRUE(manager_.Unlock(1));
  EXPECT_EQ(events.size(), 1u);

  // A second manager gets the same list but shares no state with the first, so its unlock times
  // can only come from the file.
  AchievementManager reloaded;
  reloaded.SetTitleAchievements(0x3C710D2E, "en", TwoAchievements());
  ASSERT_TRUE(reloaded.UseUnlockFile(unlock_file));
  auto list = reloaded.achievements();
  EXPECT_GT(list[0].unlocked, 133000000000000000);  // now
  EXPECT_EQ(list[1].unlocked, 133000000000000000);
}

TEST_F(AchievementManagerTest, UnlockFileWithoutTimesAndDamagedFiles) {
  auto unlock_file = root_ / "3C710D2E.toml";
  // Entry 1 is an empty table with no time. It must still count as unlocked, hence the 1 below,
  // while 0 means locked.
  ASSERT_TRUE(platform::ReplaceFileAtomically(unlock_file, "[unlocked]\n1 = {}\n").ok);
  ASSERT_TRUE(manager_.UseUnlockFile(unlock_file));
  EXPECT_EQ(manager_.achievements()[0].unlocked, 1);  // unlocked, time unknown
  EXPECT_EQ(manager_.achievements()[1].unlocked, 0);
  // The missing bracket makes this invalid TOML, which is reported as a failure, unlike a missing
  // file.
  ASSERT_TRUE(platform::ReplaceFileAtomically(unlock_file, "[unlocked\n").ok);
  AchievementManager other;
  other.SetTitleAchievements(1, "", TwoAchievements());
  EXPECT_FALSE(other.UseUnlockFile(unlock_file));
  EXPECT_EQ(other.default_language(), "en");
}

}  // namespace
}  // namespace duv::kernel
