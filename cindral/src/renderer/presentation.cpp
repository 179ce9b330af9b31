// Presentation: the game's front buffer composed into the window with the
// display gamma and the dialogs over it, straight away or through the present
// queue that times frames by the game's swaps, and with frame generation the
// generated frame before the game's.
#include <algorithm>

#include "cindral/profile.h"
#include "renderer/frame_composition.h"
#include "renderer/renderer.h"
#include "renderer/resolve_rules.h"

namespace cindral::renderer {
namespace {

// Puts the game's front buffer into the window. The executor calls HostBackend::Present, which
// first ends the frame's main-view state, then takes one of three ways: PresentWithGeneratedFrame,
// an image pushed to the present queue, or the back buffer directly. ComposeFrame draws the
// picture for all three, and each swap chain present goes through PresentFrame, which keeps the
// timing statistics. The hudless_copied flag ties the steps together: CopyHudlessScene sets it at
// the scene resolve, ComposeFrame keeps it only if the second image was drawn, and
// PresentWithGeneratedFrame consumes it.
BlitRect WholeOf(const gfx::Texture& texture) {
  return {0, 0, static_cast<int32_t>(texture.Desc().width),
          static_cast<int32_t>(texture.Desc().height)};
}

// Prefers the view made for the game's fetch, then the stored default view. The last fallback
// dereferences the texture, so callers check that it exists first, as ComposeFrame does.
gfx::TextureView* FrontBufferView(ResolveTarget& t) {
  if (t.fetch_view) return t.fetch_view.get();
  return t.default_view ? t.default_view : t.texture->GetDefaultView(gfx::ViewType::ShaderResource);
}

void EndFrameViewState(Renderer& r) {
  ExecutorState& s = r.executor->state();
  r.view.main_view_found = false;
  s.widened_view = false;
  // With no exception given, every target still in the reduced list is handled and the list is
  // emptied. This must come before composition, which may read what the full-size targets hold.
  CopyBackViewTargets(r, nullptr);
  s.inside_main_view = false;
  // This line and the next read upscaled_this_frame, so they must stay above the line that clears
  // it.
  s.jitter_this_frame = s.upscaled_this_frame;
  s.queries_at_view_scale = s.upscaled_this_frame && r.view.upscaling;
  s.scene_upscaled = s.upscaled_this_frame = s.antialiased_this_frame = false;
  if (r.view.upscaler_on) r.upscaler.NextJitter();
}

void ComposeFrame(Renderer& r, const Command& command, gfx::TextureView* target, uint32_t width,
                  uint32_t height) {
  ResolveTarget* front = nullptr;
  uint32_t format = 0;
  int32_t swizzle = kIdentitySwizzle;
  if (command.has_texture) {
    // The same fetch word carries the base address and, in its low six bits, the format.
    front = r.resolved.NewestAt(FetchBaseAddress(command.texture_fetch[1]));
    if (front) front->last_use_frame = r.resolved.frame;
    format = command.texture_fetch[1] & 0x3F;
    // Twelve bits starting at bit 1: a word of 0x1A20 gives 0xD10.
    swizzle = static_cast<int32_t>((command.texture_fetch[3] >> 1) & 0xFFF);
  }
  if (front && front->texture) {
    DrawFrame(r, FrontBufferView(*front), front->host_width, front->host_height, format, swizzle,
              target, width, height);
  } else {
    // Without a resolved front buffer the draw still runs, with a null source of size zero, so the
    // target does not skip its frame.
    DrawFrame(r, nullptr, 0, 0, 0, swizzle, target, width, height);
  }
  // The HUD-less scene drawn the same way, for frame generation.
  if (front && front->texture && r.generation.on && r.generation.hudless_copied &&
      r.generation.hudless_scene && EnsureFrameImage(r, r.generation.hudless_frame)) {
    // Format, swizzle and output size match the draw above, so the two images differ only in what
    // the game drew after the scene resolve.
    DrawFrame(r, r.generation.hudless_scene->GetDefaultView(gfx::ViewType::ShaderResource),
              r.generation.hudless_scene->Desc().width, r.generation.hudless_scene->Desc().height,
              format, swizzle,
              r.generation.hudless_frame.texture->GetDefaultView(gfx::ViewType::RenderTarget),
              width, height);
  } else {
    // From here on the flag means that hudless_frame holds this frame's picture, not merely that
    // the scene was copied.
    r.generation.hudless_copied = false;
  }
}

// The spacing of the game's frames: a tenth of the way towards each gap
// below 100 ms.
void NoteGameFrame(PresentStats& p, int64_t now_ns) {
  if (p.last_game_frame_ns != 0) {
    const double ms = static_cast<double>(now_ns - p.last_game_frame_ns) / 1e6;
    // With a spacing of 16 ms, a gap of 26 ms moves it to 17 ms. A pause of 100 ms or more leaves
    // it alone.
    if (ms < 100) p.game_frame_spacing_ms += (ms - p.game_frame_spacing_ms) * 0.1;
  }
  // Updated even after a skipped gap, so the next one is measured from this frame and not from
  // before the pause.
  p.last_game_frame_ns = now_ns;
}

// With frame generation: the game's frame composed into an image of its
// own, the generated frame presented first, then the game's; each with the
// dialogs over it.
void PresentWithGeneratedFrame(Renderer& r, const Command& command) {
  gfx::Context& context = *r.device->ImmediateContext();
  gfx::SwapChain* chain = r.device->SwapChain();
  const uint32_t w = chain->Width(), h = chain->Height();
  if (r.generation.ready) {
    // The 2D layer's own motion, over the camera's, at depth 0.
    if (r.profile && r.profile->has_2d_layer) {
      // Has to come before Prepare, which is handed the same motion vectors.
      r.overlay_motion.Draw(r.device->RenderDevice(), &context, r.generation.inputs.motion_vectors,
                            r.generation.inputs.depth, r.profile->scene_width,
                            r.profile->scene_height, r.profile->layer_2d_callback);
    }
    r.frame_generation.Prepare(context, r.generation.inputs, w, h);
  } else {
    r.overlay_motion.Discard();
  }
  // UpscaleMainView sets this again only after a successful upscale, so a frame without one cannot
  // reuse old inputs.
  r.generation.ready = false;
  FrameImage& image = r.generation.frame;
  gfx::TextureView* composed = EnsureFrameImage(r, image)
                                   ? image.texture->GetDefaultView(gfx::ViewType::RenderTarget)
                                   : nullptr;
  auto show = [&](gfx::TextureView* source) {
    // Fetched anew on each call, because the present at the end of the previous one may have moved
    // the chain to another buffer.
    gfx::TextureView* back = chain->CurrentBackBufferRTV();
    if (!back) return;
    if (source) {
      r.blitter.Blit(context, source, BlitKind::kColor,
                     {0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)}, back,
                     {0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)}, {});
    } else {
      ComposeFrame(r, command, back, w, h);
    }
    // Dialogs go on the back buffer only, so the composed image that frames are generated from
    // stays free of them.
    if (r.overlay.ready) r.overlay.Present(context, back, w, h, r.window);
    PresentFrame(r);
  };
  if (composed) {
    ComposeFrame(r, command, composed, w, h);
    // Counted once per game frame, while PresentFrame also counts the generated ones.
    NoteGameFrame(r.executor->state().present, NowNs());
    const ffx::Rect window{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
    // Read after ComposeFrame, which may have cleared the flag, and before the reset below.
    gfx::Texture* hudless =
        r.generation.hudless_copied ? r.generation.hudless_frame.texture.get() : nullptr;
    r.generation.hudless_copied = false;
    if (r.frame_generation.Generate(context, image.texture.get(), hudless, window))
      show(r.frame_generation.generated_view());
    show(image.texture->GetDefaultView(gfx::ViewType::ShaderResource));
  } else {
    // No image to generate from: the frame is composed straight into the back buffer and presented
    // once.
    show(nullptr);
  }
  r.frame_generation.EndFrame();
}

void PresentQueuedFrame(Renderer& r, uint32_t index) {
  const int64_t start = NowNs();
  FrameImage& image = r.present.images[r.present.queue.At(index).image];
  gfx::SwapChain* chain = r.device->SwapChain();
  gfx::TextureView* back = chain ? chain->CurrentBackBufferRTV() : nullptr;
  gfx::TextureView* view =
      image.texture ? image.texture->GetDefaultView(gfx::ViewType::ShaderResource) : nullptr;
  if (view && back) {
    // The window may have been resized while the image waited. A 1280x720 image for a 1920x1080
    // chain is stretched with filtering; equal sizes are copied plainly.
    const bool same = image.texture->Desc().width == chain->Width() &&
                      image.texture->Desc().height == chain->Height();
    const BlitRect source = WholeOf(*image.texture);
    r.blitter.Blit(
        *r.device->ImmediateContext(), view, same ? BlitKind::kColor : BlitKind::kFilteredCopy,
        {0, 0, source.width, source.height}, back,
        {0, 0, static_cast<int32_t>(chain->Width()), static_cast<int32_t>(chain->Height())}, {});
  }
  // Presents and drops the entry even when nothing could be drawn, so a bad image does not hold up
  // the queue.
  PresentFrame(r);
  r.present.queue.DropThrough(index);
  // The span includes the GPU wait that PresentFrame has already subtracted: 5 ms with 3 ms of
  // waiting adds 2 ms.
  r.executor->state().present.cpu_ms += MsSince(start);
}

}  // namespace

// Keeps a copy of the scene resolve before anything is drawn over it.
void CopyHudlessScene(Renderer& r, gfx::Context& context, gfx::Texture& scene) {
  const gfx::TextureDesc& d = scene.Desc();
  // The copy is reused from frame to frame and remade only when the scene's size or format
  // changes.
  if (!r.generation.hudless_scene || r.generation.hudless_scene->Desc().width != d.width ||
      r.generation.hudless_scene->Desc().height != d.height ||
      r.generation.hudless_scene->Desc().format != d.format) {
    gfx::TextureDesc desc;
    desc.name = "Cindral HUD-less scene";
    desc.width = d.width;
    desc.height = d.height;
    desc.format = d.format;
    desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
    desc.usage = gfx::Usage::Default;
    r.generation.hudless_scene = r.device->RenderDevice()->CreateTexture(desc);
  }
  if (!r.generation.hudless_scene) return;
  const int32_t w = static_cast<int32_t>(d.width), h = static_cast<int32_t>(d.height);
  // Unbinds the scene before it is sampled; the second call below does the same for the copy,
  // which ComposeFrame samples later.
  context.SetRenderTargets({}, nullptr);
  r.blitter.Blit(
      context, scene.GetDefaultView(gfx::ViewType::ShaderResource), BlitKind::kColor, {0, 0, w, h},
      r.generation.hudless_scene->GetDefaultView(gfx::ViewType::RenderTarget), {0, 0, w, h}, {});
  context.SetRenderTargets({}, nullptr);
  r.generation.hudless_copied = true;
}

bool EnsureFrameImage(Renderer& r, FrameImage& image) {
  gfx::SwapChain* chain = r.device ? r.device->SwapChain() : nullptr;
  if (!chain) return false;
  if (image.texture && image.texture->Desc().width == chain->Width() &&
      image.texture->Desc().height == chain->Height()) {
    return true;
  }
  // If creation fails the image stays empty, so the function returns false and the next call tries
  // again.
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

void DrawFrame(Renderer& r, gfx::TextureView* source, uint32_t width, uint32_t height,
               uint32_t format, int32_t swizzle, gfx::TextureView* target, uint32_t target_width,
               uint32_t target_height) {
  ComposeFrontBuffer(*r.device->ImmediateContext(), r.gamma, r.blitter, r.scaling, source, width,
                     height, format, swizzle, target, target_width, target_height);
}

double PresentFrame(Renderer& r) {
  gfx::Context& context = *r.device->ImmediateContext();
  // The query closes before the present and a new one opens after it, keeping the two frames' GPU
  // times apart.
  EndFrameTimeQuery(r.frame_time, context);
  const double wait = r.device->Present();
  ++r.frame_end.frames_presented;
  BeginFrameTimeQuery(r.frame_time, context);
  PresentStats& p = r.executor->state().present;
  p.cpu_ms -= wait;
  p.gpu_wait_sum_ms += wait;
  p.gpu_wait_max_ms = std::max(p.gpu_wait_max_ms, wait);
  const int64_t now = NowNs();
  // The first present has no predecessor and therefore adds no interval.
  if (p.last_present_ns != 0) {
    const double interval = static_cast<double>(now - p.last_present_ns) / 1e6;
    p.interval_sum_ms += interval;
    p.interval_max_ms = std::max(p.interval_max_ms, interval);
    ++p.intervals;
  }
  p.last_present_ns = now;
  return wait;
}

void SchedulePresent(Renderer& r, bool force) {
  // Picks at most one frame per call; a negative index means none is due. Relaxed order is enough
  // because only the counter's value is used.
  const int index = r.present.queue.Choose(r.present.executed_swaps.load(std::memory_order_relaxed),
                                           force, NowNs());
  if (index >= 0) PresentQueuedFrame(r, static_cast<uint32_t>(index));
}

void HostBackend::Present(const Command& command) {
  Renderer& r = renderer_;
  const bool timed = command.swap_count != 0 && r.present.with_swaps;
  // Gives a frame already waiting its chance before the work on the new one starts.
  if (timed) renderer::SchedulePresent(r, true);
  EndFrameViewState(r);
  gfx::Context& context = *r.device->ImmediateContext();
  if (!r.device->ResizeSwapChainToWindow()) {
    EndFrameTimeQuery(r.frame_time, context);
    r.device->EndFrameWithoutPresent();
    BeginFrameTimeQuery(r.frame_time, context);
    return;
  }
  gfx::SwapChain* chain = r.device->SwapChain();
  if (r.generation.on && !timed) {
    PresentWithGeneratedFrame(r, command);
    return;
  }
  // Presents the oldest entry to make room before TakeImage asks for an image.
  if (timed && r.present.queue.Full()) PresentQueuedFrame(r, 0);
  uint32_t image_index = 0;
  gfx::TextureView* target = nullptr;
  if (timed) {
    image_index = r.present.queue.TakeImage();
    if (EnsureFrameImage(r, r.present.images[image_index])) {
      target = r.present.images[image_index].texture->GetDefaultView(gfx::ViewType::RenderTarget);
    }
  }
  // Must be noted before the back buffer replaces a missing target. A queue image that could not
  // be made thus turns into an immediate present.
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
    PresentFrame(r);
    return;
  }
  // Pushed only once the picture and dialogs are in the image, since the unforced call below may
  // present it at once.
  r.present.queue.Push({command.swap_count, image_index, NowNs()});
  renderer::SchedulePresent(r, false);
}

}  // namespace cindral::renderer
