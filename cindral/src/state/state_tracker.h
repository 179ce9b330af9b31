// The state tracker: rebuilds on the CPU the Xenos register state each
// followed guest Direct3D call leaves behind, from the guest device object
// and the PM4 packets the call wrote, without waiting for the GPU.
//
// [SECTION] Programs and tracked calls
// [SECTION] Change lists
// [SECTION] Device layout check
// [SECTION] StateTracker
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "duv/graphics/register_file.h"
#include "state/packet_walk.h"

namespace cindral {

struct Profile;

// [SECTION] Programs and tracked calls

// A guest shader program, one per distinct microcode; never changed once made.
struct ShaderProgram {
  uint32_t guest_address = 0;
  std::vector<uint32_t> microcode;  // guest byte order
  uint64_t hash = 0;                // XXH3-64 of the microcode bytes as in guest memory
  uint8_t kind = 0;                 // the D3DCall during which it was first seen
  uint32_t packet_address = 0;      // of the load packet
  bool immediate = false;           // loaded with IM_LOAD_IMMEDIATE
};

// What a followed call did, as the observer and the capture read it.
struct TrackedCall {
  uint8_t kind = 0;  // D3DCall
  bool is_draw = false;
  uint32_t device = 0;
  uint32_t packets_begin = 0;  // physical span the call wrote
  uint32_t packets_end = 0;
  const CallPackets* packets = nullptr;
};

// [SECTION] Change lists
// Runs of `header, first register, values...`; the header's low 24 bits
// count the values, its high bits say their byte order.
inline constexpr uint32_t kChangeCountMask = 0xFFFFFF;
inline constexpr uint32_t kChangeGuestOrder = 0x1000000;  // copied from the device
inline constexpr uint32_t kChangeHostOrder = 0x2000000;   // from packets

// Applies `count` change-list words to an array of 0x5003 register values.
void CopyCapturedRegisters(const uint32_t* changes, size_t count, uint32_t* registers);

// [SECTION] Device layout check
// False, with a warning naming what is missing, when the profile's device
// layout lacks an offset (or has a slot-0 bit outside 31..63).
bool DeviceLayoutComplete(const Profile& profile, std::string_view part);

// [SECTION] StateTracker
// Not thread-safe: used from the hooks on the thread making the followed
// device calls.
class StateTracker {
 public:
  using Program = ShaderProgram;
  static constexpr uint32_t kRegisterCount = duv::graphics::RegisterFile::kRegisterCount;
  static constexpr uint32_t kNoRun = ~0u;

  explicit StateTracker(const Profile& profile);
  ~StateTracker();
  StateTracker(const StateTracker&) = delete;
  StateTracker& operator=(const StateTracker&) = delete;

  // Around every call the hooks follow.  AfterCall returns the call for an
  // outermost followed call worth reporting, else null.
  void BeforeCall(uint8_t kind, uint32_t device, const uint8_t* base, bool nested);
  const TrackedCall* AfterCall(uint8_t kind, const uint8_t* base, bool nested);
  // An inline draw committed since the last outermost device call, as an
  // EndVertices draw; null when there is none.
  const TrackedCall* TakeCommittedInlineDraw(const uint8_t* base);

  // The register file (host order), kept only while its switch is on.
  const uint32_t* Registers() const { return register_file_->values; }
  // The last value the current call's packets wrote to `reg`.
  bool ConstantOf(uint32_t reg, uint32_t& value) const;

  const Program* vertex_program() const { return current_[0]; }
  const Program* pixel_program() const { return current_[1]; }
  // Every register in guest byte order.
  const uint32_t* shadow() const { return shadow_.get(); }
  const std::vector<uint32_t>& change_list() const { return changes_; }

  // Moves the change list into `into` (which should be empty) and starts a
  // new one, keeping room for twice the list just taken.
  void TakeChangeList(std::vector<uint32_t>& into);

  // The hash programs are keyed by: XXH3-64 unless a test needs collisions.
  using ProgramHash = uint64_t (*)(const void* data, size_t size);
  void set_program_hash(ProgramHash hash) { program_hash_ = hash; }

  void set_register_file_on(bool on) { register_file_on_ = on; }
  void set_change_list_on(bool on) { change_list_on_ = on; }
  void set_skip_empty(bool on) { skip_empty_ = on; }

 private:
  struct CallRecord {
    bool followed = false;
    bool segment = false;
    bool is_draw = false;
    uint32_t device = 0;
    uint32_t start = 0;
    uint32_t walked = 0;
    uint64_t vs_dirty = 0, ps_dirty = 0, fetch_dirty = 0;
  };
  struct MirroredRun {
    uint32_t first;
    uint32_t device_offset;
    uint32_t count;
  };

  uint32_t WritePosition(const uint8_t* base, uint32_t device) const;
  void RebuildState(const CallRecord& record, const uint8_t* base, uint8_t kind, bool draw);
  void Apply(uint32_t reg, uint32_t value);
  void Mirror(uint32_t first, uint32_t count, const uint8_t* base, uint32_t address);
  void ApplyFetchWrite(uint32_t reg, uint32_t value, bool draw, const uint8_t* base,
                       uint32_t device);
  void UseProgram(const ProgramLoad& load, const uint8_t* base, uint8_t kind);
  bool FetchSlotDirty(uint64_t mask, uint32_t slot) const;
  static uint64_t Xxh3Of(const void* data, size_t size);

  const Profile* profile_;
  std::unique_ptr<duv::graphics::RegisterFile> register_file_;
  std::vector<CallRecord> calls_;
  bool primed_ = false;
  std::vector<MirroredRun> mirrored_runs_;
  std::array<uint64_t, 3> fetch_pending_{};
  std::array<uint32_t, 192> fetch_pending_values_{};
  std::unique_ptr<uint32_t[]> shadow_;
  std::vector<uint32_t> changes_;
  uint32_t extendable_run_ = kNoRun;
  size_t applied_ = 0;
  bool register_file_on_ = false;
  bool change_list_on_ = true;
  bool skip_empty_ = false;
  std::array<const Program*, 2> current_{};
  std::unordered_map<uint64_t, std::shared_ptr<Program>> programs_;
  std::vector<std::shared_ptr<Program>> retired_;
  std::array<const Program*, 256> front_cache_{};
  uint32_t last_device_ = 0;
  bool inline_pending_ = false;
  uint64_t inline_vs_dirty_ = 0, inline_ps_dirty_ = 0, inline_fetch_dirty_ = 0;
  uint32_t inline_device_ = 0;
  uint32_t inline_marker_ = 0;
  CallPackets packets_;
  TrackedCall tracked_;
  std::vector<uint32_t> scratch_;  // microcode read from guest memory
  ProgramHash program_hash_ = &Xxh3Of;
};

}  // namespace cindral
