// Category loggers, their levels from configuration and options, the log
// file, and the capture sink tests use to assert exact lines.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "duv/cvar.h"
#include "duv/log_capture.h"
#include "duv/logging.h"

namespace {

namespace fs = std::filesystem;
using duv::CategoryLevel;
using duv::GetLoggerRaw;
using duv::RegisterLogCategory;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Fixture for tests that change process-wide state. Options and the logging set-up outlive a
// single test, so SetUp saves the options and TearDown puts them back and installs a quiet
// configuration. Files a test writes belong under dir_, which is emptied before the test and
// removed after it.
class Logging : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep test processes running side by side out of
    // each other's folder. The remove_all below clears what an earlier process with the same id
    // may have left.
    dir_ = fs::temp_directory_path() /
           ("corvane_logging_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    saved_options_ = duv::cvar::SaveOptions();
  }
  void TearDown() override {
    // The options as they were, with the places their values came from: a
    // value set here would outrank the next test's command line.
    duv::cvar::RestoreOptions(saved_options_);
    // Back to the defaults, without console or file, for the next test.
    duv::LogConfig quiet = duv::BuildLogConfig("info", {});
    quiet.console = false;
    duv::InitLogging(quiet);
    // The error_code overload keeps a failed removal from throwing out of TearDown. Logging is
    // reconfigured first, so the folder goes only once no test's log file is configured any more.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Applies levels without console output. The ASSERT returns from this helper only: after a
  // failure here the calling test still runs on.
  static void Configure(std::string_view level, std::vector<CategoryLevel> categories = {}) {
    duv::LogConfig config = duv::BuildLogConfig(level, std::move(categories));
    config.console = false;
    ASSERT_TRUE(duv::InitLogging(config));
  }
  fs::path dir_;
  duv::cvar::SavedOptions saved_options_;
};

// Both fields must match. Used inside EXPECT_TRUE, so a failure prints false and not the two
// values.
bool CategoryEquals(const CategoryLevel& a, const CategoryLevel& b) {
  return a.category == b.category && a.level == b.level;
}

TEST_F(Logging, CategoryIdsAreStablePerNameAndNameTheirLogger) {
  const auto core = RegisterLogCategory("core");
  const auto cpu = RegisterLogCategory("cpu");
  EXPECT_NE(core, cpu);
  EXPECT_EQ(RegisterLogCategory("core"), core);
  ASSERT_NE(GetLoggerRaw(core), nullptr);
  EXPECT_EQ(GetLoggerRaw(core)->name(), "core");
  EXPECT_EQ(GetLoggerRaw(cpu)->name(), "cpu");
  EXPECT_EQ(GetLoggerRaw(duv::kInvalidLogCategory), nullptr);
  // An id that was never handed out must give null. The sum is an int, hence the cast back to the
  // id type, and the check relies on no category holding the id 200 past core.
  EXPECT_EQ(GetLoggerRaw(static_cast<duv::LogCategoryId>(core + 200)), nullptr);
}

TEST_F(Logging, CaptureKeepsTheExactTextCategoryAndLevel) {
  const auto core = RegisterLogCategory("core");
  const auto gpu = RegisterLogCategory("gpu");
  duv::ScopedLogCapture capture;
  GetLoggerRaw(core)->info("[options] gpu_backend set to {}: Cindral draws", "vulkan");
  // {:08X} pads to eight upper-case hex digits, so 0x1234 must arrive as 00001234: the capture
  // holds the formatted text, not the pattern.
  GetLoggerRaw(gpu)->warn("Texture fetch constant ({:08X}) is invalid", 0x1234u);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].category, "core");
  EXPECT_EQ(lines[0].level, spdlog::level::info);
  EXPECT_EQ(lines[0].text, "[options] gpu_backend set to vulkan: Cindral draws");
  EXPECT_EQ(lines[1].category, "gpu");
  EXPECT_EQ(lines[1].level, spdlog::level::warn);
  EXPECT_THAT(capture.Texts("gpu", spdlog::level::warn),
              ElementsAre("Texture fetch constant (00001234) is invalid"));
  // The only core line was logged at info, so asking for warn finds nothing although the category
  // matches.
  EXPECT_THAT(capture.Texts("core", spdlog::level::warn), IsEmpty());
}

TEST_F(Logging, CaptureEndsWithItsScope) {
  const auto core = RegisterLogCategory("core");
  // Held by pointer so that the capture can end in the middle of the test. Its texts are copied
  // out before the reset destroys it.
  auto capture = std::make_unique<duv::ScopedLogCapture>();
  GetLoggerRaw(core)->info("inside");
  const auto texts = capture->Texts();
  capture.reset();
  if (auto* logger = GetLoggerRaw(core)) logger->info("outside");
  EXPECT_THAT(texts, ElementsAre("inside"));
}

TEST_F(Logging, LevelsOfTheConfigurationAndOfSingleCategories) {
  const auto core = RegisterLogCategory("core");
  const auto gpu = RegisterLogCategory("gpu");
  const auto cpu = RegisterLogCategory("cpu");
  // The base level is warn. The gpu entry goes below it and lets debug through, the cpu entry
  // turns its category off, and core has no entry and follows the base, so its info line is
  // dropped.
  Configure("warn", {{"gpu", spdlog::level::debug}, {"cpu", spdlog::level::off}});
  auto capture = std::make_shared<duv::LogCapture>();
  duv::AddSink(capture);
  GetLoggerRaw(core)->info("core info");
  GetLoggerRaw(core)->warn("core warn");
  GetLoggerRaw(gpu)->debug("gpu debug");
  EXPECT_EQ(GetLoggerRaw(cpu), nullptr);  // switched off: callers log nothing
  // AddSink is not tied to a scope, so it is paired with RemoveSink by hand. The shared pointer
  // keeps the captured lines readable afterwards.
  duv::RemoveSink(capture);
  EXPECT_THAT(capture->Texts(), ElementsAre("core warn", "gpu debug"));
}

TEST_F(Logging, CategoryRegisteredLaterTakesTheConfiguredLevel) {
  // The level is configured before the category exists, so the configuration has to remember names
  // it does not know yet and apply them on registration.
  Configure("info", {{"late_category", spdlog::level::err}});
  const auto late = RegisterLogCategory("late_category");
  ASSERT_NE(GetLoggerRaw(late), nullptr);
  EXPECT_EQ(GetLoggerRaw(late)->level(), spdlog::level::err);
}

TEST_F(Logging, LevelTexts) {
  struct Case {
    std::string_view text;
    std::optional<duv::LogLevel> level;
  };
  // Matching is exact and in lower case: warn and warning are the same level, as are err and
  // error, while Info and the empty text are no level at all.
  const Case kCases[] = {
      {"trace", spdlog::level::trace},
      {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},
      {"warning", spdlog::level::warn},
      {"error", spdlog::level::err},
      {"err", spdlog::level::err},
      {"critical", spdlog::level::critical},
      {"off", spdlog::level::off},
      {"Info", std::nullopt},
      {"", std::nullopt},
      {"verbose", std::nullopt},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(duv::ParseLogLevel(c.text), c.level) << c.text;
  // Where ParseLogLevel answers nullopt, BuildLogConfig falls back to info.
  EXPECT_EQ(duv::BuildLogConfig("nonsense", {}).level, spdlog::level::info);
  EXPECT_EQ(duv::BuildLogConfig("debug", {}).level, spdlog::level::debug);
}

TEST_F(Logging, CategoryLevelsComeFromTheConfigurationFileAndTheOption) {
  const fs::path file = dir_ / "tamba.toml";
  // Of the five entries two survive. Blanks around cpu and warn are trimmed; bad has no equals
  // sign, loud is not a level, and the last entry has no category name.
  std::ofstream(file) << "log_level = \"info\"\n"
                         "log_categories = \"gpu=debug, cpu = warn,bad,x=loud,=info\"\n";
  auto levels = duv::ParseCategoryLevelsFromConfig(file);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_TRUE(CategoryEquals(levels[0], {"gpu", spdlog::level::debug}));
  EXPECT_TRUE(CategoryEquals(levels[1], {"cpu", spdlog::level::warn}));
  EXPECT_THAT(duv::ParseCategoryLevelsFromConfig(dir_ / "absent.toml"), IsEmpty());

  // The option (here from the command line) comes after the file's levels, so it wins.
  const char* argv[] = {"corvane", "--log_categories=gpu=error"};
  duv::cvar::Init(2, argv);
  duv::LogConfig config = duv::BuildLogConfig("info", levels);
  duv::ApplyLogCvarOverrides(config);
  // The option's entry is appended, not merged: gpu=debug, cpu=warn, gpu=error. As the later entry
  // for a category wins, gpu ends at err, so the order of this list matters.
  ASSERT_EQ(config.category_levels.size(), 3u);
  EXPECT_TRUE(CategoryEquals(config.category_levels[2], {"gpu", spdlog::level::err}));
  config.console = false;
  duv::InitLogging(config);
  EXPECT_EQ(GetLoggerRaw(RegisterLogCategory("gpu"))->level(), spdlog::level::err);
  duv::cvar::SetFlagByName("log_categories", "");
}

TEST_F(Logging, LogFileHoldsTheLinesOnceFlushed) {
  const auto core = RegisterLogCategory("core");
  duv::LogConfig config = duv::BuildLogConfig("info", {});
  config.console = false;
  config.application_name = "tamba";
  config.log_folder = dir_ / "logs";  // created when missing
  ASSERT_TRUE(duv::InitLogging(config));
  GetLoggerRaw(core)->info("Execution complete");
  // Lines may still be buffered, so the file is read only after a flush.
  duv::FlushLogging();
  std::ifstream in(dir_ / "logs" / "tamba.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("[core] [info] Execution complete\n"));
}

TEST_F(Logging, UnopenableLogFileIsReportedAndLoggingGoesOn) {
  const auto core = RegisterLogCategory("core");
  // A regular file where the folder should be makes opening the log fail whatever rights the user
  // has, which taking away permissions would not do for root.
  std::ofstream(dir_ / "blocked") << "a file where the folder should be";
  duv::LogConfig config = duv::BuildLogConfig("info", {});
  config.console = false;
  config.application_name = "tamba";
  config.log_folder = dir_ / "blocked";
  // Created before InitLogging, so the capture also has to keep working across a configuration
  // that fails.
  duv::ScopedLogCapture capture(spdlog::level::info);
  std::string error;
  EXPECT_FALSE(duv::InitLogging(config, &error));
  EXPECT_THAT(error, HasSubstr("tamba.log"));
  ASSERT_NE(GetLoggerRaw(core), nullptr);
  GetLoggerRaw(core)->info("still logging");
  EXPECT_THAT(capture.Texts().back(), "still logging");
}

TEST_F(Logging, LevelOptionsAreFollowedOnceTheCallbackIsRegistered) {
  const auto core = RegisterLogCategory("core");
  Configure("info");
  duv::RegisterLogLevelCallback();
  duv::RegisterLogLevelCallback();  // a second call adds nothing
  ASSERT_TRUE(duv::cvar::SetFlagByName("log_level", "error"));
  EXPECT_EQ(GetLoggerRaw(core)->level(), spdlog::level::err);
  ASSERT_TRUE(duv::cvar::SetFlagByName("log_level", "info"));
  ASSERT_TRUE(duv::cvar::SetFlagByName("log_verbose", "true"));
  EXPECT_EQ(GetLoggerRaw(core)->level(), spdlog::level::trace);  // verbose info is trace
  ASSERT_TRUE(duv::cvar::SetFlagByName("log_verbose", "false"));
  ASSERT_TRUE(duv::cvar::SetFlagByName("log_categories", "core=off"));
  EXPECT_EQ(GetLoggerRaw(core), nullptr);
  // Off is not final: clearing the list brings the logger back at the base level. That is info
  // only because log_verbose was set to false above.
  ASSERT_TRUE(duv::cvar::SetFlagByName("log_categories", ""));
  EXPECT_EQ(GetLoggerRaw(core)->level(), spdlog::level::info);
}

TEST_F(Logging, CategoriesAndLinesFromManyThreads) {
  duv::ScopedLogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        // The eight threads share five names, so they race to register the same categories as well
        // as to log. Each also flushes at i = 0, 50, 100 and 150, while the others are writing.
        const auto id = RegisterLogCategory("thread_" + std::to_string(i % 5));
        if (auto* logger = GetLoggerRaw(id)) logger->info("{} {}", t, i);
        if (i % 50 == 0) duv::FlushLogging();
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  // Only the total of 1600 is checked, as the order of lines between threads is not fixed. A lost
  // or doubled line changes it.
  EXPECT_EQ(capture.Lines().size(), 8u * 200u);
}

}  // namespace
