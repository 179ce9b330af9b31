// The 64 Xenos texture formats: name, class, block geometry and size.
#pragma once

#include <cstdint>

namespace duv::graphics {

enum class FormatClass : uint32_t {
  kResolveTarget = 0,     // uncompressed; a resolve or memory export may write it
  kUncompressedOnly = 1,  // uncompressed; never a resolve or export destination
  kBlockPacked = 2,       // block-compressed, or several texels per block
};

struct FormatInfo {
  uint32_t format;
  const char* name;
  FormatClass format_class;
  uint32_t block_width;
  uint32_t block_height;
  uint32_t bits_per_pixel;

  uint32_t BytesPerBlock() const { return block_width * block_height * bits_per_pixel / 8; }

  // The row of a 6-bit format number (callers pass 0..63).
  static const FormatInfo& Get(uint32_t format);
};

}  // namespace duv::graphics
