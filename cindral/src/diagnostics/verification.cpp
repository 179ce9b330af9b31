// The verification's frames, the calls it captures and the packets it admits.
#include "diagnostics/verification.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "duv/graphics/register_file.h"

namespace cindral::observer {

namespace reg = duv::graphics::reg;

// Counts every mismatch of a key but keeps the two values and the draw id of the first. The map's
// operator creates a zeroed entry, so a count of 0 marks a key not seen before.
void MismatchTable::Note(uint32_t key, uint32_t cpu, uint32_t gpu, uint32_t draw_id) {
  Mismatch& m = entries[key];
  if (m.count == 0) {
    m.cpu = cpu;
    m.gpu = gpu;
    m.draw_id = draw_id;
  }
  ++m.count;
}

// Assigns a fresh record, so a field added to the struct is reset too unless it is saved here. The
// callers hold the mutex.
void Clear(Verification& v) {
  const State state = v.state;
  const uint32_t first = v.first_frame;
  const uint32_t last = v.last_frame;
  const uint32_t current = v.current_frame;
  v = Verification{};
  v.state = state;
  v.first_frame = first;
  v.last_frame = last;
  v.current_frame = current;
}

void OnFrameEnd(Verifier& verifier, uint32_t frame, const Settings& settings,
                const ObserverSwitch& observer, const LogLine& log) {
  Verification& v = verifier.data;
  State state;
  uint32_t last;
  {
    std::lock_guard lock(verifier.mutex);
    v.current_frame = frame + 1;
    // The end of the last frame closes the capture. With frames 101 to 103 the report comes at the
    // end of frame 111; until then OnCall turns calls away while OnGpuDraw still takes packets, so
    // the command processor can catch up.
    if (v.state == State::kCapturing && frame >= v.last_frame) {
      v.state = State::kWaiting;
      return;
    }
    state = v.state;
    last = v.last_frame;
  }
  if (state == State::kWaiting) {
    if (frame < last + kReportDelayFrames) {
      return;
    }
    // The switch runs before the lock is taken, because OnGpuDraw locks the same mutex.
    observer(false);
    std::lock_guard lock(verifier.mutex);
    for (const std::string& line : Report(v)) {
      log(false, fmt::format("[cindral] verify: {}", line));
    }
    Clear(v);
    v.state = State::kIdle;
    return;
  }
  if (state != State::kIdle) {
    return;
  }
  // Reached in the idle state alone, so a request made during a verification stays set and starts
  // the next one.
  const bool requested = verifier.request.exchange(false);
  // The setting names the first captured frame: 100 starts the capture at the end of frame 99.
  if (!requested && !(settings.at > 0 && static_cast<uint32_t>(settings.at) == frame + 1)) {
    return;
  }
  const uint32_t n = static_cast<uint32_t>(std::max(settings.frames, 1));
  uint32_t first;
  {
    std::lock_guard lock(verifier.mutex);
    Clear(v);
    // With frame 100 ended and 3 frames asked for, this gives 101 and 103.
    v.first_frame = first = frame + 1;
    v.last_frame = last = frame + n;
    v.state = State::kCapturing;
  }
  if (observer(true)) {
    log(false, fmt::format("[cindral] verify: capturing frames {}..{}", first, last));
  } else {
    log(true, "[cindral] verify: the graphics system has no draw observer (SDK patch missing?)");
    std::lock_guard lock(verifier.mutex);
    v.state = State::kIdle;
  }
}

void Shutdown(Verifier& verifier, const ObserverSwitch& observer) {
  bool installed;
  {
    std::lock_guard lock(verifier.mutex);
    installed = verifier.data.state != State::kIdle;
  }
  if (installed) {
    observer(false);
  }
  std::lock_guard lock(verifier.mutex);
  Clear(verifier.data);
  verifier.data.state = State::kIdle;
}

void OnCall(Verifier& verifier, const CallCapture& call) {
  std::lock_guard lock(verifier.mutex);
  Verification& v = verifier.data;
  if (v.state != State::kCapturing) {
    return;
  }
  ++v.calls_seen;
  v.calls_not_fully_read += call.packets_not_fully_read ? 1 : 0;
  v.indirect_buffers += call.indirect_buffers;
  v.literal_vec4_loads += call.loaded_constant_words / 4;
  v.spans.push_back({call.command_start, call.command_end, call.kind});

  // A span that wrapped or is implausibly long counts from 16 KiB before
  // its end.
  uint32_t e;
  // A span from 0x9F00 to 0x8100 has wrapped and counts from 0x4100; an end below 0x4000 counts
  // from 0.
  if (call.command_end >= call.command_start && call.command_end - call.command_start <= 0x10000) {
    e = call.command_start;
  } else {
    e = call.command_end >= 0x4000 ? call.command_end - 0x4000 : 0;
  }
  // A gap under 64 KiB joins the span to the last range, and addresses in the gap then count as
  // inside it. A start below the last range's end, as after the ring wraps, opens a new range.
  if (!v.ranges.empty() && e >= v.ranges.back().high && e - v.ranges.back().high < 0x10000) {
    v.ranges.back().high = call.command_end;
  } else {
    v.ranges.push_back({e, call.command_end});
  }
  // The window reaches 8 MiB beyond the captured spans on both sides, clamped at 0 below.
  v.window_low = std::min(v.window_low, e >= 0x800000 ? e - 0x800000 : 0);
  v.window_high = std::max(v.window_high, call.command_end + 0x800000);

  if (!call.draws || call.registers == nullptr) {
    return;
  }
  auto d = std::make_unique<CapturedDraw>();
  d->kind = call.kind;
  // The values follow one another in the order of the ranges, so an entry's place depends on that
  // order.
  for (const RegisterRange& range : verifier.register_ranges) {
    for (uint32_t i = 0; i < range.count; ++i) {
      d->render_state.push_back(call.registers[range.first_register + i]);
    }
  }
  std::memcpy(d->fetch_constants.data(), call.registers + reg::kShaderConstantFetch00,
              sizeof(d->fetch_constants));
  std::memcpy(d->float_constants.data(), call.registers + reg::kShaderConstant000X,
              sizeof(d->float_constants));
  std::memcpy(d->bool_loop_constants.data(), call.registers + reg::kShaderConstantBool000,
              sizeof(d->bool_loop_constants));
  d->program_hashes = call.program_hashes;
  d->program_inline = call.program_inline;
  d->id = v.next_draw_id++;
  d->frame = v.current_frame;
  d->command_start = call.command_start;
  d->command_end = call.command_end;
  d->packets_not_fully_read = call.packets_not_fully_read;
  // Keyed by the command end; a later draw with the same end replaces the earlier one.
  v.draws[call.command_end] = std::move(d);
}

namespace {

PacketNote NoteOf(const duv::system::ObservedDraw& draw, uint32_t last_matched) {
  const uint32_t* r = draw.registers;
  return {draw.packet_address,     r[reg::kVgtDrawInitiator], r[reg::kRbSurfaceInfo],
          r[reg::kRbColorInfo],    r[reg::kRbDepthInfo],      r[0x2208],
          draw.vertex_shader_hash, draw.pixel_shader_hash,    last_matched};
}

}  // namespace

void OnGpuDraw(Verifier& verifier, const duv::system::ObservedDraw& draw) {
  std::lock_guard lock(verifier.mutex);
  Verification& v = verifier.data;
  if (v.state == State::kIdle) {
    return;
  }
  const uint32_t a = draw.packet_address;
  // Before the first call the window is empty, low above high, and every packet falls outside it.
  if (a < v.window_low || a >= v.window_high) {
    if (v.phase == GpuPhase::kInside) {
      v.outside_ring.push_back(NoteOf(draw, v.last_matched));
    }
    return;
  }
  const bool in_range = std::any_of(v.ranges.begin(), v.ranges.end(), [a](const CommandRange& r) {
    return r.low <= a && a < r.high;
  });
  // The phase moves one way, from before to inside to after. The first packet in a range opens the
  // inside phase, and the first one out of range closes it for the rest of the verification.
  switch (v.phase) {
    case GpuPhase::kAfter:
      ++v.packets_after;
      return;
    case GpuPhase::kInside:
      if (!in_range) {
        v.phase = GpuPhase::kAfter;
        ++v.packets_after;
        return;
      }
      break;
    case GpuPhase::kBefore:
      if (!in_range) {
        ++v.packets_before;
        return;
      }
      v.phase = GpuPhase::kInside;
      break;
  }
  ++v.packets_verified;
  v.last_matched = a;
  PairAndCompare(v, verifier.register_ranges, draw);
}

}  // namespace cindral::observer
