// Resolve information and memory-export ranges for a compute-shader back end.
#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "duv/bit.h"
#include "duv/graphics/draw_util.h"
#include "duv/graphics/format_info.h"
#include "duv/graphics/options.h"
#include "duv/graphics/shader.h"
#include "duv/graphics/texture_util.h"
#include "graphics/gpu_log.h"

namespace duv::graphics::draw_util {

namespace {

// Turns the GPU registers of a resolve, which copies a rectangle from EDRAM to guest memory, into
// packed words for compute shaders, and lists the memory that shaders may export to.
// GetResolveInfo goes from vertex bounds through scissors, surface limits and destination to the
// EDRAM layout, adding bits to one ResolveInfo. GetCopyShader and GetEdramTileSpan decode the same
// layouts, so a bit position must change on both sides together. GetCopyShader also computes
// indices into this table, 0 to 3 for fast shaders and 4 to 8 for full ones, so the order of
// entries matters.
constexpr ResolveCopyShaderInfo kCopyShaders[kResolveCopyShaderCount] = {
    {"Resolve Copy Fast 32bpp 1x/2xMSAA", 6, {0, 4, 4}},
    {"Resolve Copy Fast 32bpp 4xMSAA", 6, {0, 4, 4}},
    {"Resolve Copy Fast 64bpp 1x/2xMSAA", 5, {0, 4, 4}},
    {"Resolve Copy Fast 64bpp 4xMSAA", 5, {0, 3, 4}},
    {"Resolve Copy Full 8bpp", 6, {1, 2, 3}},
    {"Resolve Copy Full 16bpp", 5, {1, 2, 3}},
    {"Resolve Copy Full 32bpp", 5, {1, 2, 4}},
    {"Resolve Copy Full 64bpp", 5, {1, 2, 4}},
    {"Resolve Copy Full 128bpp", 4, {1, 2, 4}},
};

// Shifting bit 14 up to bit 31 and back down with an arithmetic shift extends the sign: 0x7FFF
// gives -1 and 0x4000 gives -16384. Bit 15 and above are dropped, so callers can pass a packed
// register half unmasked.
int32_t Signed15(uint32_t bits) {
  return static_cast<int32_t>((bits & 0x7FFF) << 17) >> 17;
}

// Mode 1 swaps the bytes of each half, 2 reverses all four bytes and 3 swaps the halves.
// 0x11223344 becomes 0x22114433, 0x44332211 and 0x33441122 in turn.
uint32_t Swap(uint32_t v, uint32_t mode) {
  switch (mode & 3) {
    case 1:
      return ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
    case 2:
      return __builtin_bswap32(v);
    case 3:
      return (v << 16) | (v >> 16);
    default:
      return v;
  }
}

constexpr uint32_t kFetch00Word0 = 0x4800, kFetch00Word1 = 0x4801;
// Each vector constant takes four registers, so constant n starts at this index plus 4 * n.
constexpr uint32_t kShaderConstant000X = 0x4000;

// The resolve rectangle in pixels, x0 <= x < x1 and y0 <= y < y1.
struct ResolveRegion {
  // Signed, because vertices and the window offset can put the rectangle below zero until the
  // scissors clamp it.
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The bounds of the three vertices of the resolve's rectangle list, rounded
// to pixels; false (logged) when the vertex buffer is not the one a resolve
// draws.
bool ResolveVertexBounds(const RegisterFile& regs, const uint8_t* memory, bool half_pixel_rule,
                         ResolveRegion& region) {
  const auto& r = regs.values;
  // Word 0 has a tag in its low two bits and the byte address above it. Word 1 has the byte-swap
  // mode in bits 0 and 1 and the size in 32-bit words from bit 2; six words are three vertices of
  // two floats, the 24 bytes checked below.
  const uint32_t w0 = r[kFetch00Word0], w1 = r[kFetch00Word1];
  const uint32_t address = w0 & 0x1FFFFFFC;
  // The vertices must lie inside guest memory too.
  if ((w0 & 3) != 3 || ((w1 >> 2) & 0xFFFFFF) != 6 || uint64_t{address} + 24 > 0x20000000 ||
      !memory) {
    LogGpuError("Unsupported resolve vertex buffer format");
    return false;
  }
  int32_t min_x = INT32_MAX, min_y = INT32_MAX, max_x = INT32_MIN, max_y = INT32_MIN;
  for (uint32_t i = 0; i < 3; ++i) {
    float xy[2];
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t word;
      // The bytes are swapped as an integer and only then viewed as a float, so no half-swapped
      // value ever passes through floating point.
      std::memcpy(&word, memory + address + 8 * i + 4 * k, 4);
      xy[k] = std::bit_cast<float>(Swap(word, w1 & 3));
      // A corner given as -0.5 moves to 0.0 and one at 1279.5 to 1280.0, so the rectangle lands on
      // whole pixels.
      if (half_pixel_rule) xy[k] += 0.5f;
    }
    const int32_t fx = duv::ui::FloatToD3D11Fixed16p8(xy[0]);
    const int32_t fy = duv::ui::FloatToD3D11Fixed16p8(xy[1]);
    min_x = std::min(min_x, fx), max_x = std::max(max_x, fx);
    min_y = std::min(min_y, fy), max_y = std::max(max_y, fy);
  }
  // Coordinates have 8 fraction bits, and adding 127 rounds to the nearest pixel with exact halves
  // going down: 10.5 is 2688, and (2688 + 127) >> 8 is 10, while 2689 gives 11. The same rule on
  // both edges makes rectangles that share an edge meet without overlap.
  region.x0 = (min_x + 127) >> 8, region.x1 = (max_x + 127) >> 8;
  region.y0 = (min_y + 127) >> 8, region.y1 = (max_y + 127) >> 8;
  return true;
}

// The region moved by the window offset where it applies, clipped to the
// window and screen scissors, and widened to whole 8x8 tiles.
void ClipResolveRegion(const RegisterFile& regs, ResolveRegion& region) {
  const auto& r = regs.values;
  int32_t &x0 = region.x0, &y0 = region.y0, &x1 = region.x1, &y1 = region.y1;
  const uint32_t window = r[reg::kPaScWindowOffset];
  // One register packs both offsets, x in the low half and y in the high half, each a signed
  // 15-bit number.
  const int32_t wx = Signed15(window), wy = Signed15(window >> 16);
  if (r[reg::kPaSuScModeCntl] >> 16 & 1) {
    x0 += wx, x1 += wx;
    y0 += wy, y1 += wy;
  }
  const uint32_t tl = r[reg::kPaScWindowScissorTl], br = r[reg::kPaScWindowScissorBr];
  int32_t sl = tl & 0x3FFF, st = tl >> 16 & 0x3FFF, sr = br & 0x3FFF, sb = br >> 16 & 0x3FFF;
  // With bit 31 clear the window scissor is relative to the window and moves with the offset,
  // whether or not the vertices did.
  if (!(tl >> 31)) {
    sl += wx, sr += wx;
    st += wy, sb += wy;
  }
  const uint32_t stl = r[reg::kPaScScreenScissorTl], sbr = r[reg::kPaScScreenScissorBr];
  // The zero keeps left and top from going negative, which later code needs when it casts the
  // region to unsigned.
  sl = std::max({sl, Signed15(stl), 0});
  st = std::max({st, Signed15(stl >> 16), 0});
  // Right and bottom are held at or above left and top, so the clamps below have an ordered range
  // even when the two scissors do not overlap.
  sr = std::max(std::min(sr, Signed15(sbr)), sl);
  sb = std::max(std::min(sb, Signed15(sbr >> 16)), st);
  x0 = std::max(std::min(x0, sr), sl);
  x1 = std::max(std::min(x1, sr), sl);
  y0 = std::max(std::min(y0, sb), st);
  y1 = std::max(std::min(y1, sb), st);
  // The packed fields count blocks of 8 pixels, so the edges move outward: 3 to 13 becomes 0 to
  // 16.
  x0 &= ~7, y0 &= ~7;
  x1 = (x1 + 7) & ~7, y1 = (y1 + 7) & ~7;
}

// The region cut to the surface's pitch and the tallest resolve; false
// (logged) when nothing is left.
bool FitResolveRegionToSurface(int32_t pitch, ResolveRegion& region) {
  int32_t &x0 = region.x0, &y0 = region.y0, &x1 = region.x1, &y1 = region.y1;
  if (x1 > pitch) {
    LogGpuError(
        fmt::format("Resolve region {} <= x < {} is outside the surface pitch {}", x0, x1, pitch));
    // Both edges are cut, so a region wholly past the pitch ends with x0 equal to x1 and is caught
    // by the empty test below.
    x0 = std::min(x0, pitch);
    x1 = std::min(x1, pitch);
  }
  // 16376 is 2047 * 8, the tallest region whose height in blocks of 8 still fits 11 bits.
  if (y1 - y0 > 16376) {
    LogGpuError(fmt::format("Resolve region {} <= y < {} is taller than {}", y0, y1, 16376));
    y1 = y0 + 16376;
  }
  if (!(x1 > x0 && y1 > y0)) {
    LogGpuError("Resolve region is empty");
    return false;
  }
  return true;
}

// The destination's size, base, offset inside its first tile group and the
// guest memory range the resolve may write.
void SetResolveDestination(const RegisterFile& regs, bool depth, uint32_t dest_format,
                           const ResolveRegion& region, ResolveInfo& out) {
  const auto& r = regs.values;
  const int32_t x0 = region.x0, y0 = region.y0, x1 = region.x1, y1 = region.y1;
  const uint32_t dest_info = r[reg::kRbCopyDestInfo];
  if (!depth && (dest_format == 8 || dest_format == 9 || dest_format == 14)) {
    LogGpu(spdlog::level::warn,
           fmt::format("Resolving to format {}, which is untested - treating like {}. Report "
                       "the game to Zuziz developers!",
                       FormatInfo::Get(dest_format).name, dest_format == 14 ? "k_8_8_8_8" : "k_8"));
  }
  const uint32_t dest_pitch_register = r[reg::kRbCopyDestPitch];
  const uint32_t dest_pitch = dest_pitch_register & 0x3FFF;
  const uint32_t dest_height = (dest_pitch_register >> 16) & 0x3FFF;
  // Both sizes are rounded up to units of 32 pixels, so a pitch of 1280 is stored as 40. Pitch
  // starts at bit 0 and height at bit 10; the sample select placed at bit 28 by the caller is kept
  // by the OR.
  out.copy_dest_coordinate_info |= ((dest_pitch + 31) / 32) | ((dest_height + 31) / 32) << 10;
  const uint32_t dest_base = r[reg::kRbCopyDestBase];
  const FormatInfo& dest = FormatInfo::Get(dest_format);
  if (!depth && dest.format_class != FormatClass::kResolveTarget) {
    LogGpuError(
        fmt::format("Tried to resolve to format {}, which is not a ColorFormat", dest.name));
    // A length of zero tells that no guest memory range is reported for this destination, yet the
    // resolve description is still completed.
    out.copy_dest_base = out.copy_dest_extent_start = dest_base;
    out.copy_dest_extent_length = 0;
  } else {
    // This is the base-2 logarithm of the bytes per pixel: 0 for 8 bits, 2 for 32 bits. The lower
    // bound of 1 keeps formats under a byte from giving countr_zero a zero.
    const uint32_t b = std::countr_zero(std::max(dest.bits_per_pixel / 8, 1u));
    const uint32_t array = dest_info >> 3 & 1;
    const uint32_t c = std::min(b + array, 2u);
    // Tile groups shrink as pixels grow. A 2D destination with 32-bit pixels has groups of 32x32
    // and one with 8-bit pixels 128x128, while the array layout fixes the height at 32.
    const uint32_t group_width = 128 >> c;
    const uint32_t group_height = array ? 32 : 128 >> std::min(b, 2u);
    const uint32_t ux0 = static_cast<uint32_t>(x0), uy0 = static_cast<uint32_t>(y0);
    // The region's start is split into a group origin, which goes into the base address, and an
    // offset inside the group, stored in blocks of 8. With 32-bit pixels x0 = 72 gives origin 64
    // and offset 8, stored as 1. Groups are at most 128 wide, so the offset fits its 4 bits.
    const uint32_t x_in = (ux0 % group_width) & ~7u, y_in = (uy0 % group_height) & ~7u;
    out.copy_dest_coordinate_info |= (x_in / 8) << 20 | (y_in / 8) << 24;
    const int32_t ax = static_cast<int32_t>(ux0 - ux0 % group_width);
    const int32_t ay = static_cast<int32_t>(uy0 - uy0 % group_height);
    uint32_t end;
    if (!array) {
      out.copy_dest_base = dest_base + texture_util::TiledOffset2D(ax, ay, dest_pitch, b);
      // The reported range starts at the 32x32 tile that holds the corner, not at the group origin
      // used for the base.
      out.copy_dest_extent_start =
          dest_base + texture_util::TiledOffset2D(x0 & ~31, y0 & ~31, dest_pitch, b);
      end = dest_base + static_cast<uint32_t>(texture_util::TiledExtent2D(x1, y1, dest_pitch, b));
    } else {
      const uint32_t slice = (dest_info >> 4) & 7;
      // The base is taken at slice 0; the slice bits themselves stay in copy_dest_info, which
      // keeps them from the register.
      out.copy_dest_base =
          dest_base + texture_util::TiledOffset3D(ax, ay, 0, dest_pitch, dest_height, b);
      out.copy_dest_extent_start =
          dest_base + texture_util::TiledOffset3D(x0 & ~31, y0 & ~31,
                                                  static_cast<int32_t>(slice & 3), dest_pitch,
                                                  dest_height, b);
      end = dest_base + static_cast<uint32_t>(texture_util::TiledExtent3D(
                            x1, y1, slice + 1, dest_pitch, dest_height, b));
    }
    // The extent calls give an end offset, so the range runs from the start up to but not
    // including end.
    out.copy_dest_extent_length = end - out.copy_dest_extent_start;
  }
}

// The source's EDRAM layout words (depth, and colour with its format) and
// the destination's info word with the exponent bias; the colour source's
// format, 0 for depth.
uint32_t SetResolveEdramInfo(const RegisterFile& regs, uint32_t msaa, const ResolveRegion& region,
                             bool fill, bool fixed16_two_component_as_32,
                             bool fixed16_four_component_as_32, ResolveInfo& out) {
  const auto& r = regs.values;
  const bool depth = out.IsCopyingDepth();
  const uint32_t surface = r[reg::kRbSurfaceInfo];
  const uint32_t depth_info = r[reg::kRbDepthInfo];
  const uint32_t dest_info = r[reg::kRbCopyDestInfo];
  const uint32_t dest_format = depth ? ((depth_info >> 16 & 1) ? 23 : 22) : (dest_info >> 7) & 0x3F;
  // 4x doubles the samples in both directions, 2x only vertically, so the region is turned into
  // samples before it is divided into tiles of 80x16.
  const uint32_t wide = msaa >= 2 ? 1 : 0, tall = msaa != 0 ? 1 : 0;
  const uint32_t x_samples = static_cast<uint32_t>(region.x0) << wide;
  const uint32_t y_samples = static_cast<uint32_t>(region.y0) << tall;
  // What is left inside the first tile is stored in blocks of 8 pixels, x in bits 0 to 3 and y in
  // bit 4. At 4x, x0 = 48 is sample 96, which is tile 1 and 16 samples in, stored as 1. The y bit
  // can only be set at 1x, since doubled rows are multiples of 16.
  out.coordinate_info |= ((x_samples % 80) >> (wide + 3)) | ((y_samples % 16) >> (tall + 3)) << 4;
  const uint32_t pitch_tiles = (((surface & 0x3FFF) << wide) + 79) / 80;
  const uint32_t tile_offset = (y_samples / 16) * pitch_tiles + x_samples / 80;
  const uint32_t fill_bit = fill ? 1u << 29 : 0;
  // Bit 9 of copy_control fills the depth words even when colour is copied, so one resolve can
  // carry both sets.
  if ((out.copy_control >> 2 & 1) || (out.copy_control >> 9 & 1)) {
    // Pitch is in bits 0 to 9, MSAA in 10 and 11, the first tile in 13 to 23 and the format from
    // 24. The mask makes the tile number wrap at 2048. Bit 12 is set here and stays clear in the
    // colour word.
    out.depth_edram_info = pitch_tiles | msaa << 10 | 0x1000 |
                           (((tile_offset + depth_info) << 13) & 0xFFE000) |
                           (depth_info >> 16 & 1) << 24 | fill_bit;
    // Unlike the tile in the packed word, this base does not include the region's own offset.
    out.depth_base_tile = depth_info & 0x7FF;
  }
  int32_t bias = 0;
  uint32_t source_format = 0;
  if (!depth) {
    static constexpr uint32_t kColorInfo[4] = {reg::kRbColorInfo, reg::kRbColor1Info,
                                               reg::kRbColor2Info, reg::kRbColor3Info};
    const uint32_t color_info = r[kColorInfo[out.copy_control & 3]];
    source_format = (color_info >> 16) & 0xF;
    // Samples of 64 bits take twice the tiles across, so both the pitch and the offset are doubled
    // below.
    const uint32_t is64 = (source_format == 5 || source_format == 7 || source_format == 15);
    out.color_edram_info = ((pitch_tiles << is64) + (msaa << 10)) |
                           ((((tile_offset << is64) + color_info) << 13) & 0xFFE000) |
                           source_format << 24 | is64 << 28 | fill_bit;
    out.color_base_tile = color_info & 0x7FF;
    // The 6-bit field is sign-extended, so 0x3F means -1.
    bias = static_cast<int32_t>(((dest_info >> 16) & 0x3F) << 26) >> 26;
    if ((source_format == 4 && fixed16_two_component_as_32) ||
        (source_format == 5 && fixed16_four_component_as_32)) {
      // Adding 5 scales by 32. The cap at 26 keeps the sum within the signed 6-bit field: 28 would
      // become 33 and be read back as -31, but gives 31 instead.
      bias = std::min(bias, 26) + 5;
    }
  }
  // Format and bias are cleared before the new values go in, because an OR alone would mix them
  // with the register's old bits. The mask also keeps a negative bias from spilling upwards.
  out.copy_dest_info = (dest_info & ~(0x3Fu << 7) & ~(0x3Fu << 16)) | dest_format << 7 |
                       (static_cast<uint32_t>(bias) & 0x3F) << 16;
  if (depth) out.copy_dest_info &= ~(1u << 24);
  return source_format;
}

}  // namespace

// An index past the table is clamped, so the failure value of GetCopyShader would yield the 128bpp
// entry; compare it with kResolveCopyShaderCount first.
const ResolveCopyShaderInfo& ResolveCopyShader(uint32_t index) {
  return kCopyShaders[std::min(index, kResolveCopyShaderCount - 1)];
}

// Maps a select to one that the sample count and source kind can serve. Values from 4 up stand for
// more than one sample, and depth is reduced to a single sample instead.
uint32_t SanitizeSampleSelect(uint32_t select, uint32_t msaa, bool is_depth) {
  switch (msaa) {
    case 0:
      return 0;
    case 1:
      if (select >= 4) return is_depth ? 0 : 4;
      // Only samples 0 and 1 exist at 2x, so 2 becomes 0 and 3 becomes 1.
      return select & 1;
    default: {
      const uint32_t s = std::min(select, 6u);
      // At 4x, depth turns 5 into sample 2, and 4 or 6 into sample 0; colour keeps 4 to 6, and 7
      // was already lowered to 6.
      if (is_depth && s >= 4) return s == 5 ? 2 : 0;
      return s;
    }
  }
}

// Returns false, after logging, for a resolve it cannot describe; out may then be partly filled
// and must not be used. The helpers below OR bits into fields assigned here, so those assignments
// have to come before the calls.
bool GetResolveInfo(const RegisterFile& regs, const uint8_t* memory, uint32_t x_resolution_scale,
                    uint32_t y_resolution_scale, bool fixed16_two_component_as_32,
                    bool fixed16_four_component_as_32, ResolveInfo& out) {
  out = ResolveInfo{};
  const auto& r = regs.values;
  out.copy_control = r[reg::kRbCopyControl];
  const uint32_t command = (out.copy_control >> 20) & 3;
  if (command == 2 || command == 3) {
    LogGpuError(
        fmt::format("Unsupported resolve copy command {}. Report the game to Zuziz "
                    "developers",
                    command));
    return false;
  }
  const bool half_pixel_rule = !(r[reg::kPaSuVtxCntl] & 1);
  ResolveRegion region;
  if (!ResolveVertexBounds(regs, memory, half_pixel_rule, region)) return false;
  ClipResolveRegion(regs, region);

  const uint32_t surface = r[reg::kRbSurfaceInfo];
  const uint32_t msaa = (surface >> 16) & 3;
  if (msaa == 3) {
    LogGpuError(fmt::format(
        "{}x MSAA requested by the guest in a resolve, Xenos only supports up to 4x", 8));
    return false;
  }
  // The pitch is rounded down to a multiple of 8, so cutting the region to it keeps the edges on
  // 8-pixel blocks.
  if (!FitResolveRegionToSurface(static_cast<int32_t>(surface & 0x3FF8), region)) return false;
  const int32_t x0 = region.x0, y0 = region.y0, x1 = region.x1, y1 = region.y1;
  // Width in blocks of 8 fills bits 5 to 15, which the pitch limit of 16376 keeps to 11 bits. Bits
  // 0 to 4 stay free for the offset that SetResolveEdramInfo adds.
  out.coordinate_info = (static_cast<uint32_t>(x1 - x0) / 8) << 5 | (x_resolution_scale & 7) << 16 |
                        (y_resolution_scale & 7) << 19;
  out.height_div8 = static_cast<uint32_t>(y1 - y0) / 8;

  const bool depth = out.IsCopyingDepth();
  const uint32_t select = (out.copy_control >> 4) & 7;
  const uint32_t sample = SanitizeSampleSelect(select, msaa, depth);
  if (sample != select) {
    LogGpu(spdlog::level::warn,
           fmt::format("Incorrect resolve sample selected for {}-sample {}: {}, treating like {}",
                       1u << msaa, depth ? "depth" : "color", select, sample));
  }
  // Assigned before SetResolveDestination, which adds its fields to bits 0 to 27 of this word.
  out.copy_dest_coordinate_info = sample << 28;

  const uint32_t depth_info = r[reg::kRbDepthInfo];
  const uint32_t dest_info = r[reg::kRbCopyDestInfo];
  const uint32_t dest_format = depth ? ((depth_info >> 16 & 1) ? 23 : 22) : (dest_info >> 7) & 0x3F;
  SetResolveDestination(regs, depth, dest_format, region, out);
  const bool fill = (x_resolution_scale >= 2 || y_resolution_scale >= 2) &&
                    QueryResolveScaleFillHalfPixelOffset() && QueryHalfPixelOffset() &&
                    half_pixel_rule;
  const uint32_t source_format = SetResolveEdramInfo(
      regs, msaa, region, fill, fixed16_two_component_as_32, fixed16_four_component_as_32, out);
  out.rb_depth_clear = r[reg::kRbDepthClear];
  out.rb_color_clear = r[reg::kRbColorClear];
  out.rb_color_clear_lo = r[reg::kRbColorClearLo];
  if (GpuLogs(spdlog::level::trace)) {
    const char* source_name = depth ? ((depth_info >> 16 & 1) ? "kD24FS8" : "kD24S8")
                                    : ColorRenderTargetFormatName(source_format);
    LogGpu(spdlog::level::trace,
           fmt::format("Resolve: {},{} <= x,y < {},{}, {} -> {} at 0x{:08X} (potentially "
                       "modified memory range 0x{:08X} to 0x{:08X})",
                       x0, y0, x1, y1, source_name, FormatInfo::Get(dest_format).name,
                       r[reg::kRbCopyDestBase], out.copy_dest_extent_start,
                       out.copy_dest_extent_start + out.copy_dest_extent_length));
  }
  return true;
}

// Picks a table entry and the dispatch size from the packed words alone, without the registers.
// The constants are filled even when no shader fits.
uint32_t ResolveInfo::GetCopyShader(uint32_t x_scale, uint32_t y_scale,
                                    ResolveCopyShaderConstants& constants, uint32_t& group_count_x,
                                    uint32_t& group_count_y) const {
  const bool depth = IsCopyingDepth();
  const uint32_t e = depth ? depth_edram_info : color_edram_info;
  // Bit 11 is the upper MSAA bit, set only for 4x, since GetResolveInfo refuses the value 3.
  const uint32_t four_x = (e >> 11) & 1;
  uint32_t shader = kResolveCopyShaderCount;
  const uint32_t dest_format = (copy_dest_info >> 7) & 0x3F;
  if (depth) {
    shader = four_x;
  } else {
    const uint32_t source = (color_edram_info >> 24) & 0xF;
    bool fast = false;
    // A fast shader needs a zero exponent bias, a sample select below 4 (bit 30 is its top bit)
    // and a listed pair of formats. Sources without a case, such as 4 and 5, go to a full shader.
    if (((copy_dest_info >> 16) & 0x3F) == 0 && !((copy_dest_coordinate_info >> 30) & 1)) {
      switch (source) {
        case 0:
        case 1:
          fast = dest_format == 6 || dest_format == 14 || dest_format == 50;
          break;
        case 2:
        case 10:
          fast = dest_format == 7 || dest_format == 54;
          break;
        case 6:
          fast = dest_format == 31;
          break;
        case 7:
          fast = dest_format == 32;
          break;
        case 14:
          fast = dest_format == 36;
          break;
        case 15:
          fast = dest_format == 37;
          break;
        default:
          break;
      }
    }
    if (fast) {
      shader = 2 * ((color_edram_info >> 28) & 1) + four_x;
    } else {
      // The full shaders are ordered by destination pixel size: 8 bits gives 3 + 1 = 4 and 128
      // bits gives 7 + 1 = 8. Any other size leaves the failure value in place.
      const uint32_t g = FormatInfo::Get(dest_format).bits_per_pixel;
      if (g >= 8 && g <= 128 && std::has_single_bit(g)) shader = std::countr_zero(g) + 1;
    }
  }
  constants = {e, coordinate_info, copy_dest_info, copy_dest_coordinate_info, copy_dest_base};
  if (shader >= kResolveCopyShaderCount) {
    LogGpuError("No resolve copy compute shader for the provided configuration");
    group_count_x = group_count_y = 0;
    return kResolveCopyShaderCount;
  }
  const uint32_t k = kCopyShaders[shader].group_size_x_log2;
  const uint32_t width = ((coordinate_info >> 5) & 0x7FF) * 8;
  // Columns are rounded up to whole groups: 1280 pixels at scale 2 with groups of 32 need 80. Rows
  // are already counted in blocks of 8, so a height of 720 at scale 1 needs 90 groups.
  group_count_x = (width * x_scale + (1u << k) - 1) >> k;
  group_count_y = (y_scale * height_div8) & 0x1FFFFFFF;
  return shader;
}

// Finds the rectangle of EDRAM tiles a resolve touches. The parameter info has the layout of the
// EDRAM words and a that of the low 16 bits of coordinate_info.
void ResolveInfo::GetEdramTileSpan(uint32_t info, uint32_t a, uint32_t height_div8,
                                   uint32_t& first_tile, uint32_t& tile_columns,
                                   uint32_t& tile_rows) {
  a &= 0xFFFF;
  const uint32_t x8 = a & 0xF, y_bit = (a >> 4) & 1, w8 = a >> 5;
  const uint32_t ys = ((info >> 10) & 3) != 0 ? 4 : 3;
  // These shifts turn blocks of 8 pixels into samples, with one more step across for 64-bit
  // samples, which count as two 32-bit ones.
  const uint32_t xs = ((info >> 11) & 1 ? 4 : 3) + ((info >> 28) & 1);
  const uint32_t row = (y_bit << ys) >> 4;
  // Nonzero for 64-bit sources whose offset reaches the second tile of a pair: a block offset of 9
  // is 144 units, so column 1.
  const uint32_t col = (x8 << xs) / 80;
  first_tile = ((info >> 13) & 0x7FF) + (info & 0x3FF) * row + col;
  // Adding 78 rounds up like 79 would, because the sum is a multiple of 8. A width of 1280 at 1x
  // with 32-bit samples gives 1358 / 80 = 16 columns, and a height of 720 gives 734 >> 4 = 45
  // rows.
  tile_columns = (((x8 + w8) << xs) + 78) / 80 - col;
  tile_rows = ((((height_div8 + y_bit) << ys) + 14) >> 4) - row;
}

// Appends to ranges without clearing it, so the results of several shaders can be gathered in one
// list.
void AddMemExportRanges(const RegisterFile& regs, const Shader& shader,
                        std::vector<MemExportRange>& ranges) {
  if (!shader.memexport_data_written() || shader.memexport_stream_constants().empty()) return;
  const uint32_t base = (shader.type() == ShaderType::kPixel ? regs.values[reg::kSqPsConst]
                                                             : regs.values[reg::kSqVsConst]) &
                        0x1FF;
  for (uint32_t c : shader.memexport_stream_constants()) {
    const uint32_t index = c + base;
    // The shader's constant numbers are relative to the base, and a sum past the 512 constants
    // would read unrelated registers.
    if (index >= 512) continue;
    const uint32_t* v = &regs.values[kShaderConstant000X + 4 * index];
    const uint32_t x = v[0], z = v[2], w = v[3];
    // The constants are floats that carry integers in their mantissa: 0x4B000000 is 2 to the power
    // 23, so 0x4B000100 holds 256. Constants without these exponent patterns, or with a count of
    // zero, are not export streams and are skipped silently.
    if ((x & 0xC0000000) != 0x40000000 || (z & 0xFFF00000) != 0x4B000000 ||
        (w & 0xFF800000) != 0x4B000000 || (w & 0x7FFFFF) == 0) {
      continue;
    }
    const uint32_t format = (z >> 8) & 0x3F;
    const FormatInfo& info = FormatInfo::Get(format);
    if (info.format_class != FormatClass::kResolveTarget) {
      LogGpuError(fmt::format("Unsupported memexport format {}", info.name));
      continue;
    }
    if (format == 8 || format == 9 || format == 14) {
      LogGpu(spdlog::level::warn,
             fmt::format("Memexport done to an unresearched format {}, report the game to Zuziz "
                         "developers!",
                         info.name));
    }
    const uint32_t start = x & 0x3FFFFFFF;
    // The count is in elements: 256 elements of 32 bits make 1024 bytes. The largest count at 128
    // bits still fits 32 bits.
    const uint32_t length = (w & 0x7FFFFF) * info.bits_per_pixel / 8;
    auto it = std::find_if(ranges.begin(), ranges.end(),
                           [&](const MemExportRange& r) { return r.start == start; });
    if (it != ranges.end()) {
      // Streams with the same start share one entry with the longest length; ranges that merely
      // overlap stay separate.
      it->length = std::max(it->length, length);
    } else {
      ranges.push_back({start, length});
    }
  }
}

}  // namespace duv::graphics::draw_util
