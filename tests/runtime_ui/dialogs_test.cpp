/*
 * Exercises the log capture sink, the dialogs, the config writer and the quit prompt without a
 * real window. Dialogs are drawn into a RecordingDrawer, whose frames show what was recorded.
 * Config cases compare the whole file text before and after a write. The quit prompt is reached
 * through free functions, so its fixture connects them to a simulated gamepad in SetUp and
 * disconnects them in TearDown; its effects are checked after the UI queue has been drained.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <spdlog/logger.h>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "duv/app_context.h"
#include "duv/dialogs.h"
#include "duv/log_capture_sink.h"
#include "platform/files.h"
#include "recording_drawer.h"

namespace duv::ui {
namespace {

TEST(LogCaptureSinkTest, KeepsTheLastLinesWithoutLineBreaks) {
  auto sink = std::make_shared<LogCaptureSink>();
  // The pattern cuts spdlog's formatting down to the message itself.
  sink->set_pattern("%v");
  spdlog::logger logger("core", sink);
  logger.set_level(spdlog::level::trace);
  logger.warn("ends in crlf\r\n");
  for (int i = 1; i < 2049; ++i)
    logger.info("line {}", i);
  // count() is what the sink still holds; total() also includes the dropped line.
  EXPECT_EQ(sink->count(), 2048u);
  EXPECT_EQ(sink->total(), 2049u);
  std::vector<std::string> texts;
  sink->ForEachLine([&](const LogCaptureSink::Entry& e) {
    texts.push_back(e.text);
    EXPECT_EQ(e.logger, "core");
  });
  ASSERT_EQ(texts.size(), 2048u);
  EXPECT_EQ(texts.front(), "line 1");
  EXPECT_EQ(texts.back(), "line 2048");

  // The first sink has already lost the line ending in CRLF, so a new one is needed to check that
  // the break was stripped.
  auto fresh = std::make_shared<LogCaptureSink>();
  fresh->set_pattern("%v");
  spdlog::logger other("cpu", fresh);
  other.warn("ends in crlf\r\n");
  fresh->ForEachLine([](const LogCaptureSink::Entry& e) {
    EXPECT_EQ(e.text, "ends in crlf");
    EXPECT_EQ(e.level, spdlog::level::warn);
  });
}

TEST(DialogsTest, EachDialogRecordsAFrame) {
  RecordingDrawer immediate;
  ImGuiDrawer drawer(nullptr, 64);
  drawer.SetImmediateDrawer(&immediate);
  auto sink = std::make_shared<LogCaptureSink>();
  spdlog::logger logger("core", sink);
  logger.error("something failed");
  kernel::AchievementManager manager;
  kernel::Achievement a;
  a.id = 1;
  a.gamerscore = 5;
  a.label = {{"en", "Starter"}};
  manager.SetTitleAchievements(1, "en", {a});

  AppUIDrawContext context{nullptr, 800, 600};
  {
    // The four dialogs leave the drawer at the end of this block. The HasDialogs() check further
    // down therefore depends on the toast alone.
    DebugOverlayDialog overlay(&drawer, [] { return FrameStats{60, 16.6, 3}; });
    ConsoleDialog console(&drawer, sink);
    SettingsDialog settings(&drawer, "/nonexistent/tamba.toml");
    AchievementsOverlayDialog achievements(&drawer, &immediate, nullptr, &manager);
    drawer.Draw(context);
  }
  ASSERT_EQ(immediate.frames.size(), 1u);
  EXPECT_GE(immediate.frames[0].batches.size(), 4u);  // one draw list per window at least

  AchievementToastDialog toast(&drawer, &immediate, nullptr);
  EXPECT_TRUE(toast.IsHidden());
  EXPECT_FALSE(drawer.HasDialogs());
  // The callback refers to the toast, which is destroyed before the manager, so nothing may be
  // unlocked after the toast is gone.
  manager.RegisterNotificationCallback([&](const kernel::AchievementEvent& e) { toast.Notify(e); });
  manager.Unlock(1);
  EXPECT_FALSE(toast.IsHidden());
  EXPECT_TRUE(drawer.HasDialogs());
  drawer.Draw(context);
  EXPECT_EQ(immediate.frames.size(), 2u);
}

class ConfigValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            ("duv_config_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".toml");
  }
  void TearDown() override { std::filesystem::remove(path_); }
  // Returns the file text after the write. With an empty before no file is created here, so
  // WriteConfigValues has to make it; the caller must first remove any file left from an earlier
  // case.
  std::string Written(const std::string& before, const std::vector<ConfigValue>& values) {
    if (!before.empty()) {
      EXPECT_TRUE(platform::ReplaceFileAtomically(path_, before).ok);
    }
    std::string error;
    EXPECT_TRUE(WriteConfigValues(path_, values, &error)) << error;
    std::string text;
    EXPECT_TRUE(platform::ReadTextFile(path_, text).ok);
    return text;
  }
  std::filesystem::path path_;
};

TEST_F(ConfigValuesTest, ReplacesAndAddsTopLevelLines) {
  struct Case {
    const char* what;
    std::string before;
    std::vector<ConfigValue> values;
    std::string after;
  };
  // The flag in each value selects text: true writes it quoted and escaped, false writes it as it
  // stands. A new key goes before the first table header, since below it the key would belong to
  // that table. The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD.
  const Case cases[] = {
      {"replaces in place",
       "# c\nfullscreen = false\nmonitor = 1\n",
       {{"fullscreen", "true", false}},
       "# c\nfullscreen = true\nmonitor = 1\n"},
      {"adds a missing key",
       "monitor = 1\n",
       {{"vsync", "false", false}},
       "monitor = 1\nvsync = false\n"},
      {"quotes and escapes texts",
       "",
       {{"mnk_tap_target", "a\"b\\c", true}},
       "mnk_tap_target = \"a\\\"b\\\\c\"\n"},
      {"keeps CRLF",
       "monitor = 1\r\nx = 2\r\n",
       {{"monitor", "2", false}},
       "monitor = 2\r\nx = 2\r\n"},
      {"top level only",
       "a = 1\n[table]\nmonitor = 9\n",
       {{"monitor", "3", false}},
       "a = 1\nmonitor = 3\n[table]\nmonitor = 9\n"},
      {"ill-formed UTF-8 is mended",
       "",
       {{"profile_name", "a\xFF", true}},
       "profile_name = \"a\xEF\xBF\xBD\"\n"},
      {"a commented key is not the key",
       "# monitor = 1\n",
       {{"monitor", "2", false}},
       "# monitor = 1\nmonitor = 2\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path_);
    EXPECT_EQ(Written(c.before, c.values), c.after) << c.what;
  }
}

// The prompt, driven as the game's main loop and the input system drive it.
class QuitPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(context_.Initialize());
    drawer_ = std::make_unique<ImGuiDrawer>(nullptr, 64);
    QuitPromptInput input;
    input.blocking = [this](bool on) { blocking_.push_back(on); };
    input.state = [this](uint32_t user, input::InputGamepad& pad) {
      // Only user 0 has a pad; the others report none.
      if (user > 0) return false;
      pad.buttons.set(buttons_);
      return true;
    };
    // Quitting is only counted, so a test can go on after choosing it.
    SetupQuitPrompt(drawer_.get(), &context_, input, [this] { ++quits_; });
  }
  void TearDown() override {
    // The callbacks capture this fixture, so they are replaced before it is destroyed. The drain
    // then runs what is still queued while the context exists.
    SetupQuitPrompt(nullptr, nullptr, {}, {});
    context_.ExecutePendingFunctionsFromUIThread(false);
  }
  // Sets the buttons held from now on, offers them to the prompt once and runs the queued calls.
  // Passing the same buttons again means holding them, and 0 lets go.
  void Press(uint16_t buttons) {
    buttons_ = buttons;
    OfferQuitPrompt();
    context_.ExecutePendingFunctionsFromUIThread(false);
  }
  // Returns the buttons left after the prompt's filter. The state is separate from buttons_, so
  // asking does not press anything.
  uint16_t GameSees(uint16_t buttons) {
    input::InputState state{};
    state.gamepad.buttons.set(buttons);
    QuitPromptInputFilter(0, state);
    return state.gamepad.buttons.get();
  }

  SDLWindowedAppContext context_;
  std::unique_ptr<ImGuiDrawer> drawer_;
  uint16_t buttons_ = 0;
  // History of the blocking calls: true on opening, false on closing.
  std::vector<bool> blocking_;
  int quits_ = 0;
};

TEST_F(QuitPromptTest, BackOpensTheChosenAnswerCloses) {
  // A press of another button must not open the prompt.
  Press(input::kButtonA);
  Press(0);
  EXPECT_FALSE(IsQuitPromptOpen());
  Press(input::kButtonBack);
  EXPECT_TRUE(IsQuitPromptOpen());
  EXPECT_TRUE(drawer_->HasDialogs());
  EXPECT_EQ(blocking_, std::vector<bool>{true});
  // While the prompt is open the game sees no buttons, not even the one that opened it.
  EXPECT_EQ(GameSees(input::kButtonA | input::kButtonBack), 0);
  Press(input::kButtonBack);  // held: no new press
  EXPECT_TRUE(IsQuitPromptOpen());

  // A on the preselected "keep playing".
  Press(input::kButtonA);
  EXPECT_FALSE(IsQuitPromptOpen());
  EXPECT_FALSE(drawer_->HasDialogs());
  EXPECT_EQ(blocking_, (std::vector<bool>{true, false}));
  EXPECT_EQ(quits_, 0);
  // The A that answered stays hidden from the game until let go.
  EXPECT_EQ(GameSees(input::kButtonA | input::kButtonX), input::kButtonX);
  // Letting go ends the hiding, so the next A reaches the game again.
  EXPECT_EQ(GameSees(0), 0);
  EXPECT_EQ(GameSees(input::kButtonA), input::kButtonA);

  // Again: choose quit and confirm.
  Press(0);
  Press(input::kButtonBack);
  // Moves the choice from "keep playing" to quit, so the same A button now gives the other answer.
  Press(input::kButtonDpadRight);
  Press(input::kButtonA);
  EXPECT_FALSE(IsQuitPromptOpen());
  EXPECT_EQ(quits_, 1);
}

TEST_F(QuitPromptTest, BKeepsPlayingAndAClickAnswers) {
  Press(input::kButtonBack);
  Press(input::kButtonB);
  EXPECT_FALSE(IsQuitPromptOpen());
  EXPECT_EQ(quits_, 0);
  Press(0);
  Press(input::kButtonBack);
  AnswerQuitPrompt(true);
  // The answer is checked only after the queue has run.
  context_.ExecutePendingFunctionsFromUIThread(false);
  EXPECT_EQ(quits_, 1);
  EXPECT_FALSE(drawer_->HasDialogs());
}

// The prompt is open when its drawer is destroyed. Later presses and answers, and TearDown, must
// cope with a drawer that no longer exists.
TEST_F(QuitPromptTest, TheDrawerMayGoFirst) {
  Press(input::kButtonBack);
  drawer_.reset();
  Press(0);
  AnswerQuitPrompt(false);
  context_.ExecutePendingFunctionsFromUIThread(false);
  EXPECT_FALSE(IsQuitPromptOpen());
}

}  // namespace
}  // namespace duv::ui
