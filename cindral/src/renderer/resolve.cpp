// Resolves: EDRAM targets copied into the resolved textures the game
// samples, with the clears that follow them, and the end of the main view,
// whose targets go through the temporal upscaler.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cindral/profile.h"
#include "device/log.h"
#include "duv/graphics/format_info.h"
#include "duv/kernel.h"
#include "renderer/renderer.h"
#include "renderer/resolve_rules.h"

namespace cindral::renderer {
namespace {

uint32_t AlignUp(uint32_t v, uint32_t a) {
  return (v + a - 1) / a * a;
}

// The guest bytes a resolve marks written from its destination's address:
// rows of the pitch (in 32-texel units, or the width rounded up to 32 when
// wider) and the height in blocks, tiled textures in whole 32 x 32 tiles,
// each slice on a 4 KiB boundary. This is the resolve's own reach, not the
// texture layout: a linear destination's rows are not rounded to 32 blocks.
uint32_t BytesMarkedWritten(const ResolveDestination& d, bool cube) {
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

// The main view through the temporal upscaler into the scene's full-size
// target (the view's own colour target when it was not drawn reduced). The
// view's colour target when that worked, else none.
HostTarget* UpscaleMainView(Renderer& r, ExecutorState& s) {
  HostTarget* color = s.main_color;
  HostTarget* depth = s.main_depth;
  gfx::Context* context = r.device ? r.device->ImmediateContext() : nullptr;
  if (!r.view.upscaler_on || !context || !color || !depth || !color->texture || !depth->texture ||
      !depth->shader_view || color->host_samples > 1 || depth->host_samples > 1) {
    return nullptr;
  }
  HostTarget* full =
      color->reduced ? r.targets.Get(s.main_color_surface, TargetKind::kNormal) : color;
  if (!full || !full->texture) return nullptr;
  // The camera's motion the view's draws voted for, handed to the draw path
  // for its motion draws and to the upscaler.
  DrawPath* path = r.draws.path.get();
  Matrix4d winner{};
  const Matrix4d* given = nullptr;
  if (path) {
    path->has_camera_winner = false;
    if (r.view.camera_vote) {
      uint32_t votes = 0, offers = 0;
      ++r.frame_end.vote_stats.views;
      if (path->camera_votes().Winner(&winner, &votes, &offers)) {
        given = &winner;
        path->has_camera_winner = true;
        path->camera_winner = winner;
        ++r.frame_end.vote_stats.views_voted;
        r.frame_end.vote_stats.offers += offers;
        r.frame_end.vote_stats.votes += votes;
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
  if ((r.view.upscaling && !color->reduced) || (r.queries_measured && r.queries.query_active())) {
    return nullptr;
  }
  if (!r.upscaler.Apply(*context, *color->texture, *depth->texture, *depth->shader_view,
                        *full->texture, s.view_matrix.data(), near_depth, far_depth, motion_draw,
                        given)) {
    return nullptr;
  }
  if (given && r.upscaler.disagreement >= 0) {
    ++r.frame_end.vote_stats.differences;
    r.frame_end.vote_stats.difference_sum += r.upscaler.disagreement;
    r.frame_end.vote_stats.difference_max =
        std::max(r.frame_end.vote_stats.difference_max, r.upscaler.disagreement);
  }
  if (full != color) r.executor->NoteUse(full);
  if (r.generation.on && r.upscaler.frame_generation.depth) {
    r.generation.inputs = r.upscaler.frame_generation;
    r.generation.ready = true;
    // A view found from the draws: the camera of its first draw's matrix.
    if (r.view.main_view_found &&
        CameraFromProjection(s.view_matrix.data(), &r.generation.inputs.camera_near,
                             &r.generation.inputs.camera_far, &r.generation.inputs.vertical_fov) &&
        !r.view.camera_logged) {
      r.view.camera_logged = true;
      CoreLog().info(
          "[cindral] frame generation: the camera from the view's first draw: near {:.3f}, far "
          "{:.1f}, vertical field of view {:.1f} degrees (D124)",
          r.generation.inputs.camera_near, r.generation.inputs.camera_far,
          r.generation.inputs.vertical_fov * 57.29577951308232);
    }
  }
  return color;
}

}  // namespace

void HostBackend::UpscaleScene() {
  Renderer& r = renderer_;
  ExecutorState& s = r.executor->state();
  if (!s.inside_main_view) return;
  const int64_t start = NowNs();
  s.inside_main_view = false;
  s.scene_upscaled = true;
  // Without an upscaler the view's targets go back as they are; the colour
  // the upscaler took is in the full-size target already.
  CopyBackViewTargets(r, UpscaleMainView(r, s));
  s.main_color = s.main_depth = nullptr;
  s.present.cpu_ms += MsSince(start);
}

void CopyBackViewTargets(Renderer& r, HostTarget* except) {
  gfx::Context* context = r.device ? r.device->ImmediateContext() : nullptr;
  for (auto& [surface, low] : r.target_state.reduced_targets) {
    if (low == except || !context) continue;
    HostTarget* full = r.targets.Get(surface, TargetKind::kNormal);
    if (!full || full == low || low->host_samples >= 2 || !low->shader_view) continue;
    r.blitter.Blit(
        *context, low->shader_view, low->depth ? BlitKind::kDepthToDepth : BlitKind::kFilteredCopy,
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

// The target a resolve reads: the source itself, or the single-sample target
// drawn later at the same EDRAM that a surface with MSAA aliases, with the
// factors from the surface's pixels to that target's.
struct ResolveRead {
  HostTarget* target = nullptr;
  uint32_t factor_x = 1, factor_y = 1;
};

ResolveRead ReadTargetOf(Renderer& r, const GuestSurface& source_surface, HostTarget* source,
                         bool depth, uint32_t flags) {
  Executor& executor = *r.executor;
  ResolveRead read{source};
  const RenderTargets::Alias alias = r.targets.FindSingleSampleAlias(source_surface);
  if (alias.target && alias.target != source &&
      executor.LastUse(alias.target) > executor.LastUse(source)) {
    read.target = alias.target;
    read.factor_x = alias.factor_x;
    read.factor_y = alias.factor_y;
    bool& logged = depth ? r.resolves.alias_depth_logged : r.resolves.alias_color_logged;
    if (!logged) {
      logged = true;
      CoreLog().info(
          "[cindral] a {} resolve through a {}x{} surface with {}x MSAA reads the {}x{} target "
          "drawn at the same EDRAM (base {}): {} ({})",
          depth ? "depth" : "color", source_surface.width, source_surface.height,
          1u << source_surface.MsaaCode(), read.target->guest_width, read.target->guest_height,
          source_surface.EdramBase(), depth ? "one sample of each pixel" : "its samples averaged",
          depth ? "D112" : "D95");
    }
    if (!depth && (flags & 0xF0) && !r.resolves.alias_sample_warned) {
      r.resolves.alias_sample_warned = true;
      CoreLog().warn(
          "[cindral] a resolve of one sample through an aliased MSAA surface: averaged instead");
    }
  }
  return read;
}

// The rectangles a resolve copies between, in host pixels: the guest's
// extents clipped to the source and the destination, scaled to each and
// clipped to their textures; of one size unless the pass scales.
struct ResolveRects {
  int32_t sx = 0, sy = 0, sw = 0, sh = 0;
  int32_t dx = 0, dy = 0, dw = 0, dh = 0;
};

ResolveRects HostRectsOf(const Command& c, GuestRect rect, const HostTarget& source,
                         const ResolveRead& read, const ResolveTarget& resolved, bool general) {
  int32_t dx = c.has_destination_point ? static_cast<int32_t>(c.destination_point[0]) : 0;
  int32_t dy = c.has_destination_point ? static_cast<int32_t>(c.destination_point[1]) : 0;
  int32_t sx = rect.x, sy = rect.y, w = rect.width, h = rect.height;
  Clip(sx, sy, w, h, static_cast<int32_t>(source.guest_width),
       static_cast<int32_t>(source.guest_height));
  int32_t dw = w, dh = h;
  Clip(dx, dy, dw, dh, static_cast<int32_t>(resolved.guest_width),
       static_cast<int32_t>(resolved.guest_height));
  const HostTarget& from = *read.target;
  ResolveRects o;
  o.sx = Scaled(from.scale[0], sx * static_cast<int32_t>(read.factor_x));
  o.sy = Scaled(from.scale[1], sy * static_cast<int32_t>(read.factor_y));
  o.sw = Scaled(from.scale[0], w * static_cast<int32_t>(read.factor_x));
  o.sh = Scaled(from.scale[1], h * static_cast<int32_t>(read.factor_y));
  o.dx = Scaled(resolved.scale[0], dx), o.dy = Scaled(resolved.scale[1], dy);
  o.dw = Scaled(resolved.scale[0], dw), o.dh = Scaled(resolved.scale[1], dh);
  Clip(o.sx, o.sy, o.sw, o.sh, static_cast<int32_t>(from.host_width),
       static_cast<int32_t>(from.host_height));
  Clip(o.dx, o.dy, o.dw, o.dh, static_cast<int32_t>(resolved.host_width),
       static_cast<int32_t>(resolved.host_height));
  if (!general) {
    o.sw = o.dw = std::min(o.sw, o.dw);
    o.sh = o.dh = std::min(o.sh, o.dh);
  }
  return o;
}

// The copy itself, and for a depth resolve the depth and stencil packed
// beside it.
void CopyResolvedTexels(Renderer& r, gfx::Context& context, const ResolvePath& path,
                        const BlitParams& params, HostTarget& read, const ResolveRects& o,
                        gfx::TextureView* target_view, ResolveTarget& resolved, bool depth,
                        bool cube, uint32_t slice) {
  if (!read.shader_view || o.sw <= 0 || o.sh <= 0) return;
  // Texels that the pass would write unchanged go by a transfer copy,
  // which a software device runs as a memory copy instead of a pass.
  gfx::Texture& from = read.shader_view->GetTexture();
  gfx::Texture& into = target_view->GetTexture();
  if (ResolvesAsCopy(path, params, read.host_samples, read.shader_view->Format(),
                     target_view->Format()) &&
      from.Desc().format == read.shader_view->Format() &&
      into.Desc().format == target_view->Format()) {
    context.CopyTextureRegion(from, read.shader_view->Desc().first_slice, o.sx, o.sy, into,
                              target_view->Desc().first_slice, o.dx, o.dy,
                              static_cast<uint32_t>(o.sw), static_cast<uint32_t>(o.sh));
  } else {
    r.blitter.Blit(context, read.shader_view, path.kind, {o.sx, o.sy, o.sw, o.sh}, target_view,
                   {o.dx, o.dy, o.dw, o.dh}, params);
  }
  if (!path.general && depth && !cube && resolved.packed && read.stencil_view) {
    if (gfx::TextureView* packed = resolved.PackedSliceView(*r.device->RenderDevice(), slice)) {
      BlitParams stencil = params;
      stencil.stencil = read.stencil_view.get();
      r.blitter.Blit(context, read.shader_view, BlitKind::kDepthStencilPacked,
                     {o.sx, o.sy, o.sw, o.sh}, packed, {o.dx, o.dy, o.dw, o.dh}, stencil);
      resolved.packed_ready = 1;
    }
  }
}

}  // namespace

void HostBackend::Resolve(const Command& c) {
  Renderer& r = renderer_;
  ExecutorState& s = r.executor->state();
  const uint32_t flags = c.arguments[1];
  const uint32_t level = c.arguments[5], slice = c.arguments[6];
  const GuestSurface source_surface = ClampedByTiling(s, c.surfaces[0]);

  if (r.view.views_from_draws && s.inside_main_view && !source_surface.depth &&
      source_surface.address && c.call_site == r.profile->upscale_point &&
      source_surface.width == r.profile->scene_width &&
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
  if (!r.resolves.guest_memory_watched) {
    // The guest's later CPU writes over resolved memory must reach the
    // resolved textures; the runtime's memory exists once a title runs.
    duv::system::KernelState* kernel = duv::system::kernel_state();
    if (kernel && kernel->memory()) {
      r.resolved.WatchGuestMemory(kernel->memory());
      r.resolves.guest_memory_watched = true;
    }
  }
  const bool depth = source->depth != 0;
  if (depth) renderer::CarryColorIntoDepth(r.target_state, source_surface, *source);

  const ResolveDestination dest = DecodeResolveDestination(c.texture_fetch);
  if (dest.dimension != 1 && dest.dimension != 3) {
    if (!r.resolves.dimension_warned) {
      r.resolves.dimension_warned = true;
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

  const ResolveRead read_from = ReadTargetOf(r, source_surface, source, depth, flags);
  HostTarget* read = read_from.target;
  ResolvePathInput in;
  in.depth = depth;
  in.source_samples = read->host_samples;
  in.reads_alias = read != source;
  in.source_at_view_scale = read->reduced != 0;
  std::copy(std::begin(read->scale), std::end(read->scale), in.source_scale);
  std::copy(std::begin(resolved->scale), std::end(resolved->scale), in.destination_scale);
  const ResolvePath path = ChooseResolvePath(in);
  if (!path.performed) return skip();

  const ResolveRects rects = HostRectsOf(c, rect, *source, read_from, *resolved, path.general);
  BlitParams params;
  params.samples = static_cast<int32_t>(read->host_samples);
  params.sample = ResolveSample(flags);
  params.swap_red_blue = (c.copy_destination_info >> 24) & 1;
  params.color_factor = ResolveColorFactor(c.copy_destination_info);
  params.float10_source = !depth && (source_surface.Format() == 3 || source_surface.Format() == 12);
  params.float24_depth = read->float_depth;
  CopyResolvedTexels(r, *context, path, params, *read, rects, target_view, *resolved, depth, cube,
                     slice);

  if (r.generation.on && !r.profile->has_2d_layer && slice == 0 && c.scene_resolve &&
      dest.width == r.profile->scene_width && dest.height == r.profile->scene_height) {
    CopyHudlessScene(r, *context, *resolved->texture);
  }
  if (r.antialiasing.mode != 0 && slice == 0 && c.scene_resolve &&
      dest.width == r.profile->scene_width && dest.height == r.profile->scene_height &&
      (!r.profile->antialias_once_per_frame || !s.antialiased_this_frame)) {
    r.antialiasing.Apply(*context, *resolved->texture, target_view);
    s.antialiased_this_frame = true;
  }
  r.resolved.NoteResolveWritten(*resolved, BytesMarkedWritten(dest, cube));
  ++s.resolves;
  ResolveClears(r, c, source, rect);
}

}  // namespace cindral::renderer
