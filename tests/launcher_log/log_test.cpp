/*
 * Checks how the launcher numbers, rotates and writes its log files, using real folders under the
 * system's temporary directory. The rotation tests fill a folder with files, open a new log
 * through OpenRotatedLogFile, close the handle they get back and compare what is left on disk. The
 * launcher log tests go through StartLauncherLog and LogLine, which share one log for the whole
 * process, so a line logged before the start must come first in its test.
 */
#include "launcher/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/crash_report.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// The process id and the test's name keep parallel runs and other tests out of the folder, and
// clearing it first removes leftovers that would change the run count. Call it once per test and
// only while a test runs: current_test_info() is null otherwise, and a second call empties the
// folder again.
fs::path TestFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path folder =
      fs::temp_directory_path() /
      ("corvane-log-" + std::to_string(platform::CurrentProcessId()) + "-" + info->name());
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void Touch(const fs::path& path) {
  std::ofstream(path) << "x";
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.insert(e.path().filename().string());
  return names;
}

// Binary mode keeps line ends as written. A file that is not there reads as empty text, so the
// caller's comparison fails and not the read.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Zero padding is optional, but the digits must be followed by an underscore or an extension, and
// the prefix is case-sensitive. The largest run is 4294967295, so 4294967296 has no run number.
TEST(LogRotation, FileNamesCountByTheirRunNumber) {
  struct Case {
    const char* name;
    std::optional<uint32_t> run;
  } const cases[] = {
      {"launcher_007.log", 7},
      {"launcher_7.log", 7},
      {"launcher_020_crash.dmp", 20},
      {"launcher_123456789.log", 123456789},
      {"launcher_000.log", 0},
      {"launcher_x.log", std::nullopt},
      {"launcher_12a.log", std::nullopt},
      // Runs go on past nine digits; a number no run can reach is no run.
      {"launcher_1234567890.log", 1234567890},
      {"launcher_4294967000.log", 4294967000u},
      {"launcher_4294967296.log", std::nullopt},
      {"launcher_12345678901234567890123.log", std::nullopt},
      {"launcher_12", std::nullopt},
      {"launcher_.log", std::nullopt},
      {"other_001.log", std::nullopt},
      {"Launcher_001.log", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(launcher::LogRunNumber(c.name), c.run) << c.name;
}

TEST(LogRotation, KeepsTheNineteenNewestEarlierRuns) {
  const fs::path folder = TestFolder();
  std::set<std::string> kept;
  for (int i = 1; i <= 25; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "launcher_%03d.log", i);
    Touch(folder / name);
    // With 25 earlier runs and room for nineteen, runs 1 to 6 go and 7 to 25 stay.
    if (i >= 7) kept.insert(name);
  }
  for (const char* other : {"launcher_020_crash.dmp", "launcher_x.log", "launcher_12a.log",
                            "launcher_12345678901234567890.log", "notes.txt"}) {
    Touch(folder / other);
    kept.insert(other);
  }
  // Left out of the kept names: a dump goes together with the log of its run, and run 3 is too
  // old. The dump of run 20 stays and takes no place of its own among the nineteen.
  Touch(folder / "launcher_003_stall.dmp");

  launcher::RotatedLog log = launcher::OpenRotatedLogFile(folder);
  ASSERT_NE(log.file, nullptr);
  std::fclose(log.file);
  EXPECT_EQ(log.run, 26u);
  kept.insert("launcher_026.log");
  EXPECT_EQ(Names(folder), kept);
  fs::remove_all(folder);
}

// Past run 999,999,999 the names grow a digit, and the count goes on: a
// hundred newer files than the nine-digit one are all seen.
TEST(LogRotation, RunsGoOnPastNineDigits) {
  const fs::path folder = TestFolder();
  Touch(folder / "launcher_999999999.log");
  for (int i = 0; i <= 100; ++i)
    Touch(folder / ("launcher_" + std::to_string(1000000000 + i) + ".log"));
  launcher::RotatedLog log = launcher::OpenRotatedLogFile(folder);
  ASSERT_NE(log.file, nullptr);
  std::fclose(log.file);
  // The highest name is 1000000100, so the new run is 1000000101 and the nineteen kept are
  // 1000000082 to 1000000100. Sorting the names as text would put 999999999 last and give a wrong
  // answer.
  EXPECT_EQ(log.run, 1000000101u);
  EXPECT_TRUE(fs::exists(folder / "launcher_1000000101.log"));
  EXPECT_TRUE(fs::exists(folder / "launcher_1000000082.log"));
  EXPECT_FALSE(fs::exists(folder / "launcher_1000000081.log"));
  EXPECT_FALSE(fs::exists(folder / "launcher_999999999.log"));
  fs::remove_all(folder);
}

TEST(LogRotation, AFirstRunInAMissingFolderIsNumberOne) {
  const fs::path folder = TestFolder() / "logs" / "deeper";
  launcher::RotatedLog log = launcher::OpenRotatedLogFile(folder);
  ASSERT_NE(log.file, nullptr);
  std::fclose(log.file);
  EXPECT_EQ(log.run, 1u);
  EXPECT_EQ(Names(folder), std::set<std::string>{"launcher_001.log"});
  // Two levels up from logs/deeper is the test's own folder.
  fs::remove_all(folder.parent_path().parent_path());
}

TEST(LauncherLog, LinesCarryTheTimeAndThreadAndAreFlushed) {
  const fs::path program = TestFolder();
  launcher::LogLine("before the log: %d", 1);  // nothing open yet: no effect
  launcher::StartLauncherLog(program);
  launcher::LogLine("error shown: %s", "no disc");
  // Joined before the file is read, so the worker's line is complete and comes second.
  std::thread([] { launcher::LogLine("from %s %u", "a worker", 7u); }).join();
  // The log is still open here, so the text is found only if each line was flushed.
  const std::string text = ReadAll(program / "logs" / "launcher_001.log");
  // The whole file must match, so the line logged before the start would make this fail if it had
  // been kept.
  const std::regex line(
      R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[t(\d+)\] error shown: no disc\n)"
      R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[t(\d+)\] from a worker 7\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, line)) << text;
  EXPECT_EQ(m[1].str(), std::to_string(platform::CurrentThreadId()));
  EXPECT_NE(m[1].str(), m[2].str());
}

// A program folder where no log can go: the Documents folder takes it.  Left
// out on Windows: there the Documents folder is the user's known folder,
// which no environment variable moves, and the test would write into it.
#ifndef _WIN32
TEST(LauncherLog, FallsBackToTheDocumentsFolder) {
  const fs::path base = TestFolder();
  Touch(base / "logs");  // a file where the folder should be
  // Both variables must be set before the log starts, so that the fallback lands inside the test
  // folder and not in the user's home.
  platform::SetEnvironmentValue("HOME", (base / "home").c_str());
  platform::SetEnvironmentValue("XDG_CONFIG_HOME", (base / "config").c_str());
  launcher::StartLauncherLog(base);
  launcher::LogLine("hello");
  const std::string text =
      ReadAll(base / "home" / "Documents" / "tamba" / "logs" / "launcher_001.log");
  EXPECT_NE(text.find("] hello\n"), std::string::npos) << text;
}
#endif

}  // namespace
