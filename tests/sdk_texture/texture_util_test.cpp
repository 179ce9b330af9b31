// Guest texture layout against addresses worked out by hand from the tiling
// and layout rules (each expected value carries its working).
#include <gtest/gtest.h>

#include <cstdint>

#include "duv/graphics/texture_util.h"

namespace duv::graphics::texture_util {
namespace {

constexpr uint32_t k8 = 2, k8888 = 6, kDxt1 = 18, k16161616 = 26, k32323232f = 38, k16 = 24;

TEST(TextureUtil, TiledOffset2DHandTable) {
  struct Case {
    const char* what;
    int32_t x, y;
    uint32_t pitch, log2_bytes, expected;
  };
  const Case cases[] = {
      {"origin", 0, 0, 64, 2, 0},
      // micro 4, t 4
      {"4 bytes, next block", 1, 0, 64, 2, 4},
      // micro (5 + 2*4) << 2 = 52; t = 96 + 4 + 16 = 116; 52 | 1 << 8
      {"4 bytes, inside the first tile", 5, 3, 64, 2, 308},
      // macro (1*2 + 1) << 9 = 1536; micro 16 << 2 = 64; t = 128 + 16 + 1536 = 1680;
      // 16 | bank 1 << 6 | 2 << 8 | 3 << 12
      {"4 bytes, second macro row and column", 40, 37, 64, 2, 12880},
      // micro 1 + 24 = 25; t = 32 + 9 = 41; 41 | 1 << 6
      {"1 byte", 9, 6, 32, 0, 105},
      // micro 3 << 1 = 6; t = 6 + 16 = 22; 22 | 1 << 11
      {"2 bytes, row 17", 3, 17, 100, 1, 2070},
      // macro 1 << 10; micro 9 << 3 = 72; t = 128 + 8 + 1024 = 1160; 8 | 2 << 8 | 2 << 12
      {"8 bytes, second macro column", 33, 2, 64, 3, 8712},
      // micro 2 << 4 = 32; t = 64 + 16 = 80; 16 | 1 << 8
      {"16 bytes", 2, 1, 32, 4, 272},
      // micro 31 << 4 = 496; t = 992 + 16 = 1008; 48 | 7 << 8 | 1 << 12
      {"16 bytes, corner of the micro tile", 7, 7, 32, 4, 5936},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TiledOffset2D(c.x, c.y, c.pitch, c.log2_bytes), c.expected) << c.what;
  }
}

TEST(TextureUtil, TiledOffset3DHandTable) {
  struct Case {
    const char* what;
    int32_t x, y, z;
    uint32_t pitch, height, log2_bytes, expected;
  };
  const Case cases[] = {
      {"origin", 0, 0, 0, 32, 32, 2, 0},
      // t = 1 << 8 = 256; (4 << 3) << 5 = 1024
      {"next slice", 0, 0, 1, 32, 32, 2, 1024},
      // macro 2 << 8 = 512; micro 19 << 2 = 76; t = 2176 + 512 + 16 + 12 = 2716;
      // b = 1, bank 4: 28 | ((2 << 3 | 64 | 4) << 5) + (5 << 12)
      {"4 bytes, second slice group", 3, 5, 6, 32, 32, 2, 23196},
      // micro 4; t = 16 + 4 = 20; b = 1, bank 6: 20 | (64 | 6) << 5
      {"1 byte, bank bits", 12, 9, 0, 64, 32, 0, 2260},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TiledOffset3D(c.x, c.y, c.z, c.pitch, c.height, c.log2_bytes), c.expected) << c.what;
  }
}

TEST(TextureUtil, TiledExtentsHandTable) {
  EXPECT_EQ(TiledExtent2D(1, 1, 32, 0), 2560u);
  EXPECT_EQ(TiledExtent2D(1, 1, 32, 1), 3072u);
  EXPECT_EQ(TiledExtent2D(1, 1, 32, 2), 4096u);
  EXPECT_EQ(TiledExtent2D(1, 1, 32, 3), 8192u);
  EXPECT_EQ(TiledExtent2D(1, 1, 32, 4), 16384u);
  // m = (1*2 + 1) << 9 = 1536: 3 * 4096 + 4096, exactly 64 * 64 * 4 bytes.
  EXPECT_EQ(TiledExtent2D(64, 64, 64, 2), 16384u);
  // m = 1 << 7 = 128: 2 * 256 + 2560
  EXPECT_EQ(TiledExtent2D(33, 1, 64, 0), 3072u);
  EXPECT_EQ(TiledExtent2D(0, 5, 64, 2), 0u);
  EXPECT_EQ(TiledExtent2D(5, 0, 64, 2), 0u);
  // tail ((63 << 6) & ~0x7FF) + 0x800 = 4096, << 2
  EXPECT_EQ(TiledExtent3D(1, 1, 1, 32, 32, 2), 16384u);
  // tail (4032 & ~0xFFF) + (32 << 5) + 0xC00
  EXPECT_EQ(TiledExtent3D(1, 1, 1, 32, 32, 0), 4096u);
  // z = 1, m = 2 << 8 = 512: part (512 << 5) | 0x880 = 18560, + 16384
  EXPECT_EQ(TiledExtent3D(32, 32, 8, 32, 32, 2), 34944u);
  EXPECT_EQ(TiledExtent3D(4, 4, 0, 32, 32, 2), 0u);
}

TEST(TextureUtil, LinearLevelsAndPitchAlignment) {
  GuestLayout layout;
  // A linear base of pitch 1 keeps its 128-byte rows.
  GuestTextureLayout(layout, 1, 1, 32, 32, 1, false, k8888, false, true, 0);
  EXPECT_EQ(layout.base.row_pitch, 128u);
  EXPECT_EQ(layout.base.height_rows, 32u);
  EXPECT_EQ(layout.base.slice_size, 4096u);
  EXPECT_EQ(layout.base.layer_end, 4096u);  // 4 * 32 + 31 * 128
  EXPECT_EQ(layout.mips_size, 0u);
  EXPECT_EQ(layout.packed_level, kNoPackedLevel);
  EXPECT_EQ(layout.array_size, 1u);

  // 64 x 64 with its whole chain: linear mips align their rows to 256 bytes.
  GuestTextureLayout(layout, 1, 2, 64, 64, 1, false, k8888, false, true, 15);
  EXPECT_EQ(layout.max_level, 6u);
  EXPECT_EQ(layout.base.row_pitch, 256u);
  EXPECT_EQ(layout.base.layer_end, 16384u);  // 256 + 63 * 256
  struct Level {
    uint32_t level, row_pitch, slice_size, extent, layer_end, offset;
  };
  const Level levels[] = {
      {1, 256, 8192, 32, 8064, 0},  // 128 + 31 * 256
      {2, 256, 8192, 16, 3904, 8192}, {3, 256, 8192, 8, 1824, 16384}, {4, 256, 8192, 4, 784, 24576},
      {5, 256, 8192, 2, 264, 32768},  {6, 256, 8192, 1, 4, 40960},
  };
  for (const Level& l : levels) {
    const GuestLevel& r = layout.mips[l.level];
    EXPECT_EQ(r.row_pitch, l.row_pitch) << l.level;
    EXPECT_EQ(r.height_rows, 32u) << l.level;
    EXPECT_EQ(r.slice_size, l.slice_size) << l.level;
    EXPECT_EQ(r.extent_x, l.extent) << l.level;
    EXPECT_EQ(r.extent_y, l.extent) << l.level;
    EXPECT_EQ(r.layer_end, l.layer_end) << l.level;
    EXPECT_EQ(layout.mip_offsets[l.level], l.offset) << l.level;
  }
  EXPECT_EQ(layout.mips_size, 40964u);

  // A 1D texture is one row high and lays out like 2D with y = 0.
  GuestTextureLayout(layout, 0, 4, 100, 7, 1, false, k8888, false, true, 0);
  EXPECT_EQ(layout.base.height_rows, 1u);
  EXPECT_EQ(layout.base.row_pitch, 512u);
  EXPECT_EQ(layout.base.slice_size, 4096u);
  EXPECT_EQ(layout.base.extent_y, 1u);
  EXPECT_EQ(layout.base.layer_end, 400u);
}

TEST(TextureUtil, ArrayLayersCubesAndVolumes) {
  GuestLayout layout;
  // Three layers of k_8, 100 x 10, pitch 128 texels.
  GuestTextureLayout(layout, 1, 4, 100, 10, 3, false, k8, false, true, 0);
  EXPECT_EQ(layout.array_size, 3u);
  EXPECT_EQ(layout.base.row_pitch, 128u);
  EXPECT_EQ(layout.base.slice_size, 4096u);
  EXPECT_EQ(layout.base.layer_end, 1252u);         // 100 + 9 * 128
  EXPECT_EQ(layout.base.level_end, 1252u + 8192);  // two more layers

  // A tiled DXT1 cube, 64 x 64: 16 x 16 blocks of 8 bytes, six faces.
  GuestTextureLayout(layout, 3, 2, 64, 64, 1, true, kDxt1, false, true, 0);
  EXPECT_EQ(layout.array_size, 6u);
  EXPECT_EQ(layout.base.row_pitch, 256u);  // 32 blocks * 8
  EXPECT_EQ(layout.base.height_rows, 32u);
  EXPECT_EQ(layout.base.slice_size, 8192u);
  EXPECT_EQ(layout.base.extent_x, 16u);
  EXPECT_EQ(layout.base.layer_end, 8192u);  // TiledExtent2D(16, 16, 16, 3) = 0x400 << 3
  EXPECT_EQ(layout.base.level_end, 8192u * 6);

  // A tiled 32 x 32 x 8 volume.
  GuestTextureLayout(layout, 2, 1, 32, 32, 8, true, k8888, false, true, 0);
  EXPECT_EQ(layout.array_size, 1u);
  EXPECT_EQ(layout.base.slice_size, 32768u);  // 128 * 32 * 8
  EXPECT_EQ(layout.base.extent_z, 8u);
  EXPECT_EQ(layout.base.layer_end, 34944u);
  EXPECT_EQ(layout.base.level_end, 34944u);

  // Nothing to lay out.
  GuestTextureLayout(layout, 1, 1, 0, 32, 1, false, k8888, false, true, 0);
  EXPECT_EQ(layout.base.level_end, 0u);
  EXPECT_EQ(layout.array_size, 0u);
  EXPECT_EQ(layout.packed_level, 0u);
  GuestTextureLayout(layout, 1, 1, 32, 32, 0, false, k8888, false, true, 0);
  EXPECT_EQ(layout.base.row_pitch, 0u);
}

// Guest fetch constants can describe textures of more than 4 GiB; their
// sizes are worked out in 64 bits.
TEST(TextureUtil, LayoutsBeyondFourGigabytes) {
  GuestLayout layout;
  // Linear, pitch 511 (16352 texels of 16 bytes: 261632-byte rows), 1 x 8192,
  // 64 layers.  slice 261632 * 8192 = 2143289344; layer_end 16 + 8191 * 261632
  // = 2143027728; level_end 2143027728 + 63 * 2143289344 = 137170256400.
  GuestTextureLayout(layout, 1, 511, 1, 8192, 64, false, k32323232f, false, true, 0);
  EXPECT_EQ(layout.base.row_pitch, 261632u);
  EXPECT_EQ(layout.base.slice_size, uint64_t{2143289344});
  EXPECT_EQ(layout.base.layer_end, uint64_t{2143027728});
  EXPECT_EQ(layout.base.level_end, uint64_t{137170256400});

  // Its mips alone, 8192 x 8192: level 1 is 4096 x 4096, rows of 65536
  // bytes, slices of 65536 * 4096 = 268435456; layer_end 16 * 4096 + 4095 *
  // 65536 = 268435456; 64 layers end at 64 * 268435456 = 17179869184.
  GuestTextureLayout(layout, 1, 256, 8192, 8192, 64, false, k32323232f, false, false, 1);
  EXPECT_EQ(layout.mips[1].slice_size, uint64_t{268435456});
  EXPECT_EQ(layout.mips[1].level_end, uint64_t{17179869184});
  EXPECT_EQ(layout.mip_offsets[1], 0u);
  EXPECT_EQ(layout.mips_size, uint64_t{17179869184});

  // A tiled 2048 x 2048 x 1024 volume of 16-byte blocks: z = 255, m = (((64
  // * 2 * 255) + 63 * 2) * 64 + 63) << 10 = 0x7FFEFC00; part = (m << 5) |
  // 0x880 = 68717348992; tail = ((133056 & ~0x7FF) + 0x800) << 4 = 2129920.
  EXPECT_EQ(TiledExtent3D(2048, 2048, 1024, 2048, 2048, 4), uint64_t{68719478912});
  GuestTextureLayout(layout, 2, 64, 2048, 2048, 1024, true, k32323232f, false, true, 0);
  EXPECT_EQ(layout.base.slice_size, uint64_t{68719476736});  // 32768 * 2048 * 1024
  EXPECT_EQ(layout.base.level_end, uint64_t{68719478912});
}

TEST(TextureUtil, PackedTails) {
  GuestLayout layout;
  // 256 x 64 tiled with packed mips: the tail starts at level 2.
  GuestTextureLayout(layout, 1, 8, 256, 64, 1, true, k8888, true, true, 15);
  EXPECT_EQ(layout.max_level, 8u);
  EXPECT_EQ(layout.packed_level, 2u);
  EXPECT_EQ(layout.base.row_pitch, 1024u);
  EXPECT_EQ(layout.base.layer_end, 65536u);  // m = 15 << 9
  EXPECT_EQ(layout.mips[1].row_pitch, 512u);
  EXPECT_EQ(layout.mips[1].layer_end, 16384u);
  EXPECT_EQ(layout.mip_offsets[1], 0u);
  // The tail holds levels 2..8: level 2 at y 16 (64 x 16), level 3 at y 8,
  // level 4 at y 4, then along x at 32, 16, 8, 4.
  EXPECT_EQ(layout.mips[2].extent_x, 64u);
  EXPECT_EQ(layout.mips[2].extent_y, 32u);
  EXPECT_EQ(layout.mips[2].row_pitch, 256u);
  EXPECT_EQ(layout.mips[2].layer_end, 8192u);
  EXPECT_EQ(layout.mip_offsets[2], 16384u);
  EXPECT_EQ(layout.mips_size, 24576u);
  EXPECT_EQ(layout.mips[3].row_pitch, 0u);  // inside the tail: no record of its own

  // 16 x 16: the tail starts at level 0; the base sits 16 texels along x in
  // it and every mip shares mips[0].
  GuestTextureLayout(layout, 1, 1, 16, 16, 1, true, k8888, true, true, 15);
  EXPECT_EQ(layout.packed_level, 0u);
  EXPECT_EQ(layout.max_level, 4u);
  EXPECT_EQ(layout.base.extent_x, 32u);
  EXPECT_EQ(layout.base.extent_y, 16u);
  EXPECT_EQ(layout.base.layer_end, 4096u);
  EXPECT_EQ(layout.mips[0].extent_x, 32u);
  EXPECT_EQ(layout.mips[0].extent_y, 16u);
  EXPECT_EQ(layout.mip_offsets[0], 0u);
  EXPECT_EQ(layout.mips_size, 4096u);
  EXPECT_EQ(layout.mips[1].row_pitch, 0u);

  uint32_t x, y, z;
  struct Case {
    uint32_t width, height, depth, format, level;
    bool packed;
    uint32_t x, y, z;
  };
  const Case cases[] = {
      {256, 64, 1, k8888, 1, false, 0, 0, 0},
      {256, 64, 1, k8888, 2, true, 0, 16, 0},
      {256, 64, 1, k8888, 4, true, 0, 4, 0},
      {256, 64, 1, k8888, 5, true, 32, 0, 0},  // (1 << 6) >> 1
      {256, 64, 1, k8888, 8, true, 4, 0, 0},
      {64, 64, 1, kDxt1, 2, true, 4, 0, 0},  // 16 texels = 4 blocks
      {64, 64, 1, kDxt1, 5, true, 0, 2, 0},  // 8 texels down
      // 4 x 4 x 64: level 3 lies 2 texels down in slice 4 * (6 - 3)
      {4, 4, 64, k8888, 3, true, 0, 2, 12},
      {4, 4, 64, k8888, 5, true, 0, 0, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackedMipOffset(c.width, c.height, c.depth, c.format, c.level, x, y, z), c.packed)
        << c.width << "x" << c.height << " level " << c.level;
    EXPECT_EQ(x, c.x) << c.width << "x" << c.height << " level " << c.level;
    EXPECT_EQ(y, c.y) << c.width << "x" << c.height << " level " << c.level;
    EXPECT_EQ(z, c.z) << c.width << "x" << c.height << " level " << c.level;
  }
}

FetchConstant Fetch2D(uint32_t width, uint32_t height, uint32_t base_page, uint32_t mip_page,
                      uint32_t mip_min, uint32_t mip_max) {
  FetchConstant f;
  f.words[0] = kFetchTypeTexture;
  f.words[1] = base_page << 12 | k8888;
  f.words[2] = (width - 1) | (height - 1) << 13;
  f.words[4] = mip_min << 2 | mip_max << 6;
  f.words[5] = 1u << 9 | mip_page << 12;
  return f;
}

TEST(TextureUtil, FetchExtentLevels) {
  FetchExtentInfo info;
  // No mip page: level 0 alone whatever the maximum says.
  EXPECT_EQ(FetchExtent(Fetch2D(256, 64, 0x100, 0, 0, 9), &info), 0u);
  EXPECT_EQ(info.width_minus_1, 255u);
  EXPECT_EQ(info.height_minus_1, 63u);
  EXPECT_EQ(info.base_page, 0x100u);
  EXPECT_EQ(info.last_level, 0u);

  EXPECT_EQ(FetchExtent(Fetch2D(256, 64, 0x100, 0x200, 1, 3), &info), 3u);
  EXPECT_EQ(info.first_level, 1u);
  EXPECT_EQ(info.base_page, 0u);
  EXPECT_EQ(info.mip_page, 0x200u);

  // The full chain of 256 ends at level 8.
  EXPECT_EQ(FetchExtent(Fetch2D(256, 64, 0x100, 0x200, 0, 15), &info), 8u);
  EXPECT_EQ(info.first_level, 0u);
  EXPECT_EQ(info.base_page, 0x100u);

  // A range that ends at level 0 drops the mips.
  EXPECT_EQ(FetchExtent(Fetch2D(256, 64, 0x100, 0x200, 0, 0), &info), 0u);
  EXPECT_EQ(info.mip_page, 0u);

  // Without a base, the first level is 1.
  EXPECT_EQ(FetchExtent(Fetch2D(64, 64, 0, 0x200, 0, 5), &info), 5u);
  EXPECT_EQ(info.first_level, 1u);

  FetchConstant cube = Fetch2D(32, 32, 0x100, 0, 0, 0);
  cube.words[5] = 3u << 9;
  FetchExtent(cube, &info);
  EXPECT_EQ(info.depth_minus_1, 5u);

  FetchConstant volume;
  volume.words[2] = 15 | 15 << 11 | 63u << 22;
  volume.words[4] = 15u << 6;
  volume.words[5] = 2u << 9 | 0x300u << 12;
  EXPECT_EQ(FetchExtent(volume, &info), 6u);  // the depth of 64 is the largest
  EXPECT_EQ(info.depth_minus_1, 63u);

  FetchConstant stacked = Fetch2D(16, 16, 1, 0, 0, 0);
  stacked.words[2] |= 4u << 26;
  FetchExtent(stacked, &info);
  EXPECT_EQ(info.depth_minus_1, 0u);  // not stacked: one layer
  stacked.words[1] |= 1u << 10;
  FetchExtent(stacked, &info);
  EXPECT_EQ(info.depth_minus_1, 4u);
}

TEST(TextureUtil, SwizzledSignsAndRemap) {
  auto fetch = [](uint32_t signs, uint32_t swizzle) {
    FetchConstant f;
    f.words[0] = signs << 2 | kFetchTypeTexture;
    f.words[3] = swizzle << 1;
    return f;
  };
  constexpr uint32_t kXY01 = 0 | 1 << 3 | 4 << 6 | 5 << 9;
  EXPECT_EQ(SwizzledSigns(fetch(0x55, kXY01)), 0x55);
  EXPECT_EQ(SwizzledSigns(fetch(0x01, kXY01)), 0x01);
  EXPECT_EQ(SwizzledSigns(fetch(0x55, 0x924)), 0x55);
  EXPECT_EQ(SwizzledSigns(fetch(0x54, 0x924)), 0x00);
  // w z y x of signs x 2, y 0, z 1, w 3: 3 | 1 << 2 | 0 << 4 | 2 << 6
  EXPECT_EQ(SwizzledSigns(fetch(2 | 1 << 4 | 3 << 6, 3 | 2 << 3 | 1 << 6)), 0x87);

  EXPECT_EQ(RemapSwizzle(0x688, kIdentityChannelMap), 0x688u);
  // y z 1 0 on x x x x: 0, 0, 5, 4
  EXPECT_EQ(RemapSwizzle(1 | 2 << 3 | 5 << 6 | 6 << 9, 0), 5u << 6 | 4u << 9);
  // w z y x on x y y y (0x248): 1, 1, 1, 0
  EXPECT_EQ(RemapSwizzle(3 | 2 << 3 | 1 << 6, 0x248), 1u | 1 << 3 | 1 << 6);
  EXPECT_EQ(RemapSwizzle(7 | 7 << 3 | 7 << 6 | 7 << 9, 0x688), 0xB6Du);  // all 5
}

TEST(TextureUtil, WideFormatsLayOutByBlockSize) {
  GuestLayout layout;
  // 16-byte blocks: 32 blocks of 16 bytes per row; 8-byte ones: 32 of 8.
  GuestTextureLayout(layout, 1, 1, 32, 32, 1, true, k32323232f, false, true, 0);
  EXPECT_EQ(layout.base.row_pitch, 512u);
  EXPECT_EQ(layout.base.layer_end, 16384u);  // one 32 x 32 macro tile: 0x400 << 4
  GuestTextureLayout(layout, 1, 1, 32, 32, 1, true, k16161616, false, true, 0);
  EXPECT_EQ(layout.base.row_pitch, 256u);
  EXPECT_EQ(layout.base.layer_end, 8192u);
  GuestTextureLayout(layout, 1, 1, 32, 32, 1, true, k16, false, true, 0);
  EXPECT_EQ(layout.base.row_pitch, 64u);
  EXPECT_EQ(layout.base.layer_end, 3072u);
}

}  // namespace
}  // namespace duv::graphics::texture_util
