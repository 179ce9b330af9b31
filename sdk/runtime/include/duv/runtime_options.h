// The runtime's own options: registered with the registry from its first use
// and never unregistered. Code may read or write a storage directly (a write
// through the storage is not reported to change callbacks; use
// duv::cvar::SetFlagByName for that). The runtime, GPU plug-in and input keys
// of the configuration file and of the launcher's options file that have no
// accessor here are registered too and read by name with duv::cvar::Query.
//
// [SECTION] Data folders
// [SECTION] Logging
// [SECTION] Player's profile
// [SECTION] Memory
// [SECTION] Window
// [SECTION] Video mode and presentation
// [SECTION] Drawing
// [SECTION] Other
#pragma once

#include <cstdint>
#include <string>

namespace duv::cvar {

// [SECTION] Data folders (UTF-8 paths; empty = the runtime's choice)
std::string& FLAGS_game_data_root_storage_();
std::string& FLAGS_user_data_root_storage_();
std::string& FLAGS_update_data_root_storage_();
std::string& FLAGS_cache_root_storage_();
std::string& FLAGS_metadata_root_storage_();

// [SECTION] Logging
std::string& FLAGS_log_level_storage_();  // "info"; trace, debug, info, warn, error, critical, off
bool& FLAGS_log_verbose_storage_();       // false; true turns "info" into "trace"
std::string& FLAGS_dump_shaders_storage_();    // "": folder for shader dumps
std::string& FLAGS_log_categories_storage_();  // ""; "gpu=debug,cpu=warn": per-category levels

// [SECTION] Player's profile
std::string& FLAGS_profile_root_storage_();  // UTF-8 folder of the player's saves; "" = none
std::string& FLAGS_profile_name_storage_();  // UTF-8 name

// [SECTION] Memory
int32_t& FLAGS_duvcrt_heap_size_mb_storage_();  // 256

// [SECTION] Window
bool& FLAGS_fullscreen_storage_();            // false
bool& FLAGS_fullscreen_exclusive_storage_();  // false
int32_t& FLAGS_monitor_storage_();            // 0 = the primary; else counted from 1
int32_t& FLAGS_window_width_storage_();       // 1280 logical pixels
int32_t& FLAGS_window_height_storage_();      // 720
std::string& FLAGS_resolution_storage_();     // "" or "<width>x<height>"

// [SECTION] Video mode and presentation
bool& FLAGS_vsync_storage_();                      // true
double& FLAGS_video_mode_refresh_rate_storage_();  // 60.0
int32_t& FLAGS_video_mode_width_storage_();        // 1280
int32_t& FLAGS_video_mode_height_storage_();       // 720
bool& FLAGS_vblank_follows_display_storage_();     // false
bool& FLAGS_present_letterbox_storage_();          // true

// [SECTION] Drawing
int32_t& FLAGS_draw_resolution_scale_x_storage_();  // 1
int32_t& FLAGS_draw_resolution_scale_y_storage_();  // 1
int32_t& FLAGS_anisotropic_override_storage_();     // -1 = as the game asks

// [SECTION] Other
uint32_t& FLAGS_user_language_storage_();       // 1
bool& FLAGS_store_shaders_storage_();           // true
bool& FLAGS_occlusion_query_enable_storage_();  // true

}  // namespace duv::cvar
