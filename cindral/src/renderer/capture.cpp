/*
 * Records guest graphics calls as self-contained commands, reading guest memory while the call is
 * being handled so that the consumer of the ring need not find it unchanged later. For most
 * followed calls the before-hook saves registers in one pending record, and the after-hook
 * combines that record with the tracker's packets and state. A clear is the exception and is
 * queued entirely from the before-hook. Every command passes through `Queue`, which holds the
 * shared mutex while a slot is filled. Set-up must supply a profile before the hooks do anything,
 * and a ring before anything is queued.
 */
#include "renderer/capture.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>

#include "cindral/d3d_calls.h"
#include "cindral/profile.h"
#include "device/log.h"
#include "duv/graphics_system.h"
#include "renderer/command_ring.h"
#include "state/guest_reads.h"
#include "state/state_tracker.h"
#include "targets/render_targets.h"

namespace cindral::renderer {
namespace {

constexpr uint32_t kRbCopyDestInfo = 0x231B;
constexpr uint32_t kRbDepthClear = 0x231D;
constexpr uint32_t kRbSampleCountAddr = 0x2325;
// Works out to 0x4800 + 186 + 4 = 0x48BE, with word 5 following at 0x48BF.
constexpr uint32_t kFetch31Word4 = 0x4800 + 6 * 31 + 4;  // SHADER_CONSTANT_FETCH_31_4
constexpr uint32_t kFetch31Word5 = kFetch31Word4 + 1;
// A larger vertex range is left out altogether, not shortened to this size.
constexpr uint32_t kLargestVertexCopy = 0x100000;
constexpr uint32_t kMostTileRects = 32;
constexpr int32_t kLargestTileEdge = 8192;

// There is one such record, so the next kept call overwrites it. The after-hook has to run before
// that happens.
struct PendingCall {
  uint8_t kind = 0xFF;  // no kind: nothing pending
  std::array<uint32_t, 8> arguments{};
  double float_argument = 0;
  uint32_t link = 0;
  uint32_t caller_return = 0;  // Resolve only
  uint32_t present_parameter = 0;
};

// On lines of its own: the game's threads write it for every command, and a
// neighbour that the renderer's thread writes would move its lines between
// them as well.  The mutex, the count and the ring pointer share the first
// line, so that a command moves one line of it between the game's threads.
struct alignas(64) CaptureState {
  std::mutex mutex;
  uint32_t frame_commands = 0;
  CaptureSetup setup;
  SurfaceLayout surface_layout;
  PendingCall pending;
};

CaptureState& State() {
  static CaptureState state;
  return state;
}

std::atomic<bool> g_fill_failure_logged{false};

SurfaceLayout SurfaceLayoutOf(const Profile& p) {
  SurfaceLayout layout;
  layout.surface_info_offset = p.layout.surface_info_word;
  layout.target_info_offset = p.layout.target_info_word;
  layout.size_offset = p.layout.size_word;
  layout.width_shift = p.layout.width_shift;
  layout.width_bits = p.layout.width_bits;
  layout.height_shift = p.layout.height_shift;
  layout.height_bits = p.layout.height_bits;
  return layout;
}

template <size_t N>
void ReadWords(const uint8_t* base, uint32_t address, std::array<uint32_t, N>& out) {
  for (size_t i = 0; i < N; ++i)
    out[i] = guest::Word(base, address + 4 * static_cast<uint32_t>(i));
}

// Follows one level of indirection: the device object holds the surface's guest address, and the
// surface is decoded from there. A zero address is handed to the decoder as it is.
GuestSurface SurfaceAt(const CaptureState& s, const uint8_t* base, uint32_t device,
                       uint32_t pointer_offset, bool depth) {
  const uint32_t surface = guest::Word(base, device + pointer_offset);
  return DecodeGuestSurface(base, surface, depth, s.surface_layout);
}

GuestSurface ColorTarget(const CaptureState& s, const uint8_t* base, uint32_t device, uint32_t i) {
  return SurfaceAt(s, base, device, s.setup.profile->objects.render_targets + 4 * i, false);
}

GuestSurface DepthTarget(const CaptureState& s, const uint8_t* base, uint32_t device) {
  return SurfaceAt(s, base, device, s.setup.profile->objects.depth_stencil, true);
}

// Takes a slot, lets `fill` write it and publishes it, all under the capture
// mutex.  A slot once taken is always published, so a fill that fails half
// way (no memory for a copy) leaves a command without what it could not add.
template <typename Fill>
void Queue(CaptureState& s, Fill&& fill) {
  // The mutex is not recursive and is held while `fill` runs, so a fill must not call `Queue`
  // itself.
  std::lock_guard<std::mutex> lock(s.mutex);
  // Without a ring `fill` never runs, so side effects such as taking the tracker's change list do
  // not happen either.
  if (s.setup.ring == nullptr) return;
  Command& command = s.setup.ring->Acquire();
  try {
    // Each fill sets the command's kind before anything that can throw, so a half-filled command
    // still tells its reader what it is.
    fill(command);
  } catch (const std::exception& e) {
    if (!g_fill_failure_logged.exchange(true))
      CoreLog().error("[cindral] a render command could not be filled: {}", e.what());
  }
  // Reset under the same lock that publishes the frame end, so a command from another thread
  // counts towards exactly one frame.
  if (command.kind == CommandKind::kFrameEnd) {
    s.frame_commands = 0;
  } else {
    ++s.frame_commands;
  }
  s.setup.ring->Submit();
}

uint32_t Low32(uint64_t v) {
  return static_cast<uint32_t>(v);
}

void QueueClear(CaptureState& s, const PPCContext& ctx, const uint8_t* base) {
  Queue(s, [&](Command& c) {
    c.kind = CommandKind::kClear;
    // The first argument is in r3 and the rest follow in `r4_r31`, so argument i is at index i - 1
    // there.
    for (uint32_t i = 0; i < 8; ++i)
      c.arguments[i] = Low32(i == 0 ? ctx.r3 : ctx.r4_r31[i - 1]);
    c.float_argument = ctx.f[1];
    const uint32_t device = c.arguments[0];
    const uint32_t flags = c.arguments[1];
    const uint32_t rect = c.arguments[2];
    const uint32_t color = c.arguments[3];
    c.has_rectangle = rect != 0;
    if (c.has_rectangle) ReadWords(base, rect, c.rectangle);
    // Bits 0 to 3 of the flags pick colour targets and either bit of 0x30 picks depth: flags of
    // 0x31 record colour target 0 and the depth surface.
    for (uint32_t i = 0; i < 4; ++i) {
      if ((flags >> i) & 1) c.surfaces[i] = ColorTarget(s, base, device, i);
    }
    if ((flags & 0x30) != 0) c.surfaces[4] = DepthTarget(s, base, device);
    c.has_color = color != 0;
    if (c.has_color) ReadWords(base, color, c.color);
  });
}

// Adds a copy of guest bytes, cut at the end of physical memory.
void AddCopy(Command& c, const uint8_t* base, uint32_t guest_address, uint32_t physical,
             uint32_t length) {
  // Once the table is full, further copies are dropped and the command goes on without them.
  if (c.copy_count >= c.copies.size()) return;
  // The position is kept as an offset, taken before the append, because growing the byte vector
  // can move its storage.
  const uint32_t offset = static_cast<uint32_t>(c.copied_bytes.size());
  const uint32_t copied = guest::AppendPhysical(base, physical, length, c.copied_bytes);
  c.copies[c.copy_count++] = {guest_address, offset, copied};
}

// Inline and UP draws keep their vertices and indices in memory the game
// reuses at once, so they travel with the command.
void CopyDrawBytes(Command& c, const StateTracker& tracker, const uint8_t* base) {
  uint32_t w4 = 0, w5 = 0;
  // Both words must be known to the tracker and the low two bits of word 4 must be 3; otherwise no
  // vertices are copied.
  if (tracker.ConstantOf(kFetch31Word4, w4) && tracker.ConstantOf(kFetch31Word5, w5) &&
      (w4 & 3) == 3) {
    const uint32_t size = w5 & 0x3FFFFFC;
    // The copy is filed under the full guest address but read through the physical one: a word 4
    // of 0xA0001003 gives 0xA0001000 and 0x1000.
    if (size >= 4 && size <= kLargestVertexCopy) AddCopy(c, base, w4 & ~3u, w4 & 0x1FFFFFFC, size);
  }
  uint32_t initiator = 0, dma_base = 0;
  if (tracker.ConstantOf(kVgtDrawInitiator, initiator) && (initiator & 0xC0) == 0 &&
      tracker.ConstantOf(kVgtDmaBase, dma_base)) {
    // The upper half is the index count and bit 0x800 selects 4-byte indices: 0x00060804 means six
    // indices, 24 bytes.
    const uint32_t count = initiator >> 16;
    if (count != 0)
      AddCopy(c, base, dma_base, dma_base, (initiator & 0x800) ? count * 4 : count * 2);
  }
}

void FillDraw(CaptureState& s, Command& c, const TrackedCall& call, StateTracker& tracker,
              const uint8_t* base) {
  c.kind = CommandKind::kDraw;
  c.call = call.kind;
  // Taken under the capture mutex, so register changes enter the ring in the same order as the
  // draws that depend on them.
  tracker.TakeChangeList(c.register_changes);
  for (uint32_t i = 0; i < 4; ++i)
    c.surfaces[i] = ColorTarget(s, base, call.device, i);
  c.surfaces[4] = DepthTarget(s, base, call.device);
  c.vertex_program = tracker.vertex_program();
  c.pixel_program = tracker.pixel_program();
  if (call.kind == static_cast<uint8_t>(D3DCall::EndVertices) ||
      call.kind == static_cast<uint8_t>(D3DCall::DrawVerticesUP)) {
    CopyDrawBytes(c, tracker, base);
  }
}

void FillResolve(CaptureState& s, Command& c, const TrackedCall& call, const uint8_t* base) {
  const PendingCall& p = s.pending;
  const Profile& profile = *s.setup.profile;
  c.kind = CommandKind::kResolve;
  c.arguments = p.arguments;
  c.float_argument = p.float_argument;
  const uint32_t flags = p.arguments[1];
  // Values 0 to 3 name a colour target and 4 to 7 mean depth. Flags of 0x304 therefore resolve
  // depth and also ask for the clear colour and the depth surface below.
  const uint32_t source = flags & 7;
  c.surfaces[0] =
      source <= 3 ? ColorTarget(s, base, call.device, source) : DepthTarget(s, base, call.device);
  if (const uint32_t texture = p.arguments[3]; texture != 0) {
    c.has_texture = true;
    ReadWords(base, texture + profile.layout.texture_fetch_constant, c.texture_fetch);
  }
  if (const uint32_t rect = p.arguments[2]; rect != 0) {
    c.has_source_rectangle = true;
    ReadWords(base, rect, c.source_rectangle);
  }
  if (const uint32_t point = p.arguments[4]; point != 0) {
    c.has_destination_point = true;
    ReadWords(base, point, c.destination_point);
  }
  // Writes are visited in order, so the last one wins. A zero destination info is passed over,
  // while a zero stencil value still replaces an earlier one.
  for (const RegisterWrite& w : call.packets->register_writes) {
    if (w.reg == kRbCopyDestInfo && w.value != 0) c.copy_destination_info = w.value;
    if (w.reg == kRbDepthClear) c.stencil_clear = w.value & 0xFF;
  }
  if ((flags & 0x100) != 0 && p.arguments[7] != 0) {
    c.has_color = true;
    ReadWords(base, p.arguments[7], c.color);
  }
  if ((flags & 0x200) != 0) c.surfaces[4] = DepthTarget(s, base, call.device);
  // Matched by return address. A profile whose caller is 0 accepts the resolve from any caller;
  // otherwise the caller's own return address must match too.
  c.scene_resolve =
      p.link == profile.scene_resolve_return &&
      (profile.scene_resolve_caller == 0 || profile.scene_resolve_caller == p.caller_return);
  c.call_site = p.link;
}

void FillBeginTiling(const PendingCall& p, Command& c, const uint8_t* base) {
  c.kind = CommandKind::kBeginTiling;
  // Keeps the game's full count, even though the extent below is measured from at most 32
  // rectangles.
  c.tile_count = p.arguments[2];
  const uint32_t rects = p.arguments[3];
  if (c.tile_count == 0 || rects == 0) return;
  const auto edge = [](uint32_t v) {
    // Read as signed, so a negative edge such as 0xFFFFFFF0 becomes 0 instead of a huge extent.
    return static_cast<uint32_t>(std::clamp(static_cast<int32_t>(v), 0, kLargestTileEdge));
  };
  const uint32_t n = std::min(c.tile_count, kMostTileRects);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = rects + 16 * i;
    // The extent is the largest third and fourth word over the 16-byte rectangles: tiles ending at
    // 640 and 1280 give 1280.
    c.tiled_extent[0] = std::max(c.tiled_extent[0], edge(guest::Word(base, at + 8)));
    c.tiled_extent[1] = std::max(c.tiled_extent[1], edge(guest::Word(base, at + 12)));
  }
}

// The last RB_SAMPLE_COUNT_ADDR the call wrote; a predicated write wins.
uint32_t SampleCountAddress(const CallPackets& packets) {
  const auto last = [](const std::vector<RegisterWrite>& writes, uint32_t& out) {
    for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
      if (it->reg == kRbSampleCountAddr) {
        out = it->value;
        return true;
      }
    }
    return false;
  };
  uint32_t address = 0;
  // The plain writes are searched only when no predicated one is found. With neither, the address
  // stays 0 and the query is not queued.
  if (!last(packets.predicated_constant_writes, address)) last(packets.register_writes, address);
  return address;
}

void FillPresent(CaptureState& s, Command& c, StateTracker& tracker, const uint8_t* base) {
  c.kind = CommandKind::kPresent;
  if (s.setup.present_with_swaps && s.setup.graphics_system != nullptr) {
    uint64_t issued = 0, executed = 0;
    s.setup.graphics_system->SwapCounts(issued, executed);
    // Keeps swap numbers strictly rising even when the issued count has not moved: after 10, an
    // issued count of 10 gives 11 and one of 13 gives 13.
    c.swap_count = std::max(issued, s.setup.last_swap_number + 1);
    s.setup.last_swap_number = c.swap_count;
  }
  // Changes made since the last draw go out with the present, so they are not held over to the
  // next frame's first draw.
  tracker.TakeChangeList(c.register_changes);
  if (const uint32_t parameter = s.pending.present_parameter; parameter != 0) {
    c.has_texture = true;
    ReadWords(base, parameter + s.setup.profile->layout.texture_fetch_constant, c.texture_fetch);
  }
}

}  // namespace

void SetUpCapture(const CaptureSetup& setup) {
  CaptureState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.setup = setup;
  // A null profile leaves the old layout in place, which does no harm because both hooks return
  // early without a profile.
  if (setup.profile != nullptr) s.surface_layout = SurfaceLayoutOf(*setup.profile);
  s.frame_commands = 0;
  s.pending = {};
}

void CaptureBeforeCall(uint8_t kind, const PPCContext& ctx, const uint8_t* base, bool nested) {
  CaptureState& s = State();
  if (s.setup.profile == nullptr) return;
  // Tested before `nested`, so a clear issued from inside another followed call is queued as well.
  if (kind == static_cast<uint8_t>(D3DCall::ClearF)) {
    QueueClear(s, ctx, base);
    return;
  }
  // A nested call must not replace the record its outer call still needs afterwards.
  if (nested) return;
  const D3DCall call = static_cast<D3DCall>(kind);
  const bool keeps = call == D3DCall::Resolve || call == D3DCall::BeginTiling ||
                     call == D3DCall::EndTiling || call == D3DCall::QueryIssue ||
                     call == D3DCall::Present || (D3DCallInfoOf(kind).flags & kDraw) != 0;
  if (!keeps) return;
  PendingCall& p = s.pending;
  // Clears fields that only some kinds set, so a draw does not inherit an earlier resolve's caller
  // or a present's parameter.
  p = {};
  p.kind = kind;
  p.arguments[0] = Low32(ctx.r3);
  for (uint32_t i = 1; i < 8; ++i)
    p.arguments[i] = Low32(ctx.r4_r31[i - 1]);
  p.float_argument = ctx.f[1];
  p.link = Low32(ctx.lr);
  if (call == D3DCall::Resolve && s.setup.profile->scene_resolve_caller != 0) {
    // The caller's frame: its back chain, whose saved link word lies 8 below.
    const uint32_t back_chain = guest::Word(base, Low32(ctx.r1));
    // The check keeps the subtraction from wrapping below address zero; a short back chain gives
    // 0.
    p.caller_return = back_chain >= 8 ? guest::Word(base, back_chain - 8) : 0;
  }
  if (call == D3DCall::Present) p.present_parameter = Low32(ctx.r4_r31[0]);
}

void CaptureAfterCall(const TrackedCall& call, StateTracker& tracker, const PPCContext&,
                      const uint8_t* base) {
  CaptureState& s = State();
  // A reported call of another kind, such as one made inside the kept call, is ignored and leaves
  // the record for the outer call.
  if (s.setup.profile == nullptr || call.kind != s.pending.kind) return;
  const D3DCall kind = static_cast<D3DCall>(call.kind);
  // Draws are handled ahead of the switch because several call kinds are draws and share one fill.
  if (call.is_draw) {
    Queue(s, [&](Command& c) { FillDraw(s, c, call, tracker, base); });
    return;
  }
  switch (kind) {
    case D3DCall::Resolve:
      Queue(s, [&](Command& c) { FillResolve(s, c, call, base); });
      break;
    case D3DCall::BeginTiling:
      Queue(s, [&](Command& c) { FillBeginTiling(s.pending, c, base); });
      break;
    case D3DCall::EndTiling:
      Queue(s, [&](Command& c) {
        c.kind = CommandKind::kEndTiling;
        c.view_flag = s.pending.arguments[3] != 0;
      });
      break;
    case D3DCall::QueryIssue: {
      if (!s.setup.queries_measured) break;
      const uint32_t address = SampleCountAddress(*call.packets);
      if (address == 0) break;
      Queue(s, [&](Command& c) {
        c.kind = CommandKind::kOcclusionQuery;
        c.arguments = s.pending.arguments;
        c.sample_count_address = address;
      });
      break;
    }
    case D3DCall::Present:
      Queue(s, [&](Command& c) { FillPresent(s, c, tracker, base); });
      break;
    default:
      break;
  }
}

void QueueFrameEnd(uint32_t frame) {
  CaptureState& s = State();
  Queue(s, [&](Command& c) {
    c.kind = CommandKind::kFrameEnd;
    c.frame = frame;
    // Read inside the fill, before `Queue` resets the count. The one added is the frame end
    // itself, so five earlier commands give 6.
    c.command_count = s.frame_commands + 1;
  });
}

void QueueWidenedView(bool flag) {
  Queue(State(), [&](Command& c) {
    c.kind = CommandKind::kWidenedView;
    c.view_flag = flag;
  });
}

void QueueBeginView(const float* matrix) {
  Queue(State(), [&](Command& c) {
    c.kind = CommandKind::kBeginView;
    c.has_matrix = matrix != nullptr;
    // The 16 floats are copied before this returns, so the caller may reuse its matrix at once.
    if (matrix != nullptr) std::copy(matrix, matrix + 16, c.matrix.begin());
  });
}

void QueueEndViewGeometry() {
  Queue(State(), [](Command& c) { c.kind = CommandKind::kEndViewGeometry; });
}

}  // namespace cindral::renderer
