/*
 * Checks the reading of unlock files, the paths built from a title id, and the count of time
 * played per game and day. The unlock tests feed odd but valid TOML and compare the resulting map.
 * The time tests add intervals to a profile folder and read the file back, either through the
 * reader or as exact text. They work in local time with a fixed zone outside Windows, because an
 * interval is divided at local midnights.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "store_fixture.h"

namespace {

using namespace store_test;

// The key's leading digits give the number: 12abc counts as 12, while abc and 0 are left out. An
// entry without a usable filetime is still an unlock, with time 0, as 7, 8 and 10 show; 8 is a
// bare integer instead of a table. The float 2.0 is read as 2, and the table `locked` is ignored.
TEST(Unlocks, AreReadByTheirLeadingDigits) {
  const fs::path folder = UniqueFolder("unlocks");
  const fs::path file = folder / "3C710D2E.toml";
  WriteText(file,
            "[unlocked.5]\nfiletime = 133000000000000000\n"
            "[unlocked.12abc]\nfiletime = 77\n"
            "[unlocked.abc]\nfiletime = 1\n"
            "[unlocked.0]\nfiletime = 1\n"
            "[unlocked.7]\nother = 3\n"
            "[unlocked.9]\nfiletime = 2.0\n"
            "[unlocked.10]\nfiletime = \"soon\"\n"
            "[unlocked]\n\"8\" = 42\n"
            "[locked.3]\nfiletime = 9\n");
  const launcher::UnlockMap expected = {
      {5, 133000000000000000}, {7, 0}, {8, 0}, {9, 2}, {10, 0}, {12, 77}};
  EXPECT_EQ(launcher::ReadUnlocks(file), expected);
  EXPECT_EQ(launcher::ReadProfileUnlocks(file), expected);

  // Here `unlocked` is a number and not a table; that gives an empty map, as a missing file does.
  WriteText(file, "unlocked = 3\n");
  EXPECT_TRUE(launcher::ReadUnlocks(file).empty());
  EXPECT_TRUE(launcher::ReadUnlocks(folder / "missing.toml").empty());
  fs::remove_all(folder);
}

TEST(PlayFiles, PathsUseTheTitleIdInUpperCase) {
  launcher::PlayerProfile p;
  p.folder = "/store/profiles/X";
  EXPECT_EQ(launcher::ProfileAchievementsFile(p, 0x3c710d2e),
            fs::path("/store/profiles/X/achievements/3C710D2E.toml"));
  // Short ids are padded with zeros to eight digits: 0xAB becomes 000000AB.
  EXPECT_EQ(launcher::ProfileTimePlayedFile(p.folder, 0xAB),
            fs::path("/store/profiles/X/games/000000AB.toml"));
}

// Local time in a zone with summer time: 2024-03-31 has 23 hours, 2024-10-27
// has 25.  On Windows the system's zone.
class TimePlayed : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    // POSIX counts the offset westward, so CET-1 is one hour ahead of UTC. Summer time runs from
    // the last Sunday in March to the last Sunday in October. This has to be set before Local() is
    // first called.
    platform::SetEnvironmentValue("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    ::tzset();
#endif
    // The inner folder is not created here, so a test can tell whether a call wrote anything by
    // whether it exists.
    folder_ = UniqueFolder("played") / "profile";
  }
  void TearDown() override {
    // Removes the unique folder, one level above `folder_`.
    fs::remove_all(folder_.parent_path());
  }

  // Turns a local calendar time into seconds since the epoch. `struct tm` counts years from 1900
  // and months from 0, so March 2024 is 124 and 2.
  static int64_t Local(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Lets `mktime` work out whether summer time applies; a fixed 0 or 1 would shift the times in
    // the other half of the year by an hour.
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
  }
  launcher::TimePlayed Read() const {
    return launcher::ReadTimePlayed(launcher::ProfileTimePlayedFile(folder_, kTitle));
  }

  static constexpr uint32_t kTitle = 0x3C710D2E;
  fs::path folder_;
};

// The parts must follow the calendar and not steps of 86400 seconds: the days on which the clocks
// change count 23 and 25 hours. An interval that ends exactly at midnight gives the new day no
// entry, not one of 0 seconds.
TEST_F(TimePlayed, IsSplitAtLocalMidnights) {
  struct Case {
    const char* what;
    int64_t start;
    int64_t end;
    std::map<std::string, int64_t> days;
  } const cases[] = {
      {"one midnight",
       Local(2024, 3, 5, 23, 59, 30),
       Local(2024, 3, 6, 0, 0, 45),
       {{"2024-03-05", 30}, {"2024-03-06", 45}}},
#ifndef _WIN32  // the zone with summer time is set through TZ, which Windows' clock ignores
      {"two midnights, spring forward",
       Local(2024, 3, 30, 22, 0, 0),
       Local(2024, 4, 1, 1, 0, 0),
       {{"2024-03-30", 7200}, {"2024-03-31", 23 * 3600}, {"2024-04-01", 3600}}},
      {"two midnights, fall back",
       Local(2024, 10, 26, 23, 0, 0),
       Local(2024, 10, 28, 0, 30, 0),
       {{"2024-10-26", 3600}, {"2024-10-27", 25 * 3600}, {"2024-10-28", 1800}}},
#endif
      {"ends at midnight",
       Local(2024, 6, 1, 23, 0, 0),
       Local(2024, 6, 2, 0, 0, 0),
       {{"2024-06-01", 3600}}},
  };
  for (const Case& c : cases) {
    // AddTimePlayed adds to an existing file, so the previous case's time has to go first.
    fs::remove_all(folder_);
    ASSERT_TRUE(launcher::AddTimePlayed(folder_, kTitle, c.start, c.end, true)) << c.what;
    const launcher::TimePlayed played = Read();
    EXPECT_EQ(played.days, c.days) << c.what;
    // The total is the plain difference, which the days must add up to: 30 + 45 = 75 in the first
    // case.
    EXPECT_EQ(played.seconds, c.end - c.start) << c.what;
    EXPECT_EQ(played.first, c.start) << c.what;
    EXPECT_EQ(played.last, c.end) << c.what;
    EXPECT_EQ(played.sessions, 1) << c.what;
  }
}

// Starting at 23:59:30, the first 75 seconds split into 30 and 45. The next 60 fall on 6 March,
// giving 105, and the last 10 on 5 March, giving 40; together 145. The final argument decides
// whether a call counts as a session, hence 2 after three calls.
TEST_F(TimePlayed, AccumulatesInItsFileFormat) {
  const int64_t t0 = Local(2024, 3, 5, 23, 59, 30);
  ASSERT_TRUE(launcher::AddTimePlayed(folder_, kTitle, t0, t0 + 75, true));
  ASSERT_TRUE(launcher::AddTimePlayed(folder_, kTitle, t0 + 100, t0 + 160, false));
  // An earlier interval later on: first and last keep their values.
  ASSERT_TRUE(launcher::AddTimePlayed(folder_, kTitle, t0 - 50, t0 - 40, true));
  EXPECT_EQ(ReadAll(launcher::ProfileTimePlayedFile(folder_, kTitle)),
            "# The time played in this game with this profile, counted by its launcher.\n"
            "seconds = 145\n"
            "first = " +
                std::to_string(t0) +
                "\n"
                "last = " +
                std::to_string(t0 + 160) +
                "\n"
                "sessions = 2\n"
                "\n"
                "[days]\n"
                "\"2024-03-05\" = 40\n"
                "\"2024-03-06\" = 105\n");
}

TEST_F(TimePlayed, AnEmptyIntervalOrFolderWritesNothing) {
  EXPECT_FALSE(launcher::AddTimePlayed(folder_, kTitle, 1000, 1000, true));
  EXPECT_FALSE(launcher::AddTimePlayed(folder_, kTitle, 1000, 999, true));
  EXPECT_FALSE(launcher::AddTimePlayed({}, kTitle, 1000, 2000, true));
  // The refused calls must not even create the folder.
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(TimePlayed, ReadingTakesTheIntegerDaysAndKeepsFirst) {
  const fs::path file = launcher::ProfileTimePlayedFile(folder_, kTitle);
  // Values are converted where possible: 10.0 is read as 10, and 4294967299, which is 2^32 + 3,
  // keeps its low 32 bits and becomes 3. The day holding a string is dropped, the one with 6.0
  // stays.
  WriteText(file,
            "seconds = 10.0\nfirst = 0\nlast = 5\nsessions = 4294967299\n"
            "[days]\n\"2024-01-01\" = 4\n\"2024-01-02\" = \"x\"\n\"2024-01-03\" = 6.0\n");
  launcher::TimePlayed played = Read();
  EXPECT_EQ(played.seconds, 10);
  EXPECT_EQ(played.sessions, 3);
  EXPECT_EQ(played.days, (std::map<std::string, int64_t>{{"2024-01-01", 4}, {"2024-01-03", 6}}));

  const int64_t start = Local(2024, 1, 1, 12, 0, 0);
  ASSERT_TRUE(launcher::AddTimePlayed(folder_, kTitle, start, start + 10, false));
  played = Read();
  // A stored 0 means that no first time is known, so this interval's start takes its place.
  EXPECT_EQ(played.first, start);
  // The 4 seconds from the file plus the 10 just added.
  EXPECT_EQ(played.days["2024-01-01"], 14);
  EXPECT_EQ(played.sessions, 3);
}

// Rewriting a file that could not be read would replace every hour counted
// in it with this one interval.
TEST_F(TimePlayed, AFileThatCannotBeParsedIsLeftAlone) {
  const fs::path file = launcher::ProfileTimePlayedFile(folder_, kTitle);
  // The header of the days table is not closed, so nothing in the file can be parsed, not even the
  // valid first line.
  const std::string broken = "seconds = 360000\n[days\n\"2024-01-01\" = 360000\n";
  WriteText(file, broken);
  std::string error;
  EXPECT_FALSE(launcher::AddTimePlayed(folder_, kTitle, 1000, 2000, true, &error));
  EXPECT_EQ(ReadAll(file), broken);
  EXPECT_NE(error.find(file.string()), std::string::npos) << error;
  EXPECT_EQ(Read().seconds, 0);  // reading shows nothing played, as before
}

}  // namespace
