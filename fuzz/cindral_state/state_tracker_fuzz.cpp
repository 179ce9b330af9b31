// Fuzzes the state tracker as the hooks drive it: a run of device calls
// over a guest device object laid out as the game's profile says, with the
// packets each call writes into the command buffer.  The input is a list of
// steps, each a byte that names it and its operands:
//   0  write a word of the device object (its register copies, dirty masks,
//      object pointers, the command buffer's write position)
//   1  write a word of guest memory near the command buffer (microcode,
//      constants, indirect buffers, the objects the device points to)
//   2  begin a device call (its kind), nested inside the open ones
//   3  end the innermost open call
//   4  append packet words at the write position, as a call does (with
//      indirect buffers kept short, see KeepIndirectBuffersShort)
//   5  move the write position anywhere
//   6  take a committed inline draw
//   7  turn the register file, the change list and empty-call skipping on
//      or off, and take the change list
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cindral/d3d_calls.h"
#include "guest_space.h"
#include "state/state_tracker.h"
#include "tamba_app/game_profile.h"

namespace {

constexpr uint32_t kDevice = 0x40000000;
constexpr uint32_t kDeviceBytes = 0x3600;
constexpr uint32_t kCommandBuffer = 0xA0200000;
constexpr uint32_t kNear = 0xA0000000;  // memory steps write [kNear, kNear + 1 MiB)
constexpr size_t kMostSteps = 512;
constexpr size_t kDeepest = 4;
constexpr uint32_t kCallKinds = 39;

// What a reported call carries must be whole.
void Look(const cindral::TrackedCall* call, const cindral::StateTracker& tracker) {
  if (call == nullptr) return;
  if (call->packets == nullptr) std::abort();
  for (const cindral::ProgramLoad& load : call->packets->program_loads) {
    if (load.copy_offset != cindral::ProgramLoad::kNotCopied &&
        uint64_t{load.copy_offset} + load.word_count > call->packets->copied_microcode.size()) {
      std::abort();
    }
  }
  for (const cindral::StateTracker::Program* p :
       {tracker.vertex_program(), tracker.pixel_program()}) {
    if (p != nullptr && !p->microcode.empty()) {
      volatile uint32_t last = p->microcode.back();
      (void)last;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::GuestSpace space;
  const cindral::Profile& profile = tamba::GameProfile();
  const uint32_t write_position = kDevice + profile.device.command_buffer_write;
  const auto position = [&] {
    const uint8_t* host = space.base() + write_position;
    return platform::LoadBE<uint32_t>(host);
  };

  cindral::StateTracker tracker(profile);
  space.Store(write_position, kCommandBuffer - 4);
  std::vector<uint8_t> open;  // kinds of the open calls, outermost first
  std::vector<uint32_t> changes;
  fuzzing::InputReader in{data, size};

  for (size_t step = 0; step < kMostSteps && !in.done(); ++step) {
    switch (in.Byte() & 7) {
      case 0: {
        const uint32_t offset = (in.Half() % kDeviceBytes) & ~3u;
        space.Store(kDevice + offset, in.Word());
        break;
      }
      case 1:
        space.Store(kNear + 4 * ((uint32_t{in.Byte()} << 16 | in.Half()) & 0x3FFFF), in.Word());
        break;
      case 2: {
        if (open.size() >= kDeepest) break;
        const uint8_t kind = static_cast<uint8_t>(in.Byte() % kCallKinds);
        tracker.BeforeCall(kind, kDevice, space.base(), !open.empty());
        open.push_back(kind);
        break;
      }
      case 3: {
        if (open.empty()) break;
        const uint8_t kind = open.back();
        open.pop_back();
        Look(tracker.AfterCall(kind, space.base(), !open.empty()), tracker);
        break;
      }
      case 4: {
        const uint32_t n = in.Byte();
        uint32_t words[255];
        uint32_t count = 0;
        for (; count < n && !in.done(); ++count)
          words[count] = in.Word();
        fuzzing::KeepIndirectBuffersShort(words, count);
        uint32_t at = position() + 4;
        for (uint32_t i = 0; i < count; ++i, at += 4)
          space.Store(at, words[i]);
        space.Store(write_position, at - 4);
        break;
      }
      case 5:
        space.Store(write_position, in.Word());
        break;
      case 6:
        Look(tracker.TakeCommittedInlineDraw(space.base()), tracker);
        break;
      default: {
        const uint8_t switches = in.Byte();
        tracker.set_register_file_on((switches & 1) != 0);
        tracker.set_change_list_on((switches & 2) != 0);
        tracker.set_skip_empty((switches & 4) != 0);
        changes.clear();
        tracker.TakeChangeList(changes);
        break;
      }
    }
  }
  while (!open.empty()) {
    const uint8_t kind = open.back();
    open.pop_back();
    Look(tracker.AfterCall(kind, space.base(), !open.empty()), tracker);
  }
  space.Reset();
  return 0;
}
