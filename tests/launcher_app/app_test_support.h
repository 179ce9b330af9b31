// A temporary program folder and options record for App tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "launcher/options/options.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace launcher_test {

// A folder of its own per test (pid and test name), removed afterwards; the
// profile store lives inside it.
struct TempProgramFolder {
  std::filesystem::path path;
  TempProgramFolder() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    path = std::filesystem::temp_directory_path() /
           ("launcher_app_" + std::to_string(platform::CurrentProcessId()) + "_" +
            info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path / "store");
    platform::SetEnvironmentValue("BRAKMOOR_FORGE_DIR", (path / "store").string().c_str());
  }
  ~TempProgramFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// One profile, "Tester", in the test's profile store ($BRAKMOOR_FORGE_DIR)
// when it has none, so that a launcher that is not on its first run opens on
// its pages rather than the create-profile dialog.
inline void AddProfileToStore() {
  const char* root = std::getenv("BRAKMOOR_FORGE_DIR");
  if (root == nullptr || *root == 0) return;
  const std::filesystem::path profiles = std::filesystem::path(root) / "profiles";
  std::error_code error;
  if (std::filesystem::exists(profiles, error)) return;
  std::filesystem::create_directories(profiles / "0123456789ABCDEF");
  std::ofstream(std::filesystem::path(root) / "store.toml")
      << "schema = 1\ncurrent = \"0123456789ABCDEF\"\nwriter = \"3.17.0\"\n";
  std::ofstream(profiles / "0123456789ABCDEF" / "profile.toml")
      << "name = \"Tester\"\navatar = \"owl\"\ncolor = 1\ncreated = 1700000000\n"
         "last_used = 1700000000\n";
}

inline launcher::Options TestOptions(const std::filesystem::path& folder) {
  launcher::Options options;
  options.options_file = folder / "tamba_options.toml";
  options.launcher_check_updates = false;
  launcher::MonitorInfo monitor;
  monitor.primary = true;
  monitor.size = {1920, 1080};
  monitor.work_area = {0, 0, 1920, 1040};
  options.monitors.push_back(monitor);
  return options;
}

}  // namespace launcher_test
