// The renderer's host work for the executor: render targets and clears,
// the draw path and its draws, registers and occlusion queries. Resolves,
// presentation, frame end, the frame-time queries and exit are beside it.
#include <algorithm>
#include <utility>

#include "cindral/options.h"
#include "cindral/profile.h"
#include "device/log.h"
#include "duv/kernel.h"
#include "renderer/layer_2d.h"
#include "renderer/renderer.h"
#include "state/state_tracker.h"

namespace cindral::renderer {

Renderer& Globals() {
  static Renderer renderer;
  return renderer;
}

// Work of the executor's own on the context: the next draw sets its state again.
void ForgetDrawState(Renderer& r) {
  if (DrawPath* path = r.draws.path.get()) path->ForgetContextState();
}

void ExecuteCommand(Command& command) {
  Renderer& r = Globals();
  if (r.upload_ahead.commands_left && --r.upload_ahead.commands_left == 0 && r.draws.path) {
    r.draws.path->EndUploadAhead();
  }
  if (command.kind != CommandKind::kDraw) ForgetDrawState(r);
  if (Executor* executor = r.executor.get()) executor->Execute(command);
}

void PrepareUploadAhead(Renderer& r) {
  DrawPath* path = r.draws.path.get();
  const int32_t limit = options::CindralUploadAhead();
  if (!path || limit <= 0 || !r.ring.threaded() || !r.registers) return;
  if (!r.upload_ahead.registers)
    r.upload_ahead.registers = std::make_unique<duv::graphics::RegisterFile>();
  *r.upload_ahead.registers = *r.registers;
  r.upload_ahead.ranges.clear();
  uint32_t draws = 0, ahead = 1;
  for (; draws < static_cast<uint32_t>(limit); ++ahead) {
    const Command* next = r.ring.Peek(ahead);
    if (!next || next->kind == CommandKind::kPresent || next->kind == CommandKind::kFrameEnd) break;
    if (!next->register_changes.empty()) {
      CopyCapturedRegisters(next->register_changes.data(), next->register_changes.size(),
                            r.upload_ahead.registers->values);
    }
    if (next->kind != CommandKind::kDraw) continue;
    path->GatherReadRanges(next->vertex_program, *r.upload_ahead.registers, r.upload_ahead.ranges);
    ++draws;
  }
  path->UploadAhead(r.upload_ahead.ranges, draws);
  // The batch ends before the first command after the ones it covers.
  r.upload_ahead.commands_left = ahead;
}

// [SECTION] Executor backend
// The target of a surface now: inside the main view, while the upscaler
// draws it at a lower resolution, the scene-sized surfaces get their reduced
// targets; elsewhere their full-size ones.
HostTarget* TargetNow(Renderer& r, const GuestSurface& surface, int use) {
  r.target_state.reduced_scene =
      r.view.upscaling && r.executor && r.executor->state().inside_main_view;
  return renderer::TargetFor(r.target_state, surface, use);
}

HostTarget* HostBackend::TargetFor(const GuestSurface& surface, int use) {
  return TargetNow(renderer_, surface, use);
}

void HostBackend::CarryColorIntoDepth(const GuestSurface& depth_surface, HostTarget& depth) {
  renderer::CarryColorIntoDepth(renderer_.target_state, depth_surface, depth);
}

void HostBackend::ClearColor(HostTarget& target, GuestRect rect, const float color[4]) {
  ClearColorTarget(renderer_.target_state, target, rect, color);
}

void HostBackend::ClearDepth(HostTarget& target, GuestRect rect, bool clear_depth, float depth,
                             bool clear_stencil, uint8_t stencil) {
  ClearDepthTarget(renderer_.target_state, target, rect, clear_depth, depth, clear_stencil,
                   stencil);
}

// The draw path, made at the first draw; none when it cannot be set up.
DrawPath* DrawPathFor(Renderer& r) {
  if (r.draws.path || r.draws.failed) return r.draws.path.get();
  duv::system::KernelState* kernel = duv::system::kernel_state();
  if (!r.device || !r.registers || !kernel || !kernel->memory()) return nullptr;
  std::filesystem::path storage;
  if (!r.storage_root.empty() && options::CindralPipelineStorage() && r.profile) {
    storage = r.storage_root / "cindral" / fmt::format("{:08X}", r.profile->title_id);
    std::error_code error;
    std::filesystem::create_directories(storage.parent_path(), error);
  }
  const float scale[2] = {r.scales.render.x, r.scales.render.y};
  auto path = std::make_unique<DrawPath>();
  if (!path->Initialize(*r.device, *r.registers, *kernel->memory(), &r.resolved, scale, storage,
                        r.executor ? r.executor->state().frames_ended : 0)) {
    CoreLog().error("[cindral] could not set up the draw path; draws are skipped");
    r.draws.failed = true;
    return nullptr;
  }
  path->upload_ahead = [&r] { PrepareUploadAhead(r); };
  if (r.profile && r.profile->texture_size_constants) {
    path->texture_size_constants.assign(
        r.profile->texture_size_constants,
        r.profile->texture_size_constants + r.profile->texture_size_constant_count);
  }
  // What resolves write reaches the draw path's mirror of guest memory.
  r.resolved.SetMirror(path->guest_memory());
  r.draws.path = std::move(path);
  return r.draws.path.get();
}

bool HostBackend::Draw(const Command& command, const DrawSettings& settings,
                       const std::array<HostTarget*, 5>& targets) {
  Renderer& r = renderer_;
  DrawPath* path = DrawPathFor(r);
  if (!path) return false;
  path->widened_view = settings.widened_camera;
  path->wait_for_pipeline = settings.wait_for_pipeline;
  path->steady_pass = settings.skip_not_ready;
  path->jitter = settings.jitter;
  path->jitter_offset[0] = settings.current_jitter[0];
  path->jitter_offset[1] = settings.current_jitter[1];
  path->scene_size[0] = settings.scene_width;
  path->scene_size[1] = settings.scene_height;
  path->pass_frames = settings.pass_frames;
  path->object_motion = settings.object_motion;
  path->camera_vote = settings.camera_vote;
  path->search_view_projection = settings.looking_for_main_view;
  path->jitter_when_found = r.view.upscaler_on && settings.jitter_this_frame;
  const bool tiled = r.executor && r.executor->state().in_tiling;
  path->TakeSampledResolve();
  const bool drawn = path->Draw(
      command.vertex_program, command.pixel_program,
      std::span<const Copy>(command.copies.data(), std::min<uint32_t>(command.copy_count, 2)),
      command.copied_bytes, targets, tiled);
  RecordSampledResolve(r.resolved, path->TakeSampledResolve(), std::span(targets).first<4>());
  // The draw that held the view-projection starts the main view (D119); its
  // matrix, in the row-vector form, is the view's.
  if (std::exchange(path->view_projection_found, false) && r.executor) {
    ExecutorState& s = r.executor->state();
    s.inside_main_view = true;
    s.main_color = s.main_depth = nullptr;
    const Matrix4d rows = Transpose(path->view_projection);
    for (int i = 0; i < 16; ++i)
      s.view_matrix[i] = static_cast<float>(rows[i]);
    r.view.main_view_found = true;
  }
  // The 2D layer (D124): what is drawn after the upscaled scene, for its own
  // motion in the generated frame.
  if (r.generation.on && !r.present.with_swaps && r.profile && r.profile->has_2d_layer &&
      r.executor && r.executor->state().scene_upscaled && r.registers) {
    Layer2DDrawInput in;
    if (ReadLayer2DDraw(command, r.registers->values[duv::graphics::reg::kVgtDrawInitiator], in,
                        r.layer_2d_positions)) {
      r.overlay_motion.AddDraw(in.key, in.program, in.primitive_type, r.layer_2d_positions.data(),
                               in.vertex_count);
    }
  }
  return drawn;
}

void HostBackend::SchedulePresent() {
  if (renderer_.present.queue.Empty()) return;
  ForgetDrawState(renderer_);
  renderer::SchedulePresent(renderer_, false);
}

void HostBackend::ApplyRegisters(const Command& command) {
  Renderer& r = renderer_;
  if (!r.registers || command.register_changes.empty()) return;
  CopyCapturedRegisters(command.register_changes.data(), command.register_changes.size(),
                        r.registers->values);
}

void HostBackend::BeginQuery() {
  Renderer& r = renderer_;
  // Unmeasured queries are answered by the command processor's fake count;
  // host queries would never be collected.
  if (!r.queries_measured) return;
  const ExecutorState& s = r.executor->state();
  const bool view_scale = r.view.upscaling && (s.inside_main_view || s.queries_at_view_scale);
  r.queries.sample_scale = view_scale ? double{r.view.upscale_scale[0]} * r.view.upscale_scale[1]
                                      : double{r.scales.render.x} * r.scales.render.y;
  if (gfx::Context* context = r.device->ImmediateContext()) r.queries.Begin(*context);
}

void HostBackend::EndQuery(uint32_t sample_count_address) {
  Renderer& r = renderer_;
  if (!r.queries_measured) return;
  if (gfx::Context* context = r.device->ImmediateContext()) {
    r.queries.End(*context, sample_count_address);
  }
}

}  // namespace cindral::renderer
