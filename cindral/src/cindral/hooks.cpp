/*
 * Routes hooked D3D calls to the call trace, the draw observer and the renderer's capture, with
 * one StateTracker producing the TrackedCall that the last two read. BeforeD3DCall and
 * AfterD3DCall must be paired on the same thread, because a per-thread depth tells outermost calls
 * from nested ones. The outermost call decides whether its whole nest is followed and claims the
 * tracker for its thread; the matching AfterD3DCall gives it back. An outermost Present ends the
 * frame for whichever consumers are on.
 */
#include "cindral/hooks.h"

#include <atomic>
#include <memory>

#include "cindral/cindral.h"
#include "cindral/d3d_calls.h"
#include "cindral/diagnostics.h"
#include "cindral/profile.h"
#include "device/log.h"
#include "renderer/capture.h"
#include "renderer/renderer.h"
#include "renderer/startup.h"
#include "state/state_tracker.h"

namespace cindral {

// Set last in StartHooks, once the state is ready, and cleared first in Shutdown, before the parts
// are taken down.
bool hooks_needed = false;

namespace {

struct HookState {
  std::unique_ptr<StateTracker> tracker;  // destroyed at exit
  bool trace_on = false;
  bool observer_on = false;
  bool renderer_on = false;
  // Feeds only the trace's "another thread" mark, so it is read unlocked.
  std::atomic<uint32_t> presenting_thread{0};
  std::atomic<uint32_t> frames{0};
  // The thread whose outermost followed call is in progress, 0 when none.
  std::atomic<uint32_t> tracker_owner{0};
  std::atomic<bool> second_thread_logged{false};
  double camera_widening = 1.0;
};

HookState& Hooks() {
  static HookState state;
  return state;
}

// Depth counts the hooked calls open on this thread. The follow flag is decided at depth 0 and
// holds for everything nested inside, so the before and after halves of a nest agree.
thread_local int t_depth = 0;
thread_local bool t_follow = false;

// A small, non-zero id per host thread.
uint32_t ThisThread() {
  static std::atomic<uint32_t> next{1};
  thread_local const uint32_t id = next.fetch_add(1);
  return id;
}

uint32_t Low32(uint64_t v) {
  return static_cast<uint32_t>(v);
}

// The tracker rebuilds one device's state from one call at a time.  A
// followed call that another thread makes while one is in progress would
// interleave with it and corrupt both, so it is not followed.
bool TakeTracker(HookState& h) {
  const uint32_t me = ThisThread();
  uint32_t owner = 0;
  // A failed exchange loads the current owner into `owner`. With thread 1 holding the tracker,
  // thread 2 reads 1 and is refused, while thread 1 itself passes the second test. Acquire pairs
  // with the release in AfterD3DCall, so the new owner sees the previous one's tracker writes.
  if (h.tracker_owner.compare_exchange_strong(owner, me, std::memory_order_acquire) ||
      owner == me) {
    return true;
  }
  if (!h.second_thread_logged.exchange(true)) {
    CoreLog().warn(
        "[cindral] a device call on a second thread while another thread's is in progress: not "
        "followed");
  }
  return false;
}

// An inline draw the game committed since its begin reaches everyone as an
// EndVertices draw of its own, before the call that follows it.
void DeliverCommittedInlineDraw(HookState& h, PPCContext& ctx, uint8_t* base) {
  const TrackedCall* draw = h.tracker->TakeCommittedInlineDraw(base);
  if (draw == nullptr) return;
  constexpr uint8_t kEnd = static_cast<uint8_t>(D3DCall::EndVertices);
  const uint64_t saved_r3 = ctx.r3;
  // The consumers read the device from r3, which at this point holds the first argument of the
  // call about to run. It is swapped for the draw's device and put back below, or the game's own
  // call would get the wrong argument.
  ctx.r3 = draw->device;
  if (h.trace_on) {
    trace::BeforeCall(kEnd, ctx, base, false, false);
    trace::AfterCall(kEnd, ctx, base);
  }
  if (h.observer_on) observer::OnDraw(*draw, *h.tracker);
  if (h.renderer_on) {
    renderer::CaptureBeforeCall(kEnd, ctx, base, false);
    renderer::CaptureAfterCall(*draw, *h.tracker, ctx, base);
  }
  ctx.r3 = saved_r3;
}

}  // namespace

void StartHooks(const Profile& profile, bool trace_on, bool observer_on, bool renderer_on) {
  HookState& h = Hooks();
  h.trace_on = trace_on;
  h.observer_on = observer_on;
  h.renderer_on = renderer_on;
  h.tracker.reset();
  // The trace alone needs no tracker. Without one, no call is followed and TakeTracker is not
  // reached.
  if (renderer_on || observer_on) {
    h.tracker = std::make_unique<StateTracker>(profile);
    h.tracker->set_register_file_on(observer_on);
    h.tracker->set_change_list_on(renderer_on);
    h.tracker->set_skip_empty(!observer_on);
  }
  h.presenting_thread = 0;
  h.frames = 0;
  h.tracker_owner = 0;
  hooks_needed = trace_on || observer_on || renderer_on;
}

void Initialize(const Profile& profile, duv::system::IGraphicsSystem* graphics_system,
                duv::ui::Window* window, const std::filesystem::path& storage_root) {
  CoreLog().info("[cindral] profile: {} (XDK {})", profile.title, profile.xdk_version);
  const bool trace_on = trace::Initialize(profile);
  const bool observer_on = observer::Initialize(profile, graphics_system);
  const bool renderer_on = renderer::Initialize(profile, graphics_system, window, storage_root);
  StartHooks(profile, trace_on, observer_on, renderer_on);
}

bool Shutdown() {
  hooks_needed = false;
  if (Hooks().observer_on) observer::Shutdown();
  return renderer::Shutdown();
}

const char* VersionText() {
  return "Cindral 0.7 (--cindral draws with Cindral, the Xenos path otherwise; trace and "
         "observer)";
}

bool RendererOn() {
  return Hooks().renderer_on;
}

double CameraWideningFactor() {
  const HookState& h = Hooks();
  return h.renderer_on ? h.camera_widening : 1.0;
}

void SetCameraWideningFactor(double factor) {
  Hooks().camera_widening = factor;
}

void OnViewWidened(bool flag) {
  if (RendererOn()) renderer::QueueWidenedView(flag);
}

void OnBeginView(const float* matrix) {
  if (RendererOn()) renderer::QueueBeginView(matrix);
}

void OnEndViewGeometry() {
  if (RendererOn()) renderer::QueueEndViewGeometry();
}

void BeforeD3DCall(uint8_t kind, PPCContext& ctx, uint8_t* base) {
  HookState& h = Hooks();
  const D3DCallInfo& row = D3DCallInfoOf(kind);
  if (t_depth == 0) {
    // TakeTracker stands last because it claims ownership: a call that fails an earlier test must
    // not take the tracker, since AfterD3DCall releases it only for followed calls.
    t_follow =
        (row.device_first == 1 || (row.flags & kCaptureAlways) != 0) && h.tracker && TakeTracker(h);
    if (t_follow) DeliverCommittedInlineDraw(h, ctx, base);
  }

  // The old depth is tested and then raised: the outermost call sees 0 and is not nested, a call
  // inside it sees 1 and is.
  const bool nested = t_depth++ > 0;

  if (h.trace_on) {
    const uint32_t presenting = h.presenting_thread.load(std::memory_order_relaxed);
    trace::BeforeCall(kind, ctx, base, nested, presenting != 0 && presenting != ThisThread());
  }
  if (t_follow) {
    if (h.tracker) h.tracker->BeforeCall(kind, Low32(ctx.r3), base, nested);
    if (h.renderer_on) renderer::CaptureBeforeCall(kind, ctx, base, nested);
  }
}

void AfterD3DCall(uint8_t kind, PPCContext& ctx, uint8_t* base) {
  HookState& h = Hooks();
  // Mirrors the increment: leaving an inner call takes the depth from 2 to 1, still nested;
  // leaving the outermost takes it to 0.
  const bool nested = --t_depth > 0;
  if (h.trace_on) trace::AfterCall(kind, ctx, base);
  if (h.tracker && t_follow) {
    if (const TrackedCall* call = h.tracker->AfterCall(kind, base, nested)) {
      if (h.observer_on) observer::OnDraw(*call, *h.tracker);
      if (h.renderer_on) renderer::CaptureAfterCall(*call, *h.tracker, ctx, base);
    }
    // Released after the consumers have read the tracker, and only by the outermost call, so
    // another thread cannot change the state under them.
    if (!nested) h.tracker_owner.store(0, std::memory_order_release);
  }
  // A Present made inside another hooked call does not end a frame. Frame numbers start at 1,
  // which leaves 0 free to mean off in the dump and verify options.
  if (!nested && kind == static_cast<uint8_t>(D3DCall::Present)) {
    h.presenting_thread.store(ThisThread(), std::memory_order_relaxed);
    const uint32_t frame = h.frames.fetch_add(1) + 1;
    if (h.trace_on) trace::OnFrameEnd(frame);
    if (h.observer_on) observer::OnFrameEnd(frame);
    if (h.renderer_on) renderer::QueueFrameEnd(frame);
  }
}

}  // namespace cindral
