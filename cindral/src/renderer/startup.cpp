// Renderer start-up: decides whether the renderer draws the game, makes the
// device and every presentation pass, starts the command ring and hands the
// graphics system the renderer's callbacks.
#include <cstdlib>
#include <string>

#include "cindral/cindral.h"
#include "cindral/options.h"
#include "cindral/profile.h"
#include "device/log.h"
#include "duv/cvar.h"
#include "duv/graphics_system.h"
#include "duv/window.h"
#include "platform/process.h"
#include "renderer/capture.h"
#include "renderer/renderer.h"
#include "renderer/startup.h"
#include "state/state_tracker.h"

namespace cindral::renderer {
namespace {

// True only when every field listed is known. The size word counts for nothing without the bit
// widths that split it, so a width of zero is treated like an absent offset.
bool ObjectLayoutComplete(const Profile& profile) {
  const ObjectLayout& l = profile.layout;
  return l.texture_fetch_constant != kAbsentOffset && l.surface_info_word != kAbsentOffset &&
         l.target_info_word != kAbsentOffset && l.size_word != kAbsentOffset && l.width_bits != 0 &&
         l.height_bits != 0;
}

// Undoes what Initialize has done so far and returns false, so that a failing step can return its
// result directly. The blitter is reset before the device because it was initialized on that
// device. The window gets back the presenter that Initialize took from it, which has to be fetched
// before the graphics system's pointer is cleared.
bool GiveUp(Renderer& r, duv::ui::Window& window, const char* reason) {
  r.blitter.Reset();
  r.device.reset();
  window.SetPresenter(r.graphics_system ? r.graphics_system->GetPresenter() : nullptr);
  r.graphics_system = nullptr;
  CoreLog().error("[cindral] renderer: {}; the Xenos path draws", reason);
  return false;
}

// Starts the upscaler when the antialiasing option names one of its modes, and stores what
// ChooseUpscaler decides in the view settings. The string is both input and result: a mode's name
// is replaced by "off" or "smaa", which the caller then parses as an ordinary antialiasing mode.
// Text that names no upscaler is left as it is, and so are the view settings.
void ChooseAntialiasing(Renderer& r, const Profile& profile, std::string& antialiasing) {
  const UpscalerModeRow* row = FindUpscalerMode(antialiasing);
  if (!row) return;
  gfx::Device& device = *r.device->RenderDevice();
  r.upscaler.frame_generation_wanted = options::CindralFrameGeneration();
  const bool started =
      r.upscaler.Initialize(device, r.scales.render.render_width, r.scales.render.render_height,
                            row->quality, static_cast<uint8_t>(row->kind));
  UpscalerChoiceInput in;
  in.kind = row->kind;
  in.started = started;
  in.mode_name = Upscaler::ModeName(static_cast<uint8_t>(row->kind), row->quality);
  // The view size is read back from the upscaler after Initialize, while the output size is the
  // scaled render size from ChooseScales and not the window's. When the two are equal the upscaler
  // only antialiases.
  in.view_width = r.upscaler.render_width;
  in.view_height = r.upscaler.render_height;
  in.output_width = r.scales.render.render_width;
  in.output_height = r.scales.render.render_height;
  in.scene_width = profile.scene_width;
  in.scene_height = profile.scene_height;
  in.views = options::CindralViews();
  in.game_marks_views = profile.game_marks_views;
  in.has_upscale_point = profile.upscale_point != 0;
  in.object_motion = options::CindralObjectMotion();
  in.camera_vote = options::CindralCameraVote();
  const UpscalerChoice choice = ChooseUpscaler(in);
  if (choice.warning) CoreLog().warn("{}", *choice.warning);
  r.view.upscaler_on = choice.on;
  antialiasing = choice.antialiasing;
  r.view.object_motion = choice.object_motion;
  r.view.camera_vote = choice.camera_vote;
  r.view.views_from_draws = choice.views_from_draws;
  r.view.upscaling = choice.upscaling;
  r.view.upscale_scale[0] = choice.upscale_scale[0];
  r.view.upscale_scale[1] = choice.upscale_scale[1];
  // The targets take a reduced scale only when the view is really drawn smaller than the output;
  // otherwise theirs stays untouched.
  if (r.view.upscaling) {
    r.targets.reduced_scale[0] = r.view.upscale_scale[0];
    r.targets.reduced_scale[1] = r.view.upscale_scale[1];
  }
  CoreLog().info("{}", choice.line);
}

// The render scale, the shadow maps' scale and the reduced copies of the
// screen, from the scene's and the window's sizes.
void ChooseScales(Renderer& r, const Profile& profile, gfx::Device& render_device) {
  // Without a swap chain the output counts as 0x0. ComputeRenderScale then takes the game's own
  // aspect unless one is set, and its lower bound keeps the scale from falling to zero.
  gfx::SwapChain* chain = r.device->SwapChain();
  RenderScaleInput scale_in;
  scale_in.scene_width = profile.scene_width;
  scale_in.scene_height = profile.scene_height;
  scale_in.output_width = chain ? chain->Width() : 0;
  scale_in.output_height = chain ? chain->Height() : 0;
  scale_in.aspect = options::CindralAspect();
  scale_in.cameras_may_widen = profile.cameras_may_widen;
  scale_in.fill_screen = options::CindralFillScreen();
  scale_in.resolution_scale = options::CindralResolutionScale();
  scale_in.max_texture_dimension = render_device.Properties().limits.maxImageDimension2D;
  r.scales.render = ComputeRenderScale(scale_in);
  CoreLog().info("{}", RenderScaleLine(scale_in, r.scales.render));
  const float render_scale[2] = {r.scales.render.x, r.scales.render.y};
  r.targets.Initialize(&render_device, render_scale);
  // The render scale stands in for the shadow scale here. If ComputeShadowScale raises the shadow
  // maps above it, Initialize is called again below with the proper pair.
  r.resolved.Initialize(&render_device, render_scale, render_scale);
  r.scales.shadow = ComputeShadowScale(scale_in.max_texture_dimension,
                                       options::CindralShadowScale(), r.scales.render);
  if (r.scales.shadow.raised) {
    const float shadow[2] = {r.scales.shadow.scale, r.scales.shadow.scale};
    std::copy(std::begin(shadow), std::end(shadow), r.targets.shadow_scale);
    r.resolved.Initialize(&render_device, render_scale, shadow);
    CoreLog().info("{}", ShadowScaleLine(r.scales.shadow, r.scales.render));
  }
  // At a scale of exactly 1 by 1 the copies already have the game's size, so the special case is
  // left off.
  r.scales.reduced_copies = profile.reduced_copies && options::CindralUnscaledScreenFractions() &&
                            (r.scales.render.x != 1.0f || r.scales.render.y != 1.0f);
  if (r.scales.reduced_copies) {
    const uint32_t w = profile.scene_width, h = profile.scene_height;
    CoreLog().info(
        "[cindral] reduced copies of the screen ({}x{}, {}x{}) drawn at the game's {}x{} (D127)",
        w / 2, h / 2, w / 4, h / 4, w, h);
  }
  SetCameraWideningFactor(r.scales.render.camera_widening);
}

// Occlusion queries measured on the device, unless the game's option leaves
// them to the command processor's fake count.
void SetUpQueries(Renderer& r, duv::system::IGraphicsSystem* graphics_system,
                  gfx::Device& render_device) {
  // Only a flag that exists and is false turns measuring off. If the flag is not registered, the
  // value is not queried and the queries are set up.
  const auto occlusion = duv::cvar::GetFlagByName("occlusion_query_enable");
  if (occlusion && !duv::cvar::Query<bool>("occlusion_query_enable")) {
    CoreLog().info(
        "[cindral] occlusion queries not measured (occlusion_query_enable = false): the command "
        "processor's fake sample count, as on the Xenos path");
  } else {
    // The order matters: the graphics system is given the sample count source only after the
    // queries could be made. It receives a pointer to r.queries, which therefore has to stay in
    // place while the source is set.
    r.queries_measured =
        r.queries.Initialize(render_device) &&
        graphics_system->SetSampleCountSource(&OcclusionQueries::SampleCountFor, &r.queries);
    if (!r.queries_measured) {
      CoreLog().warn(
          "[cindral] occlusion queries not measured (SDK patch 0003 missing, or no device "
          "support)");
    }
  }
  // The number of host pixels for one guest pixel, by which measured counts differ from the
  // game's: at 1.5 by 1.5 it is 2.25. It has to follow ChooseScales, which sets both factors.
  r.queries.sample_scale = double{r.scales.render.x} * r.scales.render.y;
}

// The presentation passes: gamma, scaling, the dialogs' overlay,
// antialiasing or the upscaler, and frame generation.
void SetUpPresentationPasses(Renderer& r, const Profile& profile,
                             duv::system::IGraphicsSystem* graphics_system, duv::ui::Window* window,
                             gfx::Device& render_device) {
  gfx::SwapChain* chain = r.device->SwapChain();
  r.gamma.Initialize(&render_device, graphics_system);
  r.scaling.Initialize(&render_device, Scaling::ParseFilter(options::CindralScaling()),
                       static_cast<float>(options::CindralSharpness()));
  r.window = window;
  if (!r.overlay.Initialize(render_device,
                            chain ? chain->ColorFormat() : gfx::TextureFormat::RGBA8_UNORM)) {
    CoreLog().warn("[cindral] the SDK's dialogs cannot be drawn (no overlay pipeline)");
  }
  // A copy of the option, because ChooseAntialiasing may rewrite it. It must run before the frame
  // generation check, which reads upscaler_on, and before ParseMode, which needs the rewritten
  // text.
  std::string antialiasing = options::CindralAntialiasing();
  ChooseAntialiasing(r, profile, antialiasing);
  if (options::CindralFrameGeneration()) {
    if (!r.view.upscaler_on) {
      CoreLog().warn(
          "[cindral] frame generation needs DLSS or FSR 3.1 on (their 3D view and motion "
          "vectors): off");
    } else if (r.frame_generation.Load(render_device)) {
      r.generation.on = true;
      // Presentation has to go over to V-Sync, so the present mode is also marked as not yet
      // applied.
      r.device->forced_vsync = true;
      r.device->present_mode_applied = false;
      CoreLog().info(
          "[cindral] frame generation: AMD FSR 3.1's, a frame between each two of the game's, "
          "with V-Sync (D123)");
    }
  }
  int mode = Antialiasing::ParseMode(antialiasing);
  // Antialiasing is tied to the scene's resolve, which the profile identifies by a return address.
  // With none given there is no point at which to run it, so the mode goes back to 0, off.
  if (mode != 0 && profile.scene_resolve_return == 0) {
    CoreLog().info("[cindral] antialiasing: off, the game's profile names no scene resolve");
    mode = 0;
  }
  r.antialiasing.Initialize(render_device, mode);
}

// What the executor and the target rules start from.
void SetUpExecutor(Renderer& r, const Profile& profile, gfx::Device& render_device) {
  // The target rules work through pointers to the renderer's own members, so those must outlive
  // target_state. The scale and upscaler values are taken as they stand now, which is why
  // ChooseScales and SetUpPresentationPasses have to run first; a later change to r.view would not
  // reach config.
  r.target_state.targets = &r.targets;
  r.target_state.blitter = &r.blitter;
  r.target_state.resolved = &r.resolved;
  r.target_state.context = &render_device.ImmediateContext();
  r.target_state.steady = &r.steady;
  r.target_state.scene_width = profile.scene_width;
  r.target_state.scene_height = profile.scene_height;
  r.target_state.unscaled_screen_fractions = r.scales.reduced_copies;
  r.target_state.shadow_scale_on = r.scales.shadow.raised;
  ExecutorConfig config;
  config.scene_width = profile.scene_width;
  config.scene_height = profile.scene_height;
  config.camera_widening = r.scales.render.camera_widening;
  config.views_from_draws = r.view.views_from_draws;
  config.upscaler_on = r.view.upscaler_on;
  config.upscaling = r.view.upscaling;
  config.object_motion = r.view.object_motion;
  config.camera_vote = r.view.camera_vote;
  r.executor = std::make_unique<Executor>(r.backend, config);
}

// The renderer's own thread when the command processor can wait for it,
// with frames timed by the guest's swaps when asked; true when it runs.
bool StartThread(Renderer& r, duv::system::IGraphicsSystem* graphics_system) {
  bool threaded = false;
  if (options::CindralThread()) {
    // Null arguments make this a test of whether a gate is supported at all. The real gate is set
    // further down, once the ring has started, so that OnSignalGate is not called for a thread
    // that does not exist yet.
    if (graphics_system->SetSignalGate(nullptr, nullptr)) {
      threaded = true;
    } else {
      CoreLog().warn(
          "[cindral] the command processor has no signal gate (SDK patch 0006 missing): the "
          "renderer runs on the game's render thread");
    }
  }
  if (threaded && options::CindralPresentWithSwaps()) {
    uint64_t issued = 0, executed = 0;
    if (graphics_system->SwapCounts(issued, executed)) {
      r.present.with_swaps = true;
      // Presentation begins from the counts of this moment, so swaps from before start-up are not
      // mistaken for new ones. If issued is 12 here, 12 is the last number already seen.
      r.present.last_swap_number = issued;
      r.present.executed_swaps = executed;
    } else {
      CoreLog().warn(
          "[cindral] the command processor does not count the guest's swaps (SDK patch 0008 "
          "missing): frames are shown when the game calls Present");
    }
  } else if (!threaded && options::CindralPresentWithSwaps()) {
    CoreLog().warn(
        "[cindral] cindral_present_with_swaps needs the renderer's own thread: frames are shown "
        "when the game calls Present");
  }
  // Stays empty unless frames follow the swaps. The lambda outlives this call inside the ring and
  // holds r by reference, which works because r is the object from Globals() and not a local.
  std::function<void()> idle;
  if (r.present.with_swaps) idle = [&r] { SchedulePresent(r, false); };
  // A failed start matters only when a thread was asked for. The fallback also drops with_swaps,
  // which depends on the thread, and starts the ring again without the idle function, since idle
  // has been moved from.
  if (!r.ring.Start(threaded, &ExecuteCommand, std::move(idle)) && threaded) {
    // No thread could be made: every command runs inside the game's call.
    CoreLog().warn(
        "[cindral] the renderer's thread could not be started: the renderer runs on the game's "
        "render thread");
    threaded = false;
    r.present.with_swaps = false;
    r.ring.Start(false, &ExecuteCommand, nullptr);
  }
  if (threaded) {
    graphics_system->SetSignalGate(&OnSignalGate, nullptr);
    // Functions given to atexit run in reverse order of registration, so the ring is stopped
    // before the handlers that were registered earlier with it are run.
    std::atexit(&StopRingAtExit);
  }
  // Checked only now because the fallback above may have cleared with_swaps; setting the callback
  // earlier could leave it in place without a thread.
  if (r.present.with_swaps) graphics_system->SetSwapCallback(&OnGuestSwap, nullptr);
  return threaded;
}

}  // namespace

bool Initialize(const Profile& profile, duv::system::IGraphicsSystem* graphics_system,
                duv::ui::Window* window, const std::filesystem::path& storage_root) {
  Renderer& r = Globals();
  // Only the pointer is kept, so the profile must live as long as the renderer. It and the storage
  // root are stored even when the renderer then stays off.
  r.profile = &profile;
  r.storage_root = storage_root;
  // These first checks return plain false instead of calling GiveUp, because neither the window
  // nor the graphics system has been changed yet.
  if (!options::Cindral()) return false;
  if (!DeviceLayoutComplete(profile, "renderer")) return false;
  if (!ObjectLayoutComplete(profile)) {
    CoreLog().warn(
        "[cindral] renderer: the profile's object layout lacks the texture or surface fields; "
        "off");
    return false;
  }
  void* native = window ? window->NativeWindowHandle() : nullptr;
  if (!window || !native || !graphics_system) {
    CoreLog().error("[cindral] renderer: needs the graphics system and the game's window; off");
    return false;
  }
  r.graphics_system = graphics_system;
  // The window gives up its presenter before a device is created on the same native window. From
  // here on a failure has to go through GiveUp, which puts it back.
  window->SetPresenter(nullptr);

  // [the device]
  auto device = std::make_unique<Device>();
  device->max_viewport_width = device->max_viewport_height = 16384;
  gfx::NativeWindow native_window;
  native_window.sdl = static_cast<SDL_Window*>(native);
  // A search from position 0 matches only at the start, so this is true for any option text
  // beginning with "fsr". It is read from the option because the device is created before the
  // upscaler is chosen.
  const bool float16 = options::CindralAntialiasing().rfind("fsr", 0) == 0;
  // Ownership moves to r before Create is called, so that GiveUp can release the device if
  // creation fails.
  r.device = std::move(device);
  if (!r.device->Create(native_window, float16, 0)) return GiveUp(r, *window, "no host device");
  // The driver's own exit handlers were registered while it loaded; this one
  // runs before them.  It is given the exit status, for ending the process
  // at once when a renderer thread still runs.
  static bool release_registered = false;
  // The static flag keeps a second call of Initialize from registering the handler twice, while a
  // registration that failed is tried again.
  if (!release_registered)
    release_registered = platform::AtProcessExit(&ReleaseAtProcessExit, nullptr);
  gfx::Device& render_device = *r.device->RenderDevice();
  if (!r.blitter.Initialize(render_device)) return GiveUp(r, *window, "no host device");
  if (const gfx::SwapChain* chain = r.device->SwapChain()) {
    // What the first frames use: the resolve of an 8-bit colour target, the
    // front buffer through the gamma ramp into the window's image, and the
    // look at how half-precision targets round.
    const std::pair<BlitKind, gfx::TextureFormat> first_frame[] = {
        {BlitKind::kColor, gfx::TextureFormat::RGBA8_UNORM},
        {BlitKind::kGamma, chain->ColorFormat()},
        {BlitKind::kFillColor, gfx::TextureFormat::RGBA16_FLOAT},
    };
    r.blitter.Prepare(first_frame);
  }
  // The last step that can make start-up fail. Whatever is unavailable after it is switched off or
  // replaced, and the function returns true.
  if (!graphics_system->SetHostRendering(false)) {
    return GiveUp(r, *window,
                  "the graphics system cannot turn host rendering off (SDK patch missing?)");
  }
  // The message appears only if the flag was on and could be changed.
  if (duv::cvar::Query<bool>("store_shaders") &&
      duv::cvar::SetFlagByName("store_shaders", "false")) {
    CoreLog().info(
        "[cindral] store_shaders set to false: the SDK's shader storage is for the Xenos path");
  }

  // The order of these steps is fixed by what they read: the queries and the upscaler need the
  // render scale, and the executor needs both the scales and the upscaler's choice. The ring
  // starts last, since commands may run on its thread at once and need the executor and the
  // registers.
  ChooseScales(r, profile, render_device);
  SetUpQueries(r, graphics_system, render_device);
  SetUpPresentationPasses(r, profile, graphics_system, window, render_device);
  CreateFrameTimeQueries(r.frame_time, render_device);
  BeginFrameTimeQuery(r.frame_time, render_device.ImmediateContext());
  r.registers = std::make_unique<duv::graphics::RegisterFile>();
  SetUpExecutor(r, profile, render_device);
  const bool threaded = StartThread(r, graphics_system);

  // Filled in after StartThread, which settles with_swaps and the last swap number; values taken
  // earlier would miss its fallback to the game's thread.
  CaptureSetup capture;
  capture.profile = &profile;
  capture.ring = &r.ring;
  capture.graphics_system = graphics_system;
  capture.queries_measured = r.queries_measured;
  capture.present_with_swaps = r.present.with_swaps;
  capture.last_swap_number = r.present.last_swap_number;
  SetUpCapture(capture);

  CoreLog().info(
      "[cindral] renderer on: the SDK runs the command buffer for synchronization only; the "
      "renderer runs {}; frames are shown {}",
      threaded ? "on a thread of its own (D71)" : "on the game's render thread",
      r.present.with_swaps ? "when the command processor executes their swaps (D86)"
                           : "when the game calls Present");
  return true;
}

}  // namespace cindral::renderer
