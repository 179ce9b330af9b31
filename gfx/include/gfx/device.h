// gfx: the renderer's layer over Vulkan 1.3.
//
// [SECTION] Windows        NativeWindow: an SDL window or an X11 window
// [SECTION] Creation       DeviceCreateInfo, Device::Create
// [SECTION] Messages       the message callback; validation errors counted
// [SECTION] Fences         CPU-waitable fences with bounded waits
// [SECTION] Device         resource creation, format support, idling
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "gfx/context.h"
#include "gfx/formats.h"
#include "gfx/memory.h"
#include "gfx/pipeline.h"
#include "gfx/resources.h"

struct SDL_Window;

namespace gfx {

class SwapChain;
class CompilePool;

// [SECTION] Windows
struct NativeWindow {
  SDL_Window* sdl = nullptr;
  void* x11_display = nullptr;  // Display*
  unsigned long x11_window = 0;
  bool Valid() const { return sdl != nullptr || (x11_display != nullptr && x11_window != 0); }
};

// [SECTION] Messages
enum class MessageSeverity : uint8_t { Info, Warning, Error, FatalError };
// May be called on any thread; `function` names the place that reports.
using MessageCallback =
    std::function<void(MessageSeverity, const char* message, const char* function)>;

// [SECTION] Creation
enum class FeatureState : uint8_t { Disabled, Optional, Enabled };

struct DeviceFeatures {
  FeatureState independent_blend = FeatureState::Disabled;
  FeatureState wireframe_fill = FeatureState::Disabled;
  FeatureState occlusion_queries = FeatureState::Disabled;
  FeatureState duration_queries = FeatureState::Disabled;
  FeatureState depth_bias_clamp = FeatureState::Disabled;
  FeatureState depth_clamp = FeatureState::Disabled;
  FeatureState texture_compression_bc = FeatureState::Disabled;
  FeatureState async_shader_compilation = FeatureState::Disabled;
  FeatureState shader_float16 = FeatureState::Disabled;
  FeatureState sample_rate_shading = FeatureState::Disabled;
  FeatureState sampler_anisotropy = FeatureState::Optional;
  // Vulkan-specific
  FeatureState dynamic_rendering = FeatureState::Optional;
  FeatureState host_image_copy = FeatureState::Disabled;
};

struct QueryPoolSizes {
  uint32_t occlusion = 4096, binary_occlusion = 128, timestamp = 512, pipeline_statistics = 128,
           duration = 256;
};

struct DeviceCreateInfo {
  // Enables the instance's surface extensions (a swap chain needs them).
  bool surface = false;
  DeviceFeatures features;
  // Threads that compile asynchronous pipelines (at least 1).
  uint32_t compile_threads = 4;
  uint64_t dynamic_heap_size = uint64_t{256} << 20;
  uint64_t dynamic_heap_page_size = uint64_t{1} << 20;
  uint64_t memory_block_size = uint64_t{64} << 20;
  QueryPoolSizes query_pools;
  // VK_KHR_pipeline_library + VK_EXT_graphics_pipeline_library with the
  // graphicsPipelineLibrary feature.
  bool graphics_pipeline_library = false;
  MessageCallback message_callback;
};

// What a device reports of its features after creation.
struct EnabledFeatures {
  bool independent_blend = false, wireframe_fill = false, occlusion_queries = false,
       duration_queries = false, depth_bias_clamp = false, depth_clamp = false,
       texture_compression_bc = false, shader_float16 = false, sample_rate_shading = false,
       dynamic_rendering = false, graphics_pipeline_library = false, push_descriptors = false,
       sampler_anisotropy = false, scalar_block_layout = false;
};

// [SECTION] Fences
enum class WaitResult : uint8_t { Reached, TimedOut, DeviceLost };

// A timeline fence the CPU waits on; the context signals values in order.
class Fence {
 public:
  ~Fence();
  Fence(const Fence&) = delete;
  Fence& operator=(const Fence&) = delete;
  uint64_t CompletedValue() const;
  // Waits until the fence reaches `value` or `timeout_ns` passes.
  WaitResult Wait(uint64_t value, uint64_t timeout_ns) const;
  VkSemaphore Handle() const { return semaphore_; }
  const std::string& Name() const { return name_; }

 private:
  friend class Device;
  explicit Fence(Device& device) : device_(device) {}
  Device& device_;
  std::string name_;
  VkSemaphore semaphore_ = VK_NULL_HANDLE;
};

struct FormatSupport {
  uint32_t bind_flags = BIND_NONE;  // what the format can be bound as (optimal tiling)
  uint32_t sample_counts = 0;       // VkSampleCountFlags for render targets
};

// [SECTION] Device
class Device {
 public:
  // A device on the first GPU the loader lists (a discrete one when there
  // are several). Null, with the reason in `error`, when none can be made.
  static std::unique_ptr<Device> Create(const DeviceCreateInfo& info, std::string* error);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  VkInstance Instance() const { return instance_; }
  VkPhysicalDevice PhysicalDevice() const { return physical_device_; }
  VkDevice Handle() const { return device_; }
  VkQueue Queue() const { return queue_; }
  uint32_t QueueFamily() const { return queue_family_; }
  const VkPhysicalDeviceProperties& Properties() const { return properties_; }
  const EnabledFeatures& Features() const { return enabled_; }
  // "llvmpipe (LLVM 15.0.6, 256 bits)": the adapter's description.
  const char* AdapterDescription() const { return properties_.deviceName; }
  Context& ImmediateContext() { return *context_; }
  MemoryAllocator& Memory() { return *allocator_; }
  const DeviceCreateInfo& CreateInfo() const { return info_; }

  std::shared_ptr<Buffer> CreateBuffer(const BufferDesc& desc, const void* data = nullptr);
  // `data` holds one entry per subresource (slice-major), or null.
  std::shared_ptr<Texture> CreateTexture(const TextureDesc& desc,
                                         const SubresourceData* data = nullptr);
  std::unique_ptr<Sampler> CreateSampler(const SamplerDesc& desc);
  // Null when the device has no queries of that type.
  std::unique_ptr<Query> CreateQuery(const QueryDesc& desc);
  std::unique_ptr<Shader> CreateShader(const ShaderDesc& desc);
  // Any thread. Null when the description cannot be laid out, or when a
  // pipeline compiled on the calling thread fails; an asynchronous one
  // reports its failure through its status.
  std::unique_ptr<Pipeline> CreateGraphicsPipeline(const GraphicsPipelineDesc& desc);
  // Any thread. A signature pipelines share; null when the device cannot
  // bind its variables in one set (SignatureFitsLimits).
  std::shared_ptr<ResourceSignature> CreateResourceSignature(const ResourceSignatureDesc& desc);
  uint32_t CompileThreadCount() const;
  // Returns once every asynchronous compile asked for so far has ended.
  void WaitForCompiles();
  // Returns once this pipeline's compile has ended (at once when it has).
  void WaitForCompile(const Pipeline& pipeline);
  // For tests that need a pipeline to stay "Compiling": while held, the
  // compile threads start no new job (a wait for one lasts until release).
  void HoldCompiles(bool held);
  // A driver pipeline cache seeded with `initial_data` (a blob an earlier
  // cache gave); data the driver refuses gives an empty cache. Null only
  // when none can be made.
  std::shared_ptr<PipelineStateCache> CreatePipelineStateCache(
      std::span<const uint8_t> initial_data);
  // Null when the shader is not a compute shader or its resources cannot be
  // laid out.
  std::unique_ptr<Pipeline> CreateComputePipeline(const ComputePipelineDesc& desc);
  std::unique_ptr<Fence> CreateFence(std::string name);
  std::unique_ptr<SwapChain> CreateSwapChain(const NativeWindow& window, TextureFormat format,
                                             uint32_t buffer_count);
  FormatSupport GetFormatSupport(TextureFormat format) const;

  // Waits until the GPU has finished everything submitted.
  void IdleGPU();
  // Frees what released resources held once the GPU is done with them.
  void ReleaseStaleResources(bool force = false);

  // Validation messages of severity error since creation (the tests' check).
  uint32_t ValidationErrorCount() const { return validation_errors_.load(); }
  // A Vulkan call reported VK_ERROR_DEVICE_LOST; nothing is submitted after.
  bool Lost() const { return lost_.load(); }
  void NoteResult(VkResult result);
  void Message(MessageSeverity severity, const char* message, const char* function) const;

  // [SECTION] Internals shared with the context and the resources
  uint64_t SubmittedValue() const { return submitted_.load(std::memory_order_relaxed); }
  PFN_vkCmdPushDescriptorSetKHR PushDescriptorSet() const { return push_descriptor_set_; }
  // Descriptors one push can hold: a pipeline with more binds through
  // descriptor sets allocated from the context's pools.
  uint32_t MaxPushDescriptors() const { return max_push_descriptors_; }
  uint64_t CompletedSubmission() const;
  VkSemaphore SubmissionTimeline() const { return timeline_; }
  uint64_t NextSubmissionValue() { return ++submitted_; }
  struct HeapRange {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    void* data = nullptr;
  };
  // Space for per-frame data (dynamic buffers, uploads), valid until the
  // commands recorded now complete; empty when the heap is exhausted.
  HeapRange AllocateDynamic(VkDeviceSize size, VkDeviceSize alignment);
  void RetireDynamicPages(uint64_t submission_value);
  void ReleaseLater(VkObjectType type, uint64_t handle, Allocation allocation = {});
  // A binding's descriptor set goes back to the context's pool `pool` once
  // the commands that may use it complete.
  void RetireDescriptorSet(VkDescriptorSet set, uint32_t pool);
  // Without dynamic rendering: the render pass of these attachment formats
  // (VK_FORMAT_UNDEFINED = an unused colour slot) and its framebuffers.
  VkRenderPass RenderPassFor(std::span<const VkFormat> colors, VkFormat depth, uint32_t samples);
  VkFramebuffer FramebufferFor(VkRenderPass pass, std::span<const VkImageView> views,
                               uint32_t width, uint32_t height);
  // A view goes: the framebuffers made with it go too.
  void ForgetView(VkImageView view);

 private:
  Device() = default;
  bool Initialize(const DeviceCreateInfo& info, std::string* error);
  bool CreateInstance(const DeviceCreateInfo& info, std::string* error);
  bool PickPhysicalDevice(uint32_t* timestamp_bits, std::string* error);
  bool CreateLogicalDevice(const VkPhysicalDeviceFeatures2& features,
                           const std::vector<const char*>& extensions, std::string* error);
  static VKAPI_ATTR VkBool32 VKAPI_CALL OnDebugMessage(
      VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT types,
      const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);
  void DestroyObject(VkObjectType type, uint64_t handle);
  friend class Pipeline;
  // Makes the driver's pipeline from what CreateGraphicsPipeline laid out,
  // on whichever thread compiles it; the status tells the outcome.
  void CompileGraphics(Pipeline& pipeline, const GraphicsPipelineDesc& desc);
  // A compute pipeline of declared variables (not reflected).
  std::unique_ptr<Pipeline> CreateDeclaredComputePipeline(const ComputePipelineDesc& desc);
  void WithdrawCompile(const Pipeline& pipeline);
  // Set 0's layout of these variables and the pipeline layout over it;
  // pushed where the descriptors fit one push, or always when asked.
  std::shared_ptr<ResourceSignature> MakeSignature(
      const std::string& name, const std::vector<PipelineVariable>& variables,
      std::span<const VkPushConstantRange> inline_constants, VkPipelineBindPoint bind_point,
      bool always_push);

  DeviceCreateInfo info_;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device_ = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties_{};
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  uint32_t queue_family_ = 0;
  EnabledFeatures enabled_;
  std::unique_ptr<MemoryAllocator> allocator_;
  std::unique_ptr<Context> context_;
  VkSemaphore timeline_ = VK_NULL_HANDLE;
  // Written by the context's thread, read by any that releases objects.
  std::atomic<uint64_t> submitted_{0};
  std::unique_ptr<CompilePool> compile_pool_;
  PFN_vkCmdPushDescriptorSetKHR push_descriptor_set_ = nullptr;
  uint32_t max_push_descriptors_ = 32;
  std::atomic<uint32_t> validation_errors_{0};
  std::atomic<bool> lost_{false};

  struct Release {
    uint64_t value;
    VkObjectType type;
    uint64_t handle;
    Allocation allocation;
  };
  std::mutex release_mutex_;
  std::vector<Release> releases_;

  struct DynamicPage {
    VkBuffer buffer = VK_NULL_HANDLE;
    Allocation allocation;
    VkDeviceSize used = 0;
    uint64_t retire_value = 0;  // 0 while current
  };
  std::vector<DynamicPage> pages_;
  std::vector<uint32_t> free_pages_, retired_pages_;
  uint32_t current_page_ = UINT32_MAX;
  std::map<std::vector<uint64_t>, VkRenderPass> render_passes_;
  std::mutex render_pass_mutex_;  // pipelines may be made on several threads
  std::map<std::vector<uint64_t>, VkFramebuffer> framebuffers_;
};

}  // namespace gfx
