// The stand-in title: sets up the GPU's ring buffer and its guest Direct3D
// objects, then draws the known scene for title_frames frames through the
// hooked device calls and returns.
#include <emmintrin.h>

#include <cstdio>
#include <cstring>
#include <span>

#include "d3d_device.h"
#include "duv/cvar_define.h"
#include "fix_sites.h"
#include "guest_layout.h"
#include "image.h"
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
constexpr uint32_t kClearColorDepthStencil = 0x31;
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

// A two-dimensional k_8_8_8_8 texture fetch constant.
void StoreTexture(uint8_t* base, uint32_t texture, uint32_t physical, uint32_t width,
                  uint32_t height) {
  constexpr uint32_t kFormat8888 = 6;
  constexpr uint32_t kEndian8in32 = 2;
  Store(base, texture + kTextureFetchConstant,
        {2 | ((width / 32) << 22), kFormat8888 | (kEndian8in32 << 6) | (physical & 0xFFFFF000u),
         (width - 1) | ((height - 1) << 13), 0x688u << 1 /* swizzle xyzw, bits 1-12 */, 0,
         1u << 9 /* 2D */});
}

void StoreSurface(uint8_t* base, uint32_t surface, uint32_t edram_base, uint32_t format) {
  Store(base, surface + surface::kInfoWord,
        {kSceneWidth, edram_base | (format << 16), 0,
         ((kSceneWidth - 1) << 18) | ((kSceneHeight - 1) << 3)});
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
  StoreTexture(base, kFrontTexture, kFrontBufferPhysical, kSceneWidth, kSceneHeight);
  Store(base, kVertexBuffer + kBufferBaseWord, {kVertexDataPhysical, sizeof(kTriangle)});
  Store(base, kIndexBufferObject + kBufferBaseWord, {kIndexDataPhysical, sizeof(kTriangleIndices)});
  StoreShader(base, kVertexShaderObject, kMicrocodePhysical, kVertexShaderMicrocode);
  StoreShader(base, kPixelShaderObject, kMicrocodePhysical + 0x1000, kPixelShaderMicrocode);
  Store(base, kQueryObject, {dev, kQueryResultPhysical});
  std::memcpy(ppc_host(base, kStartupText), kStartupMessage, sizeof(kStartupMessage) - 1);
}

void SetArgs(PPCContext& ctx, std::initializer_list<uint64_t> args) {
  unsigned n = 3;
  for (uint64_t a : args)
    ctx.gpr(n++) = a;
}

}  // namespace

namespace title {

// One frame of the scene. The resolve of the finished scene is the call
// whose return address the renderer's profile names.
PPC_FUNC(RenderScene) {
  const uint32_t dev = ppc_load<uint32_t>(base, kDevicePointerAddress);
  ctx.r1 -= 0x100;
  const uint32_t frame = static_cast<uint32_t>(ctx.r1);
  const uint32_t viewport = frame + 0x20, rect = frame + 0x40, color = frame + 0x60;
  const uint32_t locked = frame + 0x80, vs_constant = frame + 0x90, up = frame + 0xA0;

  SetArgs(ctx, {dev, 0x4000});
  PPC_CALL(hooked::NewSegment, 0x8255AC2C);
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
  for (uint32_t i = 0; i < 4; ++i)
    ppc_store<uint32_t>(base, color + 4 * i, Bits(kTriangleColor[i]));
  SetArgs(ctx, {dev, 0, color, 1});
  PPC_CALL(hooked::SetPixelShaderConstantF, 0x8255ACF4);
  SetArgs(ctx, {dev, 0, 0});
  PPC_CALL(hooked::SetTexture, 0x8255AD00);

  SetArgs(ctx, {kVertexBuffer, 0, sizeof(kTriangle), locked, 0});
  PPC_CALL(hooked::VertexBufferLock, 0x8255AD0C);
  const uint32_t vertices = static_cast<uint32_t>(ctx.r3);
  for (uint32_t i = 0; i < 9; ++i)
    PPC_STORE_F32(vertices + 4 * i, kTriangle[i / 3][i % 3]);
  SetArgs(ctx, {kVertexBuffer});
  PPC_CALL(hooked::VertexBufferUnlock, 0x8255AD14);
  SetArgs(ctx, {kIndexBufferObject, 0, sizeof(kTriangleIndices), locked, 0});
  PPC_CALL(hooked::IndexBufferLock, 0x8255AD24);
  const uint32_t indices = static_cast<uint32_t>(ctx.r3);
  for (uint32_t i = 0; i < 3; ++i)
    PPC_STORE_U16(indices + 2 * i, kTriangleIndices[i]);
  SetArgs(ctx, {kIndexBufferObject});
  PPC_CALL(hooked::IndexBufferUnlock, 0x8255AD2C);
  SetArgs(ctx, {vertices, vertices + sizeof(kTriangle)});
  PPC_CALL(hooked::FlushCpuRange, 0x8255AD38);

  SetArgs(ctx, {dev, 0, kVertexBuffer, 0, 12});
  PPC_CALL(hooked::SetStreamSource, 0x8255AD48);
  SetArgs(ctx, {dev, kIndexBufferObject});
  PPC_CALL(hooked::SetIndices, 0x8255AD54);
  // An occlusion query around the first draw of the triangle.
  SetArgs(ctx, {kQueryObject, 2});
  PPC_CALL(hooked::QueryIssue, 0x8255AD5C);
  SetArgs(ctx, {dev, kPrimTriangleList, 0, 3});
  PPC_CALL(hooked::DrawVertices, 0x8255AD64);
  SetArgs(ctx, {kQueryObject, 1});
  PPC_CALL(hooked::QueryIssue, 0x8255AD6C);
  SetArgs(ctx, {dev, kPrimTriangleList, 0, 0, 3});
  PPC_CALL(hooked::DrawIndexedVertices, 0x8255AD78);

  for (uint32_t i = 0; i < 9; ++i)
    PPC_STORE_F32(up + 4 * i, kTriangle[i / 3][i % 3]);
  SetArgs(ctx, {dev, kPrimTriangleList, 3, up, 12});
  PPC_CALL(hooked::DrawVerticesUP, 0x8255AD8C);
  SetArgs(ctx, {dev, kPrimTriangleList, 3, 12});
  PPC_CALL(hooked::BeginVertices, 0x8255AD9C);
  const uint32_t inline_data = static_cast<uint32_t>(ctx.r3);
  for (uint32_t i = 0; inline_data && i < 9; ++i)
    PPC_STORE_F32(inline_data + 4 * i, kTriangle[i / 3][i % 3]);
  SetArgs(ctx, {dev});
  PPC_CALL(d3d::EndVertices, 0x8255ADA4);

  SetArgs(ctx, {dev, 0, 0, 0, 0, 0, 0, 0});
  PPC_CALL(hooked::EndTiling, 0x8255ADC8);
  SetArgs(ctx, {dev, 0, 0, kFrontTexture, 0, 0, 0, 0});
  ctx.f[1] = 1.0;
  PPC_CALL(hooked::Resolve, kSceneResolveReturn);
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
