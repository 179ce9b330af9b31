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
inline constexpr uint32_t kSceneVertexPhysical = 0x00A40000;  // the scene's other geometry
inline constexpr uint32_t kStripIndexPhysical = 0x00A50000;
inline constexpr uint32_t kExportPhysical = 0x00A60000;  // what the memory export writes
inline constexpr uint32_t kFrontBufferPhysical = 0x01000000;
inline constexpr uint32_t kBlockTexturePhysical = 0x01400000;
inline constexpr uint32_t kRepeatTexturePhysical = 0x01410000;
inline constexpr uint32_t kTargetTexturePhysical = 0x01420000;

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

// The render states a draw writes when they changed since the last one, in
// this order (their values live in the register copies above).
inline constexpr uint32_t kRenderStateRegisters[] = {
    0x2103,  // VGT_MULTI_PRIM_IB_RESET_INDX
    0x2104,  // RB_COLOR_MASK
    0x210E,  // RB_ALPHA_REF
    0x2200,  // RB_DEPTHCONTROL
    0x2201,  // RB_BLENDCONTROL0
    0x2202,  // RB_COLORCONTROL
    0x2205,  // PA_SU_SC_MODE_CNTL
    0x2208,  // RB_MODECONTROL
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
inline constexpr uint32_t kRingWrite = 0x3600;          // next ring word (index)
inline constexpr uint32_t kSegmentStart = 0x3604;       // first command-buffer word not yet kicked
inline constexpr uint32_t kRingReady = 0x3608;          // 1 once the GPU reads the ring
inline constexpr uint32_t kRenderStatesDirty = 0x360C;  // bit i: kRenderStateRegisters[i]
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
inline constexpr uint32_t kSceneVertexBuffer = Virtual(kObjectsPhysical + 0x240);
inline constexpr uint32_t kStripIndexBuffer = Virtual(kObjectsPhysical + 0x280);
inline constexpr uint32_t kBlockTexture = Virtual(kObjectsPhysical + 0x2C0);
inline constexpr uint32_t kRepeatTexture = Virtual(kObjectsPhysical + 0x300);
inline constexpr uint32_t kTargetSurface = Virtual(kObjectsPhysical + 0x340);
inline constexpr uint32_t kTargetTexture = Virtual(kObjectsPhysical + 0x380);
inline constexpr uint32_t kAttributeVertexShaderObject = Virtual(kObjectsPhysical + 0x3C0);
inline constexpr uint32_t kTexturePixelShaderObject = Virtual(kObjectsPhysical + 0x400);
inline constexpr uint32_t kColorPixelShaderObject = Virtual(kObjectsPhysical + 0x440);
inline constexpr uint32_t kExportVertexShaderObject = Virtual(kObjectsPhysical + 0x480);

//-----------------------------------------------------------------------------
// [SECTION] The scene
//-----------------------------------------------------------------------------

// One 1280 x 720 frame, cleared to kClearColor and resolved into the front
// buffer, then swapped. The scene lies in cells of 320 x 240 pixels (four
// columns, three rows) and leaves the window's centre at the clear colour;
// every shape keeps at least 20 pixels from its cell's edges. Positions are
// given in clip space (x, y, z with w = 1) and land on pixels through the
// viewport: pixel x = (x + 1) * 640, pixel y = (1 - y) * 360.
inline constexpr uint32_t kSceneWidth = 1280;
inline constexpr uint32_t kSceneHeight = 720;
inline constexpr uint32_t kClearColor = 0xFF000080;  // D3D colour: A R G B
inline constexpr uint32_t kDepthEdramBase = 720;     // after the colour surface's 720 tiles

constexpr float ClipX(float pixel_x) {
  return pixel_x / (kSceneWidth / 2.0f) - 1.0f;
}
constexpr float ClipY(float pixel_y) {
  return 1.0f - pixel_y / (kSceneHeight / 2.0f);
}

// A colour as the pixel shader's constant c0 or a vertex's colour: R G B A.
struct SceneColor {
  float r, g, b, a;
};
// A vertex of the shaders that read a position and one attribute: x y z,
// then a colour or texture coordinates (u, v, 0, 0).
struct SceneVertex {
  float x, y, z;
  float a[4];
};

// [the red triangle] Cell (0, 0): the same triangle by the four draw paths,
// each in its own quarter of the cell: DrawVertices (inside the occlusion
// query), DrawIndexedVertices (vertices 3-5 of the buffer through the base
// vertex), DrawVerticesUP and the inline BeginVertices / EndVertices.
inline constexpr float kTriangleColor[4] = {1.0f, 0.0f, 0.0f, 1.0f};
constexpr float kTrianglePath(int path, int corner, int axis) {
  const float left = 160.0f * static_cast<float>(path % 2),
              top = 120.0f * static_cast<float>(path / 2);
  const float corners[3][2] = {
      {left + 20, top + 100}, {left + 140, top + 100}, {left + 80, top + 20}};
  return axis == 0 ? ClipX(corners[corner][0]) : axis == 1 ? ClipY(corners[corner][1]) : 0.0f;
}
#define TAMBA_TRIANGLE(p)                                         \
  {                                                               \
    {kTrianglePath(p, 0, 0), kTrianglePath(p, 0, 1), 0.0f},       \
        {kTrianglePath(p, 1, 0), kTrianglePath(p, 1, 1), 0.0f}, { \
      kTrianglePath(p, 2, 0), kTrianglePath(p, 2, 1), 0.0f        \
    }                                                             \
  }
inline constexpr float kTriangles[4][3][3] = {TAMBA_TRIANGLE(0), TAMBA_TRIANGLE(1),
                                              TAMBA_TRIANGLE(2), TAMBA_TRIANGLE(3)};
#undef TAMBA_TRIANGLE
// The triangle of DrawVertices, which the occlusion query counts.
inline constexpr const float (&kTriangle)[3][3] = kTriangles[0];
inline constexpr uint16_t kTriangleIndices[3] = {0, 1, 2};
inline constexpr uint32_t kIndexedBaseVertex = 3;

// A rectangle of pixels: left, top, right, bottom.
struct PixelRect {
  float left, top, right, bottom;
};
// Cell (column, row) less a margin on each side: the shapes' usual place.
constexpr PixelRect CellRect(int column, int row, float margin = 40.0f) {
  return {320.0f * column + margin, 240.0f * row + margin, 320.0f * (column + 1) - margin,
          240.0f * (row + 1) - margin};
}

// A quad as a triangle strip: top left, bottom left, top right, bottom right,
// with attributes (u, v) from (u0, v0) at the top left to (u1, v1).
struct SceneQuad {
  SceneVertex v[4];
};
constexpr SceneQuad TexturedQuad(PixelRect r, float u0, float v0, float u1, float v1) {
  return {{{ClipX(r.left), ClipY(r.top), 0.0f, {u0, v0, 0.0f, 0.0f}},
           {ClipX(r.left), ClipY(r.bottom), 0.0f, {u0, v1, 0.0f, 0.0f}},
           {ClipX(r.right), ClipY(r.top), 0.0f, {u1, v0, 0.0f, 0.0f}},
           {ClipX(r.right), ClipY(r.bottom), 0.0f, {u1, v1, 0.0f, 0.0f}}}};
}
constexpr SceneQuad ColoredQuad(PixelRect r, SceneColor left, SceneColor right, float z = 0.0f) {
  return {{{ClipX(r.left), ClipY(r.top), z, {left.r, left.g, left.b, left.a}},
           {ClipX(r.left), ClipY(r.bottom), z, {left.r, left.g, left.b, left.a}},
           {ClipX(r.right), ClipY(r.top), z, {right.r, right.g, right.b, right.a}},
           {ClipX(r.right), ClipY(r.bottom), z, {right.r, right.g, right.b, right.a}}}};
}

// [block-compressed texture] Cell (1, 0): a 64 x 64 k_DXT1 texture, tiled,
// clamped, sampled by point; each quarter of it is one colour (R5 G6 B5,
// colour 0 = colour 1, every index 0), the whole texture on the quad.
inline constexpr uint32_t kBlockTextureSize = 64;
inline constexpr uint16_t kBlockTextureColors[2][2] = {{0xF800, 0x07E0},   // red, green
                                                       {0x001F, 0xFFE0}};  // blue, yellow
inline constexpr SceneQuad kBlockQuad = TexturedQuad(CellRect(1, 0), 0.0f, 0.0f, 1.0f, 1.0f);

// [repeating texture] Cell (2, 0): a 32 x 32 k_8_8_8_8 texture, linear, each
// quarter one colour (R | G << 8 | B << 16 | A << 24), sampled by point with
// coordinates 0 to 2 that repeat: the quad shows its quarters four times.
inline constexpr uint32_t kRepeatTextureSize = 32;
inline constexpr uint32_t kRepeatTextureColors[2][2] = {{0xFFFFFF00, 0xFFFF00FF},   // cyan, magenta
                                                        {0xFFFFFFFF, 0xFF0080FF}};  // white, orange
inline constexpr SceneQuad kRepeatQuad = TexturedQuad(CellRect(2, 0), 0.0f, 0.0f, 2.0f, 2.0f);

// [rectangle list] Cell (3, 0): three corners of a rectangle; the fourth is
// the GPU's.
inline constexpr SceneColor kRectangleColor = {0.0f, 1.0f, 1.0f, 1.0f};
inline constexpr float kRectangle[3][3] = {
    {ClipX(CellRect(3, 0).left), ClipY(CellRect(3, 0).top), 0.0f},
    {ClipX(CellRect(3, 0).right), ClipY(CellRect(3, 0).top), 0.0f},
    {ClipX(CellRect(3, 0).left), ClipY(CellRect(3, 0).bottom), 0.0f}};

// [indexed strip with primitive reset] Cell (0, 1): two quads as one indexed
// triangle strip, the reset index between them; the gap between the two
// stays empty.
inline constexpr SceneColor kStripColor = {1.0f, 0.0f, 1.0f, 1.0f};
inline constexpr PixelRect kStripLeft = {40, 280, 130, 440};
inline constexpr PixelRect kStripRight = {190, 280, 280, 440};
inline constexpr uint16_t kStripResetIndex = 0xFFFF;
inline constexpr uint16_t kStripIndices[9] = {0, 1, 2, 3, kStripResetIndex, 4, 5, 6, 7};
inline constexpr float kStripVertices[8][3] = {
    {ClipX(kStripLeft.left), ClipY(kStripLeft.top), 0.0f},
    {ClipX(kStripLeft.left), ClipY(kStripLeft.bottom), 0.0f},
    {ClipX(kStripLeft.right), ClipY(kStripLeft.top), 0.0f},
    {ClipX(kStripLeft.right), ClipY(kStripLeft.bottom), 0.0f},
    {ClipX(kStripRight.left), ClipY(kStripRight.top), 0.0f},
    {ClipX(kStripRight.left), ClipY(kStripRight.bottom), 0.0f},
    {ClipX(kStripRight.right), ClipY(kStripRight.top), 0.0f},
    {ClipX(kStripRight.right), ClipY(kStripRight.bottom), 0.0f}};

// [alpha test] Cell (1, 1): a white quad whose alpha goes from 0 at its left
// edge to 1 at its right, drawn with the alpha test "greater than 0.5": only
// its right half is drawn.
inline constexpr float kAlphaReference = 0.5f;
inline constexpr uint32_t kAlphaFunctionGreater = 4;
inline constexpr SceneQuad kAlphaQuad =
    ColoredQuad(CellRect(1, 1), {1.0f, 1.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f});

// [blending] Cell (2, 1): an opaque green quad, then over its right half a
// white one at alpha 0.5 blended by (source alpha, 1 - source alpha, add).
inline constexpr SceneColor kBlendBaseColor = {0.0f, 1.0f, 0.0f, 1.0f};
inline constexpr SceneColor kBlendedColor = {1.0f, 1.0f, 1.0f, 0.5f};
inline constexpr PixelRect kBlendBase = CellRect(2, 1);
inline constexpr PixelRect kBlendTop = {800, 280, 880, 440};
inline constexpr SceneQuad kBlendBaseQuad =
    ColoredQuad(kBlendBase, kBlendBaseColor, kBlendBaseColor);

// [depth] Cell (3, 1): two overlapping triangles with the depth test "less"
// and depth writes: the near one (z 0.25) is drawn first, the far one (z
// 0.75) after it and stays behind it where they overlap.
inline constexpr SceneColor kNearColor = {1.0f, 0.5f, 0.0f, 1.0f};
inline constexpr SceneColor kFarColor = {0.0f, 0.0f, 1.0f, 1.0f};
inline constexpr float kNearTriangle[3][3] = {{ClipX(980), ClipY(460), 0.25f},
                                              {ClipX(1180), ClipY(460), 0.25f},
                                              {ClipX(1080), ClipY(260), 0.25f}};
inline constexpr float kFarTriangle[3][3] = {{ClipX(1060), ClipY(460), 0.75f},
                                             {ClipX(1260), ClipY(460), 0.75f},
                                             {ClipX(1160), ClipY(260), 0.75f}};
inline constexpr uint32_t kDepthFunctionLess = 1;

// [render to texture] Cell (0, 2): a 128 x 128 k_8_8_8_8 target of its own
// in EDRAM, cleared to kTargetClearColor, its left half covered by a
// rectangle of kTargetRectangleColor, resolved into a texture that the quad
// then shows whole.
inline constexpr uint32_t kTargetSize = 128;
inline constexpr uint32_t kTargetEdramBase = 1440;         // after the depth surface's 720 tiles
inline constexpr uint32_t kTargetClearColor = 0xFFFFFF00;  // D3D colour: A R G B, yellow
inline constexpr SceneColor kTargetRectangleColor = {1.0f, 0.0f, 1.0f, 1.0f};
// In the target's own clip space: its left half.
inline constexpr float kTargetRectangle[3][3] = {
    {-1.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {-1.0f, -1.0f, 0.0f}};
inline constexpr SceneQuad kTargetQuad = TexturedQuad(CellRect(0, 2), 0.0f, 0.0f, 1.0f, 1.0f);

// [memory export] Cell (1, 2): a triangle whose vertex shader also writes
// one k_32_32_32_32_FLOAT element per vertex (kExportData, at the vertex's
// index) into guest memory at kExportPhysical. The renderer draws no draw
// whose shader exports to memory: the cell stays at the clear colour.
inline constexpr float kExportTriangle[3][3] = {
    {ClipX(360), ClipY(680), 0.0f}, {ClipX(600), ClipY(680), 0.0f}, {ClipX(480), ClipY(520), 0.0f}};
inline constexpr SceneColor kExportData = {0.0f, 0.5f, 1.0f, 1.0f};
inline constexpr uint32_t kExportFormat = 38;  // k_32_32_32_32_FLOAT
inline constexpr uint32_t kExportEndian8in32 = 2;

// Where each piece's vertices lie in the scene's vertex buffer, in bytes.
struct SceneVertexData {
  SceneQuad block, repeat, alpha, blend_base, blend_top, target;
  float rectangle[3][3];
  float strip[8][3];
  float near_triangle[3][3], far_triangle[3][3];
  float target_rectangle[3][3];
  float export_triangle[3][3];
};
// Link register of the scene's resolve call.
inline constexpr uint32_t kSceneResolveReturn = 0x8255AD1C;

}  // namespace tamba::image
