// The command executor: runs each render command of the ring on the host
// GPU, in ring order, on the renderer's thread (or inside the game's call
// without one).  The host work goes through ExecutorBackend, so the
// executor's own rules (targets, clears, tiled passes, steady passes, views)
// can run over scripted commands.
//
// [SECTION] Draw settings   what each draw hands the draw path
// [SECTION] State           shared with resolves, presentation and frame end
// [SECTION] Backend         the host work
// [SECTION] Executor
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>

#include "commands/command.h"
#include "renderer/stats.h"
#include "targets/render_targets.h"

namespace cindral::renderer {

// [SECTION] Draw settings
struct DrawSettings {
  bool wait_for_pipeline = false;  // offscreen and not steady (D101)
  bool skip_not_ready = false;     // steady pass (D126)
  bool widened_camera = false;
  bool jitter = false;
  float current_jitter[2] = {0, 0};
  uint32_t scene_width = 0, scene_height = 0;
  bool looking_for_main_view = false;
  bool jitter_this_frame = false;
  bool object_motion = false;
  bool camera_vote = false;
  bool offscreen = false;
  uint32_t pass_frames = 0;  // frames in a row the pass's first target was drawn
};

// [SECTION] State
// How the renderer was started (written once by start-up).
struct ExecutorConfig {
  uint32_t scene_width = 1280, scene_height = 720;
  double camera_widening = 1.0;
  bool views_from_draws = false;
  bool upscaler_on = false;
  bool upscaling = false;
  bool object_motion = false;
  bool camera_vote = false;
};

// What the executor keeps of each host target it used.
struct TargetUse {
  uint64_t sequence = 0;    // the target use sequence of its last use
  uint64_t last_frame = 0;  // the frame it was last drawn in
  uint32_t frames = 0;      // frames in a row it was drawn (offscreen passes)
};

struct ExecutorState {
  bool in_tiling = false;
  uint32_t tiling_size[2] = {0, 0};
  uint32_t logged_tiling_size[2] = {0, 0};
  bool widened_view = false;
  bool inside_main_view = false;
  bool upscaled_this_frame = false;
  bool jitter_this_frame = false;
  bool queries_at_view_scale = false;
  bool scene_upscaled = false;
  bool antialiased_this_frame = false;
  HostTarget* main_color = nullptr;
  GuestSurface main_color_surface;
  HostTarget* main_depth = nullptr;
  std::array<float, 16> view_matrix{};
  uint64_t target_use_sequence = 0;
  uint32_t frames_ended = 0;
  std::map<const HostTarget*, TargetUse> target_uses;
  // Per frame (reset at every frame end).
  uint64_t clears = 0, resolves = 0, skipped_resolves = 0;
  // Between reports.
  uint64_t draws = 0, draws_skipped = 0;
  PresentStats present;
  bool end_tiling_warned = false;
};

// A surface, raised to the tiled pass's extent while in one.
GuestSurface ClampedByTiling(const ExecutorState& state, const GuestSurface& surface);
// (left, top, width, height) of a (left, top, right, bottom) rectangle.
GuestRect RectFrom(const std::array<uint32_t, 4>& ltrb);

// [SECTION] Backend
class ExecutorBackend {
 public:
  virtual ~ExecutorBackend() = default;
  virtual HostTarget* TargetFor(const GuestSurface& surface, int use) = 0;
  virtual void CarryColorIntoDepth(const GuestSurface& depth_surface, HostTarget& depth) = 0;
  virtual void ClearColor(HostTarget& target, GuestRect rect, const float color[4]) = 0;
  virtual void ClearDepth(HostTarget& target, GuestRect rect, bool clear_depth, float depth,
                          bool clear_stencil, uint8_t stencil) = 0;
  // Draws one captured draw; false when it was not drawn.
  virtual bool Draw(const Command& command, const DrawSettings& settings,
                    const std::array<HostTarget*, 5>& targets) = 0;
  virtual void Resolve(const Command& command) = 0;
  virtual void Present(const Command& command) = 0;
  virtual void FrameEnd(const Command& command) = 0;
  // Frames waiting for their swap are presented when due.
  virtual void SchedulePresent() {}
  // The end of the main 3D view.
  virtual void UpscaleScene() {}
  virtual void BeginQuery() {}
  virtual void EndQuery(uint32_t /*sample_count_address*/) {}
  // The renderer's register file takes the command's changes.
  virtual void ApplyRegisters(const Command& /*command*/) {}
};

// [SECTION] Executor
class Executor {
 public:
  Executor(ExecutorBackend& backend, ExecutorConfig config) : backend_(backend), config_(config) {}

  void Execute(Command& command);

  ExecutorState& state() { return state_; }
  const ExecutorConfig& config() const { return config_; }
  // Gives the target the next target use sequence.
  void NoteUse(const HostTarget* target) {
    state_.target_uses[target].sequence = ++state_.target_use_sequence;
  }
  uint64_t LastUse(const HostTarget* target) const {
    auto it = state_.target_uses.find(target);
    return it == state_.target_uses.end() ? 0 : it->second.sequence;
  }

 private:
  void Draw(const Command& command);
  void Clear(const Command& command);
  void BeginTiling(const Command& command);
  void EndTiling(const Command& command);
  void OcclusionQuery(const Command& command);
  void BeginView(const Command& command);
  void EndViewGeometry();
  void WidenedView(const Command& command);
  DrawSettings PassSettings(HostTarget* first);

  ExecutorBackend& backend_;
  ExecutorConfig config_;
  ExecutorState state_;
};

}  // namespace cindral::renderer
