// The launcher's options as the game applies them.
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "duv/cvar.h"
#include "duv/cvar_define.h"
#include "duv/log_capture.h"
#include "options/app_options.h"
#include "options/launcher_options.h"
#include "platform/library.h"
#include "test_files.h"

namespace tamba {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::TestFolder;
using testing::WriteBytes;

// The plug-in library's file name on this system.
std::string Plugin(std::string_view base) {
  return platform::SharedLibraryName(base);
}

// A whole line matching an ECMAScript regular expression (googletest's own
// regular expressions are its simple ones on Windows, without classes).
MATCHER_P(MatchesWholly, pattern, "") {
  return std::regex_match(std::string(arg), std::regex(pattern));
}

// The frame-rate and ultrawide fixes own these two options; the rules only
// read them, so the test stands in for their definitions when they are not
// part of this build.
int32_t g_frame_rate = 60;
bool g_ultrawide = false;
// The text defaults "60" and "false" agree with the variables' initial values. Each entry holds
// the address of its variable, so the variables must outlive the registration, which their static
// storage ensures.
const duv::cvar::OptionDefinition kFixOptions[] = {
    {"tamba_frame_rate", "Tamba", "60", "Frame rate", &g_frame_rate},
    {"tamba_ultrawide", "Tamba", "false", "Ultrawide", &g_ultrawide},
};

// A test sets options, runs the rules, then reads back what they left. The options are global to
// the process, while the folder is a member and so belongs to one test alone.
class LauncherOptions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    (void)tamba::options::GpuBackend();  // the frame's options are part of the program
    // A program that contains the fixes already has these names, and then fix_options_ stays null.
    // The lookup of this one name decides for both options.
    if (!duv::cvar::GetFlagByName("tamba_frame_rate")) {
      fix_options_ = new duv::cvar::OptionRegistrars(kFixOptions);
    }
  }
  static void TearDownTestSuite() {
    // Deleting null does nothing, so this also fits a program with its own definitions of the two
    // options.
    delete fix_options_;
    fix_options_ = nullptr;
  }
  static inline duv::cvar::OptionRegistrars* fix_options_ = nullptr;

  // Each test leaves the options as it found them: values, and the places
  // they came from (a value the test sets would outrank a later options
  // file).
  void SetUp() override { saved_ = duv::cvar::SaveOptions(); }
  // googletest calls this even after a fatal failure in the test body, so a test that stops early
  // does not pass its settings on to the next one.
  void TearDown() override { duv::cvar::RestoreOptions(saved_); }
  duv::cvar::SavedOptions saved_;

  void Set(std::string_view name, std::string_view value) {
    // A fatal assertion leaves only this helper, not the test that called it. After a refused
    // value the test runs on with the old one, and the streamed name and value tell which setting
    // to look at first.
    ASSERT_TRUE(duv::cvar::SetFlagByName(name, value)) << name << "=" << value;
  }
  std::string Get(std::string_view name) { return duv::cvar::Query<std::string>(name); }

  // Runs the rules without a plug-in library or an options file.
  std::vector<std::string> Apply(double display_rate, std::vector<int32_t>* monitors = nullptr) {
    // The capture must exist before the rules run, since their log lines are the result this
    // method returns.
    duv::ScopedLogCapture capture;
    // Neither path exists unless a test creates it, so the values a test has set reach the rules
    // unchanged by a file. The test that needs an options file calls LoadLauncherOptions itself.
    LoadLauncherOptions(folder_ / "tamba_options.toml", folder_ / Plugin("duvgpu-xenos"),
                        [&](int32_t monitor) {
                          // Each call is recorded, so a test can see both whether the rate was
                          // asked for and for which monitor.
                          if (monitors) monitors->push_back(monitor);
                          return display_rate;
                        });
    std::vector<std::string> lines;
    for (const std::string& text : capture.Texts("core", spdlog::level::info)) {
      // These lines tell of the summary, the missing options file and the missing plug-in, not of
      // a rule. Without this filter the expected lines of each case would have to repeat them,
      // with the folder's changing path.
      if (text.starts_with("[options] monitor=") || text.find("does not exist") != text.npos ||
          text.starts_with("[options] Could not load")) {
        continue;
      }
      lines.push_back(text);
    }
    return lines;
  }

  TestFolder folder_;
};

// The rules' cases: the settings as the launcher wrote them, and what the
// rules leave of them.
struct RuleCase {
  const char* name;
  // Text, as the option setter takes it. A whole number such as "144" comes back from
  // video_mode_refresh_rate with six decimals, as "144.000000".
  const char* frame_rate;
  bool frame_generation;
  bool cindral;
  const char* antialiasing;
  bool vsync;
  // What the callback answers when asked for the display's rate; 0 stands for an unknown rate.
  double display_rate;
  const char* backend;
  bool ultrawide;
  // Expected:
  std::vector<std::string> lines;
  // Compared as text, so the six decimals are part of the expectation. "50.000000" means that the
  // rules left the rate alone.
  const char* refresh;  // video_mode_refresh_rate afterwards (it starts at 50)
  bool frame_generation_after;
  const char* backend_after;
  bool letterbox_after;
};
// Worked numbers: 120 shown with frame generation is 60 for the game, which is not above 60, so
// the refresh rate stays at 50. 100 would give 50, so frame generation goes off and the full 100
// becomes the refresh rate. With V-Sync off, 144 on a 144 Hz display becomes 143.64, which is
// 0.25% less; on a 165 Hz display 144 is about 13% away and stays as chosen.
const RuleCase kRuleCases[] = {
    {"frame generation at 120 halves the game's rate",
     "120",
     true,
     true,
     "fsr_quality",
     true,
     0,
     "vulkan",
     false,
     {"[options] frame generation: 120 FPS shown, the game at 60"},
     "50.000000",
     true,
     "vulkan",
     true},
    {"frame generation below 120 is turned off",
     "100",
     true,
     true,
     "fsr_quality",
     true,
     0,
     "vulkan",
     false,
     {"[options] frame generation off: it needs tamba_frame_rate at 120 or more (the game would "
      "run at 50 FPS)"},
     "100.000000",
     false,
     "vulkan",
     true},
    {"dlaa and dlss_ modes are temporal too",
     "100",
     true,
     true,
     "dlaa",
     true,
     0,
     "vulkan",
     false,
     {"[options] frame generation off: it needs tamba_frame_rate at 120 or more (the game would "
      "run at 50 FPS)"},
     "100.000000",
     false,
     "vulkan",
     true},
    {"a non-temporal mode leaves frame generation alone",
     "100",
     true,
     true,
     "smaa",
     true,
     0,
     "vulkan",
     false,
     {},
     "100.000000",
     true,
     "vulkan",
     true},
    {"V-Sync off just under a display within 2%",
     "144",
     false,
     true,
     "smaa",
     false,
     144,
     "vulkan",
     false,
     {"[options] V-Sync off: the game at 143.64 Hz, just under the display's 144.000 (144 "
      "chosen)"},
     "143.640000",
     false,
     "vulkan",
     true},
    {"V-Sync off with a display outside 2%",
     "144",
     false,
     true,
     "smaa",
     false,
     165,
     "vulkan",
     false,
     {},
     "144.000000",
     false,
     "vulkan",
     true},
    {"V-Sync off with an unknown display rate",
     "144",
     false,
     true,
     "smaa",
     false,
     0,
     "vulkan",
     false,
     {},
     "144.000000",
     false,
     "vulkan",
     true},
    {"60 or less keeps the configured rate",
     "60",
     false,
     true,
     "smaa",
     false,
     60,
     "vulkan",
     false,
     {},
     "50.000000",
     false,
     "vulkan",
     true},
    {"the renderer needs the Vulkan back end",
     "60",
     false,
     true,
     "smaa",
     true,
     0,
     "Vulkan",
     false,
     {"[options] gpu_backend set to vulkan: Cindral draws"},
     "50.000000",
     false,
     "vulkan",
     true},
    {"without the renderer the back end stays",
     "60",
     false,
     false,
     "smaa",
     true,
     0,
     "any",
     false,
     {},
     "50.000000",
     false,
     "any",
     true},
    {"ultrawide without the renderer turns the letterbox off",
     "60",
     false,
     false,
     "smaa",
     true,
     0,
     "any",
     true,
     {"[options] present_letterbox set to false: tamba_ultrawide stretches the image"},
     "50.000000",
     false,
     "any",
     false},
    {"ultrawide with the renderer keeps the letterbox",
     "60",
     false,
     true,
     "smaa",
     true,
     0,
     "vulkan",
     true,
     {},
     "50.000000",
     false,
     "vulkan",
     true},
};

TEST_F(LauncherOptions, RulesTieTheSettingsTogether) {
  // The cases share one fixture, and the rules write to the options they read. Every option a case
  // depends on is therefore set again in each round; otherwise frame generation turned off by one
  // case would still be off in the next.
  for (const RuleCase& c : kRuleCases) {
    Set("tamba_frame_rate", c.frame_rate);
    Set("cindral_frame_generation", c.frame_generation ? "true" : "false");
    Set("cindral", c.cindral ? "true" : "false");
    Set("cindral_antialiasing", c.antialiasing);
    Set("vblank_follows_display", c.vsync ? "true" : "false");
    Set("gpu_backend", c.backend);
    Set("tamba_ultrawide", c.ultrawide ? "true" : "false");
    // These two start from the same values each round, so that any change is the rules' doing: the
    // letterbox can only be seen going off, and 50 differs from every rate the rules set here.
    Set("present_letterbox", "true");
    Set("video_mode_refresh_rate", "50");
    // This call runs the rules, so it has to come before the checks below it. The comparison
    // covers the number and order of the lines, and an empty list means that no rule spoke.
    EXPECT_EQ(Apply(c.display_rate), c.lines) << c.name;
    EXPECT_EQ(Get("video_mode_refresh_rate"), c.refresh) << c.name;
    EXPECT_EQ(duv::cvar::Query<bool>("cindral_frame_generation"), c.frame_generation_after)
        << c.name;
    EXPECT_EQ(Get("gpu_backend"), c.backend_after) << c.name;
    EXPECT_EQ(duv::cvar::Query<bool>("present_letterbox"), c.letterbox_after) << c.name;
  }
}

TEST_F(LauncherOptions, DisplayRateIsAskedForTheChosenMonitorOnlyWhenNeeded) {
  Set("tamba_frame_rate", "144");
  Set("cindral_frame_generation", "false");
  Set("monitor", "2");
  std::vector<int32_t> monitors;
  Set("vblank_follows_display", "true");
  // With V-Sync on the callback must not be called at all. The list is not cleared afterwards, so
  // the second check also counts on it being empty here.
  Apply(144, &monitors);
  EXPECT_THAT(monitors, IsEmpty());
  Set("vblank_follows_display", "false");
  Apply(144, &monitors);
  // Exactly one call, with the number from the monitor option passed on as it is.
  EXPECT_THAT(monitors, ElementsAre(2));
  Set("monitor", "0");
}

TEST(DisplayRefreshRate, PrimaryFirstAndOutOfRangeMeansPrimary) {
  auto display = [](bool primary, int32_t rate) {
    platform::Display d;
    d.primary = primary;
    d.current_mode = platform::DisplayMode{1920, 1080, 32, rate};
    return d;
  };
  // The primary display is deliberately not the first in the list. Number 1 must give its 144, and
  // the others follow in list order: 2 gives 60 and 3 gives 75.
  const std::vector<platform::Display> displays = {display(false, 60), display(true, 144),
                                                   display(false, 75)};
  struct Case {
    int32_t monitor;
    double rate;
  };
  // 0, 5 and -1 name no display of the three, so each gives the primary's 144.
  for (Case c :
       {Case{0, 144}, Case{1, 144}, Case{2, 60}, Case{3, 75}, Case{5, 144}, Case{-1, 144}}) {
    EXPECT_EQ(DisplayRefreshRateFor(displays, c.monitor), c.rate) << c.monitor;
  }
  // Without displays there is no primary to fall back on, and the result is 0, the unknown rate of
  // the rules' cases.
  EXPECT_EQ(DisplayRefreshRateFor({}, 1), 0);
}

TEST_F(LauncherOptions, OptionsFileWinsAndTheSummaryNamesTheResult) {
  // The file has to be there before the options are loaded. Its 90 is above 60 and frame
  // generation is off, so nothing halves it and the summary shows refresh=90.
  WriteBytes(folder_ / "tamba_options.toml", "tamba_frame_rate = 90\nmonitor = 1\n");
  Set("cindral_frame_generation", "false");
  Set("cindral", "true");
  Set("vblank_follows_display", "true");
  Set("gpu_backend", "vulkan");
  Set("tamba_ultrawide", "false");
  Set("present_letterbox", "true");
  Set("fullscreen", "true");
  Set("fullscreen_exclusive", "false");
  duv::ScopedLogCapture capture;
  LoadLauncherOptions(folder_ / "tamba_options.toml", folder_ / Plugin("duvgpu-xenos"),
                      [](int32_t) { return 0.0; });
  const std::vector<std::string> lines = capture.Texts("core", spdlog::level::info);
  // The text after the bracket is the system's own reason and differs between platforms, so the
  // match ends there.
  EXPECT_THAT(lines, Contains(HasSubstr("[options] Could not load " +
                                        (folder_ / Plugin("duvgpu-xenos")).string() + " (")));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("does not exist"))));
  // Only values this test fixes are spelled out; sizes, scale, filtering and language may be any
  // number. "borderless" comes from fullscreen being on with fullscreen_exclusive off.
  EXPECT_THAT(
      lines,
      Contains(MatchesWholly(
          R"(\[options\] monitor=1 scale=[0-9]+x[0-9]+ display=borderless window=[0-9]+x[0-9]+ )"
          R"(video_mode=[0-9]+x[0-9]+ letterbox=true gpu_backend=vulkan anisotropic=-?[0-9]+ )"
          R"(cindral=true language=[0-9]+ tamba_frame_rate=90 refresh=90 tamba_ultrawide=false)")));
  Set("fullscreen", "false");
  Set("monitor", "0");
}

TEST_F(LauncherOptions, PluginLibraryOnlyByAbsolutePath) {
  duv::ScopedLogCapture capture;
  // A bare name would leave the system loader to search its own folders. The name is written out,
  // not built by Plugin, so the expected message is the same on every platform.
  LoadLauncherOptions(folder_ / "tamba_options.toml", "libduvgpu-xenos.so",
                      [](int32_t) { return 0.0; });
  EXPECT_THAT(capture.Texts("core", spdlog::level::warn),
              Contains("[options] Could not load libduvgpu-xenos.so (not an absolute path)"));
  EXPECT_THAT(capture.Texts("core", spdlog::level::info),
              Contains("[options] " + (folder_ / "tamba_options.toml").string() +
                       " does not exist: using tamba.toml (Corvane Launcher creates it)"));
}

TEST(GpuPluginPath, FirstExistingNameElseTheReleaseName) {
  TestFolder folder;
  // Nothing exists yet, and the release name is returned all the same, so a result does not prove
  // that the file is there.
  EXPECT_EQ(GpuPluginPath(folder.path()), folder / Plugin("duvgpu-xenos"));
  // The files are added from the last choice to the first and none is removed. Each check thus
  // shows that the new name outranks those already present. Empty files do, as only existence
  // counts.
  WriteBytes(folder / Plugin("duvgpu-xenosd"), "");
  EXPECT_EQ(GpuPluginPath(folder.path()), folder / Plugin("duvgpu-xenosd"));
  WriteBytes(folder / Plugin("duvgpu-xenosrd"), "");
  EXPECT_EQ(GpuPluginPath(folder.path()), folder / Plugin("duvgpu-xenosrd"));
  WriteBytes(folder / Plugin("duvgpu-xenos"), "");
  EXPECT_EQ(GpuPluginPath(folder.path()), folder / Plugin("duvgpu-xenos"));
}

}  // namespace
}  // namespace tamba
