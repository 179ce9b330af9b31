/*
 * Carries out render commands one at a time: Execute applies a command's register changes, then
 * dispatches on its kind to a handler here or straight to the backend. Handlers leave marks in the
 * executor state that shape later commands, so order matters: a tiled pass enlarges the surfaces
 * of the draws and clears inside it, and a view command decides whether draws record the main
 * view's targets. A draw turns its surfaces into host targets, numbers their use, derives its
 * settings from the first target and the state, and only then reaches the backend.
 */
#include "renderer/executor.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "cindral/options.h"
#include "device/log.h"

namespace cindral::renderer {
namespace {

// A pass drawn in this many frames in a row is taken as steady.
constexpr uint32_t kSteadyFrames = 17;
// A target not drawn for more than this many frames starts counting again.
constexpr uint64_t kPassGapFrames = 4;

bool HasSurface(const GuestSurface& surface) {
  return surface.address != 0;
}

}  // namespace

// Each axis is raised on its own and never lowered: in a pass of 1280x720, a 1280x256 surface
// becomes 1280x720, while a 2048x256 one becomes 2048x720. A surface without an address comes back
// unchanged, so it still reads as unbound.
GuestSurface ClampedByTiling(const ExecutorState& state, const GuestSurface& surface) {
  GuestSurface out = surface;
  if (state.in_tiling && HasSurface(surface)) {
    out.width = std::max(out.width, state.tiling_size[0]);
    out.height = std::max(out.height, state.tiling_size[1]);
  }
  return out;
}

// An inverted rectangle collapses to an empty one instead of getting a negative size: (10, 20, 5,
// 60) gives left 10, top 20, width 0, height 40.
GuestRect RectFrom(const std::array<uint32_t, 4>& ltrb) {
  const auto l = static_cast<int32_t>(ltrb[0]), t = static_cast<int32_t>(ltrb[1]);
  const auto r = static_cast<int32_t>(ltrb[2]), b = static_cast<int32_t>(ltrb[3]);
  return {l, t, std::max(r - l, 0), std::max(b - t, 0)};
}

void Executor::Execute(Command& command) {
  backend_.SchedulePresent();
  backend_.ApplyRegisters(command);
  // The clock starts after the present and register steps, so their time is not part of cpu_ms.
  const auto start = std::chrono::steady_clock::now();
  switch (command.kind) {
    case CommandKind::kDraw:
      Draw(command);
      break;
    case CommandKind::kClear:
      Clear(command);
      break;
    case CommandKind::kResolve:
      backend_.Resolve(command);
      break;
    case CommandKind::kBeginTiling:
      BeginTiling(command);
      break;
    case CommandKind::kEndTiling:
      EndTiling(command);
      break;
    case CommandKind::kOcclusionQuery:
      OcclusionQuery(command);
      break;
    case CommandKind::kPresent:
      backend_.Present(command);
      break;
    case CommandKind::kFrameEnd:
      ++state_.frames_ended;
      backend_.FrameEnd(command);
      // Returning instead of breaking skips the timing below; the view commands and unhandled
      // kinds do the same.
      return;
    case CommandKind::kBeginView:
      BeginView(command);
      return;
    case CommandKind::kEndViewGeometry:
      EndViewGeometry();
      return;
    case CommandKind::kWidenedView:
      WidenedView(command);
      return;
    default:
      return;
  }
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  state_.present.cpu_ms += static_cast<double>(ns) / 1e6;
}

DrawSettings Executor::PassSettings(HostTarget* first) {
  DrawSettings s;
  s.scene_width = config_.scene_width;
  s.scene_height = config_.scene_height;
  bool steady = false;
  if (first &&
      (first->guest_width != config_.scene_width || first->guest_height != config_.scene_height)) {
    s.offscreen = true;
    const uint64_t frame = state_.frames_ended;
    TargetUse& count = state_.target_uses[first];
    // A fresh entry has zero frames, even when NoteUse has just created it. Gaps of up to four
    // frames keep the count: last drawn in frame 10, a target drawn in frame 14 goes on counting,
    // but in frame 15 it starts again at 1. Further draws in the same frame add nothing.
    if (count.frames == 0 || frame - count.last_frame > kPassGapFrames) {
      count.frames = 1;
    } else if (frame != count.last_frame) {
      ++count.frames;
    }
    count.last_frame = frame;
    s.pass_frames = count.frames;
    steady = count.frames >= kSteadyFrames && options::CindralSkipSteadyPasses();
  }
  // Never set together with skip_not_ready: a steady pass skips what is not ready instead of
  // waiting for it.
  s.wait_for_pipeline = s.offscreen && options::CindralWaitOffscreenPipelines() && !steady;
  s.skip_not_ready = steady;
  s.widened_camera = state_.widened_view;
  s.jitter = config_.upscaler_on && state_.inside_main_view &&
             (config_.views_from_draws ? state_.jitter_this_frame : true);
  s.looking_for_main_view =
      config_.views_from_draws && !state_.inside_main_view && !state_.upscaled_this_frame;
  s.jitter_this_frame = state_.jitter_this_frame;
  s.object_motion = config_.object_motion;
  s.camera_vote = config_.camera_vote;
  return s;
}

void Executor::Draw(const Command& command) {
  std::array<HostTarget*, 5> targets{};
  bool has_color = false;
  for (int i = 0; i < 4; ++i)
    has_color |= HasSurface(command.surfaces[i]);
  const int use = has_color ? 2 : 1;
  std::array<GuestSurface, 5> clamped;
  for (int i = 0; i < 5; ++i) {
    clamped[i] = ClampedByTiling(state_, command.surfaces[i]);
    if (HasSurface(clamped[i])) targets[i] = backend_.TargetFor(clamped[i], use);
  }
  if (targets[4]) backend_.CarryColorIntoDepth(clamped[4], *targets[4]);
  HostTarget* first = nullptr;
  for (HostTarget* target : targets) {
    if (!target) continue;
    NoteUse(target);
    // The depth target stands in only when no colour target was found, so a depth-only pass is
    // measured by its depth target.
    if (!first && target != targets[4]) first = target;
  }
  if (!first) first = targets[4];

  // Called once per draw, before the outcome is known: a draw the backend skips still counts
  // towards its pass's frames.
  const DrawSettings settings = PassSettings(first);
  ++state_.draws;
  if (!backend_.Draw(command, settings, targets)) ++state_.draws_skipped;

  // Later matching draws overwrite earlier ones, so the last scene-sized target in slot 0 wins. A
  // draw without depth keeps the depth target recorded before.
  if (state_.inside_main_view && config_.upscaler_on && targets[0] &&
      targets[0]->guest_width == config_.scene_width &&
      targets[0]->guest_height == config_.scene_height) {
    state_.main_color = targets[0];
    state_.main_color_surface = clamped[0];
    if (targets[4]) state_.main_depth = targets[4];
  }
}

void Executor::Clear(const Command& command) {
  // Bits 0 to 3 select colour slots, 0x10 depth and 0x20 stencil: 0x31 clears colour slot 0, depth
  // and stencil.
  const uint32_t flags = command.arguments[1];
  float color[4];
  std::memcpy(color, command.color.data(), sizeof(color));
  for (int j = 0; j < 4; ++j) {
    if (!(flags & (1u << j))) continue;
    HostTarget* target = backend_.TargetFor(ClampedByTiling(state_, command.surfaces[j]), 0);
    // The target is looked up before has_color is tested, so the backend is asked for it even when
    // no colour is cleared.
    if (!target || !command.has_color) continue;
    const GuestRect rect = command.has_rectangle
                               ? RectFrom(command.rectangle)
                               : GuestRect{0, 0, static_cast<int32_t>(target->guest_width),
                                           static_cast<int32_t>(target->guest_height)};
    backend_.ClearColor(*target, rect, color);
  }
  if (flags & 0x30) {
    bool has_color = false;
    for (int i = 0; i < 4; ++i)
      has_color |= HasSurface(command.surfaces[i]);
    HostTarget* depth =
        backend_.TargetFor(ClampedByTiling(state_, command.surfaces[4]), has_color ? 0 : 1);
    if (depth) {
      const GuestRect rect = command.has_rectangle
                                 ? RectFrom(command.rectangle)
                                 : GuestRect{0, 0, static_cast<int32_t>(depth->guest_width),
                                             static_cast<int32_t>(depth->guest_height)};
      backend_.ClearDepth(*depth, rect, (flags & 0x10) != 0,
                          static_cast<float>(command.float_argument), (flags & 0x20) != 0,
                          static_cast<uint8_t>(command.arguments[5] & 0xFF));
    }
  }
  ++state_.clears;
}

void Executor::BeginTiling(const Command& command) {
  state_.in_tiling = true;
  state_.tiling_size[0] = command.tiled_extent[0];
  state_.tiling_size[1] = command.tiled_extent[1];
  // Logged only when the extent differs from the last one logged, so a pass repeated at one size
  // is reported once.
  if (state_.tiling_size[0] != state_.logged_tiling_size[0] ||
      state_.tiling_size[1] != state_.logged_tiling_size[1]) {
    state_.logged_tiling_size[0] = state_.tiling_size[0];
    state_.logged_tiling_size[1] = state_.tiling_size[1];
    CoreLog().info("[cindral] a tiled pass of {} tiles: drawn once, into targets of {}x{}",
                   command.tile_count, state_.tiling_size[0], state_.tiling_size[1]);
  }
}

void Executor::EndTiling(const Command& command) {
  state_.in_tiling = false;
  // The pass has already ended above, whatever the flag says; the warning appears once per
  // executor.
  if (command.view_flag && !state_.end_tiling_warned) {
    state_.end_tiling_warned = true;
    CoreLog().warn("[cindral] EndTiling with a resolve destination: not supported yet");
  }
}

void Executor::OcclusionQuery(const Command& command) {
  const uint32_t flags = command.arguments[1];
  if (flags == 2) {
    backend_.BeginQuery();
  } else if (flags == 1) {
    backend_.EndQuery(command.sample_count_address);
  }
}

void Executor::BeginView(const Command& command) {
  if (config_.views_from_draws) {
    if (command.has_matrix) state_.view_matrix = command.matrix;
    return;
  }
  // A view without a matrix ends the main view. Forgetting both targets keeps those of an earlier
  // view from passing for this one's.
  state_.inside_main_view = command.has_matrix;
  state_.view_matrix = command.matrix;
  state_.main_color = state_.main_depth = nullptr;
}

void Executor::EndViewGeometry() {
  if (!config_.views_from_draws) backend_.UpscaleScene();
}

void Executor::WidenedView(const Command& command) {
  // Holds for every draw until the next such command; a widening of exactly 1.0 keeps it off
  // whatever the command asks.
  state_.widened_view = config_.camera_widening != 1.0 && command.view_flag;
}

}  // namespace cindral::renderer
