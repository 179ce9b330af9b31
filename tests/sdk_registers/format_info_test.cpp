/*
 * Compares chosen rows of the pixel format table, fetched through FormatInfo::Get, with literal
 * names, classes, block sizes and bit counts, then checks the bytes per block and that each number
 * below 64 fetches its own row.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "duv/graphics/format_info.h"

namespace duv::graphics {
namespace {

TEST(FormatInfo, RowsTable) {
  struct Case {
    uint32_t format;
    std::string_view name;
    FormatClass cls;
    uint32_t bw, bh, bpp;
  };
  const Case cases[] = {
      {0, "k_1_REVERSE", FormatClass::kUncompressedOnly, 1, 1, 1},
      {6, "k_8_8_8_8", FormatClass::kResolveTarget, 1, 1, 32},
      {18, "k_DXT1", FormatClass::kBlockPacked, 4, 4, 4},
      {39, "k_32_AS_8", FormatClass::kBlockPacked, 4, 1, 8},
      {40, "k_32_AS_8_8", FormatClass::kBlockPacked, 2, 1, 16},
      {44, "k_32_AS_8_INTERLACED", FormatClass::kBlockPacked, 4, 1, 8},
      {45, "k_32_AS_8_8_INTERLACED", FormatClass::kBlockPacked, 1, 1, 16},
      {51, "k_DXT1_AS_16_16_16_16", FormatClass::kBlockPacked, 4, 4, 4},
      {53, "k_DXT4_5_AS_16_16_16_16", FormatClass::kBlockPacked, 4, 4, 8},
      {57, "k_32_32_32_FLOAT", FormatClass::kUncompressedOnly, 1, 1, 96},
      {61, "k_DXT3A_AS_1_1_1_1", FormatClass::kBlockPacked, 4, 4, 4},
      {63, "k_2_10_10_10_FLOAT_EDRAM", FormatClass::kUncompressedOnly, 1, 1, 32},
  };
  for (const Case& c : cases) {
    const FormatInfo& f = FormatInfo::Get(c.format);
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.format_class, c.cls) << c.name;
    EXPECT_EQ(f.block_width, c.bw) << c.name;
    EXPECT_EQ(f.block_height, c.bh) << c.name;
    EXPECT_EQ(f.bits_per_pixel, c.bpp) << c.name;
  }
  // Format 18 has blocks of 4 x 4 pixels at 4 bits each: 16 x 4 / 8 = 8 bytes.
  EXPECT_EQ(FormatInfo::Get(18).BytesPerBlock(), 8u);
  EXPECT_EQ(FormatInfo::Get(20).BytesPerBlock(), 16u);
  // A row dropped or inserted would shift the later ones; this catches it for the formats that
  // have no case above.
  for (uint32_t n = 0; n < 64; ++n)
    EXPECT_EQ(FormatInfo::Get(n).format, n);
}

}  // namespace
}  // namespace duv::graphics
