// Counting and dumping the game's device calls.
#include "diagnostics/call_trace.h"

#include <bit>

#include <fmt/format.h>

#include "platform/crash_report.h"
#include "state/guest_reads.h"

namespace cindral::trace {

namespace {

// One stack per thread, its capacity kept between calls.
thread_local std::vector<PendingCall> t_pending;

// kAbsentOffset marks a field the profile does not have. Optional offsets are tested here before
// an address is formed, since adding the marker to an object address would read an unrelated word.
bool Present(uint32_t offset) {
  return offset != kAbsentOffset;
}

uint32_t Word(const uint8_t* base, uint32_t a) {
  return guest::Word(base, a);
}

uint32_t WordAt(const uint8_t* base, uint32_t object, uint32_t offset) {
  return Present(offset) ? Word(base, object + offset) : 0;
}

// The argument names of a kind, split at blanks.
std::vector<std::string_view> ArgumentNames(uint8_t kind) {
  // A name's position is also its index in PendingCall::args: "dev rect color" gives dev 0, rect
  // 1, color 2, which are r3, r4 and r5. The views point into the table's text, so nothing is
  // copied but the vector itself.
  std::vector<std::string_view> names;
  std::string_view s = kD3DCalls[kind].argument_names;
  while (!s.empty()) {
    const size_t blank = s.find(' ');
    names.push_back(s.substr(0, blank));
    if (blank == std::string_view::npos) {
      break;
    }
    s.remove_prefix(blank + 1);
  }
  return names;
}

// The argument named `name`; 0 when the kind has none.
uint32_t Argument(const PendingCall& call, std::string_view name) {
  // Only eight registers are captured, so names past the eighth are not looked up. A missing name
  // and a null argument both give 0, which KindDetail treats as nothing to describe.
  const std::vector<std::string_view> names = ArgumentNames(call.kind);
  for (size_t j = 0; j < names.size() && j < 8; ++j) {
    if (names[j] == name) {
      return call.args[j];
    }
  }
  return 0;
}

std::string RectText(const uint8_t* base, uint32_t rect) {
  return fmt::format(" [rect {} {} {} {}]", Word(base, rect), Word(base, rect + 4),
                     Word(base, rect + 8), Word(base, rect + 12));
}

std::string FetchWords(const Profile& p, const uint8_t* base, uint32_t object) {
  const uint32_t offset = p.layout.texture_fetch_constant;
  if (object == 0 || !Present(offset)) {
    return "";
  }
  return fmt::format(" [fetch1={:#x} fetch2={:#x}]", Word(base, object + offset + 4),
                     Word(base, object + offset + 8));
}

// AfterCall runs this once the call has returned, so the words shown are what the guest objects
// hold after it, while the addresses are the arguments as they were on entry. A null pointer adds
// no text.
std::string KindDetail(const Profile& p, const uint8_t* base, const PendingCall& call) {
  std::string out;
  switch (static_cast<D3DCall>(call.kind)) {
    case D3DCall::SetRenderTarget:
    case D3DCall::SetDepthStencilSurface:
      return DescribeSurface(p, base, Argument(call, "surface"));
    case D3DCall::ClearF: {
      if (const uint32_t rect = Argument(call, "rect")) {
        out += RectText(base, rect);
      }
      if (const uint32_t color = Argument(call, "color")) {
        // The guest words are raw float bits and are reinterpreted, not converted: 0x3F800000
        // prints as 1.
        out += fmt::format(" [color {} {} {} {}]", std::bit_cast<float>(Word(base, color)),
                           std::bit_cast<float>(Word(base, color + 4)),
                           std::bit_cast<float>(Word(base, color + 8)),
                           std::bit_cast<float>(Word(base, color + 12)));
      }
      return out;
    }
    case D3DCall::Resolve:
      if (const uint32_t rect = Argument(call, "srcRect")) {
        out += RectText(base, rect);
      }
      return out + FetchWords(p, base, Argument(call, "destTexture"));
    case D3DCall::BeginTiling: {
      const uint32_t rects = Argument(call, "tileRects");
      if (rects != 0) {
        // The count comes from the game, so it is capped at 8 to bound both the reads and the line
        // length. A rectangle is four words, so the third one starts at rects + 32.
        const uint32_t count = std::min(Argument(call, "count"), 8u);
        for (uint32_t i = 0; i < count; ++i) {
          out += RectText(base, rects + 16 * i);
        }
      }
      return out;
    }
    case D3DCall::EndTiling:
      return FetchWords(p, base, Argument(call, "destTexture"));
    case D3DCall::SetTexture:
    case D3DCall::TextureUnlock:
      return FetchWords(p, base, Argument(call, "texture"));
    case D3DCall::VertexBufferLock:
    case D3DCall::VertexBufferUnlock:
    case D3DCall::IndexBufferLock:
    case D3DCall::IndexBufferUnlock: {
      const uint32_t buffer = Argument(call, "buffer");
      if (buffer == 0 || !Present(p.layout.buffer_base_word) ||
          !Present(p.layout.buffer_size_word)) {
        return "";
      }
      return fmt::format(" [base={:#x} size={:#x}]", Word(base, buffer + p.layout.buffer_base_word),
                         Word(base, buffer + p.layout.buffer_size_word));
    }
    default:
      return "";
  }
}

// The draw state the device holds before a draw.
std::string DrawState(const Profile& p, const uint8_t* base, uint32_t device) {
  // BeforeCall takes this text ahead of the call and keeps it in the record, because the draw
  // itself may change the device's state.
  const DeviceObjects& o = p.objects;
  std::string out =
      fmt::format("vs={:#x} ps={:#x} decl={:#x} ib={:#x} rt0={:#x} ds={:#x}",
                  WordAt(base, device, o.vertex_shader), WordAt(base, device, o.pixel_shader),
                  WordAt(base, device, o.vertex_declaration), WordAt(base, device, o.index_buffer),
                  WordAt(base, device, o.render_targets), WordAt(base, device, o.depth_stencil));
  for (const RegisterRange& range : p.register_ranges) {
    // Only a range that starts exactly at 0x2000 is used. Its registers lie one word apart in the
    // device object, so the surface, color and depth values are at offsets 0, 4 and 8.
    if (range.count != 0 && range.first_register == 0x2000) {
      const uint32_t a = device + range.device_offset;
      out += fmt::format(" surface={:#x} color={:#x} depth={:#x}", Word(base, a), Word(base, a + 4),
                         Word(base, a + 8));
    }
  }
  if (Present(o.predication)) {
    out += fmt::format(" pred={:#x}", Word(base, device + o.predication));
  }
  if (Present(o.flags_word)) {
    out += fmt::format(" flags={:#010x}", Word(base, device + o.flags_word));
  }
  return out;
}

}  // namespace

std::string DescribeSurface(const Profile& p, const uint8_t* base, uint32_t surface) {
  const ObjectLayout& l = p.layout;
  if (surface == 0 || !Present(l.surface_info_word) || !Present(l.target_info_word)) {
    return "";
  }
  std::string size;
  if (Present(l.size_word)) {
    const uint32_t w = Word(base, surface + l.size_word);
    const auto field = [w](uint8_t shift, uint8_t bits) {
      // A shift by 32 is undefined for a 32-bit value, so a full-width field gets its mask
      // directly. The fields store the size minus one: with 15 bits the mask is 0x7FFF, and a
      // stored 1279 gives 1280.
      const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
      return ((w >> shift) & mask) + 1;
    };
    size = fmt::format(" {}x{}", field(l.width_shift, l.width_bits),
                       field(l.height_shift, l.height_bits));
  }
  return fmt::format(" [surface info={:#x} color/depth info={:#x}{}]",
                     Word(base, surface + l.surface_info_word),
                     Word(base, surface + l.target_info_word), size);
}

void BeforeCall(CallTrace& trace, uint8_t kind, const PPCContext& ctx, const uint8_t* base,
                bool nested, bool other_thread) {
  // Another thread takes precedence over nesting, so a nested call there lands in row 2 as well.
  // Each call is counted in exactly one row.
  const size_t row = other_thread ? 2 : nested ? 1 : 0;
  trace.counts[row][kind].fetch_add(1, std::memory_order_relaxed);

  // The record is pushed even when no dump is running, because AfterCall pops one for each call.
  // Skipping it here would hand an outer call's record to an inner one.
  PendingCall& call = t_pending.emplace_back();
  call.kind = kind;
  call.args[0] = static_cast<uint32_t>(ctx.r3);
  for (size_t j = 1; j < 8; ++j) {
    call.args[j] = static_cast<uint32_t>(ctx.r4_r31[j - 1]);
  }
  call.f1 = ctx.f[1];
  call.return_address = static_cast<uint32_t>(ctx.lr);
  // On entry r1 still points at the caller's frame, whose first word leads to the frame before it.
  // The caller's own return address lies 8 bytes below that: a back chain of 0x7000F100 is read at
  // 0x7000F0F8. Values under 8 would wrap around, so they give 0.
  const uint32_t back_chain = Word(base, static_cast<uint32_t>(ctx.r1));
  call.caller_return_address = back_chain >= 8 ? Word(base, back_chain - 8) : 0;
  call.other_thread = other_thread;
  call.command_start = 0;
  call.detail.clear();

  const D3DCallInfo& info = kD3DCalls[kind];
  // Without a device as first argument, args[0] is some other object. Going on would record it as
  // the current device and read device fields from it.
  if (info.device_first == 0) {
    return;
  }
  const uint32_t device = call.args[0];
  // The exchange stores the new pointer and fetches the old one in one step, even with several
  // threads calling. An old value of 0 means this is the first device seen, which is not a change.
  const uint32_t previous = trace.last_device.exchange(device);
  if (previous != 0 && previous != device) {
    trace.device_changed = true;
  }
  if (trace.frames_remaining.load() <= 0) {
    return;
  }
  const Profile& p = trace.profile;
  if (Present(p.device.command_buffer_write)) {
    call.command_start = Word(base, device + p.device.command_buffer_write);
  }
  if (info.flags & kDraw) {
    call.detail = DrawState(p, base, device);
  }
}

void AfterCall(CallTrace& trace, uint8_t kind, const PPCContext& ctx, const uint8_t* base) {
  (void)kind;
  if (t_pending.empty()) {
    return;
  }
  // The pop comes before the dump check so that the stack stays in step when a dump starts or ends
  // while a call is in progress.
  PendingCall call = std::move(t_pending.back());
  t_pending.pop_back();
  if (trace.frames_remaining.load() <= 0) {
    return;
  }
  const Profile& p = trace.profile;

  std::string args;
  const std::vector<std::string_view> names = ArgumentNames(call.kind);
  for (size_t j = 0; j < names.size() && j < 8; ++j) {
    if (names[j] == "dev") {
      continue;
    }
    if (!args.empty()) {
      args += ' ';
    }
    // A leading dot marks a float argument, printed from f1 without the dot. It still takes up a
    // position, so the names after it keep their register index.
    if (names[j].starts_with('.')) {
      args += fmt::format("{}={}", names[j].substr(1), call.f1);
    } else {
      args += fmt::format("{}={:#x}", names[j], call.args[j]);
    }
  }
  // This call's record is already popped, so the stack size is its nesting depth: an outermost
  // call is not indented, one inside it gets two blanks. Inner calls finish first and therefore
  // appear above the call that made them.
  std::string line = fmt::format("{}{} {}", std::string(2 * t_pending.size(), ' '),
                                 kD3DCalls[call.kind].name, args);
  line += KindDetail(p, base, call);
  if (!call.detail.empty()) {
    line += " | ";
    line += call.detail;
  }
  line += fmt::format(" -> {:#x} from {:#x} < {:#x}", static_cast<uint32_t>(ctx.r3),
                      call.return_address, call.caller_return_address);
  // A start of 0 means none was recorded, for instance because the dump began while this call was
  // running. Otherwise args[0] is the device, and its write pointer is read again to show how far
  // the call moved it.
  if (call.command_start != 0 && Present(p.device.command_buffer_write)) {
    line += fmt::format(" cb {:#x}..{:#x}", call.command_start,
                        Word(base, call.args[0] + p.device.command_buffer_write));
  }
  if (call.other_thread) {
    line += fmt::format(" thread={}", platform::CurrentThreadId());
  }
  // The number is taken under the same lock as the append, so numbers and line order agree across
  // threads.
  std::lock_guard lock(trace.lines_mutex);
  const int32_t n = trace.sequence++;
  trace.lines.push_back(fmt::format("#{} {}", n, line));
}

void OnFrameEnd(CallTrace& trace, uint32_t frame, const LogLine& log) {
  std::array<std::array<uint32_t, kD3DCallCount>, kCountRows> counts;
  for (size_t row = 0; row < kCountRows; ++row) {
    for (size_t kind = 0; kind < kD3DCallCount; ++kind) {
      // Reading and clearing in one step loses no call: one made on another thread meanwhile
      // counts for this frame or the next.
      counts[row][kind] = trace.counts[row][kind].exchange(0);
    }
  }
  const int32_t remaining = trace.frames_remaining.load();
  const Settings& s = trace.settings;
  if (remaining > 0 || (s.interval > 0 && frame % static_cast<uint32_t>(s.interval) == 0)) {
    std::string text;
    for (size_t kind = 0; kind < kD3DCallCount; ++kind) {
      if (counts[0][kind] == 0 && counts[1][kind] == 0 && counts[2][kind] == 0) {
        continue;
      }
      // With 12 outermost, 3 nested and 1 other-thread call this reads NAME=12+3i+1t. The first
      // number is printed even when it is 0.
      text += fmt::format(" {}={}", kD3DCalls[kind].name, counts[0][kind]);
      if (counts[1][kind] != 0) {
        text += fmt::format("+{}i", counts[1][kind]);
      }
      if (counts[2][kind] != 0) {
        text += fmt::format("+{}t", counts[2][kind]);
      }
    }
    log(false, fmt::format("[cindral] trace frame {} (engine+internal(i)+other threads(t)):{}",
                           frame, text));
  }
  if (trace.device_changed.exchange(false)) {
    log(true, fmt::format("[cindral] trace: the device pointer changed, now {:#x}",
                          trace.last_device.load()));
  }
  if (remaining > 0) {
    std::vector<std::string> lines;
    {
      std::lock_guard lock(trace.lines_mutex);
      // The lines are taken out under the lock but logged after it is released, so other threads
      // finishing calls do not wait for the log.
      lines.swap(trace.lines);
    }
    for (const std::string& line : lines) {
      log(false, fmt::format("[cindral] {}", line));
    }
    log(false,
        fmt::format("[cindral] trace: end of dumped frame {} ({} calls)", frame, lines.size()));
    trace.frames_remaining.fetch_sub(1);
  }
  const bool requested = trace.dump_request.exchange(false);
  // This runs after the count was lowered, so a new dump can follow directly on one that ends
  // here. A request made while more frames are still due is used up without effect. The test is
  // against frame + 1 because recording starts with the next frame: dump_at 100 is picked up at
  // the end of frame 99, and with dump_frames 3 the log says 100..102.
  if ((requested || (s.dump_at > 0 && static_cast<uint32_t>(s.dump_at) == frame + 1)) &&
      trace.frames_remaining.load() <= 0) {
    const int32_t m = std::max(s.dump_frames, 1);
    {
      std::lock_guard lock(trace.lines_mutex);
      trace.sequence = 0;
    }
    log(false,
        fmt::format("[cindral] trace: dumping frames {}..{} (device {:#x}, render thread {})",
                    frame + 1, frame + static_cast<uint32_t>(m), trace.last_device.load(),
                    platform::CurrentThreadId()));
    // Set last, since from here on calls on other threads add lines, and these must be numbered
    // from the restarted sequence.
    trace.frames_remaining = m;
  }
}

}  // namespace cindral::trace
