/*
 * Checks the launcher's decisions without opening a window: which page and request follow a step,
 * which hints, chips and texts are shown, how large the window starts, and when a text cursor
 * needs a frame. Most of it is tables of inputs and expected results fed to functions that need no
 * App. The tests that do build an App drive it through its public steps on a temporary program
 * folder and wait for its tasks before it is destroyed. The last test holds one background task
 * open to see how a second one replaces it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "launcher/app/app.h"
#include "launcher/app/background_task.h"
#include "launcher/app/entry.h"
#include "launcher/app/play_values.h"
#include "launcher/updates/page/updates_page.h"
#include "launcher/updates/updater.h"

namespace {

using namespace launcher;

// Pages and requests after a step, from a given page.
TEST(LauncherAppState, RequestsAndPagesFollowTheirTable) {
  // Declared outside the loop so that the folder outlasts every App that is built on it.
  launcher_test::TempProgramFolder folder;
  const std::vector<std::string> arguments = {"--game_data_root=/nowhere"};
  const struct {
    const char* name;
    int page;
    std::function<void(App&)> step;
    int expected_page;
    int expected_request;
  } cases[] = {
      {"Back on Play closes", kPagePlay, [](App& a) { a.Back(); }, kPagePlay, kRequestClose},
      {"Back on settings goes to Play", kPageGame, [](App& a) { a.Back(); }, kPagePlay,
       kRequestNone},
      {"Back on a profile goes to the cards", kPageProfile, [](App& a) { a.Back(); },
       kPageProfileCards, kRequestNone},
      {"Back on a profile's game goes to the profile", kPageProfileGames, [](App& a) { a.Back(); },
       kPageProfile, kRequestNone},
      {"Play button", kPagePlay, [](App& a) { a.RequestPlay(); }, kPagePlay, kRequestPlay},
      {"game started clears Play", kPagePlay,
       [](App& a) {
         a.RequestPlay();
         a.OnGameStarted();
       },
       kPagePlay, kRequestNone},
      {"game ended goes to Play", kPageControls,
       [](App& a) {
         a.RequestPlay();
         a.OnGameStarted();
         // Leaves the Controls page for Play although no step asked for a page. The request was
         // already cleared when the game started.
         a.OnGameEnded(0xC0000005);
       },
       kPagePlay, kRequestNone},
      {"next tab from Settings: Game", kPageGame, [](App& a) { a.CycleTab(+1); }, kPageUpdates,
       kRequestNone},
      {"next tab wraps from Updates", kPageUpdates, [](App& a) { a.CycleTab(+1); }, kPagePlay,
       kRequestNone},
      {"previous tab wraps from Play", kPagePlay, [](App& a) { a.CycleTab(-1); }, kPageUpdates,
       kRequestNone},
      {"next tab from the profile cards", kPageProfileCards, [](App& a) { a.CycleTab(+1); },
       kPagePlay, kRequestNone},
      {"previous tab from the profile cards", kPageProfileCards, [](App& a) { a.CycleTab(-1); },
       kPageUpdates, kRequestNone},
      {"Quit", kPagePlay, [](App& a) { a.RequestClose(); }, kPagePlay, kRequestClose},
  };
  for (const auto& c : cases) {
    // A new App for each case, so that no page or request carries over from the one before.
    App app(launcher_test::TestOptions(folder.path), 1, arguments);
    app.GoToPage(c.page, false);
    c.step(app);
    EXPECT_EQ(app.page(), c.expected_page) << c.name;
    EXPECT_EQ(app.request(), c.expected_request) << c.name;
    // Comes before the App goes out of scope at the end of the round, so its tasks are not left
    // running into the next case.
    app.WaitForTasksOnClose();
  }
}

TEST(LauncherAppState, GameEndReportsItsCodeAndReadsAgain) {
  launcher_test::TempProgramFolder folder;
  App app(launcher_test::TestOptions(folder.path), 1, {"--game_data_root=/nowhere"});
  app.OnGameStarted();
  EXPECT_TRUE(app.game_running());
  EXPECT_TRUE(app.IsActive());
  EXPECT_NE(app.BusyReason().find("the game"), std::string::npos);
  app.OnGameEnded(static_cast<int>(0xC0000005u));
  EXPECT_FALSE(app.game_running());
  // The code is kept as an int, where 0xC0000005 is -1073741819; the cast back gives the unsigned
  // form to compare.
  EXPECT_EQ(static_cast<uint32_t>(app.last_exit_code()), 0xC0000005u);
  EXPECT_TRUE(app.achievements_requested());
  app.WaitForTasksOnClose();
}

// A restart is requested only when the update is done and the request is still none. A pending
// Play or Close is kept, and an update that is installing or has failed requests nothing.
TEST(LauncherAppState, FinishedUpdateRestartsOnlyWhenNothingIsPending) {
  const struct {
    int request;
    int updater_state;
    int expected;
  } cases[] = {
      {kRequestNone, UpdateStatus::kDone, kRequestRelaunch},
      {kRequestPlay, UpdateStatus::kDone, kRequestPlay},
      {kRequestClose, UpdateStatus::kDone, kRequestClose},
      {kRequestNone, UpdateStatus::kInstalling, kRequestNone},
      {kRequestNone, UpdateStatus::kFailed, kRequestNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(App::RequestAfterUpdatePoll(c.request, c.updater_state), c.expected)
        << c.request << " " << c.updater_state;
  }
}

TEST(LauncherAppState, TabsAndBack) {
  // Settings pages share one tab, which is named by its Video page; -1 means that a page belongs
  // to no tab.
  EXPECT_EQ(TabPageOf(kPageGame), kPageVideo);
  EXPECT_EQ(TabPageOf(kPageGraphics), kPageVideo);
  EXPECT_EQ(TabPageOf(kPageEditProfile), -1);
  // The editor can be opened from more than one page, so the second argument says where Back
  // returns to.
  EXPECT_EQ(BackPageOf(kPageEditProfile, kPageProfile), kPageProfile);
  EXPECT_EQ(BackPageOf(kPageEditProfile, kPageProfileCards), kPageProfileCards);
  EXPECT_STREQ(PageName(kPageProfileGames), "Profile: a game");
  EXPECT_STREQ(PageName(12), "?");
  EXPECT_STREQ(PageName(-1), "?");
}

TEST(LauncherAppState, FooterHintsFollowTheSituation) {
  const LauncherTexts& t = TextsForLanguage(kLanguageEnglish);
  using Hints = std::vector<FooterHint>;
  const struct {
    const char* name;
    // Filled by position: whether setup is running, its step, the state of the extraction (1
    // running, 2 done), the page, and whether a value is being changed. In the setup cases the
    // page is still Play, yet the hints are those of the setup step.
    FooterSituation situation;
    Hints expected;
  } cases[] = {
      {"play",
       {false, 0, 0, kPagePlay, false},
       {{0, "Play"}, {3, "Donate"}, {6, "Profile"}, {kHintShoulders, "Tabs"}, {1, "Quit"}}},
      {"settings while changing",
       {false, 0, 0, kPageGraphics, true},
       {{kHintLeftRight, "Change value"}, {0, "Done"}, {3, "Reset"}}},
      {"setup, extraction running",
       {true, 2, 1, kPagePlay, false},
       {{3, "Donate"}, {1, "Cancel installation"}}},
      {"setup, extraction done", {true, 2, 2, kPagePlay, false}, {{0, "Continue"}, {3, "Donate"}}},
      {"setup, last step",
       {true, 3, 0, kPagePlay, false},
       {{0, "PLAY"}, {2, "Review settings"}, {3, "Donate"}}},
      {"profile editor",
       {false, 0, 0, kPageEditProfile, false},
       {{0, "Save"}, {kHintLeftRight, "Choose"}, {1, "Cancel"}}},
      {"unknown page",
       {false, 0, 0, 42, false},
       {{0, "Select"}, {kHintShoulders, "Tabs"}, {1, "Back"}}},
  };
  for (const auto& c : cases) {
    const Hints hints = FooterHintsFor(c.situation, t);
    // Must stop the test on a mismatch, because the loop below indexes both lists by the length of
    // the first. The order of the hints is checked too.
    ASSERT_EQ(hints.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < hints.size(); ++i) {
      EXPECT_EQ(hints[i].prompt, c.expected[i].prompt) << c.name << " " << i;
      EXPECT_STREQ(hints[i].text, c.expected[i].text) << c.name << " " << i;
    }
  }
}

TEST(LauncherPlayPage, ExitCodesTagsAndPlayTime) {
  EXPECT_EQ(ExitCodeText(1), "1");
  EXPECT_EQ(ExitCodeText(65535), "65535");
  // 65535 is the last code shown in decimal; larger ones become hexadecimal with eight digits.
  EXPECT_EQ(ExitCodeText(65536), "0x00010000");
  EXPECT_EQ(ExitCodeText(0xC0000005u), "0xC0000005");
  EXPECT_EQ(ReleaseTagShown("V2.0"), "2.0");
  // The leading letter is dropped only when something follows it, so a lone "v" stays.
  EXPECT_EQ(ReleaseTagShown("v"), "v");
  EXPECT_EQ(ReleaseTagShown("0.3.0"), "0.3.0");
  const LauncherTexts& english = TextsForLanguage(kLanguageEnglish);
  // Minutes are cut off but do not fall below 1 for a time above zero: 3599 s is 59 min and 30 s
  // is 1 min. Hours are rounded to one decimal: 35819 s is 9.9497 h and gives 9.9, while 35820 s
  // is 9.95 h and gives 10. A zero decimal is left out.
  const struct {
    int64_t seconds;
    const char* expected;
  } times[] = {{0, "0 h"},      {30, "1 min"},    {3599, "59 min"}, {3600, "1 h"},
               {5400, "1.5 h"}, {35819, "9.9 h"}, {35820, "10 h"},  {7 * 3600 + 10, "7 h"}};
  for (const auto& c : times)
    EXPECT_EQ(FormatPlayTime(c.seconds, english), c.expected) << c.seconds;
}

TEST(LauncherPlayPage, SettingsChips) {
  launcher_test::TempProgramFolder folder;
  using Chips = std::vector<std::string>;
  // The chips keep a fixed order: size, display mode, renderer, frame rate, scaling, antialiasing.
  // In the expected texts \xc3\x97 is the multiplication sign in UTF-8, and the space after it
  // also ends the escape, which would otherwise take in the digits that follow.
  const struct {
    const char* name;
    std::function<void(Options&)> set;
    Chips expected;
  } cases[] = {
      {"defaults",
       [](Options&) {},
       {"1920 \xc3\x97 1080", "Borderless", "Cindral", "60 FPS", "SMAA"}},
      {"Xenos shows no renderer chips",
       [](Options& o) {
         o.cindral = false;
         o.scaling = kScalingFsr;
       },
       {"1920 \xc3\x97 1080", "Borderless", "Xenos", "60 FPS"}},
      {"a limit of 75 has no chip",
       [](Options& o) { o.frame_rate = 75; },
       {"1920 \xc3\x97 1080", "Borderless", "Cindral", "SMAA"}},
      {"window with NIS and FXAA",
       [](Options& o) {
         o.display_mode = 2;
         o.window_width = 1600;
         o.window_height = 900;
         o.scaling = kScalingNis;
         o.antialiasing = 1;
         o.frame_rate = 144;
       },
       {"1600 \xc3\x97 900", "Window", "Cindral", "144 FPS", "NIS", "FXAA"}},
      {"FSR 1",
       [](Options& o) { o.scaling = kScalingFsr; },
       {"1920 \xc3\x97 1080", "Borderless", "Cindral", "60 FPS", "FSR 1", "SMAA"}},
  };
  for (const auto& c : cases) {
    Options options = launcher_test::TestOptions(folder.path);
    c.set(options);
    EXPECT_EQ(SettingsChips(options, TextsForLanguage(kLanguageEnglish)), c.expected) << c.name;
  }
  // In German the display mode reads as the Video page's German text.
  Options options = launcher_test::TestOptions(folder.path);
  options.display_mode = 0;
  EXPECT_EQ(SettingsChips(options, TextsForLanguage(kLanguageGerman))[1], "Vollbild");
}

TEST(LauncherEntry, DpiScaleIsTheMonitorsDpiOver96) {
  EXPECT_FLOAT_EQ(DpiScale(72.0f), 0.75f);
  EXPECT_FLOAT_EQ(DpiScale(96.0f), 1.0f);
  EXPECT_FLOAT_EQ(DpiScale(144.0f), 1.5f);
  EXPECT_FLOAT_EQ(DpiScale(480.0f), 5.0f);
  // Zero, negative, NaN and infinite values fall back to 1, so that a bad reading cannot give a
  // window without a usable size.
  EXPECT_FLOAT_EQ(DpiScale(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(DpiScale(-96.0f), 1.0f);
  EXPECT_FLOAT_EQ(DpiScale(std::numeric_limits<float>::quiet_NaN()), 1.0f);
  EXPECT_FLOAT_EQ(DpiScale(std::numeric_limits<float>::infinity()), 1.0f);
}

TEST(LauncherEntry, InitialWindowSize) {
  // Without a saved width the size is 1280 x 760 times the scale, so scale 2 gives 2560 x 1520. On
  // the 1366 x 728 work area it shrinks in both directions at nearly the same ratio: 1128 / 669 is
  // about 1.69 and 1280 / 760 about 1.68. A saved size that fits is kept.
  const struct {
    int saved_w, saved_h;
    float scale;
    int work_w, work_h;
    int w, h;
  } cases[] = {
      {0, 0, 1.0f, 1366, 728, 1128, 669},       {0, 0, 1.0f, 2560, 1400, 1280, 760},
      {1500, 900, 1.0f, 2560, 1400, 1500, 900}, {0, 760, 1.0f, 2560, 1400, 1280, 760},
      {0, 0, 2.0f, 3840, 2100, 2560, 1520},
  };
  for (const auto& c : cases) {
    const WindowSize size = InitialWindowSize(c.saved_w, c.saved_h, c.scale, c.work_w, c.work_h);
    EXPECT_EQ(size.width, c.w) << c.work_w << "x" << c.work_h;
    EXPECT_EQ(size.height, c.h) << c.work_w << "x" << c.work_h;
  }
}

// A text field's cursor blinks for 10 s after the last input, a frame each
// 200 ms; then one frame shows it steadily, and none follow until new input.
TEST(LauncherEntry, TextCursorFramesStopAfterTheBlink) {
  // A due time of 0 means that no frame is needed. drew_blinking tells whether the steady frame is
  // still owed. In the last row 11000 + 200 = 11200 is already past at 90000, so the frame is due
  // at once.
  const struct {
    uint64_t now, last_input, last_draw;
    bool drew_blinking;
    uint64_t due;
  } cases[] = {
      {1000, 0, 900, true, 1100},         // blinking: 200 ms after the last frame
      {10950, 1000, 10900, true, 11100},  // 9.95 s after the input: still blinking
      {11000, 1000, 10900, true, 11000},  // 10 s: the steady frame, at once
      {11050, 1000, 11000, false, 0},     // steady drawn: nothing more
      {90000, 1000, 11000, false, 0},
      {90000, 89990, 11000, false, 11200},  // input again: blinking again
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextCursorFrames::NextDueMs(c.now, c.last_input, c.last_draw, c.drew_blinking), c.due)
        << c.now << " ms, input at " << c.last_input;
  }
  // The end is exclusive: 9999 ms after the input the cursor still blinks, at 10000 ms it does
  // not.
  EXPECT_TRUE(TextCursorFrames::Blinks(10999, 1000));
  EXPECT_FALSE(TextCursorFrames::Blinks(11000, 1000));
}

// A new task while the last one still runs is started at once; the old one's
// result is dropped and it is only waited for at close.
TEST(LauncherAppTasks, ReplacingARunningTaskDoesNotWait) {
  BackgroundTask<int> task;
  std::promise<void> release;
  // A shared future can be copied into the task's lambda, which a plain future cannot.
  std::shared_future<void> released = release.get_future().share();
  task.Start([released] {
    released.wait();
    return 1;
  });
  // Started from a second thread so that this one can watch whether Start returns while the first
  // task is held. The wait below also keeps the two threads from using the task object at once.
  auto replaced = std::async(std::launch::async, [&task] { task.Start([] { return 2; }); });
  ASSERT_EQ(replaced.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the replacement waited for the running task";
  // Still true because of the first task, which waits for its release although its result is no
  // longer wanted.
  EXPECT_TRUE(task.Unfinished());
  task.current.wait();
  EXPECT_EQ(task.Take(), 2);
  // Has to come before WaitAll, which would otherwise wait forever for the held task.
  release.set_value();
  task.WaitAll();
  EXPECT_FALSE(task.Unfinished());
}

}  // namespace
