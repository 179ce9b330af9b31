// Shared helpers of the options tests: a folder of the test's own and the
// machines the tests load the options on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "launcher/options/display_modes.h"
#include "launcher/options/options.h"
#include "launcher/options/options_file.h"
#include "platform/process.h"

namespace options_test {

namespace fs = std::filesystem;

// A folder unique to the process and the test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            ("corvane_options_" + std::to_string(platform::CurrentProcessId()) + "_" +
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

// A 1920 x 1080 primary at 60 Hz and a 2560 x 1440 monitor at 165 Hz.
inline launcher::MachineInfo TwoMonitors() {
  launcher::MonitorInfo second = Monitor(2560, 1440, 165);
  second.primary = false;
  return {{Monitor(1920, 1080), second}, true};
}

// A record on `machine` with every setting changed from its default, each to
// a value the options file keeps exactly.
inline launcher::Options EverySettingChanged(const launcher::MachineInfo& machine,
                                             const fs::path& folder) {
  launcher::Options o = RecordOn(machine, folder);
  o.monitor = 2;
  o.display_mode = 2;
  o.window_width = 1600;
  o.window_height = 900;
  o.render_scale = 2;
  o.frame_rate = 165;
  o.any_frame_rate = true;
  o.anisotropic_override = 3;
  o.vulkan_backend = true;
  o.vsync = false;
  o.cindral = false;
  o.antialiasing = 1;
  o.aspect = 2.3889;
  o.scaling = 2;
  o.upscaling_quality = 1;
  o.sharpness_level = 3;
  o.game_language = 3;
  o.screen_effects = {false, true, false, true, false};
  o.audio_wasapi_exclusive = true;
  o.debug_hotkeys = true;
  o.mnk_mode = true;
  o.mnk_mouse = true;
  o.mnk_tap_target = true;
  o.gamepad_tap_target = true;
  o.mnk_sensitivity = 2.5f;
  for (size_t i = 0; i < o.keybinds.size(); ++i)
    o.keybinds[i] = "Ctrl+F" + std::to_string(i);
  o.keybinds[3] = "";
  o.gamepad_remap = "a=b;x=y";
  o.gamepad_device_remap = R"(03000000\5e04:a=b)";
  o.gamepad_whammy_calibration = "guid1=0.1:0.9";
  o.gamepad_tilt_calibration = "guid1=-0.5:0.5";
  o.usb_microphones = {"USB \"Singer\" Mic #1", "default"};
  o.microphone_channels = {2, 8};
  o.microphone_gains = {-40, 20};
  o.gamepad_device_subtypes = "SERIAL-42=1,030000005e04=2";
  o.launcher_language = 5;
  o.launcher_check_updates = false;
  o.launcher_last_update_check = 1766100000;
  o.launcher_ui_fullscreen = false;
  o.launcher_ui_maximized = true;
  o.launcher_ui_width = 1400;
  o.launcher_ui_height = 820;
  return o;
}

}  // namespace options_test
