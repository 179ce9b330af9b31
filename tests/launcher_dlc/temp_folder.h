// A fresh folder per test, named after the process and the test so tests
// can run in parallel processes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/process.h"

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("corvane_dlc_" + std::to_string(platform::CurrentProcessId()) + "_" +
            info->test_suite_name() + "_" + info->name());
    // A process id can be used again, so a folder left behind by a killed run could otherwise feed
    // old files into this test.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form reports a failed removal instead of throwing, so a file still held open
    // does not fail a finished test.
    std::filesystem::remove_all(dir_, ec);
  }

  static void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes can be read back
    // as soon as the function returns.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  static std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path dir_;
};
