// The graphics system's callbacks into the renderer, and its stop and
// release at the game's end and the process's exit.
#include <cstdlib>

#include "device/log.h"
#include "duv/logging.h"
#include "renderer/renderer.h"

namespace cindral::renderer {

void OnSignalGate(void*) {
  Globals().ring.WaitUntilExecuted();
}

void OnGuestSwap(void*, uint64_t executed) {
  Renderer& r = Globals();
  r.present.executed_swaps.store(executed, std::memory_order_relaxed);
  const uint64_t due = r.present.queue.NextDue();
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
  if (r.draws.path) {
    if (gfx::Device* device = r.device ? r.device->RenderDevice() : nullptr) device->IdleGPU();
    r.resolved.SetMirror(nullptr);
    r.draws.path.reset();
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
  for (FrameImage& image : r.present.images)
    image.texture.reset();
  r.generation.frame.texture.reset();
  r.generation.hudless_frame.texture.reset();
  r.generation.hudless_scene.reset();
  r.generation.hudless_copied = false;
  r.resolved.SetMirror(nullptr);
  r.draws.path.reset();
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
