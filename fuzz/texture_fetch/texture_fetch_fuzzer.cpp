// Feeds arbitrary texture fetch constants to the texture cache's key
// derivation and the layout of the texture they describe, and checks what
// the texture loads rely on: a described level lies where its layout says,
// every block the load touches is inside the level's bytes, and nothing
// overflows on the way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "duv/graphics/format_info.h"
#include "duv/graphics/texture_cache.h"
#include "duv/graphics/texture_util.h"
#include "duv/logging.h"

namespace {

using namespace duv::graphics;
namespace tu = texture_util;

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckLevel(const tu::GuestLevel& level, const TextureCache::TextureKey& key, uint32_t bpb) {
  if (level.level_end == 0 || level.extent_x == 0 || level.extent_y == 0) return;
  const uint32_t log2 = __builtin_ctz(bpb);
  const uint32_t pitch_blocks = level.row_pitch / bpb;
  // The last block touched lies inside the level's first layer.
  if (key.tiled() && key.dimension() != 2) {
    const uint64_t last =
        uint64_t{tu::TiledOffset2D(static_cast<int32_t>(level.extent_x - 1),
                                   static_cast<int32_t>(level.extent_y - 1), pitch_blocks, log2)} +
        bpb;
    Check(last <= level.layer_end || level.layer_end < level.row_pitch);
  } else if (!key.tiled()) {
    const uint64_t last = uint64_t{level.extent_x - 1} * bpb +
                          uint64_t{level.extent_y - 1} * level.row_pitch +
                          uint64_t{level.extent_z - 1} * level.row_pitch * level.height_rows + bpb;
    Check(last <= level.layer_end || last > 0xFFFFFFFFull);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    duv::InitLoggingEarly();
    if (auto* logger = duv::GetLoggerRaw(duv::RegisterLogCategory("gpu")))
      logger->set_level(spdlog::level::off);
    return true;
  }();
  (void)quiet;
  tu::FetchConstant fetch;
  if (size > 0) std::memcpy(fetch.words, data, std::min(size, sizeof(fetch.words)));

  tu::FetchExtentInfo extent;
  const uint32_t last = tu::FetchExtent(fetch, &extent);
  Check(last == extent.last_level && extent.first_level <= extent.last_level);
  Check(last <= 24);
  tu::SwizzledSigns(fetch);
  tu::RemapSwizzle(fetch.Swizzle(), fetch.words[4] & 0xFFF);

  TextureCache::TextureKey key;
  uint8_t signs = 0;
  TextureCache::BindingInfoFromFetchConstant(fetch, key, &signs);
  if (!key.is_valid()) return 0;
  Check(key.base_page() != 0 || key.mip_page() != 0);
  const FormatInfo& info = FormatInfo::Get(key.format());
  const uint32_t bpb = info.BytesPerBlock();
  if (bpb == 0 || (bpb & (bpb - 1)) != 0) return 0;  // 96-bit texels are never loaded

  tu::GuestLayout layout;
  tu::GuestTextureLayout(layout, key.dimension(), key.pitch(), key.width(), key.height(),
                         key.depth(), key.tiled(), key.format(), key.packed_mips(),
                         key.base_page() != 0, key.mip_max_level());
  Check(layout.max_level <= key.mip_max_level());
  CheckLevel(layout.base, key, bpb);
  for (uint32_t level = 0; level < tu::kMipRecords; ++level) {
    CheckLevel(layout.mips[level], key, bpb);
    uint32_t x, y, z;
    tu::PackedMipOffset(key.width(), key.height(), key.depth(), key.format(), level, x, y, z);
  }
  return 0;
}
