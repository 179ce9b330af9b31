// Format tables, key folding and the screen-fraction rule, without a GPU.
#include <gtest/gtest.h>

#include "../support/renderer_fixtures.h"
#include "platform/byte_order.h"
#include "targets/render_targets.h"

namespace {

using cindral::GuestSurface;
using gfx::TextureFormat;

// Checks the renderer's lookup and sizing rules as plain function calls on hand-made inputs, so no
// device is created. Two tables map guest format numbers to host formats, with UNKNOWN for a
// number that has no counterpart, 0xFFFFFFFF included. The later tests build surfaces, a block of
// guest memory or a texture description, and compare the key, flag, fields or byte size derived
// from them with figures worked out by hand.
TEST(TargetTables, HostColorFormats) {
  const std::pair<uint32_t, TextureFormat> cases[] = {
      {0, TextureFormat::RGBA8_UNORM},   {1, TextureFormat::RGBA8_UNORM},
      {2, TextureFormat::RGBA8_UNORM},   {3, TextureFormat::RGBA16_FLOAT},
      {4, TextureFormat::RG16_SNORM},    {5, TextureFormat::RGBA16_SNORM},
      {6, TextureFormat::RG16_FLOAT},    {7, TextureFormat::RGBA16_FLOAT},
      {8, TextureFormat::UNKNOWN},       {9, TextureFormat::UNKNOWN},
      {10, TextureFormat::RGBA8_UNORM},  {11, TextureFormat::UNKNOWN},
      {12, TextureFormat::RGBA16_FLOAT}, {13, TextureFormat::UNKNOWN},
      {14, TextureFormat::R32_FLOAT},    {15, TextureFormat::RG32_FLOAT},
      {16, TextureFormat::UNKNOWN},      {0xFFFFFFFF, TextureFormat::UNKNOWN},
  };
  for (const auto& [guest, host] : cases)
    EXPECT_EQ(cindral::HostColorFormat(guest), host) << guest;
  // D24 needs both format 0 and a true second argument; format 1 or a false argument gives the
  // 32-bit float format.
  EXPECT_EQ(cindral::HostDepthFormat(0, true), TextureFormat::D24_UNORM_S8_UINT);
  EXPECT_EQ(cindral::HostDepthFormat(1, true), TextureFormat::D32_FLOAT_S8X24_UINT);
  EXPECT_EQ(cindral::HostDepthFormat(0, false), TextureFormat::D32_FLOAT_S8X24_UINT);
  EXPECT_EQ(cindral::HostDepthFormat(1, false), TextureFormat::D32_FLOAT_S8X24_UINT);
}

// Resolve textures use another numbering than the colour targets above: 7 is RGB10A2_UNORM here
// but RGBA16_FLOAT there, so the two tables cannot be merged. Different guest numbers may share a
// host format, as 27 and 30 do with R16_FLOAT.
TEST(TargetTables, ResolveTextureFormats) {
  const std::pair<uint32_t, TextureFormat> cases[] = {
      {0, TextureFormat::UNKNOWN},          {1, TextureFormat::UNKNOWN},
      {2, TextureFormat::R8_UNORM},         {3, TextureFormat::RGBA8_UNORM},
      {4, TextureFormat::RGBA8_UNORM},      {5, TextureFormat::UNKNOWN},
      {6, TextureFormat::RGBA8_UNORM},      {7, TextureFormat::RGB10A2_UNORM},
      {10, TextureFormat::RG8_UNORM},       {15, TextureFormat::RGBA8_UNORM},
      {16, TextureFormat::R11G11B10_FLOAT}, {17, TextureFormat::R11G11B10_FLOAT},
      {18, TextureFormat::UNKNOWN},         {22, TextureFormat::R32_FLOAT},
      {23, TextureFormat::R32_FLOAT},       {24, TextureFormat::R16_UNORM},
      {25, TextureFormat::RG16_UNORM},      {26, TextureFormat::RGBA16_UNORM},
      {27, TextureFormat::R16_FLOAT},       {28, TextureFormat::RG16_FLOAT},
      {29, TextureFormat::RGBA16_FLOAT},    {30, TextureFormat::R16_FLOAT},
      {31, TextureFormat::RG16_FLOAT},      {32, TextureFormat::RGBA16_FLOAT},
      {36, TextureFormat::R32_FLOAT},       {37, TextureFormat::RG32_FLOAT},
      {38, TextureFormat::RGBA32_FLOAT},    {50, TextureFormat::RGBA8_UNORM},
      {54, TextureFormat::RGB10A2_UNORM},   {55, TextureFormat::UNKNOWN},
  };
  for (const auto& [guest, host] : cases)
    EXPECT_EQ(cindral::ResolveTextureFormat(guest), host) << guest;
}

using test_support::TargetSurface;

TEST(TargetKeys, ColourFormatsFoldAndKindsDiffer) {
  // The _AS_ forms share the target of their base format; depth does not fold.
  EXPECT_EQ(cindral::KeyFor(TargetSurface(64, 64, 10), cindral::TargetKind::kNormal),
            cindral::KeyFor(TargetSurface(64, 64, 2), cindral::TargetKind::kNormal));
  EXPECT_EQ(cindral::KeyFor(TargetSurface(64, 64, 12), cindral::TargetKind::kNormal),
            cindral::KeyFor(TargetSurface(64, 64, 3), cindral::TargetKind::kNormal));
  EXPECT_FALSE(cindral::KeyFor(TargetSurface(64, 64, 10, true), cindral::TargetKind::kNormal) ==
               cindral::KeyFor(TargetSurface(64, 64, 2, true), cindral::TargetKind::kNormal));
  // One surface can own a target per kind, so the kind counts in the key even when all else is
  // equal.
  EXPECT_FALSE(cindral::KeyFor(TargetSurface(64, 64, 0), cindral::TargetKind::kNormal) ==
               cindral::KeyFor(TargetSurface(64, 64, 0), cindral::TargetKind::kReduced));
}

// A surface passes when m times its size differs from the scene by less than m: 426 * 3 - 1280 =
// -2 passes for m = 3, while 641 * 2 - 1280 = 2 fails for m = 2. The full scene does not count as
// a fraction of itself, nor does an empty surface.
TEST(TargetRules, ScreenFractionsOfA1280By720Scene) {
  cindral::TargetState state;
  state.unscaled_screen_fractions = true;
  struct Case {
    uint32_t w, h;
    bool fraction;
  };
  const Case cases[] = {
      {640, 360, true},    // m = 2
      {641, 360, false},   // 641 * 2 - 1280 = 2 is not below m
      {426, 240, true},    // m = 3, difference -2
      {427, 240, true},    // m = 3, difference 1
      {1280, 720, false},  // the scene itself
      {641, 361, false},   // above half the scene
      {320, 180, true},   {0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cindral::renderer::IsScreenFraction(state, TargetSurface(c.w, c.h, 0)), c.fraction)
        << c.w << "x" << c.h;
  }
  // 640x360 passed above, so the switch alone turns the answer to false.
  state.unscaled_screen_fractions = false;
  EXPECT_FALSE(cindral::renderer::IsScreenFraction(state, TargetSurface(640, 360, 0)));
}

TEST(TargetRules, SurfaceObjectsDecodeFromGuestMemory) {
  std::vector<uint8_t> memory(0x2000, 0);
  const uint32_t address = 0x100;
  // The words are stored big-endian, as guest memory holds them. In 0x00020500 the low part 0x500
  // is the pitch 1280, and the 2 at bit 16 is the multisample code.
  platform::StoreBE<uint32_t>(memory.data() + address + 24, 0x00020500);  // 4x, pitch 1280
  platform::StoreBE<uint32_t>(memory.data() + address + 28, 0x00070123);  // format 7, base 0x123
  // Width and height are stored less one, at bits 18 and 3, so 1279 and 719 decode to 1280 and
  // 720.
  platform::StoreBE<uint32_t>(memory.data() + address + 36, (1279u << 18) | (719u << 3));
  const GuestSurface s = cindral::DecodeGuestSurface(memory.data(), address, false, {});
  EXPECT_EQ(s.address, address);
  EXPECT_EQ(s.Pitch(), 1280u);
  EXPECT_EQ(s.MsaaCode(), 2u);
  EXPECT_EQ(s.EdramBase(), 0x123u);
  EXPECT_EQ(s.Format(), 7u);
  EXPECT_EQ(s.width, 1280u);
  EXPECT_EQ(s.height, 720u);
  // Address 0 means no surface, and depth stays 0 although the third argument is true.
  const GuestSurface none = cindral::DecodeGuestSurface(memory.data(), 0, true, {});
  EXPECT_EQ(none.address, 0u);
  EXPECT_EQ(none.width, 0u);
  EXPECT_EQ(none.depth, 0);
}

// The size is the texel sum of the mip chain times bytes per texel, layers and samples: 168 * 4 =
// 672 bytes, then 4032 with the six layers of a cube.
TEST(TargetRules, TextureMemorySize) {
  gfx::TextureDesc desc;
  desc.width = 16;
  desc.height = 8;
  desc.mip_levels = 3;  // 16x8 + 8x4 + 4x2 texels
  desc.format = TextureFormat::RGBA8_UNORM;
  EXPECT_EQ(cindral::TextureMemorySize(desc), (128u + 32u + 8u) * 4u);
  desc.type = gfx::TextureType::Cube;
  desc.array_size_or_depth = 6;
  EXPECT_EQ(cindral::TextureMemorySize(desc), (128u + 32u + 8u) * 4u * 6u);
  // Back to one level and one layer, so the factor of 4 samples shows alone: 128 * 4 * 4 = 2048.
  desc.mip_levels = 1;
  desc.type = gfx::TextureType::Tex2D;
  desc.array_size_or_depth = 1;
  desc.sample_count = 4;
  EXPECT_EQ(cindral::TextureMemorySize(desc), 128u * 4u * 4u);
}

}  // namespace
