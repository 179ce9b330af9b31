// The stand-in runtime. Upscaling scales the colour into the output with a
// linear filter (no history, no use of depth or motion); frame generation
// keeps a copy of the last presented frame and writes the mean of it and the
// new one (the frame half-way between, for anything that does not move).
// Both record their work into the caller's command buffer with transfer
// commands only and leave every image of the caller's in the layout it came
// in.
//
// The mean is made by a blit: the two frames' rows are interleaved into an
// image of twice the height, which a linear blit to the frame's height
// samples exactly between each pair of rows.
#include <cstring>
#include <new>
#include <vector>

#include "ffx/api.h"

// The renderer resolves the entry points by name, so extern "C" keeps the names unmangled, and
// default visibility exports them even in a build that hides symbols.
#define FFX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Filled once by ffxCreateContext, which refuses to hand out a context when one of these is null,
// so the recording functions call through them without a check.
struct Functions {
  PFN_vkCmdPipelineBarrier pipeline_barrier = nullptr;
  PFN_vkCmdBlitImage blit_image = nullptr;
  PFN_vkCmdCopyImage copy_image = nullptr;
  PFN_vkCreateImage create_image = nullptr;
  PFN_vkDestroyImage destroy_image = nullptr;
  PFN_vkGetImageMemoryRequirements memory_requirements = nullptr;
  PFN_vkAllocateMemory allocate_memory = nullptr;
  PFN_vkFreeMemory free_memory = nullptr;
  PFN_vkBindImageMemory bind_memory = nullptr;
};

// An image of the runtime's own, always in VK_IMAGE_LAYOUT_GENERAL.
struct OwnImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint32_t width = 0, height = 0;
  VkFormat format = VK_FORMAT_UNDEFINED;
  // False until DispatchGeneration records the first transition out of VK_IMAGE_LAYOUT_UNDEFINED.
  // Release clears it with the rest, so a recreated image goes through that transition again.
  bool in_general = false;
};

// The object behind the opaque Context handle, for both kinds of context. An upscaling context
// leaves the two images empty, and Release does nothing to them then.
struct StandInContext {
  uint64_t kind = 0;  // the creation description's type
  ffx::VulkanBackend backend;
  Functions vk;
  ffx::MessageFn message = nullptr;
  // Set once a message was delivered, to keep it to one per context. It stays false while no
  // callback is set, so one configured later still gets the message.
  bool told = false;
  // Frame generation: a copy of the last presented frame, and the two
  // frames' rows interleaved.
  OwnImage last, stack;
  bool have_last = false;
};

// Only these formats can back the runtime's own images. Any other, such as kFormatRgba8Srgb, gives
// VK_FORMAT_UNDEFINED, which DispatchGeneration refuses. Upscaling creates no image and so never
// asks.
VkFormat VulkanFormat(uint32_t format) {
  switch (format) {
    case ffx::kFormatRgba8Unorm:
      return VK_FORMAT_R8G8B8A8_UNORM;
    case ffx::kFormatBgra8Unorm:
      return VK_FORMAT_B8G8R8A8_UNORM;
    case ffx::kFormatRgba16Float:
      return VK_FORMAT_R16G16B16A16_SFLOAT;
    case ffx::kFormatRgba32Float:
      return VK_FORMAT_R32G32B32A32_SFLOAT;
    default:
      return VK_FORMAT_UNDEFINED;
  }
}

// Works on an image that is empty or half built, since each handle is tested by itself. Clearing
// the size along with the handles keeps Ensure from taking the released image for a match.
void Release(StandInContext& c, OwnImage& image) {
  if (image.image) c.vk.destroy_image(c.backend.device, image.image, nullptr);
  if (image.memory) c.vk.free_memory(c.backend.device, image.memory, nullptr);
  image = {};
}

// Keeps the image when size and format already match, else replaces it, which loses its contents
// and its layout. After false the image is empty again and nothing is left allocated.
bool Ensure(StandInContext& c, OwnImage& image, uint32_t width, uint32_t height, VkFormat format) {
  if (image.image && image.width == width && image.height == height && image.format == format)
    return true;
  Release(c, image);
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {width, height, 1};
  info.mipLevels = info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The handle cannot be relied on after a failed creation, so it is cleared rather than passed to
  // Release.
  if (c.vk.create_image(c.backend.device, &info, nullptr, &image.image) != VK_SUCCESS) {
    image = {};
    return false;
  }
  VkMemoryRequirements needs{};
  c.vk.memory_requirements(c.backend.device, image.image, &needs);
  VkPhysicalDeviceMemoryProperties memory{};
  // Called directly and not through the function table: it takes a physical device, and
  // vkGetDeviceProcAddr only answers for device-level commands.
  vkGetPhysicalDeviceMemoryProperties(c.backend.physical_device, &memory);
  uint32_t type = UINT32_MAX;
  // Takes the first device-local type the image allows. With memoryTypeBits 0b0110 only types 1
  // and 2 are considered, and the loop ends as soon as one is found.
  for (uint32_t i = 0; i < memory.memoryTypeCount && type == UINT32_MAX; ++i) {
    if ((needs.memoryTypeBits & (1u << i)) &&
        (memory.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) {
      type = i;
    }
  }
  VkMemoryAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = type;
  // The order of the tests matters: without a suitable type nothing is allocated, and only
  // allocated memory is bound. Release then frees whatever the failing step left behind.
  if (type == UINT32_MAX ||
      c.vk.allocate_memory(c.backend.device, &allocate, nullptr, &image.memory) != VK_SUCCESS ||
      c.vk.bind_memory(c.backend.device, image.image, image.memory, 0) != VK_SUCCESS) {
    Release(c, image);
    return false;
  }
  // Recorded only once the memory is bound, because the test at the top takes a matching size and
  // format as proof of a complete image.
  image.width = width;
  image.height = height;
  image.format = format;
  return true;
}

// Every state other than kStateShaderRead counts as VK_IMAGE_LAYOUT_GENERAL, including a state
// left at 0.
VkImageLayout LayoutOf(uint32_t state) {
  return state == ffx::kStateShaderRead ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                        : VK_IMAGE_LAYOUT_GENERAL;
}

// The search includes the head of the chain and returns the first match. The caller may cast the
// result to the full description because each one has its header as first member.
const ffx::Header* Find(const ffx::Header* chain, uint64_t type) {
  for (; chain; chain = chain->next) {
    if (chain->type == type) return chain;
  }
  return nullptr;
}

// Waits for all earlier commands and makes their writes visible to all later ones, so it fits
// between any two uses. With `from` equal to `to` the layout stays and only this ordering remains.
// It covers the first mip level and first layer of a colour image.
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
  // A blit may write to an image in VK_IMAGE_LAYOUT_GENERAL, so only a target handed over in the
  // shader-read layout has to be moved.
  if (target_layout != VK_IMAGE_LAYOUT_GENERAL)
    Barrier(c, buffer, target.image, target_layout, VK_IMAGE_LAYOUT_GENERAL);
  VkImageBlit region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // The first corner of each box stays at zero from the initialisation, so the boxes span the
  // whole images and their ratio is the scale: 1280x720 into 1920x1080 enlarges by 1.5.
  region.srcOffsets[1] = {static_cast<int32_t>(source.width), static_cast<int32_t>(source.height),
                          1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstOffsets[1] = {static_cast<int32_t>(target.width), static_cast<int32_t>(target.height),
                          1};
  c.vk.blit_image(buffer, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target.image,
                  VK_IMAGE_LAYOUT_GENERAL, 1, &region, VK_FILTER_LINEAR);
  Barrier(c, buffer, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, source_layout);
  // Recorded even when the target stays in VK_IMAGE_LAYOUT_GENERAL, since the caller's next
  // commands still need the blit's writes made visible.
  Barrier(c, buffer, target.image, VK_IMAGE_LAYOUT_GENERAL, target_layout);
}

bool Usable(const ffx::Resource& r) {
  return r.image != VK_NULL_HANDLE && r.width > 0 && r.height > 0 &&
         r.format != ffx::kFormatUnknown;
}

// Type 1 makes this a warning to the receiver, not an error.
void Tell(StandInContext& c, const wchar_t* text) {
  if (c.told || !c.message) return;
  c.told = true;
  c.message(1, text);
}

ffx::Result DispatchUpscale(StandInContext& c, const ffx::UpscaleDispatch& d) {
  // The checks come before anything is recorded, so a refused dispatch leaves the caller's command
  // buffer as it was.
  if (!d.command_buffer || !Usable(d.color) || !Usable(d.output)) return ffx::kErrorInvalidArgument;
  // Scale reads the whole colour image, so the rendered area has to fill it. A 1280x720 render
  // inside a 1920x1080 image is refused.
  if (d.render_width != d.color.width || d.render_height != d.color.height)
    return ffx::kErrorInvalidArgument;
  Tell(c, L"the stand-in upscaler scales the colour with a linear filter (no history)");
  Scale(c, d.command_buffer, d.color, d.output);
  return ffx::kOk;
}

// Copies whole rows of `source` (in `layout`) to every second row of the
// stack from `first_row` on.
void Interleave(const StandInContext& c, VkCommandBuffer buffer, VkImage source,
                VkImageLayout layout, uint32_t width, uint32_t height, uint32_t first_row,
                VkImage stack) {
  // One region per row, all passed to a single copy command. The command reads the array while it
  // is being recorded, so the vector may go away on return.
  std::vector<VkImageCopy> rows(height);
  for (uint32_t y = 0; y < height; ++y) {
    VkImageCopy& row = rows[y];
    row = {};
    row.srcSubresource = row.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    row.srcOffset = {0, static_cast<int32_t>(y), 0};
    // Row 3 goes to row 6 with `first_row` 0 and to row 7 with `first_row` 1, so two calls fill a
    // stack of twice the height without overlapping.
    row.dstOffset = {0, static_cast<int32_t>(2 * y + first_row), 0};
    row.extent = {width, 1, 1};
  }
  c.vk.copy_image(buffer, source, layout, stack, VK_IMAGE_LAYOUT_GENERAL, height, rows.data());
}

// Prepares the two own images, writes the blend or the plain frame to the first output, then keeps
// the new frame for the next call. The other outputs are not written.
ffx::Result DispatchGeneration(StandInContext& c, const ffx::FrameGenerationDispatch& d) {
  if (!d.command_buffer || !Usable(d.present_color) || !Usable(d.outputs[0]))
    return ffx::kErrorInvalidArgument;
  const ffx::Resource& color = d.present_color;
  const VkFormat format = VulkanFormat(color.format);
  if (format == VK_FORMAT_UNDEFINED) return ffx::kErrorInvalidArgument;
  VkCommandBuffer buffer = d.command_buffer;
  // Has to be worked out before Ensure, which gives `last` the new size and would hide the change.
  const bool resized =
      c.last.width != color.width || c.last.height != color.height || c.last.format != format;
  // Both images take the frame's format, as the row copies move texels without converting them. A
  // 1920x1080 frame needs a stack of 1920x2160.
  if (!Ensure(c, c.last, color.width, color.height, format) ||
      !Ensure(c, c.stack, color.width, 2 * color.height, format)) {
    return ffx::kErrorRuntime;
  }
  for (OwnImage* own : {&c.last, &c.stack}) {
    // Leaving VK_IMAGE_LAYOUT_UNDEFINED discards the contents, which is fine for an image just
    // created. The flag records what was put in the command buffer, so command buffers must be
    // submitted in the order they were recorded.
    if (!own->in_general) {
      Barrier(c, buffer, own->image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
      own->in_general = true;
    }
  }
  Tell(c, L"the stand-in frame generation blends the last frame and this one");
  const VkImageLayout color_layout = LayoutOf(color.state);
  // Blending needs a frame before this one, of the same size and format, and a caller that has not
  // asked to start afresh. A resized `last` was only just created and holds no frame.
  if (c.have_last && !resized && !d.reset) {
    Barrier(c, buffer, color.image, color_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // The last frame takes the even rows and the new one the odd rows, so each pair of neighbours
    // shows the same line of both frames.
    Interleave(c, buffer, c.last.image, VK_IMAGE_LAYOUT_GENERAL, color.width, color.height, 0,
               c.stack.image);
    Interleave(c, buffer, color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, color.width,
               color.height, 1, c.stack.image);
    Barrier(c, buffer, color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, color_layout);
    Barrier(c, buffer, c.stack.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);
    // The copy takes over the frame's width and format. Its state must map to
    // VK_IMAGE_LAYOUT_GENERAL, the layout the stack is in and the one Scale returns it to.
    ffx::Resource stack = color;
    stack.image = c.stack.image;
    stack.height = 2 * color.height;
    stack.state = ffx::kStateUnorderedAccess;  // general
    // With an output of the frame's size, row 5 has its centre at 5.5, which is 11.0 in the stack:
    // the border of rows 10 and 11, so both frames weigh one half.
    Scale(c, buffer, stack, d.outputs[0]);
  } else {
    // Without a frame before, the frame itself.
    Scale(c, buffer, color, d.outputs[0]);
  }
  // This frame is the next one's last.
  Barrier(c, buffer, color.image, color_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkImageCopy whole{};
  whole.srcSubresource = whole.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  whole.extent = {color.width, color.height, 1};
  c.vk.copy_image(buffer, color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, c.last.image,
                  VK_IMAGE_LAYOUT_GENERAL, 1, &whole);
  Barrier(c, buffer, color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, color_layout);
  // Lets the next dispatch read the copy from `last`.
  Barrier(c, buffer, c.last.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);
  c.have_last = true;
  return ffx::kOk;
}

}  // namespace

// The head of the chain decides the kind of context, and the Vulkan backend is found further along
// it. Once the pointers are checked, every failure leaves *context null.
FFX_EXPORT ffx::Result ffxCreateContext(ffx::Context* context, ffx::Header* description,
                                        const void*) {
  if (!context || !description) return ffx::kErrorInvalidArgument;
  *context = nullptr;
  const auto* backend =
      reinterpret_cast<const ffx::VulkanBackend*>(Find(description, ffx::kVulkanBackend));
  if (!backend || !backend->device || !backend->device_proc_addr) return ffx::kErrorInvalidArgument;
  // Running out of memory becomes a result code, as no exception should cross the C interface.
  auto* c = new (std::nothrow) StandInContext;
  if (!c) return ffx::kErrorRuntime;
  c->kind = description->type;
  c->backend = *backend;
  c->vk.pipeline_barrier = reinterpret_cast<PFN_vkCmdPipelineBarrier>(
      backend->device_proc_addr(backend->device, "vkCmdPipelineBarrier"));
  auto lookup = [&](const char* name) { return backend->device_proc_addr(backend->device, name); };
  c->vk.blit_image = reinterpret_cast<PFN_vkCmdBlitImage>(lookup("vkCmdBlitImage"));
  c->vk.copy_image = reinterpret_cast<PFN_vkCmdCopyImage>(lookup("vkCmdCopyImage"));
  c->vk.create_image = reinterpret_cast<PFN_vkCreateImage>(lookup("vkCreateImage"));
  c->vk.destroy_image = reinterpret_cast<PFN_vkDestroyImage>(lookup("vkDestroyImage"));
  c->vk.memory_requirements =
      reinterpret_cast<PFN_vkGetImageMemoryRequirements>(lookup("vkGetImageMemoryRequirements"));
  c->vk.allocate_memory = reinterpret_cast<PFN_vkAllocateMemory>(lookup("vkAllocateMemory"));
  c->vk.free_memory = reinterpret_cast<PFN_vkFreeMemory>(lookup("vkFreeMemory"));
  c->vk.bind_memory = reinterpret_cast<PFN_vkBindImageMemory>(lookup("vkBindImageMemory"));
  // Only the upscaling description carries a message callback. A frame generation context gets one
  // through ffxConfigure.
  if (description->type == ffx::kUpscaleCreate) {
    const auto* create = reinterpret_cast<const ffx::UpscaleCreate*>(description);
    c->message = create->message;
    if (create->max_render_width == 0 || create->max_upscale_width == 0) {
      // A plain delete is enough on the failing paths, as no image exists yet.
      delete c;
      return ffx::kErrorInvalidArgument;
    }
  } else if (description->type != ffx::kFrameGenerationCreate) {
    delete c;
    return ffx::kErrorUnknownDescription;
  }
  if (!c->vk.pipeline_barrier || !c->vk.blit_image || !c->vk.copy_image || !c->vk.create_image ||
      !c->vk.destroy_image || !c->vk.memory_requirements || !c->vk.allocate_memory ||
      !c->vk.free_memory || !c->vk.bind_memory) {
    delete c;
    return ffx::kErrorRuntime;
  }
  *context = c;
  return ffx::kOk;
}

// The images are destroyed at once, so the GPU must have finished the command buffers that use
// them. The cleared handle makes a second call fail with kErrorInvalidArgument.
FFX_EXPORT ffx::Result ffxDestroyContext(ffx::Context* context, const void*) {
  if (!context || !*context) return ffx::kErrorInvalidArgument;
  auto* c = static_cast<StandInContext*>(*context);
  Release(*c, c->last);
  Release(*c, c->stack);
  delete c;
  *context = nullptr;
  return ffx::kOk;
}

FFX_EXPORT ffx::Result ffxConfigure(ffx::Context* context, const ffx::Header* description) {
  if (!context || !*context || !description) return ffx::kErrorInvalidArgument;
  auto& c = *static_cast<StandInContext*>(*context);
  if (description->type == ffx::kGlobalDebugConfiguration) {
    // Replaces the callback given at creation. A null one silences the context.
    c.message = reinterpret_cast<const ffx::GlobalDebugConfiguration*>(description)->message;
    return ffx::kOk;
  }
  // Accepted without keeping anything: what generation needs comes with each dispatch.
  if (description->type == ffx::kFrameGenerationConfigure) return ffx::kOk;
  return ffx::kErrorUnknownDescription;
}

FFX_EXPORT ffx::Result ffxQuery(ffx::Context* context, ffx::Header* description) {
  if (!context || !*context || !description) return ffx::kErrorInvalidArgument;
  if (description->type != ffx::kProviderVersion) return ffx::kErrorUnknownDescription;
  auto* version = reinterpret_cast<ffx::ProviderVersion*>(description);
  version->version = 0x0001000000000000ull;
  // A string literal, valid for as long as the runtime stays loaded, so the caller must not free
  // it.
  version->name = "stand-in 1.0";
  return ffx::kOk;
}

// A description meant for the other kind of context gives kErrorInvalidArgument, and a type not
// handled here gives kErrorUnknownDescription.
FFX_EXPORT ffx::Result ffxDispatch(ffx::Context* context, const ffx::Header* description) {
  if (!context || !*context || !description) return ffx::kErrorInvalidArgument;
  auto& c = *static_cast<StandInContext*>(*context);
  switch (description->type) {
    case ffx::kUpscaleDispatch:
      if (c.kind != ffx::kUpscaleCreate) return ffx::kErrorInvalidArgument;
      return DispatchUpscale(c, *reinterpret_cast<const ffx::UpscaleDispatch*>(description));
    case ffx::kFrameGenerationPrepare:
      // Nothing is recorded, because the blend uses neither depth nor motion vectors.
      return c.kind == ffx::kFrameGenerationCreate ? ffx::kOk : ffx::kErrorInvalidArgument;
    case ffx::kFrameGenerationDispatch:
      if (c.kind != ffx::kFrameGenerationCreate) return ffx::kErrorInvalidArgument;
      return DispatchGeneration(
          c, *reinterpret_cast<const ffx::FrameGenerationDispatch*>(description));
    default:
      return ffx::kErrorUnknownDescription;
  }
}
