// The options the runtime itself owns: present from the start with their
// defaults, and every runtime key of the configuration template accepted.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "duv/cvar.h"
#include "duv/runtime_options.h"

namespace {

using duv::cvar::FlagType;

// The test creates no option of its own, so a row passes just when the runtime registers that name
// by itself.
TEST(RuntimeOptions, AreRegisteredWithTheirTypesAndDefaults) {
  struct Row {
    std::string_view name;
    FlagType type;
    std::string_view default_text;
  };
  // Default texts are written exactly as the type formats them, for example "60.000000" and not
  // "60" for a double, because they are compared with format() as well as with the entry's default
  // text.
  constexpr Row kRows[] = {
      {"game_data_root", FlagType::kString, ""},
      {"user_data_root", FlagType::kString, ""},
      {"update_data_root", FlagType::kString, ""},
      {"cache_root", FlagType::kString, ""},
      {"metadata_root", FlagType::kString, ""},
      {"log_level", FlagType::kString, "info"},
      {"log_verbose", FlagType::kBool, "false"},
      {"log_categories", FlagType::kString, ""},
      {"profile_root", FlagType::kString, ""},
      {"profile_name", FlagType::kString, ""},
      {"duvcrt_heap_size_mb", FlagType::kInt32, "256"},
      {"fullscreen", FlagType::kBool, "false"},
      {"fullscreen_exclusive", FlagType::kBool, "false"},
      {"monitor", FlagType::kInt32, "0"},
      {"window_width", FlagType::kInt32, "1280"},
      {"window_height", FlagType::kInt32, "720"},
      {"resolution", FlagType::kString, ""},
      {"vsync", FlagType::kBool, "true"},
      {"video_mode_refresh_rate", FlagType::kDouble, "60.000000"},
      {"video_mode_width", FlagType::kInt32, "1280"},
      {"video_mode_height", FlagType::kInt32, "720"},
      {"vblank_follows_display", FlagType::kBool, "false"},
      {"draw_resolution_scale_x", FlagType::kInt32, "1"},
      {"draw_resolution_scale_y", FlagType::kInt32, "1"},
      {"anisotropic_override", FlagType::kInt32, "-1"},
      {"present_letterbox", FlagType::kBool, "true"},
      {"user_language", FlagType::kUint32, "1"},
      {"store_shaders", FlagType::kBool, "true"},
      {"occlusion_query_enable", FlagType::kBool, "true"},
  };
  for (const Row& row : kRows) {
    const auto entry = duv::cvar::GetFlagByName(row.name);
    // The assertion ends the test on a missing name, since the lines after it dereference the
    // optional.
    ASSERT_TRUE(entry.has_value()) << row.name;
    EXPECT_EQ(entry->type, row.type) << row.name;
    EXPECT_EQ(entry->default_text, row.default_text) << row.name;
    // The storage starts at the default the entry names.
    EXPECT_EQ(entry->format(), row.default_text) << row.name;
    EXPECT_FALSE(entry->help.empty()) << row.name;
  }
}

// For each key the test asks for two things: the option exists, and its storage agrees with its
// own default text. The defaults themselves are not listed here, apart from the three spot checks
// at the end.
TEST(RuntimeOptions, AcceptEveryRuntimeKeyOfTheConfigurationTemplate) {
  constexpr std::string_view kTemplateKeys[] = {
      "log_level",
      "gpu_async_pipelines_no_frame_wait",
      "dxbc_switch",
      "execute_unclipped_draw_vs_on_cpu",
      "render_target_skip_transfers_on_overwrite",
      "render_target_draw_clears",
      "clear_memory_page_state",
      "anisotropic_override",
      "audio_callback_min_interval_us",
      "audio_maxqframes",
      "audio_thread_priority",
      "audio_keep_time",
      "audio_wasapi_exclusive_buffer_ms",
      "audio_wasapi_exclusive_queue",
      "vblank_follows_display",
      "vblank_timer_spin_us",
      "critical_section_spin_us",
      "gamepad_subtype",
      "guitar_ps3_protocol",
      "guitar_whammy_rest",
      "gamepad_whammy_rest",
      "usb_microphone_1_gain",
      "usb_microphone_2_gain",
      "signin_ui_cancel",
      "signin_guests",
      "keybind_a",
      "keybind_b",
      "keybind_y",
      "keybind_x",
      "keybind_left_shoulder",
      "keybind_dpad_up",
      "keybind_dpad_down",
      "keybind_back",
      "keybind_start",
      "keybind_rstick_right",
      "keybind_rstick_up",
      "keybind_rstick_down",
      "keybind_rstick_left",
      "keybind_rstick_press",
      "keybind_lstick_up",
      "keybind_lstick_down",
      "keybind_lstick_left",
      "keybind_lstick_right",
      "keybind_lstick_press",
      "mnk_tap_sources",
      "mnk_tap_target",
      "debug_hotkeys",
      "gamepad_tap_sources",
      "gamepad_tap_target",
  };
  for (std::string_view key : kTemplateKeys) {
    const auto entry = duv::cvar::GetFlagByName(key);
    ASSERT_TRUE(entry.has_value()) << key;
    // This catches a default text that the type would write differently. A double with the default
    // "60" would format as "60.000000" and fail. It also needs the options to be untouched, which
    // is why tests that change them must put them back.
    EXPECT_EQ(entry->format(), entry->default_text) << key;
  }
  // These defaults are lists or key combinations held as one string; the query returns them
  // unsplit, with commas and plus signs in place.
  EXPECT_EQ(duv::cvar::Query<std::string>("keybind_back"), "Space,Backspace");
  // This key is not in the list above, so the loop does not cover it. If it were missing, the
  // query would give an empty string and the comparison would fail.
  EXPECT_EQ(duv::cvar::Query<std::string>("keybind_dpad_left"), "Shift+Left");
  EXPECT_EQ(duv::cvar::Query<std::string>("mnk_tap_sources"), "a,b,y,x,lb");
}

// Here the presence of the name is enough; types and defaults are not compared. Since nothing is
// dereferenced, a missing key does not end the loop, and one run reports every absent name.
TEST(RuntimeOptions, AcceptEveryRuntimeKeyTheLauncherWrites) {
  constexpr std::string_view kLauncherKeys[] = {
      "monitor",
      "fullscreen",
      "fullscreen_exclusive",
      "window_width",
      "window_height",
      "video_mode_width",
      "video_mode_height",
      "resolution_scale",
      "draw_resolution_scale_x",
      "draw_resolution_scale_y",
      "d3d12_allow_variable_refresh_rate_and_tearing",
      "vulkan_allow_present_mode_immediate",
      "vulkan_allow_present_mode_fifo_relaxed",
      "vblank_follows_display",
      "present_letterbox",
      "user_language",
      "audio_wasapi_exclusive",
      "debug_hotkeys",
      "anisotropic_override",
      "mnk_mode",
      "mnk_mouse",
      "mnk_tap_target",
      "gamepad_tap_target",
      "mnk_sensitivity",
      "keybind_lstick_up",
      "keybind_lstick_down",
      "keybind_lstick_left",
      "keybind_lstick_right",
      "keybind_lstick_press",
      "keybind_rstick_up",
      "keybind_rstick_down",
      "keybind_rstick_left",
      "keybind_rstick_right",
      "keybind_rstick_press",
      "keybind_a",
      "keybind_b",
      "keybind_x",
      "keybind_y",
      "keybind_left_shoulder",
      "keybind_right_shoulder",
      "keybind_left_trigger",
      "keybind_right_trigger",
      "keybind_dpad_up",
      "keybind_dpad_down",
      "keybind_dpad_left",
      "keybind_dpad_right",
      "keybind_start",
      "keybind_back",
      "gamepad_remap",
      "gamepad_device_remap",
      "gamepad_whammy_calibration",
      "gamepad_tilt_calibration",
      "usb_microphone_1",
      "usb_microphone_1_channel",
      "usb_microphone_1_gain",
      "usb_microphone_2",
      "usb_microphone_2_channel",
      "usb_microphone_2_gain",
      "gamepad_device_subtypes",
  };
  for (std::string_view key : kLauncherKeys) {
    EXPECT_TRUE(duv::cvar::GetFlagByName(key).has_value()) << key;
  }
}

// The registry keeps no separate copy of a value: writing through the storage accessor is seen by
// the next query, and setting by name is seen through the accessor. These options live as long as
// the process, so each part of the test restores what it changed.
TEST(RuntimeOptions, StoragesAreTheValuesTheRegistryReports) {
  std::string& profile_root = duv::cvar::FLAGS_profile_root_storage_();
  // This must be a copy and not a reference, because the next statement overwrites the storage it
  // is read from.
  const std::string saved = profile_root;
  profile_root = "/home/player/profiles/1";  // written directly, as the start-up does
  EXPECT_EQ(duv::cvar::Query<std::string>("profile_root"), "/home/player/profiles/1");
  // The default text is empty, so any path counts as a change, even though it did not pass through
  // SetFlagByName.
  EXPECT_TRUE(duv::cvar::HasNonDefaultValue("profile_root"));
  profile_root = saved;

  const double saved_rate = duv::cvar::FLAGS_video_mode_refresh_rate_storage_();
  ASSERT_TRUE(duv::cvar::SetFlagByName("video_mode_refresh_rate", "143.640000"));
  EXPECT_DOUBLE_EQ(duv::cvar::FLAGS_video_mode_refresh_rate_storage_(), 143.64);
  duv::cvar::FLAGS_video_mode_refresh_rate_storage_() = saved_rate;

  // The largest 32-bit unsigned value, 2^32 - 1, does not fit int32_t, so it would be refused if
  // the option were parsed as a signed number.
  ASSERT_TRUE(duv::cvar::SetFlagByName("user_language", "4294967295"));
  EXPECT_EQ(duv::cvar::Query<uint32_t>("user_language"), 4294967295u);
  EXPECT_FALSE(duv::cvar::SetFlagByName("user_language", "-1"));
  // The refused "-1" left 4294967295 in place, so the storage is put back to 1, the default that
  // the first test of this suite expects.
  duv::cvar::FLAGS_user_language_storage_() = 1;
}

// The option has type kInt32, but it does not use the strict integer rule, which refuses "0x1" and
// "no digits".
TEST(RuntimeOptions, MonitorTakesTheWindowsLenientIntegerForms) {
  std::vector<std::string> seen;
  // Reports and stored values go into the same vector, the latter marked with "=", so the expected
  // sequence also shows that a report arrives before SetFlagByName returns.
  const auto id = duv::cvar::RegisterChangeCallback(
      "monitor", [&seen](std::string_view, std::string_view value) { seen.emplace_back(value); });
  // Starting from 0, "0x1" reports "1" and stores 1; "1h" is 1 again, so there is no report; "-1"
  // reports and stores -1; "no digits" is read as 0 and reported. The order matters: the last text
  // leaves the option at its default, so no separate restore is needed.
  for (const char* text : {"0x1", "1h", "-1", "no digits"}) {
    // Even a text without a number is accepted, because this form turns it into 0 instead of
    // refusing it.
    EXPECT_TRUE(duv::cvar::SetFlagByName("monitor", text)) << text;
    seen.push_back("=" + std::to_string(duv::cvar::FLAGS_monitor_storage_()));
  }
  duv::cvar::UnregisterChangeCallback(id);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "=1", "=1", "-1", "=-1", "0", "=0"}));
}

}  // namespace
