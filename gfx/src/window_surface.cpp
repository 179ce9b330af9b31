/*
 * Turns a native window into a Vulkan surface, with one of two implementations chosen by _WIN32.
 * The window's handles go to a create function looked up on the instance, which must have been
 * made with kWindowSurfaceExtension enabled for the lookup to succeed. Failures of the SDL query,
 * the lookup or the creation all come back as VK_NULL_HANDLE; a surface returned is the caller's
 * to destroy, before the instance.
 */
#include "window_surface.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#ifdef _WIN32
#include <vulkan/vulkan_win32.h>
#include <windows.h>
#else
#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>
#endif

namespace gfx {

#ifdef _WIN32

const char* const kWindowSurfaceExtension = "VK_KHR_win32_surface";

VkSurfaceKHR CreateWindowSurface(VkInstance instance, const NativeWindow& window) {
  if (!window.sdl) return VK_NULL_HANDLE;
  SDL_SysWMinfo wm;
  // SDL reads the struct's version to learn its layout, so it must be set before the query.
  SDL_VERSION(&wm.version);
  if (!SDL_GetWindowWMInfo(window.sdl, &wm) || wm.subsystem != SDL_SYSWM_WINDOWS) {
    return VK_NULL_HANDLE;
  }
  VkWin32SurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR;
  info.hinstance = wm.info.win.hinstance;
  info.hwnd = wm.info.win.window;
  auto create = reinterpret_cast<PFN_vkCreateWin32SurfaceKHR>(
      vkGetInstanceProcAddr(instance, "vkCreateWin32SurfaceKHR"));
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (!create || create(instance, &info, nullptr, &surface) != VK_SUCCESS) return VK_NULL_HANDLE;
  return surface;
}

#else

const char* const kWindowSurfaceExtension = "VK_KHR_xlib_surface";

VkSurfaceKHR CreateWindowSurface(VkInstance instance, const NativeWindow& window) {
  Display* display = static_cast<Display*>(window.x11_display);
  Window x_window = window.x11_window;
  // An SDL window takes precedence; without one the caller's own display and window are used.
  if (window.sdl) {
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!SDL_GetWindowWMInfo(window.sdl, &wm) || wm.subsystem != SDL_SYSWM_X11) {
      return VK_NULL_HANDLE;
    }
    display = wm.info.x11.display;
    x_window = wm.info.x11.window;
  }
  VkXlibSurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
  info.dpy = display;
  info.window = x_window;
  auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
      vkGetInstanceProcAddr(instance, "vkCreateXlibSurfaceKHR"));
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (!create || create(instance, &info, nullptr, &surface) != VK_SUCCESS) return VK_NULL_HANDLE;
  return surface;
}

#endif

}  // namespace gfx
