// A store root of its own for every test, with small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/environment.h"
#include "platform/process.h"
#include "profile_store/profile_store.h"

namespace store_test {

namespace fs = std::filesystem;

inline void WriteText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline fs::path UniqueFolder(const std::string& what) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path folder = fs::temp_directory_path() /
                    ("corvane-" + what + "-" + std::to_string(platform::CurrentProcessId()) + "-" +
                     info->test_suite_name() + "-" + info->name());
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Sets BRAKMOOR_FORGE_DIR (and, on Linux, the trash's data home) to a fresh
// folder.  Windows' Recycle Bin is the system's; under Wine it is the host's
// trash, which Wine finds once per process from a Unix XDG_DATA_HOME (the
// test runner gives the run's own).
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = UniqueFolder("store");
    root_ = base_ / "store";
    platform::SetEnvironmentValue("BRAKMOOR_FORGE_DIR", root_.string().c_str());
#ifndef _WIN32
    platform::SetEnvironmentValue("XDG_DATA_HOME", (base_ / "data").string().c_str());
#endif
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // A profile folder with the given profile.toml text.
  fs::path AddProfile(const std::string& id, const std::string& toml) {
    const fs::path folder = root_ / "profiles" / id;
    WriteText(folder / "profile.toml", toml);
    return folder;
  }
  fs::path AddProfile(const std::string& id, const std::string& name, int64_t created,
                      int64_t last_used) {
    return AddProfile(id, "name = \"" + name + "\"\ncreated = " + std::to_string(created) +
                              "\nlast_used = " + std::to_string(last_used) + "\n");
  }

  fs::path base_;
  fs::path root_;
};

}  // namespace store_test
