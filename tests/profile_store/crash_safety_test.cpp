#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <regex>

#include "../support/build_folder.h"
#include "../support/wait.h"
#include "platform/process.h"
#include "profile_store/store_files.h"
#include "store_fixture.h"

namespace {

using namespace store_test;
using namespace std::chrono_literals;

constexpr const char* kId = "0123456789ABCDEF";
// The exit code of a process ended by platform::KillProcess.
#ifdef _WIN32
constexpr int kKilled = 1;
#else
constexpr int kKilled = 128 + SIGKILL;
#endif

class CrashSafety : public StoreTest {};

// A writer killed at random moments while it rewrites the store: every file
// is afterwards the old version or the new one, whole, and parses.
TEST_F(CrashSafety, AKilledWriterLeavesEveryFileOldOrNew) {
  const fs::path writer =
      test_support::BinFolder() / "tests" / platform::ProgramFileName("profile_store_writer");
  ASSERT_TRUE(fs::exists(writer)) << writer;
  const fs::path profile = AddProfile(kId, "gen 0", 1, 0);
  launcher::ProfileStore store = launcher::LoadProfileStore();
  // Generation 0 is written as the writer writes every later one, so that
  // whichever generation a file holds, it has the same form.
  launcher::PlayerProfile* first = launcher::FindProfile(store, kId);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(launcher::WriteProfileToml(store, *first));
  ASSERT_TRUE(launcher::WriteStoreToml(store, "gen-0"));
  launcher::GameInfo info;
  info.title_id = 0x3C710D2E;
  info.name = "gen 0";
  ASSERT_TRUE(launcher::WriteGameInfo(store, info));

  const fs::path played_file = launcher::ProfileTimePlayedFile(profile, 0x3C710D2E);
  const std::regex generation("gen[ -][0-9]+");
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_ms(1, 40);
  int64_t seconds_before = 0;
  int killed = 0;
  const auto seconds_played = [&] {
    return fs::exists(played_file) ? launcher::ReadTimePlayed(played_file).seconds : 0;
  };
  for (int run = 0; run < 100; ++run) {
    if (run % 10 == 9) {
      // Every tenth run gets through a whole generation, however busy the
      // machine, and is killed after it.
      const int64_t before = seconds_played();
      platform::StartResult started = platform::StartProcess(writer, {root_.string(), kId});
      ASSERT_TRUE(started.ok) << started.message;
      EXPECT_TRUE(test_support::WaitFor([&] { return seconds_played() > before; }))
          << "the writer wrote no generation";
      platform::KillProcess(started.process);
      const platform::WaitResult ended =
          platform::WaitForProcess(started.process, std::chrono::seconds(60));
      ASSERT_EQ(ended.exit_code, kKilled) << "the writer stopped by itself";
    } else {
      // Mostly short runs, killed early in their writes.
      const auto run_time = std::chrono::milliseconds(delay_ms(random));
      const platform::RunResult r =
          platform::RunProcess(writer, {root_.string(), kId}, {}, run_time);
      ASSERT_TRUE(r.started) << r.message;
      ASSERT_TRUE(r.timed_out) << "the writer stopped by itself with " << r.exit_code;
    }
    ++killed;

    const auto store_toml = launcher::ReadTomlFile(root_ / "store.toml");
    ASSERT_TRUE(store_toml) << "run " << run;
    EXPECT_TRUE(std::regex_match(launcher::ReadText(*store_toml, "writer"), generation));
    EXPECT_EQ(launcher::ReadText(*store_toml, "current"), kId);

    const auto profile_toml = launcher::ReadTomlFile(profile / "profile.toml");
    ASSERT_TRUE(profile_toml) << "run " << run;
    const std::string name = launcher::ReadText(*profile_toml, "name");
    EXPECT_TRUE(std::regex_match(name, generation)) << name;
    const std::string motto = launcher::ReadText(*profile_toml, "motto");
    EXPECT_TRUE(motto.empty() || motto == std::string(32768, 'p')) << motto.size();
    EXPECT_EQ(launcher::ReadText(*profile_toml, "showcase", "x"), "x");  // an array, present
    EXPECT_TRUE(profile_toml->get_as<toml::array>("showcase"));

    const auto game_toml = launcher::ReadTomlFile(root_ / "games" / "3C710D2E" / "game.toml");
    ASSERT_TRUE(game_toml) << "run " << run;
    EXPECT_TRUE(std::regex_match(launcher::ReadText(*game_toml, "name"), generation));

    if (fs::exists(played_file)) {
      ASSERT_TRUE(launcher::ReadTomlFile(played_file)) << "run " << run;
      const launcher::TimePlayed played = launcher::ReadTimePlayed(played_file);
      int64_t days = 0;
      for (const auto& [day, s] : played.days)
        days += s;
      EXPECT_EQ(days, played.seconds);
      EXPECT_EQ(played.sessions, played.seconds);
      EXPECT_GE(played.seconds, seconds_before) << "time played went back";
      seconds_before = played.seconds;
    }
    EXPECT_EQ(launcher::LoadProfileStore().profiles.size(), 1u);
  }
  EXPECT_EQ(killed, 100);
  // The writer did get through some generations over the hundred runs.
  EXPECT_GT(seconds_before, 0);
}

}  // namespace
