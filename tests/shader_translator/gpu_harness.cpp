/*
 * Runs shaders on the first Vulkan device and brings results back as pixels, as words of a buffer
 * or as the shared memory's contents. Create builds the instance, device, layouts, render target
 * and mapped buffers once, and later calls reuse them. Drawing needs a pipeline made beforehand,
 * while the compute calls build and drop their own. Each run records a one-time command buffer,
 * submits it and waits on the one shared fence, so host code may touch the mapped buffers between
 * completed runs. Debug messages gather in the harness for the caller to inspect.
 */
#include "gpu_harness.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "../support/validation.h"

namespace duv::graphics::test {

namespace {

// Bytes in each of the five uniform buffers, room for 1024 four-byte words. UploadConstants cuts
// off what does not fit.
constexpr VkDeviceSize kUniformSize = 4096;
// Bytes of guest memory a shader can see, 16384 words. A descriptor offset must lie inside its
// buffer, so three times kSplitBindingOffset has to stay below this.
constexpr VkDeviceSize kSharedMemorySize = 65536;
constexpr uint32_t kSplitBindingOffset = GpuHarness::kSplitBindingOffset;

// Value-initialises the structure before setting its type, so pNext and every field a caller
// leaves out are zero or null. Much of the set-up below relies on those defaults.
template <class T>
T Make(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

// Writes the error only on failure, so an earlier text survives a success. Anything but VK_SUCCESS
// fails, including positive codes such as VK_TIMEOUT, which Submit depends on.
bool Check(VkResult result, const char* what, std::string* error) {
  if (result == VK_SUCCESS) return true;
  *error = std::string(what) + " failed: " + std::to_string(int(result));
  return false;
}

}  // namespace

// Records validation messages of each severity the messenger is set up for, and other messages
// only when they are errors. The severity bits grow with seriousness, so a plain less-than picks
// out everything below an error.
VKAPI_ATTR VkBool32 VKAPI_CALL GpuHarness::OnMessage(
    VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT type,
    const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  // The loader's notes on the layers it adds are general warnings.
  if (!(type & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT) &&
      severity < VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    return VK_FALSE;
  }
  // A message without text is still stored, as an empty string, so that a caller testing for an
  // empty list notices it.
  static_cast<GpuHarness*>(user)->messages_.push_back(data && data->pMessage ? data->pMessage : "");
  // VK_FALSE lets the Vulkan call that caused the message carry on; VK_TRUE would ask the layer to
  // abort it.
  return VK_FALSE;
}

// When Init fails, the unique_ptr destroys the half-built harness on return, and the destructor
// releases what had been made.
std::unique_ptr<GpuHarness> GpuHarness::Create(std::string* error) {
  std::unique_ptr<GpuHarness> harness(new GpuHarness);
  if (!harness->Init(error)) return nullptr;
  return harness;
}

// Creates objects in order of dependence: instance, physical device, device, then what hangs on
// the device. On false, the handles made so far stay in the members for the destructor.
bool GpuHarness::Init(std::string* error) {
  uint32_t layer_count = 0;
  // The first call, with a null array, only fetches the count; the second fills the array sized
  // from it. The same pattern recurs for devices, queue families and extensions.
  vkEnumerateInstanceLayerProperties(&layer_count, nullptr);
  std::vector<VkLayerProperties> layers(layer_count);
  vkEnumerateInstanceLayerProperties(&layer_count, layers.data());
  std::vector<const char*> enabled_layers;
  for (const VkLayerProperties& layer : layers) {
    // The layer is requested only where it is installed, because vkCreateInstance fails when asked
    // for a layer it cannot find.
    if (std::strcmp(layer.layerName, "VK_LAYER_KHRONOS_validation") == 0) {
      enabled_layers.push_back("VK_LAYER_KHRONOS_validation");
    }
  }
  const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
  VkApplicationInfo app = Make<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "shader_translator_tests";
  // The Vulkan 1.2 property and feature structures used further down need at least this version.
  app.apiVersion = VK_API_VERSION_1_2;
  VkDebugUtilsMessengerCreateInfoEXT messenger_info = Make<VkDebugUtilsMessengerCreateInfoEXT>(
      VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
  messenger_info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                   VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  messenger_info.messageType =
      VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  messenger_info.pfnUserCallback = &GpuHarness::OnMessage;
  // The callback gets this raw pointer for as long as the instance lives, so the harness must stay
  // at one address. Create holds it on the heap for that.
  messenger_info.pUserData = this;
  VkInstanceCreateInfo instance_info =
      Make<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  // Chaining the messenger here covers the creation and destruction of the instance itself, when
  // no messenger object exists.
  instance_info.pNext = &messenger_info;
  instance_info.pApplicationInfo = &app;
  instance_info.enabledLayerCount = uint32_t(enabled_layers.size());
  instance_info.ppEnabledLayerNames = enabled_layers.data();
  instance_info.enabledExtensionCount = 1;
  instance_info.ppEnabledExtensionNames = extensions;
  if (!Check(vkCreateInstance(&instance_info, nullptr, &instance_), "vkCreateInstance", error)) {
    return false;
  }
  // An extension's functions are looked up through the instance. If the lookup gives null, no
  // messenger is created and the destructor has none to destroy.
  auto create_messenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
      vkGetInstanceProcAddr(instance_, "vkCreateDebugUtilsMessengerEXT"));
  if (create_messenger) create_messenger(instance_, &messenger_info, nullptr, &messenger_);

  uint32_t device_count = 0;
  vkEnumeratePhysicalDevices(instance_, &device_count, nullptr);
  if (!device_count) {
    *error = "no Vulkan device";
    return false;
  }
  std::vector<VkPhysicalDevice> devices(device_count);
  vkEnumeratePhysicalDevices(instance_, &device_count, devices.data());
  // The choice is simply the first device listed, so on a machine with several the order of
  // enumeration decides where the tests run.
  physical_device_ = devices[0];
  // A failed check ends Init with the check's own message, before a logical device is made.
  if (const ::testing::AssertionResult validation =
          test_support::ValidationActiveWhereAsked(physical_device_);
      !validation) {
    *error = validation.message();
    return false;
  }
  VkPhysicalDeviceVulkan12Properties properties12 = Make<VkPhysicalDeviceVulkan12Properties>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES);
  VkPhysicalDeviceProperties2 properties =
      Make<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
  // The chained structure is filled by the same query, which gives the float-control property
  // alongside the core limits.
  properties.pNext = &properties12;
  vkGetPhysicalDeviceProperties2(physical_device_, &properties);
  api_version_ = properties.properties.apiVersion;
  float_controls_signed_zero_inf_nan_ = properties12.shaderSignedZeroInfNanPreserveFloat32;
  standard_sample_locations_ = properties.properties.limits.standardSampleLocations;
  no_attachment_sample_counts_ = properties.properties.limits.framebufferNoAttachmentsSampleCounts;
  vkGetPhysicalDeviceMemoryProperties(physical_device_, &memory_properties_);

  uint32_t family_count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical_device_, &family_count, nullptr);
  std::vector<VkQueueFamilyProperties> families(family_count);
  vkGetPhysicalDeviceQueueFamilyProperties(physical_device_, &family_count, families.data());
  bool found = false;
  for (uint32_t i = 0; i < family_count; ++i) {
    // One queue and one command pool serve both draws and dispatches, so both bits must be
    // present. With graphics as 1 and compute as 2 the mask is 3: a family with flags 6 gives 6 &
    // 3 = 2 and is passed over, one with 7 gives 3 and is taken.
    if ((families[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) ==
        (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) {
      queue_family_ = i;
      found = true;
      break;
    }
  }
  if (!found) {
    *error = "no graphics and compute queue";
    return false;
  }
  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info =
      Make<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queue_info.queueFamilyIndex = queue_family_;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkPhysicalDeviceVulkan12Features features12 =
      Make<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
  // Requested without a query, so on a device that lacks it vkCreateDevice fails and Init reports
  // that.
  features12.scalarBlockLayout = VK_TRUE;
  // Demotion to helper invocations, for pixel shaders that kill.
  VkPhysicalDeviceShaderDemoteToHelperInvocationFeaturesEXT demote =
      Make<VkPhysicalDeviceShaderDemoteToHelperInvocationFeaturesEXT>(
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DEMOTE_TO_HELPER_INVOCATION_FEATURES_EXT);
  std::vector<const char*> device_extensions;
  uint32_t extension_count = 0;
  vkEnumerateDeviceExtensionProperties(physical_device_, nullptr, &extension_count, nullptr);
  std::vector<VkExtensionProperties> available(extension_count);
  vkEnumerateDeviceExtensionProperties(physical_device_, nullptr, &extension_count,
                                       available.data());
  for (const VkExtensionProperties& extension : available) {
    // The feature structure joins the chain only together with its extension, since a device is
    // not to be given features of an extension that is not enabled. It is declared outside the
    // loop because vkCreateDevice reads it later through the pointer.
    if (std::string_view(extension.extensionName) ==
        VK_EXT_SHADER_DEMOTE_TO_HELPER_INVOCATION_EXTENSION_NAME) {
      device_extensions.push_back(VK_EXT_SHADER_DEMOTE_TO_HELPER_INVOCATION_EXTENSION_NAME);
      demote.shaderDemoteToHelperInvocation = VK_TRUE;
      features12.pNext = &demote;
    }
  }
  VkPhysicalDeviceFeatures2 features =
      Make<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  features.pNext = &features12;
  // Bounds accesses beyond a buffer's descriptor range, which matters because shaders compute
  // their own addresses into buffers of fixed size.
  features.features.robustBufferAccess = VK_TRUE;
  VkPhysicalDeviceFeatures supported{};
  // These optional features are switched on exactly where the device has them. One that is absent
  // does not stop the harness from being created, but shaders that need it cannot run there.
  vkGetPhysicalDeviceFeatures(physical_device_, &supported);
  features.features.tessellationShader = supported.tessellationShader;
  features.features.sampleRateShading = supported.sampleRateShading;
  features.features.shaderClipDistance = supported.shaderClipDistance;
  features.features.shaderCullDistance = supported.shaderCullDistance;
  features.features.vertexPipelineStoresAndAtomics = supported.vertexPipelineStoresAndAtomics;
  features.features.fragmentStoresAndAtomics = supported.fragmentStoresAndAtomics;
  VkDeviceCreateInfo device_info = Make<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  // The features travel through this chain, so pEnabledFeatures stays null; Vulkan does not allow
  // both at once.
  device_info.pNext = &features;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  device_info.enabledExtensionCount = uint32_t(device_extensions.size());
  device_info.ppEnabledExtensionNames = device_extensions.data();
  if (!Check(vkCreateDevice(physical_device_, &device_info, nullptr, &device_), "vkCreateDevice",
             error)) {
    return false;
  }
  vkGetDeviceQueue(device_, queue_family_, 0, &queue_);

  VkCommandPoolCreateInfo pool_info =
      Make<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool_info.queueFamilyIndex = queue_family_;
  vkCreateCommandPool(device_, &pool_info, nullptr, &command_pool_);
  VkFenceCreateInfo fence_info = Make<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  // The fence starts unsignalled, and Submit resets it before each use.
  vkCreateFence(device_, &fence_info, nullptr, &fence_);

  // Set 0: guest memory; set 1: the five constant blocks.
  VkShaderStageFlags stages = VK_SHADER_STAGE_ALL;
  // Four elements: a shader with guest memory split into 2 or 4 bindings
  // sees element k at byte offset k * kSplitBindingOffset of the buffer.
  // Binding 1: the guest's render-target memory of the interlocked path.
  VkDescriptorSetLayoutBinding memory_bindings[2] = {
      {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4, stages, nullptr},
      {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stages, nullptr}};
  VkDescriptorSetLayoutCreateInfo set_info =
      Make<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  set_info.bindingCount = 2;
  set_info.pBindings = memory_bindings;
  vkCreateDescriptorSetLayout(device_, &set_info, nullptr, &set_layouts_[0]);
  VkDescriptorSetLayoutBinding constant_bindings[5];
  for (uint32_t i = 0; i < 5; ++i) {
    // Binding i belongs to uniforms_[i]; UploadConstants writes the descriptors with the same
    // index, so the two must change together.
    constant_bindings[i] = {i, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, stages, nullptr};
  }
  set_info.bindingCount = 5;
  set_info.pBindings = constant_bindings;
  vkCreateDescriptorSetLayout(device_, &set_info, nullptr, &set_layouts_[1]);
  // Sets 2 and 3: textures and samplers, laid out for each pipeline.
  if (!UseLayoutFor({}, error)) return false;
  VkPipelineLayoutCreateInfo layout_info =
      Make<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);

  // RunCompute has a layout of its own, a single storage buffer at set 0 binding 0, so its modules
  // need not declare the four sets of translated shaders.
  VkDescriptorSetLayoutBinding compute_binding{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                                               VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
  set_info.bindingCount = 1;
  set_info.pBindings = &compute_binding;
  vkCreateDescriptorSetLayout(device_, &set_info, nullptr, &compute_set_layout_);
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &compute_set_layout_;
  vkCreatePipelineLayout(device_, &layout_info, nullptr, &compute_layout_);

  // Sets 0 and 1 together take 4 + 1 = 5 storage buffers and 5 uniform buffers, within the 8 of
  // each kind. The pool is created without the flag for freeing single sets, so sets go back only
  // when the whole pool is reset.
  VkDescriptorPoolSize pool_sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 8},
                                       {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 8},
                                       {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 64},
                                       {VK_DESCRIPTOR_TYPE_SAMPLER, 64}};
  VkDescriptorPoolCreateInfo descriptor_pool_info =
      Make<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  descriptor_pool_info.maxSets = 8;
  descriptor_pool_info.poolSizeCount = 4;
  descriptor_pool_info.pPoolSizes = pool_sizes;
  vkCreateDescriptorPool(device_, &descriptor_pool_info, nullptr, &descriptor_pool_);

  VkAttachmentDescription attachment{};
  // Four 32-bit floats make 16 bytes a pixel, the same shape as the std::array<float, 4> that Draw
  // returns. Shader outputs are therefore neither clamped to [0, 1] nor rounded to a narrower
  // format.
  attachment.format = VK_FORMAT_R32G32B32A32_SFLOAT;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // An undefined starting layout lets the driver discard the old contents, which is fine because
  // the load operation clears the image.
  attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The render pass leaves the image ready to be copied from, so Draw records no layout transition
  // of its own.
  attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  VkAttachmentReference color_reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &color_reference;
  // Orders the colour writes before the transfer read that follows the pass. Without it the copy
  // in Draw could read pixels not yet written.
  VkSubpassDependency dependency{};
  dependency.srcSubpass = 0;
  dependency.dstSubpass = VK_SUBPASS_EXTERNAL;
  dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
  dependency.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  dependency.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  VkRenderPassCreateInfo render_pass_info =
      Make<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  render_pass_info.attachmentCount = 1;
  render_pass_info.pAttachments = &attachment;
  render_pass_info.subpassCount = 1;
  render_pass_info.pSubpasses = &subpass;
  render_pass_info.dependencyCount = 1;
  render_pass_info.pDependencies = &dependency;
  if (!Check(vkCreateRenderPass(device_, &render_pass_info, nullptr, &render_pass_),
             "vkCreateRenderPass", error)) {
    return false;
  }

  VkImageCreateInfo image_info = Make<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  image_info.imageType = VK_IMAGE_TYPE_2D;
  image_info.format = VK_FORMAT_R32G32B32A32_SFLOAT;
  image_info.extent = {kWidth, kHeight, 1};
  image_info.mipLevels = 1;
  image_info.arrayLayers = 1;
  image_info.samples = VK_SAMPLE_COUNT_1_BIT;
  image_info.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Besides being rendered to, the image is the source of the copy into readback_, and both uses
  // must be declared at creation.
  image_info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  image_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  vkCreateImage(device_, &image_info, nullptr, &image_);
  VkMemoryRequirements requirements;
  vkGetImageMemoryRequirements(device_, image_, &requirements);
  VkMemoryAllocateInfo allocate =
      Make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  allocate.allocationSize = requirements.size;
  // Device-local memory suffices because the host does not map the image; pixels reach it through
  // the readback buffer.
  allocate.memoryTypeIndex =
      MemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  vkAllocateMemory(device_, &allocate, nullptr, &image_memory_);
  vkBindImageMemory(device_, image_, image_memory_, 0);
  VkImageViewCreateInfo view_info =
      Make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  view_info.image = image_;
  view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view_info.format = VK_FORMAT_R32G32B32A32_SFLOAT;
  view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCreateImageView(device_, &view_info, nullptr, &image_view_);
  VkFramebufferCreateInfo framebuffer_info =
      Make<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
  // The framebuffer ties the one image view to attachment 0 of the render pass, and its size
  // bounds the render area and the viewport used later.
  framebuffer_info.renderPass = render_pass_;
  framebuffer_info.attachmentCount = 1;
  framebuffer_info.pAttachments = &image_view_;
  framebuffer_info.width = kWidth;
  framebuffer_info.height = kHeight;
  framebuffer_info.layers = 1;
  vkCreateFramebuffer(device_, &framebuffer_info, nullptr, &framebuffer_);

  // The readback buffer holds 16 bytes for each pixel, a whole image in R32G32B32A32_SFLOAT.
  // Changing the colour format means changing this factor here and in Draw.
  if (!MakeBuffer(kWidth * kHeight * 16, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &readback_) ||
      !MakeBuffer(kSharedMemorySize, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &shared_memory_)) {
    *error = "buffer allocation failed";
    return false;
  }
  for (Buffer& buffer : uniforms_) {
    if (!MakeBuffer(kUniformSize, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &buffer)) {
      *error = "buffer allocation failed";
      return false;
    }
  }
  return true;
}

// Also runs on a harness whose Init stopped early, hence the guards on device, messenger and
// instance. Within the device, dependent objects go before what they were made from, and the
// device goes before the instance.
GpuHarness::~GpuHarness() {
  if (device_) {
    // Submit can return on a timeout with work still running, and objects in use by the queue must
    // not be destroyed.
    vkDeviceWaitIdle(device_);
    if (pipeline_) vkDestroyPipeline(device_, pipeline_, nullptr);
    FreeBuffer(readback_);
    FreeBuffer(shared_memory_);
    // The loop covers the buffers that were never made as well, since FreeBuffer skips null
    // handles.
    for (Buffer& buffer : uniforms_)
      FreeBuffer(buffer);
    vkDestroyFramebuffer(device_, framebuffer_, nullptr);
    vkDestroyImageView(device_, image_view_, nullptr);
    vkDestroyImage(device_, image_, nullptr);
    vkFreeMemory(device_, image_memory_, nullptr);
    vkDestroyRenderPass(device_, render_pass_, nullptr);
    vkDestroyDescriptorPool(device_, descriptor_pool_, nullptr);
    vkDestroyPipelineLayout(device_, compute_layout_, nullptr);
    vkDestroyDescriptorSetLayout(device_, compute_set_layout_, nullptr);
    vkDestroyPipelineLayout(device_, pipeline_layout_, nullptr);
    // Covers the fixed layouts of sets 0 and 1 as well as the current ones of sets 2 and 3.
    for (VkDescriptorSetLayout layout : set_layouts_) {
      vkDestroyDescriptorSetLayout(device_, layout, nullptr);
    }
    vkDestroyFence(device_, fence_, nullptr);
    vkDestroyCommandPool(device_, command_pool_, nullptr);
    vkDestroyDevice(device_, nullptr);
  }
  // The messenger belongs to the instance and so goes before it, through a function that is again
  // looked up at run time.
  if (messenger_) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance_, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(instance_, messenger_, nullptr);
  }
  if (instance_) vkDestroyInstance(instance_, nullptr);
}

// Finds the first memory type that the resource allows and that has at least the wanted
// properties. With bits 0b0110, type 0 is excluded by the mask; if type 1 is only device-local and
// type 2 is host-visible and coherent, a request for the latter two returns 2.
uint32_t GpuHarness::MemoryType(uint32_t bits, VkMemoryPropertyFlags flags) const {
  for (uint32_t i = 0; i < memory_properties_.memoryTypeCount; ++i) {
    if ((bits & (1u << i)) && (memory_properties_.memoryTypes[i].propertyFlags & flags) == flags) {
      return i;
    }
  }
  return 0;
}

// Makes a zero-filled buffer that stays mapped until it is freed. If a step fails, whatever was
// made remains in *buffer, where FreeBuffer can release it.
bool GpuHarness::MakeBuffer(VkDeviceSize size, VkBufferUsageFlags usage, Buffer* buffer) {
  VkBufferCreateInfo info = Make<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = size;
  info.usage = usage;
  if (vkCreateBuffer(device_, &info, nullptr, &buffer->buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements requirements;
  vkGetBufferMemoryRequirements(device_, buffer->buffer, &requirements);
  VkMemoryAllocateInfo allocate =
      Make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  // The driver may need more than was asked for, because of alignment, so the allocation uses its
  // figure while the buffer and the clearing keep the requested size.
  allocate.allocationSize = requirements.size;
  allocate.memoryTypeIndex =
      MemoryType(requirements.memoryTypeBits,
                 VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  if (vkAllocateMemory(device_, &allocate, nullptr, &buffer->memory) != VK_SUCCESS) return false;
  vkBindBufferMemory(device_, buffer->buffer, buffer->memory, 0);
  vkMapMemory(device_, buffer->memory, 0, VK_WHOLE_SIZE, 0, &buffer->mapped);
  std::memset(buffer->mapped, 0, size_t(size));
  // Records the requested size and not the allocated one; UploadConstants clamps to it and
  // SharedMemoryWords takes its length from it.
  buffer->size = size;
  return true;
}

// Freeing the memory also ends its mapping. Clearing the structure afterwards drops the dangling
// pointer and makes a second call do nothing.
void GpuHarness::FreeBuffer(Buffer& buffer) {
  if (buffer.buffer) vkDestroyBuffer(device_, buffer.buffer, nullptr);
  if (buffer.memory) vkFreeMemory(device_, buffer.memory, nullptr);
  buffer = {};
}

// The caller owns the module and destroys it once the pipeline is created, since a pipeline does
// not need its modules after that.
VkShaderModule GpuHarness::MakeModule(const std::vector<uint32_t>& words) {
  VkShaderModuleCreateInfo info =
      Make<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  // Vulkan counts code size in bytes, and each SPIR-V word is four.
  info.codeSize = words.size() * 4;
  info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  vkCreateShaderModule(device_, &info, nullptr, &module);
  return module;
}

bool GpuHarness::MakePipeline(const std::vector<uint32_t>& vertex,
                              const std::vector<uint32_t>& pixel, std::string* error) {
  // An empty control shader selects the path with only vertex and pixel stages, where the control
  // point count of 0 goes unused.
  return MakeTessellationPipeline({}, vertex, pixel, 0, error);
}

// Replaces the pipeline that Draw uses. The triangle_strip and additive_blend settings and the
// tessellation vertex stage are read here and baked in, so they must be set before this call, and
// a later change has no effect until the next one.
bool GpuHarness::MakeTessellationPipeline(const std::vector<uint32_t>& control,
                                          const std::vector<uint32_t>& vertex,
                                          const std::vector<uint32_t>& pixel,
                                          uint32_t control_points, std::string* error) {
  // The old pipeline goes first and its handle is cleared, so if a later step fails Draw reports
  // that there is no pipeline instead of drawing with the previous shaders.
  if (pipeline_) {
    vkDestroyPipeline(device_, pipeline_, nullptr);
    pipeline_ = VK_NULL_HANDLE;
  }
  // Has to come before pipeline_layout_ is read below, because the layouts of sets 2 and 3 follow
  // the shaders in hand.
  if (!UseLayoutFor({&vertex, &pixel}, error)) return false;
  // With a control stage, the plain vertex stage set beforehand feeds it and
  // `vertex` is the evaluation stage.
  std::vector<VkShaderModule> modules;
  // The modules are kept in a list of their own so that all can be destroyed after pipeline
  // creation, whichever stages were added.
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  auto add = [&](const std::vector<uint32_t>& words, VkShaderStageFlagBits stage) {
    modules.push_back(MakeModule(words));
    VkPipelineShaderStageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage = stage;
    info.module = modules.back();
    info.pName = "main";
    stages.push_back(info);
  };
  if (control.empty()) {
    add(vertex, VK_SHADER_STAGE_VERTEX_BIT);
  } else {
    add(tessellation_vertex_, VK_SHADER_STAGE_VERTEX_BIT);
    add(control, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT);
    add(vertex, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT);
  }
  add(pixel, VK_SHADER_STAGE_FRAGMENT_BIT);
  // Left without bindings or attributes: no vertex buffers are used, so a vertex shader works from
  // its vertex index and the bound descriptors.
  VkPipelineVertexInputStateCreateInfo vertex_input = Make<VkPipelineVertexInputStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  VkPipelineInputAssemblyStateCreateInfo input_assembly =
      Make<VkPipelineInputAssemblyStateCreateInfo>(
          VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  // Tessellation stages accept only patch lists, so triangle_strip matters only when there is no
  // control shader.
  input_assembly.topology = control.empty() ? (triangle_strip ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP
                                                              : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST)
                                            : VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
  VkPipelineTessellationStateCreateInfo tessellation = Make<VkPipelineTessellationStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO);
  tessellation.patchControlPoints = control_points;
  // The viewport covers the full image with depth from 0 to 1, and both it and the scissor are
  // fixed in the pipeline, so Draw sets no dynamic state.
  VkViewport viewport{0, 0, float(kWidth), float(kHeight), 0, 1};
  VkRect2D scissor{{0, 0}, {kWidth, kHeight}};
  VkPipelineViewportStateCreateInfo viewport_state = Make<VkPipelineViewportStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  viewport_state.viewportCount = 1;
  viewport_state.pViewports = &viewport;
  viewport_state.scissorCount = 1;
  viewport_state.pScissors = &scissor;
  VkPipelineRasterizationStateCreateInfo rasterization =
      Make<VkPipelineRasterizationStateCreateInfo>(
          VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  rasterization.polygonMode = VK_POLYGON_MODE_FILL;
  // Triangles are drawn whichever way they wind, so a test need not care about vertex order.
  rasterization.cullMode = VK_CULL_MODE_NONE;
  rasterization.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample = Make<VkPipelineMultisampleStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend_attachment{};
  blend_attachment.colorWriteMask = 0xF;
  // Adds each fragment to what is already there, which makes overlap visible: two fragments of
  // 0.25 on a pixel cleared to 0 leave 0.5. Otherwise the last fragment simply replaces the value.
  if (additive_blend) {
    blend_attachment.blendEnable = VK_TRUE;
    blend_attachment.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
    blend_attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
    blend_attachment.colorBlendOp = VK_BLEND_OP_ADD;
    blend_attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend_attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend_attachment.alphaBlendOp = VK_BLEND_OP_ADD;
  }
  VkPipelineColorBlendStateCreateInfo blend = Make<VkPipelineColorBlendStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  blend.attachmentCount = 1;
  blend.pAttachments = &blend_attachment;
  VkGraphicsPipelineCreateInfo info =
      Make<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  info.stageCount = uint32_t(stages.size());
  info.pStages = stages.data();
  // The tessellation state is passed only when there are tessellation stages. Depth and stencil
  // state stays null, as the render pass has no such attachment.
  info.pTessellationState = control.empty() ? nullptr : &tessellation;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &input_assembly;
  info.pViewportState = &viewport_state;
  info.pRasterizationState = &rasterization;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blend;
  info.layout = pipeline_layout_;
  info.renderPass = render_pass_;
  VkResult result =
      vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline_);
  // Done before the result is checked, so the modules are released on failure too.
  for (VkShaderModule module : modules)
    vkDestroyShaderModule(device_, module, nullptr);
  return Check(result, "vkCreateGraphicsPipelines", error);
}

// Tells only whether the driver accepts the shader as a compute pipeline with the translated
// layout. The pipeline is destroyed at once and nothing is dispatched; DispatchTranslated is the
// call that runs one.
bool GpuHarness::MakeTranslatedComputePipeline(const std::vector<uint32_t>& words,
                                               std::string* error) {
  if (!UseLayoutFor({&words}, error)) return false;
  VkShaderModule module = MakeModule(words);
  VkComputePipelineCreateInfo info =
      Make<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = module;
  info.stage.pName = "main";
  info.layout = pipeline_layout_;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkResult result = vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
  vkDestroyShaderModule(device_, module, nullptr);
  if (pipeline) vkDestroyPipeline(device_, pipeline, nullptr);
  return Check(result, "vkCreateComputePipelines", error);
}

// Submits and blocks until the device has finished, so callers may then free the command buffer
// and its textures and read mapped memory. With a single fence, only one submission can be
// outstanding.
bool GpuHarness::Submit(VkCommandBuffer command_buffer, std::string* error) {
  VkSubmitInfo submit = Make<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &command_buffer;
  // The fence is still signalled from the previous run. Left that way, the wait could end before
  // the new work does, and submitting with a signalled fence is invalid.
  vkResetFences(device_, 1, &fence_);
  if (!Check(vkQueueSubmit(queue_, 1, &submit, fence_), "vkQueueSubmit", error)) return false;
  // A generous bound: a shader that never ends is a failure, not a hang.
  return Check(vkWaitForFences(device_, 1, &fence_, VK_TRUE, 120'000'000'000ull), "vkWaitForFences",
               error);
}

// Fills the mapped buffers and points sets 0 and 1 at them. Earlier work must have finished, as
// the buffers are shared by all runs, and the sets must be written before they are bound, since
// updating a bound set would invalidate the command buffer.
void GpuHarness::UploadConstants(const DrawConstants& constants, VkDescriptorSet* sets) {
  auto upload = [&](Buffer& buffer, const void* data, size_t size) {
    // Clearing first keeps values of an earlier run from leaking into this one. Given 40 bytes for
    // a 4096-byte buffer, bytes 40 to 4095 become zero; given 5000, the first 4096 are copied and
    // the rest dropped.
    std::memset(buffer.mapped, 0, size_t(buffer.size));
    // No constants of a kind come as an empty array, without storage.
    if (size > 0) std::memcpy(buffer.mapped, data, std::min(size, size_t(buffer.size)));
  };
  // The system constants are already bytes, so their count is used as it is, while the float
  // arrays count elements of four bytes. For the two fixed arrays further down, sizeof gives the
  // bytes directly.
  upload(uniforms_[0], constants.system.data(), constants.system.size());
  upload(uniforms_[1], constants.vertex_float.data(), constants.vertex_float.size() * 4);
  upload(uniforms_[2], constants.pixel_float.data(), constants.pixel_float.size() * 4);
  upload(uniforms_[3], constants.bool_loop.data(), sizeof(constants.bool_loop));
  upload(uniforms_[4], constants.fetch.data(), sizeof(constants.fetch));
  // The shared memory is refilled too, so words that a shader stored in an earlier run are lost
  // here. They must be fetched with SharedMemoryWords before the next run.
  upload(shared_memory_, constants.shared_memory.data(), constants.shared_memory.size() * 4);

  VkDescriptorBufferInfo infos[6];
  VkWriteDescriptorSet writes[6];
  infos[0] = {shared_memory_.buffer, 0, VK_WHOLE_SIZE};
  writes[0] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, sets[0],   0,      0, 1,
               VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,      nullptr, &infos[0], nullptr};
  VkDescriptorBufferInfo split_infos[3];
  for (uint32_t k = 1; k < 4; ++k) {
    // Element k starts k * kSplitBindingOffset bytes in and runs to the end of the buffer, so the
    // views overlap. Index 0 of element 2, for example, is the byte at twice the offset.
    split_infos[k - 1] = {shared_memory_.buffer, k * kSplitBindingOffset, VK_WHOLE_SIZE};
  }
  // Writes three descriptors from array element 1 of binding 0; element 0, the view of the whole
  // buffer, is among the writes below.
  VkWriteDescriptorSet split_write = {
      VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, sets[0],     0,      1, 3,
      VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,      nullptr, split_infos, nullptr};
  vkUpdateDescriptorSets(device_, 1, &split_write, 0, nullptr);
  for (uint32_t i = 0; i < 5; ++i) {
    // Slot 0 of both arrays belongs to the shared memory, so uniform buffer i sits at index 1 + i
    // but keeps binding i.
    infos[1 + i] = {uniforms_[i].buffer, 0, VK_WHOLE_SIZE};
    writes[1 + i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, sets[1],       i,      0, 1,
                     VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,      nullptr, &infos[1 + i], nullptr};
  }
  vkUpdateDescriptorSets(device_, 6, writes, 0, nullptr);
}

// Runs a translated compute shader with the same four sets as a draw. It returns no data itself:
// what the shader stores in shared memory is read with SharedMemoryWords afterwards.
bool GpuHarness::DispatchTranslated(const std::vector<uint32_t>& words,
                                    const DrawConstants& constants, uint32_t groups,
                                    std::string* error) {
  if (!UseLayoutFor({&words}, error)) return false;
  VkShaderModule module = MakeModule(words);
  VkComputePipelineCreateInfo info =
      Make<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = module;
  info.stage.pName = "main";
  info.layout = pipeline_layout_;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkResult result = vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
  vkDestroyShaderModule(device_, module, nullptr);
  if (!Check(result, "vkCreateComputePipelines", error)) return false;

  VkCommandBuffer command_buffer;
  VkCommandBufferAllocateInfo command_info =
      Make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  command_info.commandPool = command_pool_;
  command_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  command_info.commandBufferCount = 1;
  vkAllocateCommandBuffers(device_, &command_info, &command_buffer);
  VkCommandBufferBeginInfo begin =
      Make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  // Recording starts before the sets are prepared because PrepareDrawSets is handed the command
  // buffer as well.
  vkBeginCommandBuffer(command_buffer, &begin);
  VkDescriptorSet sets[4];
  DrawTextures textures;
  // A failure here does not return at once: the command buffer is still ended and freed, and the
  // textures and pipeline released, while only the submission is skipped.
  bool ok = PrepareDrawSets(constants, command_buffer, sets, &textures, error);
  if (ok) {
    UploadConstants(constants, sets);
    vkCmdBindPipeline(command_buffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(command_buffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_layout_, 0, 4,
                            sets, 0, nullptr);
    vkCmdDispatch(command_buffer, groups, 1, 1);
    // Makes the shader's writes visible to host reads. Neither coherent memory nor the fence does
    // this alone, so without the barrier the host could see old words.
    VkMemoryBarrier barrier = Make<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
  }
  vkEndCommandBuffer(command_buffer);
  if (ok) ok = Submit(command_buffer, error);
  vkFreeCommandBuffers(device_, command_pool_, 1, &command_buffer);
  // Waits until after Submit, because the device may read the textures up to the moment the fence
  // signals.
  FreeDrawTextures(textures);
  vkDestroyPipeline(device_, pipeline, nullptr);
  return ok;
}

// Clears the image, draws once with the current pipeline and returns the pixels row by row, so the
// pixel at (x, y) is element y * kWidth + x. On failure the vector is left as it was.
bool GpuHarness::Draw(const DrawConstants& constants, const std::array<float, 4>& clear,
                      std::vector<std::array<float, 4>>* pixels, std::string* error) {
  if (!pipeline_) {
    *error = "no pipeline";
    return false;
  }
  VkCommandBuffer command_buffer;
  VkCommandBufferAllocateInfo command_info =
      Make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  command_info.commandPool = command_pool_;
  command_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  command_info.commandBufferCount = 1;
  vkAllocateCommandBuffers(device_, &command_info, &command_buffer);
  VkCommandBufferBeginInfo begin =
      Make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(command_buffer, &begin);
  VkDescriptorSet sets[4];
  DrawTextures textures;
  // Nothing has been submitted at this point, so the command buffer and whatever textures were
  // prepared can be released straight away.
  if (!PrepareDrawSets(constants, command_buffer, sets, &textures, error)) {
    vkEndCommandBuffer(command_buffer);
    vkFreeCommandBuffers(device_, command_pool_, 1, &command_buffer);
    FreeDrawTextures(textures);
    return false;
  }
  // Comes before the sets are bound below; the copies into mapped memory made here are visible to
  // the device once the work is submitted.
  UploadConstants(constants, sets);

  VkClearValue clear_value;
  // The four clear floats are 16 bytes and go unchanged into a float image, so values outside [0,
  // 1] survive in pixels the draw does not cover.
  std::memcpy(clear_value.color.float32, clear.data(), 16);
  VkRenderPassBeginInfo pass =
      Make<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  pass.renderPass = render_pass_;
  pass.framebuffer = framebuffer_;
  pass.renderArea = {{0, 0}, {kWidth, kHeight}};
  pass.clearValueCount = 1;
  pass.pClearValues = &clear_value;
  vkCmdBeginRenderPass(command_buffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
  vkCmdBindDescriptorSets(command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout_, 0, 4,
                          sets, 0, nullptr);
  // A single instance is drawn and the numbering starts at first_vertex, so with a first vertex of
  // 6 and a count of 3 the shader sees vertex indices 6, 7 and 8 in the list case.
  vkCmdDraw(command_buffer, constants.vertex_count, 1, constants.first_vertex, 0);
  vkCmdEndRenderPass(command_buffer);
  // Buffer row length and image height stay 0, which means tightly packed rows. The whole image
  // can then be taken with one memcpy below.
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {kWidth, kHeight, 1};
  // The layout named here has to match the final layout of the render pass, which put the image
  // into that state.
  vkCmdCopyImageToBuffer(command_buffer, image_, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         readback_.buffer, 1, &copy);
  VkMemoryBarrier barrier = Make<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  // Shader writes too: memory export stores into the shared memory.
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  // The source covers all stages because writes can come from the copy as well as from shader
  // stages earlier in the draw.
  vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                       VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
  vkEndCommandBuffer(command_buffer);
  bool ok = Submit(command_buffer, error);
  vkFreeCommandBuffers(device_, command_pool_, 1, &command_buffer);
  FreeDrawTextures(textures);
  if (!ok) return false;
  pixels->resize(kWidth * kHeight);
  // Read only after Submit has succeeded, since before that the buffer may still hold the previous
  // image.
  std::memcpy(pixels->data(), readback_.mapped, kWidth * kHeight * 16);
  return true;
}

// Returns a copy of all 65536 / 4 = 16384 words, so later runs do not alter it. It shows the state
// after the last finished run, including the uploaded words that no shader overwrote.
std::vector<uint32_t> GpuHarness::SharedMemoryWords() const {
  std::vector<uint32_t> words(size_t(shared_memory_.size / 4));
  std::memcpy(words.data(), shared_memory_.mapped, words.size() * 4);
  return words;
}

// Runs a plain compute module over data, which is both input and output. The groups times the
// module's local size must cover the elements to be processed; the harness does not work that out.
// None of the translated layouts or constant buffers are involved.
bool GpuHarness::RunCompute(const std::vector<uint32_t>& module_words, std::vector<uint32_t>* data,
                            uint32_t groups, std::string* error) {
  Buffer buffer;
  // A buffer is made for each call to fit the data exactly, so a runtime array in the shader has
  // as many elements as data has words.
  if (!MakeBuffer(data->size() * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &buffer)) {
    *error = "buffer allocation failed";
    return false;
  }
  std::memcpy(buffer.mapped, data->data(), data->size() * 4);
  VkShaderModule module = MakeModule(module_words);
  VkComputePipelineCreateInfo info =
      Make<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = module;
  info.stage.pName = "main";
  info.layout = compute_layout_;
  VkPipeline pipeline = VK_NULL_HANDLE;
  bool ok = Check(vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline),
                  "vkCreateComputePipelines", error);
  vkDestroyShaderModule(device_, module, nullptr);
  if (ok) {
    // Returns the sets of earlier runs to the pool, so repeated calls do not exhaust it. No
    // submitted work may still be using them, which the wait in Submit provides for.
    vkResetDescriptorPool(device_, descriptor_pool_, 0);
    VkDescriptorSet set;
    VkDescriptorSetAllocateInfo allocate =
        Make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocate.descriptorPool = descriptor_pool_;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &compute_set_layout_;
    vkAllocateDescriptorSets(device_, &allocate, &set);
    // The range runs over the whole buffer, whose length the shader sees, and the set is written
    // before it is bound.
    VkDescriptorBufferInfo buffer_info{buffer.buffer, 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet write{
        VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set,          0,      0, 1,
        VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,      nullptr, &buffer_info, nullptr};
    vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
    VkCommandBuffer command_buffer;
    VkCommandBufferAllocateInfo command_info =
        Make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    command_info.commandPool = command_pool_;
    command_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    command_info.commandBufferCount = 1;
    vkAllocateCommandBuffers(device_, &command_info, &command_buffer);
    VkCommandBufferBeginInfo begin =
        Make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(command_buffer, &begin);
    vkCmdBindPipeline(command_buffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(command_buffer, VK_PIPELINE_BIND_POINT_COMPUTE, compute_layout_, 0, 1,
                            &set, 0, nullptr);
    vkCmdDispatch(command_buffer, groups, 1, 1);
    VkMemoryBarrier barrier = Make<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    // As in the other runs, the shader's writes need this step to become visible to the host
    // before the memcpy below.
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
    vkEndCommandBuffer(command_buffer);
    ok = Submit(command_buffer, error);
    vkFreeCommandBuffers(device_, command_pool_, 1, &command_buffer);
    // Copied back only on success, so after a failed run data still holds the input.
    if (ok) std::memcpy(data->data(), buffer.mapped, data->size() * 4);
    vkDestroyPipeline(device_, pipeline, nullptr);
  }
  // Reached whether or not the pipeline was created, so the buffer is released on both paths,
  // after any completed run has been copied out.
  FreeBuffer(buffer);
  return ok;
}

}  // namespace duv::graphics::test
