// Where the stand-in title keeps its guest objects, and the layout of its
// guest Direct3D device and surface objects (the layout the game's renderer
// profile describes), so that tests can find what the title drew.
//
// [SECTION] Guest memory map
// [SECTION] Device object
// [SECTION] Other guest objects
// [SECTION] The scene
#pragma once

#include <cstdint>

namespace tamba::image {

//-----------------------------------------------------------------------------
// [SECTION] Guest memory map
//-----------------------------------------------------------------------------

// GPU-visible objects live in physical memory, reached through the
// 0xA0000000 window (guest virtual = kPhysicalWindow | physical).
inline constexpr uint32_t kPhysicalWindow = 0xA0000000;
constexpr uint32_t Virtual(uint32_t physical) {
  return kPhysicalWindow | physical;
}

inline constexpr uint32_t kDevicePhysical = 0x00100000;   // the device object
inline constexpr uint32_t kObjectsPhysical = 0x00104000;  // surfaces, buffers, shaders
inline constexpr uint32_t kRingPhysical = 0x00110000;     // the primary ring
inline constexpr uint32_t kRingSizeLog2 = 14;             // in 32-bit words (64 KiB)
inline constexpr uint32_t kReadPointerPhysical = 0x00120000;
inline constexpr uint32_t kCommandBufferPhysical = 0x00200000;
inline constexpr uint32_t kCommandBufferSize = 0x00800000;
inline constexpr uint32_t kMicrocodePhysical = 0x00A00000;
inline constexpr uint32_t kVertexDataPhysical = 0x00A10000;
inline constexpr uint32_t kIndexDataPhysical = 0x00A20000;
inline constexpr uint32_t kQueryResultPhysical = 0x00A30000;
inline constexpr uint32_t kFrontBufferPhysical = 0x01000000;

// The game's global holding the device pointer.
inline constexpr uint32_t kDevicePointerAddress = 0x829BBA74;

//-----------------------------------------------------------------------------
// [SECTION] Device object
//-----------------------------------------------------------------------------

namespace device {
inline constexpr uint32_t kVsConstantsDirty = 0x0;  // u64, bit i from the top: constants 4i..4i+3
inline constexpr uint32_t kPsConstantsDirty = 0x8;
inline constexpr uint32_t kFetchConstantsDirty = 0x18;  // u64, bit 31 - k: fetch slot k
inline constexpr uint32_t kFetchDirtySlot0Bit = 31;
inline constexpr uint32_t kCommandBufferWrite = 0x30;  // address of the last word written
inline constexpr uint32_t kFetchConstants = 0x480;     // 32 slots of 6 words
inline constexpr uint32_t kVsFloatConstants = 0x780;   // 256 x 16 bytes
inline constexpr uint32_t kPsFloatConstants = 0x1780;
inline constexpr uint32_t kBoolLoopConstants = 0x2780;  // 40 words

// Copies of GPU registers: {device offset, first register, count}.
struct RegisterRange {
  uint32_t offset;
  uint32_t first;
  uint32_t count;
};
inline constexpr RegisterRange kRegisterRanges[] = {
    {0x2880, 0x2000, 16}, {0x28CC, 0x2100, 21}, {0x2920, 0x2180, 5}, {0x2934, 0x2200, 12},
    {0x2964, 0x2280, 21}, {0x29B8, 0x2300, 38}, {0x2A50, 0x2380, 8},
};

inline constexpr uint32_t kFlagsWord = 0x2ABC;
inline constexpr uint32_t kVertexDeclaration = 0x2ED8;
inline constexpr uint32_t kIndexBuffer = 0x3144;
inline constexpr uint32_t kRenderTargets = 0x3148;  // four pointers
inline constexpr uint32_t kDepthStencil = 0x3158;
inline constexpr uint32_t kPixelShader = 0x3244;
inline constexpr uint32_t kVertexShader = 0x3248;
inline constexpr uint32_t kPredication = 0x3254;
inline constexpr uint32_t kInlineDrawEnd = 0x3554;  // last word of a begun inline draw's data

// The stand-in runtime's own bookkeeping, past the fields the renderer reads.
inline constexpr uint32_t kRingWrite = 0x3600;     // next ring word (index)
inline constexpr uint32_t kSegmentStart = 0x3604;  // first command-buffer word not yet kicked
inline constexpr uint32_t kRingReady = 0x3608;     // 1 once the GPU reads the ring
inline constexpr uint32_t kSize = 0x3800;
}  // namespace device

//-----------------------------------------------------------------------------
// [SECTION] Other guest objects
//-----------------------------------------------------------------------------

// Surface objects: three words the renderer decodes.
namespace surface {
inline constexpr uint32_t kInfoWord = 24;    // pitch, multisample code << 16
inline constexpr uint32_t kTargetWord = 28;  // EDRAM base, format << 16
inline constexpr uint32_t kSizeWord = 36;    // (width - 1) << 18 | (height - 1) << 3
inline constexpr uint32_t kSize = 48;
}  // namespace surface

// Textures: the six-word fetch constant at +28.
inline constexpr uint32_t kTextureFetchConstant = 28;
// Vertex and index buffers: base (physical) at +24, size in bytes at +28.
inline constexpr uint32_t kBufferBaseWord = 24;
inline constexpr uint32_t kBufferSizeWord = 28;
// Shader objects: microcode guest address at +8, word count at +12.
inline constexpr uint32_t kShaderMicrocode = 8;
inline constexpr uint32_t kShaderWords = 12;

inline constexpr uint32_t kColorSurface = Virtual(kObjectsPhysical + 0x000);
inline constexpr uint32_t kDepthSurface = Virtual(kObjectsPhysical + 0x040);
inline constexpr uint32_t kFrontTexture = Virtual(kObjectsPhysical + 0x080);
inline constexpr uint32_t kVertexBuffer = Virtual(kObjectsPhysical + 0x0C0);
inline constexpr uint32_t kIndexBufferObject = Virtual(kObjectsPhysical + 0x100);
inline constexpr uint32_t kVertexDeclarationObject = Virtual(kObjectsPhysical + 0x140);
inline constexpr uint32_t kVertexShaderObject = Virtual(kObjectsPhysical + 0x180);
inline constexpr uint32_t kPixelShaderObject = Virtual(kObjectsPhysical + 0x1C0);
inline constexpr uint32_t kQueryObject = Virtual(kObjectsPhysical + 0x200);

//-----------------------------------------------------------------------------
// [SECTION] The scene
//-----------------------------------------------------------------------------

// One 1280 x 720 frame: cleared to kClearColor, one triangle of kTriangleColor
// with its corners at these clip-space positions, resolved into the front
// buffer and swapped. Every draw of the frame draws the same triangle.
inline constexpr uint32_t kSceneWidth = 1280;
inline constexpr uint32_t kSceneHeight = 720;
inline constexpr uint32_t kClearColor = 0xFF000080;  // D3D colour: A R G B
inline constexpr float kTriangleColor[4] = {1.0f, 0.0f, 0.0f, 1.0f};
inline constexpr float kTriangle[3][3] = {
    {-0.5f, -0.5f, 0.0f}, {0.5f, -0.5f, 0.0f}, {0.0f, 0.5f, 0.0f}};
inline constexpr uint16_t kTriangleIndices[3] = {0, 1, 2};
inline constexpr uint32_t kDepthEdramBase = 720;  // after the colour surface's 720 tiles

// Link register of the scene's resolve call.
inline constexpr uint32_t kSceneResolveReturn = 0x8255AD1C;

}  // namespace tamba::image
