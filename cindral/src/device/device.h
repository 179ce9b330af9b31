// The renderer's Vulkan device: render device, immediate context, the swap
// chain on the game window and the frame fence that keeps the CPU at most
// two frames ahead.
//
// [SECTION] Tables and decisions (pure)
// [SECTION] The device
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "gfx/device.h"
#include "gfx/swap_chain.h"
#include "platform/vulkan_loader.h"

namespace cindral {

// [SECTION] Tables and decisions
struct PresentModeRow {
  std::string_view text;  // the option's text
  std::array<VkPresentModeKHR, 3> modes;
  uint8_t count;
  std::string_view logged;
};

inline constexpr PresentModeRow kPresentModes[] = {
    {"vsync", {VK_PRESENT_MODE_FIFO_KHR}, 1, "vsync (FIFO)"},
    {"mailbox",
     {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR},
     2,
     "mailbox (MAILBOX, else FIFO)"},
    {"immediate",
     {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR},
     3,
     "immediate (IMMEDIATE, else MAILBOX)"},
    {"", {}, 0, "default (MAILBOX, else IMMEDIATE)"},
};

// The row of an option text (compared exactly); the default row for any
// other text, with `known` false.
const PresentModeRow& PresentModeFor(std::string_view text, bool* known);

// One GPU as the pipeline-library probe sees it.
struct ProbeGpu {
  uint32_t api_version = 0;
  uint32_t vendor_id = 0;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  bool has_library_extensions =
      false;  // VK_KHR_pipeline_library and VK_EXT_graphics_pipeline_library
  bool graphics_pipeline_library = false;
  bool fast_linking = false;
};

// Walks the GPUs in the loader's order; true when one qualifies, else false
// with the reason of the last GPU looked at in `reason`.
bool ChooseProbeGpu(std::span<const ProbeGpu> gpus, bool nvidia_only, std::string* reason);

// A reported maxViewportDimensions value replaces the limit when 4096 or more.
inline uint32_t ViewportLimit(uint32_t current, uint32_t reported) {
  return reported >= 4096 ? reported : current;
}

struct QueueStats {
  uint64_t frames = 0, fence_completed = 0, queue_next = 0, queue_completed = 0;
};

struct PipelineLibraryCounts {
  uint32_t parts_made = 0, parts_reused = 0, linked = 0, replaced = 0, made_whole = 0;
};

// [SECTION] The device
class Device {
 public:
  Device() = default;
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // With a window (an SDL window or an X11 display and window) or none.
  bool Create(const gfx::NativeWindow& window, bool shader_float16, uint32_t compile_threads);
  // Applies the present mode, signals the frame fence, presents, throttles;
  // the milliseconds spent waiting.
  double Present();
  double EndFrameWithoutPresent();
  // Waits until the frame two before the current one has completed. The
  // wait is bounded: a GPU that stops answering is logged once and no
  // longer waited for.
  double ThrottleFrames();
  void ApplyPresentMode();
  bool ResizeSwapChainToWindow();
  QueueStats QueueStatistics() const;
  // Parts made, parts reused, pipelines linked from parts, linked ones
  // replaced by their whole pipeline, pipelines made whole for want of parts.
  // gfx links no pipelines from parts yet: all zero.
  PipelineLibraryCounts PipelineLibraryCounters() const { return {}; }
  // "%04x %04x %08x " vendor, device and driver version, then the pipeline
  // cache UUID in hex; empty without a device.
  std::string DriverIdentity() const;
  static void OnGfxMessage(gfx::MessageSeverity severity, const char* message,
                           const char* function);

  gfx::Device* RenderDevice() const { return render_device_.get(); }
  gfx::Context* ImmediateContext() const {
    return render_device_ ? &render_device_->ImmediateContext() : nullptr;
  }
  gfx::SwapChain* SwapChain() const { return swap_chain_.get(); }
  // Lets go of the swap chain and its surface (after the GPU is idle), while
  // the window and its display connection are still there; nothing presents
  // after it.
  void ReleaseSwapChain() { swap_chain_.reset(); }
  bool Lost() const { return render_device_ && render_device_->Lost(); }

  gfx::NativeWindow window;
  bool dynamic_rendering = false;
  bool pipeline_library = false;
  uint32_t max_viewport_width = 16384;
  uint32_t max_viewport_height = 16384;
  uint64_t frame_count = 0;
  std::string applied_present_mode;
  bool present_mode_applied = false;
  bool forced_vsync = false;
  // How long one throttle waits for a frame before giving up on it.
  uint64_t frame_wait_limit_ns = uint64_t{2} * 1000 * 1000 * 1000;

 private:
  bool Probe(bool nvidia_only, std::string* reason);

  platform::VulkanLoader loader_;  // kept loaded after the probe
  std::unique_ptr<gfx::Device> render_device_;
  std::unique_ptr<gfx::SwapChain> swap_chain_;
  std::unique_ptr<gfx::Fence> frame_fence_;
  bool wait_given_up_logged_ = false;
  bool gave_up_waiting_ = false;
  bool lost_logged_ = false;
};

}  // namespace cindral
