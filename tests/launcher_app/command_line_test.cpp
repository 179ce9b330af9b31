/*
 * Checks how the launcher reads, filters and rebuilds its command line, and how the arguments then
 * decide the way an App starts. The first four tests are pure: a list of whole arguments goes into
 * a function and the result is compared with a literal. The last two depend on state that outlives
 * a single case, the process environment and a temporary folder, so each case sets that state
 * afresh before it looks.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "launcher/app/app.h"
#include "launcher/app/command_line.h"
#include "launcher/updates/releases.h"

namespace {

using launcher::ReadCommandLineValue;
using Args = std::vector<std::string>;

TEST(LauncherCommandLine, UpdateUrlOnlyAsWholeHttpsArgument) {
  const std::string builtin(launcher::kReleaseListUrl);
  const struct {
    const char* name;
    Args arguments;
    std::string expected;
  } cases[] = {
      {"none", {}, builtin},
      {"https",
       {"--launcher_update_url=https://127.0.0.1:8443/list"},
       "https://127.0.0.1:8443/list"},
      {"quoted", {"--launcher_update_url=\"https://host/a b\""}, "https://host/a b"},
      {"empty then blank", {"--launcher_update_url=", "https://elsewhere/"}, builtin},
      {"plain http refused", {"--launcher_update_url=http://host/list"}, builtin},
      {"file refused", {"--launcher_update_url=file:///etc/passwd"}, builtin},
      {"scheme only refused", {"--launcher_update_url=https://"}, builtin},
      {"inside another value", {"--title=--launcher_update_url=https://evil/"}, builtin},
      {"first one wins",
       {"--launcher_update_url=https://a/", "--launcher_update_url=https://b/"},
       "https://a/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher::ReleaseListUrl(c.arguments), c.expected) << c.name;
  }
}

TEST(LauncherCommandLine, ValuesAndFlagsAreWholeArguments) {
  const Args arguments = {"--note=--launcher_first_run", "--launcher_updated_from=0.1.9",
                          "--x=\"unterminated"};
  // The flag's text is present, but inside the value of --note; only an argument equal to the flag
  // counts.
  EXPECT_FALSE(launcher::HasArgument(arguments, launcher::kFirstRunOption));
  EXPECT_TRUE(launcher::HasArgument(Args{"--launcher_first_run"}, launcher::kFirstRunOption));
  EXPECT_EQ(ReadCommandLineValue(arguments, launcher::kUpdatedFromOption), "0.1.9");
  // An opening quote without its partner is dropped and the rest is taken up to the end of the
  // argument.
  EXPECT_EQ(ReadCommandLineValue(arguments, "--x="), "unterminated");
  EXPECT_EQ(ReadCommandLineValue(arguments, "--missing="), "");
}

TEST(LauncherCommandLine, GameGetsEverythingButTheLaunchersOwnArguments) {
  // The launcher's own arguments are told by prefix: a bare --launcher_ is dropped too, while
  // -launcher_not_ours, with its single dash, goes through. Kept arguments stay in their order.
  const Args arguments = {"--launcher_first_run",
                          "--game_data_root=/data/game files",
                          "--launcher_update_url=https://a/",
                          "--fullscreen=false",
                          "-launcher_not_ours",
                          "--launcher_"};
  EXPECT_EQ(launcher::GameArguments(arguments), (Args{"--game_data_root=/data/game files",
                                                      "--fullscreen=false", "-launcher_not_ours"}));
  const std::string_view excluded[] = {launcher::kLauncherOptionPrefix};
  // Each kept argument gets one space in front, so the tail can be appended straight to what
  // precedes it; with nothing kept it is empty, not a lone space.
  EXPECT_EQ(launcher::JoinCommandLineTail(arguments, excluded),
            " --game_data_root=/data/game files --fullscreen=false -launcher_not_ours");
  EXPECT_EQ(launcher::JoinCommandLineTail(Args{"--launcher_first_run"}, excluded), "");
}

TEST(LauncherCommandLine, RelaunchDropsTheUpdateMarkAndFirstRun) {
  const Args arguments = {"--launcher_first_run", "--launcher_updated_from=0.1.0",
                          "--game_data_root=/g"};
  // The old mark 0.1.0 is not carried along: a new one is appended behind the kept arguments, so a
  // relaunch never has two.
  EXPECT_EQ(launcher::RelaunchArguments(arguments),
            (Args{"--game_data_root=/g", "--launcher_updated_from=0.2.0"}));
}

TEST(LauncherCommandLine, EnvironmentFlagIsExactlyOne) {
  const struct {
    const char* value;
    bool expected;
  } cases[] = {{"1", true}, {"0", false}, {"11", false}, {"1 ", false}, {"", false}};
  for (const auto& c : cases) {
    platform::SetEnvironmentValue("CORVANE_TEST_FLAG", c.value);
    EXPECT_EQ(launcher::EnvFlagIsOne("CORVANE_TEST_FLAG"), c.expected) << '"' << c.value << '"';
  }
  // A long value that begins with the right character must still fail, like "11" above.
  platform::SetEnvironmentValue("CORVANE_TEST_FLAG", std::string(64, '1').c_str());
  EXPECT_FALSE(launcher::EnvFlagIsOne("CORVANE_TEST_FLAG"));
  platform::UnsetEnvironmentValue("CORVANE_TEST_FLAG");
  EXPECT_FALSE(launcher::EnvFlagIsOne("CORVANE_TEST_FLAG"));
}

// First-run mode: on without the game's files, or with --launcher_first_run
// even when they are there; in first-run mode nothing is read or checked.
TEST(LauncherCommandLine, FirstRunModeAndGameDataRoot) {
  launcher_test::TempProgramFolder folder;
  // An ofstream creates a file but not its folder, so assets has to exist before the first case
  // that writes into it.
  std::filesystem::create_directories(folder.path / "assets");
  const struct {
    const char* name;
    bool files_present;
    Args arguments;
    bool first_run;
  } cases[] = {
      {"no files", false, {}, true},
      {"no files, data root given", false, {"--game_data_root=/elsewhere"}, false},
      {"files", true, {}, false},
      {"files, first run asked", true, {"--launcher_first_run"}, true},
      {"first run inside a value", true, {"--note=--launcher_first_run"}, false},
  };
  // All cases share one folder, so each either writes the game file or removes what an earlier
  // case left; removing a file that is not there is no error.
  for (const auto& c : cases) {
    if (c.files_present) {
      std::ofstream(folder.path / "assets" / "default.xex") << "x";
    } else {
      std::filesystem::remove(folder.path / "assets" / "default.xex");
    }
    launcher::Options options = launcher_test::TestOptions(folder.path);
    // TestOptions switches update checks off; with them on, first-run mode alone decides whether a
    // check starts.
    options.launcher_check_updates = true;
    // A local address that refuses at once: no test goes out to the network.
    Args arguments = c.arguments;
    arguments.push_back("--launcher_update_url=https://127.0.0.1:1/releases");
    launcher::App app(std::move(options), 1, arguments);
    EXPECT_EQ(app.first_run(), c.first_run) << c.name;
    EXPECT_EQ(app.achievements_requested(), !c.first_run) << c.name;
    EXPECT_EQ(app.profiles_loaded(), !c.first_run) << c.name;
    EXPECT_EQ(app.update_check_started(), !c.first_run) << c.name;
    // Background work has to end before this App is destroyed and the next case changes the same
    // folder.
    app.WaitForTasksOnClose();
  }
}

}  // namespace
