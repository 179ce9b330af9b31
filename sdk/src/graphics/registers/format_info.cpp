/*
 * Looks up the fixed properties of a texture format by its number. The data is a constant table of
 * 64 rows, checked at compile time so that a row's position equals its format number. The lookup
 * can then index the table directly, with no search and no failure case.
 */
#include "duv/graphics/format_info.h"

namespace duv::graphics {
namespace {

// The last three columns are the block's width and height in pixels and the bits per pixel, so
// their product is the size of a block in bits. k_DXT1 gives 4 * 4 * 4 = 64 bits, or 8 bytes, and
// k_32_AS_8_8 gives 2 * 1 * 16 = 32 bits for two pixels. Unpacked formats have a 1 by 1 block.
constexpr FormatInfo kFormats[64] = {
    {0, "k_1_REVERSE", FormatClass::kUncompressedOnly, 1, 1, 1},
    {1, "k_1", FormatClass::kUncompressedOnly, 1, 1, 1},
    {2, "k_8", FormatClass::kResolveTarget, 1, 1, 8},
    {3, "k_1_5_5_5", FormatClass::kResolveTarget, 1, 1, 16},
    {4, "k_5_6_5", FormatClass::kResolveTarget, 1, 1, 16},
    {5, "k_6_5_5", FormatClass::kResolveTarget, 1, 1, 16},
    {6, "k_8_8_8_8", FormatClass::kResolveTarget, 1, 1, 32},
    {7, "k_2_10_10_10", FormatClass::kResolveTarget, 1, 1, 32},
    {8, "k_8_A", FormatClass::kResolveTarget, 1, 1, 8},
    {9, "k_8_B", FormatClass::kResolveTarget, 1, 1, 8},
    {10, "k_8_8", FormatClass::kResolveTarget, 1, 1, 16},
    {11, "k_Cr_Y1_Cb_Y0_REP", FormatClass::kBlockPacked, 2, 1, 16},
    {12, "k_Y1_Cr_Y0_Cb_REP", FormatClass::kBlockPacked, 2, 1, 16},
    {13, "k_16_16_EDRAM", FormatClass::kUncompressedOnly, 1, 1, 32},
    {14, "k_8_8_8_8_A", FormatClass::kResolveTarget, 1, 1, 32},
    {15, "k_4_4_4_4", FormatClass::kResolveTarget, 1, 1, 16},
    {16, "k_10_11_11", FormatClass::kResolveTarget, 1, 1, 32},
    {17, "k_11_11_10", FormatClass::kResolveTarget, 1, 1, 32},
    {18, "k_DXT1", FormatClass::kBlockPacked, 4, 4, 4},
    {19, "k_DXT2_3", FormatClass::kBlockPacked, 4, 4, 8},
    {20, "k_DXT4_5", FormatClass::kBlockPacked, 4, 4, 8},
    {21, "k_16_16_16_16_EDRAM", FormatClass::kUncompressedOnly, 1, 1, 64},
    {22, "k_24_8", FormatClass::kUncompressedOnly, 1, 1, 32},
    {23, "k_24_8_FLOAT", FormatClass::kUncompressedOnly, 1, 1, 32},
    {24, "k_16", FormatClass::kResolveTarget, 1, 1, 16},
    {25, "k_16_16", FormatClass::kResolveTarget, 1, 1, 32},
    {26, "k_16_16_16_16", FormatClass::kResolveTarget, 1, 1, 64},
    {27, "k_16_EXPAND", FormatClass::kUncompressedOnly, 1, 1, 16},
    {28, "k_16_16_EXPAND", FormatClass::kUncompressedOnly, 1, 1, 32},
    {29, "k_16_16_16_16_EXPAND", FormatClass::kUncompressedOnly, 1, 1, 64},
    {30, "k_16_FLOAT", FormatClass::kResolveTarget, 1, 1, 16},
    {31, "k_16_16_FLOAT", FormatClass::kResolveTarget, 1, 1, 32},
    {32, "k_16_16_16_16_FLOAT", FormatClass::kResolveTarget, 1, 1, 64},
    {33, "k_32", FormatClass::kUncompressedOnly, 1, 1, 32},
    {34, "k_32_32", FormatClass::kUncompressedOnly, 1, 1, 64},
    {35, "k_32_32_32_32", FormatClass::kUncompressedOnly, 1, 1, 128},
    {36, "k_32_FLOAT", FormatClass::kResolveTarget, 1, 1, 32},
    {37, "k_32_32_FLOAT", FormatClass::kResolveTarget, 1, 1, 64},
    {38, "k_32_32_32_32_FLOAT", FormatClass::kResolveTarget, 1, 1, 128},
    {39, "k_32_AS_8", FormatClass::kBlockPacked, 4, 1, 8},
    {40, "k_32_AS_8_8", FormatClass::kBlockPacked, 2, 1, 16},
    {41, "k_16_MPEG", FormatClass::kUncompressedOnly, 1, 1, 16},
    {42, "k_16_16_MPEG", FormatClass::kUncompressedOnly, 1, 1, 32},
    {43, "k_8_INTERLACED", FormatClass::kUncompressedOnly, 1, 1, 8},
    {44, "k_32_AS_8_INTERLACED", FormatClass::kBlockPacked, 4, 1, 8},
    {45, "k_32_AS_8_8_INTERLACED", FormatClass::kBlockPacked, 1, 1, 16},
    {46, "k_16_INTERLACED", FormatClass::kUncompressedOnly, 1, 1, 16},
    {47, "k_16_MPEG_INTERLACED", FormatClass::kUncompressedOnly, 1, 1, 16},
    {48, "k_16_16_MPEG_INTERLACED", FormatClass::kUncompressedOnly, 1, 1, 32},
    {49, "k_DXN", FormatClass::kBlockPacked, 4, 4, 8},
    {50, "k_8_8_8_8_AS_16_16_16_16", FormatClass::kResolveTarget, 1, 1, 32},
    {51, "k_DXT1_AS_16_16_16_16", FormatClass::kBlockPacked, 4, 4, 4},
    {52, "k_DXT2_3_AS_16_16_16_16", FormatClass::kBlockPacked, 4, 4, 8},
    {53, "k_DXT4_5_AS_16_16_16_16", FormatClass::kBlockPacked, 4, 4, 8},
    {54, "k_2_10_10_10_AS_16_16_16_16", FormatClass::kResolveTarget, 1, 1, 32},
    {55, "k_10_11_11_AS_16_16_16_16", FormatClass::kResolveTarget, 1, 1, 32},
    {56, "k_11_11_10_AS_16_16_16_16", FormatClass::kResolveTarget, 1, 1, 32},
    {57, "k_32_32_32_FLOAT", FormatClass::kUncompressedOnly, 1, 1, 96},
    {58, "k_DXT3A", FormatClass::kBlockPacked, 4, 4, 4},
    {59, "k_DXT5A", FormatClass::kBlockPacked, 4, 4, 4},
    {60, "k_CTX1", FormatClass::kBlockPacked, 4, 4, 4},
    {61, "k_DXT3A_AS_1_1_1_1", FormatClass::kBlockPacked, 4, 4, 4},
    {62, "k_8_8_8_8_GAMMA_EDRAM", FormatClass::kUncompressedOnly, 1, 1, 32},
    {63, "k_2_10_10_10_FLOAT_EDRAM", FormatClass::kUncompressedOnly, 1, 1, 32},
};

// The lambda runs during compilation, so a misplaced row stops the build instead of returning
// another format's data at run time. A row left off the end is caught too, because it would be
// zero-filled and its format number would not match its position. The other columns are not
// checked.
static_assert([] {
  for (uint32_t i = 0; i < 64; ++i) {
    if (kFormats[i].format != i) return false;
  }
  return true;
}());

}  // namespace

// Only the low six bits are used, so the index stays inside the table for any input: 82 is 64 + 18
// and gives row 18, k_DXT1. A caller that needs to detect an out-of-range number must do so before
// calling. The reference points into static constant data, so it stays valid and nothing has to be
// freed.
const FormatInfo& FormatInfo::Get(uint32_t format) {
  return kFormats[format & 63];
}

}  // namespace duv::graphics
