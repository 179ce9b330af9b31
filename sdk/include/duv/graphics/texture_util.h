// Guest texture layout: the arithmetic every texture user shares.
//
// A texture fetch constant is six 32-bit words that say where a texture lies
// in guest memory, how large it is, how it is stored and how it is sampled.
// These functions decode it, lay out every level and array layer of a guest
// texture, find a small level inside a packed mip tail, and address blocks of
// tiled surfaces. Nothing here allocates, locks or logs.
//
// [SECTION] The fetch constant
// [SECTION] Size and mip range
// [SECTION] The layout record
// [SECTION] Packed mip tails
// [SECTION] Tiled addressing
// [SECTION] Swizzles and signs
#pragma once

#include <cstdint>

namespace duv::graphics::texture_util {

//-----------------------------------------------------------------------------
// [SECTION] The fetch constant
//-----------------------------------------------------------------------------

enum class Dimension : uint32_t { k1D = 0, k2D = 1, k3D = 2, kCube = 3 };

// "1D", "2D", "3D" or "cube".
const char* DimensionName(uint32_t dimension);

// Fetch constant type (word 0 bits 0-1).
inline constexpr uint32_t kFetchTypeInvalid = 0;
inline constexpr uint32_t kFetchTypeTexture = 2;

struct FetchConstant {
  uint32_t words[6] = {};

  uint32_t Type() const { return words[0] & 3; }
  // 2-bit sign mode of source channel 0..3; 1 marks a signed channel.
  uint32_t Sign(uint32_t channel) const { return (words[0] >> (2 + 2 * channel)) & 3; }
  // Address mode of coordinate 0..2 (values 0..7).
  uint32_t Clamp(uint32_t axis) const { return (words[0] >> (10 + 3 * axis)) & 7; }
  // Row pitch of the base level in units of 32 texels.
  uint32_t Pitch() const { return (words[0] >> 22) & 0x1FF; }
  bool Tiled() const { return (words[0] >> 31) != 0; }
  uint32_t Format() const { return words[1] & 0x3F; }
  uint32_t Endianness() const { return (words[1] >> 6) & 3; }
  bool Stacked() const { return ((words[1] >> 10) & 1) != 0; }
  uint32_t BaseAddress() const { return words[1] & 0xFFFFF000; }
  uint32_t BasePage() const { return (words[1] >> 12) & 0x1FFFF; }
  // Four 3-bit selectors, x in bits 0-2.
  uint32_t Swizzle() const { return (words[3] >> 1) & 0xFFF; }
  uint32_t MagFilter() const { return (words[3] >> 19) & 3; }
  uint32_t MinFilter() const { return (words[3] >> 21) & 3; }
  uint32_t MipFilter() const { return (words[3] >> 23) & 3; }
  uint32_t AnisoFilter() const { return (words[3] >> 25) & 7; }
  uint32_t MipMinLevel() const { return (words[4] >> 2) & 0xF; }
  uint32_t MipMaxLevel() const { return (words[4] >> 6) & 0xF; }
  uint32_t BorderColor() const { return words[5] & 3; }
  uint32_t DimensionValue() const { return (words[5] >> 9) & 3; }
  bool PackedMips() const { return ((words[5] >> 11) & 1) != 0; }
  uint32_t MipPage() const { return (words[5] >> 12) & 0x1FFFF; }
};

// Filters (word 3): 0 point, 1 linear, 2 basemap.
inline constexpr uint32_t kFilterPoint = 0;
inline constexpr uint32_t kFilterLinear = 1;
inline constexpr uint32_t kFilterBasemap = 2;

//-----------------------------------------------------------------------------
// [SECTION] Size and mip range
//-----------------------------------------------------------------------------

struct FetchExtentInfo {
  uint32_t width_minus_1 = 0;
  uint32_t height_minus_1 = 0;
  uint32_t depth_minus_1 = 0;  // or layers - 1; 5 for a cube
  uint32_t base_page = 0;      // 0 when the base level is not used
  uint32_t mip_page = 0;       // 0 when the fetch uses no mip levels
  uint32_t first_level = 0;
  uint32_t last_level = 0;
};

// Sizes, pages and the level range a fetch may use; the result is the last level.
uint32_t FetchExtent(const FetchConstant& fetch, FetchExtentInfo* info = nullptr);

//-----------------------------------------------------------------------------
// [SECTION] The layout record
//-----------------------------------------------------------------------------

// One stored level (or the packed tail). All zeros: the level is not stored.
// Sizes are 64-bit: a fetch constant can describe more than 4 GiB, which its
// users refuse as lying outside guest memory.
struct GuestLevel {
  uint32_t row_pitch = 0;    // bytes from one row of blocks to the next
  uint32_t height_rows = 0;  // rows of blocks between slices (multiple of 32; 1 for 1D)
  uint64_t slice_size = 0;   // bytes of one array layer (multiple of 4096)
  uint32_t extent_x = 0;     // blocks across that are touched
  uint32_t extent_y = 0;     // block rows that are touched
  uint32_t extent_z = 0;     // depth slices touched
  uint64_t layer_end = 0;    // bytes from the level's start to the end of its first layer
  uint64_t level_end = 0;    // the same over all array layers
};

inline constexpr uint32_t kMipRecords = 14;
inline constexpr uint32_t kNoPackedLevel = 0xFFFFFFFF;

struct GuestLayout {
  GuestLevel base;
  // By mip level; index 0 only when the packed tail starts at level 0.
  GuestLevel mips[kMipRecords];
  uint64_t mip_offsets[kMipRecords] = {};  // from the mip address
  uint64_t mips_size = 0;  // from the mip address to the end of the last byte touched
  uint32_t max_level = 0;
  uint32_t packed_level = kNoPackedLevel;
  uint32_t array_size = 0;  // 6 for a cube, the layers of 2D, else 1
};

// Lays out a guest texture. `pitch` is in units of 32 texels; `depth` is the
// layer count for 2D (6 is implied for a cube); `has_base` is false when only
// the mips are stored.
void GuestTextureLayout(GuestLayout& layout, uint32_t dimension, uint32_t pitch, uint32_t width,
                        uint32_t height, uint32_t depth, bool tiled, uint32_t format,
                        bool packed_mips, bool has_base, uint32_t max_level);

//-----------------------------------------------------------------------------
// [SECTION] Packed mip tails
//-----------------------------------------------------------------------------

// True when `level` lies in the packed tail, with its place there in blocks
// (x, y) and slices (z); otherwise false and all three 0.
bool PackedMipOffset(uint32_t width, uint32_t height, uint32_t depth, uint32_t format,
                     uint32_t level, uint32_t& x_blocks, uint32_t& y_blocks, uint32_t& z);

//-----------------------------------------------------------------------------
// [SECTION] Tiled addressing
//-----------------------------------------------------------------------------

// Byte offset of block (x, y[, z]) of a tiled surface whose rows are `pitch`
// blocks wide (and whose slices are `height` rows high).
uint32_t TiledOffset2D(int32_t x, int32_t y, uint32_t pitch, uint32_t bytes_per_block_log2);
uint32_t TiledOffset3D(int32_t x, int32_t y, int32_t z, uint32_t pitch, uint32_t height,
                       uint32_t bytes_per_block_log2);

// Bytes from the surface start to the end of the last byte a region of
// width x height (x depth) blocks at the origin touches; 0 for an empty one.
uint64_t TiledExtent2D(uint32_t width, uint32_t height, uint32_t pitch,
                       uint32_t bytes_per_block_log2);
uint64_t TiledExtent3D(uint32_t width, uint32_t height, uint32_t depth, uint32_t pitch,
                       uint32_t pitch_height, uint32_t bytes_per_block_log2);

//-----------------------------------------------------------------------------
// [SECTION] Swizzles and signs
//-----------------------------------------------------------------------------

inline constexpr uint32_t kIdentityChannelMap = 0x688;  // x y z w
inline constexpr uint32_t kEmptySwizzle = 0x924;        // four constant zeros

// The 2-bit sign mode of the channel each swizzle component reads, x in bits 0-1.
uint8_t SwizzledSigns(const FetchConstant& fetch);

// A 12-bit fetch swizzle re-expressed on a host texture whose channels hold
// the guest channels as `host_channel_map` says (3 bits per guest channel).
uint32_t RemapSwizzle(uint32_t swizzle, uint32_t host_channel_map);

}  // namespace duv::graphics::texture_util
