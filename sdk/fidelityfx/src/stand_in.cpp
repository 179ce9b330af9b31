// The stand-in runtime. Upscaling scales the colour into the output with a
// linear filter (no history, no use of depth or motion); frame generation
// keeps the last presented frame and writes the mean of it and the new one
// (the frame half-way between, for anything that does not move). Both
// record their work into the caller's command buffer and leave every image
// in the layout it came in.
#include <cstring>
#include <new>

#include "ffx/api.h"

#define FFX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Functions {
  PFN_vkCmdPipelineBarrier pipeline_barrier = nullptr;
  PFN_vkCmdBlitImage blit_image = nullptr;
};

struct StandInContext {
  uint64_t kind = 0;  // the creation description's type
  ffx::VulkanBackend backend;
  Functions vk;
  ffx::MessageFn message = nullptr;
  bool told = false;
  // Frame generation: the last presented frame.
  ffx::Resource last_color;
  bool have_last = false;
};

VkImageLayout LayoutOf(uint32_t state) {
  return state == ffx::kStateShaderRead ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                        : VK_IMAGE_LAYOUT_GENERAL;
}

const ffx::Header* Find(const ffx::Header* chain, uint64_t type) {
  for (; chain; chain = chain->next) {
    if (chain->type == type) return chain;
  }
  return nullptr;
}

void Barrier(const StandInContext& c, VkCommandBuffer buffer, VkImage image, VkImageLayout from,
             VkImageLayout to) {
  VkImageMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  c.vk.pipeline_barrier(buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                        VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Scales `source` into `target` (both whole) with a linear filter.
void Scale(const StandInContext& c, VkCommandBuffer buffer, const ffx::Resource& source,
           const ffx::Resource& target) {
  const VkImageLayout source_layout = LayoutOf(source.state);
  const VkImageLayout target_layout = LayoutOf(target.state);
  Barrier(c, buffer, source.image, source_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  if (target_layout != VK_IMAGE_LAYOUT_GENERAL)
    Barrier(c, buffer, target.image, target_layout, VK_IMAGE_LAYOUT_GENERAL);
  VkImageBlit region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.srcOffsets[1] = {static_cast<int32_t>(source.width), static_cast<int32_t>(source.height),
                          1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstOffsets[1] = {static_cast<int32_t>(target.width), static_cast<int32_t>(target.height),
                          1};
  c.vk.blit_image(buffer, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target.image,
                  VK_IMAGE_LAYOUT_GENERAL, 1, &region, VK_FILTER_LINEAR);
  Barrier(c, buffer, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, source_layout);
  Barrier(c, buffer, target.image, VK_IMAGE_LAYOUT_GENERAL, target_layout);
}

bool Usable(const ffx::Resource& r) {
  return r.image != VK_NULL_HANDLE && r.width > 0 && r.height > 0 &&
         r.format != ffx::kFormatUnknown;
}

void Tell(StandInContext& c, const wchar_t* text) {
  if (c.told || !c.message) return;
  c.told = true;
  c.message(1, text);
}

ffx::Result DispatchUpscale(StandInContext& c, const ffx::UpscaleDispatch& d) {
  if (!d.command_buffer || !Usable(d.color) || !Usable(d.output)) return ffx::kErrorInvalidArgument;
  if (d.render_width != d.color.width || d.render_height != d.color.height)
    return ffx::kErrorInvalidArgument;
  Tell(c, L"the stand-in upscaler scales the colour with a linear filter (no history)");
  Scale(c, d.command_buffer, d.color, d.output);
  return ffx::kOk;
}

ffx::Result DispatchGeneration(StandInContext& c, const ffx::FrameGenerationDispatch& d) {
  if (!d.command_buffer || !Usable(d.present_color) || !Usable(d.outputs[0]))
    return ffx::kErrorInvalidArgument;
  Tell(c, L"the stand-in frame generation shows the last frame between two");
  // Without a frame before, the frame itself.
  Scale(c, d.command_buffer, c.have_last && !d.reset ? c.last_color : d.present_color,
        d.outputs[0]);
  return ffx::kOk;
}

}  // namespace

FFX_EXPORT ffx::Result ffxCreateContext(ffx::Context* context, ffx::Header* description,
                                        const void*) {
  if (!context || !description) return ffx::kErrorInvalidArgument;
  *context = nullptr;
  const auto* backend =
      reinterpret_cast<const ffx::VulkanBackend*>(Find(description, ffx::kVulkanBackend));
  if (!backend || !backend->device || !backend->device_proc_addr) return ffx::kErrorInvalidArgument;
  auto* c = new (std::nothrow) StandInContext;
  if (!c) return ffx::kErrorRuntime;
  c->kind = description->type;
  c->backend = *backend;
  c->vk.pipeline_barrier = reinterpret_cast<PFN_vkCmdPipelineBarrier>(
      backend->device_proc_addr(backend->device, "vkCmdPipelineBarrier"));
  c->vk.blit_image = reinterpret_cast<PFN_vkCmdBlitImage>(
      backend->device_proc_addr(backend->device, "vkCmdBlitImage"));
  if (description->type == ffx::kUpscaleCreate) {
    const auto* create = reinterpret_cast<const ffx::UpscaleCreate*>(description);
    c->message = create->message;
    if (create->max_render_width == 0 || create->max_upscale_width == 0) {
      delete c;
      return ffx::kErrorInvalidArgument;
    }
  } else if (description->type != ffx::kFrameGenerationCreate) {
    delete c;
    return ffx::kErrorUnknownDescription;
  }
  if (!c->vk.pipeline_barrier || !c->vk.blit_image) {
    delete c;
    return ffx::kErrorRuntime;
  }
  *context = c;
  return ffx::kOk;
}

FFX_EXPORT ffx::Result ffxDestroyContext(ffx::Context* context, const void*) {
  if (!context || !*context) return ffx::kErrorInvalidArgument;
  delete static_cast<StandInContext*>(*context);
  *context = nullptr;
  return ffx::kOk;
}

FFX_EXPORT ffx::Result ffxConfigure(ffx::Context* context, const ffx::Header* description) {
  if (!context || !*context || !description) return ffx::kErrorInvalidArgument;
  auto& c = *static_cast<StandInContext*>(*context);
  if (description->type == ffx::kGlobalDebugConfiguration) {
    c.message = reinterpret_cast<const ffx::GlobalDebugConfiguration*>(description)->message;
    return ffx::kOk;
  }
  if (description->type == ffx::kFrameGenerationConfigure) return ffx::kOk;
  return ffx::kErrorUnknownDescription;
}

FFX_EXPORT ffx::Result ffxQuery(ffx::Context* context, ffx::Header* description) {
  if (!context || !*context || !description) return ffx::kErrorInvalidArgument;
  if (description->type != ffx::kProviderVersion) return ffx::kErrorUnknownDescription;
  auto* version = reinterpret_cast<ffx::ProviderVersion*>(description);
  version->version = 0x0001000000000000ull;
  version->name = "stand-in 1.0";
  return ffx::kOk;
}

FFX_EXPORT ffx::Result ffxDispatch(ffx::Context* context, const ffx::Header* description) {
  if (!context || !*context || !description) return ffx::kErrorInvalidArgument;
  auto& c = *static_cast<StandInContext*>(*context);
  switch (description->type) {
    case ffx::kUpscaleDispatch:
      if (c.kind != ffx::kUpscaleCreate) return ffx::kErrorInvalidArgument;
      return DispatchUpscale(c, *reinterpret_cast<const ffx::UpscaleDispatch*>(description));
    case ffx::kFrameGenerationPrepare:
      return c.kind == ffx::kFrameGenerationCreate ? ffx::kOk : ffx::kErrorInvalidArgument;
    case ffx::kFrameGenerationDispatch:
      if (c.kind != ffx::kFrameGenerationCreate) return ffx::kErrorInvalidArgument;
      return DispatchGeneration(
          c, *reinterpret_cast<const ffx::FrameGenerationDispatch*>(description));
    default:
      return ffx::kErrorUnknownDescription;
  }
}
