// Shared helpers of the options tests: a folder of the test's own and the
// machines the tests load the options on.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "launcher/options/display_modes.h"
#include "launcher/options/options.h"
#include "launcher/options/options_file.h"

namespace options_test {

namespace fs = std::filesystem;

// A folder unique to the process and the test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() / ("corvane_options_" + std::to_string(::getpid()) + "_" +
                                         info->test_suite_name() + "_" + info->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }

  void Write(std::string_view name, std::string_view text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }
  std::string Read(std::string_view name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path path_;
};

inline launcher::MonitorInfo Monitor(int32_t width, int32_t height, int32_t refresh_rate = 60,
                                     int32_t dpi = 96) {
  launcher::MonitorInfo m;
  m.primary = true;
  m.size = {width, height};
  m.work_area = {0, 0, width, height - 40};
  m.dpi = dpi;
  m.refresh_rate = refresh_rate;
  m.modes = {{width, height}, {1280, 720}};
  return m;
}

// A 1920 x 1080 primary monitor at 96 DPI with the Vulkan loader present.
inline launcher::MachineInfo Machine(launcher::MonitorInfo monitor = Monitor(1920, 1080),
                                     bool vulkan = true) {
  return {{std::move(monitor)}, vulkan};
}

// A loaded-looking record on `machine` whose file lies in `folder`.
inline launcher::Options RecordOn(const launcher::MachineInfo& machine, const fs::path& folder) {
  launcher::Options o;
  o.game_language = launcher::kEnglishGameLanguage;  // not the test machine's locale
  o.monitors = machine.monitors;
  o.dpi = machine.monitors.front().dpi;
  o.vulkan_available = machine.vulkan_available;
  o.options_file = folder / launcher::kOptionsFileName;
  o.window_sizes = launcher::WindowSizes(o.ChosenMonitor(), {o.window_width, o.window_height});
  return o;
}

}  // namespace options_test
