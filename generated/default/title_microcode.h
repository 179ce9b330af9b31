// The title's shaders, as Xenos microcode words (each stored big-endian in
// guest memory).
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

// The scene's shader for a position and one attribute (a colour or texture
// coordinates), both from vertex fetch constant 95 with a stride of 7 words:
// exec; vfetch r1.xyz1 from vf95 (FMT_32_32_32_FLOAT, stride 7)
//       vfetch r2.xyzw from vf95 (FMT_32_32_32_32_FLOAT, stride 7, offset 3)
// alloc position
// exec; oPos = max(r1, r1)
// alloc interpolators
// exece; o0 = max(r2, r2)
inline constexpr uint32_t kAttributeVertexShaderMicrocode[] = {
    0x00052003, 0x00001200, 0xC2000000, 0x00001005, 0x00001200, 0xC4000000, 0x00001006,
    0x00002200, 0x00000000, 0x05F01000, 0x00390A88, 0x00000007, 0x05F02000, 0x00260688,
    0x00000307, 0xC80F803E, 0x00000000, 0xE2010100, 0xC80F8000, 0x00000000, 0xE2020200,
};

// exec; tfetch2D r1.xyzw, r0.xy, tf0 (filters from the fetch constant)
// alloc colors
// exece; oC0 = max(r1, r1)
inline constexpr uint32_t kTexturePixelShaderMicrocode[] = {
    0x00011002, 0x00001200, 0xC4000000, 0x00001003, 0x00002200, 0x00000000,
    0x10001001, 0x0F1FF688, 0x00004000, 0xC80F8000, 0x00000000, 0xE2010100,
};

// The interpolated colour:
// alloc colors
// exece; oC0 = max(r0, r0)
inline constexpr uint32_t kColorPixelShaderMicrocode[] = {
    0x00000000, 0x1001C400, 0x22000000, 0xC80F8000, 0x00000000, 0xE2000000,
};

// The memory export: each vertex writes c3 at its index of the stream c2
// describes, then its position as the first shader does.
// alloc export = 1
// exec; eA = mad(r0.xxxx, c1, c2)
//       eM0 = max(c3, c3)
// alloc position
// exece; vfetch r1.xyz1 from vf95 (FMT_32_32_32_FLOAT, stride 3)
//        oPos = max(r1, r1)
inline constexpr uint32_t kExportVertexShaderMicrocode[] = {
    0x00000000, 0x2002C600, 0x12000000, 0x00000000, 0x2004C200, 0x22000001,
    0xC80F8020, 0x006C0000, 0x8B000102, 0xC80F8021, 0x00000000, 0x22030300,
    0x05F01000, 0x00390A88, 0x00000003, 0xC80F803E, 0x00000000, 0xE2010100,
};

// The interpolated colour again, inside a loop over loop constant i5 and on
// bool constant b37 (the title's state-change variant hands the GPU this one):
// alloc colors
// loop i5
//   cexec b37; oC0 = max(r0, r0)
// endloop i5
// exece; oC0 = max(r0, r0)
inline constexpr uint32_t kBoolLoopPixelShaderMicrocode[] = {
    0x00000000, 0x0004C400, 0x70000005, 0x00001003, 0x00023494, 0x80000005,
    0x00001003, 0x00002200, 0x00000000, 0xC80F8000, 0x00000000, 0xE2000000,
};

}  // namespace tamba::image
