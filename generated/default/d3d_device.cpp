// The title's guest Direct3D device: each call updates the device object the
// way the renderer's profile describes it and writes the PM4 packets of the
// call into the device's command buffer; KickSegment hands the buffer to the
// GPU through the primary ring.
#include "d3d_device.h"

#include <algorithm>
#include <initializer_list>

#include "duv/graphics_system.h"
#include "guest_layout.h"

namespace tamba::image {
namespace {

namespace pm4 = duv::system::pm4;
namespace reg = duv::system::reg;

// Registers the device calls write.
constexpr uint32_t kRbSurfaceInfo = 0x2000;
constexpr uint32_t kRbColorInfo = 0x2001;
constexpr uint32_t kRbDepthInfo = 0x2002;
constexpr uint32_t kPaScScreenScissorTl = 0x200E;
constexpr uint32_t kVgtMaxVtxIndx = 0x2100;        // then the minimum
constexpr uint32_t kPaScWindowScissorTl = 0x2081;  // then the bottom right
constexpr uint32_t kWindowOffsetDisable = 1u << 31;
constexpr uint32_t kVgtIndxOffset = 0x2102;
constexpr uint32_t kPaClVportXscale = 0x210F;  // then xoffset, yscale, yoffset, zscale, zoffset
constexpr uint32_t kSqProgramCntl = 0x2180;
constexpr uint32_t kPaClVteCntl = 0x2206;
constexpr uint32_t kRbCopyControl = 0x2318;  // then dest base, dest pitch, dest info
constexpr uint32_t kRbDepthClear = 0x231D;   // then colour clear, colour clear low
constexpr uint32_t kSqGprManagement = 0x0D00;
constexpr uint32_t kFetchConstantBase = 0x4800;

constexpr uint32_t kGpuRegisterWindow = 0x7FC80000;
constexpr uint32_t kSourceSelectDma = 0;
constexpr uint32_t kSourceSelectAuto = 2;
constexpr uint32_t kEventZpassDone = 21;
constexpr uint32_t kRingWords = 1u << kRingSizeLog2;
constexpr uint32_t kEndian8in16 = 1;

uint32_t Arg(PPCContext& ctx, unsigned n) {
  return static_cast<uint32_t>(ctx.gpr(3 + n));
}

uint32_t Physical(uint32_t guest) {
  return guest & 0x1FFFFFFF;
}

// Appends words to the device's command buffer; the device's write field
// keeps the address of the last word written.
struct CommandWriter {
  uint8_t* base;
  uint32_t dev;
  uint32_t next;

  CommandWriter(uint8_t* b, uint32_t d)
      : base(b), dev(d), next(ppc_load<uint32_t>(b, d + device::kCommandBufferWrite) + 4) {}
  ~CommandWriter() { ppc_store<uint32_t>(base, dev + device::kCommandBufferWrite, next - 4); }

  void Word(uint32_t w) {
    ppc_store<uint32_t>(base, next, w);
    next += 4;
  }
};

// The device's copy of a register, when one of its ranges holds it.
void StoreDeviceCopy(uint8_t* base, uint32_t dev, uint32_t r, uint32_t value) {
  for (const device::RegisterRange& range : device::kRegisterRanges) {
    if (r >= range.first && r < range.first + range.count) {
      ppc_store<uint32_t>(base, dev + range.offset + 4 * (r - range.first), value);
      return;
    }
  }
}

// One type-0 packet to consecutive registers, mirrored into the device.
void WriteRegisters(CommandWriter& w, uint32_t first, std::initializer_list<uint32_t> values) {
  w.Word(pm4::Type0(first, static_cast<uint32_t>(values.size())));
  uint32_t r = first;
  for (uint32_t v : values) {
    w.Word(v);
    StoreDeviceCopy(w.base, w.dev, r++, v);
  }
}

void OrDeviceMask(uint8_t* base, uint32_t address, uint64_t bits) {
  ppc_store<uint64_t>(base, address, ppc_load<uint64_t>(base, address) | bits);
}

// A vertex stream's fetch constant: vertex fetch constant 95 - stream, the
// third of slot 31 for stream 0.
void StoreStreamFetch(uint8_t* base, uint32_t dev, uint32_t stream, uint32_t w0, uint32_t w1) {
  const uint32_t constant = 95 - (stream & 15);
  const uint32_t slot = constant / 3;
  const uint32_t at = dev + device::kFetchConstants + 24 * slot + 8 * (constant % 3);
  ppc_store<uint32_t>(base, at, w0);
  ppc_store<uint32_t>(base, at + 4, w1);
  OrDeviceMask(base, dev + device::kFetchConstantsDirty,
               uint64_t{1} << (device::kFetchDirtySlot0Bit - slot));
}

// A draw first writes the constants dirtied since the last one, then clears
// the dirty masks. Vertex constants travel inside the packets; pixel
// constants are copied into the command buffer under a NOP and loaded from
// there, so the GPU reads them as they were at the draw even while the game
// already sets the next frame's.
void FlushDirtyConstants(CommandWriter& w) {
  uint8_t* base = w.base;
  const uint32_t dev = w.dev;
  struct Block {
    uint32_t mask_offset;
    uint32_t constants_offset;
    uint32_t register_offset;  // constant-type-0 offset of constant 0
    bool loaded;               // LOAD_ALU_CONSTANT instead of SET_CONSTANT
  };
  constexpr Block kBlocks[] = {{device::kVsConstantsDirty, device::kVsFloatConstants, 0, false},
                               {device::kPsConstantsDirty, device::kPsFloatConstants, 0x400, true}};
  for (const Block& block : kBlocks) {
    const uint64_t mask = ppc_load<uint64_t>(base, dev + block.mask_offset);
    for (uint32_t i = 0; i < 64; ++i) {
      if (!((mask >> (63 - i)) & 1)) continue;
      // Bit i covers constants 4i to 4i + 3: 16 registers.
      const uint32_t constants = dev + block.constants_offset + 64 * i;
      if (block.loaded) {
        w.Word(pm4::Type3(pm4::kNop, 16));
        const uint32_t copy = w.next;
        for (uint32_t k = 0; k < 16; ++k)
          w.Word(ppc_load<uint32_t>(base, constants + 4 * k));
        w.Word(pm4::Type3(pm4::kLoadAluConstant, 3));
        w.Word(Physical(copy));
        w.Word(block.register_offset + 16 * i);
        w.Word(16);
        continue;
      }
      w.Word(pm4::Type3(pm4::kSetConstant, 17));
      w.Word(block.register_offset + 16 * i);
      for (uint32_t k = 0; k < 16; ++k)
        w.Word(ppc_load<uint32_t>(base, constants + 4 * k));
    }
    ppc_store<uint64_t>(base, dev + block.mask_offset, 0);
  }
  const uint64_t fetch = ppc_load<uint64_t>(base, dev + device::kFetchConstantsDirty);
  for (uint32_t slot = 0; slot < 32; ++slot) {
    if (!((fetch >> (device::kFetchDirtySlot0Bit - slot)) & 1)) continue;
    w.Word(pm4::Type3(pm4::kSetConstant, 7));
    w.Word((1u << 16) | (6 * slot));
    for (uint32_t k = 0; k < 6; ++k)
      w.Word(ppc_load<uint32_t>(base, dev + device::kFetchConstants + 24 * slot + 4 * k));
  }
  ppc_store<uint64_t>(base, dev + device::kFetchConstantsDirty, 0);
}

// The render states set since the last draw, as register writes before it.
void FlushDirtyRenderStates(CommandWriter& w) {
  const uint32_t dirty = ppc_load<uint32_t>(w.base, w.dev + device::kRenderStatesDirty);
  if (!dirty) return;
  for (uint32_t i = 0; i < std::size(device::kRenderStateRegisters); ++i) {
    if (!((dirty >> i) & 1)) continue;
    const uint32_t r = device::kRenderStateRegisters[i];
    for (const device::RegisterRange& range : device::kRegisterRanges) {
      if (r < range.first || r >= range.first + range.count) continue;
      w.Word(pm4::Type0(r, 1));
      w.Word(ppc_load<uint32_t>(w.base, w.dev + range.offset + 4 * (r - range.first)));
    }
  }
  ppc_store<uint32_t>(w.base, w.dev + device::kRenderStatesDirty, 0);
}

void WriteAutoDraw(CommandWriter& w, uint32_t prim, uint32_t count) {
  w.Word(pm4::Type3(pm4::kDrawIndx, 2));
  w.Word(0);  // visibility query
  w.Word((prim & 0x3F) | (kSourceSelectAuto << 6) | (count << 16));
}

}  // namespace

// Writes `words` to the primary ring, waiting while the GPU has not read far
// enough to make room, and publishes them.
void WriteRing(uint8_t* base, uint32_t dev, std::initializer_list<uint32_t> words) {
  // Without a GPU nothing reads the ring: the packets are dropped instead of
  // waiting for room that never comes.
  if (ppc_load<uint32_t>(base, dev + device::kRingReady) == 0) return;
  uint32_t write = ppc_load<uint32_t>(base, dev + device::kRingWrite);
  const uint32_t needed = static_cast<uint32_t>(words.size());
  for (;;) {
    const uint32_t read = ppc_load<uint32_t>(base, Virtual(kReadPointerPhysical));
    const uint32_t used = (write - read) & (kRingWords - 1);
    if (kRingWords - 1 - used >= needed) break;
    _mm_pause();
  }
  for (uint32_t v : words) {
    ppc_store<uint32_t>(base, Virtual(kRingPhysical) + 4 * write, v);
    write = (write + 1) & (kRingWords - 1);
  }
  ppc_barrier();
  ppc_store<uint32_t>(base, dev + device::kRingWrite, write);
  ppc_mm_store_u32(base, kGpuRegisterWindow + 4 * reg::kCpRbWptr, write);
}

namespace {

uint32_t TextureBase(uint8_t* base, uint32_t texture) {
  return ppc_load<uint32_t>(base, texture + kTextureFetchConstant + 4) & 0xFFFFF000u;
}

uint32_t PackColor(uint8_t* base, uint32_t rgba) {
  uint32_t packed = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const float v =
        std::clamp(std::bit_cast<float>(ppc_load<uint32_t>(base, rgba + 4 * i)), 0.0f, 1.0f);
    packed |= static_cast<uint32_t>(v * 255.0f + 0.5f) << (8 * (3 - i));  // R G B A
  }
  return packed;
}

}  // namespace

namespace d3d {

PPC_FUNC(SetRenderTarget) {
  const uint32_t dev = Arg(ctx, 0), index = Arg(ctx, 1) & 3, surface = Arg(ctx, 2);
  PPC_STORE_U32(dev + device::kRenderTargets + 4 * index, surface);
  if (!surface) return;
  CommandWriter w(base, dev);
  const uint32_t target = PPC_LOAD_U32(surface + surface::kTargetWord);
  if (index == 0) {
    WriteRegisters(w, kRbSurfaceInfo, {PPC_LOAD_U32(surface + surface::kInfoWord), target});
    // The whole vertex index range, as the runtime leaves it after a device
    // reset: the host clamps every index into it.
    WriteRegisters(w, kVgtMaxVtxIndx, {0xFFFFFF, 0});
  } else {
    WriteRegisters(w, kRbDepthInfo + index, {target});
  }
}

PPC_FUNC(SetDepthStencilSurface) {
  const uint32_t dev = Arg(ctx, 0), surface = Arg(ctx, 1);
  PPC_STORE_U32(dev + device::kDepthStencil, surface);
  if (!surface) return;
  CommandWriter w(base, dev);
  WriteRegisters(w, kRbDepthInfo, {PPC_LOAD_U32(surface + surface::kTargetWord)});
}

// D3DCOLOR to four floats on the guest stack, then ClearF, as the guest
// runtime's Clear does.
PPC_FUNC(Clear) {
  const uint32_t dev = Arg(ctx, 0), count = Arg(ctx, 1), rects = Arg(ctx, 2);
  const uint32_t flags = Arg(ctx, 3), color = Arg(ctx, 4), stencil = Arg(ctx, 5);
  const uint64_t saved_lr = ctx.lr;
  ctx.r1 -= 64;
  const uint32_t floats = static_cast<uint32_t>(ctx.r1) + 32;
  const uint32_t channels[4] = {(color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF,
                                color >> 24};
  for (uint32_t i = 0; i < 4; ++i)
    PPC_STORE_F32(floats + 4 * i, channels[i] / 255.0f);
  ctx.r3 = dev;
  ctx.gpr(4) = flags;
  ctx.gpr(5) = count ? rects : 0;
  ctx.gpr(6) = floats;
  ctx.gpr(7) = stencil;
  PPC_CALL(hooked::ClearF, 0x822D99A4);
  ctx.r1 += 64;
  ctx.lr = saved_lr;
}

PPC_FUNC(ClearF) {
  const uint32_t dev = Arg(ctx, 0), flags = Arg(ctx, 1), color = Arg(ctx, 3);
  const uint32_t stencil = Arg(ctx, 4);
  const double z = std::clamp(ctx.f[1], 0.0, 1.0);
  CommandWriter w(base, dev);
  const uint32_t packed = color ? PackColor(base, color) : 0;
  const uint32_t depth = (static_cast<uint32_t>(z * 0xFFFFFF + 0.5) << 8) | (stencil & 0xFF);
  WriteRegisters(w, kRbDepthClear, {flags & 0x30 ? depth : 0, packed, packed});
}

PPC_FUNC(Resolve) {
  const uint32_t dev = Arg(ctx, 0), flags = Arg(ctx, 1), texture = Arg(ctx, 3);
  CommandWriter w(base, dev);
  if (!texture) return;
  const uint32_t size = PPC_LOAD_U32(texture + kTextureFetchConstant + 8);
  const uint32_t width = (size & 0x1FFF) + 1, height = ((size >> 13) & 0x1FFF) + 1;
  const uint32_t format = PPC_LOAD_U32(texture + kTextureFetchConstant + 4) & 0x3F;
  WriteRegisters(w, kRbCopyControl,
                 {(flags & 7) | ((flags & 0x300) >> 4), TextureBase(base, texture),
                  width | (height << 16), (format << 7) | 2});
}

PPC_FUNC(BeginTiling) {}

PPC_FUNC(EndTiling) {}

PPC_FUNC(SetPredication) {
  PPC_STORE_U32(Arg(ctx, 0) + device::kPredication, Arg(ctx, 1));
}

// A viewport record: x, y, width, height (u32), min z, max z (floats).
PPC_FUNC(SetViewport) {
  const uint32_t dev = Arg(ctx, 0), viewport = Arg(ctx, 1);
  const float x = static_cast<float>(PPC_LOAD_U32(viewport));
  const float y = static_cast<float>(PPC_LOAD_U32(viewport + 4));
  const float width = static_cast<float>(PPC_LOAD_U32(viewport + 8));
  const float height = static_cast<float>(PPC_LOAD_U32(viewport + 12));
  const float min_z = PPC_LOAD_F32(viewport + 16), max_z = PPC_LOAD_F32(viewport + 20);
  const auto bits = [](float v) { return std::bit_cast<uint32_t>(v); };
  CommandWriter w(base, dev);
  WriteRegisters(w, kPaClVportXscale,
                 {bits(width / 2), bits(x + width / 2), bits(-height / 2), bits(y + height / 2),
                  bits(max_z - min_z), bits(min_z)});
  WriteRegisters(w, kPaClVteCntl, {0x43F});
}

// A rectangle: left, top, right, bottom (signed 32-bit).
PPC_FUNC(SetScissorRect) {
  const uint32_t dev = Arg(ctx, 0), rect = Arg(ctx, 1);
  CommandWriter w(base, dev);
  const uint32_t left = PPC_LOAD_U32(rect) & 0x7FFF, top = PPC_LOAD_U32(rect + 4) & 0x7FFF;
  const uint32_t right = PPC_LOAD_U32(rect + 8) & 0x7FFF, bottom = PPC_LOAD_U32(rect + 12) & 0x7FFF;
  WriteRegisters(w, kPaScScreenScissorTl, {left | (top << 16), right | (bottom << 16)});
  // The window scissor too, in surface coordinates (the window offset off).
  WriteRegisters(w, kPaScWindowScissorTl,
                 {left | (top << 16) | kWindowOffsetDisable, right | (bottom << 16)});
}

PPC_FUNC(SetVertexShader) {
  const uint32_t dev = Arg(ctx, 0), shader = Arg(ctx, 1);
  PPC_STORE_U32(dev + device::kVertexShader, shader);
  if (!shader) return;
  CommandWriter w(base, dev);
  w.Word(pm4::Type3(pm4::kImLoad, 2));
  w.Word(Physical(PPC_LOAD_U32(shader + kShaderMicrocode)) | 0);
  w.Word(PPC_LOAD_U32(shader + kShaderWords));
  // Two vertex registers, one pixel register, both programs from memory.
  WriteRegisters(w, kSqProgramCntl, {0x00030001});
}

PPC_FUNC(SetPixelShader) {
  const uint32_t dev = Arg(ctx, 0), shader = Arg(ctx, 1);
  PPC_STORE_U32(dev + device::kPixelShader, shader);
  if (!shader) return;
  CommandWriter w(base, dev);
  w.Word(pm4::Type3(pm4::kImLoad, 2));
  w.Word(Physical(PPC_LOAD_U32(shader + kShaderMicrocode)) | 1);
  w.Word(PPC_LOAD_U32(shader + kShaderWords));
}

PPC_FUNC(SetVertexDeclaration) {
  PPC_STORE_U32(Arg(ctx, 0) + device::kVertexDeclaration, Arg(ctx, 1));
}

PPC_FUNC(SetStreamSource) {
  const uint32_t dev = Arg(ctx, 0), stream = Arg(ctx, 1), buffer = Arg(ctx, 2);
  const uint32_t offset = Arg(ctx, 3);
  if (!buffer) return;
  const uint32_t start = PPC_LOAD_U32(buffer + kBufferBaseWord) + offset;
  const uint32_t size = PPC_LOAD_U32(buffer + kBufferSizeWord) - offset;
  // A vertex fetch: type 3, 32-bit words swapped from the guest's order.
  StoreStreamFetch(base, dev, stream, (start & ~3u) | 3, ((size / 4) << 2) | 2);
}

PPC_FUNC(SetIndices) {
  PPC_STORE_U32(Arg(ctx, 0) + device::kIndexBuffer, Arg(ctx, 1));
}

PPC_FUNC(SetTexture) {
  const uint32_t dev = Arg(ctx, 0), sampler = Arg(ctx, 1) & 31, texture = Arg(ctx, 2);
  if (!texture) return;
  for (uint32_t k = 0; k < 6; ++k) {
    PPC_STORE_U32(dev + device::kFetchConstants + 24 * sampler + 4 * k,
                  PPC_LOAD_U32(texture + kTextureFetchConstant + 4 * k));
  }
  OrDeviceMask(base, dev + device::kFetchConstantsDirty,
               uint64_t{1} << (device::kFetchDirtySlot0Bit - sampler));
}

namespace {
void SetFloatConstants(PPCContext& ctx, uint8_t* base, uint32_t constants, uint32_t mask) {
  const uint32_t dev = Arg(ctx, 0), start = Arg(ctx, 1), data = Arg(ctx, 2);
  const uint32_t count = Arg(ctx, 3);
  if (start >= 256 || count > 256 - start) return;
  std::memcpy(ppc_host(base, dev + constants + 16 * start), ppc_host(base, data), 16 * count);
  uint64_t bits = 0;
  for (uint32_t i = start; i < start + count; ++i)
    bits |= uint64_t{1} << (63 - i / 4);
  OrDeviceMask(base, dev + mask, bits);
}
}  // namespace

PPC_FUNC(SetVertexShaderConstantF) {
  SetFloatConstants(ctx, base, device::kVsFloatConstants, device::kVsConstantsDirty);
}

PPC_FUNC(SetPixelShaderConstantF) {
  SetFloatConstants(ctx, base, device::kPsFloatConstants, device::kPsConstantsDirty);
}

namespace {
// r3 = the locked bytes' guest address, also stored at `data` when given.
void LockBuffer(PPCContext& ctx, uint8_t* base) {
  const uint32_t buffer = Arg(ctx, 0), offset = Arg(ctx, 1), data = Arg(ctx, 3);
  const uint32_t address = Virtual(PPC_LOAD_U32(buffer + kBufferBaseWord) + offset);
  if (data) PPC_STORE_U32(data, address);
  ctx.r3 = address;
}
}  // namespace

PPC_FUNC(VertexBufferLock) {
  LockBuffer(ctx, base);
}

PPC_FUNC(VertexBufferUnlock) {
  ppc_barrier();
}

PPC_FUNC(IndexBufferLock) {
  LockBuffer(ctx, base);
}

PPC_FUNC(IndexBufferUnlock) {
  ppc_barrier();
}

PPC_FUNC(TextureUnlock) {
  ppc_barrier();
}

PPC_FUNC(FlushCpuRange) {
  ppc_barrier();
}

// Hands the packets written since the last kick to the GPU as one indirect
// buffer in the primary ring.
PPC_FUNC(KickSegment) {
  const uint32_t dev = Arg(ctx, 0);
  const uint32_t start = PPC_LOAD_U32(dev + device::kSegmentStart);
  const uint32_t end = PPC_LOAD_U32(dev + device::kCommandBufferWrite) + 4;
  if (end <= start) return;
  WriteRing(base, dev, {pm4::Type3(pm4::kIndirectBuffer, 2), Physical(start), (end - start) / 4});
  PPC_STORE_U32(dev + device::kSegmentStart, end);
}

// Makes room for `dwords` more words: when the buffer's end is near, kicks
// what is written, waits until the GPU has read it all and starts over at
// the buffer's beginning.
PPC_FUNC(NewSegment) {
  const uint32_t dev = Arg(ctx, 0), dwords = Arg(ctx, 1);
  const uint32_t next = PPC_LOAD_U32(dev + device::kCommandBufferWrite) + 4;
  const uint32_t end = Virtual(kCommandBufferPhysical + kCommandBufferSize);
  if (next + 4 * uint64_t{dwords} <= end) return;
  const uint64_t saved_lr = ctx.lr;
  ctx.r3 = dev;
  PPC_CALL(hooked::KickSegment, 0x822DBC74);
  ctx.lr = saved_lr;
  const uint32_t written = PPC_LOAD_U32(dev + device::kRingWrite);
  while (PPC_LOAD_U32(dev + device::kRingReady) &&
         PPC_LOAD_U32(Virtual(kReadPointerPhysical)) != written) {
    _mm_pause();
  }
  PPC_STORE_U32(dev + device::kCommandBufferWrite, Virtual(kCommandBufferPhysical) - 4);
  PPC_STORE_U32(dev + device::kSegmentStart, Virtual(kCommandBufferPhysical));
}

PPC_FUNC(SetShaderGPRAllocation) {
  const uint32_t dev = Arg(ctx, 0), vertex = Arg(ctx, 2) & 0x7F, pixel = Arg(ctx, 3) & 0x7F;
  CommandWriter w(base, dev);
  w.Word(pm4::Type0(kSqGprManagement, 1));
  w.Word(1 | (pixel << 4) | (vertex << 12));
}

// A query object: its device at +0, the physical address of its result at +4.
PPC_FUNC(QueryIssue) {
  const uint32_t query = Arg(ctx, 0);
  const uint32_t dev = PPC_LOAD_U32(query), result = PPC_LOAD_U32(query + 4);
  PPC_STORE_U32(Virtual(result), 0);
  CommandWriter w(base, dev);
  WriteRegisters(w, reg::kRbSampleCountAddr, {result});
  w.Word(pm4::Type3(pm4::kEventWriteZpd, 1));
  w.Word(kEventZpassDone);
}

PPC_FUNC(QueryGetData) {
  const uint32_t query = Arg(ctx, 0), data = Arg(ctx, 1), size = Arg(ctx, 2);
  const uint32_t samples = PPC_LOAD_U32(Virtual(PPC_LOAD_U32(query + 4)));
  if (data && size >= 4) PPC_STORE_U32(data, samples);
  ctx.r3 = samples != 0 ? 0 : 1;
}

namespace {
void Draw(CommandWriter& w, uint32_t prim, uint32_t start_vertex, uint32_t count) {
  FlushDirtyRenderStates(w);
  FlushDirtyConstants(w);
  WriteRegisters(w, kVgtIndxOffset, {start_vertex});
  WriteAutoDraw(w, prim, count);
}

// Vertex data written into the command buffer, under a NOP the GPU skips;
// the stream's fetch constant points at it. Returns the data's address.
uint32_t WriteVertexFetch(CommandWriter& w, uint32_t data, uint32_t words) {
  w.Word(pm4::Type3(pm4::kSetConstant, 3));
  w.Word((1u << 16) | (6 * 31 + 4));
  w.Word(Physical(data) | 3);
  w.Word((words << 2) | 2);
  return data;
}
}  // namespace

PPC_FUNC(DrawVertices) {
  CommandWriter w(base, Arg(ctx, 0));
  Draw(w, Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3));
}

PPC_FUNC(DrawIndexedVertices) {
  const uint32_t dev = Arg(ctx, 0), prim = Arg(ctx, 1), base_vertex = Arg(ctx, 2);
  const uint32_t start_index = Arg(ctx, 3), count = Arg(ctx, 4);
  const uint32_t indices = PPC_LOAD_U32(dev + device::kIndexBuffer);
  if (!indices) return;
  CommandWriter w(base, dev);
  FlushDirtyRenderStates(w);
  FlushDirtyConstants(w);
  WriteRegisters(w, kVgtIndxOffset, {base_vertex});
  w.Word(pm4::Type3(pm4::kDrawIndx, 4));
  w.Word(0);
  w.Word((prim & 0x3F) | (kSourceSelectDma << 6) | (count << 16));  // 16-bit indices
  w.Word(PPC_LOAD_U32(indices + kBufferBaseWord) + 2 * start_index);
  // The indices are big-endian 16-bit words: swapped 8 in 16.
  w.Word(count | (kEndian8in16 << 30));
}

PPC_FUNC(DrawVerticesUP) {
  const uint32_t dev = Arg(ctx, 0), prim = Arg(ctx, 1), count = Arg(ctx, 2);
  const uint32_t data = Arg(ctx, 3), stride = Arg(ctx, 4);
  const uint32_t words = count * stride / 4;
  if (words == 0 || words > 0x3FFF) return;
  CommandWriter w(base, dev);
  w.Word(pm4::Type3(pm4::kNop, words));
  const uint32_t copy = w.next;
  for (uint32_t i = 0; i < words; ++i)
    w.Word(PPC_LOAD_U32(data + 4 * i));
  WriteVertexFetch(w, copy, words);
  FlushDirtyRenderStates(w);
  FlushDirtyConstants(w);
  // The vertices start at the copy: no base vertex of an earlier draw.
  WriteRegisters(w, kVgtIndxOffset, {0});
  WriteAutoDraw(w, prim, count);
}

// The draw's packets, then the header of a NOP whose words the game fills
// with the vertices; the device's inline-draw end holds the last data word.
PPC_FUNC(BeginVertices) {
  const uint32_t dev = Arg(ctx, 0), prim = Arg(ctx, 1), count = Arg(ctx, 2);
  const uint32_t stride = Arg(ctx, 3);
  const uint32_t words = count * stride / 4;
  if (words == 0 || words > 0x3FFF) {
    ctx.r3 = 0;
    return;
  }
  CommandWriter w(base, dev);
  FlushDirtyRenderStates(w);
  FlushDirtyConstants(w);
  // The vertices start at the data: no base vertex of an earlier draw.
  WriteRegisters(w, kVgtIndxOffset, {0});
  // The data follows the fetch constant (4 words), the draw (3) and the NOP
  // header (1).
  const uint32_t data = w.next + 4 * 8;
  WriteVertexFetch(w, data, words);
  WriteAutoDraw(w, prim, count);
  w.Word(pm4::Type3(pm4::kNop, words));
  PPC_STORE_U32(dev + device::kInlineDrawEnd, data + 4 * words - 4);
  ctx.r3 = data;
}

// Keeps a render state in the device's register copies for the next draw.
PPC_FUNC(SetRenderState) {
  const uint32_t dev = Arg(ctx, 0), r = Arg(ctx, 1), value = Arg(ctx, 2);
  for (uint32_t i = 0; i < std::size(device::kRenderStateRegisters); ++i) {
    if (device::kRenderStateRegisters[i] != r) continue;
    StoreDeviceCopy(base, dev, r, value);
    PPC_STORE_U32(dev + device::kRenderStatesDirty,
                  PPC_LOAD_U32(dev + device::kRenderStatesDirty) | (1u << i));
  }
}

// Commits a begun inline draw: the data the game wrote becomes part of the
// command buffer.
PPC_FUNC(EndVertices) {
  const uint32_t dev = Arg(ctx, 0);
  PPC_STORE_U32(dev + device::kCommandBufferWrite, PPC_LOAD_U32(dev + device::kInlineDrawEnd));
}

// Kicks the frame's packets, then the swap itself goes into the primary ring,
// where the GPU counts it as issued.
PPC_FUNC(Swap) {
  const uint32_t dev = Arg(ctx, 0), front = Arg(ctx, 1);
  const uint64_t saved_lr = ctx.lr;
  ctx.r3 = dev;
  PPC_CALL(hooked::KickSegment, 0x822E5A48);
  ctx.lr = saved_lr;
  uint32_t address = 0, width = 0, height = 0;
  if (front) {
    const uint32_t size = PPC_LOAD_U32(front + kTextureFetchConstant + 8);
    address = TextureBase(base, front);
    width = (size & 0x1FFF) + 1;
    height = ((size >> 13) & 0x1FFF) + 1;
  }
  WriteRing(base, dev, {pm4::Type3(pm4::kSwap, 3), address, width, height});
  ctx.r3 = 0;
}

PPC_FUNC(Present) {
  const uint32_t dev = Arg(ctx, 0), front = Arg(ctx, 1);
  const uint64_t saved_lr = ctx.lr;
  ctx.r3 = dev;
  ctx.gpr(4) = front;
  ctx.gpr(5) = 0;
  PPC_CALL(hooked::Swap, 0x822E5E64);
  ctx.lr = saved_lr;
  ctx.r3 = 0;
}

}  // namespace d3d
}  // namespace tamba::image
