/*
 * Has the FidelityFX runtime interpolate a picture between two game frames, in two steps per
 * frame. Prepare hands over depth and motion vectors, then Generate hands over the composed
 * picture and has the result written to generated_. Both pass the same frame_ to the runtime, so
 * EndFrame, which advances it, has to come after them. Prepare rebuilds the context when the
 * picture or view size changes. history_valid_ and reset_requested_ decide whether a generated
 * picture may be shown: one made without history only primes the next.
 */
#include "framegen/frame_generation.h"

#include <chrono>

#include "device/log.h"

namespace cindral {
namespace {

constexpr std::string_view kPrefix = "[cindral] frame generation: ";

// Load fills this and DeviceProcAddr reads it. The runtime calls DeviceProcAddr as a plain
// function pointer with no object, so the lookup cannot be a member.
PFN_vkGetDeviceProcAddr g_vk_lookup = nullptr;

fidelityfx::RuntimeMessages& Messages() {
  static fidelityfx::RuntimeMessages messages;
  return messages;
}

// One clock for the whole process: the time between two prepares.
int64_t& PreviousPrepareNs() {
  // Zero means no prepare yet, which makes FrameTimeDelta answer 16.7 ms. Reset and CreateContext
  // leave the value alone, so the first prepare after a rebuild measures from the last one before
  // it.
  static int64_t previous = 0;
  return previous;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

FrameGeneration::~FrameGeneration() {
  Reset();
}

void FrameGeneration::Reset() {
  if (context_ && library_.destroy_context) {
    // Submitted command buffers may still use the context's Vulkan objects, so the GPU has to
    // finish before they are destroyed.
    if (device_) device_->IdleGPU();
    library_.destroy_context(&context_, nullptr);
  }
  context_ = nullptr;
  // The view comes from generated_ and is a plain pointer, so it is dropped together with the
  // texture.
  generated_view_ = nullptr;
  generated_.reset();
  prepared_ = history_valid_ = false;
}

void FrameGeneration::Message(uint32_t type, const wchar_t* text) {
  Messages().Log(kPrefix, type, text);
}

PFN_vkVoidFunction FrameGeneration::DeviceProcAddr(VkDevice device, const char* name) {
  return fidelityfx::DeviceProcAddr(g_vk_lookup, device, name);
}

bool FrameGeneration::Load(gfx::Device& device) {
  device_ = &device;
  return fidelityfx::LoadRuntime(library_, true, kPrefix, g_vk_lookup);
}

bool FrameGeneration::CreateContext(uint32_t picture_width, uint32_t picture_height,
                                    uint32_t view_width, uint32_t view_height) {
  // The old context goes before the new one is made. A failure further down therefore leaves
  // context_ null, and the next Prepare tries again. A context exists only if device_ was set, so
  // device_ needs no test here.
  if (context_) {
    device_->IdleGPU();
    library_.destroy_context(&context_, nullptr);
    context_ = nullptr;
  }
  if (!device_ || !library_.Loaded()) return false;
  ffx::VulkanBackend backend;
  backend.device = device_->Handle();
  backend.physical_device = device_->PhysicalDevice();
  backend.device_proc_addr = &FrameGeneration::DeviceProcAddr;
  ffx::FrameGenerationCreate create;
  create.header.next = &backend.header;
  create.flags = 0;
  create.display_width = picture_width;
  create.display_height = picture_height;
  create.max_render_width = view_width;
  create.max_render_height = view_height;
  create.back_buffer_format = ffx::kFormatRgba8Unorm;
  ffx::Context context = nullptr;
  const ffx::Result result = library_.create_context(&context, &create.header, nullptr);
  if (result != ffx::kOk || !context) {
    CoreLog().error(
        "[cindral] frame generation: the context could not be created (FidelityFX "
        "error {})",
        result);
    return false;
  }
  // The sizes are stored only after success, so they describe the live context and Prepare can
  // compare against them.
  context_ = context;
  picture_width_ = picture_width;
  picture_height_ = picture_height;
  view_width_ = view_width;
  view_height_ = view_height;
  // The callback is installed through a live context, so this follows creation and is repeated
  // after each rebuild.
  ffx::GlobalDebugConfiguration debug;
  debug.message = &FrameGeneration::Message;
  debug.level = 2;
  library_.configure(&context_, &debug.header);
  if (!version_logged_) {
    version_logged_ = true;
    ffx::ProviderVersion version;
    library_.query(&context_, &version.header);
    CoreLog().info(
        "[cindral] frame generation: AMD's {} frame interpolation, the view {}x{}, the picture "
        "{}x{} (D123)",
        version.name ? version.name : "?", view_width, view_height, picture_width, picture_height);
  }
  return true;
}

void FrameGeneration::Prepare(gfx::Context& context, const Inputs& inputs, uint32_t picture_width,
                              uint32_t picture_height) {
  // Cleared first, so an early return leaves Generate with nothing to use.
  prepared_ = false;
  if (!library_.Loaded() || !inputs.depth || !inputs.motion_vectors) return;
  const uint32_t dw = inputs.depth->Desc().width, dh = inputs.depth->Desc().height;
  bool reset = inputs.reset;
  // The view size is that of the depth texture. With a 3840x2160 picture, depth going from
  // 1920x1080 to 2560x1440 rebuilds the context even though the picture stays the same.
  if (!context_ || picture_width != picture_width_ || picture_height != picture_height_ ||
      dw != view_width_ || dh != view_height_) {
    if (!CreateContext(picture_width, picture_height, dw, dh)) return;
    history_valid_ = false;
    reset = true;
  }
  // The transitions precede the dispatch because the descriptions below declare both textures to
  // be in the shader-read state already.
  context.TransitionState(*inputs.depth, gfx::RESOURCE_STATE_SHADER_RESOURCE);
  context.TransitionState(*inputs.motion_vectors, gfx::RESOURCE_STATE_SHADER_RESOURCE);
  ffx::FrameGenerationPrepare prepare;
  prepare.command_buffer = context.CommandBuffer();
  if (!prepare.command_buffer) return;
  prepare.frame_id = frame_;
  prepare.flags = 0;
  prepare.render_width = dw;
  prepare.render_height = dh;
  prepare.jitter_x = inputs.jitter[0];
  prepare.jitter_y = inputs.jitter[1];
  prepare.motion_vector_scale_x = prepare.motion_vector_scale_y = 1.0f;
  // The clock moves only for prepares that get this far: with one frame skipped at 16 ms per
  // frame, the next delta is 32 ms.
  prepare.frame_time_delta_ms = fidelityfx::FrameTimeDelta(PreviousPrepareNs(), NowNs());
  prepare.camera_near = inputs.camera_near;
  prepare.camera_far = inputs.camera_far;
  prepare.camera_vertical_fov = inputs.vertical_fov;
  prepare.view_space_to_meters = 1.0f;
  const auto map = &fidelityfx::FrameGenerationFormat;
  prepare.depth = fidelityfx::DescribeResource(*inputs.depth, ffx::kStateShaderRead, false, map);
  prepare.motion_vectors =
      fidelityfx::DescribeResource(*inputs.motion_vectors, ffx::kStateShaderRead, false, map);
  const ffx::Result result = library_.dispatch(&context_, &prepare.header);
  // The runtime has recorded its own commands into this command buffer, so the bindings the
  // context remembers may no longer hold, whether or not the dispatch succeeded.
  context.InvalidateState();
  if (result == ffx::kOk) {
    prepared_ = true;
    // The reset is held for Generate, whose dispatch is the one that carries it.
    reset_requested_ = reset;
  } else if (!prepare_failure_logged_) {
    prepare_failure_logged_ = true;
    CoreLog().error("[cindral] frame generation: the prepare pass failed (FidelityFX error {})",
                    result);
  }
}

bool FrameGeneration::Generate(gfx::Context& context, gfx::Texture* color, gfx::Texture* hudless,
                               const ffx::Rect& rect) {
  // Taking the flag uses up the prepare: a second call without a new Prepare ends in the branch
  // below.
  const bool prepared = std::exchange(prepared_, false);
  if (!color || !context_ || !prepared || color->Desc().width != picture_width_ ||
      color->Desc().height != picture_height_) {
    history_valid_ = false;
    ++not_generated_count;
    return false;
  }
  if (!generated_ || generated_->Desc().width != color->Desc().width ||
      generated_->Desc().height != color->Desc().height) {
    generated_.reset();
    generated_view_ = nullptr;
    gfx::TextureDesc desc;
    desc.name = "Cindral generated frame";
    desc.width = color->Desc().width;
    desc.height = color->Desc().height;
    desc.format = gfx::TextureFormat::RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_UNORDERED_ACCESS;
    generated_ = device_->CreateTexture(desc);
    generated_view_ =
        generated_ ? generated_->GetDefaultView(gfx::ViewType::ShaderResource) : nullptr;
    if (!generated_view_) {
      generated_.reset();
      history_valid_ = false;
      return false;
    }
  }
  const auto map = &fidelityfx::FrameGenerationFormat;
  ffx::FrameGenerationConfigure configure;
  configure.enabled = true;
  configure.asynchronous_workloads = false;
  if (hudless)
    configure.hudless_color =
        fidelityfx::DescribeResource(*hudless, ffx::kStateShaderRead, false, map);
  configure.flags = 8;
  configure.generation_rect = rect;
  configure.frame_id = frame_;
  library_.configure(&context_, &configure.header);

  context.TransitionState(*color, gfx::RESOURCE_STATE_SHADER_RESOURCE);
  if (hudless) context.TransitionState(*hudless, gfx::RESOURCE_STATE_SHADER_RESOURCE);
  context.TransitionState(*generated_, gfx::RESOURCE_STATE_UNORDERED_ACCESS);
  ffx::FrameGenerationDispatch dispatch;
  dispatch.command_buffer = context.CommandBuffer();
  if (!dispatch.command_buffer) return false;
  dispatch.present_color = fidelityfx::DescribeResource(*color, ffx::kStateShaderRead, false, map);
  dispatch.outputs[0] =
      fidelityfx::DescribeResource(*generated_, ffx::kStateUnorderedAccess, true, map);
  dispatch.generated_frames = 1;
  // On the first good frame history_valid_ is false, so this is a reset and the call returns
  // false. On the next one, with no reset requested, it is false and the picture may be shown. A
  // failure in between starts the sequence again.
  const bool reset = reset_requested_ || !history_valid_;
  dispatch.reset = reset;
  dispatch.back_buffer_transfer_function = 0;
  dispatch.min_luminance = 0.0f;
  dispatch.max_luminance = 1.0f;
  dispatch.generation_rect = rect;
  dispatch.frame_id = frame_;
  const ffx::Result result = library_.dispatch(&context_, &dispatch.header);
  context.InvalidateState();
  if (result != ffx::kOk) {
    if (!dispatch_failure_logged_) {
      dispatch_failure_logged_ = true;
      CoreLog().error("[cindral] frame generation: the dispatch failed (FidelityFX error {})",
                      result);
    }
    history_valid_ = false;
    ++not_generated_count;
    return false;
  }
  // Set for a reset frame as well, because that dispatch gave the runtime the picture the next one
  // starts from.
  history_valid_ = true;
  if (reset) {
    ++not_generated_count;
    return false;
  }
  ++generated_count;
  return true;
}

// Dropping an unused prepare keeps it from being paired with the next frame's number.
void FrameGeneration::EndFrame() {
  ++frame_;
  prepared_ = false;
}

}  // namespace cindral
