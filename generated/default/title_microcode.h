// The title's two shaders, as Xenos microcode words (each stored big-endian
// in guest memory).
#pragma once

#include <cstdint>

namespace tamba::image {

// exec; vfetch r1.xyz1 from vf95 (FMT_32_32_32_FLOAT, stride 3)
// alloc position
// exece; oPos = max(r1, r1)
inline constexpr uint32_t kVertexShaderMicrocode[] = {
    0x00011002, 0x00001200, 0xC2000000, 0x00001003, 0x00002200, 0x00000000,
    0x05F01000, 0x00390A88, 0x00000003, 0xC80F803E, 0x00000000, 0xE2010100,
};

// alloc colors
// exece; oC0 = max(c0, c0)
inline constexpr uint32_t kPixelShaderMicrocode[] = {
    0x00000000, 0x1001C400, 0x22000000, 0xC80F8000, 0x00000000, 0x22000000,
};

}  // namespace tamba::image
