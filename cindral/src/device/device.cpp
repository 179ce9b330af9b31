/*
 * Owns the Vulkan device, its frame fence and an optional swap chain, and paces the CPU against
 * the GPU. Create may first probe the GPUs through a temporary instance to decide on graphics
 * pipeline libraries, then makes the device, the fence and, given a window, the swap chain. A
 * frame ends through Present or EndFrameWithoutPresent; both raise frame_count, enqueue it as the
 * fence's next value and let ThrottleFrames wait for the frame two before. The frame counter and
 * the fence therefore have to advance together.
 */
#include "device/device.h"

#include <chrono>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "cindral/options.h"
#include "device/log.h"

namespace cindral {
namespace {

constexpr uint32_t kNvidiaVendor = 0x10DE;

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

// Matches the text exactly, case included. Unknown text gets the last row of the table, so that
// row has to remain the default; `known` may be null.
const PresentModeRow& PresentModeFor(std::string_view text, bool* known) {
  for (const PresentModeRow& row : kPresentModes) {
    if (row.text == text) {
      if (known) *known = true;
      return row;
    }
  }
  if (known) *known = false;
  return kPresentModes[std::size(kPresentModes) - 1];
}

// Takes the first GPU that passes every test, in the order given. When none passes, `reason` tells
// why the last GPU that got past the type and vendor filters was refused, or keeps the opening
// text if none got that far.
bool ChooseProbeGpu(std::span<const ProbeGpu> gpus, bool nvidia_only, std::string* reason) {
  *reason = nvidia_only ? "no NVIDIA GPU" : "no GPU";
  for (const ProbeGpu& gpu : gpus) {
    // A lone GPU may be of any type. With several, those that are not discrete are passed over
    // without changing the reason.
    if (gpus.size() > 1 && gpu.type != VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) continue;
    if (nvidia_only && gpu.vendor_id != kNvidiaVendor) continue;
    // Vulkan packs a version as major << 22, minor << 12, patch. 1.3.0 is 0x403000, so 0x402FFF is
    // the highest value a 1.2 version can have, whatever its patch number.
    if (gpu.api_version <= 0x402FFF) {
      *reason = "Vulkan 1.3 missing";
      continue;
    }
    if (!gpu.has_library_extensions) {
      *reason = "the driver has no graphics pipeline libraries";
      continue;
    }
    if (!gpu.graphics_pipeline_library || !gpu.fast_linking) {
      *reason = "the driver's graphics pipeline libraries have no fast linking";
      continue;
    }
    return true;
  }
  return false;
}

// Answers before the real device exists, because the answer is one of the settings that device is
// created with. It makes an instance of its own and destroys it again; the loader stays open for a
// later call.
bool Device::Probe(bool nvidia_only, std::string* reason) {
  // The system's loader from the system's library folders only: never one
  // placed beside the program or named by the environment.
  if (!loader_.Loaded()) loader_ = platform::VulkanLoader::Open();
  if (!loader_.Loaded()) {
    *reason = "no Vulkan loader";
    return false;
  }
  auto get = [&](const char* name) { return loader_.Symbol(name); };
  auto create = reinterpret_cast<PFN_vkCreateInstance>(get("vkCreateInstance"));
  auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(get("vkDestroyInstance"));
  auto enumerate =
      reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(get("vkEnumeratePhysicalDevices"));
  auto properties =
      reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(get("vkGetPhysicalDeviceProperties"));
  auto properties2 =
      reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(get("vkGetPhysicalDeviceProperties2"));
  auto features2 =
      reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures2>(get("vkGetPhysicalDeviceFeatures2"));
  auto extensions = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
      get("vkEnumerateDeviceExtensionProperties"));
  // Checked together before any is called, so the code below can use these pointers without
  // further tests.
  if (!create || !destroy || !enumerate || !properties || !properties2 || !features2 ||
      !extensions) {
    *reason = "an old Vulkan loader";
    return false;
  }
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  // Asking for 1.3 also covers the two "2" queries below, which are core since 1.1. A Vulkan 1.0
  // implementation refuses the version, and creation then fails.
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (create(&info, nullptr, &instance) != VK_SUCCESS) {
    *reason = "no Vulkan 1.3 instance";
    return false;
  }
  uint32_t count = 0;
  // The usual Vulkan pair of calls: the first, with a null array, gives the count, the second
  // fills the array. The extension lists below are read the same way.
  enumerate(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  enumerate(instance, &count, devices.data());
  std::vector<ProbeGpu> gpus;
  for (VkPhysicalDevice device : devices) {
    ProbeGpu gpu;
    VkPhysicalDeviceProperties props;
    properties(device, &props);
    gpu.api_version = props.apiVersion;
    gpu.vendor_id = props.vendorID;
    gpu.type = props.deviceType;
    uint32_t n = 0;
    extensions(device, nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> list(n);
    extensions(device, nullptr, &n, list.data());
    bool library = false, graphics_library = false;
    for (const VkExtensionProperties& e : list) {
      library |= std::strcmp(e.extensionName, "VK_KHR_pipeline_library") == 0;
      graphics_library |= std::strcmp(e.extensionName, "VK_EXT_graphics_pipeline_library") == 0;
    }
    gpu.has_library_extensions = library && graphics_library;
    // The feature and property structures may be chained only where the driver knows the
    // extension. Other GPUs keep the initial values of these two fields, and ChooseProbeGpu turns
    // them down on an earlier test.
    if (gpu.has_library_extensions && props.apiVersion > 0x402FFF) {
      VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT f{};
      f.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT;
      VkPhysicalDeviceFeatures2 f2{};
      f2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
      // The extension's structure hangs on pNext, so one query fills both; the properties below
      // follow the same pattern. The feature says libraries can be used, the property that linking
      // them is fast, and the choice needs both.
      f2.pNext = &f;
      features2(device, &f2);
      VkPhysicalDeviceGraphicsPipelineLibraryPropertiesEXT p{};
      p.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_PROPERTIES_EXT;
      VkPhysicalDeviceProperties2 p2{};
      p2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
      p2.pNext = &p;
      properties2(device, &p2);
      gpu.graphics_pipeline_library = f.graphicsPipelineLibrary;
      gpu.fast_linking = p.graphicsPipelineLibraryFastLinking;
    }
    gpus.push_back(gpu);
  }
  const bool ok = ChooseProbeGpu(gpus, nvidia_only, reason);
  // The choice works on copied values and not on Vulkan handles, so the instance can go whatever
  // the outcome.
  destroy(instance, nullptr);
  return ok;
}

Device::~Device() {
  // The GPU must be idle before anything it may still use is released. The swap chain and the
  // fence then go before the device that made them. After a failed Create the pointer can be null.
  if (render_device_) render_device_->IdleGPU();
  swap_chain_.reset();
  frame_fence_.reset();
  render_device_.reset();
}

// Either text may be null and is then logged as empty. Severities other than Info and Warning are
// logged as errors.
void Device::OnGfxMessage(gfx::MessageSeverity severity, const char* message,
                          const char* function) {
  const char* m = message ? message : "";
  const char* f = function ? function : "";
  switch (severity) {
    case gfx::MessageSeverity::Info:
      CoreLog().info("[cindral] DiligentCore: {}", m);
      break;
    case gfx::MessageSeverity::Warning:
      CoreLog().warn("[cindral] DiligentCore: {} ({})", m, f);
      break;
    default:
      CoreLog().error("[cindral] DiligentCore: {} ({})", m, f);
      break;
  }
}

// Any false return can leave earlier members set, for example a device without a swap chain; the
// destructor and the methods below test each pointer for that reason.
bool Device::Create(const gfx::NativeWindow& native_window, bool shader_float16,
                    uint32_t compile_threads) {
  window = native_window;
  using gfx::FeatureState;
  gfx::DeviceCreateInfo info;
  info.surface = window.Valid();
  info.message_callback = &Device::OnGfxMessage;
  gfx::DeviceFeatures& f = info.features;
  f.independent_blend = FeatureState::Enabled;
  // Optional features may turn out missing, so what the device really has is read back from
  // Features() after creation.
  f.wireframe_fill = f.occlusion_queries = f.duration_queries = FeatureState::Optional;
  f.depth_bias_clamp = f.depth_clamp = f.texture_compression_bc = FeatureState::Optional;
  f.async_shader_compilation = FeatureState::Optional;
  f.shader_float16 = shader_float16 ? FeatureState::Optional : FeatureState::Disabled;
  const bool want_dynamic_rendering = options::CindralDynamicRendering();
  f.dynamic_rendering = want_dynamic_rendering ? FeatureState::Optional : FeatureState::Disabled;
  f.host_image_copy = FeatureState::Optional;
  info.compile_threads = compile_threads == 0 ? 4 : compile_threads;
  // 256 MiB of dynamic heap in pages of 1 MiB, which makes 256 pages.
  info.dynamic_heap_size = 268435456;
  info.dynamic_heap_page_size = 1048576;
  info.query_pools = {4096, 128, 512, 128, 256};

  std::string reason = "cindral_pipeline_library off";
  bool probed = false;
  const std::string& library = options::CindralPipelineLibrary();
  if (library != "off") {
    if (!want_dynamic_rendering) {
      reason = "dynamic rendering off (D130)";
    } else {
      // "auto" limits the probe to NVIDIA GPUs; any other value except "off" accepts every vendor.
      // Without dynamic rendering there is no probe at all.
      probed = Probe(library == "auto", &reason);
    }
  }
  info.graphics_pipeline_library = probed;

  std::string error;
  render_device_ = gfx::Device::Create(info, &error);
  if (!render_device_) {
    CoreLog().error("[cindral] could not create the Vulkan device");
    return false;
  }
  frame_fence_ = render_device_->CreateFence("Cindral frames");
  if (!frame_fence_) {
    CoreLog().error("[cindral] could not create the frame fence");
    return false;
  }
  dynamic_rendering = render_device_->Features().dynamic_rendering;
  // Three things must hold: the probe found a suitable GPU, the device got dynamic rendering, and
  // the device reports the libraries itself. The probe alone is not enough, since it ran on a
  // separate instance.
  pipeline_library =
      probed && dynamic_rendering && render_device_->Features().graphics_pipeline_library;
  if (probed && !dynamic_rendering) reason = "the device has no dynamic rendering (D130)";
  CoreLog().info(
      "[cindral] game pipelines linked from parts (graphics pipeline libraries, D132): {}",
      pipeline_library ? std::string("on") : "off: " + reason);
  CoreLog().info("[cindral] drawing with {} (D130)",
                 dynamic_rendering        ? "dynamic rendering"
                 : want_dynamic_rendering ? "render passes: the device has no dynamic rendering"
                                          : "render passes (cindral_dynamic_rendering off)");
  // The two entries of maxViewportDimensions are width and height. Each member goes in with its
  // earlier value and comes back bounded by the device's limit through ViewportLimit.
  const uint32_t* dims = render_device_->Properties().limits.maxViewportDimensions;
  max_viewport_width = ViewportLimit(max_viewport_width, dims[0]);
  max_viewport_height = ViewportLimit(max_viewport_height, dims[1]);
  CoreLog().info("[cindral] viewports up to {}x{} host pixels (D134)", max_viewport_width,
                 max_viewport_height);
  if (window.Valid()) {
    swap_chain_ = render_device_->CreateSwapChain(window, gfx::TextureFormat::RGBA8_UNORM, 3);
    if (!swap_chain_) {
      CoreLog().error("[cindral] could not create the swap chain on the game window");
      return false;
    }
    CoreLog().info("[cindral] Vulkan device on {}; swap chain {}x{}",
                   render_device_->AdapterDescription(), swap_chain_->Width(),
                   swap_chain_->Height());
    return true;
  }
  CoreLog().info("[cindral] Vulkan device on {}, without a window",
                 render_device_->AdapterDescription());
  return true;
}

void Device::ApplyPresentMode() {
  const std::string text = forced_vsync ? "vsync" : options::CindralPresentMode();
  // Present calls this each frame, so an unchanged text returns here at once. The text is
  // remembered even when it is unknown, which keeps the warning to one per change and not one per
  // frame.
  if (present_mode_applied && text == applied_present_mode) return;
  present_mode_applied = true;
  applied_present_mode = text;
  if (!swap_chain_) return;
  bool known = false;
  const PresentModeRow& row = PresentModeFor(text, &known);
  if (!known) CoreLog().warn("[cindral] cindral_present_mode \"{}\" is not one: the default", text);
  // Passes just the first `count` entries of the row's modes; the rest of the array is unused for
  // that row.
  swap_chain_->SetPreferredPresentModes({row.modes.begin(), row.modes.begin() + row.count});
  CoreLog().info("[cindral] present mode: {}", row.logged);
}

double Device::Present() {
  if (!render_device_) return 0.0;
  ApplyPresentMode();
  ++frame_count;
  // The fence value is the frame number itself, which lets ThrottleFrames ask for a frame by its
  // number. The signal is enqueued before presenting, so it belongs to the frame being ended. A
  // lost device is no longer presented to, but the frame is still counted.
  render_device_->ImmediateContext().EnqueueSignal(*frame_fence_, frame_count);
  if (swap_chain_ && !render_device_->Lost()) swap_chain_->Present(0);
  return ThrottleFrames();
}

double Device::EndFrameWithoutPresent() {
  if (!render_device_) return 0.0;
  ++frame_count;
  gfx::Context& context = render_device_->ImmediateContext();
  context.EnqueueSignal(*frame_fence_, frame_count);
  // With no swap chain involved, the work is submitted and the frame closed by hand: flush first,
  // so the signal is on its way, then finish the frame and release resources no longer in use.
  context.Flush();
  context.FinishFrame();
  render_device_->ReleaseStaleResources(false);
  return ThrottleFrames();
}

double Device::ThrottleFrames() {
  // Frames 1 and 2 have no frame two before them, and the subtraction below would give 0 or wrap
  // around. Frame 3 is the first to wait, for frame 1; frame 10 waits for frame 8, so two frames
  // may be in flight.
  if (frame_count < 3 || !frame_fence_) return 0.0;
  const auto start = std::chrono::steady_clock::now();
  const uint64_t wanted = frame_count - 2;
  // Once a frame was given up on, later frames do not wait until the GPU
  // catches up again: a stuck GPU must not stall the renderer frame by frame.
  if (gave_up_waiting_ && frame_fence_->CompletedValue() < wanted) return 0.0;
  // Reached when no wait was given up, or when the GPU has caught up with the wanted frame;
  // waiting then starts afresh with the full time limit.
  gave_up_waiting_ = false;
  const gfx::WaitResult result = frame_fence_->Wait(wanted, frame_wait_limit_ns);
  if (result == gfx::WaitResult::DeviceLost && !lost_logged_) {
    lost_logged_ = true;
    CoreLog().error("[cindral] the Vulkan device was lost: frames are no longer drawn");
  } else if (result == gfx::WaitResult::TimedOut) {
    gave_up_waiting_ = true;
    // Two flags with different lives: gave_up_waiting_ is cleared once the GPU catches up, while
    // the logged flag stays set, so repeated timeouts give a single error line.
    if (!wait_given_up_logged_) {
      wait_given_up_logged_ = true;
      CoreLog().error(
          "[cindral] frame {} has not finished on the GPU after {} ms: not waiting for it", wanted,
          frame_wait_limit_ns / 1000000);
    }
  }
  // Milliseconds spent in the wait, also after a timeout or a lost device. The early returns
  // report 0.
  return MillisecondsSince(start);
}

// True means the swap chain now matches the window, also when nothing had to change. An unreadable
// size or a zero side, as a minimised window can have, leaves the swap chain as it is and returns
// false.
bool Device::ResizeSwapChainToWindow() {
  if (!swap_chain_) return false;
  uint32_t width = 0, height = 0;
  if (!swap_chain_->WindowSize(&width, &height) || width == 0 || height == 0) return false;
  if (swap_chain_->Width() == width && swap_chain_->Height() == height) return true;
  swap_chain_->Resize(width, height);
  return true;
}

QueueStats Device::QueueStatistics() const {
  QueueStats stats;
  stats.frames = frame_count;
  if (frame_fence_) stats.fence_completed = frame_fence_->CompletedValue();
  if (render_device_) {
    // The number the next submission will get: with 41 submitted it is 42. The frame fence and the
    // submission counter are separate sequences, so their values cannot be compared.
    stats.queue_next = render_device_->SubmittedValue() + 1;
    stats.queue_completed = render_device_->CompletedSubmission();
  }
  return stats;
}

// Joins vendor, device and driver version with the driver's pipeline cache UUID, in fixed-width
// lower-case hex, so that equal texts mean the same GPU model and driver build. Vendor 0x10DE
// gives a text starting "10de ". Empty without a device.
std::string Device::DriverIdentity() const {
  if (!render_device_) return {};
  const VkPhysicalDeviceProperties& p = render_device_->Properties();
  std::string text = fmt::format("{:04x} {:04x} {:08x} ", p.vendorID, p.deviceID, p.driverVersion);
  for (uint8_t byte : p.pipelineCacheUUID)
    text += fmt::format("{:02x}", byte);
  return text;
}

}  // namespace cindral
