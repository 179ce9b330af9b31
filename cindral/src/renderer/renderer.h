// The renderer's own state and entry points on its thread: the objects
// start-up makes and the command executor, resolves, presentation and frame
// end use, and the graphics system's callbacks into it.
//
// [SECTION] Frame images and frame-time queries
// [SECTION] The renderer's state
// [SECTION] Entry points
// [SECTION] Between the renderer's host parts
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include <vulkan/vulkan.h>

#include "blit/blitter.h"
#include "device/device.h"
#include "draw/draw_path.h"
#include "duv/graphics/register_file.h"
#include "gamma/display_gamma.h"
#include "renderer/command_ring.h"
#include "renderer/executor.h"
#include "renderer/present_schedule.h"
#include "renderer/presentation_services.h"
#include "renderer/startup_rules.h"
#include "renderer/stats.h"
#include "resolved/resolved_textures.h"
#include "scaling/scaling.h"
#include "targets/render_targets.h"

namespace duv::system {
class IGraphicsSystem;
}
namespace duv::ui {
class Window;
}

namespace cindral {
struct Profile;
}

namespace cindral::renderer {

// [SECTION] Frame images and frame-time queries
// A texture of the swap chain's size and format that a frame is drawn into.
struct FrameImage {
  std::shared_ptr<gfx::Texture> texture;
};

// GPU time of each presented frame: timestamp pairs in a ring of 32.
struct FrameTimeQueries {
  static constexpr uint32_t kCount = 32;
  ~FrameTimeQueries();
  VkDevice device = VK_NULL_HANDLE;
  VkQueryPool pool = VK_NULL_HANDLE;
  double period_ns = 1.0;  // nanoseconds per timestamp tick
  std::array<bool, kCount> pending{};
  uint32_t index = 0;
  bool timing = false;
  bool open = false;
  FrameTimeStats stats;
};

// [SECTION] The renderer's state
struct Renderer;

// The host side of the executor: render targets, clears and the commands
// that resolves, presentation and frame end execute, on the renderer that
// owns it.
class HostBackend final : public ExecutorBackend {
 public:
  explicit HostBackend(Renderer& renderer) : renderer_(renderer) {}
  HostTarget* TargetFor(const GuestSurface& surface, int use) override;
  void CarryColorIntoDepth(const GuestSurface& depth_surface, HostTarget& depth) override;
  void ClearColor(HostTarget& target, GuestRect rect, const float color[4]) override;
  void ClearDepth(HostTarget& target, GuestRect rect, bool clear_depth, float depth,
                  bool clear_stencil, uint8_t stencil) override;
  bool Draw(const Command& command, const DrawSettings& settings,
            const std::array<HostTarget*, 5>& targets) override;
  void Resolve(const Command& command) override;
  void Present(const Command& command) override;
  void FrameEnd(const Command& command) override;
  void SchedulePresent() override;
  void UpscaleScene() override;
  void BeginQuery() override;
  void EndQuery(uint32_t sample_count_address) override;
  void ApplyRegisters(const Command& command) override;

 private:
  Renderer& renderer_;
};

// Presentation: the frames waiting for their guest swap, the images they
// are drawn into, and the swap counters the guest's thread reads.
struct PresentState {
  PresentQueue queue;
  std::array<FrameImage, PresentQueue::kImages> images;
  bool with_swaps = false;  // frames wait for the guest's swap
  std::atomic<uint64_t> last_swap_number{0};
  std::atomic<uint64_t> executed_swaps{0};
};

// Frame generation: whether it runs, its inputs from the last upscale and
// the composed frame it generates from.
struct GenerationState {
  bool on = false;
  FrameGeneration::Inputs inputs;
  bool ready = false;
  FrameImage frame;
  // The scene before the HUD, for frame generation in a game without a 2D
  // layer: copied at the scene resolve, drawn like the front buffer into a
  // frame image of its own, and handed over with the composed frame.
  std::shared_ptr<gfx::Texture> hudless_scene;
  bool hudless_copied = false;
  FrameImage hudless_frame;
};

// The upscaler as start-up chose it, and the main view found from the draws
// this frame (D119).
struct ViewState {
  bool upscaler_on = false, object_motion = false, camera_vote = false, views_from_draws = false,
       upscaling = false;
  float upscale_scale[2] = {1, 1};
  // Whether the main view was found, and whether the camera taken from its
  // first draw was logged.
  bool main_view_found = false, camera_logged = false;
};

// The render scale, the shadow maps' scale and whether the screen's reduced
// copies are drawn at the game's size.
struct ScaleState {
  RenderScale render;
  ShadowScale shadow;
  bool reduced_copies = false;
};

// The draw path: made at the first draw; none when it could not be set up.
struct DrawState {
  std::unique_ptr<DrawPath> path;
  bool failed = false;
};

// Upload ahead (D98): the queued draws' registers replayed on a copy, the
// ranges they read, and the commands the open batch still covers.
struct UploadAheadState {
  std::unique_ptr<duv::graphics::RegisterFile> registers;
  std::vector<duv::graphics::SharedMemory::Range> ranges;
  uint32_t commands_left = 0;
};

// Resolves: whether guest memory is watched (between reports), and what is
// logged at most once a run.
struct ResolveState {
  bool guest_memory_watched = false;
  bool dimension_warned = false, alias_color_logged = false, alias_depth_logged = false,
       alias_sample_warned = false;
};

// Frame end: what it reports, gathered between reports, and whether a lost
// device was logged (once a run).
struct FrameEndState {
  DrawPathStats draw_stats;
  CameraVoteStats vote_stats;
  std::atomic<uint64_t> frames_presented{0};
  bool lost_device_logged = false;
};

// One instance; members are made in this order and go in the reverse.
struct Renderer {
  const Profile* profile = nullptr;
  std::filesystem::path storage_root;
  std::unique_ptr<Device> device;
  RenderTargets targets;
  ResolvedTextures resolved;
  Blitter blitter;
  Overlay overlay;
  DisplayGamma gamma;
  Scaling scaling;
  Antialiasing antialiasing;
  Upscaler upscaler;
  FrameGeneration frame_generation;
  OverlayMotion overlay_motion;
  std::vector<float> layer_2d_positions;  // one 2D draw's, reused
  OcclusionQueries queries;
  bool queries_measured = false;
  duv::ui::Window* window = nullptr;
  duv::system::IGraphicsSystem* graphics_system = nullptr;

  ScaleState scales;
  ViewState view;
  GenerationState generation;
  ResolveState resolves;
  FrameEndState frame_end;

  TargetState target_state;
  SteadyPassState steady;
  HostBackend backend{*this};
  std::unique_ptr<Executor> executor;
  CommandRing ring;
  PresentState present;
  std::unique_ptr<duv::graphics::RegisterFile> registers;
  FrameTimeQueries frame_time;
  DrawState draws;
  UploadAheadState upload_ahead;
};

// The one renderer, as the entry points below reach it.
Renderer& Globals();

// [SECTION] Entry points
// The command ring's command callback.
void ExecuteCommand(Command& command);
// The graphics system's signal gate and swap callback.
void OnSignalGate(void* context);
void OnGuestSwap(void* context, uint64_t executed_swaps);
void StopRingAtExit();
// Releases the device and its objects while the Vulkan driver is still
// loaded.  False, with nothing released, while a renderer thread that was
// let go at its stop is still running.
bool ReleaseAtExit();
// ReleaseAtExit as the exit handler registered once the device exists: when
// nothing could be released, it ends the process at once with the exit
// status, before the static objects that thread may still use are destroyed.
void ReleaseAtProcessExit(int status, void*);
// Stops the renderer's thread and lets go of guest memory and of the swap
// chain, before the runtime and the window they belong to go; the other
// device objects stay for ReleaseAtExit.
// False when the thread was let go and still runs: then nothing it may use
// (guest memory, the window, the device) can go, and the caller ends the
// process without releasing them.
bool Shutdown();

// [SECTION] Between the renderer's host parts
inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
inline double MsSince(int64_t start_ns) {
  return static_cast<double>(NowNs() - start_ns) / 1e6;
}
// Work of the executor's own on the context: the next draw sets its state again.
void ForgetDrawState(Renderer& r);
// The draw path's upload-ahead callback: the guest memory the following
// queued draws read (up to `cindral_upload_ahead` of them, to the frame's
// Present or end) requested in one batch.
void PrepareUploadAhead(Renderer& r);
// The target of a surface now: inside the main view, while the upscaler
// draws it at a lower resolution, the scene-sized surfaces get their reduced
// targets; elsewhere their full-size ones.
HostTarget* TargetNow(Renderer& r, const GuestSurface& surface, int use);
// Presents queued frames whose swap executed (or that waited too long).
void SchedulePresent(Renderer& r, bool force);
void CreateFrameTimeQueries(FrameTimeQueries& q, gfx::Device& device);
void BeginFrameTimeQuery(FrameTimeQueries& q, gfx::Context& context);
void EndFrameTimeQuery(FrameTimeQueries& q, gfx::Context& context);
// Presents the swap chain; the milliseconds the device waited for the GPU.
double PresentFrame(Renderer& r);
// Draws one image into a target of the swap chain's size, letterboxed.
void DrawFrame(Renderer& r, gfx::TextureView* source, uint32_t width, uint32_t height,
               uint32_t format, int32_t swizzle, gfx::TextureView* target, uint32_t target_width,
               uint32_t target_height);
bool EnsureFrameImage(Renderer& r, FrameImage& image);
void CopyBackViewTargets(Renderer& r, HostTarget* except);
// Keeps a copy of the scene resolve before anything is drawn over it, for
// frame generation in a game without a 2D layer.
void CopyHudlessScene(Renderer& r, gfx::Context& context, gfx::Texture& scene);

}  // namespace cindral::renderer
