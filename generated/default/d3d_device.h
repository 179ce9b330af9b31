// The guest Direct3D device functions of the stand-in title, in two forms:
// `d3d::` the translated functions themselves, `hooked::` their hook stubs.
// Translated code calls the stubs, as every direct call to a hooked guest
// function does; a stub runs the translated function between the renderer's
// hooks. EndVertices and SetRenderState have no stub.
//
// Arguments are in r3 upward as each call's argument list says (a name with
// a leading '.' is a floating-point argument in f1):
//   DrawIndexedVertices   dev prim baseVertex startIndex indexCount
//   DrawVertices          dev prim startVertex vertexCount
//   DrawVerticesUP        dev prim vertexCount data stride
//   BeginVertices         dev prim vertexCount stride        -> r3 = data pointer
//   EndVertices           dev
//   SetRenderState        dev register value (one of device::kRenderStateRegisters)
//   SetRenderTarget       dev index surface
//   SetDepthStencilSurface dev surface
//   Clear                 dev count rects flags color .z stencil
//   ClearF                dev flags rect color .z stencil
//   Resolve               dev flags srcRect destTexture destPoint level slice clearColor .z
//   BeginTiling           dev flags count tileRects clearColor .z stencil
//   EndTiling             dev resolveFlags resolveRects destTexture clearColor .z stencil params
//   SetPredication        dev mask
//   SetViewport           dev viewport
//   SetScissorRect        dev rect
//   SetVertexShader       dev shader
//   SetPixelShader        dev shader
//   SetVertexDeclaration  dev declaration
//   SetStreamSource       dev stream buffer offset stride
//   SetIndices            dev buffer
//   SetTexture            dev sampler texture
//   SetVertexShaderConstantF dev start data count
//   SetPixelShaderConstantF  dev start data count
//   VertexBufferLock      buffer offset size data flags      -> r3 = data pointer
//   VertexBufferUnlock    buffer
//   IndexBufferLock       buffer offset size data flags      -> r3 = data pointer
//   IndexBufferUnlock     buffer
//   TextureUnlock         texture
//   FlushCpuRange         start end
//   KickSegment           dev
//   NewSegment            dev dwords
//   SetShaderGPRAllocation dev flags vertexGprs pixelGprs
//   QueryIssue            query flags
//   QueryGetData          query data size flags              -> r3 = 0 ready, 1 not yet
//   Swap                  dev frontBuffer params
//   Present               dev params (the front-buffer texture)
// Clear flags are the ClearF form: bit i colour target i, 0x10 depth, 0x20 stencil.
#pragma once

#include <initializer_list>

#include "tamba_pch.h"

#define TAMBA_D3D_HOOKED_CALLS(X)         \
  X(DrawIndexedVertices, 0x822D2170)      \
  X(DrawVertices, 0x822D1D80)             \
  X(DrawVerticesUP, 0x822D1D38)           \
  X(BeginVertices, 0x822D18A0)            \
  X(SetRenderTarget, 0x822D5620)          \
  X(SetDepthStencilSurface, 0x822D5970)   \
  X(Clear, 0x822D9900)                    \
  X(ClearF, 0x822D97D8)                   \
  X(Resolve, 0x822E4538)                  \
  X(BeginTiling, 0x822E6708)              \
  X(EndTiling, 0x822E6A78)                \
  X(SetPredication, 0x822E6598)           \
  X(SetViewport, 0x822D54F0)              \
  X(SetScissorRect, 0x822D4B78)           \
  X(SetVertexShader, 0x822D0F80)          \
  X(SetPixelShader, 0x822D0DC0)           \
  X(SetVertexDeclaration, 0x822D1150)     \
  X(SetStreamSource, 0x822D4CC0)          \
  X(SetIndices, 0x822D4E68)               \
  X(SetTexture, 0x822D8500)               \
  X(SetVertexShaderConstantF, 0x822D0B30) \
  X(SetPixelShaderConstantF, 0x822D0C08)  \
  X(VertexBufferLock, 0x822DADC0)         \
  X(VertexBufferUnlock, 0x822D9EC0)       \
  X(IndexBufferLock, 0x822DAE10)          \
  X(IndexBufferUnlock, 0x822D9F80)        \
  X(TextureUnlock, 0x822D6518)            \
  X(FlushCpuRange, 0x822E5550)            \
  X(KickSegment, 0x822DC700)              \
  X(NewSegment, 0x822DBC20)               \
  X(SetShaderGPRAllocation, 0x822D12D8)   \
  X(QueryIssue, 0x822E0680)               \
  X(QueryGetData, 0x822E0908)             \
  X(Swap, 0x822E59E0)                     \
  X(Present, 0x822E5E10)

namespace tamba::image {

#define TAMBA_DECLARE_CALL(name, address) PPC_FUNC(name);
namespace d3d {
TAMBA_D3D_HOOKED_CALLS(TAMBA_DECLARE_CALL)
PPC_FUNC(EndVertices);
PPC_FUNC(SetRenderState);
}  // namespace d3d
namespace hooked {
TAMBA_D3D_HOOKED_CALLS(TAMBA_DECLARE_CALL)
}  // namespace hooked
#undef TAMBA_DECLARE_CALL

// The device's way into the GPU: writes `words` to the primary ring once the
// GPU has read far enough to make room, and publishes them.
void WriteRing(uint8_t* base, uint32_t dev, std::initializer_list<uint32_t> words);

// Guest address of EndVertices, which is translated but not hooked.
inline constexpr uint32_t kEndVerticesAddress = 0x822D1B40;
// Guest address of SetRenderState, translated but not hooked: it only keeps
// the value, which the next draw writes.
inline constexpr uint32_t kSetRenderStateAddress = 0x822D3A28;

}  // namespace tamba::image
