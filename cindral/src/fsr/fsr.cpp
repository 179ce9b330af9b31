/*
 * Upscales a rendered picture to the output's size through the FidelityFX runtime. After Load has
 * bound the library, Dispatch is the one call a frame needs: it works out the context flags from
 * the textures, has CreateContext rebuild the context when sizes or flags differ from those held,
 * and records the upscale into the command buffer. A rebuild forces a reset, because the frames
 * gathered so far went with the old context. The runtime calls back through static functions, so
 * the Vulkan lookup and the message counter are shared by all Fsr objects.
 */
#include "fsr/fsr.h"

#include <chrono>

#include "device/log.h"

namespace cindral {
namespace {

constexpr std::string_view kPrefix = "[cindral] FSR 3.1: ";

// The loader's device-function lookup, for the runtime's use.
PFN_vkGetDeviceProcAddr g_vk_lookup = nullptr;

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// These are the float color formats whose values can exceed 1. RGB10A2_UNORM has more than 8 bits
// per channel but still ends at 1, so it counts as LDR.
bool IsHdr(gfx::TextureFormat format) {
  return format == gfx::TextureFormat::RGBA32_FLOAT || format == gfx::TextureFormat::RGBA16_FLOAT ||
         format == gfx::TextureFormat::R11G11B10_FLOAT;
}

}  // namespace

Fsr::~Fsr() {
  if (context_ && library_.destroy_context) {
    // The GPU must be done with the context's objects before they go. The device is used here, so
    // it has to outlive an Fsr that holds a context.
    if (device_) device_->IdleGPU();
    library_.destroy_context(&context_, nullptr);
  }
}

fidelityfx::RuntimeMessages& Fsr::Messages() {
  // Separate from the counter of frame generation, so neither can use up the other's share of
  // logged messages.
  static fidelityfx::RuntimeMessages messages;
  return messages;
}

void Fsr::Message(uint32_t type, const wchar_t* text) {
  Messages().Log(kPrefix, type, text);
}

PFN_vkVoidFunction Fsr::DeviceProcAddr(VkDevice device, const char* name) {
  return fidelityfx::DeviceProcAddr(g_vk_lookup, device, name);
}

bool Fsr::Load(gfx::Device& device) {
  device_ = &device;
  // The false leaves ffxConfigure out of the required entry points. It is not needed here, as the
  // message callback is handed over when the context is created.
  return fidelityfx::LoadRuntime(library_, false, kPrefix, g_vk_lookup);
}

bool Fsr::CreateContext(uint32_t render_width, uint32_t render_height, uint32_t upscale_width,
                        uint32_t upscale_height, uint32_t flags) {
  // Destroying first means that a failed creation leaves context_ null, so has_context() is false
  // and the next Dispatch tries again.
  if (context_) {
    device_->IdleGPU();
    library_.destroy_context(&context_, nullptr);
    context_ = nullptr;
  }
  if (!device_) return false;
  ffx::VulkanBackend backend;
  backend.device = device_->Handle();
  backend.physical_device = device_->PhysicalDevice();
  backend.device_proc_addr = &Fsr::DeviceProcAddr;
  ffx::UpscaleCreate create;
  // The runtime finds the Vulkan handles by following the header's chain, so the backend has to be
  // linked in before the create call.
  create.header.next = &backend.header;
  create.flags = flags;
  create.max_render_width = render_width;
  create.max_render_height = render_height;
  create.max_upscale_width = upscale_width;
  create.max_upscale_height = upscale_height;
  create.message = &Fsr::Message;
  ffx::Context context = nullptr;
  const ffx::Result result = library_.create_context(&context, &create.header, nullptr);
  // A null context counts as a failure even when the result code reports success.
  if (result != ffx::kOk || !context) {
    CoreLog().error("[cindral] FSR 3.1: the context could not be created (FidelityFX error {})",
                    result);
    return false;
  }
  // From here on the stored sizes and flags describe the live context, which is what Dispatch
  // compares with.
  context_ = context;
  render_width_ = render_width;
  render_height_ = render_height;
  upscale_width_ = upscale_width;
  upscale_height_ = upscale_height;
  flags_ = flags;
  // The first dispatch on a new context reports 16.7 ms and not the time since the last dispatch
  // on the old one.
  previous_dispatch_ns_ = 0;
  if (!version_logged_) {
    version_logged_ = true;
    ffx::ProviderVersion version;
    library_.query(&context_, &version.header);
    CoreLog().info("[cindral] FSR 3.1: AMD's {} upscaler, {}x{} to {}x{}{}{}",
                   version.name ? version.name : "?", render_width, render_height, upscale_width,
                   upscale_height, (flags & ffx::kUpscaleHdr) ? ", HDR" : ", LDR",
                   (flags & ffx::kUpscaleInvertedDepth) ? ", inverted depth" : "");
  }
  return true;
}

bool Fsr::Dispatch(gfx::Context& context, const DispatchDescription& d) {
  if (!library_.Loaded() || !d.color || !d.depth || !d.motion_vectors || !d.output) return false;
  const gfx::TextureFormat color_format = d.color->Desc().format;
  const gfx::TextureFormat output_format = d.output->Desc().format;
  // An unlisted format maps to kFormatUnknown, which tests as false, so it is turned away before a
  // context is built or a transition recorded.
  if (!fidelityfx::FidelityFxFormat(color_format) || !fidelityfx::FidelityFxFormat(output_format)) {
    CoreLog().error("[cindral] FSR 3.1: a format it does not take (color {}, output {})",
                    static_cast<int>(color_format), static_cast<int>(output_format));
    return false;
  }
  const bool hdr = IsHdr(color_format);
  // These flags are fixed when the context is created. An RGBA16_FLOAT color with inverted depth
  // gets the HDR, auto-exposure and inverted-depth flags; if the color changes to RGBA8_UNORM, the
  // non-linear flag replaces the first two and the context is rebuilt.
  const uint32_t flags =
      (hdr ? (ffx::kUpscaleHdr | ffx::kUpscaleAutoExposure) : ffx::kUpscaleNonLinearColor) |
      (d.inverted_depth ? ffx::kUpscaleInvertedDepth : 0);
  const uint32_t cw = d.color->Desc().width, ch = d.color->Desc().height;
  const uint32_t ow = d.output->Desc().width, oh = d.output->Desc().height;
  bool reset = d.reset;
  // The whole color texture counts as the render area. Going from 1280x720 to 1920x1080 input
  // rebuilds the context even if the output stays at 2560x1440.
  if (!context_ || cw != render_width_ || ch != render_height_ || ow != upscale_width_ ||
      oh != upscale_height_ || flags != flags_) {
    if (!CreateContext(cw, ch, ow, oh, flags)) return false;
    reset = true;
  }
  // The transitions match the states declared in the descriptions below, and have to be recorded
  // before the runtime's own commands.
  context.TransitionState(*d.color, gfx::RESOURCE_STATE_SHADER_RESOURCE);
  context.TransitionState(*d.depth, gfx::RESOURCE_STATE_SHADER_RESOURCE);
  context.TransitionState(*d.motion_vectors, gfx::RESOURCE_STATE_SHADER_RESOURCE);
  context.TransitionState(*d.output, gfx::RESOURCE_STATE_UNORDERED_ACCESS);

  ffx::UpscaleDispatch dispatch;
  dispatch.command_buffer = context.CommandBuffer();
  if (!dispatch.command_buffer) return false;
  const auto map = &fidelityfx::FidelityFxFormat;
  dispatch.color = fidelityfx::DescribeResource(*d.color, ffx::kStateShaderRead, false, map);
  dispatch.depth = fidelityfx::DescribeResource(*d.depth, ffx::kStateShaderRead, false, map);
  dispatch.motion_vectors =
      fidelityfx::DescribeResource(*d.motion_vectors, ffx::kStateShaderRead, false, map);
  dispatch.output = fidelityfx::DescribeResource(*d.output, ffx::kStateUnorderedAccess, true, map);
  dispatch.jitter_x = d.jitter[0];
  dispatch.jitter_y = d.jitter[1];
  // Motion vectors are passed on unscaled, so they must already be in the unit the runtime
  // expects.
  dispatch.motion_vector_scale_x = dispatch.motion_vector_scale_y = 1.0f;
  dispatch.render_width = cw;
  dispatch.render_height = ch;
  dispatch.upscale_width = ow;
  dispatch.upscale_height = oh;
  dispatch.sharpening = false;
  dispatch.sharpness = 0;
  // This also moves previous_dispatch_ns_ forward, so it must run once per dispatch; a second call
  // would measure almost nothing.
  dispatch.frame_time_delta_ms = fidelityfx::FrameTimeDelta(previous_dispatch_ns_, SteadyNowNs());
  dispatch.pre_exposure = 1.0f;
  dispatch.reset = reset;
  dispatch.camera_near = d.camera_near;
  dispatch.camera_far = d.camera_far;
  dispatch.camera_vertical_fov = d.vertical_fov;
  dispatch.view_space_to_meters = 1.0f;
  dispatch.flags = hdr ? 0 : 2;
  // Copied before the call, so last_dispatch() shows what was handed over even when the runtime
  // refuses it.
  last_dispatch_ = dispatch;
  const ffx::Result result = library_.dispatch(&context_, &dispatch.header);
  if (result != ffx::kOk) {
    CoreLog().error("[cindral] FSR 3.1: the upscale failed (FidelityFX error {})", result);
    return false;
  }
  return true;
}

}  // namespace cindral
