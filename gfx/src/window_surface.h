// The window system's side of a swap chain: the instance extension it needs
// and the surface of a window (Xlib on Linux, Win32 on Windows).
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/device.h"

namespace gfx {

extern const char* const kWindowSurfaceExtension;

// The surface of `window`; VK_NULL_HANDLE when the window system refuses.
VkSurfaceKHR CreateWindowSurface(VkInstance instance, const NativeWindow& window);

}  // namespace gfx
