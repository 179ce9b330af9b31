// The stand-in title lays out its guest device and objects as the game's
// renderer profile describes them, so the renderer reads what it wrote.
#include <gtest/gtest.h>

#include "guest_layout.h"
#include "tamba_app/game_profile.h"

namespace {

namespace image = tamba::image;

// Holds two sets of constants against each other without starting the title: the offsets, shifts
// and sizes in the profile, and those in the image headers the title is built with. A table pairs
// the single values by name, one check keeps the title's own fields clear of the profile's, and a
// final walk compares the register ranges entry by entry. When a field moves on one side, the
// other must follow in the same change.
TEST(StandInProfile, TheTitlesDeviceIsLaidOutAsTheProfileSays) {
  const cindral::Profile& p = tamba::GameProfile();
  struct Case {
    const char* name;
    uint32_t profile;
    uint32_t title;
  };
  // Both sides are plain numbers, so a new profile field needs a row here before it is covered.
  // The two shifts are held against the literals 18 and 3.
  const Case cases[] = {
      {"vs_constants_dirty", p.device.vs_constants_dirty, image::device::kVsConstantsDirty},
      {"ps_constants_dirty", p.device.ps_constants_dirty, image::device::kPsConstantsDirty},
      {"fetch_constants_dirty", p.device.fetch_constants_dirty,
       image::device::kFetchConstantsDirty},
      {"fetch_dirty_slot0_bit", p.device.fetch_dirty_slot0_bit, image::device::kFetchDirtySlot0Bit},
      {"command_buffer_write", p.device.command_buffer_write, image::device::kCommandBufferWrite},
      {"fetch_constants", p.device.fetch_constants, image::device::kFetchConstants},
      {"vs_float_constants", p.device.vs_float_constants, image::device::kVsFloatConstants},
      {"ps_float_constants", p.device.ps_float_constants, image::device::kPsFloatConstants},
      {"bool_loop_constants", p.device.bool_loop_constants, image::device::kBoolLoopConstants},
      {"flags word", p.objects.flags_word, image::device::kFlagsWord},
      {"vertex declaration", p.objects.vertex_declaration, image::device::kVertexDeclaration},
      {"index buffer", p.objects.index_buffer, image::device::kIndexBuffer},
      {"render targets", p.objects.render_targets, image::device::kRenderTargets},
      {"depth stencil", p.objects.depth_stencil, image::device::kDepthStencil},
      {"pixel shader", p.objects.pixel_shader, image::device::kPixelShader},
      {"vertex shader", p.objects.vertex_shader, image::device::kVertexShader},
      {"predication", p.objects.predication, image::device::kPredication},
      {"inline draw end", p.objects.inline_draw_end, image::device::kInlineDrawEnd},
      {"texture fetch constant", p.layout.texture_fetch_constant, image::kTextureFetchConstant},
      {"surface info word", p.layout.surface_info_word, image::surface::kInfoWord},
      {"target info word", p.layout.target_info_word, image::surface::kTargetWord},
      {"size word", p.layout.size_word, image::surface::kSizeWord},
      {"width shift", p.layout.width_shift, 18},
      {"height shift", p.layout.height_shift, 3},
      {"buffer base word", p.layout.buffer_base_word, image::kBufferBaseWord},
      {"buffer size word", p.layout.buffer_size_word, image::kBufferSizeWord},
      {"scene width", p.scene_width, image::kSceneWidth},
      {"scene height", p.scene_height, image::kSceneHeight},
      {"scene resolve return", p.scene_resolve_return, image::kSceneResolveReturn},
  };
  // EXPECT rather than ASSERT, so one run lists every field that differs, each under its label.
  for (const Case& c : cases)
    EXPECT_EQ(c.profile, c.title) << c.name;

  // The title's private bookkeeping lies past every field the profile names.
  EXPECT_GT(image::device::kRingWrite, p.objects.inline_draw_end);
  // Indexes the profile's ranges while the loop walks the title's, so the order of the two lists
  // must match as well as their contents.
  size_t i = 0;
  for (const auto& range : image::device::kRegisterRanges) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.register_ranges[i].device_offset, range.offset);
    EXPECT_EQ(p.register_ranges[i].first_register, range.first);
    EXPECT_EQ(p.register_ranges[i].count, range.count);
    ++i;
  }
  // After n matching ranges i is n, and entry n must have a count of zero. This catches a profile
  // that lists more ranges than the title.
  EXPECT_EQ(p.register_ranges[i].count, 0u);
}

}  // namespace
