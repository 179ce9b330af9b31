// Resolved textures: host copies of what guest resolves wrote, kept under
// the destination's guest address while the guest leaves that memory alone.
//
// [SECTION] Targets
// [SECTION] The map, its watches and its trimming
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "gfx/device.h"
#include "targets/render_targets.h"

namespace duv::memory {
class Memory;
}

namespace cindral {

class GuestMemory;

// [SECTION] Targets
struct ResolveKey {
  uint32_t address, format, width, height, slices;
  uint8_t cube, shadow, native;
  auto Tie() const {
    return std::tie(address, format, width, height, slices, cube, shadow, native);
  }
  bool operator<(const ResolveKey& o) const { return Tie() < o.Tie(); }
};

struct ResolveTarget {
  std::shared_ptr<gfx::Texture> texture;
  std::unique_ptr<gfx::TextureView> fetch_view;  // 2D view of slice 0; null for cubes
  uint32_t host_width = 0, host_height = 0;
  uint32_t slices = 1;
  uint32_t guest_width = 0, guest_height = 0, guest_format = 0;
  float scale[2] = {1, 1};
  uint8_t shadow = 0, native = 0;
  gfx::TextureFormat host_format = gfx::TextureFormat::UNKNOWN;
  uint8_t cube = 0;
  uint32_t guest_address = 0, guest_length = 0;
  uint8_t invalidated = 0, watched = 0;
  uint64_t resolve_sequence = 0;
  uint64_t last_use_frame = 0;
  uint64_t last_resolve_frame = 0;
  uint64_t guest_hash = 0;
  uint8_t words_requested = 0;
  uint8_t packed_ready = 0;
  uint8_t sampled_as_color = 0;  // a fetch read this depth target as colour
  gfx::TextureView* default_view = nullptr;
  std::vector<std::unique_ptr<gfx::TextureView>> slice_views;
  std::shared_ptr<gfx::Texture> packed;
  gfx::TextureView* packed_view = nullptr;
  std::vector<std::unique_ptr<gfx::TextureView>> packed_slice_views;

  // Render-target view of one slice, made on first use.
  gfx::TextureView* SliceView(uint32_t slice);
  gfx::TextureView* PackedSliceView(gfx::Device& device, uint32_t slice);
};

// A guest texture format whose blocks are one row high can hold a resolve.
bool CanHoldResolve(uint32_t guest_texture_format);

// [SECTION] The map, its watches and its trimming
class ResolvedTextures {
 public:
  ResolvedTextures() = default;
  ~ResolvedTextures();
  ResolvedTextures(const ResolvedTextures&) = delete;
  ResolvedTextures& operator=(const ResolvedTextures&) = delete;

  void Initialize(gfx::Device* device, const float normal_scale[2], const float shadow_scale[2]);

  ResolveTarget* GetOrCreate(uint32_t address, uint32_t format, uint32_t width, uint32_t height,
                             uint32_t slices, bool cube, bool shadow, bool native);
  ResolveTarget* Find(uint32_t address, uint32_t format, uint32_t width, uint32_t height,
                      uint32_t slices, bool cube, bool shadow, bool native);
  void NoteResolveWritten(ResolveTarget& target, uint32_t length);
  ResolveTarget* NewestAt(uint32_t address);
  ResolveTarget* NewestOfKindAt(uint32_t address, bool cube);
  void ApplyInvalidations();
  void NoteGuestRead(uint32_t address);
  // Connects the invalidation callback to guest memory (null disconnects).
  void WatchGuestMemory(duv::memory::Memory* memory);
  // The guest memory mirror (null: none) that treats every range a resolve
  // wrote, and a kept target's range, as rewritten.
  void SetMirror(GuestMemory* mirror) { mirror_ = mirror; }
  TrimResult EndFrame(uint64_t unused_frames, uint64_t budget_bytes);
  uint64_t MemoryBytes() const;

  struct InvalidRange {
    uint32_t first, last;
    uint8_t cpu;
  };
  // The runtime's callback: queues the range; returns (0, 0xFFFFFFFF).
  static std::pair<uint32_t, uint32_t> OnInvalidation(void* self, uint32_t start, uint32_t length,
                                                      bool exact);

  gfx::Device* device = nullptr;
  float normal_scale[2] = {1, 1}, shadow_scale[2] = {1, 1};
  std::map<ResolveKey, ResolveTarget> targets;
  uint64_t resolve_counter = 0;
  uint64_t change_counter = 0;
  uint64_t frame = 0;
  uint32_t invalidated_count = 0, invalidations_logged = 0, kept_count = 0, kept_logged = 0;
  struct ReadNote {
    uint32_t width, height, format;
    uint64_t last_resolve_frame, event_frame;
    uint8_t freed, logged;
  };
  std::map<uint32_t, ReadNote> read_notes;
  uint32_t guest_reads = 0, reads_logged = 0;

  // Queued ranges (for tests and statistics; guarded by the mutex).
  std::vector<InvalidRange> PendingRanges();

 private:
  ResolveTarget* Newest(uint32_t address, int cube);
  void Rearm(const ResolveTarget& target);
  uint64_t HashGuest(const ResolveTarget& target) const;
  void Invalidate(ResolveTarget& target, const InvalidRange& range, const char* reason);

  duv::memory::Memory* memory_ = nullptr;
  GuestMemory* mirror_ = nullptr;
  void* callback_handle_ = nullptr;
  std::mutex mutex_;
  std::vector<InvalidRange> pending_, applying_;
  std::atomic<bool> pending_flag_{false};
};

// After a draw: the colour targets of a draw that sampled the resolve with
// this id (the low 32 bits of its resolve sequence; 0 = none) record its
// address and sequence while it is still the live newest texture at its
// address; otherwise their records are cleared.
void RecordSampledResolve(ResolvedTextures& resolved, uint32_t sampled_id,
                          std::span<HostTarget* const, 4> color_targets);

namespace renderer {

// A depth target at a colour target's EDRAM base takes the words that colour
// target wrote: from the depth of the resolve those words were read from when
// it is still theirs, else from the words themselves, tile halves swapped.
void CarryColorIntoDepth(TargetState& state, const GuestSurface& depth_surface,
                         HostTarget& depth_target);

}  // namespace renderer

}  // namespace cindral
