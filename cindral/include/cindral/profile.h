// The game description the renderer works from: where the game's guest
// Direct3D device keeps the GPU state, how its surface and buffer objects are
// laid out, which resolve produces the finished scene and which of the
// renderer's game-dependent features apply. Offsets are byte offsets inside
// guest objects; addresses are guest addresses of the game's executable.
// The game program fills one constant record and hands it to the renderer.
#pragma once

#include <cstdint>

namespace cindral {

// An offset field holding this has no offset; an address field holding 0 has
// no address.
inline constexpr uint32_t kAbsentOffset = 0xFFFFFFFF;

// A float constant the game fills with the size of the texture at a fetch
// constant (D93): stage 0 vertex, 1 pixel; register 0-255; fetch 0-31.
struct TextureSizeConstant {
  uint8_t stage;
  uint8_t float_register;
  uint8_t fetch_constant;
};

// Offsets into the guest device object.
struct DeviceLayout {
  uint32_t vs_constants_dirty;
  uint32_t ps_constants_dirty;
  uint32_t fetch_constants_dirty;
  uint32_t fetch_dirty_slot0_bit;  // a bit number, not an offset
  uint32_t command_buffer_write;
  uint32_t fetch_constants;
  uint32_t vs_float_constants;
  uint32_t ps_float_constants;
  uint32_t bool_loop_constants;
};

// The device keeps copies of `count` consecutive GPU registers, 4 bytes each,
// from `device_offset` on. Count 0 marks an empty record.
struct RegisterRange {
  uint32_t device_offset;
  uint16_t first_register;
  uint16_t count;
};

// Offsets of object pointers and words in the guest device object.
struct DeviceObjects {
  uint32_t unassigned0;
  uint32_t unassigned1;
  uint32_t flags_word;
  uint32_t vertex_declaration;
  uint32_t index_buffer;
  uint32_t render_targets;  // four pointers, 4 bytes apart
  uint32_t depth_stencil;
  uint32_t unassigned7;
  uint32_t unassigned8;
  uint32_t unassigned9;
  uint32_t pixel_shader;
  uint32_t vertex_shader;
  uint32_t predication;
  uint32_t unassigned13;
  uint32_t unassigned14;
  uint32_t inline_draw_end;  // guest address at which a begun inline draw's data ends
};

// Offsets inside the other guest objects.
struct ObjectLayout {
  uint32_t texture_fetch_constant;  // in a texture object
  uint32_t surface_info_word;       // in a surface object
  uint32_t target_info_word;
  uint32_t size_word;
  // Fields of the size word: width = field + 1, height = field + 1.
  uint8_t width_shift;
  uint8_t width_bits;
  uint8_t height_shift;
  uint8_t height_bits;
  uint32_t buffer_base_word;  // in a vertex or index buffer object
  uint32_t buffer_size_word;
};

// One 2D draw of a frame (menus, HUD) as the profile's 2D-draw callback
// sees it, before its motion is drawn for frame generation.
struct Layer2DDraw {
  uint64_t program;  // the vertex program's microcode hash
  uint32_t vertex_count;
  float* positions;       // 2 floats a vertex, in the scene's pixels; may be changed
  float* last_positions;  // the matching draw's of the last frame, or its own
  bool matched;           // a draw of the last frame matched it
};
// Given this frame's 2D draws; it may change their positions.
using Layer2DCallback = void (*)(Layer2DDraw* draws, uint32_t count);

struct Profile {
  const char* title;
  const char* xdk_version;
  DeviceLayout device;
  RegisterRange register_ranges[8];
  DeviceObjects objects;
  ObjectLayout layout;
  // The finished 3D scene: the renderer recognises its resolve by this size.
  uint32_t scene_width;
  uint32_t scene_height;
  // Link register in the resolve call that produces the finished scene.
  uint32_t scene_resolve_return;
  // Return address of that call's caller; 0 = any caller.
  uint32_t scene_resolve_caller;
  bool antialias_once_per_frame;
  bool game_marks_views;
  // Return address of the resolve that ends the main 3D view; 0 = none.
  uint32_t upscale_point;
  // The renderer records the game's 2D draws for frame generation, and
  // draws their own motion, only when this is set.
  bool has_2d_layer;
  Layer2DCallback layer_2d_callback;  // none allowed
  bool cameras_may_widen;
  bool reduced_copies;
  uint64_t draw_path_value0;  // copied into the draw path when it is made
  uint32_t draw_path_value1;
  uint32_t title_id;
  // Paths within the game data folder of the game's shader files.
  const char* const* shader_files;
  uint32_t shader_file_count;
  // Float constants that hold a texture's size, uploaded with the size of
  // its host texture where that differs.
  const TextureSizeConstant* texture_size_constants = nullptr;
  uint32_t texture_size_constant_count = 0;
};

}  // namespace cindral
