// The guest Direct3D calls the renderer knows, indexed by call kind.  The hook
// stubs pass the kind; the state tracker, the capture, the trace and the draw
// log look rows up by it.
#pragma once

#include <array>
#include <cstdint>

namespace cindral {

enum class D3DCall : uint8_t {
  DrawIndexedVertices = 0,
  DrawVertices = 1,
  DrawVerticesUP = 2,
  BeginVertices = 3,
  BeginIndexedVertices = 4,
  EndVertices = 5,
  SetRenderTarget = 6,
  SetDepthStencilSurface = 7,
  Clear = 8,
  ClearF = 9,
  Resolve = 10,
  BeginTiling = 11,
  EndTiling = 12,
  BeginZPass = 13,
  EndZPass = 14,
  SetPredication = 15,
  SetViewport = 16,
  SetScissorRect = 17,
  SetVertexShader = 18,
  SetPixelShader = 19,
  SetVertexDeclaration = 20,
  SetStreamSource = 21,
  SetIndices = 22,
  SetTexture = 23,
  SetVertexShaderConstantF = 24,
  SetPixelShaderConstantF = 25,
  VertexBufferLock = 26,
  VertexBufferUnlock = 27,
  IndexBufferLock = 28,
  IndexBufferUnlock = 29,
  TextureUnlock = 30,
  FlushCpuRange = 31,
  KickSegment = 32,
  NewSegment = 33,
  SetShaderGPRAllocation = 34,
  QueryIssue = 35,
  QueryGetData = 36,
  Swap = 37,
  Present = 38,
};

inline constexpr uint32_t kD3DCallCount = 39;

// Row flags.
inline constexpr uint32_t kDraw = 0x1;             // the call draws
inline constexpr uint32_t kPresentCall = 0x2;      // the call presents
inline constexpr uint32_t kCaptureAlways = 0x4;    // followed without the device argument
inline constexpr uint32_t kBeginInlineDraw = 0x8;  // vertices follow in the command buffer
inline constexpr uint32_t kEndInlineDraw = 0x10;

struct D3DCallInfo {
  const char* name;
  // Blank-separated, in the order of r3, r4, ...; a name beginning with "."
  // is a floating-point argument (f1).
  const char* argument_names;
  uint32_t flags;
  uint32_t device_first;  // 1: r3 is the guest device object
};

inline constexpr std::array<D3DCallInfo, kD3DCallCount> kD3DCalls = {{
    {"DrawIndexedVertices", "dev prim baseVertex startIndex indexCount", kDraw, 1},
    {"DrawVertices", "dev prim startVertex vertexCount", kDraw, 1},
    {"DrawVerticesUP", "dev prim vertexCount data stride", kDraw, 1},
    {"BeginVertices", "dev prim vertexCount stride", kBeginInlineDraw, 1},
    {"BeginIndexedVertices", "dev prim baseVertex numVertices indexCount indexFormat stride",
     kBeginInlineDraw, 1},
    {"EndVertices", "dev", kDraw | kEndInlineDraw, 1},
    {"SetRenderTarget", "dev index surface", 0, 1},
    {"SetDepthStencilSurface", "dev surface", 0, 1},
    {"Clear", "dev count rects flags color .z stencil", 0, 1},
    {"ClearF", "dev flags rect color .z stencil", 0, 1},
    {"Resolve", "dev flags srcRect destTexture destPoint level slice clearColor .z", 0, 1},
    {"BeginTiling", "dev flags count tileRects clearColor .z stencil", 0, 1},
    {"EndTiling", "dev resolveFlags resolveRects destTexture clearColor .z stencil params", 0, 1},
    {"BeginZPass", "dev flags", 0, 1},
    {"EndZPass", "dev", 0, 1},
    {"SetPredication", "dev mask", 0, 1},
    {"SetViewport", "dev viewport", 0, 1},
    {"SetScissorRect", "dev rect", 0, 1},
    {"SetVertexShader", "dev shader", 0, 1},
    {"SetPixelShader", "dev shader", 0, 1},
    {"SetVertexDeclaration", "dev declaration", 0, 1},
    {"SetStreamSource", "dev stream buffer offset stride", 0, 1},
    {"SetIndices", "dev buffer", 0, 1},
    {"SetTexture", "dev sampler texture", 0, 1},
    {"SetVertexShaderConstantF", "dev start data count", 0, 1},
    {"SetPixelShaderConstantF", "dev start data count", 0, 1},
    {"VertexBufferLock", "buffer offset size data flags", 0, 0},
    {"VertexBufferUnlock", "buffer", 0, 0},
    {"IndexBufferLock", "buffer offset size data flags", 0, 0},
    {"IndexBufferUnlock", "buffer", 0, 0},
    {"TextureUnlock", "texture", 0, 0},
    {"FlushCpuRange", "start end", 0, 0},
    {"KickSegment", "dev", 0, 1},
    {"NewSegment", "dev dwords", 0, 1},
    {"SetShaderGPRAllocation", "dev flags vertexGprs pixelGprs", 0, 1},
    {"QueryIssue", "query flags", kCaptureAlways, 0},
    {"QueryGetData", "query data size flags", 0, 0},
    {"Swap", "dev frontBuffer params", 0, 1},
    {"Present", "dev params", kPresentCall, 1},
}};

// The row of a kind; callers pass kinds 0 to 38.
inline const D3DCallInfo& D3DCallInfoOf(uint8_t kind) {
  return kD3DCalls[kind];
}
inline const D3DCallInfo& D3DCallInfoOf(D3DCall kind) {
  return kD3DCalls[static_cast<uint8_t>(kind)];
}

// The row's name, or "?" for a kind above 38.
inline const char* D3DCallName(uint8_t kind) {
  return kind < kD3DCallCount ? kD3DCalls[kind].name : "?";
}

}  // namespace cindral
