// A fresh folder per test, unique to the process and the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/process.h"

inline std::filesystem::path MakeTestFolder(const std::string& suite) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("corvane-" + suite + "-" + std::to_string(platform::CurrentProcessId()) + "-" +
       info->test_suite_name() + "-" + info->name());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// Removes the folder, with everything in it, when it goes out of scope.
struct RemovedAtTheEnd {
  std::filesystem::path folder;
  ~RemovedAtTheEnd() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};
