// The renderer's host work: targets and clears for the executor, resolves,
// presentation with the present queue, frame end with its statistics, and
// the frame-time queries.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cindral/options.h"
#include "cindral/profile.h"
#include "device/log.h"
#include "duv/graphics/format_info.h"
#include "duv/graphics/options.h"
#include "duv/kernel.h"
#include "duv/logging.h"
#include "renderer/frame_composition.h"
#include "renderer/layer_2d.h"
#include "renderer/renderer.h"
#include "renderer/resolve_rules.h"
#include "state/state_tracker.h"

namespace cindral::renderer {
namespace {

using Clock = std::chrono::steady_clock;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

double MsSince(int64_t start_ns) {
  return static_cast<double>(NowNs() - start_ns) / 1e6;
}

BlitRect WholeOf(const gfx::Texture& texture) {
  return {0, 0, static_cast<int32_t>(texture.Desc().width),
          static_cast<int32_t>(texture.Desc().height)};
}

uint32_t AlignUp(uint32_t v, uint32_t a) {
  return (v + a - 1) / a * a;
}

// Bytes of guest memory a resolve destination covers: rows of the pitch (in
// 32-texel units) and the height in blocks, tiled textures in whole 32 x 32
// tiles, each slice on a 4 KiB boundary.
uint32_t DestinationBytes(const ResolveDestination& d, bool cube) {
  const duv::graphics::FormatInfo& info = duv::graphics::FormatInfo::Get(d.format);
  const uint32_t bw = std::max<uint32_t>(info.block_width, 1);
  const uint32_t bh = std::max<uint32_t>(info.block_height, 1);
  uint32_t row_blocks = std::max(d.pitch * 32, AlignUp(d.width, 32)) / bw;
  uint32_t rows = (d.height + bh - 1) / bh;
  if (d.tiled) {
    row_blocks = AlignUp(row_blocks, 32);
    rows = AlignUp(rows, 32);
  }
  const uint64_t slice = AlignUp(
      static_cast<uint32_t>(std::min<uint64_t>(
          uint64_t{row_blocks} * rows * std::max<uint32_t>(info.BytesPerBlock(), 1), 0x7FFFF000u)),
      4096);
  const uint64_t slices = cube ? 6 : d.depth;
  return static_cast<uint32_t>(std::min<uint64_t>(slice * slices, 0x20000000u));
}

gfx::TextureView* FrontBufferView(ResolveTarget& t) {
  if (t.fetch_view) return t.fetch_view.get();
  return t.default_view ? t.default_view : t.texture->GetDefaultView(gfx::ViewType::ShaderResource);
}

void EndFrameViewState(Renderer& r) {
  ExecutorState& s = r.executor->state();
  r.main_view_found = false;
  s.widened_view = false;
  CopyBackViewTargets(nullptr);
  s.inside_main_view = false;
  s.jitter_this_frame = s.upscaled_this_frame;
  s.queries_at_view_scale = s.upscaled_this_frame && r.upscaling;
  s.scene_upscaled = s.upscaled_this_frame = s.antialiased_this_frame = false;
  if (r.upscaler_on) r.upscaler.NextJitter();
}

void ComposeFrame(Renderer& r, const Command& command, gfx::TextureView* target, uint32_t width,
                  uint32_t height) {
  ResolveTarget* front = nullptr;
  uint32_t format = 0;
  int32_t swizzle = kIdentitySwizzle;
  if (command.has_texture) {
    front = r.resolved.NewestAt(FetchBaseAddress(command.texture_fetch[1]));
    if (front) front->last_use_frame = r.resolved.frame;
    format = command.texture_fetch[1] & 0x3F;
    swizzle = static_cast<int32_t>((command.texture_fetch[3] >> 1) & 0xFFF);
  }
  if (front && front->texture) {
    DrawFrame(FrontBufferView(*front), front->host_width, front->host_height, format, swizzle,
              target, width, height);
  } else {
    DrawFrame(nullptr, 0, 0, 0, swizzle, target, width, height);
  }
  // The HUD-less scene drawn the same way, for frame generation.
  if (front && front->texture && r.frame_generation_on && r.hudless_copied && r.hudless_scene &&
      EnsureFrameImage(r.hudless_frame)) {
    DrawFrame(r.hudless_scene->GetDefaultView(gfx::ViewType::ShaderResource),
              r.hudless_scene->Desc().width, r.hudless_scene->Desc().height, format, swizzle,
              r.hudless_frame.texture->GetDefaultView(gfx::ViewType::RenderTarget), width, height);
  } else {
    r.hudless_copied = false;
  }
}

// Keeps a copy of the scene resolve before anything is drawn over it.
void CopyHudlessScene(Renderer& r, gfx::Context& context, gfx::Texture& scene) {
  const gfx::TextureDesc& d = scene.Desc();
  if (!r.hudless_scene || r.hudless_scene->Desc().width != d.width ||
      r.hudless_scene->Desc().height != d.height || r.hudless_scene->Desc().format != d.format) {
    gfx::TextureDesc desc;
    desc.name = "Cindral HUD-less scene";
    desc.width = d.width;
    desc.height = d.height;
    desc.format = d.format;
    desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
    desc.usage = gfx::Usage::Default;
    r.hudless_scene = r.device->RenderDevice()->CreateTexture(desc);
  }
  if (!r.hudless_scene) return;
  const int32_t w = static_cast<int32_t>(d.width), h = static_cast<int32_t>(d.height);
  context.SetRenderTargets({}, nullptr);
  r.blitter.Blit(context, scene.GetDefaultView(gfx::ViewType::ShaderResource), BlitKind::kColor,
                 {0, 0, w, h}, r.hudless_scene->GetDefaultView(gfx::ViewType::RenderTarget),
                 {0, 0, w, h}, {});
  context.SetRenderTargets({}, nullptr);
  r.hudless_copied = true;
}

// The main view through the temporal upscaler into the scene's full-size
// target (the view's own colour target when it was not drawn reduced). The
// view's colour target when that worked, else none.
HostTarget* UpscaleMainView(Renderer& r, ExecutorState& s) {
  HostTarget* color = s.main_color;
  HostTarget* depth = s.main_depth;
  gfx::Context* context = r.device ? r.device->ImmediateContext() : nullptr;
  if (!r.upscaler_on || !context || !color || !depth || !color->texture || !depth->texture ||
      !depth->shader_view || color->host_samples > 1 || depth->host_samples > 1) {
    return nullptr;
  }
  HostTarget* full =
      color->reduced ? r.targets.Get(s.main_color_surface, TargetKind::kNormal) : color;
  if (!full || !full->texture) return nullptr;
  // The camera's motion the view's draws voted for, handed to the draw path
  // for its motion draws and to the upscaler.
  DrawPath* path = r.draw_path.get();
  Matrix4d winner{};
  const Matrix4d* given = nullptr;
  if (path) {
    path->has_camera_winner = false;
    if (r.camera_vote) {
      uint32_t votes = 0, offers = 0;
      ++r.vote_stats.views;
      if (path->camera_votes().Winner(&winner, &votes, &offers)) {
        given = &winner;
        path->has_camera_winner = true;
        path->camera_winner = winner;
        ++r.vote_stats.views_voted;
        r.vote_stats.offers += offers;
        r.vote_stats.votes += votes;
      }
      path->camera_votes().Clear();
    }
  }
  const float near_depth = path ? path->view_depths[0] : 0.0f;
  const float far_depth = path ? path->view_depths[1] : 1.0f;
  gfx::TextureView* depth_target = depth->target_view;
  const Upscaler::MotionDraw motion_draw = [path, depth_target](gfx::TextureView* motion) {
    if (path) path->DrawMotion(motion, depth_target);
  };
  // While upscaling, only a view drawn at the upscaler's resolution is its
  // input (the vote above is closed all the same); nor does it run inside
  // an open occlusion query.
  if ((r.upscaling && !color->reduced) || (r.queries_measured && r.queries.query_active())) {
    return nullptr;
  }
  if (!r.upscaler.Apply(*context, *color->texture, *depth->texture, *depth->shader_view,
                        *full->texture, s.view_matrix.data(), near_depth, far_depth, motion_draw,
                        given)) {
    return nullptr;
  }
  if (given && r.upscaler.disagreement >= 0) {
    ++r.vote_stats.differences;
    r.vote_stats.difference_sum += r.upscaler.disagreement;
    r.vote_stats.difference_max = std::max(r.vote_stats.difference_max, r.upscaler.disagreement);
  }
  if (full != color) r.executor->NoteUse(full);
  if (r.frame_generation_on && r.upscaler.frame_generation.depth) {
    r.frame_generation_inputs = r.upscaler.frame_generation;
    r.frame_generation_ready = true;
    // A view found from the draws: the camera of its first draw's matrix.
    if (r.main_view_found &&
        CameraFromProjection(s.view_matrix.data(), &r.frame_generation_inputs.camera_near,
                             &r.frame_generation_inputs.camera_far,
                             &r.frame_generation_inputs.vertical_fov) &&
        !r.view_camera_logged) {
      r.view_camera_logged = true;
      CoreLog().info(
          "[cindral] frame generation: the camera from the view's first draw: near {:.3f}, far "
          "{:.1f}, vertical field of view {:.1f} degrees (D124)",
          r.frame_generation_inputs.camera_near, r.frame_generation_inputs.camera_far,
          r.frame_generation_inputs.vertical_fov * 57.29577951308232);
    }
  }
  return color;
}

// The spacing of the game's frames: a tenth of the way towards each gap
// below 100 ms.
void NoteGameFrame(PresentStats& p, int64_t now_ns) {
  if (p.last_game_frame_ns != 0) {
    const double ms = static_cast<double>(now_ns - p.last_game_frame_ns) / 1e6;
    if (ms < 100) p.game_frame_spacing_ms += (ms - p.game_frame_spacing_ms) * 0.1;
  }
  p.last_game_frame_ns = now_ns;
}

// With frame generation: the game's frame composed into an image of its
// own, the generated frame presented first, then the game's; each with the
// dialogs over it.
void PresentWithGeneratedFrame(Renderer& r, const Command& command) {
  gfx::Context& context = *r.device->ImmediateContext();
  gfx::SwapChain* chain = r.device->SwapChain();
  const uint32_t w = chain->Width(), h = chain->Height();
  if (r.frame_generation_ready) {
    // The 2D layer's own motion, over the camera's, at depth 0.
    if (r.profile && r.profile->has_2d_layer) {
      r.overlay_motion.Draw(r.device->RenderDevice(), &context,
                            r.frame_generation_inputs.motion_vectors,
                            r.frame_generation_inputs.depth, r.profile->scene_width,
                            r.profile->scene_height, r.profile->layer_2d_callback);
    }
    r.frame_generation.Prepare(context, r.frame_generation_inputs, w, h);
  } else {
    r.overlay_motion.Discard();
  }
  r.frame_generation_ready = false;
  FrameImage& image = r.generation_frame;
  gfx::TextureView* composed = EnsureFrameImage(image)
                                   ? image.texture->GetDefaultView(gfx::ViewType::RenderTarget)
                                   : nullptr;
  auto show = [&](gfx::TextureView* source) {
    gfx::TextureView* back = chain->CurrentBackBufferRTV();
    if (!back) return;
    if (source) {
      r.blitter.Blit(context, source, BlitKind::kColor,
                     {0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)}, back,
                     {0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)}, {});
    } else {
      ComposeFrame(r, command, back, w, h);
    }
    if (r.overlay.ready) r.overlay.Present(context, back, w, h, r.window);
    PresentFrame();
  };
  if (composed) {
    ComposeFrame(r, command, composed, w, h);
    NoteGameFrame(r.executor->state().present, NowNs());
    const ffx::Rect window{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
    gfx::Texture* hudless = r.hudless_copied ? r.hudless_frame.texture.get() : nullptr;
    r.hudless_copied = false;
    if (r.frame_generation.Generate(context, image.texture.get(), hudless, window))
      show(r.frame_generation.generated_view());
    show(image.texture->GetDefaultView(gfx::ViewType::ShaderResource));
  } else {
    show(nullptr);
  }
  r.frame_generation.EndFrame();
}

void PresentQueuedFrame(Renderer& r, uint32_t index) {
  const int64_t start = NowNs();
  FrameImage& image = r.images[r.queue.At(index).image];
  gfx::SwapChain* chain = r.device->SwapChain();
  gfx::TextureView* back = chain ? chain->CurrentBackBufferRTV() : nullptr;
  gfx::TextureView* view =
      image.texture ? image.texture->GetDefaultView(gfx::ViewType::ShaderResource) : nullptr;
  if (view && back) {
    const bool same = image.texture->Desc().width == chain->Width() &&
                      image.texture->Desc().height == chain->Height();
    const BlitRect source = WholeOf(*image.texture);
    r.blitter.Blit(
        *r.device->ImmediateContext(), view, same ? BlitKind::kColor : BlitKind::kScaled,
        {0, 0, source.width, source.height}, back,
        {0, 0, static_cast<int32_t>(chain->Width()), static_cast<int32_t>(chain->Height())}, {});
  }
  PresentFrame();
  r.queue.DropThrough(index);
  r.executor->state().present.cpu_ms += MsSince(start);
}

}  // namespace

Renderer& Globals() {
  static Renderer renderer;
  return renderer;
}

// Work of the executor's own on the context: the next draw sets its state again.
void ForgetDrawState() {
  if (DrawPath* path = Globals().draw_path.get()) path->ForgetContextState();
}

void ExecuteCommand(Command& command) {
  Renderer& r = Globals();
  if (r.upload_commands_left && --r.upload_commands_left == 0 && r.draw_path) {
    r.draw_path->EndUploadAhead();
  }
  if (command.kind != CommandKind::kDraw) ForgetDrawState();
  if (Executor* executor = r.executor.get()) executor->Execute(command);
}

void PrepareUploadAhead() {
  Renderer& r = Globals();
  DrawPath* path = r.draw_path.get();
  const int32_t limit = options::CindralUploadAhead();
  if (!path || limit <= 0 || !r.ring.threaded() || !r.registers) return;
  if (!r.upload_registers) r.upload_registers = std::make_unique<duv::graphics::RegisterFile>();
  *r.upload_registers = *r.registers;
  r.upload_ranges.clear();
  uint32_t draws = 0, ahead = 1;
  for (; draws < static_cast<uint32_t>(limit); ++ahead) {
    const Command* next = r.ring.Peek(ahead);
    if (!next || next->kind == CommandKind::kPresent || next->kind == CommandKind::kFrameEnd) break;
    if (!next->register_changes.empty()) {
      CopyCapturedRegisters(next->register_changes.data(), next->register_changes.size(),
                            r.upload_registers->values);
    }
    if (next->kind != CommandKind::kDraw) continue;
    path->GatherReadRanges(next->vertex_program, *r.upload_registers, r.upload_ranges);
    ++draws;
  }
  path->UploadAhead(r.upload_ranges, draws);
  // The batch ends before the first command after the ones it covers.
  r.upload_commands_left = ahead;
}

namespace {

// The target of a surface now: inside the main view, while the upscaler
// draws it at a lower resolution, the scene-sized surfaces get their reduced
// targets; elsewhere their full-size ones.
HostTarget* TargetNow(Renderer& r, const GuestSurface& surface, int use) {
  r.target_state.reduced_scene = r.upscaling && r.executor && r.executor->state().inside_main_view;
  return renderer::TargetFor(r.target_state, surface, use);
}

}  // namespace

// [SECTION] Executor backend
HostTarget* HostBackend::TargetFor(const GuestSurface& surface, int use) {
  return TargetNow(Globals(), surface, use);
}

void HostBackend::CarryColorIntoDepth(const GuestSurface& depth_surface, HostTarget& depth) {
  renderer::CarryColorIntoDepth(Globals().target_state, depth_surface, depth);
}

void HostBackend::ClearColor(HostTarget& target, GuestRect rect, const float color[4]) {
  ClearColorTarget(Globals().target_state, target, rect, color);
}

void HostBackend::ClearDepth(HostTarget& target, GuestRect rect, bool clear_depth, float depth,
                             bool clear_stencil, uint8_t stencil) {
  ClearDepthTarget(Globals().target_state, target, rect, clear_depth, depth, clear_stencil,
                   stencil);
}

// The draw path, made at the first draw; none when it cannot be set up.
DrawPath* DrawPathFor(Renderer& r) {
  if (r.draw_path || r.draw_path_failed) return r.draw_path.get();
  duv::system::KernelState* kernel = duv::system::kernel_state();
  if (!r.device || !r.registers || !kernel || !kernel->memory()) return nullptr;
  std::filesystem::path storage;
  if (!r.storage_root.empty() && options::CindralPipelineStorage() && r.profile) {
    storage = r.storage_root / "cindral" / fmt::format("{:08X}", r.profile->title_id);
    std::error_code error;
    std::filesystem::create_directories(storage.parent_path(), error);
  }
  const float scale[2] = {r.scale.x, r.scale.y};
  auto path = std::make_unique<DrawPath>();
  if (!path->Initialize(*r.device, *r.registers, *kernel->memory(), &r.resolved, scale, storage,
                        r.executor ? r.executor->state().frames_ended : 0)) {
    CoreLog().error("[cindral] could not set up the draw path; draws are skipped");
    r.draw_path_failed = true;
    return nullptr;
  }
  path->upload_ahead = &PrepareUploadAhead;
  if (r.profile && r.profile->texture_size_constants) {
    path->texture_size_constants.assign(
        r.profile->texture_size_constants,
        r.profile->texture_size_constants + r.profile->texture_size_constant_count);
  }
  // What resolves write reaches the draw path's mirror of guest memory.
  r.resolved.SetMirror(path->guest_memory());
  r.draw_path = std::move(path);
  return r.draw_path.get();
}

bool HostBackend::Draw(const Command& command, const DrawSettings& settings,
                       const std::array<HostTarget*, 5>& targets) {
  Renderer& r = Globals();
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
  path->jitter_when_found = r.upscaler_on && settings.jitter_this_frame;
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
    r.main_view_found = true;
  }
  // The 2D layer (D124): what is drawn after the upscaled scene, for its own
  // motion in the generated frame.
  if (r.frame_generation_on && !r.present_with_swaps && r.profile && r.profile->has_2d_layer &&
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
  if (Globals().queue.Empty()) return;
  ForgetDrawState();
  renderer::SchedulePresent(false);
}

void HostBackend::ApplyRegisters(const Command& command) {
  Renderer& r = Globals();
  if (!r.registers || command.register_changes.empty()) return;
  CopyCapturedRegisters(command.register_changes.data(), command.register_changes.size(),
                        r.registers->values);
}

void HostBackend::BeginQuery() {
  Renderer& r = Globals();
  // Unmeasured queries are answered by the command processor's fake count;
  // host queries would never be collected.
  if (!r.queries_measured) return;
  const ExecutorState& s = r.executor->state();
  const bool view_scale = r.upscaling && (s.inside_main_view || s.queries_at_view_scale);
  r.queries.sample_scale =
      view_scale ? double{r.upscale_scale[0]} * r.upscale_scale[1] : double{r.scale.x} * r.scale.y;
  if (gfx::Context* context = r.device->ImmediateContext()) r.queries.Begin(*context);
}

void HostBackend::EndQuery(uint32_t sample_count_address) {
  Renderer& r = Globals();
  if (!r.queries_measured) return;
  if (gfx::Context* context = r.device->ImmediateContext()) {
    r.queries.End(*context, sample_count_address);
  }
}

// [SECTION] Resolves and the end of the main view
void HostBackend::UpscaleScene() {
  Renderer& r = Globals();
  ExecutorState& s = r.executor->state();
  if (!s.inside_main_view) return;
  const int64_t start = NowNs();
  s.inside_main_view = false;
  s.scene_upscaled = true;
  // Without an upscaler the view's targets go back as they are; the colour
  // the upscaler took is in the full-size target already.
  CopyBackViewTargets(UpscaleMainView(r, s));
  s.main_color = s.main_depth = nullptr;
  s.present.cpu_ms += MsSince(start);
}

void CopyBackViewTargets(HostTarget* except) {
  Renderer& r = Globals();
  gfx::Context* context = r.device ? r.device->ImmediateContext() : nullptr;
  for (auto& [surface, low] : r.target_state.reduced_targets) {
    if (low == except || !context) continue;
    HostTarget* full = r.targets.Get(surface, TargetKind::kNormal);
    if (!full || full == low || low->host_samples >= 2 || !low->shader_view) continue;
    r.blitter.Blit(
        *context, low->shader_view, low->depth ? BlitKind::kDepthToDepth : BlitKind::kScaled,
        {0, 0, static_cast<int32_t>(low->host_width), static_cast<int32_t>(low->host_height)},
        full->target_view,
        {0, 0, static_cast<int32_t>(full->host_width), static_cast<int32_t>(full->host_height)},
        {});
    r.executor->NoteUse(full);
  }
  r.target_state.reduced_targets.clear();
}

namespace {

void ResolveClears(Renderer& r, const Command& c, HostTarget* source, GuestRect rect) {
  const uint32_t flags = c.arguments[1];
  ExecutorState& s = r.executor->state();
  if ((flags & 0x100) && source && c.has_color && !(flags & 4) && !source->depth) {
    float color[4];
    std::memcpy(color, c.color.data(), sizeof(color));
    ClearColorTarget(r.target_state, *source, rect, color);
  }
  if (flags & 0x200) {
    HostTarget* depth = (flags & 4) ? source : TargetNow(r, ClampedByTiling(s, c.surfaces[4]), 0);
    if (depth && depth->depth) {
      ClearDepthTarget(r.target_state, *depth, rect, true, static_cast<float>(c.float_argument),
                       true, static_cast<uint8_t>(c.stencil_clear & 0xFF));
    }
  }
}

void Clip(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t limit_w, int32_t limit_h) {
  x = std::clamp(x, 0, limit_w);
  y = std::clamp(y, 0, limit_h);
  w = std::clamp(w, 0, limit_w - x);
  h = std::clamp(h, 0, limit_h - y);
}

int32_t Scaled(float scale, int32_t v) {
  return static_cast<int32_t>(std::floor(static_cast<double>(scale) * v + 0.5));
}

}  // namespace

void HostBackend::Resolve(const Command& c) {
  Renderer& r = Globals();
  ExecutorState& s = r.executor->state();
  Executor& executor = *r.executor;
  const uint32_t flags = c.arguments[1];
  const uint32_t level = c.arguments[5], slice = c.arguments[6];
  const GuestSurface source_surface = ClampedByTiling(s, c.surfaces[0]);

  if (r.views_from_draws && s.inside_main_view && !source_surface.depth && source_surface.address &&
      c.call_site == r.profile->upscale_point && source_surface.width == r.profile->scene_width &&
      source_surface.height == r.profile->scene_height) {
    UpscaleScene();
    s.upscaled_this_frame = true;
    s.queries_at_view_scale = false;
  }

  HostTarget* source = source_surface.address ? TargetNow(r, source_surface, 0) : nullptr;
  GuestRect rect = c.has_source_rectangle
                       ? RectFrom(c.source_rectangle)
                       : GuestRect{0, 0, static_cast<int32_t>(source_surface.width),
                                   static_cast<int32_t>(source_surface.height)};
  gfx::Context* context = r.device->ImmediateContext();
  auto skip = [&] {
    ++s.skipped_resolves;
    ResolveClears(r, c, source, rect);
  };
  if (!source || !c.has_texture || level != 0 || !context) return skip();
  if (!r.guest_memory_watched) {
    // The guest's later CPU writes over resolved memory must reach the
    // resolved textures; the runtime's memory exists once a title runs.
    duv::system::KernelState* kernel = duv::system::kernel_state();
    if (kernel && kernel->memory()) {
      r.resolved.WatchGuestMemory(kernel->memory());
      r.guest_memory_watched = true;
    }
  }
  const bool depth = source->depth != 0;
  if (depth) renderer::CarryColorIntoDepth(r.target_state, source_surface, *source);

  const ResolveDestination dest = DecodeResolveDestination(c.texture_fetch);
  if (dest.dimension != 1 && dest.dimension != 3) {
    if (!r.dimension_warned) {
      r.dimension_warned = true;
      CoreLog().warn("[cindral] resolve to a texture of dimension {}: not supported yet",
                     dest.dimension);
    }
    return skip();
  }
  const bool cube = dest.dimension == 3;
  ResolveTarget* resolved =
      r.resolved.GetOrCreate(dest.address, dest.format, dest.width, dest.height,
                             cube ? 6 : dest.depth, cube, source->shadow != 0, source->native != 0);
  gfx::TextureView* target_view = resolved ? resolved->SliceView(slice) : nullptr;
  if (!resolved || !target_view) return skip();

  // Extents in guest pixels, clipped to the source and the destination.
  int32_t dx = c.has_destination_point ? static_cast<int32_t>(c.destination_point[0]) : 0;
  int32_t dy = c.has_destination_point ? static_cast<int32_t>(c.destination_point[1]) : 0;
  int32_t sx = rect.x, sy = rect.y, w = rect.width, h = rect.height;
  Clip(sx, sy, w, h, static_cast<int32_t>(source->guest_width),
       static_cast<int32_t>(source->guest_height));
  int32_t dw = w, dh = h;
  Clip(dx, dy, dw, dh, static_cast<int32_t>(resolved->guest_width),
       static_cast<int32_t>(resolved->guest_height));

  HostTarget* read = source;
  uint32_t factor_x = 1, factor_y = 1;
  const RenderTargets::Alias alias = r.targets.FindSingleSampleAlias(source_surface);
  if (alias.target && alias.target != source &&
      executor.LastUse(alias.target) > executor.LastUse(source)) {
    read = alias.target;
    factor_x = alias.factor_x;
    factor_y = alias.factor_y;
    bool& logged = depth ? r.alias_depth_logged : r.alias_color_logged;
    if (!logged) {
      logged = true;
      CoreLog().info(
          "[cindral] a {} resolve through a {}x{} surface with {}x MSAA reads the {}x{} target "
          "drawn at the same EDRAM (base {}): {} ({})",
          depth ? "depth" : "color", source_surface.width, source_surface.height,
          1u << source_surface.MsaaCode(), read->guest_width, read->guest_height,
          source_surface.EdramBase(), depth ? "one sample of each pixel" : "its samples averaged",
          depth ? "D112" : "D95");
    }
    if (!depth && (flags & 0xF0) && !r.alias_sample_warned) {
      r.alias_sample_warned = true;
      CoreLog().warn(
          "[cindral] a resolve of one sample through an aliased MSAA surface: averaged instead");
    }
  }

  ResolvePathInput in;
  in.depth = depth;
  in.source_samples = read->host_samples;
  in.reads_alias = read != source;
  in.source_at_view_scale = read->reduced != 0;
  std::copy(std::begin(read->scale), std::end(read->scale), in.source_scale);
  std::copy(std::begin(resolved->scale), std::end(resolved->scale), in.destination_scale);
  const ResolvePath path = ChooseResolvePath(in);
  if (!path.performed) return skip();

  int32_t hsx = Scaled(read->scale[0], sx * static_cast<int32_t>(factor_x));
  int32_t hsy = Scaled(read->scale[1], sy * static_cast<int32_t>(factor_y));
  int32_t hsw = Scaled(read->scale[0], w * static_cast<int32_t>(factor_x));
  int32_t hsh = Scaled(read->scale[1], h * static_cast<int32_t>(factor_y));
  int32_t hdx = Scaled(resolved->scale[0], dx), hdy = Scaled(resolved->scale[1], dy);
  int32_t hdw = Scaled(resolved->scale[0], dw), hdh = Scaled(resolved->scale[1], dh);
  Clip(hsx, hsy, hsw, hsh, static_cast<int32_t>(read->host_width),
       static_cast<int32_t>(read->host_height));
  Clip(hdx, hdy, hdw, hdh, static_cast<int32_t>(resolved->host_width),
       static_cast<int32_t>(resolved->host_height));
  if (!path.general) {
    hsw = hdw = std::min(hsw, hdw);
    hsh = hdh = std::min(hsh, hdh);
  }
  BlitParams params;
  params.samples = static_cast<int32_t>(read->host_samples);
  params.sample = ResolveSample(flags);
  params.swap_red_blue = (c.copy_destination_info >> 24) & 1;
  params.color_factor = ResolveColorFactor(c.copy_destination_info);
  params.float10_source = !depth && (source_surface.Format() == 3 || source_surface.Format() == 12);
  params.float24_depth = read->float_depth;
  if (read->shader_view && hsw > 0 && hsh > 0) {
    // Texels that the pass would write unchanged go by a transfer copy,
    // which a software device runs as a memory copy instead of a pass.
    gfx::Texture& from = read->shader_view->GetTexture();
    gfx::Texture& into = target_view->GetTexture();
    if (ResolvesAsCopy(path, params, read->host_samples, read->shader_view->Format(),
                       target_view->Format()) &&
        from.Desc().format == read->shader_view->Format() &&
        into.Desc().format == target_view->Format()) {
      context->CopyTextureRegion(from, read->shader_view->Desc().first_slice, hsx, hsy, into,
                                 target_view->Desc().first_slice, hdx, hdy,
                                 static_cast<uint32_t>(hsw), static_cast<uint32_t>(hsh));
    } else {
      r.blitter.Blit(*context, read->shader_view, path.kind, {hsx, hsy, hsw, hsh}, target_view,
                     {hdx, hdy, hdw, hdh}, params);
    }
    if (!path.general && depth && !cube && resolved->packed && read->stencil_view) {
      if (gfx::TextureView* packed = resolved->PackedSliceView(*r.device->RenderDevice(), slice)) {
        BlitParams stencil = params;
        stencil.stencil = read->stencil_view.get();
        r.blitter.Blit(*context, read->shader_view, BlitKind::kDepthStencilPacked,
                       {hsx, hsy, hsw, hsh}, packed, {hdx, hdy, hdw, hdh}, stencil);
        resolved->packed_ready = 1;
      }
    }
  }

  if (r.frame_generation_on && !r.profile->has_2d_layer && slice == 0 && c.scene_resolve &&
      dest.width == r.profile->scene_width && dest.height == r.profile->scene_height) {
    CopyHudlessScene(r, *context, *resolved->texture);
  }
  if (r.antialiasing.mode != 0 && slice == 0 && c.scene_resolve &&
      dest.width == r.profile->scene_width && dest.height == r.profile->scene_height &&
      (!r.profile->antialias_once_per_frame || !s.antialiased_this_frame)) {
    r.antialiasing.Apply(*context, *resolved->texture, target_view);
    s.antialiased_this_frame = true;
  }
  r.resolved.NoteResolveWritten(*resolved, DestinationBytes(dest, cube));
  ++s.resolves;
  ResolveClears(r, c, source, rect);
}

// [SECTION] Presentation
bool EnsureFrameImage(FrameImage& image) {
  Renderer& r = Globals();
  gfx::SwapChain* chain = r.device ? r.device->SwapChain() : nullptr;
  if (!chain) return false;
  if (image.texture && image.texture->Desc().width == chain->Width() &&
      image.texture->Desc().height == chain->Height()) {
    return true;
  }
  image.texture.reset();
  gfx::TextureDesc desc;
  desc.name = "Cindral frame image";
  desc.width = chain->Width();
  desc.height = chain->Height();
  desc.format = chain->ColorFormat();
  desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
  image.texture = r.device->RenderDevice()->CreateTexture(desc);
  return image.texture != nullptr;
}

void DrawFrame(gfx::TextureView* source, uint32_t width, uint32_t height, uint32_t format,
               int32_t swizzle, gfx::TextureView* target, uint32_t target_width,
               uint32_t target_height) {
  Renderer& r = Globals();
  ComposeFrontBuffer(*r.device->ImmediateContext(), r.gamma, r.blitter, r.scaling, source, width,
                     height, format, swizzle, target, target_width, target_height);
}

double PresentFrame() {
  Renderer& r = Globals();
  gfx::Context& context = *r.device->ImmediateContext();
  EndFrameTimeQuery(context);
  const double wait = r.device->Present();
  ++r.frames_presented;
  BeginFrameTimeQuery(context);
  PresentStats& p = r.executor->state().present;
  p.cpu_ms -= wait;
  p.gpu_wait_sum_ms += wait;
  p.gpu_wait_max_ms = std::max(p.gpu_wait_max_ms, wait);
  const int64_t now = NowNs();
  if (p.last_present_ns != 0) {
    const double interval = static_cast<double>(now - p.last_present_ns) / 1e6;
    p.interval_sum_ms += interval;
    p.interval_max_ms = std::max(p.interval_max_ms, interval);
    ++p.intervals;
  }
  p.last_present_ns = now;
  return wait;
}

void SchedulePresent(bool force) {
  Renderer& r = Globals();
  const int index =
      r.queue.Choose(r.executed_swaps.load(std::memory_order_relaxed), force, NowNs());
  if (index >= 0) PresentQueuedFrame(r, static_cast<uint32_t>(index));
}

void HostBackend::Present(const Command& command) {
  Renderer& r = Globals();
  const bool timed = command.swap_count != 0 && r.present_with_swaps;
  if (timed) renderer::SchedulePresent(true);
  EndFrameViewState(r);
  gfx::Context& context = *r.device->ImmediateContext();
  if (!r.device->ResizeSwapChainToWindow()) {
    EndFrameTimeQuery(context);
    r.device->EndFrameWithoutPresent();
    BeginFrameTimeQuery(context);
    return;
  }
  gfx::SwapChain* chain = r.device->SwapChain();
  if (r.frame_generation_on && !timed) {
    PresentWithGeneratedFrame(r, command);
    return;
  }
  if (timed && r.queue.Full()) PresentQueuedFrame(r, 0);
  uint32_t image_index = 0;
  gfx::TextureView* target = nullptr;
  if (timed) {
    image_index = r.queue.TakeImage();
    if (EnsureFrameImage(r.images[image_index])) {
      target = r.images[image_index].texture->GetDefaultView(gfx::ViewType::RenderTarget);
    }
  }
  const bool queued = target != nullptr;
  if (!target) target = chain->CurrentBackBufferRTV();
  if (!target) {
    r.device->EndFrameWithoutPresent();
    return;
  }
  ComposeFrame(r, command, target, chain->Width(), chain->Height());
  if (r.overlay.ready)
    r.overlay.Present(context, target, chain->Width(), chain->Height(), r.window);
  if (!queued) {
    PresentFrame();
    return;
  }
  r.queue.Push({command.swap_count, image_index, NowNs()});
  renderer::SchedulePresent(false);
}

// [SECTION] Frame-time queries
FrameTimeQueries::~FrameTimeQueries() {
  if (pool != VK_NULL_HANDLE) vkDestroyQueryPool(device, pool, nullptr);
}

void CreateFrameTimeQueries(gfx::Device& device) {
  FrameTimeQueries& q = Globals().frame_time;
  if (!device.Features().duration_queries || q.pool != VK_NULL_HANDLE) return;
  if (device.Properties().limits.timestampPeriod <= 0) return;
  // On a device that is the CPU a time stamp is a step of every one of its
  // rasteriser threads: the two stamps of each frame cost about as much as
  // the whole of a frame without draws.
  if (device.Properties().deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) {
    CoreLog().debug("[cindral] no GPU frame times: the device is the CPU");
    return;
  }
  VkQueryPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
  info.queryType = VK_QUERY_TYPE_TIMESTAMP;
  info.queryCount = FrameTimeQueries::kCount * 2;
  if (vkCreateQueryPool(device.Handle(), &info, nullptr, &q.pool) != VK_SUCCESS) {
    q.pool = VK_NULL_HANDLE;
    return;
  }
  q.device = device.Handle();
  q.period_ns = device.Properties().limits.timestampPeriod;
  q.timing = true;
}

void BeginFrameTimeQuery(gfx::Context& context) {
  FrameTimeQueries& q = Globals().frame_time;
  if (!q.timing) return;
  const uint32_t first = q.index * 2;
  if (q.pending[q.index]) {
    uint64_t stamps[2] = {};
    const VkResult result = vkGetQueryPoolResults(q.device, q.pool, first, 2, sizeof(stamps),
                                                  stamps, sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
    if (result == VK_SUCCESS && stamps[1] >= stamps[0]) {
      const double ms = static_cast<double>(stamps[1] - stamps[0]) * q.period_ns / 1e6;
      q.stats.sum_ms += ms;
      q.stats.max_ms = std::max(q.stats.max_ms, ms);
      ++q.stats.results;
    } else {
      ++q.stats.not_ready;
    }
    q.pending[q.index] = false;
  }
  // A fresh command buffer follows each present, so the reset falls outside
  // any rendering.
  VkCommandBuffer cmd = context.CommandBuffer();
  vkCmdResetQueryPool(cmd, q.pool, first, 2);
  vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, q.pool, first);
  q.open = true;
}

void EndFrameTimeQuery(gfx::Context& context) {
  FrameTimeQueries& q = Globals().frame_time;
  if (!q.open) return;
  vkCmdWriteTimestamp(context.CommandBuffer(), VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, q.pool,
                      q.index * 2 + 1);
  q.pending[q.index] = true;
  q.index = (q.index + 1) % FrameTimeQueries::kCount;
  q.open = false;
}

// [SECTION] Frame end
// One frame's draw-path figures into those between reports.
void AddDrawStats(DrawPathStats& d, const DrawFrameStats& f, const DrawPath& path) {
  auto add = [](TimedCount& t, uint64_t count, double ms, double max_ms) {
    t.count += count;
    t.ms += ms;
    t.max_ms = std::max(t.max_ms, max_ms);
  };
  add(d.analyses, f.shader_analyses, f.analysis_total_ms, f.analysis_max_ms);
  add(d.pipelines, f.pipelines_created, f.creation_total_ms, f.creation_max_ms);
  add(d.translations, f.translations, f.translation_total_ms, f.translation_max_ms);
  add(d.compiles, f.pipelines_compiled, f.compile_total_ms, f.compile_max_ms);
  add(d.waited, f.waited, f.wait_total_ms, f.wait_max_ms);
  d.skipped_translating += f.translation_skips;
  d.skipped_compiling += f.pipeline_skips;
  d.steady_not_waited += f.steady_skips;
  ++d.frames;
  d.buffer_copies += f.buffer_copies;
  d.buffer_copies_max = std::max<uint64_t>(d.buffer_copies_max, f.buffer_copies);
  d.bytes_copied += f.bytes_uploaded;
  d.bytes_unchanged += f.bytes_unchanged;
  d.unwatched_pages = f.unwatched_pages;
  d.unwatched_bytes += f.bytes_compared;
  d.unwatched_copy_bytes = f.unwatched_copy_bytes;
  d.upload_batches += f.upload_ahead_batches;
  d.upload_draws += f.upload_ahead_draws;
  d.draw_calls = f.draw_calls;
  d.drawn = f.drawn;
  d.without_targets = f.without_targets;
  d.failed = f.failed;
  d.waiting = f.translation_skips + f.pipeline_skips;
  d.bytes_uploaded = f.bytes_uploaded;
  d.upload_copies = f.buffer_copies;
  d.textures_resolved = f.bound_resolved;
  d.textures_guest = f.bound_guest;
  d.placeholders = f.bound_placeholder;
  d.placeholders_other = f.bound_other_dimension;
  d.bindings_set = f.bindings_set;
  d.committed = f.commits;
  d.binding_sets_created = f.binding_sets_created;
  d.binding_sets_kept = f.binding_sets_kept;
  d.motion_matched += f.object_motion_matched;
  d.motion_moved += f.object_motion_moved;
  d.motion_draws += f.motion_draws;
  d.motion_draws_max = std::max<uint64_t>(d.motion_draws_max, f.motion_draws);
  d.still_draws += f.still_draws;
  d.shaders = path.ShaderCount();
  d.pipeline_count = path.PipelineCount();
  d.texture_loads = path.TextureLoads();
  d.texture_load_bytes = path.TextureLoadBytes();
  d.texture_loads_skipped = path.TextureLoadsSkipped();
  d.textures_not_created = path.TexturesNotCreated();
  d.host_textures = path.HostTextureCount();
  d.host_texture_bytes = path.HostTextureBytes();
}

void HostBackend::FrameEnd(const Command& command) {
  Renderer& r = Globals();
  ExecutorState& s = r.executor->state();
  const uint32_t frame = command.frame;
  duv::graphics::NoteOptionChange();
  PresentStats& p = s.present;
  const uint64_t threshold = IdleThresholdFrames(p.intervals, p.interval_sum_ms);
  const int32_t budget_mb = std::max(options::CindralResolvedMemoryMb(), 0);
  const TrimResult targets_freed = r.targets.EndFrame(threshold);
  const TrimResult resolved_freed =
      r.resolved.EndFrame(threshold, static_cast<uint64_t>(budget_mb) << 20);
  if (targets_freed.count || resolved_freed.count) {
    // Freed targets may come back at the same address: forget what was kept of them.
    s.target_uses.clear();
    s.main_color = s.main_depth = nullptr;
    CoreLog().info(
        "[cindral] renderer: frame {}: freed after a minute unused: {} render targets ({} MB), "
        "{} resolved textures ({} MB); {} and {} left",
        frame, targets_freed.count, targets_freed.bytes >> 20, resolved_freed.count,
        resolved_freed.bytes >> 20, r.targets.targets.size(), r.resolved.targets.size());
  }
  if (r.queries_measured) r.queries.Collect();
  if (r.draw_path) AddDrawStats(r.draw_stats, r.draw_path->TakeFrameStats(), *r.draw_path);

  if (IsReportFrame(s.frames_ended)) {
    ReportInput in;
    in.frame = frame;
    in.clears = s.clears;
    in.resolves = s.resolves;
    in.skipped_resolves = s.skipped_resolves;
    in.render_targets = r.targets.targets.size();
    in.resolve_targets = r.resolved.targets.size();
    in.resolve_invalidated = r.resolved.invalidated_count;
    in.resolve_kept = r.resolved.kept_count;
    in.resolve_reads = r.resolved.guest_reads;
    in.has_draw_path = r.draw_path != nullptr;
    in.draw = r.draw_stats;
    r.draw_stats = {};
    in.gpu = r.frame_time.stats;
    if (r.antialiasing.mode != 0) {
      in.antialiasing_mode = std::string(Antialiasing::ModeName(r.antialiasing.mode));
      in.antialiasing_applied = std::exchange(r.antialiasing.applied, 0);
    }
    if (r.upscaler_on) {
      in.upscaler_mode = r.upscaler.ModeName();
      in.upscaler_applied = std::exchange(r.upscaler.applied, 0);
    }
    if (r.camera_vote) {
      in.camera_vote = true;
      in.vote = std::exchange(r.vote_stats, {});
    }
    if (r.frame_generation_on) {
      in.frame_generation = true;
      in.frames_generated = std::exchange(r.frame_generation.generated_count, 0);
      in.frames_not_generated = std::exchange(r.frame_generation.not_generated_count, 0);
      in.layer_2d_draws = std::exchange(r.overlay_motion.recorded, 0);
      in.layer_2d_matched = std::exchange(r.overlay_motion.matched, 0);
    }
    in.scaling_active = r.scaling.active();
    in.scaling_applied = r.scaling.TakeApplications();
    if (gfx::Device* device = r.device->RenderDevice()) {
      const gfx::MemoryStatistics m = device->Memory().Statistics();
      in.memory = {true, m.used_bytes, m.block_bytes, m.blocks, 0, 0};
    }
    in.render_target_bytes = r.targets.MemoryBytes();
    in.resolve_target_bytes = r.resolved.MemoryBytes();
    in.present = p;
    in.present_with_swaps = r.present_with_swaps;
    in.at_swap = r.queue.counts.at_swap;
    in.before_swap = r.queue.counts.before_swap;
    in.after_wait = r.queue.counts.after_wait;
    in.skipped_frames = r.queue.counts.skipped;
    in.threaded = r.ring.threaded();
    in.frame_commands = command.command_count;
    if (in.threaded && p.intervals) {
      const CommandRing::WaitStatistics producers = r.ring.TakeProducerWaits();
      const CommandRing::WaitStatistics gate = r.ring.TakeGateWaits();
      in.ring = {producers.waits, gate.waits, producers.milliseconds, gate.milliseconds};
    }
    in.pipeline_library = r.device->pipeline_library;
    const PipelineLibraryCounts lib = r.device->PipelineLibraryCounters();
    const uint32_t counts[5] = {lib.parts_made, lib.parts_reused, lib.linked, lib.replaced,
                                lib.made_whole};
    std::copy(std::begin(counts), std::end(counts), in.library_counts);
    const QueueStats queue = r.device->QueueStatistics();
    in.frames_presented = queue.frames;
    in.frames_completed = queue.fence_completed;
    in.queue_next = queue.queue_next;
    in.queue_completed = queue.queue_completed;

    const ReportLines lines = BuildReport(in);
    for (const std::string& line : lines.info)
      CoreLog().info("{}", line);
    if (!lines.lost_device.empty() && !r.lost_device_logged) {
      r.lost_device_logged = true;
      CoreLog().error("{}", lines.lost_device);
    }
    r.resolved.invalidated_count = r.resolved.kept_count = r.resolved.guest_reads = 0;
    r.frame_time.stats = {};
    r.queue.counts = {};
    const int64_t last_present = p.last_present_ns, last_game_frame = p.last_game_frame_ns;
    const double spacing = p.game_frame_spacing_ms;
    p = {};
    p.last_present_ns = last_present;
    p.last_game_frame_ns = last_game_frame;
    p.game_frame_spacing_ms = spacing;
  }
  // The draw path's frame ends once its statistics are taken and reported.
  if (r.draw_path) r.draw_path->EndFrame(frame);
  s.clears = s.resolves = s.skipped_resolves = 0;
}

// [SECTION] Callbacks
void OnSignalGate(void*) {
  Globals().ring.WaitUntilExecuted();
}

void OnGuestSwap(void*, uint64_t executed) {
  Renderer& r = Globals();
  r.executed_swaps.store(executed, std::memory_order_relaxed);
  const uint64_t due = r.queue.NextDue();
  if (due != 0 && executed >= due) r.ring.Wake();
}

void StopRingAtExit() {
  Globals().ring.Stop();
}

bool Shutdown() {
  Renderer& r = Globals();
  // What the game queued is finished first, so no frame is left half recorded.
  r.ring.FinishQueued();
  // A renderer thread that was let go may still be inside a command or its
  // idle step, using guest memory, the window and the device: it keeps all
  // of them, and the caller ends the process without releasing anything.
  if (!r.ring.Stop()) {
    CoreLog().error(
        "[cindral] renderer: its thread did not stop within a second; the game ends without "
        "releasing what that thread uses");
    return false;
  }
  // The draw path's mirror watches the runtime's guest memory: it goes first.
  if (r.draw_path) {
    if (gfx::Device* device = r.device ? r.device->RenderDevice() : nullptr) device->IdleGPU();
    r.resolved.SetMirror(nullptr);
    r.draw_path.reset();
  }
  r.resolved.WatchGuestMemory(nullptr);
  // The window and its display connection go next: the swap chain made on
  // them goes first.
  if (r.device) r.device->ReleaseSwapChain();
  return true;
}

bool ReleaseAtExit() {
  Renderer& r = Globals();
  // A let-go renderer thread that has not ended keeps every object it may
  // reach, the device's too.
  if (!r.ring.Stop()) return false;
  if (!r.device) return true;
  if (gfx::Device* device = r.device->RenderDevice()) device->IdleGPU();
  if (r.frame_time.pool != VK_NULL_HANDLE) {
    vkDestroyQueryPool(r.frame_time.device, r.frame_time.pool, nullptr);
    r.frame_time.pool = VK_NULL_HANDLE;
    r.frame_time.timing = r.frame_time.open = false;
  }
  for (FrameImage& image : r.images)
    image.texture.reset();
  r.generation_frame.texture.reset();
  r.hudless_frame.texture.reset();
  r.hudless_scene.reset();
  r.hudless_copied = false;
  r.resolved.SetMirror(nullptr);
  r.draw_path.reset();
  r.executor.reset();
  r.target_state.reduced_targets.clear();
  r.resolved.WatchGuestMemory(nullptr);
  r.resolved.targets.clear();
  r.targets.targets.clear();
  r.gamma.Reset();
  r.blitter.Reset();
  r.queries.Reset();
  r.overlay.Reset();
  r.antialiasing.Reset();
  r.scaling.Reset();
  r.frame_generation.Reset();
  r.overlay_motion.Reset();
  r.upscaler.Reset();
  r.device.reset();
  return true;
}

void ReleaseAtProcessExit(int status, void*) {
  if (ReleaseAtExit()) return;
  // The static objects go after this handler: the process ends before they
  // do, with the status it was given.
  CoreLog().error(
      "[cindral] renderer: its thread is still running at exit; the process ends without "
      "releasing what that thread uses");
  duv::FlushLogging();
  std::_Exit(status);
}

}  // namespace cindral::renderer
