/*
 * Presents rendered frames to a window and rebuilds the Vulkan swapchain when the surface size or
 * the present mode changes. An image is acquired lazily: asking for the back buffer or presenting
 * calls Acquire, which does nothing more while an image is already held. Present moves that image
 * to the present state, flushes the context and queues the image, after which none is held.
 * Semaphores link acquire, rendering and present on the GPU, and submission values tell when an
 * acquire semaphore can be reused.
 */
#include "gfx/swap_chain.h"

#include <algorithm>

#include <SDL2/SDL.h>

#include "window_surface.h"

namespace gfx {
namespace {

// Two seconds in nanoseconds. When it runs out, Acquire fails instead of hanging on a window that
// hands back no image.
constexpr uint64_t kAcquireTimeoutNs = uint64_t{2} * 1000 * 1000 * 1000;

}  // namespace

// Returns the first wanted mode that the surface offers, so the order of preferred is its
// priority. An empty list means mailbox, then immediate.
VkPresentModeKHR ChoosePresentMode(const std::vector<VkPresentModeKHR>& preferred,
                                   const std::vector<VkPresentModeKHR>& available) {
  static const std::vector<VkPresentModeKHR> kDefault = {VK_PRESENT_MODE_MAILBOX_KHR,
                                                         VK_PRESENT_MODE_IMMEDIATE_KHR};
  for (VkPresentModeKHR mode : preferred.empty() ? kDefault : preferred) {
    if (std::find(available.begin(), available.end(), mode) != available.end()) return mode;
  }
  // FIFO is the one mode Vulkan requires of every surface that can present. Asking for only
  // immediate when the surface offers FIFO and mailbox ends here.
  return VK_PRESENT_MODE_FIFO_KHR;
}

std::unique_ptr<SwapChain> Device::CreateSwapChain(const NativeWindow& window, TextureFormat format,
                                                   uint32_t buffer_count) {
  if (!window.Valid() || !info_.surface) return nullptr;
  std::unique_ptr<SwapChain> chain(new SwapChain(*this));
  chain->window_ = window;
  chain->format_ = format;
  chain->buffer_count_ = buffer_count;
  chain->surface_ = CreateWindowSurface(instance_, window);
  if (!chain->surface_) return nullptr;
  VkBool32 supported = VK_FALSE;
  // Presentation support depends on both surface and queue family, so it can only be checked once
  // the surface exists.
  vkGetPhysicalDeviceSurfaceSupportKHR(physical_device_, queue_family_, chain->surface_,
                                       &supported);
  // Zero sizes make Build ask the window for its size.
  if (!supported || !chain->Build(0, 0)) return nullptr;
  return chain;
}

SwapChain::~SwapChain() {
  // The chain and semaphores below are destroyed directly, not through deferred release, so the
  // GPU must have finished with them first.
  device_.IdleGPU();
  DestroyChain();
  for (const AcquireSemaphore& a : acquire_pool_) {
    vkDestroySemaphore(device_.Handle(), a.semaphore, nullptr);
  }
  // Vulkan requires the surface to outlive every swapchain made from it, so it goes last.
  if (surface_) vkDestroySurfaceKHR(device_.Instance(), surface_, nullptr);
}

// Returns false when there is no usable size, as with a minimised window. SDL windows report
// pixels rather than logical units, which matters on high-DPI displays; other windows take the
// size from the surface.
bool SwapChain::WindowSize(uint32_t* width, uint32_t* height) const {
  if (window_.sdl) {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_.sdl, &w, &h);
    if (w <= 0 || h <= 0) return false;
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
    return true;
  }
  VkSurfaceCapabilitiesKHR caps;
  if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device_.PhysicalDevice(), surface_, &caps) !=
          VK_SUCCESS ||
      caps.currentExtent.width == 0 || caps.currentExtent.width == UINT32_MAX) {
    return false;
  }
  *width = caps.currentExtent.width;
  *height = caps.currentExtent.height;
  return caps.currentExtent.height != 0;
}

VkPresentModeKHR SwapChain::ChoosePresentMode() const {
  // The first call gets the count, the second fills the vector.
  uint32_t count = 0;
  vkGetPhysicalDeviceSurfacePresentModesKHR(device_.PhysicalDevice(), surface_, &count, nullptr);
  std::vector<VkPresentModeKHR> modes(count);
  vkGetPhysicalDeviceSurfacePresentModesKHR(device_.PhysicalDevice(), surface_, &count,
                                            modes.data());
  return gfx::ChoosePresentMode(preferred_, modes);
}

void SwapChain::DestroyChain() {
  images_.clear();
  for (VkSemaphore s : render_done_)
    vkDestroySemaphore(device_.Handle(), s, nullptr);
  render_done_.clear();
  if (swapchain_) vkDestroySwapchainKHR(device_.Handle(), swapchain_, nullptr);
  swapchain_ = VK_NULL_HANDLE;
  // The index pointed into the images just dropped, so the next use has to acquire again.
  current_ = UINT32_MAX;
}

// Makes the swapchain, its texture wrappers and its semaphores, replacing any earlier set.
// Failures before vkCreateSwapchainKHR leave the old chain in place; after that call the old chain
// is gone either way. Texture pointers handed out earlier do not survive a successful rebuild.
bool SwapChain::Build(uint32_t width, uint32_t height) {
  VkSurfaceCapabilitiesKHR caps;
  if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device_.PhysicalDevice(), surface_, &caps) !=
      VK_SUCCESS) {
    return false;
  }
  if (width == 0 || height == 0) {
    if (!WindowSize(&width, &height)) return false;
  }
  // When the surface dictates its extent, that wins over the caller's size. UINT32_MAX means the
  // swapchain may choose, so the requested size is kept.
  if (caps.currentExtent.width != UINT32_MAX) {
    width = caps.currentExtent.width;
    height = caps.currentExtent.height;
  }
  width = std::clamp(width, caps.minImageExtent.width, caps.maxImageExtent.width);
  height = std::clamp(height, caps.minImageExtent.height, caps.maxImageExtent.height);
  if (width == 0 || height == 0) return false;

  // The wanted colour format when offered, else its BGRA twin.
  uint32_t count = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(device_.PhysicalDevice(), surface_, &count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(count);
  vkGetPhysicalDeviceSurfaceFormatsKHR(device_.PhysicalDevice(), surface_, &count, formats.data());
  const VkFormat wanted = ToVkFormat(format_);
  // The surface's first format is the fallback when neither candidate is offered.
  VkSurfaceFormatKHR chosen = formats.empty() ? VkSurfaceFormatKHR{} : formats[0];
  bool found = false;
  for (VkFormat candidate : {wanted, wanted == VK_FORMAT_R8G8B8A8_UNORM  ? VK_FORMAT_B8G8R8A8_UNORM
                                     : wanted == VK_FORMAT_R8G8B8A8_SRGB ? VK_FORMAT_B8G8R8A8_SRGB
                                                                         : wanted}) {
    for (const VkSurfaceFormatKHR& f : formats) {
      // The found test keeps the first match, so the wanted format beats its twin wherever the two
      // stand in the surface's list.
      if (!found && f.format == candidate) {
        chosen = f;
        found = true;
      }
    }
  }
  if (formats.empty()) return false;
  // Stores the format really in use, which the texture wrappers below take and the next rebuild
  // asks for.
  format_ = FromVkFormat(chosen.format);

  present_mode_ = ChoosePresentMode();
  VkSwapchainCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  info.surface = surface_;
  info.minImageCount = std::max(caps.minImageCount, buffer_count_);
  // A maximum of 0 means no upper limit. A request for 3 images with a minimum of 2 gives 3, but a
  // maximum of 2 brings it back to 2.
  if (caps.maxImageCount) info.minImageCount = std::min(info.minImageCount, caps.maxImageCount);
  info.imageFormat = chosen.format;
  info.imageColorSpace = chosen.colorSpace;
  info.imageExtent = {width, height};
  info.imageArrayLayers = 1;
  // Copying from the back buffer is optional for a surface, so that usage is added only where
  // supported.
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                    (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  // Opaque is preferred. Otherwise x & -x picks the lowest supported bit, since exactly one must
  // be named: 6 & -6 = 2, premultiplied alpha.
  info.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                            ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                            : static_cast<VkCompositeAlphaFlagBitsKHR>(
                                  caps.supportedCompositeAlpha & -caps.supportedCompositeAlpha);
  info.presentMode = present_mode_;
  info.clipped = VK_TRUE;
  VkSwapchainKHR old = swapchain_;
  info.oldSwapchain = old;
  // DestroyChain frees semaphores and the old chain at once, so the GPU has to be idle before it
  // runs.
  device_.IdleGPU();
  VkSwapchainKHR created = VK_NULL_HANDLE;
  const VkResult result = vkCreateSwapchainKHR(device_.Handle(), &info, nullptr, &created);
  // Runs even if creation failed, because passing a chain as oldSwapchain retires it in any case.
  // It comes after creation because the old handle must still exist during that call.
  DestroyChain();
  if (result != VK_SUCCESS) return false;
  swapchain_ = created;
  width_ = width;
  height_ = height;
  modes_changed_ = false;

  // Asked again because the driver may create more images than the minimum requested.
  vkGetSwapchainImagesKHR(device_.Handle(), swapchain_, &count, nullptr);
  std::vector<VkImage> images(count);
  vkGetSwapchainImagesKHR(device_.Handle(), swapchain_, &count, images.data());
  for (VkImage image : images) {
    TextureDesc desc;
    desc.name = "gfx swap chain buffer";
    desc.width = width;
    desc.height = height;
    desc.format = format_;
    desc.bind_flags = BIND_RENDER_TARGET;
    std::shared_ptr<Texture> texture(new Texture(device_, desc));
    texture->image_ = image;
    // The swapchain owns the image, so the wrapper must not release it.
    texture->owns_image_ = false;
    images_.push_back(std::move(texture));
    VkSemaphoreCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore semaphore;
    vkCreateSemaphore(device_.Handle(), &si, nullptr, &semaphore);
    // One semaphore per image, pushed in step with images_, so the image index selects both.
    render_done_.push_back(semaphore);
  }
  return true;
}

bool SwapChain::Resize(uint32_t width, uint32_t height) {
  // width_ and height_ hold the size after clamping, so a request outside the surface's limits
  // does not match and rebuilds.
  if (width == width_ && height == height_ && swapchain_) return true;
  return Build(width, height);
}

void SwapChain::SetPreferredPresentModes(std::vector<VkPresentModeKHR> modes) {
  if (modes != preferred_) {
    preferred_ = std::move(modes);
    // Only noted here; the rebuild waits until no frame is in progress, in Acquire or at the end
    // of Present.
    modes_changed_ = true;
  }
}

// Makes sure a back buffer is held, building the chain if there is none. Calling it repeatedly
// within a frame is cheap and keeps the same image.
bool SwapChain::Acquire() {
  if (current_ != UINT32_MAX) return true;
  if (modes_changed_) {
    modes_changed_ = false;
    // A new preference list often resolves to the mode already in use, and then the costly rebuild
    // is skipped.
    if (ChoosePresentMode() != present_mode_ && !Build(width_, height_)) return false;
  }
  if (!swapchain_ && !Build(0, 0)) return false;
  const uint64_t completed = device_.CompletedSubmission();
  VkSemaphore semaphore = VK_NULL_HANDLE;
  for (AcquireSemaphore& a : acquire_pool_) {
    // A value of 0 marks a semaphore that is not up for reuse. One tagged 42 becomes free when
    // CompletedSubmission reaches 42.
    if (a.value != 0 && a.value <= completed) {
      semaphore = a.semaphore;
      a.value = 0;
      break;
    }
  }
  if (!semaphore) {
    VkSemaphoreCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    vkCreateSemaphore(device_.Handle(), &si, nullptr, &semaphore);
    acquire_pool_.push_back({semaphore, 0});
  }
  // The second attempt serves the case where the chain was out of date and has just been rebuilt.
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint32_t index = 0;
    const VkResult result = vkAcquireNextImageKHR(device_.Handle(), swapchain_, kAcquireTimeoutNs,
                                                  semaphore, VK_NULL_HANDLE, &index);
    // A suboptimal image is still acquired and its semaphore signalled, so the frame goes ahead
    // and Present deals with the rebuild.
    if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) {
      current_ = index;
      Texture& texture = *images_[index];
      texture.state_ = RESOURCE_STATE_UNDEFINED;
      // An undefined layout lets the next transition discard the old pixels, so each frame must
      // draw everything it shows.
      texture.layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
      Context& context = device_.ImmediateContext();
      // The next submission waits on this, so rendering does not start before the image is really
      // available.
      context.pending_waits_.push_back(semaphore);
      // The semaphore is free again once the submission waiting on it is done.
      for (AcquireSemaphore& a : acquire_pool_) {
        // The next submission is the one that waits: with 41 submitted so far, the semaphore is
        // tagged 42.
        if (a.semaphore == semaphore) a.value = device_.SubmittedValue() + 1;
      }
      return true;
    }
    if (result != VK_ERROR_OUT_OF_DATE_KHR || !Build(0, 0)) {
      device_.NoteResult(result);
      for (AcquireSemaphore& a : acquire_pool_) {
        if (a.semaphore == semaphore) a.value = 1;  // never signalled: reusable
      }
      return false;
    }
  }
  return false;
}

Texture* SwapChain::CurrentBackBuffer() {
  if (!Acquire()) return nullptr;
  return images_[current_].get();
}

TextureView* SwapChain::CurrentBackBufferRTV() {
  Texture* texture = CurrentBackBuffer();
  return texture ? texture->GetDefaultView(ViewType::RenderTarget) : nullptr;
}

// Shows the current image and gives it up. If nothing asked for a back buffer this frame, Acquire
// fetches one here.
bool SwapChain::Present(uint32_t) {
  if (!Acquire()) return false;
  Context& context = device_.ImmediateContext();
  Texture& texture = *images_[current_];
  context.TransitionState(texture, RESOURCE_STATE_PRESENT);
  context.pending_signals_.push_back(render_done_[current_]);
  // The submission that signals render_done_ has to be queued before the present that waits on it.
  context.Flush();
  VkPresentInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &render_done_[current_];
  info.swapchainCount = 1;
  info.pSwapchains = &swapchain_;
  info.pImageIndices = &current_;
  const VkResult result =
      device_.Lost() ? VK_ERROR_DEVICE_LOST : vkQueuePresentKHR(device_.Queue(), &info);
  // The image goes back to the presentation engine whatever the result, so the next frame acquires
  // anew.
  current_ = UINT32_MAX;
  if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) {
    // A suboptimal present did show the frame; an out-of-date one did not. Either way, the return
    // value now tells whether the rebuild worked.
    return Build(0, 0);
  }
  // A new wish of present modes: the frame drawn went out with the old
  // chain, the next one is acquired from a chain made with the new mode.
  if (modes_changed_) {
    modes_changed_ = false;
    if (ChoosePresentMode() != present_mode_ && !Build(width_, height_)) return false;
  }
  device_.NoteResult(result);
  return result == VK_SUCCESS;
}

}  // namespace gfx
