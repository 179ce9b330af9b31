// Host render targets: one host texture per distinct guest EDRAM surface.
//
// [SECTION] Guest surfaces
// [SECTION] Host formats
// [SECTION] Targets and their map
// [SECTION] Choosing, carrying and clearing targets (the renderer's rules)
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "gfx/device.h"

namespace cindral {

class Blitter;
class ResolvedTextures;

// [SECTION] Guest surfaces
// Where a guest surface object keeps its words (the game's profile says).
struct SurfaceLayout {
  uint32_t surface_info_offset = 24;
  uint32_t target_info_offset = 28;
  uint32_t size_offset = 36;
  uint8_t width_shift = 18, width_bits = 14;
  uint8_t height_shift = 3, height_bits = 15;
};

struct GuestSurface {
  uint32_t address = 0;       // of the guest surface object; 0 = none
  uint32_t surface_info = 0;  // bits 0..13 pitch, 16..17 multisample code
  uint32_t target_info = 0;   // bits 0..11 EDRAM base, 16..19 guest format
  uint32_t width = 0, height = 0;
  uint8_t depth = 0;

  uint32_t Pitch() const { return surface_info & 0x3FFF; }
  uint32_t MsaaCode() const { return (surface_info >> 16) & 3; }
  uint32_t EdramBase() const { return target_info & 0xFFF; }
  uint32_t Format() const { return (target_info >> 16) & 0xF; }
};

// Reads a surface object's three big-endian words from guest memory.
GuestSurface DecodeGuestSurface(const uint8_t* guest_base, uint32_t address, bool depth,
                                const SurfaceLayout& layout);

// [SECTION] Host formats
// Guest colour render-target format → host format, or UNKNOWN.
gfx::TextureFormat HostColorFormat(uint32_t guest_format);
// Guest depth format (0 kD24S8, 1 kD24FS8) → host format.
gfx::TextureFormat HostDepthFormat(uint32_t guest_format, bool device_has_d24s8);
// Guest texture format of a resolve destination → host format, or UNKNOWN.
gfx::TextureFormat ResolveTextureFormat(uint32_t guest_texture_format);
bool DeviceHasD24S8(const gfx::Device& device);
// Bytes of all mip levels, times slices and samples.
uint64_t TextureMemorySize(const gfx::TextureDesc& desc);

// [SECTION] Targets and their map
enum class TargetKind : uint8_t { kNormal = 0, kReduced = 1, kShadow = 2, kNative = 3 };

struct TargetKey {
  uint8_t depth;
  uint32_t edram_base, pitch, msaa, format, width, height;
  TargetKind kind;
  auto Tie() const { return std::tie(depth, edram_base, pitch, msaa, format, width, height, kind); }
  bool operator<(const TargetKey& o) const { return Tie() < o.Tie(); }
  bool operator==(const TargetKey& o) const { return Tie() == o.Tie(); }
};

// The key of a surface (colour formats folded: the _AS_ forms count as their base).
TargetKey KeyFor(const GuestSurface& surface, TargetKind kind);

struct HostTarget {
  std::shared_ptr<gfx::Texture> texture;
  gfx::TextureView* target_view = nullptr;  // render-target or depth-stencil view
  gfx::TextureView* shader_view = nullptr;
  std::unique_ptr<gfx::TextureView> stencil_view;  // depth only
  uint32_t host_width = 0, host_height = 0, host_samples = 1;
  uint32_t guest_width = 0, guest_height = 0;
  gfx::TextureFormat host_format = gfx::TextureFormat::UNKNOWN;
  uint8_t depth = 0, float_depth = 0, reduced = 0, shadow = 0, native = 0;
  float scale[2] = {1.0f, 1.0f};
  uint64_t last_used_frame = 0;
  uint64_t last_written_stamp = 0;
  uint32_t resolved_to = 0;
  uint64_t resolve_sequence = 0;

  TargetKind Kind() const {
    return reduced  ? TargetKind::kReduced
           : shadow ? TargetKind::kShadow
           : native ? TargetKind::kNative
                    : TargetKind::kNormal;
  }
};

// The process-wide target write stamp: the next value, for a write now.
uint64_t NextTargetWriteStamp();
// A rectangle corner at `v` guest pixels on a target drawn at `scale`.
int32_t ScaledCorner(float scale, int32_t v);

struct TrimResult {
  uint32_t count = 0;
  uint64_t bytes = 0;
};

class RenderTargets {
 public:
  void Initialize(gfx::Device* device, const float render_scale[2]);
  HostTarget* Get(const GuestSurface& surface, TargetKind kind);
  TrimResult EndFrame(uint64_t unused_frames);
  uint64_t MemoryBytes() const;
  struct Alias {
    HostTarget* target = nullptr;
    uint32_t factor_x = 1, factor_y = 1;
  };
  Alias FindSingleSampleAlias(const GuestSurface& surface);
  HostTarget* FindColorAtBase(const GuestSurface& depth_surface, TargetKind kind, uint64_t stamp);

  gfx::Device* device = nullptr;
  bool has_d24s8 = true;
  float normal_scale[2] = {1, 1}, reduced_scale[2] = {1, 1}, shadow_scale[2] = {1, 1};
  std::map<TargetKey, HostTarget> targets;
  uint64_t frame = 0;
};

// [SECTION] Choosing, carrying and clearing targets
// The draw path's steady-pass state, reset by every write into a target.
struct SteadyPassState {
  bool steady = false;
  bool checked = false;
  double since = 0.0;
};

struct SurfaceKey {
  uint8_t depth;
  uint32_t edram_base, pitch, msaa, format, width, height;
  auto Tie() const { return std::tie(depth, edram_base, pitch, msaa, format, width, height); }
  bool operator<(const SurfaceKey& o) const { return Tie() < o.Tie(); }
};

// What the renderer's rules read and keep (its start-up and executor set it).
struct TargetState {
  RenderTargets* targets = nullptr;
  Blitter* blitter = nullptr;
  ResolvedTextures* resolved = nullptr;
  gfx::Context* context = nullptr;
  SteadyPassState* steady = nullptr;
  uint32_t scene_width = 1280, scene_height = 720;
  bool unscaled_screen_fractions = false;
  bool shadow_scale_on = false;
  bool reduced_scene = false;  // upscaling on and this frame's scene drawn reduced
  std::set<SurfaceKey> known_shadow_maps;
  std::vector<std::pair<GuestSurface, HostTarget*>> reduced_targets;
};

namespace renderer {

// use: 0 no draw information (clears, resolves), 1 a draw without colour
// targets, 2 a draw with colour targets.
HostTarget* TargetFor(TargetState& state, const GuestSurface& surface, int use);
// True when `surface` is a reduced copy of the screen (a screen fraction).
bool IsScreenFraction(const TargetState& state, const GuestSurface& surface);
// Stamps `target` as written now; a write ends the steady passes' run.
void NoteWritten(TargetState& state, HostTarget& target);
struct GuestRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
void ClearColorTarget(TargetState& state, HostTarget& target, GuestRect rect, const float color[4]);
void ClearDepthTarget(TargetState& state, HostTarget& target, GuestRect rect, bool clear_depth,
                      float depth, bool clear_stencil, uint8_t stencil);
bool FillableTarget(const HostTarget& target);

}  // namespace renderer
}  // namespace cindral
