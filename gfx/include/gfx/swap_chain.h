// The swap chain on a window, with an ordered list of preferred present modes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <vulkan/vulkan.h>

#include "gfx/device.h"

namespace gfx {

class SwapChain {
 public:
  ~SwapChain();
  SwapChain(const SwapChain&) = delete;
  SwapChain& operator=(const SwapChain&) = delete;

  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  TextureFormat ColorFormat() const { return format_; }
  // The render-target view of the buffer this frame draws into (acquired on
  // first use in a frame); null when there is nothing to draw into.
  TextureView* CurrentBackBufferRTV();
  Texture* CurrentBackBuffer();
  // Presents the current buffer (acquiring one first when the frame drew
  // nothing). Recreates the chain when it is out of date or the wish changed.
  bool Present(uint32_t sync_interval = 0);
  // The present modes in order of preference; empty = MAILBOX, else
  // IMMEDIATE. Takes effect from the next present; FIFO when the surface
  // offers none.
  void SetPreferredPresentModes(std::vector<VkPresentModeKHR> modes);
  VkPresentModeKHR PresentMode() const { return present_mode_; }
  bool Resize(uint32_t width, uint32_t height);
  // The window's size in pixels, or false when it cannot be read.
  bool WindowSize(uint32_t* width, uint32_t* height) const;

 private:
  friend class Device;
  explicit SwapChain(Device& device) : device_(device) {}
  bool Build(uint32_t width, uint32_t height);
  void DestroyChain();
  VkPresentModeKHR ChoosePresentMode() const;
  bool Acquire();

  Device& device_;
  NativeWindow window_;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  TextureFormat format_ = TextureFormat::RGBA8_UNORM;
  uint32_t buffer_count_ = 3;
  uint32_t width_ = 0, height_ = 0;
  VkPresentModeKHR present_mode_ = VK_PRESENT_MODE_FIFO_KHR;
  std::vector<VkPresentModeKHR> preferred_;
  bool modes_changed_ = false;
  std::vector<std::shared_ptr<Texture>> images_;
  std::vector<VkSemaphore> render_done_;  // one per image
  struct AcquireSemaphore {
    VkSemaphore semaphore;
    uint64_t value;  // submission that waited on it
  };
  std::vector<AcquireSemaphore> acquire_pool_;
  uint32_t current_ = UINT32_MAX;
};

// Picks the first of `preferred` that `available` has; FIFO when none.
// Empty `preferred` means MAILBOX, else IMMEDIATE.
VkPresentModeKHR ChoosePresentMode(const std::vector<VkPresentModeKHR>& preferred,
                                   const std::vector<VkPresentModeKHR>& available);

}  // namespace gfx
