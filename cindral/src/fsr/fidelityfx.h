// The renderer's binding to the upscaling and frame-interpolation runtime
// (libamd_fidelityfx_vk.so beside the executable), shared by the FSR 3.1
// upscale context and frame generation: loading it and its entry points,
// the Vulkan backend description with the device-function lookup, the
// runtime's messages, and textures described as the runtime's resources.
//
// [SECTION] The library      RuntimeLibrary, LoadRuntime
// [SECTION] Device functions DeviceProcAddr
// [SECTION] Messages         RuntimeMessages
// [SECTION] Resources        FidelityFxFormat, FrameGenerationFormat, DescribeResource
// [SECTION] Frame time       FrameTimeDelta
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "ffx/api.h"
#include "gfx/device.h"
#include "platform/library.h"

namespace cindral::fidelityfx {

// [SECTION] The library
inline const std::string kLibraryName = platform::SharedLibraryName("amd_fidelityfx_vk");

struct RuntimeLibrary {
  void* handle = nullptr;
  ffx::CreateContextFn create_context = nullptr;
  ffx::DestroyContextFn destroy_context = nullptr;
  ffx::ConfigureFn configure = nullptr;  // frame generation only
  ffx::DispatchFn dispatch = nullptr;
  ffx::QueryFn query = nullptr;
  bool Loaded() const { return handle != nullptr; }
};

// Loads the runtime from the executable's folder and resolves its entry
// points (`configure` as well when `with_configure`). False, with a warning
// that starts with `prefix` ("[cindral] FSR 3.1: "), when the library or an
// entry point is missing; `vk_lookup` receives the loader's
// vkGetDeviceProcAddr.
bool LoadRuntime(RuntimeLibrary& library, bool with_configure, std::string_view prefix,
                 PFN_vkGetDeviceProcAddr& vk_lookup);

// [SECTION] Device functions
// The loader's lookup of `name`; a name ending in "KHR" or "EXT" that the
// loader does not know is looked up again without those letters.
PFN_vkVoidFunction DeviceProcAddr(PFN_vkGetDeviceProcAddr lookup, VkDevice device,
                                  const char* name);

// [SECTION] Messages
// The runtime's messages, logged as "<prefix><text>" (type 0 at error
// level, any other at warning level); only the first 32 of a run.
struct RuntimeMessages {
  static constexpr uint32_t kLimit = 32;
  std::atomic<uint32_t> count{0};
  // Returns whether the message was logged.
  bool Log(std::string_view prefix, uint32_t type, const wchar_t* text);
};
// Wide text as 8-bit text: every unit of 128 or more becomes "?".
std::string NarrowText(const wchar_t* text);

// [SECTION] Resources
// The runtime's surface format of a texture format, 0 when not taken.
uint32_t FidelityFxFormat(gfx::TextureFormat format);
// Frame generation takes fewer: RGBA8, RG16F, R32F and BGRA8.
uint32_t FrameGenerationFormat(gfx::TextureFormat format);
ffx::Resource DescribeResource(gfx::Texture& texture, uint32_t state, bool output,
                               uint32_t (*format_map)(gfx::TextureFormat));

// [SECTION] Frame time
// Milliseconds since `previous_ns` (16.7 without one), clamped to 1 to 100;
// `previous_ns` becomes `now_ns`.
float FrameTimeDelta(int64_t& previous_ns, int64_t now_ns);

}  // namespace cindral::fidelityfx
