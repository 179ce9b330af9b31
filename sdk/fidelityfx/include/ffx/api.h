// The upscaling and frame-interpolation runtime's interface as the renderer
// uses it: chained descriptions, each opened by a header that names its
// type, passed to five entry points. The renderer loads the runtime at run
// time by its absolute path beside the executable and resolves the entry
// points by name; this header only fixes the layouts both sides agree on.
//
// [SECTION] Entry points
// [SECTION] Description types
// [SECTION] Resources
// [SECTION] Descriptions
#pragma once

#include <cstdint>

#include <vulkan/vulkan.h>

namespace ffx {

// [SECTION] Entry points
using Context = void*;
using Result = int32_t;  // 0: success
inline constexpr Result kOk = 0;
inline constexpr Result kErrorInvalidArgument = 4;
inline constexpr Result kErrorUnknownDescription = 5;
inline constexpr Result kErrorRuntime = 7;

struct Header;
using CreateContextFn = Result (*)(Context* context, Header* description, const void* allocation);
using DestroyContextFn = Result (*)(Context* context, const void* allocation);
using ConfigureFn = Result (*)(Context* context, const Header* description);
using QueryFn = Result (*)(Context* context, Header* description);
using DispatchFn = Result (*)(Context* context, const Header* description);

// The runtime's messages: type 0 is an error, anything else a warning.
using MessageFn = void (*)(uint32_t type, const wchar_t* text);

// [SECTION] Description types
enum DescriptionType : uint64_t {
  kGlobalDebugConfiguration = 1,
  kVulkanBackend = 3,
  kProviderVersion = 6,
  kUpscaleCreate = 0x10000,
  kUpscaleDispatch = 0x10001,
  kFrameGenerationCreate = 0x20001,
  kFrameGenerationConfigure = 0x20002,
  kFrameGenerationDispatch = 0x20003,
  kFrameGenerationPrepare = 0x20004,
};

struct Header {
  uint64_t type = 0;
  Header* next = nullptr;
};

// [SECTION] Resources
enum SurfaceFormat : uint32_t {
  kFormatUnknown = 0,
  kFormatRgba32Float = 3,
  kFormatRgba16Float = 4,
  kFormatRgba8Unorm = 10,
  kFormatRgba8Srgb = 12,
  kFormatBgra8Unorm = 14,
  kFormatBgra8Srgb = 15,
  kFormatR11G11B10Float = 16,
  kFormatRgb10A2Unorm = 17,
  kFormatRg16Float = 18,
  kFormatR32Float = 28,
};

inline constexpr uint32_t kResourceTexture2D = 2;
inline constexpr uint32_t kUsageReadOnly = 0;
inline constexpr uint32_t kUsageUnorderedAccess = 2;
// The state an image is in when handed over, which it is in again after the
// dispatch: read by shaders (VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) or
// written as storage (VK_IMAGE_LAYOUT_GENERAL).
inline constexpr uint32_t kStateUnorderedAccess = 2;
inline constexpr uint32_t kStateShaderRead = 4;

struct Resource {
  VkImage image = VK_NULL_HANDLE;  // none: no resource
  uint32_t type = 0;
  uint32_t format = kFormatUnknown;
  uint32_t width = 0, height = 0, depth = 0, mip_count = 0;
  uint32_t flags = 0;
  uint32_t usage = kUsageReadOnly;
  uint32_t state = 0;
};

// [SECTION] Descriptions
struct VulkanBackend {
  Header header{kVulkanBackend, nullptr};
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  PFN_vkGetDeviceProcAddr device_proc_addr = nullptr;
};

struct ProviderVersion {
  Header header{kProviderVersion, nullptr};
  uint64_t version = 0;        // out
  const char* name = nullptr;  // out
};

struct GlobalDebugConfiguration {
  Header header{kGlobalDebugConfiguration, nullptr};
  MessageFn message = nullptr;
  uint32_t level = 0;
};

// Upscale creation flags.
inline constexpr uint32_t kUpscaleHdr = 0x1;
inline constexpr uint32_t kUpscaleInvertedDepth = 0x8;
inline constexpr uint32_t kUpscaleAutoExposure = 0x20;
inline constexpr uint32_t kUpscaleNonLinearColor = 0x100;

struct UpscaleCreate {
  Header header{kUpscaleCreate, nullptr};
  uint32_t flags = 0;
  uint32_t max_render_width = 0, max_render_height = 0;
  uint32_t max_upscale_width = 0, max_upscale_height = 0;
  MessageFn message = nullptr;
};

struct UpscaleDispatch {
  Header header{kUpscaleDispatch, nullptr};
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  Resource color, depth, motion_vectors, exposure, reactive, transparency, output;
  float jitter_x = 0, jitter_y = 0;
  float motion_vector_scale_x = 0, motion_vector_scale_y = 0;
  uint32_t render_width = 0, render_height = 0;
  uint32_t upscale_width = 0, upscale_height = 0;
  bool sharpening = false;
  float sharpness = 0;
  float frame_time_delta_ms = 0;
  float pre_exposure = 0;
  bool reset = false;
  float camera_near = 0, camera_far = 0, camera_vertical_fov = 0;
  float view_space_to_meters = 0;
  uint32_t flags = 0;
};

struct FrameGenerationCreate {
  Header header{kFrameGenerationCreate, nullptr};
  uint32_t flags = 0;
  uint32_t display_width = 0, display_height = 0;
  uint32_t max_render_width = 0, max_render_height = 0;
  uint32_t back_buffer_format = kFormatUnknown;
};

// Left, top, width and height.
struct Rect {
  int32_t left = 0, top = 0, width = 0, height = 0;
};

struct FrameGenerationConfigure {
  Header header{kFrameGenerationConfigure, nullptr};
  void* swap_chain = nullptr;
  void* present_callback = nullptr;
  void* frame_generation_callback = nullptr;
  bool enabled = false;
  bool asynchronous_workloads = false;
  Resource hudless_color;
  uint32_t flags = 0;
  Rect generation_rect;
  uint64_t frame_id = 0;
};

struct FrameGenerationPrepare {
  Header header{kFrameGenerationPrepare, nullptr};
  uint64_t frame_id = 0;
  uint32_t flags = 0;
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  uint32_t render_width = 0, render_height = 0;
  float jitter_x = 0, jitter_y = 0;
  float motion_vector_scale_x = 0, motion_vector_scale_y = 0;
  float frame_time_delta_ms = 0;
  float camera_near = 0, camera_far = 0, camera_vertical_fov = 0;
  float view_space_to_meters = 0;
  Resource depth, motion_vectors;
};

struct FrameGenerationDispatch {
  Header header{kFrameGenerationDispatch, nullptr};
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  Resource present_color;
  Resource outputs[4];
  uint32_t generated_frames = 0;
  bool reset = false;
  uint32_t back_buffer_transfer_function = 0;
  float min_luminance = 0, max_luminance = 0;
  Rect generation_rect;
  uint64_t frame_id = 0;
};

}  // namespace ffx
