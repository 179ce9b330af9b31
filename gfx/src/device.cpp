/*
 * Brings up a Vulkan 1.3 instance, device and queue, then manages the lifetime of what is built on
 * them. Creation runs in a fixed order, each step using handles from the one before, and teardown
 * runs roughly backwards. Submissions are numbered on a timeline semaphore: objects and upload
 * pages are tagged with the number that may last use them and are reclaimed once the semaphore has
 * reached it. Render passes and framebuffers are cached by key, and a framebuffer leaves its cache
 * when one of its views is forgotten. Loss of the device is latched once and afterwards counts as
 * everything having completed, so cleanup still proceeds.
 */
#include "gfx/device.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "compile_pool.h"
#include "gfx/swap_chain.h"
#include "window_surface.h"

namespace gfx {
namespace {

// Compares whole names, so a longer extension name sharing a prefix does not match. An empty list
// gives false.
bool HasExtension(const std::vector<VkExtensionProperties>& list, const char* name) {
  return std::any_of(list.begin(), list.end(), [&](const VkExtensionProperties& e) {
    return std::strcmp(e.extensionName, name) == 0;
  });
}

// Enables a feature the caller asked for when the device has it; false when
// a required one is missing.
bool Choose(FeatureState state, VkBool32 supported, VkBool32& enable, bool& enabled) {
  // Asking for a feature that is missing is an error only in the Enabled state. With supported =
  // 0, Enabled gives enable = VK_FALSE and returns false, while any other state gives the same
  // VK_FALSE but returns true. Disabled keeps the feature off even when supported = 1.
  enable = (state != FeatureState::Disabled && supported) ? VK_TRUE : VK_FALSE;
  enabled = enable == VK_TRUE;
  return state != FeatureState::Enabled || supported;
}

}  // namespace

// Builds the device or returns null. When Initialize fails halfway, the unique_ptr runs the
// destructor on a partly built object, which is why the destructor tests its handles before using
// them. The message is gathered locally so that the caller may pass a null error pointer.
std::unique_ptr<Device> Device::Create(const DeviceCreateInfo& info, std::string* error) {
  std::unique_ptr<Device> device(new Device());
  std::string message;
  if (!device->Initialize(info, &message)) {
    if (error) *error = message;
    return nullptr;
  }
  return device;
}

// Vulkan calls this from inside whichever API call raised the message, so the message callback it
// forwards to runs in the middle of that call. Severities below warning are dropped.
VKAPI_ATTR VkBool32 VKAPI_CALL Device::OnDebugMessage(
    VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT,
    const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  auto* device = static_cast<Device*>(user);
  const char* text = data && data->pMessage ? data->pMessage : "";
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    device->validation_errors_.fetch_add(1);
    device->Message(MessageSeverity::Error, text, "Vulkan validation");
  } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
    device->Message(MessageSeverity::Warning, text, "Vulkan validation");
  }
  // VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would ask the layer to
  // abort it.
  return VK_FALSE;
}

// Reads the callback from info_, so messages reach the caller only after Initialize has stored its
// copy. An unset callback drops the message.
void Device::Message(MessageSeverity severity, const char* message, const char* function) const {
  if (info_.message_callback) info_.message_callback(severity, message, function);
}

// The instance: debug utils where offered (the validation layer reports
// through it), surface extensions when a swap chain will be made.
bool Device::CreateInstance(const DeviceCreateInfo& info, std::string* error) {
  uint32_t count = 0;
  // The first call, with a null array, only fetches the count; the second fills the vector sized
  // from it. The other enumerations here work the same way.
  vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> instance_extensions(count);
  vkEnumerateInstanceExtensionProperties(nullptr, &count, instance_extensions.data());
  std::vector<const char*> extensions;
  const bool debug_utils = HasExtension(instance_extensions, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  if (debug_utils) extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  if (info.surface) {
    // Presenting to a window needs both the general surface extension and the window system's own
    // one, so either missing is fatal. Without a surface neither is asked for and the device can
    // run headless.
    for (const char* name : {"VK_KHR_surface", kWindowSurfaceExtension}) {
      if (!HasExtension(instance_extensions, name)) {
        *error = fmt::format("the Vulkan instance has no {}", name);
        return false;
      }
      extensions.push_back(name);
    }
  }
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "Corvane";
  app.pEngineName = "gfx";
  // Version 1.3 makes timeline semaphores and synchronization2 core, so neither needs an extension
  // in the lists built here.
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo instance_info{};
  instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  instance_info.pApplicationInfo = &app;
  instance_info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  instance_info.ppEnabledExtensionNames = extensions.data();
  VkDebugUtilsMessengerCreateInfoEXT messenger_info{};
  messenger_info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
  messenger_info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                   VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  messenger_info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                               VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                               VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  messenger_info.pfnUserCallback = &Device::OnDebugMessage;
  // The messenger keeps this raw pointer until it is destroyed, so the Device must stay at one
  // address for its whole life.
  messenger_info.pUserData = this;
  if (debug_utils) instance_info.pNext = &messenger_info;  // also covers instance creation
  if (vkCreateInstance(&instance_info, nullptr, &instance_) != VK_SUCCESS) {
    *error = "no Vulkan 1.3 instance";
    return false;
  }
  if (debug_utils) {
    // Extension entry points have to be looked up on the instance. If the lookup gives null,
    // creation goes on without a messenger.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance_, "vkCreateDebugUtilsMessengerEXT"));
    if (create) create(instance_, &messenger_info, nullptr, &messenger_);
  }
  return true;
}

// The physical device: the first listed, or the first discrete one of
// several; and its first queue family that draws and computes, whose
// timestamp bits go to `timestamp_bits`.
bool Device::PickPhysicalDevice(uint32_t* timestamp_bits, std::string* error) {
  uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance_, &count, nullptr);
  std::vector<VkPhysicalDevice> gpus(count);
  vkEnumeratePhysicalDevices(instance_, &count, gpus.data());
  for (VkPhysicalDevice gpu : gpus) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(gpu, &props);
    // Older devices are passed over whatever their type, so a discrete GPU below 1.3 loses to an
    // integrated one that has it.
    if (props.apiVersion < VK_API_VERSION_1_3) continue;
    // A discrete GPU replaces only a choice that is not discrete. For a list of integrated,
    // discrete A, discrete B the choice goes integrated, then A, and stays at A because
    // properties_ now says discrete.
    if (!physical_device_ || (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU &&
                              properties_.deviceType != VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU)) {
      physical_device_ = gpu;
      properties_ = props;
    }
  }
  if (!physical_device_) {
    *error = "no Vulkan 1.3 GPU";
    return false;
  }
  vkGetPhysicalDeviceQueueFamilyProperties(physical_device_, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(physical_device_, &count, families.data());
  // UINT32_MAX marks "none found", since 0 is a valid family index.
  queue_family_ = UINT32_MAX;
  for (uint32_t i = 0; i < count; ++i) {
    // Both bits must be in the same family, because the device makes a single queue and uses it
    // for all work.
    if ((families[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) ==
        (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) {
      queue_family_ = i;
      break;
    }
  }
  if (queue_family_ == UINT32_MAX) {
    *error = "no graphics queue";
    return false;
  }
  *timestamp_bits = families[queue_family_].timestampValidBits;
  return true;
}

// The logical device with its queue, the push-descriptor call and the
// timeline semaphore.
bool Device::CreateLogicalDevice(const VkPhysicalDeviceFeatures2& features,
                                 const std::vector<const char*>& extensions, std::string* error) {
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{};
  queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue_info.queueFamilyIndex = queue_family_;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo device_info{};
  device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  // The whole feature chain goes in through pNext. Vulkan then requires pEnabledFeatures to stay
  // null, as the zeroed struct leaves it.
  device_info.pNext = &features;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  device_info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  device_info.ppEnabledExtensionNames = extensions.data();
  if (vkCreateDevice(physical_device_, &device_info, nullptr, &device_) != VK_SUCCESS) {
    *error = "vkCreateDevice failed";
    return false;
  }
  vkGetDeviceQueue(device_, queue_family_, 0, &queue_);
  // The lookup works only if the push descriptor extension is in the list passed in, which
  // Initialize sees to. Failing here leaves device_ set, and the destructor cleans it up.
  push_descriptor_set_ = reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(
      vkGetDeviceProcAddr(device_, "vkCmdPushDescriptorSetKHR"));
  if (!push_descriptor_set_) {
    *error = "the device has no vkCmdPushDescriptorSetKHR";
    return false;
  }

  // The zeroed initialValue starts the timeline at 0, so CompletedSubmission reads 0 until a first
  // submission signals a higher number.
  VkSemaphoreTypeCreateInfo type_info{};
  type_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
  type_info.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo semaphore_info{};
  semaphore_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  semaphore_info.pNext = &type_info;
  if (vkCreateSemaphore(device_, &semaphore_info, nullptr, &timeline_) != VK_SUCCESS) {
    *error = "no timeline semaphore";
    return false;
  }
  return true;
}

bool Device::Initialize(const DeviceCreateInfo& info, std::string* error) {
  // Stored before anything else because creating the instance can already raise debug messages,
  // and Message finds its callback in info_.
  info_ = info;
  uint32_t timestamp_bits = 0;
  // The order matters: picking a GPU needs instance_, and everything after needs physical_device_.
  // The short circuit stops the second step when the first has failed.
  if (!CreateInstance(info, error) || !PickPhysicalDevice(&timestamp_bits, error)) return false;

  // Device extensions and features.
  uint32_t count = 0;
  vkEnumerateDeviceExtensionProperties(physical_device_, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> device_extensions(count);
  vkEnumerateDeviceExtensionProperties(physical_device_, nullptr, &count, device_extensions.data());
  std::vector<const char*> enable_extensions;
  if (!HasExtension(device_extensions, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME)) {
    *error = "the device has no VK_KHR_push_descriptor";
    return false;
  }
  enable_extensions.push_back(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);
  enabled_.push_descriptors = true;
  {
    VkPhysicalDevicePushDescriptorPropertiesKHR push{};
    push.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR;
    VkPhysicalDeviceProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    properties.pNext = &push;
    vkGetPhysicalDeviceProperties2(physical_device_, &properties);
    // Keeps the limit at 1 or more even if the driver reports 0.
    max_push_descriptors_ = std::max(1u, push.maxPushDescriptors);
  }
  if (info.surface) {
    if (!HasExtension(device_extensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) {
      *error = "the device has no VK_KHR_swapchain";
      return false;
    }
    enable_extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  }
  // Pipeline libraries are optional: the caller must want them and the device must list both
  // extensions. Anything missing turns them off without an error.
  const bool gpl = info.graphics_pipeline_library &&
                   HasExtension(device_extensions, VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME) &&
                   HasExtension(device_extensions, VK_EXT_GRAPHICS_PIPELINE_LIBRARY_EXTENSION_NAME);

  VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT gpl_features{};
  gpl_features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT;
  VkPhysicalDeviceVulkan13Features f13{};
  f13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
  VkPhysicalDeviceVulkan12Features f12{};
  f12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
  VkPhysicalDeviceFeatures2 f2{};
  f2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  f2.pNext = &f12;
  f12.pNext = &f13;
  // The struct may be chained only when the device knows its extension. Left out, gpl_features
  // stays zeroed and supported_gpl below reads as false.
  if (gpl) f13.pNext = &gpl_features;
  vkGetPhysicalDeviceFeatures2(physical_device_, &f2);
  // From here on f2, f12 and f13 describe what the device can do. They are not passed on to device
  // creation; what gets enabled is built separately.
  const VkPhysicalDeviceFeatures supported = f2.features;
  const VkBool32 supported_float16 = f12.shaderFloat16;
  const VkBool32 supported_dynamic_rendering = f13.dynamicRendering;
  const VkBool32 supported_gpl = gpl_features.graphicsPipelineLibrary;
  if (!f12.timelineSemaphore || !f13.synchronization2) {
    *error = "the device lacks timeline semaphores or synchronization2";
    return false;
  }

  // A second, zeroed chain holds only what will be switched on. Passing the queried chain instead
  // would enable every supported feature, including those the caller disabled.
  VkPhysicalDeviceFeatures2 want2{};
  want2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  VkPhysicalDeviceVulkan12Features want12{};
  want12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
  VkPhysicalDeviceVulkan13Features want13{};
  want13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
  VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT want_gpl{};
  want_gpl.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT;
  want2.pNext = &want12;
  want12.pNext = &want13;
  const DeviceFeatures& f = info.features;
  VkPhysicalDeviceFeatures& w = want2.features;
  bool ok = true;
  // `&=` does not short-circuit, so each Choose still runs after a failure and enabled_ is filled
  // in for all of them. The check comes once, after the whole group.
  ok &= Choose(f.independent_blend, supported.independentBlend, w.independentBlend,
               enabled_.independent_blend);
  ok &= Choose(f.wireframe_fill, supported.fillModeNonSolid, w.fillModeNonSolid,
               enabled_.wireframe_fill);
  ok &= Choose(f.occlusion_queries, supported.occlusionQueryPrecise, w.occlusionQueryPrecise,
               enabled_.occlusion_queries);
  // Timestamps need no feature; duration queries follow the queue's support.
  enabled_.duration_queries = f.duration_queries != FeatureState::Disabled && timestamp_bits > 0;
  // Fails only when duration queries were required and cannot be had. With timestamp_bits = 0,
  // Enabled makes ok false, while the other states simply leave duration queries off.
  ok &= f.duration_queries != FeatureState::Enabled || enabled_.duration_queries;
  ok &= Choose(f.depth_bias_clamp, supported.depthBiasClamp, w.depthBiasClamp,
               enabled_.depth_bias_clamp);
  ok &= Choose(f.depth_clamp, supported.depthClamp, w.depthClamp, enabled_.depth_clamp);
  ok &= Choose(f.texture_compression_bc, supported.textureCompressionBC, w.textureCompressionBC,
               enabled_.texture_compression_bc);
  ok &= Choose(f.sample_rate_shading, supported.sampleRateShading, w.sampleRateShading,
               enabled_.sample_rate_shading);
  ok &= Choose(f.sampler_anisotropy, supported.samplerAnisotropy, w.samplerAnisotropy,
               enabled_.sampler_anisotropy);
  ok &= Choose(f.shader_float16, supported_float16, want12.shaderFloat16, enabled_.shader_float16);
  if (!ok) {
    *error = "the device lacks a required feature";
    return false;
  }
  // Set without asking the caller, since submission tracking and fences depend on it. Its support
  // was checked above, as was that of synchronization2.
  want12.timelineSemaphore = VK_TRUE;
  // Uniform blocks laid out as their members' own sizes and alignments (the
  // translated guest shaders' constant blocks are).
  want12.scalarBlockLayout = f12.scalarBlockLayout;
  enabled_.scalar_block_layout = f12.scalarBlockLayout != VK_FALSE;
  want13.synchronization2 = VK_TRUE;
  // Without dynamic rendering the context draws in render pass objects.
  ok &= Choose(f.dynamic_rendering, supported_dynamic_rendering, want13.dynamicRendering,
               enabled_.dynamic_rendering);
  // ok was still true before the last Choose, so a failure here can only mean dynamic rendering
  // and gets its own message.
  if (!ok) {
    *error = "the device lacks dynamic rendering";
    return false;
  }
  // Listing the extensions is not enough, as the feature bit must be set too. The extension names
  // and the feature struct are added together, because chaining the struct without enabling its
  // extension is invalid.
  if (gpl && supported_gpl) {
    enable_extensions.push_back(VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME);
    enable_extensions.push_back(VK_EXT_GRAPHICS_PIPELINE_LIBRARY_EXTENSION_NAME);
    want_gpl.graphicsPipelineLibrary = VK_TRUE;
    want13.pNext = &want_gpl;
    enabled_.graphics_pipeline_library = true;
  }

  // The want structs point at each other on this stack frame. That is enough, because
  // vkCreateDevice reads the chain only during the call.
  if (!CreateLogicalDevice(want2, enable_extensions, error)) return false;
  allocator_ = std::make_unique<MemoryAllocator>(physical_device_, device_, info.memory_block_size);
  // The context is handed the device itself, so it is built after the logical device and the
  // allocator are in place.
  context_ = std::make_unique<Context>(*this);
  // A compile_threads of 0 still gives one worker; otherwise queued compiles would have nobody to
  // run them.
  compile_pool_ = std::make_unique<CompilePool>(std::max(1u, info.compile_threads));
  return true;
}

// Gives 0 while there is no pool, which is the case before Initialize finishes and once the
// destructor has dropped it. The compile calls below make the same test and do nothing.
uint32_t Device::CompileThreadCount() const {
  return compile_pool_ ? compile_pool_->ThreadCount() : 0;
}

void Device::WaitForCompiles() {
  if (compile_pool_) compile_pool_->WaitIdle();
}

void Device::HoldCompiles(bool held) {
  if (compile_pool_) compile_pool_->Hold(held);
}

void Device::WaitForCompile(const Pipeline& pipeline) {
  // A pipeline that is not in the Compiling state has nothing to wait for, so the pool is left
  // alone.
  if (compile_pool_ && pipeline.Status() == PipelineStatus::Compiling)
    compile_pool_->Wait(&pipeline);
}

void Device::RetireDescriptorSet(VkDescriptorSet set, uint32_t pool) {
  // With the context gone, its pools took their sets with them.
  if (context_) context_->RetireSet(set, pool);
}

void Device::WithdrawCompile(const Pipeline& pipeline) {
  if (compile_pool_) compile_pool_->Withdraw(&pipeline);
}

// Teardown order matters. The compile pool goes first, while the device its jobs may use still
// exists, and the GPU is idle before anything it might read is destroyed. The allocator outlives
// each allocation returned to it, the device outlives its objects, and the messenger outlives the
// device so that messages from device destruction still arrive. The instance goes last.
Device::~Device() {
  compile_pool_.reset();
  if (device_) {
    vkDeviceWaitIdle(device_);
    context_.reset();
    for (DynamicPage& page : pages_) {
      vkDestroyBuffer(device_, page.buffer, nullptr);
      allocator_->Free(page.allocation);
    }
    for (auto& [key, framebuffer] : framebuffers_)
      vkDestroyFramebuffer(device_, framebuffer, nullptr);
    for (auto& [key, pass] : render_passes_)
      vkDestroyRenderPass(device_, pass, nullptr);
    // Forced because the GPU is already idle. It runs after the context is gone, to catch whatever
    // that teardown queued, and before the allocator is reset, since it hands memory back to it.
    ReleaseStaleResources(true);
    allocator_.reset();
    vkDestroySemaphore(device_, timeline_, nullptr);
    vkDestroyDevice(device_, nullptr);
  }
  if (messenger_) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance_, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(instance_, messenger_, nullptr);
  }
  if (instance_) vkDestroyInstance(instance_, nullptr);
}

// Safe to call with any result, as only VK_ERROR_DEVICE_LOST has an effect. The atomic exchange
// lets just the first caller see false, so the loss is reported once even if several threads
// notice it together.
void Device::NoteResult(VkResult result) {
  if (result == VK_ERROR_DEVICE_LOST && !lost_.exchange(true)) {
    Message(MessageSeverity::Error, "the Vulkan device was lost", "gfx::Device");
  }
}

uint64_t Device::CompletedSubmission() const {
  // A lost device will not signal the timeline again. Reporting all submissions as done lets
  // queued releases and pages be reclaimed instead of waiting forever.
  if (lost_) return submitted_;
  uint64_t value = 0;
  // A failed query reports 0, so no submission counts as finished on a guess.
  if (vkGetSemaphoreCounterValue(device_, timeline_, &value) != VK_SUCCESS) return 0;
  return value;
}

void Device::IdleGPU() {
  // Recorded work must be submitted first, or the wait would not cover it and the release pass
  // would leave its objects behind.
  context_->Flush();
  if (!lost_) NoteResult(vkDeviceWaitIdle(device_));
  ReleaseStaleResources();
}

// Handles of different kinds share one queue as 64-bit integers, and the type picks the cast back.
// Passing a new type to ReleaseLater needs a case here, because the default does nothing.
void Device::DestroyObject(VkObjectType type, uint64_t handle) {
  switch (type) {
    case VK_OBJECT_TYPE_IMAGE:
      vkDestroyImage(device_, reinterpret_cast<VkImage>(handle), nullptr);
      break;
    case VK_OBJECT_TYPE_IMAGE_VIEW:
      vkDestroyImageView(device_, reinterpret_cast<VkImageView>(handle), nullptr);
      break;
    case VK_OBJECT_TYPE_BUFFER:
      vkDestroyBuffer(device_, reinterpret_cast<VkBuffer>(handle), nullptr);
      break;
    case VK_OBJECT_TYPE_PIPELINE:
      vkDestroyPipeline(device_, reinterpret_cast<VkPipeline>(handle), nullptr);
      break;
    case VK_OBJECT_TYPE_PIPELINE_LAYOUT:
      vkDestroyPipelineLayout(device_, reinterpret_cast<VkPipelineLayout>(handle), nullptr);
      break;
    case VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT:
      vkDestroyDescriptorSetLayout(device_, reinterpret_cast<VkDescriptorSetLayout>(handle),
                                   nullptr);
      break;
    case VK_OBJECT_TYPE_SAMPLER:
      vkDestroySampler(device_, reinterpret_cast<VkSampler>(handle), nullptr);
      break;
    case VK_OBJECT_TYPE_SHADER_MODULE:
      vkDestroyShaderModule(device_, reinterpret_cast<VkShaderModule>(handle), nullptr);
      break;
    case VK_OBJECT_TYPE_FRAMEBUFFER:
      vkDestroyFramebuffer(device_, reinterpret_cast<VkFramebuffer>(handle), nullptr);
      break;
    case VK_OBJECT_TYPE_SEMAPHORE:
      vkDestroySemaphore(device_, reinterpret_cast<VkSemaphore>(handle), nullptr);
      break;
    case VK_OBJECT_TYPE_QUERY_POOL:
      vkDestroyQueryPool(device_, reinterpret_cast<VkQueryPool>(handle), nullptr);
      break;
    default:
      break;
  }
}

// Queues an object, its memory or both until the GPU is done with them. With submitted_ = 7 the
// entry is tagged 8 while a command buffer is being recorded and 7 otherwise. The tag is taken at
// the time of the call, so the object must not be recorded into later work.
void Device::ReleaseLater(VkObjectType type, uint64_t handle, Allocation allocation) {
  if (handle == 0 && !allocation) return;
  // Whatever is being recorded now may still use the object.
  const uint64_t value = submitted_ + ((context_ && context_->Recording()) ? 1 : 0);
  std::lock_guard lock(release_mutex_);
  releases_.push_back({value, type, handle, allocation});
}

// Frees whatever the GPU has finished with. force skips the check and is valid only when the GPU
// is idle, as in the destructor.
void Device::ReleaseStaleResources(bool force) {
  const uint64_t completed = force ? UINT64_MAX : CompletedSubmission();
  std::vector<Release> ready;
  {
    std::lock_guard lock(release_mutex_);
    // Pending entries move to the front and finished ones to the back, both in queued order. With
    // tags 5, 8, 6 and completed = 6, the 8 stays and 5 and 6 move to ready. The destroy calls
    // then run outside the lock, so other threads can queue releases meanwhile.
    auto split = std::stable_partition(releases_.begin(), releases_.end(),
                                       [&](const Release& r) { return r.value > completed; });
    ready.assign(split, releases_.end());
    releases_.erase(split, releases_.end());
  }
  for (const Release& r : ready) {
    // The object goes before the memory bound to it. Entries holding only memory have a zero
    // handle and skip the first step.
    if (r.handle) DestroyObject(r.type, r.handle);
    allocator_->Free(r.allocation);
  }
  // Dynamic pages whose frames completed can be written again.
  for (size_t i = 0; i < retired_pages_.size();) {
    DynamicPage& page = pages_[retired_pages_[i]];
    if (page.retire_value != 0 && page.retire_value <= completed) {
      page.used = 0;
      page.retire_value = 0;
      free_pages_.push_back(retired_pages_[i]);
      // Fills the gap with the last index and shrinks the list. i does not advance, because the
      // moved index still has to be checked.
      retired_pages_[i] = retired_pages_.back();
      retired_pages_.pop_back();
    } else {
      ++i;
    }
  }
}

// Hands out mapped upload memory by bumping an offset within fixed-size pages. A range is valid
// only for the submission being built, since its page is reused after that completes. An empty
// range means failure or a full heap, so callers must check it. The page lists have no lock, so
// calls that touch them must not overlap.
Device::HeapRange Device::AllocateDynamic(VkDeviceSize size, VkDeviceSize alignment) {
  const VkDeviceSize page_size = info_.dynamic_heap_page_size;
  // The minimum of 16 also keeps the rounding below from dividing by zero when a caller passes 0.
  alignment = std::max<VkDeviceSize>(alignment, 16);
  if (size > page_size) {
    // Rare large uploads get a buffer of their own, released with the frame.
    BufferDesc desc{"gfx large upload", size, 0, Usage::Staging};
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = size;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
               VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    VkBuffer buffer;
    if (vkCreateBuffer(device_, &bi, nullptr, &buffer) != VK_SUCCESS) return {};
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device_, buffer, &req);
    Allocation a = allocator_->Allocate(req, MemoryKind::HostUpload, true);
    if (!a || vkBindBufferMemory(device_, buffer, a.memory, a.offset) != VK_SUCCESS) {
      vkDestroyBuffer(device_, buffer, nullptr);
      allocator_->Free(a);
      return {};
    }
    // The caller records its use next, in a command buffer that may not be
    // open yet: the buffer goes once the next submission has completed.
    {
      // Queued directly because ReleaseLater would tag it with submitted_ itself when nothing is
      // being recorded, which is one submission too early.
      std::lock_guard lock(release_mutex_);
      releases_.push_back(
          {submitted_ + 1, VK_OBJECT_TYPE_BUFFER, reinterpret_cast<uint64_t>(buffer), a});
    }
    return {buffer, 0, a.mapped};
  }
  // The first pass may find the current page full or absent and fetch another; the second
  // allocates from that one. A recycled page starts at used = 0, and size is at most page_size
  // here, so it fits.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (current_page_ != UINT32_MAX) {
      DynamicPage& page = pages_[current_page_];
      // Rounds up to the alignment, which need not be a power of two. With used = 100 and
      // alignment = 64, (100 + 63) / 64 * 64 gives 128; a size of 200 then moves used to 328.
      const VkDeviceSize offset = (page.used + alignment - 1) / alignment * alignment;
      if (offset + size <= page_size) {
        page.used = offset + size;
        return {page.buffer, offset, static_cast<char*>(page.allocation.mapped) + offset};
      }
      // Full: it retires with the submission that holds its last use, the
      // next one at the earliest, even when nothing is being recorded yet.
      page.retire_value = submitted_ + 1;
      retired_pages_.push_back(current_page_);
      current_page_ = UINT32_MAX;
    }
    // Finished pages are collected only when the free list runs dry, which keeps the semaphore
    // query off the common path.
    if (free_pages_.empty()) ReleaseStaleResources();
    if (!free_pages_.empty()) {
      current_page_ = free_pages_.back();
      free_pages_.pop_back();
      continue;
    }
    // Caps the pages at the heap size. With 4 MiB of heap and 1 MiB pages, a fifth page would need
    // 5 MiB and is refused. The separate large uploads are not counted.
    if ((pages_.size() + 1) * page_size > info_.dynamic_heap_size) return {};
    DynamicPage page;
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = page_size;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
               VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
               VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (vkCreateBuffer(device_, &bi, nullptr, &page.buffer) != VK_SUCCESS) return {};
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device_, page.buffer, &req);
    page.allocation = allocator_->Allocate(req, MemoryKind::HostUpload, true);
    if (!page.allocation || vkBindBufferMemory(device_, page.buffer, page.allocation.memory,
                                               page.allocation.offset) != VK_SUCCESS) {
      vkDestroyBuffer(device_, page.buffer, nullptr);
      allocator_->Free(page.allocation);
      return {};
    }
    // Pages are tracked by index rather than by pointer, because this push_back may move the whole
    // array.
    pages_.push_back(page);
    current_page_ = static_cast<uint32_t>(pages_.size() - 1);
  }
  return {};
}

void Device::RetireDynamicPages(uint64_t submission_value) {
  // The current page keeps serving later frames; what it handed out so far
  // is in use until this submission completes.
  if (current_page_ != UINT32_MAX && pages_[current_page_].used > 0) {
    pages_[current_page_].retire_value = submission_value;
  }
  // Pages already tagged with an earlier submission keep their smaller number; only later tags are
  // pulled down to this one.
  for (uint32_t index : retired_pages_) {
    if (pages_[index].retire_value > submission_value)
      pages_[index].retire_value = submission_value;
  }
}

// [SECTION] Render passes
VkRenderPass Device::RenderPassFor(std::span<const VkFormat> colors, VkFormat depth,
                                   uint32_t samples) {
  // The key is the color formats in slot order, then depth, then samples. The last two are always
  // present, so keys with different numbers of colors differ in length and cannot be confused.
  std::vector<uint64_t> key(colors.begin(), colors.end());
  key.push_back(depth);
  key.push_back(samples);
  // Held across creation as well as lookup, so two threads asking for the same formats cannot both
  // create a pass.
  std::lock_guard lock(render_pass_mutex_);
  if (auto it = render_passes_.find(key); it != render_passes_.end()) return it->second;
  // Targets stay in their attachment layouts; the context moves them there
  // before the pass begins, so the pass itself transitions nothing.
  std::vector<VkAttachmentDescription> attachments;
  std::vector<VkAttachmentReference> color_refs;
  for (VkFormat format : colors) {
    // An empty slot keeps its place in color_refs, so shader output locations still match, but
    // adds no attachment. Colors {A, undefined, B} give references 0, unused, 1, and depth then
    // takes 2. The views given to a framebuffer must follow this compacted order.
    if (format == VK_FORMAT_UNDEFINED) {
      color_refs.push_back({VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED});
      continue;
    }
    VkAttachmentDescription a{};
    a.format = format;
    a.samples = static_cast<VkSampleCountFlagBits>(samples);
    // Loading and storing keep the contents, so drawing can stop and resume in a new pass on the
    // same targets.
    a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    a.initialLayout = a.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // The index is the attachment's position, so it has to be read before the push_back below.
    color_refs.push_back({static_cast<uint32_t>(attachments.size()), a.initialLayout});
    attachments.push_back(a);
  }
  VkAttachmentReference depth_ref{VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED};
  if (depth != VK_FORMAT_UNDEFINED) {
    VkAttachmentDescription a{};
    a.format = depth;
    a.samples = static_cast<VkSampleCountFlagBits>(samples);
    a.loadOp = a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    a.storeOp = a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.initialLayout = a.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    depth_ref = {static_cast<uint32_t>(attachments.size()), a.initialLayout};
    attachments.push_back(a);
  }
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = static_cast<uint32_t>(color_refs.size());
  // Points into the vector, so it is set only after the last push_back, which could have moved the
  // storage.
  subpass.pColorAttachments = color_refs.data();
  subpass.pDepthStencilAttachment = depth != VK_FORMAT_UNDEFINED ? &depth_ref : nullptr;
  VkRenderPassCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  info.attachmentCount = static_cast<uint32_t>(attachments.size());
  info.pAttachments = attachments.data();
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  VkRenderPass pass = VK_NULL_HANDLE;
  // Failures are not cached, so a later call with the same key tries again.
  if (vkCreateRenderPass(device_, &info, nullptr, &pass) != VK_SUCCESS) return VK_NULL_HANDLE;
  render_passes_.emplace(std::move(key), pass);
  return pass;
}

// Finds or creates the framebuffer for these exact views and size. ForgetView relies on the key
// layout: pass, width and height first, then the views. Neither function takes a lock, so calls to
// them must not overlap.
VkFramebuffer Device::FramebufferFor(VkRenderPass pass, std::span<const VkImageView> views,
                                     uint32_t width, uint32_t height) {
  std::vector<uint64_t> key{reinterpret_cast<uint64_t>(pass), width, height};
  for (VkImageView view : views)
    key.push_back(reinterpret_cast<uint64_t>(view));
  if (auto it = framebuffers_.find(key); it != framebuffers_.end()) return it->second;
  VkFramebufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  info.renderPass = pass;
  info.attachmentCount = static_cast<uint32_t>(views.size());
  info.pAttachments = views.data();
  info.width = width;
  info.height = height;
  info.layers = 1;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  if (vkCreateFramebuffer(device_, &info, nullptr, &framebuffer) != VK_SUCCESS)
    return VK_NULL_HANDLE;
  framebuffers_.emplace(std::move(key), framebuffer);
  return framebuffer;
}

// Drops every cached framebuffer that uses the view. This has to happen when a view is given up,
// because the driver may reuse the handle value for a new view, and the cache would then return a
// framebuffer made for the old one.
void Device::ForgetView(VkImageView view) {
  if (framebuffers_.empty()) return;
  const uint64_t handle = reinterpret_cast<uint64_t>(view);
  for (auto it = framebuffers_.begin(); it != framebuffers_.end();) {
    // Skips the pass, width and height, whose numbers could happen to equal the handle.
    if (std::find(it->first.begin() + 3, it->first.end(), handle) != it->first.end()) {
      // Work in flight may still draw into the framebuffer, so it is queued rather than destroyed.
      // The cache entry goes at once and cannot be found again.
      ReleaseLater(VK_OBJECT_TYPE_FRAMEBUFFER, reinterpret_cast<uint64_t>(it->second));
      it = framebuffers_.erase(it);
    } else {
      ++it;
    }
  }
}

// [SECTION] Fences
Fence::~Fence() {
  device_.ReleaseLater(VK_OBJECT_TYPE_SEMAPHORE, reinterpret_cast<uint64_t>(semaphore_));
}

// A lost device reads as 0, so a loop polling for a value must also check for loss. Wait reports
// it directly.
uint64_t Fence::CompletedValue() const {
  uint64_t value = 0;
  if (device_.Lost()) return 0;
  vkGetSemaphoreCounterValue(device_.Handle(), semaphore_, &value);
  return value;
}

// Blocks the calling thread until the semaphore reaches the value; a timeout of 0 only polls.
// Nothing is flushed here, so a signal that is recorded but not yet submitted cannot arrive during
// the wait on its own.
WaitResult Fence::Wait(uint64_t value, uint64_t timeout_ns) const {
  if (device_.Lost()) return WaitResult::DeviceLost;
  VkSemaphoreWaitInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
  info.semaphoreCount = 1;
  info.pSemaphores = &semaphore_;
  info.pValues = &value;
  const VkResult result = vkWaitSemaphores(device_.Handle(), &info, timeout_ns);
  if (result == VK_SUCCESS) return WaitResult::Reached;
  if (result == VK_TIMEOUT) return WaitResult::TimedOut;
  // Any failure other than a timeout is recorded as a lost device. That latches the lost flag, so
  // later waits return at once instead of calling the driver again.
  device_.NoteResult(result == VK_ERROR_DEVICE_LOST ? result : VK_ERROR_DEVICE_LOST);
  return WaitResult::DeviceLost;
}

// Makes a timeline semaphore that starts at 0, separate from the one that counts the device's
// submissions. Returns null when Vulkan cannot create it.
std::unique_ptr<Fence> Device::CreateFence(std::string name) {
  VkSemaphoreTypeCreateInfo type_info{};
  type_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
  type_info.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  info.pNext = &type_info;
  std::unique_ptr<Fence> fence(new Fence(*this));
  fence->name_ = std::move(name);
  if (vkCreateSemaphore(device_, &info, nullptr, &fence->semaphore_) != VK_SUCCESS) return nullptr;
  return fence;
}

FormatSupport Device::GetFormatSupport(TextureFormat format) const {
  FormatSupport support;
  const VkFormat vk = ToVkFormat(format);
  // A format with no Vulkan counterpart returns the default result, with no bind flags added.
  if (vk == VK_FORMAT_UNDEFINED) return support;
  VkFormatProperties props;
  vkGetPhysicalDeviceFormatProperties(physical_device_, vk, &props);
  // Only optimal tiling is looked at, so the answer does not cover linear images.
  const VkFormatFeatureFlags f = props.optimalTilingFeatures;
  if (f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) support.bind_flags |= BIND_SHADER_RESOURCE;
  if (f & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) support.bind_flags |= BIND_RENDER_TARGET;
  if (f & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) support.bind_flags |= BIND_DEPTH_STENCIL;
  if (f & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) support.bind_flags |= BIND_UNORDERED_ACCESS;
  if (support.bind_flags & (BIND_RENDER_TARGET | BIND_DEPTH_STENCIL)) {
    // The limits are bit masks in which each bit's value is the sample count itself: 5 means 1 and
    // 4 samples. Formats that cannot be a render target or depth buffer keep the default.
    const VkPhysicalDeviceLimits& l = properties_.limits;
    support.sample_counts =
        IsDepthFormat(format) ? l.framebufferDepthSampleCounts : l.framebufferColorSampleCounts;
  }
  return support;
}

}  // namespace gfx
