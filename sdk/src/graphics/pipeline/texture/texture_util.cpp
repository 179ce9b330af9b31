/*
 * Turns texture fetch constants into sizes, byte layouts, tile addresses and channel swizzles.
 * FetchExtent unpacks the stored dimensions and settles the usable mip range. GuestTextureLayout
 * takes plain sizes and works out pitch, slice size and byte extent for the base and each stored
 * mip, using PackedMipOffset to place small levels that share one tail and the tiled extent
 * functions to bound the memory touched. The other functions stand alone, and nothing keeps state
 * between calls.
 */
#include "duv/graphics/texture_util.h"

#include <algorithm>
#include <bit>

#include "duv/graphics/format_info.h"

namespace duv::graphics::texture_util {

namespace {

// Bits needed to hold `value`: 0 for 0, ceil(log2(value + 1)).
uint32_t BitCount(uint32_t value) {
  return 32 - static_cast<uint32_t>(std::countl_zero(value));
}

uint32_t FloorLog2(uint32_t value) {
  return value ? 31 - static_cast<uint32_t>(std::countl_zero(value)) : 0;
}

uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

uint64_t AlignUp64(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

uint32_t DivideUp(uint32_t value, uint32_t divisor) {
  return (value + divisor - 1) / divisor;
}

uint32_t NextPowerOfTwo(uint32_t value) {
  // std::bit_ceil is undefined when the result does not fit, so values above 2^31 give 0, which
  // the mip size code then raises to 1.
  return value <= 1 ? 1 : (value > 0x80000000u ? 0 : std::bit_ceil(value));
}

uint32_t ShiftRight(uint32_t value, uint32_t shift) {
  return shift >= 32 ? 0 : value >> shift;
}

}  // namespace

const char* DimensionName(uint32_t dimension) {
  static constexpr const char* kNames[] = {"1D", "2D", "3D", "cube"};
  return kNames[dimension & 3];
}

uint32_t FetchExtent(const FetchConstant& fetch, FetchExtentInfo* info) {
  FetchExtentInfo out;
  uint32_t size = fetch.words[2];
  Dimension dimension = static_cast<Dimension>(fetch.DimensionValue());
  switch (dimension) {
    case Dimension::k1D:
      out.width_minus_1 = size & 0xFFFFFF;
      break;
    case Dimension::k2D:
      out.width_minus_1 = size & 0x1FFF;
      out.height_minus_1 = (size >> 13) & 0x1FFF;
      out.depth_minus_1 = fetch.Stacked() ? size >> 26 : 0;
      break;
    case Dimension::k3D:
      out.width_minus_1 = size & 0x7FF;
      out.height_minus_1 = (size >> 11) & 0x7FF;
      out.depth_minus_1 = size >> 22;
      break;
    case Dimension::kCube:
      out.width_minus_1 = size & 0x1FFF;
      out.height_minus_1 = (size >> 13) & 0x1FFF;
      out.depth_minus_1 = 5;
      break;
  }
  // Array layers and cube faces do not shrink from level to level, so depth counts only for 3D. A
  // 1280x720 image gives FloorLog2(1280) = 10 as its last possible level.
  uint32_t largest = std::max(out.width_minus_1, out.height_minus_1) + 1;
  if (dimension == Dimension::k3D) largest = std::max(largest, out.depth_minus_1 + 1);
  uint32_t full_last = FloorLog2(largest);

  out.base_page = fetch.BasePage();
  out.mip_page = fetch.MipPage();
  if (out.mip_page != 0) {
    uint32_t first = std::min(full_last, fetch.MipMinLevel());
    // Keeps last >= first even for a reversed range: min 2 and max 1 give levels 2 to 2.
    uint32_t last = std::max(first, std::min(full_last, fetch.MipMaxLevel()));
    // With only level 0 in range the mip address is dropped, so a nonzero mip_page implies
    // last_level >= 1. That also keeps first <= last when first is raised to 1 below.
    if (last == 0) {
      out.mip_page = 0;
    } else {
      if (first == 0 && out.base_page == 0) first = 1;
      if (first > 0) out.base_page = 0;
      out.first_level = first;
      out.last_level = last;
    }
  }
  if (info) *info = out;
  return out.last_level;
}

// pitch counts units of 32 texels, and max_level is a limit clamped to the full chain. Mips are
// laid out apart from the base, so mip_offsets and mips_size count from the first stored mip.
void GuestTextureLayout(GuestLayout& layout, uint32_t dimension, uint32_t pitch, uint32_t width,
                        uint32_t height, uint32_t depth, bool tiled, uint32_t format,
                        bool packed_mips, bool has_base, uint32_t max_level) {
  layout = GuestLayout{};
  layout.packed_level = kNoPackedLevel;
  uint32_t layers = 1, volume_depth = 1;
  switch (static_cast<Dimension>(dimension & 3)) {
    case Dimension::kCube:
      layers = 6;
      break;
    case Dimension::k2D:
      layers = depth;
      break;
    case Dimension::k3D:
      volume_depth = depth;
      break;
    case Dimension::k1D:
      height = 1;
      break;
  }
  // Leaving here keeps the later size - 1 expressions from wrapping.
  if (layers == 0 || volume_depth == 0 || height == 0 || width == 0) {
    layout.packed_level = 0;
    return;
  }
  bool is_3d = static_cast<Dimension>(dimension & 3) == Dimension::k3D;
  bool is_1d = static_cast<Dimension>(dimension & 3) == Dimension::k1D;
  layout.array_size = layers;
  layout.max_level = std::min(FloorLog2(std::max({width, height, volume_depth})), max_level);
  if (packed_mips) {
    // Finds the first level whose smaller side, rounded up to a power of two, is at most 16
    // texels. For 256x64, BitCount(63) is 6, so levels from 2 on share the tail.
    uint32_t n = BitCount(std::min(width, height) - 1);
    layout.packed_level = n >= 4 ? n - 4 : 0;
  }
  uint32_t last_stored = std::min(layout.packed_level, layout.max_level);
  // When even level 0 is packed, the loop covers at most the base and level 1, which here stands
  // for the one tail holding all mips and is recorded at index 0.
  if (layout.packed_level == 0) last_stored = layout.max_level > 0 ? 1 : 0;
  // Records past the mip array cannot be described; a level count from a
  // 4-bit field never gets there.
  last_stored = std::min(last_stored, kMipRecords - 1);

  const FormatInfo& info = FormatInfo::Get(format & 0x3F);
  uint32_t block_width = info.block_width, block_height = info.block_height;
  uint32_t bytes_per_block = info.BytesPerBlock();
  uint32_t bytes_log2 = FloorLog2(std::max(bytes_per_block, 1u));
  uint32_t width_pow2 = NextPowerOfTwo(width), height_pow2 = NextPowerOfTwo(height);
  uint32_t base_depth4 = AlignUp(volume_depth, 4);

  uint64_t running_offset = 0;
  for (uint32_t level = has_base ? 0 : 1; level <= last_stored; ++level) {
    uint32_t index = layout.packed_level == 0 ? 0 : level;
    GuestLevel& record = level == 0 ? layout.base : layout.mips[index];

    // The base follows the given pitch, while mips are sized from the width rounded up to a power
    // of two: 100 becomes 128, so level 2 spans 32 texels.
    uint32_t level_width = level == 0 ? pitch * 32 : std::max(1u, ShiftRight(width_pow2, index));
    uint32_t blocks_across = DivideUp(level_width, block_width);
    record.row_pitch = AlignUp(blocks_across, 32) * bytes_per_block;
    if (!tiled && level > 0) record.row_pitch = AlignUp(record.row_pitch, 256);

    uint32_t level_height = level == 0 ? height : std::max(1u, ShiftRight(height_pow2, index));
    record.height_rows = is_1d ? 1 : AlignUp(DivideUp(level_height, block_height), 32);
    // A volume's slice_size covers its whole depth, and its mips keep the base depth rounded up to
    // 4. The product is formed in 64 bits so that it cannot wrap at 32.
    record.slice_size = AlignUp64(
        uint64_t{record.row_pitch} * record.height_rows * (is_3d ? base_depth4 : 1), 4096);

    auto level_blocks = [&](uint32_t j, uint32_t& x, uint32_t& y, uint32_t& z) {
      x = DivideUp(std::max(1u, ShiftRight(width, j)), block_width);
      y = DivideUp(std::max(1u, ShiftRight(height, j)), block_height);
      z = std::max(1u, ShiftRight(volume_depth, j));
    };
    // A tail's extent is the box around the levels in it, since they share one allocation. The
    // base record counts only level 0.
    if (index == layout.packed_level) {
      uint32_t last_in_tail = level == 0 ? 0 : layout.max_level;
      for (uint32_t j = layout.packed_level; j <= last_in_tail; ++j) {
        uint32_t ox, oy, oz, sx, sy, sz;
        PackedMipOffset(width, height, volume_depth, format, j, ox, oy, oz);
        level_blocks(j, sx, sy, sz);
        record.extent_x = std::max(record.extent_x, ox + sx);
        record.extent_y = std::max(record.extent_y, oy + sy);
        record.extent_z = std::max(record.extent_z, oz + sz);
      }
    } else {
      level_blocks(index, record.extent_x, record.extent_y, record.extent_z);
    }

    if (tiled) {
      record.layer_end =
          is_3d ? TiledExtent3D(record.extent_x, record.extent_y, record.extent_z, blocks_across,
                                record.extent_y, bytes_log2)
                : TiledExtent2D(record.extent_x, record.extent_y, blocks_across, bytes_log2);
    } else {
      record.layer_end = uint64_t{record.row_pitch} * record.height_rows * (record.extent_z - 1) +
                         uint64_t{bytes_per_block} * record.extent_x +
                         uint64_t{record.extent_y - 1} * record.row_pitch;
    }
    // Earlier layers count as whole aligned slices, the last one only up to the end of its data.
    record.level_end = record.layer_end + (layers - 1) * record.slice_size;

    if (level > 0) {
      layout.mip_offsets[index] = running_offset;
      layout.mips_size = std::max(layout.mips_size, running_offset + record.level_end);
      running_offset += layers * record.slice_size;
    }
  }
}

// Returns false with zero offsets for a level too large for the tail. Sizes must be nonzero, as
// size - 1 would wrap. For 64x64 with 1x1 blocks the tail starts at level 2: levels 2, 3 and 4 sit
// at x = 16, 8 and 4, levels 5 and 6 at y = 8 and 4.
bool PackedMipOffset(uint32_t width, uint32_t height, uint32_t depth, uint32_t format,
                     uint32_t level, uint32_t& x_blocks, uint32_t& y_blocks, uint32_t& z) {
  x_blocks = y_blocks = z = 0;
  uint32_t log_w = BitCount(width - 1), log_h = BitCount(height - 1);
  bool wide = log_h < log_w;
  uint32_t log_small = std::min(log_w, log_h);
  uint32_t first_packed = log_small > 4 ? log_small - 4 : 0;
  if (level + 4 < log_small) return false;
  uint32_t d = level - first_packed;
  uint32_t x = 0, y = 0;
  if (d <= 2) {
    (wide ? y : x) = 16u >> d;
  } else {
    uint32_t log_long = wide ? log_w : log_h;
    uint32_t offset = ShiftRight(1u << std::min(log_long - first_packed, 31u), d - 2);
    (wide ? x : y) = offset;
    // Reached only when a volume's depth outlasts its width and height; a chain that ends at 1x1
    // stops at offset 4. With log_d = 8 and d = 5, z is 4 * (8 - 5) = 12.
    if (offset <= 3) {
      uint32_t log_d = BitCount(depth - 1);
      z = d + 1 < log_d ? 4 * (log_d - d) : 4;
    }
  }
  const FormatInfo& info = FormatInfo::Get(format & 0x3F);
  x_blocks = x / info.block_width;
  y_blocks = y / info.block_height;
  return true;
}

uint32_t TiledOffset2D(int32_t x, int32_t y, uint32_t pitch, uint32_t bytes_per_block_log2) {
  uint32_t l = bytes_per_block_log2;
  uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
  // Index of the 32x32-block macro tile, scaled by only 128 blocks because the final (t >> 9) <<
  // 12 multiplies by 8 more. At 4 bytes per block, x = 32 gives t = 512 and offset 4096, exactly
  // one tile.
  uint32_t macro =
      (static_cast<uint32_t>(y >> 5) * ((pitch + 31) >> 5) + static_cast<uint32_t>(x >> 5))
      << (l + 7);
  uint32_t micro = ((ux & 7) + ((uy & 14) << 2)) << l;
  uint32_t t = ((micro & ~15u) << 1) + (micro & 15) + ((uy & 1) << 4) + macro;
  return (t & 63) | ((((static_cast<uint32_t>(x >> 3)) + ((uy >> 2) & 2)) & 3) << 6) |
         (((t >> 6) & 7) << 8) | (((uy >> 4) & 1) << 11) | ((t >> 9) << 12);
}

uint32_t TiledOffset3D(int32_t x, int32_t y, int32_t z, uint32_t pitch, uint32_t height,
                       uint32_t bytes_per_block_log2) {
  uint32_t l = bytes_per_block_log2;
  uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y),
           uz = static_cast<uint32_t>(z);
  uint32_t z4 = static_cast<uint32_t>(z >> 2);
  // Tiles here are 32x16 blocks by 4 slices, so every 32 rows of height hold two tile rows. At 4
  // bytes per block, x = 32 lands at 8192, which is 2048 blocks.
  uint32_t macro = (((height + 31) >> 5) * 2 * z4 + (uy >> 4)) * ((pitch + 31) >> 5) +
                   static_cast<uint32_t>(x >> 5);
  macro = (macro << (l + 6)) & 0x0FFFFFFF;
  uint32_t micro = ((ux & 7) + ((uy & 6) << 2)) << l;
  uint32_t t =
      (((micro & ~15u) + macro * 2) * 2) + ((uz & 3) << (l + 6)) + ((uy & 1) << 4) + (micro & 15);
  uint32_t b = (uy >> 3) + z4;
  uint32_t bank = ((((ux >> 2) & 6) + 4 * b) & 6);
  return (t & 63) | (((((t >> 6) & 7) << 3 | (b & 1) << 6 | bank) << 5) + ((t >> 9) << 12));
}

uint64_t TiledExtent2D(uint32_t width, uint32_t height, uint32_t pitch,
                       uint32_t bytes_per_block_log2) {
  if (width == 0 || height == 0) return 0;
  uint32_t l = bytes_per_block_log2;
  uint64_t m = (uint64_t{(height - 1) >> 5} * ((uint64_t{pitch} + 31) >> 5) + ((width - 1) >> 5))
               << (l + 7);
  // Largest offset inside a macro tile plus one block. At 1 byte per block that is 63 + 192 + 256
  // + 2048 + 1 = 0xA00, because the address bits are spread with gaps; from 4 bytes on it equals
  // the full 1024 blocks.
  uint64_t tail = l == 0 ? 0xA00 : l == 1 ? 0xC00 : uint64_t{0x400} << l;
  return (m & 63) + ((m >> 6) & 7) * 256 + (m >> 9) * 4096 + tail;
}

uint64_t TiledExtent3D(uint32_t width, uint32_t height, uint32_t depth, uint32_t pitch,
                       uint32_t pitch_height, uint32_t bytes_per_block_log2) {
  if (width == 0 || height == 0 || depth == 0) return 0;
  uint32_t l = bytes_per_block_log2;
  uint64_t z = (depth - 1) >> 2;
  uint64_t pitch_groups = (uint64_t{pitch} + 31) >> 5;
  uint64_t m =
      ((((uint64_t{pitch_height} + 31) >> 5) * 2 * z + ((height - 1) >> 5) * 2) * pitch_groups +
       ((width - 1) >> 5))
      << (l + 6);
  // Spreads the bits as TiledOffset3D does with t = 4 * m. The 0x880 is what an odd slice group
  // adds there through b.
  uint64_t part =
      ((m & 0x70) << 4) | ((m & ~uint64_t{0x7F}) << 5) | ((m * 4) & 0x3C) | ((z & 1) ? 0x880 : 0);
  uint64_t rows = (uint64_t{pitch} + 31) << 6;
  // m addresses the first 16 rows of the last 32-row group; the other 16 lie a whole tile row
  // further on. Above 1 byte per block the tail is thus (pitch_groups + 1) * 2048 blocks, or 6144
  // for a pitch of 64.
  uint64_t tail = l > 0 ? ((rows & ~uint64_t{0x7FF}) + 0x800) << l
                        : (rows & ~uint64_t{0xFFF}) + (((uint64_t{pitch} + 31) & 32) << 5) + 0xC00;
  return part + tail;
}

uint8_t SwizzledSigns(const FetchConstant& fetch) {
  uint32_t swizzle = fetch.Swizzle();
  uint32_t signs[4] = {};
  bool constant[4] = {};
  bool any_channel = false, all_signed = true;
  for (uint32_t c = 0; c < 4; ++c) {
    uint32_t v = (swizzle >> (3 * c)) & 7;
    constant[c] = v >= 4;
    if (!constant[c]) {
      signs[c] = fetch.Sign(v);
      any_channel = true;
      all_signed = all_signed && signs[c] == 1;
    }
  }
  if (!any_channel) return ((fetch.words[0] >> 2) & 0xFF) == 0x55 ? 0x55 : 0;
  uint8_t result = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    // A constant channel takes sign 1 only if every fetched channel has it, so constants do not
    // break a uniform result: two channels of sign 1 plus two constants pack to 0x55.
    uint32_t sign = constant[c] ? (all_signed ? 1 : 0) : signs[c];
    result |= static_cast<uint8_t>(sign << (2 * c));
  }
  return result;
}

uint32_t RemapSwizzle(uint32_t swizzle, uint32_t host_channel_map) {
  uint32_t result = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    uint32_t v = (swizzle >> (3 * c)) & 7;
    // Selectors 6 and 7 fold to 4 and 5, while 0 to 3 are looked up in the host map. Swizzle 0x688
    // (0, 1, 2, 3) with map 0x60A, which exchanges 0 and 2, gives 0x60A.
    uint32_t mapped = v >= 4 ? (v & 5) : (host_channel_map >> (3 * v)) & 7;
    result |= mapped << (3 * c);
  }
  return result;
}

}  // namespace duv::graphics::texture_util
