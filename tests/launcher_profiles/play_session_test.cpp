/*
 * Moves a clock by hand through play sessions and checks what reaches the profile's time-played
 * file. A test opens a session, advances the clock, calls the tick as a main loop would, ends the
 * session and reads the file back. The session holds the time not yet written, so the file shows
 * when additions are made as well as how large they are. The last test looks at the real system
 * clock instead.
 */
#include "launcher/profiles/play_session.h"

#include <gtest/gtest.h>

#include <fstream>

#include "launcher/profiles/achievements.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "profile_store/profile_store.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;

// A clock the test moves: `unbiased` in 100 ns units, `wall` in seconds.
struct FakeClock {
  uint64_t unbiased = 5'000'000'000;
  int64_t wall = 1'741'608'000;  // 2025-03-10 12:00 UTC
  void Run(double seconds) {
    // Adding half a unit rounds to the nearest one, so 9.9999999 s becomes exactly 99,999,999
    // units and stays under ten seconds.
    const auto units = static_cast<uint64_t>(seconds * 1e7 + 0.5);
    unbiased += units;
    // Worked out from the whole running time, not added step by step: steps of 0.3 s cut to whole
    // seconds would never move the wall clock.
    wall = 1'741'608'000 + static_cast<int64_t>((unbiased - 5'000'000'000) / 10'000'000) + slept;
  }
  // Only the wall clock moves, as the running time stands still while the computer sleeps.
  void Sleep(int64_t seconds) {
    slept += seconds;
    wall += seconds;
  }
  PlayClock Clock() {
    // Both functions read this object when called, so it must outlive the PlayClock, and later
    // moves show through it.
    return PlayClock{[this] { return unbiased; }, [this] { return wall; }};
  }
  int64_t slept = 0;
};

class PlaySessions : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() /
              ("corvane-play-session-" + std::to_string(platform::CurrentProcessId()) + "-" +
               info->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // Days are keyed by date, so the zone is fixed to make the expected date the same on every
    // machine.
    platform::SetEnvironmentValue("TZ", "UTC0");
    ::tzset();
  }
  void TearDown() override { fs::remove_all(folder_); }
  // Reads the file afresh, so time the session still holds is not seen.
  TimePlayed Played() const { return ReadTimePlayed(ProfileTimePlayedFile(folder_, kGameTitleId)); }
  // Runs the game for `seconds`, the main loop passing every `step` seconds;
  // the total written after each pass is noted when it changed.
  std::vector<std::pair<double, int64_t>> Run(PlaySession& session, double seconds, double step) {
    std::vector<std::pair<double, int64_t>> additions;
    int64_t last = Played().seconds;
    // The small allowance keeps the last pass when the added-up steps come out slightly above
    // `seconds`.
    for (double t = step; t <= seconds + 1e-9; t += step) {
      clock_.Run(step);
      EXPECT_TRUE(TickPlaySession(session, clock_.Clock()));
      if (const int64_t now = Played().seconds; now != last) {
        additions.emplace_back(t, now - last);
        last = now;
      }
    }
    return additions;
  }

  fs::path folder_;
  FakeClock clock_;
};

TEST_F(PlaySessions, ShortRunsAddNothingLongerOnesTheirWholeSecondsAndOneSession) {
  // Ten seconds is the least that counts, and fractions are cut: 59.9 s adds 59. A run below that
  // adds neither time nor a session and leaves no file.
  const struct {
    double seconds;
    int64_t added;
    int32_t sessions;
  } cases[] = {
      {0.5, 0, 0},   {5.0, 0, 0},   {9.9999999, 0, 0},  // 99,999,999 units
      {10.0, 10, 1}, {12.0, 12, 1}, {59.9, 59, 1},
  };
  for (const auto& c : cases) {
    // Removes the time of the case before, which would otherwise be added to this one.
    fs::remove_all(folder_ / "games");
    PlaySession session;
    OpenPlaySession(session, folder_, clock_.Clock());
    EXPECT_TRUE(session.open());
    EXPECT_TRUE(Run(session, c.seconds, c.seconds).empty()) << c.seconds;  // no top-up
    EXPECT_TRUE(EndPlaySession(session, clock_.Clock()));
    EXPECT_FALSE(session.open());
    const TimePlayed played = Played();
    EXPECT_EQ(played.seconds, c.added) << c.seconds;
    EXPECT_EQ(played.sessions, c.sessions) << c.seconds;
    EXPECT_EQ(fs::exists(ProfileTimePlayedFile(folder_, kGameTitleId)), c.added > 0);
    if (c.added > 0) {
      EXPECT_EQ(played.last, clock_.wall);
    }
  }
}

TEST_F(PlaySessions, ARunIsToppedUpEveryMinuteAndEndedWithItsRest) {
  PlaySession session;
  OpenPlaySession(session, folder_, clock_.Clock());
  const auto additions = Run(session, 150.0, 0.3);
  // At the first pass at or after 60 s and 120 s of running: 60 s each (the
  // fractions of a second carried on).
  ASSERT_EQ(additions.size(), 2u);
  // The allowance is one step of 0.3 s, as a top-up can only happen on a pass.
  EXPECT_NEAR(additions[0].first, 60.0, 0.31);
  EXPECT_EQ(additions[0].second, 60);
  EXPECT_NEAR(additions[1].first, 120.0, 0.31);
  EXPECT_EQ(additions[1].second, 60);
  EXPECT_EQ(Played().sessions, 1);
  EXPECT_TRUE(EndPlaySession(session, clock_.Clock()));
  const TimePlayed played = Played();
  // The end adds the 30 s left after the two top-ups: 60 + 60 + 30.
  EXPECT_EQ(played.seconds, 150);
  EXPECT_EQ(played.sessions, 1);
  EXPECT_EQ(played.first, 1'741'608'000);
  EXPECT_EQ(played.last, 1'741'608'150);
  EXPECT_EQ(played.days, (std::map<std::string, int64_t>{{"2025-03-10", 150}}));
}

TEST_F(PlaySessions, AfterATopUpEvenAShortRestIsAddedAndTheSessionCountsOnce) {
  PlaySession session;
  OpenPlaySession(session, folder_, clock_.Clock());
  Run(session, 61.5, 0.5);  // 61 s added at 61 s (passes every 0.5 s: 60.0 is one)
  EXPECT_EQ(Played().seconds, 60);
  clock_.Run(1.6);  // 1.5 s since the mark at 60 s, plus the 1.6
  EXPECT_TRUE(EndPlaySession(session, clock_.Clock()));
  // 1.5 + 1.6 = 3.1 s are left and 3 are added. The ten-second minimum no longer applies once the
  // session has been written.
  EXPECT_EQ(Played().seconds, 63);
  EXPECT_EQ(Played().sessions, 1);

  // Ending with no more than 1 s left adds nothing more.
  OpenPlaySession(session, folder_, clock_.Clock());
  Run(session, 60.0, 60.0);
  clock_.Run(0.99);
  EXPECT_TRUE(EndPlaySession(session, clock_.Clock()));
  // The second session adds 60 to the 63, and its 0.99 s is dropped.
  EXPECT_EQ(Played().seconds, 123);
  EXPECT_EQ(Played().sessions, 2);
}

TEST_F(PlaySessions, SleepingTimeIsNotCounted) {
  PlaySession session;
  OpenPlaySession(session, folder_, clock_.Clock());
  Run(session, 30.0, 1.0);
  clock_.Sleep(3600);  // the computer sleeps for an hour
  Run(session, 40.0, 1.0);
  EXPECT_EQ(Played().seconds, 60);  // topped up at 60 s of running
  EXPECT_TRUE(EndPlaySession(session, clock_.Clock()));
  const TimePlayed played = Played();
  EXPECT_EQ(played.seconds, 70);
  // The end is a wall time and includes the hour asleep, while the played seconds are 30 + 40.
  EXPECT_EQ(played.last, 1'741'608'000 + 3600 + 70);
}

TEST_F(PlaySessions, AFailedWriteLosesNothingAndIsTriedAgainOnTheNextPass) {
  const fs::path file = ProfileTimePlayedFile(folder_, kGameTitleId);
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "seconds = [\n";  // there but unreadable: never written over
  PlaySession session;
  OpenPlaySession(session, folder_, clock_.Clock());
  clock_.Run(75.0);
  std::string error;
  // After 75 s a top-up is due, but the file's unclosed array cannot be read, so the tick fails
  // and gives the reason.
  EXPECT_FALSE(TickPlaySession(session, clock_.Clock(), &error));
  EXPECT_FALSE(error.empty());
  clock_.Run(1.0);
  EXPECT_FALSE(TickPlaySession(session, clock_.Clock()));
  fs::remove(file);
  clock_.Run(1.0);
  EXPECT_TRUE(TickPlaySession(session, clock_.Clock()));
  // All 77 s arrive in one addition, on the first pass after the file is gone and not a minute
  // later.
  EXPECT_EQ(Played().seconds, 77);
  EXPECT_EQ(Played().sessions, 1);
  // A closed session does nothing.
  EXPECT_TRUE(EndPlaySession(session, clock_.Clock()));
  EXPECT_TRUE(EndPlaySession(session, clock_.Clock()));
  EXPECT_TRUE(TickPlaySession(session, clock_.Clock()));
  EXPECT_EQ(Played().seconds, 77);
}

TEST_F(PlaySessions, TheSystemClockStandsForSleepAndTheCalendar) {
  const PlayClock clock = SystemPlayClock();
  const uint64_t a = clock.unbiased();
  const uint64_t b = clock.unbiased();
  // Two readings in a row may be equal, but the second must not be smaller.
  EXPECT_LE(a, b);
  EXPECT_NEAR(static_cast<double>(clock.wall()), static_cast<double>(std::time(nullptr)), 2.0);
}

}  // namespace
