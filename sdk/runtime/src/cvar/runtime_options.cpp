// The runtime's own options, and the runtime, GPU plug-in and input settings
// of the configuration file, so that every key of the file is accepted.
#include <array>
#include <iterator>
#include <string_view>
#include <vector>

#include "duv/runtime_options.h"
#include "runtime_option_table.h"

namespace duv::cvar {
namespace {

// Plain storages for the options without a public accessor.
bool g_gpu_async_pipelines_no_frame_wait = false;
// The storages in this block are plain constants at start, so they already hold their defaults
// while other files are still in static initialisation and may be building the registry. Each
// default is written twice, here as a value and in the option's table row as text. Change both
// together, or the stated default and the value in force differ.
bool g_dxbc_switch = true;
bool g_execute_unclipped_draw_vs_on_cpu = false;
bool g_render_target_skip_transfers_on_overwrite = false;
bool g_render_target_draw_clears = true;
bool g_clear_memory_page_state = true;
bool g_force_convert_triangle_fans_to_lists = false;
bool g_force_convert_line_loops_to_strips = false;
bool g_force_convert_quad_lists_to_triangle_lists = false;
// Signed so that a negative number can mean that no rewritten indices are kept. With 4096, a draw
// of 4095 indices falls below the limit and one of 4096 reaches it.
int32_t g_primitive_processor_cache_min_indices = 4096;
// Zero is a working setting here, not an unset one: it leaves the callback starts unspaced.
int32_t g_audio_callback_min_interval_us = 0;
// Counted in frames, not in time: 8 frames of 5.3 ms hold about 42 ms of sound. A larger number
// rides out longer stalls at the price of more delay.
int32_t g_audio_maxqframes = 8;
bool g_audio_thread_priority = false;
bool g_audio_keep_time = false;
// In milliseconds, while the queue below counts frames. At 5.3 ms a frame the 4 queued frames are
// about 21 ms, close to this 20 ms buffer, so keep the units apart when tuning the two.
int32_t g_audio_wasapi_exclusive_buffer_ms = 20;
int32_t g_audio_wasapi_exclusive_queue = 4;
// Microseconds, to be seen against the tick it precedes: at 60 Hz a tick comes about every 16667
// us. Zero means no spinning.
int32_t g_vblank_timer_spin_us = 0;
int32_t g_critical_section_spin_us = 0;
int32_t g_gamepad_subtype = 0;
bool g_guitar_ps3_protocol = false;
bool g_guitar_whammy_rest = false;
bool g_gamepad_whammy_rest = false;
// Decibels are a logarithmic scale, so the default 0 leaves the level unchanged rather than
// silencing the microphone; negative values make it quieter, which is why the type is signed.
int32_t g_usb_microphone_1_gain = 0;
int32_t g_usb_microphone_2_gain = 0;
bool g_signin_ui_cancel = false;
bool g_signin_guests = false;
bool g_debug_hotkeys = false;
// The per-axis scales further down also start at 1, so their values alone do not tell whether they
// were given. That matters because this scale counts only where they were not.
int32_t g_resolution_scale = 1;
bool g_d3d12_allow_variable_refresh_rate_and_tearing = false;
bool g_vulkan_allow_present_mode_immediate = false;
bool g_vulkan_allow_present_mode_fifo_relaxed = false;
bool g_audio_wasapi_exclusive = false;
bool g_mnk_mode = false;
bool g_mnk_mouse = false;
// The row's default text is "1.000000" because FormatDoubleText writes doubles with "%f", six
// digits after the point. A shorter "1" there would not match the text this value formats to.
double g_mnk_sensitivity = 1.0;
int32_t g_usb_microphone_1_channel = 0;
int32_t g_usb_microphone_2_channel = 0;

// Accessors of text storages; each a function-local static built on first use.
#define DUV_TEXT_STORAGE(function, initial) \
  std::string& function() {                 \
    static std::string value = initial;     \
    return value;                           \
  }

// The table stores the addresses of these functions, not of strings. A function address is a
// constant, which the constexpr table needs, and the string is built when somebody first calls. A
// std::string at namespace scope could still be unbuilt when another file's static initialisation
// reaches the registry. As with the plain storages, the initial text is repeated in the table row.
DUV_TEXT_STORAGE(KeybindA, "D")
DUV_TEXT_STORAGE(KeybindB, "F")
DUV_TEXT_STORAGE(KeybindY, "J")
DUV_TEXT_STORAGE(KeybindX, "K")
DUV_TEXT_STORAGE(KeybindLeftShoulder, "L")
DUV_TEXT_STORAGE(KeybindDpadUp, "Up")
DUV_TEXT_STORAGE(KeybindDpadDown, "Down")
DUV_TEXT_STORAGE(KeybindBack, "Space,Backspace")
DUV_TEXT_STORAGE(KeybindStart, "Return,X")
DUV_TEXT_STORAGE(KeybindRstickRight, "Right")
DUV_TEXT_STORAGE(KeybindRstickUp, "")
DUV_TEXT_STORAGE(KeybindRstickDown, "")
DUV_TEXT_STORAGE(KeybindRstickLeft, "")
DUV_TEXT_STORAGE(KeybindRstickPress, "")
DUV_TEXT_STORAGE(KeybindLstickUp, "")
DUV_TEXT_STORAGE(KeybindLstickDown, "")
DUV_TEXT_STORAGE(KeybindLstickLeft, "")
DUV_TEXT_STORAGE(KeybindLstickRight, "")
DUV_TEXT_STORAGE(KeybindLstickPress, "")
DUV_TEXT_STORAGE(KeybindRightShoulder, "3")
DUV_TEXT_STORAGE(KeybindLeftTrigger, "Q,I")
DUV_TEXT_STORAGE(KeybindRightTrigger, "E,O")
DUV_TEXT_STORAGE(KeybindDpadLeft, "Shift+Left")
DUV_TEXT_STORAGE(KeybindDpadRight, "Shift+Right")
DUV_TEXT_STORAGE(GamepadRemap, "")
DUV_TEXT_STORAGE(GamepadDeviceRemap, "")
DUV_TEXT_STORAGE(GamepadWhammyCalibration, "")
DUV_TEXT_STORAGE(GamepadTiltCalibration, "")
DUV_TEXT_STORAGE(GamepadDeviceSubtypes, "")
DUV_TEXT_STORAGE(UsbMicrophone1, "")
DUV_TEXT_STORAGE(UsbMicrophone2, "")
DUV_TEXT_STORAGE(MnkTapSources, "a,b,y,x,lb")
DUV_TEXT_STORAGE(MnkTapTarget, "")
DUV_TEXT_STORAGE(GamepadTapSources, "a,b,y,x,lb")
DUV_TEXT_STORAGE(GamepadTapTarget, "")

}  // namespace

// These accessors stand between the two unnamed namespaces on purpose: they have external linkage,
// so other files can link to them by name, which the key bindings above do not allow. They have to
// come before the #undef below, and the table then takes their addresses in the same way.
DUV_TEXT_STORAGE(FLAGS_game_data_root_storage_, "")
DUV_TEXT_STORAGE(FLAGS_user_data_root_storage_, "")
DUV_TEXT_STORAGE(FLAGS_update_data_root_storage_, "")
DUV_TEXT_STORAGE(FLAGS_cache_root_storage_, "")
DUV_TEXT_STORAGE(FLAGS_metadata_root_storage_, "")
DUV_TEXT_STORAGE(FLAGS_log_level_storage_, "info")
DUV_TEXT_STORAGE(FLAGS_log_categories_storage_, "")
DUV_TEXT_STORAGE(FLAGS_dump_shaders_storage_, "")
DUV_TEXT_STORAGE(FLAGS_profile_root_storage_, "")
DUV_TEXT_STORAGE(FLAGS_profile_name_storage_, "")
DUV_TEXT_STORAGE(FLAGS_resolution_storage_, "")

#undef DUV_TEXT_STORAGE

namespace {

// From here to g_occlusion_query_enable the storages have a FLAGS_ accessor at the end of the
// file. The variables themselves stay private to this file, so other code gets at them through
// that accessor or through the registry entry.
bool g_log_verbose = false;
// Kept in megabytes. Widen it before turning it into bytes: 256 MB is 268435456 bytes, but 2048 MB
// is 2^31 and no longer fits an int32_t.
int32_t g_duvcrt_heap_size_mb = 256;
bool g_fullscreen = false;
bool g_fullscreen_exclusive = false;
// Can become negative, as its parse callback below stores -1 for the text "-1". Code that uses it
// as an index must deal with that, with 0 for the primary display, and with the first display
// being 1.
int32_t g_monitor = 0;
// The window's size is separate from the guest's video mode below, although both start at 1280 by
// 720; changing one leaves the other alone. It is in force only while the resolution text is
// empty.
int32_t g_window_width = 1280;
int32_t g_window_height = 720;
bool g_vsync = true;
// The guest's rate, not the display's: 60.0 gives a vertical blank about every 16.67 ms. The table
// row carries the "%f" form of the same number, "60.000000".
double g_video_mode_refresh_rate = 60.0;
int32_t g_video_mode_width = 1280;
int32_t g_video_mode_height = 720;
// Example of the whole-fraction rule: 60 frames a second is half of a 120 Hz display's rate and
// qualifies, while 144 / 60 = 2.4 is no whole number and does not.
bool g_vblank_follows_display = false;
// With the default sizes the window and the guest image are both 16:9 and no bars are needed. In a
// 1024 by 768 window the image would be 1024 by 576, which leaves 192 rows for bars.
bool g_present_letterbox = true;
int32_t g_draw_resolution_scale_x = 1;
int32_t g_draw_resolution_scale_y = 1;
// Zero already means off, so "as the game asks" needs a value outside the scale, and the type has
// to be signed. From 2 to 5 the setting n stands for a factor of 2^(n-1): 5 gives 16x and 2 gives
// 2x.
int32_t g_anisotropic_override = -1;
// The one unsigned number among these options. The matching text form, ParseUint32Text, takes no
// sign, so a text such as "-1" is refused instead of wrapping to a huge value.
uint32_t g_user_language = 1;
bool g_store_shaders = true;
bool g_occlusion_query_enable = true;
// The storages from here to the end of the block have no FLAGS_ accessor; other files reach them
// only by way of their table rows.
bool g_gpu_allow_invalid_fetch_constants = false;
bool g_half_pixel_offset = true;
bool g_resolve_resolution_scale_fill_half_pixel_offset = true;
bool g_pre_mask_resolve_l2_block = false;
// An allowance on top of both limits below, not a limit itself. One step of the resolution scale
// raises the soft limit from 384 to 408 MB and the hard one from 768 to 792 MB.
int32_t g_texture_cache_memory_limit_render_to_texture = 24;
// Keep this below the hard limit. Between the two, only textures left unused for the soft lifetime
// are freed; above the hard limit the oldest go without that wait. With the limits swapped, the
// gentler stage would never come first.
int32_t g_texture_cache_memory_limit_soft = 384;
int32_t g_texture_cache_memory_limit_hard = 768;
int32_t g_texture_cache_memory_limit_soft_lifetime = 30;

// The permitted texts of log_level, copied into its entry by RuntimeOptionEntries. The list has to
// contain the row's own default, "info", and it must live as long as the constexpr row that refers
// to it. It runs from the most talkative level to none.
constexpr std::string_view kLogLevels[] = {"trace", "debug",    "info", "warn",
                                           "error", "critical", "off"};

// For rows whose value is taken up at start, such as folders, the heap size and the guest's video
// mode. Rows that end after the storage name no lifecycle and get the default of OptionDefinition.
constexpr auto kStartup = Lifecycle::kReadAtStart;
// Only log_level spells this out: its list of allowed texts comes after the lifecycle in the row,
// and positional initialisation cannot skip a field.
constexpr auto kLive = Lifecycle::kLive;

// clang-format off
// constexpr: the registry may be built during static initialisation of another
// file (an option registrar there), before a dynamically initialised table.
constexpr OptionDefinition kRuntimeOptions[] = {
    // Data folders
    {"game_data_root", "Storage", "", "Folder of the game's files (default.xex and the rest of the disc)", &FLAGS_game_data_root_storage_, kStartup},
    {"user_data_root", "Storage", "", "Folder of the user data: saves, settings, content, achievements; empty = the user folder joined with the program's short name", &FLAGS_user_data_root_storage_, kStartup},
    {"update_data_root", "Storage", "", "Folder of an installed title update; empty = none", &FLAGS_update_data_root_storage_, kStartup},
    {"cache_root", "Storage", "", "Folder of caches (shader storage); empty = the user data's cache folder", &FLAGS_cache_root_storage_, kStartup},
    {"metadata_root", "Storage", "", "Folder of the title's metadata; empty = none", &FLAGS_metadata_root_storage_, kStartup},
    // Logging
    {"log_level", "Logging", "info", "Log level: trace, debug, info, warn, error, critical or off", &FLAGS_log_level_storage_, kLive, kLogLevels},
    {"log_verbose", "Logging", "false", "With log_level info, log everything (trace)", &g_log_verbose},
    {"log_categories", "Logging", "", "Levels of single log categories, as gpu=debug,cpu=warn", &FLAGS_log_categories_storage_},
    // Player's profile
    {"profile_root", "Profile", "", "Folder of the player's profile: saves, settings and achievement unlocks (UTF-8)", &FLAGS_profile_root_storage_, kStartup},
    {"profile_name", "Profile", "", "Name of the player's profile (UTF-8)", &FLAGS_profile_name_storage_, kStartup},
    // Memory
    {"duvcrt_heap_size_mb", "Memory", "256", "Size of the guest C-runtime heap in MB", &g_duvcrt_heap_size_mb, kStartup},
    // Window
    {"fullscreen", "Display", "false", "Show the game in full screen", &g_fullscreen},
    {"fullscreen_exclusive", "Display", "false", "Full screen in an exclusive video mode instead of a borderless window", &g_fullscreen_exclusive},
    {"monitor", "Display", "0", "Display to use, counted from 1; 0 = the primary", &g_monitor},
    {"window_width", "Display", "1280", "Width of the window in logical pixels", &g_window_width},
    {"window_height", "Display", "720", "Height of the window in logical pixels", &g_window_height},
    {"resolution", "Display", "", "Window size as <width>x<height>; empty = window_width and window_height", &FLAGS_resolution_storage_},
    // Video mode and presentation
    {"vsync", "Video", "true", "Pace the guest's vertical blank at video_mode_refresh_rate", &g_vsync},
    {"video_mode_refresh_rate", "Video", "60.000000", "Refresh rate of the guest's video mode in Hz", &g_video_mode_refresh_rate, kStartup},
    {"video_mode_width", "Video", "1280", "Width of the guest's video mode", &g_video_mode_width, kStartup},
    {"video_mode_height", "Video", "720", "Height of the guest's video mode", &g_video_mode_height, kStartup},
    {"vblank_follows_display", "Video", "false", "The guest's vertical blank follows the display where the frame rate is its refresh rate or a whole fraction of it", &g_vblank_follows_display},
    {"vblank_timer_spin_us", "Video", "0", "Spinning before each vertical-blank tick of the timer, microseconds", &g_vblank_timer_spin_us},
    {"present_letterbox", "Video", "true", "Keep the guest image's aspect ratio with bars", &g_present_letterbox},
    {"d3d12_allow_variable_refresh_rate_and_tearing", "Video", "false", "Present without waiting for the display (D3D12 back end)", &g_d3d12_allow_variable_refresh_rate_and_tearing},
    {"vulkan_allow_present_mode_immediate", "Video", "false", "Allow presenting without waiting for the display (Vulkan back end)", &g_vulkan_allow_present_mode_immediate},
    {"vulkan_allow_present_mode_fifo_relaxed", "Video", "false", "Allow late frames to tear instead of waiting for the next refresh (Vulkan back end)", &g_vulkan_allow_present_mode_fifo_relaxed},
    // Drawing (GPU plug-in)
    {"draw_resolution_scale_x", "GPU", "1", "Horizontal render scale of the GPU plug-in", &g_draw_resolution_scale_x, kStartup},
    {"draw_resolution_scale_y", "GPU", "1", "Vertical render scale of the GPU plug-in", &g_draw_resolution_scale_y, kStartup},
    {"resolution_scale", "GPU", "1", "Render scale of the GPU plug-in on both axes, where the per-axis scales are not given", &g_resolution_scale, kStartup},
    {"anisotropic_override", "GPU", "-1", "Anisotropic filtering: 5 = 16x, 4 = 8x, 3 = 4x, 2 = 2x, 0 = off, -1 = as the game asks", &g_anisotropic_override},
    {"gpu_async_pipelines_no_frame_wait", "GPU", "false", "Do not wait at the end of a frame for pipelines still being created", &g_gpu_async_pipelines_no_frame_wait},
    {"dxbc_switch", "GPU", "true", "Translate shader control flow as a switch instead of if blocks", &g_dxbc_switch},
    {"execute_unclipped_draw_vs_on_cpu", "GPU", "false", "Run the vertex shader of unclipped draws on the processor to know the on-chip memory they use", &g_execute_unclipped_draw_vs_on_cpu},
    {"render_target_skip_transfers_on_overwrite", "GPU", "false", "No copy into a render target when a draw replaces all its samples", &g_render_target_skip_transfers_on_overwrite},
    {"render_target_draw_clears", "GPU", "true", "Write constant full-coverage draws straight into render targets", &g_render_target_draw_clears},
    {"clear_memory_page_state", "GPU", "true", "Upload guest memory again every frame instead of keeping it valid across frames", &g_clear_memory_page_state},
    {"dump_shaders", "GPU", "", "Folder to write each shader's microcode and translations to; empty = none", &FLAGS_dump_shaders_storage_},
    {"store_shaders", "GPU", "true", "Keep the GPU plug-in's translated shaders between runs", &g_store_shaders},
    {"occlusion_query_enable", "GPU", "true", "Measure the guest's occlusion queries instead of reporting a fixed sample count", &g_occlusion_query_enable},
    {"force_convert_triangle_fans_to_lists", "GPU", "false", "Rewrite triangle fans as triangle lists even where the host draws fans", &g_force_convert_triangle_fans_to_lists},
    {"force_convert_line_loops_to_strips", "GPU", "false", "Rewrite line loops as line strips even where the host draws loops", &g_force_convert_line_loops_to_strips},
    {"force_convert_quad_lists_to_triangle_lists", "GPU", "false", "Rewrite quad lists as triangle lists even where the host draws quads", &g_force_convert_quad_lists_to_triangle_lists},
    {"primitive_processor_cache_min_indices", "GPU", "4096", "Least index count of a draw whose rewritten indices are kept for the rest of the frame; negative = none kept", &g_primitive_processor_cache_min_indices},
    {"gpu_allow_invalid_fetch_constants", "GPU", "false", "Use texture fetch constants of the \"invalid\" type as if they were textures", &g_gpu_allow_invalid_fetch_constants},
    {"half_pixel_offset", "GPU", "true", "Shift the guest's pixel centres by half a pixel, as the console does", &g_half_pixel_offset},
    {"resolve_resolution_scale_fill_half_pixel_offset", "GPU", "true", "Fill the half-pixel gap at the edges of resolves drawn at a raised resolution scale", &g_resolve_resolution_scale_fill_half_pixel_offset},
    {"pre_mask_resolve_l2_block", "GPU", "false", "A CPU write clears the marks of scaled resolves only in the 128 KB blocks it touches", &g_pre_mask_resolve_l2_block},
    {"texture_cache_memory_limit_render_to_texture", "GPU", "24", "Texture memory allowed above the soft and hard limits per step of the resolution scale, MB", &g_texture_cache_memory_limit_render_to_texture},
    {"texture_cache_memory_limit_soft", "GPU", "384", "Texture memory above which textures unused for the soft lifetime are freed, MB", &g_texture_cache_memory_limit_soft},
    {"texture_cache_memory_limit_hard", "GPU", "768", "Texture memory above which the oldest textures are freed, MB", &g_texture_cache_memory_limit_hard},
    {"texture_cache_memory_limit_soft_lifetime", "GPU", "30", "Seconds a texture must go unused before the soft limit frees it", &g_texture_cache_memory_limit_soft_lifetime},
    // Audio
    {"audio_callback_min_interval_us", "Audio", "0", "Least time between starts of the game's audio callback, microseconds (0 = no spacing)", &g_audio_callback_min_interval_us},
    {"audio_maxqframes", "Audio", "8", "Audio frames (5.3 ms each) queued for the sound device", &g_audio_maxqframes},
    {"audio_thread_priority", "Audio", "false", "Run the audio threads at a raised priority", &g_audio_thread_priority},
    {"audio_keep_time", "Audio", "false", "When sound comes late, drop as many following frames as silence was played", &g_audio_keep_time},
    {"audio_wasapi_exclusive_buffer_ms", "Audio", "20", "Device buffer in exclusive low-latency output, milliseconds", &g_audio_wasapi_exclusive_buffer_ms},
    {"audio_wasapi_exclusive_queue", "Audio", "4", "Game audio frames queued in exclusive low-latency output", &g_audio_wasapi_exclusive_queue},
    {"audio_wasapi_exclusive", "Audio", "false", "The game's audio takes the sound device in exclusive low-latency mode", &g_audio_wasapi_exclusive, kStartup},
    // Kernel
    {"critical_section_spin_us", "Kernel", "0", "How long a guest thread watches a held guest lock before sleeping, microseconds", &g_critical_section_spin_us},
    {"user_language", "Kernel", "1", "Language the console reports to the game", &g_user_language, kStartup},
    // Input
    {"gamepad_subtype", "Input", "0", "Kind of controller the controllers report: 0 = gamepad, 6 = guitar, 8 = drum kit", &g_gamepad_subtype},
    {"guitar_ps3_protocol", "Input", "false", "PS3-protocol guitars: yellow and blue swapped, whammy at rest at the middle of its axis", &g_guitar_ps3_protocol},
    {"guitar_whammy_rest", "Input", "false", "A guitar's whammy bar reads at rest until it first moves", &g_guitar_whammy_rest},
    {"gamepad_whammy_rest", "Input", "false", "A controller or keyboard playing guitar: whammy at rest while the right stick is centred", &g_gamepad_whammy_rest},
    {"usb_microphone_1_gain", "Input", "0", "Gain of the first microphone, decibels", &g_usb_microphone_1_gain},
    {"usb_microphone_2_gain", "Input", "0", "Gain of the second microphone, decibels", &g_usb_microphone_2_gain},
    {"usb_microphone_1", "Input", "", "Recording device of the first microphone: a device name, \"default\" for the system's, empty for none (UTF-8)", &UsbMicrophone1},
    {"usb_microphone_1_channel", "Input", "0", "Channel of the first microphone's device", &g_usb_microphone_1_channel},
    {"usb_microphone_2", "Input", "", "Recording device of the second microphone (UTF-8)", &UsbMicrophone2},
    {"usb_microphone_2_channel", "Input", "0", "Channel of the second microphone's device", &g_usb_microphone_2_channel},
    {"signin_ui_cancel", "Input", "false", "The sign-in screen for a second controller closes as if cancelled", &g_signin_ui_cancel},
    {"signin_guests", "Input", "false", "The other controllers are the profile's signed-in guests", &g_signin_guests},
    {"keybind_a", "Input", "D", "Keys of the controller's A (comma-separated key names)", &KeybindA},
    {"keybind_b", "Input", "F", "Keys of B", &KeybindB},
    {"keybind_y", "Input", "J", "Keys of Y", &KeybindY},
    {"keybind_x", "Input", "K", "Keys of X", &KeybindX},
    {"keybind_left_shoulder", "Input", "L", "Keys of the left shoulder button", &KeybindLeftShoulder},
    {"keybind_dpad_up", "Input", "Up", "Keys of the pad's up", &KeybindDpadUp},
    {"keybind_dpad_down", "Input", "Down", "Keys of the pad's down", &KeybindDpadDown},
    {"keybind_back", "Input", "Space,Backspace", "Keys of Back", &KeybindBack},
    {"keybind_start", "Input", "Return,X", "Keys of Start", &KeybindStart},
    {"keybind_rstick_right", "Input", "Right", "Keys of the right stick's right", &KeybindRstickRight},
    {"keybind_rstick_up", "Input", "", "Keys of the right stick's up", &KeybindRstickUp},
    {"keybind_rstick_down", "Input", "", "Keys of the right stick's down", &KeybindRstickDown},
    {"keybind_rstick_left", "Input", "", "Keys of the right stick's left", &KeybindRstickLeft},
    {"keybind_rstick_press", "Input", "", "Keys of the right stick's press", &KeybindRstickPress},
    {"keybind_lstick_up", "Input", "", "Keys of the left stick's up", &KeybindLstickUp},
    {"keybind_lstick_down", "Input", "", "Keys of the left stick's down", &KeybindLstickDown},
    {"keybind_lstick_left", "Input", "", "Keys of the left stick's left", &KeybindLstickLeft},
    {"keybind_lstick_right", "Input", "", "Keys of the left stick's right", &KeybindLstickRight},
    {"keybind_lstick_press", "Input", "", "Keys of the left stick's press", &KeybindLstickPress},
    {"keybind_right_shoulder", "Input", "3", "Keys of the right shoulder button", &KeybindRightShoulder},
    {"keybind_left_trigger", "Input", "Q,I", "Keys of the left trigger", &KeybindLeftTrigger},
    {"keybind_right_trigger", "Input", "E,O", "Keys of the right trigger", &KeybindRightTrigger},
    {"keybind_dpad_left", "Input", "Shift+Left", "Keys of the pad's left", &KeybindDpadLeft},
    {"keybind_dpad_right", "Input", "Shift+Right", "Keys of the pad's right", &KeybindDpadRight},
    {"mnk_mode", "Input", "false", "Play with keyboard and mouse", &g_mnk_mode},
    {"mnk_mouse", "Input", "false", "The mouse moves the camera (the right stick)", &g_mnk_mouse},
    {"mnk_sensitivity", "Input", "1.000000", "Speed of the mouse's camera, 0.01 to 10", &g_mnk_sensitivity},
    {"mnk_tap_sources", "Input", "a,b,y,x,lb", "Keyboard frets that strum when tapped", &MnkTapSources},
    {"mnk_tap_target", "Input", "", "The control a keyboard tap strums (dpad_down turns tapping on; empty = off)", &MnkTapTarget},
    {"gamepad_tap_sources", "Input", "a,b,y,x,lb", "Controller frets that strum when tapped", &GamepadTapSources},
    {"gamepad_tap_target", "Input", "", "The control a controller tap strums (empty = off)", &GamepadTapTarget},
    {"gamepad_remap", "Input", "", "Button remapping of the controllers", &GamepadRemap},
    {"gamepad_device_remap", "Input", "", "Button remapping per controller", &GamepadDeviceRemap},
    {"gamepad_whammy_calibration", "Input", "", "Whammy calibration per controller", &GamepadWhammyCalibration},
    {"gamepad_tilt_calibration", "Input", "", "Tilt calibration per controller", &GamepadTiltCalibration},
    {"gamepad_device_subtypes", "Input", "", "The part each controller plays", &GamepadDeviceSubtypes},
    // UI
    {"debug_hotkeys", "UI", "false", "The developer keys (debug overlay, settings, console) work", &g_debug_hotkeys},
};
// clang-format on

}  // namespace

// Turns the constexpr table into registry entries, in table order. MakeFlagEntry does the general
// work, then the row's lifecycle and allowed texts are set and monitor gets its own parser. Each
// call returns a new vector, but the storages behind the entries are the same variables, so a
// second call does not make a second set of options.
std::vector<FlagEntry> RuntimeOptionEntries() {
  std::vector<FlagEntry> entries;
  // One allocation is enough for the whole table, and no entry is moved while the vector grows.
  entries.reserve(std::size(kRuntimeOptions));
  for (const OptionDefinition& definition : kRuntimeOptions) {
    // The reference is used only within this pass of the loop, before the next emplace_back. Do
    // not keep it longer without the reserve above, since growth would leave it dangling.
    FlagEntry& entry = entries.emplace_back(MakeFlagEntry(definition));
    // The row has the last word on these two fields, whatever MakeFlagEntry put there.
    entry.lifecycle = definition.lifecycle;
    // Rows without a list yield an empty one here; log_level yields seven texts.
    entry.allowed.assign(definition.allowed.begin(), definition.allowed.end());
    // Matched by the text of the name. If the table row is renamed and this is not, monitor
    // quietly goes back to the parser from MakeFlagEntry, and texts like "1h" lose their special
    // reading.
    if (entry.name == "monitor") {
      // The window follows the monitor in the forms its users write: "2",
      // "0x1", "1h", "-1"; a text without digits is the primary (0).
      entry.parse = [](std::string_view text) {
        // The false asks for decimal, but a leading "0x" or a trailing "h" switches to
        // hexadecimal: "10" gives 10 and "10h" gives 16. Reading stops at the first character that
        // is no digit, so "2nd" gives 2, and a number outside int32_t gives 0. The lambda captures
        // nothing, as g_monitor has static storage, so it may outlive this function.
        g_monitor = ParseIntText(text, false);
        // No text is refused, so this callback never leads to SetOutcome::kRejected.
        // ParseInt32Text, by contrast, gives no value for "0x1" or "abc".
        return true;
      };
    }
  }
  // The monitor override is already in place here, so the caller gets finished entries and needs
  // no further step for this option.
  return entries;
}

// This and the accessors below return the very variable the table row points to, not a copy, so a
// value set through the registry shows up at the next read. Writing through the reference skips
// the registry: nothing is parsed, no ValueSource is recorded or compared, and no watcher hears of
// it. Use SetValue or SetFlagByName for that.
bool& FLAGS_log_verbose_storage_() {
  return g_log_verbose;
}
int32_t& FLAGS_duvcrt_heap_size_mb_storage_() {
  return g_duvcrt_heap_size_mb;
}
bool& FLAGS_fullscreen_storage_() {
  return g_fullscreen;
}
bool& FLAGS_fullscreen_exclusive_storage_() {
  return g_fullscreen_exclusive;
}
// Callers see the number as the lenient parser left it: 0 for the primary display or for a text
// without digits, and possibly a negative number.
int32_t& FLAGS_monitor_storage_() {
  return g_monitor;
}
// Logical pixels, so on a scaled display this is not the count of physical pixels.
int32_t& FLAGS_window_width_storage_() {
  return g_window_width;
}
int32_t& FLAGS_window_height_storage_() {
  return g_window_height;
}
bool& FLAGS_vsync_storage_() {
  return g_vsync;
}
// The row marks this and the two mode sizes below as read at start, so a later change of the
// variable should not be expected to alter a running guest's video mode.
double& FLAGS_video_mode_refresh_rate_storage_() {
  return g_video_mode_refresh_rate;
}
int32_t& FLAGS_video_mode_width_storage_() {
  return g_video_mode_width;
}
int32_t& FLAGS_video_mode_height_storage_() {
  return g_video_mode_height;
}
bool& FLAGS_vblank_follows_display_storage_() {
  return g_vblank_follows_display;
}
bool& FLAGS_present_letterbox_storage_() {
  return g_present_letterbox;
}
// A 1 read here may be the default or a chosen value. Where resolution_scale has to step in, ask
// CurrentSource for the option's origin instead of comparing with 1.
int32_t& FLAGS_draw_resolution_scale_x_storage_() {
  return g_draw_resolution_scale_x;
}
int32_t& FLAGS_draw_resolution_scale_y_storage_() {
  return g_draw_resolution_scale_y;
}
// Check for -1 before using the result as a level or a shift count, since it means that the game's
// own choice stands.
int32_t& FLAGS_anisotropic_override_storage_() {
  return g_anisotropic_override;
}
uint32_t& FLAGS_user_language_storage_() {
  return g_user_language;
}
bool& FLAGS_store_shaders_storage_() {
  return g_store_shaders;
}
// When this is false the guest still gets an answer to its queries, a fixed sample count instead
// of a measured one.
bool& FLAGS_occlusion_query_enable_storage_() {
  return g_occlusion_query_enable;
}

}  // namespace duv::cvar
