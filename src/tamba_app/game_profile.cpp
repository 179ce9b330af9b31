/*
 * Builds the one record that describes this game to the renderer: offsets, field positions, scene
 * size and shader files, all fixed numbers. GameProfile hands out a reference to a static copy, so
 * the record and the file list it points to stay valid for the rest of the run.
 */
#include "tamba_app/game_profile.h"

namespace tamba {
namespace {

// The profile keeps a pointer to this array, so it must have static storage. shader_file_count is
// written by hand and has to change along with the entries.
constexpr const char* kShaderFiles[] = {"data/compressed/FXFILES/MaterialLibrary.bin.xen"};

cindral::Profile MakeGameProfile() {
  // The title ID stands both in the title text and in title_id, so change the two together. In
  // register_ranges, the second to seventh entries follow on from each other: first number plus
  // four times the third gives the next first number, as in 0x28CC + 4 * 21 = 0x2920. In layout,
  // the height takes bits 3 to 17 and the width bits 18 to 31, so the two fields meet without
  // overlapping.
  return cindral::Profile{
      .title = "Velvance: Emberline (3C710D2E)",
      .xdk_version = "2.0.11164",
      .device =
          {
              .vs_constants_dirty = 0x0,
              .ps_constants_dirty = 0x8,
              .fetch_constants_dirty = 0x18,
              .fetch_dirty_slot0_bit = 31,
              .command_buffer_write = 0x30,
              .fetch_constants = 0x480,
              .vs_float_constants = 0x780,
              .ps_float_constants = 0x1780,
              .bool_loop_constants = 0x2780,
          },
      .register_ranges =
          {
              {0x2880, 0x2000, 16},
              {0x28CC, 0x2100, 21},
              {0x2920, 0x2180, 5},
              {0x2934, 0x2200, 12},
              {0x2964, 0x2280, 21},
              {0x29B8, 0x2300, 38},
              {0x2A50, 0x2380, 8},
              {0, 0, 0},
          },
      .objects =
          {
              .unassigned0 = 0x2A9C,
              .unassigned1 = 0x2A90,
              .flags_word = 0x2ABC,
              .vertex_declaration = 0x2ED8,
              .index_buffer = 0x3144,
              .render_targets = 0x3148,
              .depth_stencil = 0x3158,
              .unassigned7 = 0x315C,
              .unassigned8 = 0x31B0,
              .unassigned9 = 0x3218,
              .pixel_shader = 0x3244,
              .vertex_shader = 0x3248,
              .predication = 0x3254,
              .unassigned13 = 0x327C,
              .unassigned14 = 0x3280,
              .inline_draw_end = 0x3554,
          },
      .layout =
          {
              .texture_fetch_constant = 28,
              .surface_info_word = 24,
              .target_info_word = 28,
              .size_word = 36,
              .width_shift = 18,
              .width_bits = 14,
              .height_shift = 3,
              .height_bits = 15,
              .buffer_base_word = 24,
              .buffer_size_word = 28,
          },
      .scene_width = 1280,
      .scene_height = 720,
      .scene_resolve_return = 0x8255AD1C,
      .scene_resolve_caller = 0,
      .antialias_once_per_frame = false,
      .game_marks_views = false,
      .upscale_point = 0,
      .has_2d_layer = false,
      .layer_2d_callback = nullptr,
      .cameras_may_widen = true,
      .reduced_copies = true,
      .draw_path_value0 = 0,
      .draw_path_value1 = 0,
      .title_id = 0x3C710D2E,
      .shader_files = kShaderFiles,
      .shader_file_count = 1,
      .texture_size_constants = nullptr,
      .texture_size_constant_count = 0,
  };
}

}  // namespace

const cindral::Profile& GameProfile() {
  // A local static is set up once, on the first call, even when several threads make that call
  // together.
  static const cindral::Profile profile = MakeGameProfile();
  return profile;
}

}  // namespace tamba
