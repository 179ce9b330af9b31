// The application frame's start-up: each failure with its log line, its box
// and the process's exit code, and a run that launches the title's entry and
// quits when it returns.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/fake_graphics_system.h"
#include "duv/cvar.h"
#include "duv/duv_app.h"
#include "duv/filesystem.h"
#include "duv/log_capture.h"
#include "duv/message_box.h"
#include "duv/runtime_options.h"
#include "entry/entry.h"
#include "options/app_options.h"
#include "platform/toml_text.h"
#include "test_files.h"

namespace tamba {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::MakeExecutable;
using ::testing::Not;
using testing::TestFolder;
using testing::WriteBytes;

// Two guest addresses for the start of an executable. kEntry has a row in kMappings, while
// kNotTranslated has none, and that alone makes its launch fail.
constexpr uint32_t kEntry = 0x82000100;
constexpr uint32_t kNotTranslated = 0x82000200;

// Shows whether a run reached the title's code. It is atomic so that the count holds whichever
// thread runs Entry. Each run has to set it back to zero first.
std::atomic<int> g_entry_runs{0};
void Entry(PPCContext& ctx, uint8_t*) {
  g_entry_runs.fetch_add(1);
  // r3 carries a function's return value in the PowerPC calling convention, so the entry returns
  // 0.
  ctx.r3 = 0;
}

// Maps the one translated function to its host code. The row with a null function closes the
// table.
constexpr FunctionMapping kMappings[] = {{kEntry, &Entry}, {0, nullptr}};

// The two images differ only in the flag that asks for the guest heap. That lets one failure case
// reach the heap's start-up while the others never touch it.
constexpr duv::PPCImageInfo MakeImage(uint8_t start_crt_heap) {
  return {0x82000000, 0x1000, 0x82000000, 0x10000, kMappings, start_crt_heap, {}, nullptr, {}, 0};
}
constexpr duv::PPCImageInfo kImage = MakeImage(0);
constexpr duv::PPCImageInfo kImageWithHeap = MakeImage(1);

// A plug-in whose set-up fails.
struct FailingGraphicsSystem : test_support::FakeGraphicsSystem {
  // The status comes back in the log as "Runtime setup failed: C0000001". The capabilities of the
  // fake are switched off as well, so it offers nothing beyond the failure.
  FailingGraphicsSystem() {
    setup_status = 0xC0000001;
    can_turn_off_host_rendering = false;
    has_signal_gate = false;
    counts_swaps = false;
    reports_gamma = false;
  }
};

// What one run of the test frame is given.
struct RunSetup {
  // Points at one of the constants above, which live as long as the program. The app's constructor
  // dereferences it, so it must not be null.
  const duv::PPCImageInfo* image = &kImage;
  duv::PathConfig paths;
  bool failing_graphics = false;
  bool deferred = false;  // the paths come later, through the resume callback
  std::string name = "frame_test";
};
// The app is made by a plain function that gets only the context, so what a run should use has to
// reach it through this global. Set it before RunFrame, because the app's constructor already
// reads it.
RunSetup g_run;

// The frame with presentation left out: no window, no plug-in.
class TestApp final : public duv::DuvApp {
 public:
  explicit TestApp(duv::ui::WindowedAppContext& context)
      : duv::DuvApp(context, g_run.name, *g_run.image) {}

 protected:
  // Returns true even with the failing graphics system: the failure is meant to come from the
  // runtime's set-up afterwards, not from this step.
  bool SetupPresentation() override {
    runtime_config().kernel_initializer = &duv::kernel::InitializeKernel;
    // Without this branch no graphics system is set at all, which is enough for a run that only
    // calls Entry.
    if (g_run.failing_graphics) {
      runtime_config().graphics_system = std::make_unique<FailingGraphicsSystem>();
    }
    return true;
  }
  // The game folder of a launch comes from g_run, so a test can leave it empty or point it at
  // something broken. User data and cache keep the values the frame worked out, so the
  // --user_data_root given to RunFrame still takes effect.
  std::optional<duv::PathConfig> ResolveLaunchPaths(const duv::PathConfig& paths,
                                                    std::function<void(duv::PathConfig)>) override {
    duv::PathConfig launch = g_run.paths;
    launch.user_data = paths.user_data;
    launch.cache = paths.cache;
    return launch;
  }
  void ConfigureLogging(duv::LogConfig& config) override { config.log_folder.clear(); }
};

std::unique_ptr<duv::DuvApp> CreateTestApp(duv::ui::WindowedAppContext& context) {
  return std::make_unique<TestApp>(context);
}

// What a run left behind, read after RunProgram has returned. The info list also contains the
// error lines, since it is taken from info level upwards.
struct RunResult {
  int exit_code;
  std::vector<std::string> errors;  // core log lines at error level
  std::vector<std::string> infos;   // core log lines at info level and above
  std::vector<std::string> boxes;
};

// Runs the whole program once inside the test process, with boxes and log lines collected instead
// of shown. g_run must be filled in before the call.
RunResult RunFrame(std::vector<std::string> arguments) {
  (void)options::AchievementsCacheOnly();  // the frame's options are registered
  // Puts the program name in front, where argv[0] is expected, so callers pass only real
  // arguments.
  arguments.insert(arguments.begin(), "corvane");
  // Option values are process-wide and outlast a run, so each run first puts these back. Otherwise
  // an --install_content from one case would still be in force in the next.
  for (const char* reset : {"--achievements_cache_only=false", "--install_content=",
                            "--game_data_root=", "--user_data_root=", "--cache_root="}) {
    // Inserting right behind the program name keeps the resets ahead of the caller's arguments.
    // For "--user_data_root=" followed by the caller's "--user_data_root=/x", the later value is
    // the one that counts.
    arguments.insert(arguments.begin() + 1, reset);
  }
  // The pointers lead into the strings of arguments. That vector must not grow or change from here
  // until RunProgram has returned.
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  RunResult result;
  // The handler and the log capture are both in place before the program starts, so even the
  // earliest failure is recorded.
  duv::ScopedMessageBoxHandler boxes(
      [&](const duv::MessageBoxRecord& box) { result.boxes.push_back(box.text); });
  duv::ScopedLogCapture capture;
  result.exit_code = RunProgram(static_cast<int>(argv.size()), argv.data(), &CreateTestApp);
  result.errors = capture.Texts("core", spdlog::level::err);
  result.infos = capture.Texts("core", spdlog::level::info);
  return result;
}

// Each case breaks one step of the start-up, roughly in the order the steps are reached. Only the
// first thing that goes wrong may be reported, and the title's code must not run.
TEST(AppFrame, StartUpFailuresAreLoggedShownAndEndTheRun) {
  TestFolder folder;
  const auto game = folder / "game";
  WriteBytes(game / "default.xex", MakeExecutable(kEntry, 0x3C710D2E, 0));
  const auto no_exe = folder / "no_exe";
  std::filesystem::create_directories(no_exe);
  const auto exe_folder = folder / "exe_folder";
  // Here default.xex exists but is a folder. It must give the same message as no file at all, so a
  // bare check for existence would not do.
  std::filesystem::create_directories(exe_folder / "default.xex");
  const auto not_xex = folder / "not_xex";
  // This file is found but its content is no valid executable, so the run gets past the search and
  // fails in the loader.
  WriteBytes(not_xex / "default.xex", "MZ not an executable of the console");
  const auto bad_entry = folder / "bad_entry";
  // A loadable executable whose entry address has no row in kMappings. Loading succeeds and only
  // the launch fails.
  WriteBytes(bad_entry / "default.xex", MakeExecutable(kNotTranslated, 0x3C710D2E, 0));

  // boxed separates failures shown to the user from those that are only logged. The expected text
  // serves for both, so the box has to repeat the log line exactly.
  struct Case {
    const char* name;
    std::filesystem::path game_data;
    const duv::PPCImageInfo* image;
    bool failing_graphics;
    std::string error;  // the core error line
    bool boxed;         // the same text shown to the user
  };
  const Case cases[] = {
      {"no game folder", "", &kImage, false, "--game_data_root was not provided.", true},
      {"game folder missing", folder / "missing", &kImage, false,
       "--game_data_root does not exist: " + (folder / "missing").string(), true},
      {"game folder is a file", game / "default.xex", &kImage, false,
       "--game_data_root does not exist: " + (game / "default.xex").string(), true},
      {"runtime set-up fails", game, &kImage, true, "Runtime setup failed: C0000001", false},
      {"no executable", no_exe, &kImage, false,
       "Entrypoint XEX not found: " + (no_exe / "default.xex").string(), true},
      {"executable is a folder", exe_folder, &kImage, false,
       "Entrypoint XEX not found: " + (exe_folder / "default.xex").string(), true},
      {"executable does not load", not_xex, &kImage, false,
       "Failed to load XEX (game:\\default.xex): C000007B", true},
      {"guest heap cannot start", game, &kImageWithHeap, false, "Failed to initialize duvcrt heap",
       false},
      {"entry is not translated", bad_entry, &kImage, false, "Failed to launch module", false},
  };
  // A vector, unlike the array, can take the extra case that exists only where links can be made.
  std::vector<Case> runs(std::begin(cases), std::end(cases));
  // A loop of links: the folder is there but cannot be read.  Left out on
  // Windows, where only a privileged user may make a symbolic link (and Wine
  // has none).
#ifndef _WIN32
  std::filesystem::create_symlink(folder / "loop_b", folder / "loop_a");
  std::filesystem::create_symlink(folder / "loop_a", folder / "loop_b");
  // Position 3 puts it behind the three other game folder cases, just before the one where the
  // runtime's set-up fails.
  runs.insert(runs.begin() + 3,
              Case{"game folder unreadable", folder / "loop_a", &kImage, false,
                   "--game_data_root cannot be read: " + (folder / "loop_a").string() +
                       ": Too many levels of symbolic links",
                   true});
#endif
  // A heap of 0 MB cannot be started, which is what the kImageWithHeap case needs. The other cases
  // use an image that does not ask for the heap, so the value does not matter to them.
  duv::cvar::FLAGS_duvcrt_heap_size_mb_storage_() = 0;
  for (const Case& c : runs) {
    // Assigns the whole structure. Members not listed return to their defaults, so nothing from an
    // earlier test, such as a changed name, carries over.
    g_run = {c.image, {}, c.failing_graphics};
    g_run.paths.game_data = c.game_data;
    g_entry_runs = 0;
    RunResult result = RunFrame({"--user_data_root=" + (folder / "user").string()});
    EXPECT_EQ(result.exit_code, 1) << c.name;
    // ElementsAre demands exactly one error line. A second one caused by the first failure would
    // fail the case too.
    EXPECT_THAT(result.errors, ElementsAre(c.error)) << c.name;
    if (c.boxed) {
      EXPECT_THAT(result.boxes, ElementsAre(c.error)) << c.name;
    } else {
      EXPECT_THAT(result.boxes, IsEmpty()) << c.name;
    }
    EXPECT_EQ(g_entry_runs.load(), 0) << c.name;
  }
  // The option is process-wide, so it is set to a usable size for the tests that follow. The loop
  // above uses only EXPECT checks, which do not leave the test early, so a failed case still gets
  // here.
  duv::cvar::FLAGS_duvcrt_heap_size_mb_storage_() = 256;
}

// The two bare words are not options. They must neither stop the start nor count as an error.
TEST(AppFrame, NormalRunStartsTheEntryAndQuitsWhenItReturns) {
  TestFolder folder;
  WriteBytes(folder / "game" / "default.xex", MakeExecutable(kEntry, 0x3C710D2E, 0));
  g_run = {&kImage, {}, false};
  g_run.paths.game_data = folder / "game";
  g_entry_runs = 0;
  RunResult result =
      RunFrame({"--user_data_root=" + (folder / "user").string(), "positional", "words"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(g_entry_runs.load(), 1);
  EXPECT_THAT(result.errors, IsEmpty());
  // Contains compares whole lines, so the log must hold exactly this text. It shows that the run
  // ended because the entry returned.
  EXPECT_THAT(result.infos, Contains("Execution complete"));
  EXPECT_THAT(result.boxes, IsEmpty());
}

TEST(AppFrame, LaunchWaitsForTheResumeCallback) {
  TestFolder folder;
  WriteBytes(folder / "game" / "default.xex", MakeExecutable(kEntry, 0x3C710D2E, 0));
  for (bool construction_fails : {false, true}) {
    g_run = {&kImage, {}, false, true};
    // The same steps run once with a good folder and once with one that was never created. The
    // second run must end with exit code 1 and an error line, and Entry must not be called.
    g_run.paths.game_data = construction_fails ? folder / "missing" : folder / "game";
    g_entry_runs = 0;
    RunResult result = RunFrame({"--user_data_root=" + (folder / "user").string()});
    EXPECT_EQ(result.exit_code, construction_fails ? 1 : 0);
    EXPECT_EQ(g_entry_runs.load(), construction_fails ? 0 : 1);
    EXPECT_EQ(result.errors.empty(), !construction_fails);
  }
}

// The achievements run needs a game folder. The settings file names a valid one and the command
// line names none, so the complaint that it is not set proves that the file's value was ignored.
// The log level from the same file must still arrive.
TEST(AppFrame, FoldersComeFromTheCommandLineOnlyButLogLevelFromTheFile) {
  TestFolder folder;
  WriteBytes(folder / "game" / "default.xex", MakeExecutable(kEntry, 0x3C710D2E, 0));
  g_run = {&kImage, {}, false};
  // The settings file is named after the app and lies beside the test program, not in the test
  // folder. The process id keeps test processes running side by side from using the same file.
  g_run.name = "frame_test_" + std::to_string(getpid());
  const auto config = duv::filesystem::GetExecutableFolder() / (g_run.name + ".toml");
  // The path is escaped because a backslash, as in Windows paths, starts an escape sequence inside
  // a quoted TOML string.
  WriteBytes(config, "game_data_root = \"" +
                         platform::EscapeTomlString((folder / "game").string()) +
                         "\"\nlog_level = \"debug\"\n");
  RunResult result = RunFrame(
      {"--achievements_cache_only=true", "--user_data_root=" + (folder / "user").string()});
  // Removed before the checks, so the file does not stay beside the program when one of them
  // fails.
  std::filesystem::remove(config);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.errors,
              ElementsAre("achievements_cache_only: the game data or user data folder is not set"));
  EXPECT_EQ(duv::cvar::FLAGS_log_level_storage_(), "debug");
}

// The achievements and content runs do their work and end without starting the title. Each reports
// its result through the exit code and one log line, and none shows a box.
TEST(AppFrame, SpecialRunsEndWithTheirOutcome) {
  TestFolder folder;
  const auto game = folder / "game";
  WriteBytes(game / "default.xex", MakeExecutable(kEntry, 0x3C710D2E, 0));
  const auto user = folder / "user";
  // This package is never created. In the case where both runs are asked for, a content run would
  // therefore leave an error line, which makes it visible if it was not skipped.
  const auto package = folder / "missing.pkg";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exit_code;
    std::string line;  // the run's error line, or a part of its info line
  };
  const Case cases[] = {
      {"achievements without a game folder",
       {"--achievements_cache_only=true"},
       1,
       "achievements_cache_only: the game data or user data folder is not set"},
      {"achievements written",
       {"--achievements_cache_only=true", "--game_data_root=" + game.string()},
       0,
       "achievements_cache_only: 0 achievements written to " + (user / "achievements").string()},
      {"achievements run wins over the content run",
       {"--achievements_cache_only=true", "--install_content=" + package.string(),
        "--game_data_root=" + game.string()},
       0,
       "achievements_cache_only: 0 achievements written to " + (user / "achievements").string()},
      {"content without its package",
       {"--install_content=" + package.string(), "--game_data_root=" + game.string()},
       1,
       "install_content: " + package.string() + " not installed: 00000002"},
      {"content run with an executable that does not load",
       {"--install_content=" + package.string(), "--game_data_root=" + (folder / "none").string()},
       1,
       "install_content: failed to load the executable: C0000034"},
  };
  for (const Case& c : cases) {
    // The paths stay empty here: in these runs the game folder comes from --game_data_root on the
    // command line.
    g_run = {&kImage, {}, false};
    g_entry_runs = 0;
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--user_data_root=" + user.string());
    RunResult result = RunFrame(arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
    if (c.exit_code != 0) {
      // Contains, not ElementsAre: the run's own line must be there, but other error lines, such
      // as from a failed load, may stand beside it.
      EXPECT_THAT(result.errors, Contains(c.line)) << c.name;
    } else {
      EXPECT_THAT(result.errors, IsEmpty()) << c.name;
      EXPECT_THAT(result.infos, Contains(c.line)) << c.name;
      // No line may even mention install_content. This is how the case with both options proves
      // that the achievements run replaces the content run instead of coming before it.
      EXPECT_THAT(result.infos, Not(Contains(HasSubstr("install_content")))) << c.name;
      // The file is named after the number given to MakeExecutable above, so the name must have
      // been read from the executable. It is written even though there are 0 achievements.
      EXPECT_TRUE(std::filesystem::exists(user / "achievements" / "3C710D2E.info.toml")) << c.name;
    }
    EXPECT_EQ(g_entry_runs.load(), 0) << c.name;
    EXPECT_THAT(result.boxes, IsEmpty()) << c.name;
  }
}

}  // namespace
}  // namespace tamba
