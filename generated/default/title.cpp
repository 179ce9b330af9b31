// The stand-in title: sets up the GPU's ring buffer and its guest Direct3D
// objects, then draws the known scene for title_frames frames through the
// hooked device calls and returns.
#include <emmintrin.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>

#include "d3d_device.h"
#include "duv/cvar_define.h"
#include "fix_sites.h"
#include "guest_layout.h"
#include "image.h"
#include "state_changes.h"
#include "title.h"
#include "title_microcode.h"

namespace tamba::image {
namespace {

uint32_t g_title_frames = 3;
constexpr duv::cvar::OptionDefinition kTitleOptions[] = {
    {"title_frames", "Title", "3", "Frames the stand-in title draws before it returns",
     &g_title_frames},
};
const duv::cvar::OptionRegistrars title_option_registrars(kTitleOptions);

constexpr uint32_t kPrimTriangleList = 4;
constexpr uint32_t kPrimTriangleStrip = 6;
constexpr uint32_t kPrimRectangleList = 8;
constexpr uint32_t kClearColorDepthStencil = 0x31;
constexpr uint32_t kClearColorOnly = 0x01;
constexpr uint32_t kStartupText = 0x82000600;
constexpr char kStartupMessage[] = "stand-in title: drawing";
constexpr uint32_t kEndText = 0x82000640;
constexpr uint32_t kQueryText = 0x82000680;

void Store(uint8_t* base, uint32_t address, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) {
    ppc_store<uint32_t>(base, address, w);
    address += 4;
  }
}

uint32_t Bits(float v) {
  return std::bit_cast<uint32_t>(v);
}

// A two-dimensional texture fetch constant: point sampling, components in
// their own order; `clamp` is the address mode of both coordinates (0
// repeats, 2 clamps to the last texel).
void StoreFetchConstant(uint8_t* base, uint32_t texture, uint32_t format, uint32_t endian,
                        uint32_t physical, uint32_t width, uint32_t height, bool tiled,
                        uint32_t clamp) {
  Store(base, texture + kTextureFetchConstant,
        {2 | (clamp << 10) | (clamp << 13) | ((width / 32) << 22) | (tiled ? 1u << 31 : 0),
         format | (endian << 6) | (physical & 0xFFFFF000u), (width - 1) | ((height - 1) << 13),
         0x688u << 1 /* swizzle xyzw, bits 1-12 */, 0, 1u << 9 /* 2D */});
}

// A two-dimensional k_8_8_8_8 texture fetch constant.
void StoreTexture(uint8_t* base, uint32_t texture, uint32_t physical, uint32_t width,
                  uint32_t height) {
  constexpr uint32_t kFormat8888 = 6;
  constexpr uint32_t kEndian8in32 = 2;
  StoreFetchConstant(base, texture, kFormat8888, kEndian8in32, physical, width, height, false, 0);
}

// Byte offset of block (x, y) in a tiled surface `pitch` blocks wide with
// 2^log2_bytes bytes a block: 32 x 32-block macro tiles, each in the GPU's
// bank and pipe order.
uint32_t TiledBlockOffset(uint32_t x, uint32_t y, uint32_t pitch, uint32_t log2_bytes) {
  const uint32_t macro = ((y >> 5) * ((pitch + 31) >> 5) + (x >> 5)) << (log2_bytes + 7);
  const uint32_t micro = ((x & 7) + ((y & 14) << 2)) << log2_bytes;
  const uint32_t t = ((micro & ~15u) << 1) + (micro & 15) + ((y & 1) << 4) + macro;
  return (t & 63) | ((((x >> 3) + ((y >> 2) & 2)) & 3) << 6) | (((t >> 6) & 7) << 8) |
         (((y >> 4) & 1) << 11) | ((t >> 9) << 12);
}

// The scene's textures as the title ships them: the block-compressed one
// tiled, the 8888 one linear.
void StoreSceneTextures(uint8_t* base) {
  constexpr uint32_t kFormatDxt1 = 18;
  constexpr uint32_t kEndian8in16 = 1;
  constexpr uint32_t kClampToEdge = 2;
  constexpr uint32_t kRepeat = 0;
  const uint32_t blocks = kBlockTextureSize / 4;
  for (uint32_t y = 0; y < blocks; ++y) {
    for (uint32_t x = 0; x < blocks; ++x) {
      const uint16_t color = kBlockTextureColors[y * 2 / blocks][x * 2 / blocks];
      const uint32_t at = Virtual(kBlockTexturePhysical) + TiledBlockOffset(x, y, blocks, 3);
      // Colour 0, colour 1, then 32 bits of index 0: 16-bit words.
      ppc_store<uint16_t>(base, at, color);
      ppc_store<uint16_t>(base, at + 2, color);
      ppc_store<uint32_t>(base, at + 4, 0);
    }
  }
  StoreFetchConstant(base, kBlockTexture, kFormatDxt1, kEndian8in16, kBlockTexturePhysical,
                     kBlockTextureSize, kBlockTextureSize, true, kClampToEdge);
  constexpr uint32_t kFormat8888 = 6;
  constexpr uint32_t kEndian8in32 = 2;
  const uint32_t n = kRepeatTextureSize;
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      ppc_store<uint32_t>(base, Virtual(kRepeatTexturePhysical) + 4 * (y * n + x),
                          kRepeatTextureColors[y * 2 / n][x * 2 / n]);
    }
  }
  StoreFetchConstant(base, kRepeatTexture, kFormat8888, kEndian8in32, kRepeatTexturePhysical, n, n,
                     false, kRepeat);
  StoreFetchConstant(base, kTargetTexture, kFormat8888, kEndian8in32, kTargetTexturePhysical,
                     kTargetSize, kTargetSize, false, kClampToEdge);
}

constexpr SceneVertexData kSceneVertices = {
    .block = kBlockQuad,
    .repeat = kRepeatQuad,
    .alpha = kAlphaQuad,
    .blend_base = kBlendBaseQuad,
    .blend_top = ColoredQuad(kBlendTop, kBlendedColor, kBlendedColor),
    .target = kTargetQuad,
    .rectangle = {{kRectangle[0][0], kRectangle[0][1], kRectangle[0][2]},
                  {kRectangle[1][0], kRectangle[1][1], kRectangle[1][2]},
                  {kRectangle[2][0], kRectangle[2][1], kRectangle[2][2]}},
    .strip = {},
    .near_triangle = {},
    .far_triangle = {},
    .target_rectangle = {},
    .export_triangle = {},
};

// The scene's other geometry, written once as a game loads its meshes: big-endian floats.
void StoreSceneGeometry(uint8_t* base) {
  SceneVertexData data = kSceneVertices;
  std::memcpy(data.strip, kStripVertices, sizeof(data.strip));
  std::memcpy(data.near_triangle, kNearTriangle, sizeof(data.near_triangle));
  std::memcpy(data.far_triangle, kFarTriangle, sizeof(data.far_triangle));
  std::memcpy(data.target_rectangle, kTargetRectangle, sizeof(data.target_rectangle));
  std::memcpy(data.export_triangle, kExportTriangle, sizeof(data.export_triangle));
  static_assert(sizeof(data) % 4 == 0);
  uint32_t words[sizeof(data) / 4];
  std::memcpy(words, &data, sizeof(data));
  for (size_t i = 0; i < std::size(words); ++i)
    ppc_store<uint32_t>(base, Virtual(kSceneVertexPhysical) + 4 * static_cast<uint32_t>(i),
                        words[i]);
  Store(base, kSceneVertexBuffer + kBufferBaseWord, {kSceneVertexPhysical, sizeof(data)});
  for (size_t i = 0; i < std::size(kStripIndices); ++i)
    ppc_store<uint16_t>(base, Virtual(kStripIndexPhysical) + 2 * static_cast<uint32_t>(i),
                        kStripIndices[i]);
  Store(base, kStripIndexBuffer + kBufferBaseWord, {kStripIndexPhysical, sizeof(kStripIndices)});
}

void StoreSurface(uint8_t* base, uint32_t surface, uint32_t edram_base, uint32_t format,
                  uint32_t width = kSceneWidth, uint32_t height = kSceneHeight) {
  Store(base, surface + surface::kInfoWord,
        {width, edram_base | (format << 16), 0, ((width - 1) << 18) | ((height - 1) << 3)});
}

void StoreShader(uint8_t* base, uint32_t shader, uint32_t physical,
                 std::span<const uint32_t> words) {
  // Microcode lies in guest memory in the guest's byte order.
  for (size_t i = 0; i < words.size(); ++i)
    ppc_store<uint32_t>(base, Virtual(physical) + 4 * static_cast<uint32_t>(i), words[i]);
  Store(base, shader + kShaderMicrocode, {Virtual(physical), static_cast<uint32_t>(words.size())});
}

// What the title's loader would have mapped: the device and its objects.
void LayOutGuestObjects(uint8_t* base) {
  const uint32_t dev = Virtual(kDevicePhysical);
  std::memset(ppc_host(base, dev), 0, device::kSize);
  ppc_store<uint32_t>(base, dev + device::kCommandBufferWrite, Virtual(kCommandBufferPhysical) - 4);
  ppc_store<uint32_t>(base, dev + device::kSegmentStart, Virtual(kCommandBufferPhysical));
  ppc_store<uint32_t>(base, kDevicePointerAddress, dev);

  StoreSurface(base, kColorSurface, 0, 0);                // k_8_8_8_8
  StoreSurface(base, kDepthSurface, kDepthEdramBase, 0);  // D24S8
  StoreSurface(base, kTargetSurface, kTargetEdramBase, 0, kTargetSize, kTargetSize);
  StoreTexture(base, kFrontTexture, kFrontBufferPhysical, kSceneWidth, kSceneHeight);
  StoreSceneTextures(base);
  StoreSceneGeometry(base);
  Store(base, kVertexBuffer + kBufferBaseWord, {kVertexDataPhysical, 2 * sizeof(kTriangle)});
  Store(base, kIndexBufferObject + kBufferBaseWord, {kIndexDataPhysical, sizeof(kTriangleIndices)});
  StoreShader(base, kVertexShaderObject, kMicrocodePhysical, kVertexShaderMicrocode);
  StoreShader(base, kPixelShaderObject, kMicrocodePhysical + 0x1000, kPixelShaderMicrocode);
  StoreShader(base, kAttributeVertexShaderObject, kMicrocodePhysical + 0x2000,
              kAttributeVertexShaderMicrocode);
  StoreShader(base, kTexturePixelShaderObject, kMicrocodePhysical + 0x3000,
              kTexturePixelShaderMicrocode);
  StoreShader(base, kColorPixelShaderObject, kMicrocodePhysical + 0x4000,
              kColorPixelShaderMicrocode);
  StoreShader(base, kExportVertexShaderObject, kMicrocodePhysical + 0x5000,
              kExportVertexShaderMicrocode);
  Store(base, kQueryObject, {dev, kQueryResultPhysical});
  if (state_changes::On()) state_changes::StorePrograms(base);
  std::memcpy(ppc_host(base, kStartupText), kStartupMessage, sizeof(kStartupMessage) - 1);
}

void SetArgs(PPCContext& ctx, std::initializer_list<uint64_t> args) {
  unsigned n = 3;
  for (uint64_t a : args)
    ctx.gpr(n++) = a;
}

// Render states, kept by the device for the next draw (not hooked).
void SetRenderState(PPCContext& ctx, uint8_t* base, uint32_t dev, uint32_t r, uint32_t value,
                    uint32_t return_address) {
  SetArgs(ctx, {dev, r, value});
  PPC_CALL(d3d::SetRenderState, return_address);
}

constexpr uint32_t kVgtIndxOffsetRegister = 0x2102, kResetIndexRegister = 0x2103,
                   kColorMaskRegister = 0x2104, kAlphaRefRegister = 0x210E,
                   kDepthControlRegister = 0x2200, kBlendControlRegister = 0x2201,
                   kColorControlRegister = 0x2202, kModeCntlRegister = 0x2205,
                   kModeControlRegister = 0x2208;
constexpr uint32_t kOpaqueBlend = 0x00010001;       // colour and alpha: ONE, ZERO, add
constexpr uint32_t kAlphaBlend = 0x07060706;        // SRC_ALPHA, INV_SRC_ALPHA, add
constexpr uint32_t kEdramColorAndDepth = 4;         // RB_MODECONTROL
constexpr uint32_t kPrimitiveResetOn = 1u << 21;    // PA_SU_SC_MODE_CNTL
constexpr uint32_t kAlphaTestOn = 1u << 3;          // RB_COLORCONTROL
constexpr uint32_t kDepthTestAndWrite = 0x2 | 0x4;  // RB_DEPTHCONTROL

uint32_t SceneOffset(size_t offset) {
  return static_cast<uint32_t>(offset);
}

}  // namespace

namespace title {

// One frame of the scene: a pass into a target of its own, resolved into a
// texture, then the main pass. The resolve of the finished scene is the call
// whose return address the renderer's profile names.
PPC_FUNC(RenderScene) {
  const uint32_t dev = ppc_load<uint32_t>(base, kDevicePointerAddress);
  ctx.r1 -= 0x100;
  const uint32_t frame = static_cast<uint32_t>(ctx.r1);
  const uint32_t viewport = frame + 0x20, rect = frame + 0x40, color = frame + 0x60;
  const uint32_t locked = frame + 0x80, vs_constant = frame + 0x90, up = frame + 0xA0;
  const auto pixel_color = [&](const float(&rgba)[4], uint32_t return_address) {
    for (uint32_t i = 0; i < 4; ++i)
      ppc_store<uint32_t>(base, color + 4 * i, Bits(rgba[i]));
    SetArgs(ctx, {dev, 0, color, 1});
    PPC_CALL(hooked::SetPixelShaderConstantF, return_address);
  };
  const auto scene_stream = [&](size_t offset, uint32_t stride, uint32_t return_address) {
    SetArgs(ctx, {dev, 0, kSceneVertexBuffer, SceneOffset(offset), stride});
    PPC_CALL(hooked::SetStreamSource, return_address);
  };
  const auto draw = [&](uint32_t prim, uint32_t count, uint32_t return_address) {
    SetArgs(ctx, {dev, prim, 0, count});
    PPC_CALL(hooked::DrawVertices, return_address);
  };
  // The state-change variant: where the call it changes writes its packets.
  namespace changes = state_changes;
  const bool change = changes::On();
  uint32_t mark = 0, tile_begin = 0, tile_end = 0;
  const auto before = [&] { mark = changes::Position(base, dev); };
  constexpr uint32_t kFloatConstants0To3 = 0;
  constexpr uint32_t kFetchSlot0 = 1u << 16, kFetchSlot31 = (1u << 16) | (6 * 31);
  constexpr uint32_t kBoolConstants = 2u << 16, kLoopConstants = 3u << 16;
  constexpr uint32_t kWindowOffsetRegister = 0x2080;
  constexpr uint32_t kSecondTileOffset = kSceneHeight / 2 << 16;  // y in bits 16-30

  SetArgs(ctx, {dev, 0x4000});
  PPC_CALL(hooked::NewSegment, 0x8255AC2C);

  // The render states every draw of the frame starts from.
  SetRenderState(ctx, base, dev, kModeControlRegister, kEdramColorAndDepth, 0x8255AE04);
  SetRenderState(ctx, base, dev, kColorMaskRegister, 0xF, 0x8255AE10);
  SetRenderState(ctx, base, dev, kBlendControlRegister, kOpaqueBlend, 0x8255AE1C);
  SetRenderState(ctx, base, dev, kDepthControlRegister, 0, 0x8255AE28);
  SetRenderState(ctx, base, dev, kColorControlRegister, 0, 0x8255AE34);
  SetRenderState(ctx, base, dev, kModeCntlRegister, 0, 0x8255AE40);
  SetRenderState(ctx, base, dev, kResetIndexRegister, kStripResetIndex, 0x8255AE4C);
  SetRenderState(ctx, base, dev, kAlphaRefRegister, Bits(kAlphaReference), 0x8255AE58);

  // [render to texture] Its own 128 x 128 target, cleared, half covered by a
  // rectangle, resolved into kTargetTexture.
  SetArgs(ctx, {dev, 0, kTargetSurface});
  PPC_CALL(hooked::SetRenderTarget, 0x8255AE64);
  SetArgs(ctx, {dev, 0});
  PPC_CALL(hooked::SetDepthStencilSurface, 0x8255AE70);
  Store(base, viewport, {0, 0, kTargetSize, kTargetSize, Bits(0.0f), Bits(1.0f)});
  SetArgs(ctx, {dev, viewport});
  PPC_CALL(hooked::SetViewport, 0x8255AE7C);
  Store(base, rect, {0, 0, kTargetSize, kTargetSize});
  SetArgs(ctx, {dev, rect});
  PPC_CALL(hooked::SetScissorRect, 0x8255AE88);
  SetArgs(ctx, {dev, 0, 0, kClearColorOnly, kTargetClearColor, 0});
  ctx.f[1] = 1.0;
  PPC_CALL(hooked::Clear, 0x8255AE94);
  SetArgs(ctx, {dev, kVertexShaderObject});
  PPC_CALL(hooked::SetVertexShader, 0x8255AEA0);
  SetArgs(ctx, {dev, kPixelShaderObject});
  PPC_CALL(hooked::SetPixelShader, 0x8255AEAC);
  pixel_color({kTargetRectangleColor.r, kTargetRectangleColor.g, kTargetRectangleColor.b,
               kTargetRectangleColor.a},
              0x8255AEB8);
  scene_stream(offsetof(SceneVertexData, target_rectangle), 12, 0x8255AEC4);
  draw(kPrimRectangleList, 3, 0x8255AED0);
  SetArgs(ctx, {dev, 0, 0, kTargetTexture, 0, 0, 0, 0});
  ctx.f[1] = 1.0;
  PPC_CALL(hooked::Resolve, 0x8255AEDC);

  // The main pass.
  SetArgs(ctx, {dev, 0, kColorSurface});
  PPC_CALL(hooked::SetRenderTarget, 0x8255AC3C);
  SetArgs(ctx, {dev, kDepthSurface});
  PPC_CALL(hooked::SetDepthStencilSurface, 0x8255AC48);

  Store(base, rect, {0, 0, kSceneWidth, kSceneHeight});
  SetArgs(ctx, {dev, 0, 1, rect, 0, 0});
  ctx.f[1] = 1.0;
  PPC_CALL(hooked::BeginTiling, 0x8255AC60);
  SetArgs(ctx, {dev, 0});
  PPC_CALL(hooked::SetPredication, 0x8255AC6C);

  Store(base, viewport, {0, 0, kSceneWidth, kSceneHeight, Bits(0.0f), Bits(1.0f)});
  SetArgs(ctx, {dev, viewport});
  PPC_CALL(hooked::SetViewport, 0x8255AC7C);
  SetArgs(ctx, {dev, rect});
  PPC_CALL(hooked::SetScissorRect, 0x8255AC88);
  SetArgs(ctx, {dev, 0, 0, kClearColorDepthStencil, kClearColor, 0});
  ctx.f[1] = 1.0;
  PPC_CALL(hooked::Clear, 0x8255ACA0);

  // [the red triangle] by the four draw paths.
  SetArgs(ctx, {dev, kVertexDeclarationObject});
  PPC_CALL(hooked::SetVertexDeclaration, 0x8255ACAC);
  SetArgs(ctx, {dev, kVertexShaderObject});
  PPC_CALL(hooked::SetVertexShader, 0x8255ACB8);
  SetArgs(ctx, {dev, kPixelShaderObject});
  PPC_CALL(hooked::SetPixelShader, 0x8255ACC4);
  SetArgs(ctx, {dev, 0, 64, 64});
  PPC_CALL(hooked::SetShaderGPRAllocation, 0x8255ACD4);
  Store(base, vs_constant, {Bits(1.0f), Bits(1.0f), Bits(1.0f), Bits(1.0f)});
  SetArgs(ctx, {dev, 0, vs_constant, 1});
  PPC_CALL(hooked::SetVertexShaderConstantF, 0x8255ACE4);
  pixel_color(kTriangleColor, 0x8255ACF4);
  SetArgs(ctx, {dev, 0, 0});
  PPC_CALL(hooked::SetTexture, 0x8255AD00);

  SetArgs(ctx, {kVertexBuffer, 0, 2 * sizeof(kTriangle), locked, 0});
  PPC_CALL(hooked::VertexBufferLock, 0x8255AD0C);
  const uint32_t vertices = static_cast<uint32_t>(ctx.r3);
  // DrawVertices' triangle, then the one DrawIndexedVertices reaches through
  // its base vertex.
  for (uint32_t i = 0; i < 18; ++i)
    PPC_STORE_F32(vertices + 4 * i, kTriangles[i / 9][(i % 9) / 3][i % 3]);
  SetArgs(ctx, {kVertexBuffer});
  PPC_CALL(hooked::VertexBufferUnlock, 0x8255AD14);
  SetArgs(ctx, {kIndexBufferObject, 0, sizeof(kTriangleIndices), locked, 0});
  PPC_CALL(hooked::IndexBufferLock, 0x8255AD24);
  const uint32_t indices = static_cast<uint32_t>(ctx.r3);
  for (uint32_t i = 0; i < 3; ++i)
    PPC_STORE_U16(indices + 2 * i, kTriangleIndices[i]);
  SetArgs(ctx, {kIndexBufferObject});
  PPC_CALL(hooked::IndexBufferUnlock, 0x8255AD2C);
  SetArgs(ctx, {vertices, vertices + 2 * sizeof(kTriangle)});
  PPC_CALL(hooked::FlushCpuRange, 0x8255AD38);

  SetArgs(ctx, {dev, 0, kVertexBuffer, 0, 12});
  PPC_CALL(hooked::SetStreamSource, 0x8255AD48);
  SetArgs(ctx, {dev, kIndexBufferObject});
  PPC_CALL(hooked::SetIndices, 0x8255AD54);
  // An occlusion query around the first draw of the triangle.
  SetArgs(ctx, {kQueryObject, 2});
  PPC_CALL(hooked::QueryIssue, 0x8255AD5C);
  SetArgs(ctx, {dev, kPrimTriangleList, 0, 3});
  before();
  PPC_CALL(hooked::DrawVertices, 0x8255AD64);
  // c0.x 1 becomes 0.5 (the colour the pixel shader reads).
  if (change) changes::ChangeSetConstant(base, dev, mark, kFloatConstants0To3, 0, 0x00800000, true);
  SetArgs(ctx, {kQueryObject, 1});
  PPC_CALL(hooked::QueryIssue, 0x8255AD6C);
  SetArgs(ctx, {dev, kPrimTriangleList, kIndexedBaseVertex, 0, 3});
  before();
  PPC_CALL(hooked::DrawIndexedVertices, 0x8255AD78);
  // Base vertex 3 becomes 2.
  if (change) changes::ChangeRegisterWrite(base, dev, mark, kVgtIndxOffsetRegister, 1, true);

  for (uint32_t i = 0; i < 9; ++i)
    PPC_STORE_F32(up + 4 * i, kTriangles[2][i / 3][i % 3]);
  SetArgs(ctx, {dev, kPrimTriangleList, 3, up, 12});
  PPC_CALL(hooked::DrawVerticesUP, 0x8255AD8C);
  SetArgs(ctx, {dev, kPrimTriangleList, 3, 12});
  PPC_CALL(hooked::BeginVertices, 0x8255AD9C);
  const uint32_t inline_data = static_cast<uint32_t>(ctx.r3);
  for (uint32_t i = 0; inline_data && i < 9; ++i)
    PPC_STORE_F32(inline_data + 4 * i, kTriangles[3][i / 3][i % 3]);
  SetArgs(ctx, {dev});
  PPC_CALL(d3d::EndVertices, 0x8255ADA4);

  // [textures] The block-compressed, the repeating and the rendered texture,
  // each on its quad.
  SetArgs(ctx, {dev, kAttributeVertexShaderObject});
  PPC_CALL(hooked::SetVertexShader, 0x8255AEE8);
  SetArgs(ctx, {dev, kTexturePixelShaderObject});
  PPC_CALL(hooked::SetPixelShader, 0x8255AEF4);
  const uint32_t textures[3] = {kBlockTexture, kRepeatTexture, kTargetTexture};
  const size_t quads[3] = {offsetof(SceneVertexData, block), offsetof(SceneVertexData, repeat),
                           offsetof(SceneVertexData, target)};
  for (uint32_t i = 0; i < 3; ++i) {
    SetArgs(ctx, {dev, 0, textures[i]});
    PPC_CALL(hooked::SetTexture, 0x8255AF00);
    scene_stream(quads[i], sizeof(SceneVertex), 0x8255AF0C);
    before();
    draw(kPrimTriangleStrip, 4, 0x8255AF18);
    // The repeating quad's vertices from another address (vertex fetch
    // constant 95, the third of slot 31); the rendered texture's width, for
    // this draw and the next.
    if (change && i == 1) changes::ChangeSetConstant(base, dev, mark, kFetchSlot31, 4, 0x100, true);
    if (change && i == 2) changes::ChangeSetConstant(base, dev, mark, kFetchSlot0, 2, 1, false);
  }

  // [alpha test] and [blending], with the interpolated colour.
  SetArgs(ctx, {dev, kColorPixelShaderObject});
  before();
  PPC_CALL(hooked::SetPixelShader, 0x8255AF24);
  // For the next two draws the GPU runs the shader on b37 and i5, and for the
  // first of them those constants are set.
  if (change) {
    changes::ChangeProgramLoad(base, dev, mark, 1, changes::kBoolLoopPixelShaderPhysical,
                               std::size(kBoolLoopPixelShaderMicrocode));
    changes::WriteSetConstant(base, dev, kBoolConstants | changes::kBoolWord,
                              {changes::kBoolWordValue});
    changes::WriteSetConstant(base, dev, kLoopConstants | changes::kLoopConstant,
                              {changes::kLoopConstantValue});
  }
  SetRenderState(ctx, base, dev, kColorControlRegister, kAlphaTestOn | kAlphaFunctionGreater,
                 0x8255AF30);
  scene_stream(offsetof(SceneVertexData, alpha), sizeof(SceneVertex), 0x8255AF3C);
  draw(kPrimTriangleStrip, 4, 0x8255AF48);
  // Back to what the calls set, the rendered texture's width too.
  if (change) {
    changes::WriteSetConstant(base, dev, kBoolConstants | changes::kBoolWord, {0});
    changes::WriteSetConstant(base, dev, kLoopConstants | changes::kLoopConstant, {0});
    uint32_t fetch[6];
    for (uint32_t k = 0; k < 6; ++k)
      fetch[k] = ppc_load<uint32_t>(base, kTargetTexture + kTextureFetchConstant + 4 * k);
    changes::WriteSetConstant(base, dev, kFetchSlot0,
                              {fetch[0], fetch[1], fetch[2], fetch[3], fetch[4], fetch[5]});
  }
  SetRenderState(ctx, base, dev, kColorControlRegister, 0, 0x8255AF54);
  scene_stream(offsetof(SceneVertexData, blend_base), sizeof(SceneVertex), 0x8255AF60);
  draw(kPrimTriangleStrip, 4, 0x8255AF6C);
  if (change) {
    changes::WriteProgramLoad(base, dev, 1, kMicrocodePhysical + 0x4000,
                              std::size(kColorPixelShaderMicrocode));
  }
  SetRenderState(ctx, base, dev, kBlendControlRegister, kAlphaBlend, 0x8255AF78);
  scene_stream(offsetof(SceneVertexData, blend_top), sizeof(SceneVertex), 0x8255AF84);
  before();
  draw(kPrimTriangleStrip, 4, 0x8255AF90);
  // Executed again at the frame's kick, as for a second tile.
  tile_begin = mark;
  tile_end = changes::Position(base, dev);
  SetRenderState(ctx, base, dev, kBlendControlRegister, kOpaqueBlend, 0x8255AF9C);

  // [rectangle list], [indexed strip with primitive reset] and [depth], in
  // constant colours.
  SetArgs(ctx, {dev, kVertexShaderObject});
  PPC_CALL(hooked::SetVertexShader, 0x8255AFA8);
  SetArgs(ctx, {dev, kPixelShaderObject});
  PPC_CALL(hooked::SetPixelShader, 0x8255AFB4);
  pixel_color({kRectangleColor.r, kRectangleColor.g, kRectangleColor.b, kRectangleColor.a},
              0x8255AFC0);
  scene_stream(offsetof(SceneVertexData, rectangle), 12, 0x8255AFCC);
  draw(kPrimRectangleList, 3, 0x8255AFD8);

  pixel_color({kStripColor.r, kStripColor.g, kStripColor.b, kStripColor.a}, 0x8255AFE4);
  scene_stream(offsetof(SceneVertexData, strip), 12, 0x8255AFF0);
  SetArgs(ctx, {dev, kStripIndexBuffer});
  PPC_CALL(hooked::SetIndices, 0x8255AFFC);
  SetRenderState(ctx, base, dev, kModeCntlRegister, kPrimitiveResetOn, 0x8255B008);
  SetArgs(ctx, {dev, kPrimTriangleStrip, 0, 0, static_cast<uint32_t>(std::size(kStripIndices))});
  PPC_CALL(hooked::DrawIndexedVertices, 0x8255B014);
  SetRenderState(ctx, base, dev, kModeCntlRegister, 0, 0x8255B020);

  SetRenderState(ctx, base, dev, kDepthControlRegister,
                 kDepthTestAndWrite | (kDepthFunctionLess << 4), 0x8255B02C);
  pixel_color({kNearColor.r, kNearColor.g, kNearColor.b, kNearColor.a}, 0x8255B038);
  scene_stream(offsetof(SceneVertexData, near_triangle), 12, 0x8255B044);
  before();
  draw(kPrimTriangleList, 3, 0x8255B050);
  // Another depth function, for this draw and the next (which writes no
  // depth control of its own).
  if (change) changes::ChangeRegisterWrite(base, dev, mark, kDepthControlRegister, 0x20, false);
  pixel_color({kFarColor.r, kFarColor.g, kFarColor.b, kFarColor.a}, 0x8255B05C);
  scene_stream(offsetof(SceneVertexData, far_triangle), 12, 0x8255B068);
  draw(kPrimTriangleList, 3, 0x8255B074);
  SetRenderState(ctx, base, dev, kDepthControlRegister, 0, 0x8255B080);

  // [memory export] c1 = (0, 1, 0, 0) and c2 = the stream make eA the
  // vertex's element of the stream; c3 is what it writes.
  SetArgs(ctx, {dev, kExportVertexShaderObject});
  before();
  PPC_CALL(hooked::SetVertexShader, 0x8255B08C);
  // The GPU runs the copy of the shader: other microcode, exporting too.
  if (change) {
    changes::ChangeProgramLoad(
        base, dev, mark, 0, changes::kExportCopyPhysical,
        std::size(kExportVertexShaderMicrocode) + changes::kExportCopyExtraWords);
  }
  const uint32_t float_words = 0x4B000000;  // 2^23: a float whose low 23 bits count
  Store(base, vs_constant,
        {Bits(0.0f), Bits(1.0f), Bits(0.0f), Bits(0.0f), 0x40000000u | (kExportPhysical >> 2),
         float_words, float_words | (kExportFormat << 8) | kExportEndian8in32, float_words | 3,
         Bits(kExportData.r), Bits(kExportData.g), Bits(kExportData.b), Bits(kExportData.a)});
  SetArgs(ctx, {dev, 1, vs_constant, 3});
  PPC_CALL(hooked::SetVertexShaderConstantF, 0x8255B098);
  scene_stream(offsetof(SceneVertexData, export_triangle), 12, 0x8255B0A4);
  before();
  draw(kPrimTriangleList, 3, 0x8255B0B0);
  // c3.y, the exported green, 0.5 becomes 0.25.
  if (change)
    changes::ChangeSetConstant(base, dev, mark, kFloatConstants0To3, 13, 0x01800000, true);

  SetArgs(ctx, {dev, 0, 0, 0, 0, 0, 0, 0});
  PPC_CALL(hooked::EndTiling, 0x8255ADC8);
  SetArgs(ctx, {dev, 0, 0, kFrontTexture, 0, 0, 0, 0});
  ctx.f[1] = 1.0;
  PPC_CALL(hooked::Resolve, kSceneResolveReturn);
  if (change) {
    changes::KickRepeating(base, dev, tile_begin, tile_end, kWindowOffsetRegister,
                           kSecondTileOffset);
  }
  SetArgs(ctx, {dev});
  PPC_CALL(hooked::KickSegment, 0x8255ADD8);
  // The query's answer is there once the GPU has read what was kicked.
  const uint32_t written = PPC_LOAD_U32(dev + device::kRingWrite);
  while (PPC_LOAD_U32(dev + device::kRingReady) &&
         PPC_LOAD_U32(Virtual(kReadPointerPhysical)) != written) {
    _mm_pause();
  }
  SetArgs(ctx, {kQueryObject, locked, 4, 0});
  PPC_CALL(hooked::QueryGetData, 0x8255ADE8);
  // The game's debug print of the samples its query counted.
  char text[64];
  const int length = std::snprintf(
      text, sizeof(text), "stand-in title: occlusion query: %u samples", PPC_LOAD_U32(locked));
  std::memcpy(ppc_host(base, kQueryText), text, static_cast<size_t>(length));
  ctx.r3 = kQueryText;
  ctx.gpr(4) = static_cast<uint32_t>(length);
  ppc_trap(ctx, base, 20);
  SetArgs(ctx, {kFrontTexture});
  PPC_CALL(hooked::TextureUnlock, 0x8255ADF0);
  SetArgs(ctx, {dev, kFrontTexture});
  PPC_CALL(hooked::Present, 0x8255ADFC);

  ctx.r1 += 0x100;
}

// The game's main loop: one scene per pass; r3 = the frames drawn.
PPC_FUNC(MainLoop) {
  const uint64_t saved_lr = ctx.lr;
  const uint32_t frames = TitleFrames();
  for (uint32_t frame = 0; frame < frames; ++frame) {
    fix::MainLoopPass<&TambaFrameClockHook, &TambaMainLoopWaitHook, &TambaQuitPromptHook>(ctx,
                                                                                          base);
    PPC_CALL(RenderScene, 0x8242C4F0);
  }
  ctx.lr = saved_lr;
  ctx.r3 = frames;
}

// Import thunks: a guest call through a function pointer to an import
// reaches the same export.
PPC_FUNC(ThunkVdInitializeRingBuffer) {
  __imp__VdInitializeRingBuffer(ctx, base);
}

PPC_FUNC(ThunkVdEnableRingBufferRPtrWriteBack) {
  __imp__VdEnableRingBufferRPtrWriteBack(ctx, base);
}

// The game's breakpoint routine.
PPC_FUNC(DebugBreak) {
  ppc_trap(ctx, base, 22);
}

}  // namespace title

uint32_t TitleFrames() {
  return g_title_frames;
}

PPC_FUNC(TitleEntry) {
  const uint64_t saved_lr = ctx.lr;
  LayOutGuestObjects(base);
  fix::SeedFixData(base);
  ctx.r3 = kStartupText;
  ctx.gpr(4) = sizeof(kStartupMessage) - 1;
  ppc_trap(ctx, base, 20);

  ctx.r3 = Virtual(kRingPhysical);
  ctx.gpr(4) = kRingSizeLog2;
  PPC_CALL(__imp__VdInitializeRingBuffer, 0x820D0048);
  PPC_STORE_U32(Virtual(kDevicePhysical) + device::kRingReady, ctx.r3 == 0 ? 1 : 0);
  ctx.r3 = Virtual(kReadPointerPhysical);
  ctx.gpr(4) = 6;
  PPC_CALL(__imp__VdEnableRingBufferRPtrWriteBack, 0x820D0058);

  PPC_CALL(title::MainLoop, 0x820D0060);

  // The game's debug print of how many frames it presented.
  char text[64];
  const int length = std::snprintf(text, sizeof(text), "stand-in title: %u frames presented",
                                   static_cast<uint32_t>(ctx.r3));
  std::memcpy(ppc_host(base, kEndText), text, static_cast<size_t>(length));
  ctx.r3 = kEndText;
  ctx.gpr(4) = static_cast<uint32_t>(length);
  ppc_trap(ctx, base, 20);
  ctx.lr = saved_lr;
  ctx.r3 = 0;
}

}  // namespace tamba::image
