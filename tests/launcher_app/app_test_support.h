// A temporary program folder and options record for App tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "launcher/options/options.h"

namespace launcher_test {

// A folder of its own per test (pid and test name), removed afterwards; the
// profile store lives inside it.
struct TempProgramFolder {
  std::filesystem::path path;
  TempProgramFolder() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    path =
        std::filesystem::temp_directory_path() / ("launcher_app_" + std::to_string(getpid()) + "_" +
                                                  info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path / "store");
    setenv("BRAKMOOR_FORGE_DIR", (path / "store").c_str(), 1);
  }
  ~TempProgramFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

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
