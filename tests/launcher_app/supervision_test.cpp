// The game's supervision with a fake game program on the X display: when
// the launcher hides, the sleeps that wake on input or the game's end, the
// exit code, and that the game never outlives the launcher.
// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../support/private_display.h"
#include "../support/wait.h"
#include "app_test_support.h"
#include "launcher/app/game_process.h"
#include "x_screen.h"

namespace {

using namespace std::chrono_literals;
using launcher::GameProcess;
using launcher::WakeReason;
using test_support::WaitFor;

const std::filesystem::path kFakeGame =
    std::filesystem::path(CORVANE_BIN_DIR) / "tests" / "fake_game";

// Each test on an X server of its own, so that no other test's windows or
// boxes are seen.
struct DisplayFixture : testing::Test {
  test_support::PrivateDisplay private_display;
  Display* display = private_display.connection();
  void SetUp() override {
    ASSERT_NE(display, nullptr) << "no X server of the test's own: " << private_display.problem();
  }
};

using LauncherSupervision = DisplayFixture;

TEST_F(LauncherSupervision, HidesOnlyForAVisibleUnownedNormalWindow) {
  const struct {
    const char* kind;
    bool hides;
  } cases[] = {{"normal", true}, {"root_owned", true}, {"tool", false}, {"owned", false}};
  launcher_test::TempProgramFolder folder;
  for (const auto& c : cases) {
    const std::filesystem::path shown = folder.path / (std::string(c.kind) + ".shown");
    const std::filesystem::path exit_file = folder.path / (std::string(c.kind) + ".exit");
    GameProcess game;
    ASSERT_TRUE(game.Start(
        kFakeGame, {std::string("--kind=") + c.kind, "--show_after_ms=0",
                    "--shown_note=" + shown.string(), "--exit_when=" + exit_file.string()}));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(shown); })) << c.kind;
    // The server has mapped the window: it is on screen now or never.
    EXPECT_EQ(launcher::FindGameWindow(display, game.id), c.hides) << c.kind;
    std::ofstream(exit_file) << "";
    EXPECT_EQ(game.Wait(), 0) << c.kind;
  }
  // A game without any window.
  GameProcess game;
  ASSERT_TRUE(
      game.Start(kFakeGame, {"--kind=none", "--exit_when=" + (folder.path / "x").string()}));
  EXPECT_FALSE(launcher::FindGameWindow(display, game.id));
  game.Kill();
}

TEST_F(LauncherSupervision, HiddenWaitWakesOnInputAndOnTheGamesEnd) {
  launcher_test::TempProgramFolder folder;
  const std::filesystem::path exit_file = folder.path / "exit";
  GameProcess game;
  ASSERT_TRUE(game.Start(kFakeGame, {"--exit_when=" + exit_file.string(), "--exit_code=7"}));
  ASSERT_TRUE(WaitFor([&] { return launcher::FindGameWindow(display, game.id); }));

  // Input: something on the connection the wait watches.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  std::thread typist([&] {
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(write(input[1], "k", 1), 1);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(launcher::WaitForGameOrInput(game, input[0], 60000), WakeReason::kInput);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the input did not wake the wait";
  typist.join();
  close(input[0]);
  close(input[1]);

  EXPECT_EQ(launcher::WaitForGameOrInput(game, -1, 50), WakeReason::kTimedOut);
  EXPECT_FALSE(game.Exited().has_value());

  // The game's end.
  std::ofstream(exit_file) << "";
  const auto ending = std::chrono::steady_clock::now();
  EXPECT_EQ(launcher::WaitForGameOrInput(game, -1, 60000), WakeReason::kGameEnded);
  EXPECT_LT(std::chrono::steady_clock::now() - ending, 30s);
  std::optional<int> code;
  EXPECT_TRUE(WaitFor([&] { return (code = game.Exited()).has_value(); }));
  EXPECT_EQ(code, 7);
  EXPECT_FALSE(game.Running());
}

TEST_F(LauncherSupervision, ExitCodeOfAGameThatNeverShowedAWindow) {
  GameProcess game;
  ASSERT_TRUE(game.Start(kFakeGame, {"--kind=none", "--exit_after_ms=0", "--exit_code=3"}));
  EXPECT_EQ(game.Wait(), 3);
}

// The failure is shown in an error box, answered here as a player would.
TEST_F(LauncherSupervision, AMissingProgramDoesNotStart) {
  // The player answers from a process of its own, not a thread: the box
  // forks to draw itself, and a child forked while another thread holds
  // Xlib's lock would wait for it for ever.
  const pid_t player = fork();
  ASSERT_GE(player, 0);
  if (player == 0) {
    launcher_test::FakeInput input;
    Display* own = XOpenDisplay(private_display.name().c_str());
    const bool answered =
        own != nullptr && launcher_test::AnswerBox(own, input, "Corvane Launcher");
    _exit(answered ? 0 : 1);
  }
  GameProcess game;
  EXPECT_FALSE(game.Start("/nonexistent/corvane", {}));
  int status = 0;
  ASSERT_EQ(waitpid(player, &status, 0), player);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no error box, or it did not close";
  EXPECT_FALSE(game.Running());
  EXPECT_EQ(game.id, 0u);
}

bool ProcessGone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  // A zombie no longer runs; whoever adopted it reaps it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST_F(LauncherSupervision, KillingTheLauncherKillsTheGame) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t launcher = fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    // The stand-in launcher: starts the game, tells its id, waits to be killed.
    GameProcess game;
    const bool started = game.Start(kFakeGame, {"--kind=none", "--exit_after_ms=600000"});
    const int64_t id = started ? game.process.id : -1;
    if (write(report[1], &id, sizeof id) != sizeof id) _exit(2);
    for (;;)
      pause();
  }
  close(report[1]);
  int64_t game_id = -1;
  ASSERT_EQ(read(report[0], &game_id, sizeof game_id), static_cast<ssize_t>(sizeof game_id));
  close(report[0]);
  ASSERT_GT(game_id, 0);
  EXPECT_FALSE(ProcessGone(static_cast<pid_t>(game_id)));
  kill(launcher, SIGKILL);
  waitpid(launcher, nullptr, 0);
  const bool gone = WaitFor([&] { return ProcessGone(static_cast<pid_t>(game_id)); });
  EXPECT_TRUE(gone) << "the game outlived the launcher";
  if (!gone) kill(static_cast<pid_t>(game_id), SIGKILL);
}

}  // namespace
