// The harness's draw into targets of its own making: a multisampled colour
// target resolved for reading, and a float depth target read back as it is
// or, multisampled, through its sample 0.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gpu_harness.h"

namespace duv::graphics::test {

namespace {

// Everything but sType starts at zero or null, which the code below relies on for each field it
// does not set. The sType has to be the one that belongs to T.
template <typename T>
T Make(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

// Returns whether the call succeeded and writes *error only when it did not, so it can be chained
// after `ok &&` without losing an earlier message.
bool Check(VkResult result, const char* what, std::string* error) {
  if (result == VK_SUCCESS) return true;
  *error = std::string(what) + " failed: " + std::to_string(int(result));
  return false;
}

}  // namespace

// Builds images, render pass, framebuffer and pipeline for this one call, draws, copies the
// readable images into host buffers and releases it all. After the sample check, failures are
// carried in `ok` so that the releases at the end still run; `pixels` is written only on success.
bool GpuHarness::DrawToTargets(const std::vector<uint32_t>& vertex,
                               const std::vector<uint32_t>& pixel, const DrawConstants& constants,
                               const TargetDraw& target, const std::array<float, 4>& clear,
                               TargetPixels* pixels, std::string* error) {
  // Refused before anything is created, so there is nothing to release. A count of 2 fails here
  // too.
  if (target.samples != 1 && target.samples != 4) {
    *error = "1 or 4 samples";
    return false;
  }
  VkSampleCountFlagBits samples =
      target.samples == 4 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT;
  // A multisampled image cannot be copied to a buffer, so four samples need a second,
  // single-sample image to read from.
  bool resolve = target.samples > 1;
  constexpr VkFormat kColor = VK_FORMAT_R32G32B32A32_SFLOAT;
  constexpr VkFormat kDepth = VK_FORMAT_D32_SFLOAT;

  // Images: the colour target, its resolve target, the depth target and its
  // resolve target (sample 0).
  struct Image {
    // Plain handles without a destructor: copying an Image copies the handles and not the
    // ownership.
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
  };
  // The owner of every image made below. The named variables are copies of its entries, so the
  // release at the end goes through this vector alone and frees each handle once.
  std::vector<Image> images;
  // Makes a kWidth x kHeight image with memory and a view of its own, records it in `images` and
  // returns a copy of the handles.
  auto make_image = [&](VkFormat format, VkSampleCountFlagBits count, VkImageUsageFlags usage,
                        VkImageAspectFlags aspect) {
    Image image;
    VkImageCreateInfo info = Make<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {kWidth, kHeight, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = count;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    vkCreateImage(device_, &info, nullptr, &image.image);
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device_, image.image, &requirements);
    VkMemoryAllocateInfo allocate =
        Make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.allocationSize = requirements.size;
    // The type must be one the image allows in its memoryTypeBits as well as device local. The
    // host never maps this memory; pixels leave it through a buffer copy.
    allocate.memoryTypeIndex =
        MemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    vkAllocateMemory(device_, &allocate, nullptr, &image.memory);
    vkBindImageMemory(device_, image.image, image.memory, 0);
    VkImageViewCreateInfo view =
        Make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view.image = image.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    // One mip level and one layer, as the image has. The aspect must fit the format: colour for
    // the float target, depth for D32.
    view.subresourceRange = {aspect, 0, 1, 0, 1};
    vkCreateImageView(device_, &view, nullptr, &image.view);
    images.push_back(image);
    return image;
  };
  // The transfer usage is asked for only when this image is itself the source of the copy, that is
  // with one sample.
  Image color = make_image(kColor, samples,
                           VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                               (resolve ? 0u : uint32_t(VK_IMAGE_USAGE_TRANSFER_SRC_BIT)),
                           VK_IMAGE_ASPECT_COLOR_BIT);
  // The image that the copy reads: the colour target itself with one sample, the resolve target
  // with four.
  Image readable = color;
  if (resolve) {
    readable = make_image(kColor, VK_SAMPLE_COUNT_1_BIT,
                          VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                          VK_IMAGE_ASPECT_COLOR_BIT);
  }
  // Both keep null handles when no depth is asked for, and the later uses are all guarded by
  // target.depth.
  Image depth, readable_depth;
  if (target.depth) {
    depth = make_image(kDepth, samples,
                       VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT |
                           (resolve ? 0u : uint32_t(VK_IMAGE_USAGE_TRANSFER_SRC_BIT)),
                       VK_IMAGE_ASPECT_DEPTH_BIT);
    readable_depth = depth;
    if (resolve) {
      readable_depth =
          make_image(kDepth, VK_SAMPLE_COUNT_1_BIT,
                     VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                     VK_IMAGE_ASPECT_DEPTH_BIT);
    }
  }

  // Render pass: colour, its resolve target, depth, its resolve target.
  std::vector<VkAttachmentDescription2> attachments;
  // Kept in step with `attachments`: the framebuffer matches view i to attachment i.
  std::vector<VkImageView> views;
  // Appends an attachment and its view and returns their index. With four samples and depth the
  // order is colour 0, colour resolve 1, depth 2, depth resolve 3; with one sample and depth it is
  // colour 0, depth 1.
  auto add_attachment = [&](VkFormat format, VkSampleCountFlagBits count, bool cleared, bool stored,
                            VkImageLayout final_layout, VkImageView view) {
    VkAttachmentDescription2 attachment =
        Make<VkAttachmentDescription2>(VK_STRUCTURE_TYPE_ATTACHMENT_DESCRIPTION_2);
    attachment.format = format;
    attachment.samples = count;
    // A resolve target needs no clear, because the resolve overwrites the whole render area.
    attachment.loadOp = cleared ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.storeOp = stored ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Earlier contents may be dropped, since every attachment is either cleared or overwritten by
    // a resolve.
    attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The render pass makes this transition at its end, so the copies after it need no image
    // barrier of their own.
    attachment.finalLayout = final_layout;
    attachments.push_back(attachment);
    views.push_back(view);
    return uint32_t(attachments.size() - 1);
  };
  // The layout given here is the one during the subpass; the attachment's final layout may differ
  // from it.
  auto reference = [](uint32_t index, VkImageLayout layout, VkImageAspectFlags aspect) {
    VkAttachmentReference2 value =
        Make<VkAttachmentReference2>(VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2);
    value.attachment = index;
    value.layout = layout;
    value.aspectMask = aspect;
    return value;
  };
  constexpr VkImageLayout kColorLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  constexpr VkImageLayout kDepthLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  constexpr VkImageLayout kReadLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  // Has to be the first attachment added, since the clear colour goes into clear value 0. With a
  // resolve the samples themselves are not stored, as only the resolved image is read.
  VkAttachmentReference2 color_reference =
      reference(add_attachment(kColor, samples, true, !resolve,
                               resolve ? kColorLayout : kReadLayout, color.view),
                kColorLayout, VK_IMAGE_ASPECT_COLOR_BIT);
  // Stays zeroed with one sample, and the subpass then does not point at it.
  VkAttachmentReference2 resolve_reference{};
  if (resolve) {
    resolve_reference = reference(
        add_attachment(kColor, VK_SAMPLE_COUNT_1_BIT, false, true, kReadLayout, readable.view),
        kColorLayout, VK_IMAGE_ASPECT_COLOR_BIT);
  }
  VkAttachmentReference2 depth_reference{}, depth_resolve_reference{};
  // Remembered for the clear value further down, because the index depends on the resolve: 1
  // without it, 2 with it.
  uint32_t depth_attachment = 0;
  // Depth resolve exists only as an extension of VkSubpassDescription2, which is why this render
  // pass uses the "2" structures throughout.
  VkSubpassDescriptionDepthStencilResolve depth_resolve =
      Make<VkSubpassDescriptionDepthStencilResolve>(
          VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_DEPTH_STENCIL_RESOLVE);
  if (target.depth) {
    // As with colour, stored and left ready for the copy only when there is no resolve target to
    // read instead.
    depth_attachment = add_attachment(kDepth, samples, true, !resolve,
                                      resolve ? kDepthLayout : kReadLayout, depth.view);
    depth_reference = reference(depth_attachment, kDepthLayout, VK_IMAGE_ASPECT_DEPTH_BIT);
    if (resolve) {
      depth_resolve_reference = reference(add_attachment(kDepth, VK_SAMPLE_COUNT_1_BIT, false, true,
                                                         kReadLayout, readable_depth.view),
                                          kDepthLayout, VK_IMAGE_ASPECT_DEPTH_BIT);
      // Takes one sample's value and does not average: depths of 0.25, 0.5, 0.75 and 1.0 in a
      // pixel read back as 0.25. The result is thus a depth that a fragment wrote or the clear
      // value.
      depth_resolve.depthResolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
      // D32_SFLOAT has no stencil part, so this mode has nothing to act on.
      depth_resolve.stencilResolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
      depth_resolve.pDepthStencilResolveAttachment = &depth_resolve_reference;
    }
  }
  VkSubpassDescription2 subpass =
      Make<VkSubpassDescription2>(VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_2);
  // Chained only when there is a depth resolve target. The structures pointed to are locals that
  // have to live until vkCreateRenderPass2.
  subpass.pNext = target.depth && resolve ? &depth_resolve : nullptr;
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &color_reference;
  subpass.pResolveAttachments = resolve ? &resolve_reference : nullptr;
  subpass.pDepthStencilAttachment = target.depth ? &depth_reference : nullptr;
  // Makes the attachment writes, resolves included, and the final layout transition complete
  // before the copies that follow the pass. Without it the copies could read images still being
  // written.
  VkSubpassDependency2 dependency =
      Make<VkSubpassDependency2>(VK_STRUCTURE_TYPE_SUBPASS_DEPENDENCY_2);
  dependency.srcSubpass = 0;
  dependency.dstSubpass = VK_SUBPASS_EXTERNAL;
  dependency.srcStageMask =
      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  dependency.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
  dependency.srcAccessMask =
      VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  dependency.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  VkRenderPassCreateInfo2 pass_info =
      Make<VkRenderPassCreateInfo2>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO_2);
  pass_info.attachmentCount = uint32_t(attachments.size());
  pass_info.pAttachments = attachments.data();
  pass_info.subpassCount = 1;
  pass_info.pSubpasses = &subpass;
  pass_info.dependencyCount = 1;
  pass_info.pDependencies = &dependency;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  vkCreateRenderPass2(device_, &pass_info, nullptr, &render_pass);
  VkFramebufferCreateInfo framebuffer_info =
      Make<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
  framebuffer_info.renderPass = render_pass;
  // Between one and four views, in the order in which the attachments were added.
  framebuffer_info.attachmentCount = uint32_t(views.size());
  framebuffer_info.pAttachments = views.data();
  framebuffer_info.width = kWidth;
  framebuffer_info.height = kHeight;
  framebuffer_info.layers = 1;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  vkCreateFramebuffer(device_, &framebuffer_info, nullptr, &framebuffer);

  // Pipeline.
  VkShaderModule modules[2] = {MakeModule(vertex), MakeModule(pixel)};
  VkPipelineShaderStageCreateInfo stages[2] = {};
  // Index 0 is the vertex stage, index 1 the fragment stage.
  for (int i = 0; i < 2; ++i) {
    stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[i].stage = i ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
    stages[i].module = modules[i];
    stages[i].pName = "main";
  }
  VkPipelineVertexInputStateCreateInfo vertex_input = Make<VkPipelineVertexInputStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  VkPipelineInputAssemblyStateCreateInfo input_assembly =
      Make<VkPipelineInputAssemblyStateCreateInfo>(
          VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  // Fixed to a list: the harness's triangle_strip setting is not read here, nor is additive_blend
  // for the blend state below.
  input_assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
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
  rasterization.cullMode = VK_CULL_MODE_NONE;
  rasterization.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample = Make<VkPipelineMultisampleStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  // Has to equal the sample count of the colour and depth attachments, which were made with the
  // same `samples`.
  multisample.rasterizationSamples = samples;
  VkPipelineDepthStencilStateCreateInfo depth_state = Make<VkPipelineDepthStencilStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  // Vulkan writes depth only while the depth test is enabled, so the test is on with a comparison
  // that passes every fragment.
  depth_state.depthTestEnable = VK_TRUE;
  depth_state.depthWriteEnable = VK_TRUE;
  depth_state.depthCompareOp = VK_COMPARE_OP_ALWAYS;
  VkPipelineColorBlendAttachmentState blend_attachment{};
  // Writes all four channels. Blending stays off from the zero initialisation, so a fragment's
  // output replaces what is in the target.
  blend_attachment.colorWriteMask = 0xF;
  VkPipelineColorBlendStateCreateInfo blend = Make<VkPipelineColorBlendStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  blend.attachmentCount = 1;
  blend.pAttachments = &blend_attachment;
  // Sets pipeline_layout_, read just below, and the set layouts that the descriptor allocation
  // uses, so it must come before both.
  bool ok = UseLayoutFor({&vertex, &pixel}, error);
  VkGraphicsPipelineCreateInfo info =
      Make<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &input_assembly;
  info.pViewportState = &viewport_state;
  info.pRasterizationState = &rasterization;
  info.pMultisampleState = &multisample;
  // Null without depth, to go with a subpass that has no depth attachment.
  info.pDepthStencilState = target.depth ? &depth_state : nullptr;
  info.pColorBlendState = &blend;
  info.layout = pipeline_layout_;
  info.renderPass = render_pass;
  VkPipeline pipeline = VK_NULL_HANDLE;
  ok = ok && Check(vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline),
                   "vkCreateGraphicsPipelines", error);
  // No longer needed once pipeline creation has returned, whatever its result.
  for (VkShaderModule module : modules)
    vkDestroyShaderModule(device_, module, nullptr);

  Buffer color_readback, depth_readback;
  if (ok) {
    // Four floats per colour pixel and one per depth pixel: 4 x 4 x 16 = 256 bytes and 4 x 4 x 4 =
    // 64 bytes. The depth buffer is made even when no depth is drawn.
    ok = MakeBuffer(kWidth * kHeight * 16, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &color_readback) &&
         MakeBuffer(kWidth * kHeight * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &depth_readback);
    if (!ok) *error = "buffer allocation failed";
  }
  VkDescriptorSet sets[4];
  if (ok) {
    // Clears the whole buffer first, because these buffers are shared between draws and would
    // otherwise keep old values past the new data. Data longer than the buffer is cut off: 20
    // bytes into a 64-byte buffer leave 44 zero bytes, while 80 bytes copy only the first 64.
    auto upload = [&](Buffer& buffer, const void* data, size_t size) {
      std::memset(buffer.mapped, 0, size_t(buffer.size));
      // No constants of a kind come as an empty array, without storage.
      if (size > 0) std::memcpy(buffer.mapped, data, std::min(size, size_t(buffer.size)));
    };
    // The index in uniforms_ is the binding number in set 1, which the descriptor loop below
    // relies on. Vector sizes count elements, hence the factor of 4 for floats and words.
    upload(uniforms_[0], constants.system.data(), constants.system.size());
    upload(uniforms_[1], constants.vertex_float.data(), constants.vertex_float.size() * 4);
    upload(uniforms_[2], constants.pixel_float.data(), constants.pixel_float.size() * 4);
    upload(uniforms_[3], constants.bool_loop.data(), sizeof(constants.bool_loop));
    upload(uniforms_[4], constants.fetch.data(), sizeof(constants.fetch));
    upload(shared_memory_, constants.shared_memory.data(), constants.shared_memory.size() * 4);
    // Returns every set allocated from the pool, so no earlier work that uses them may still be
    // running, and sets from a previous draw are invalid from here on.
    vkResetDescriptorPool(device_, descriptor_pool_, 0);
    VkDescriptorSetAllocateInfo allocate =
        Make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocate.descriptorPool = descriptor_pool_;
    allocate.descriptorSetCount = 4;
    // Four layouts for sets 0 to 3, in the order in which the pipeline layout is bound below.
    allocate.pSetLayouts = set_layouts_;
    ok = Check(vkAllocateDescriptorSets(device_, &allocate, sets), "vkAllocateDescriptorSets",
               error);
  }
  if (ok) {
    // One storage buffer and five uniform buffers. The writes hold pointers into `infos`, so both
    // arrays must stay in place until the update call.
    VkDescriptorBufferInfo infos[6];
    VkWriteDescriptorSet writes[6];
    infos[0] = {shared_memory_.buffer, 0, VK_WHOLE_SIZE};
    writes[0] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, sets[0],   0,      0, 1,
                 VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,      nullptr, &infos[0], nullptr};
    // Uniform buffer i goes to binding i of set 1 and uses entry 1 + i, as entry 0 holds the guest
    // memory.
    for (uint32_t i = 0; i < 5; ++i) {
      infos[1 + i] = {uniforms_[i].buffer, 0, VK_WHOLE_SIZE};
      writes[1 + i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, sets[1],       i,      0, 1,
                       VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,      nullptr, &infos[1 + i], nullptr};
    }
    // Done before the sets are bound in the command buffer, which a later update would invalidate.
    vkUpdateDescriptorSets(device_, 6, writes, 0, nullptr);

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
    // Indexed by attachment, with room for the largest case of four. Entries for resolve targets
    // are ignored, since those attachments do not load with a clear.
    VkClearValue clear_values[4] = {};
    // Four floats, 16 bytes, for attachment 0, the colour target.
    std::memcpy(clear_values[0].color.float32, clear.data(), 16);
    // The stencil value 0 is only a filler for a format without stencil.
    if (target.depth) clear_values[depth_attachment].depthStencil = {target.depth_clear, 0};
    VkRenderPassBeginInfo pass =
        Make<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    pass.renderPass = render_pass;
    pass.framebuffer = framebuffer;
    pass.renderArea = {{0, 0}, {kWidth, kHeight}};
    pass.clearValueCount = uint32_t(attachments.size());
    pass.pClearValues = clear_values;
    vkCmdBeginRenderPass(command_buffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    vkCmdBindDescriptorSets(command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout_, 0, 4,
                            sets, 0, nullptr);
    vkCmdDraw(command_buffer, constants.vertex_count, 1, 0, 0);
    vkCmdEndRenderPass(command_buffer);
    // The zero row length and image height mean tightly packed rows: 4 pixels of 16 bytes make 64
    // bytes per row, so the result can be copied out in one piece.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {kWidth, kHeight, 1};
    // Recorded after the render pass, since image copies are not allowed inside one. The layout
    // named is the final layout the attachment was given.
    vkCmdCopyImageToBuffer(command_buffer, readable.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           color_readback.buffer, 1, &copy);
    if (target.depth) {
      // The same region, now of the depth aspect, which for D32_SFLOAT gives one 32-bit float per
      // pixel.
      copy.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
      vkCmdCopyImageToBuffer(command_buffer, readable_depth.image,
                             VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, depth_readback.buffer, 1, &copy);
    }
    // Makes the copied pixels visible to the host. Shader writes are included so that what the
    // shaders store in the guest memory buffer can be read by the host as well.
    VkMemoryBarrier barrier = Make<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    // The source covers all commands because the writes come from both the shader stages and the
    // copies.
    vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
    vkEndCommandBuffer(command_buffer);
    // The readback below needs the device's work to be complete when this returns.
    ok = Submit(command_buffer, error);
    vkFreeCommandBuffers(device_, command_pool_, 1, &command_buffer);
  }
  if (ok) {
    // Row-major from the tight copy, so pixel (x, y) is at y * kWidth + x: (1, 2) is element 9.
    pixels->color.resize(kWidth * kHeight);
    std::memcpy(pixels->color.data(), color_readback.mapped, kWidth * kHeight * 16);
    // Emptied even when no depth was drawn, so that a reused TargetPixels does not keep the depth
    // of an earlier draw.
    pixels->depth.clear();
    if (target.depth) {
      pixels->depth.resize(kWidth * kHeight);
      std::memcpy(pixels->depth.data(), depth_readback.mapped, kWidth * kHeight * 4);
    }
  }

  // From here on the releases serve success and failure alike; after an early failure the readback
  // buffers are still in their initial state.
  FreeBuffer(color_readback);
  FreeBuffer(depth_readback);
  if (pipeline) vkDestroyPipeline(device_, pipeline, nullptr);
  vkDestroyFramebuffer(device_, framebuffer, nullptr);
  vkDestroyRenderPass(device_, render_pass, nullptr);
  // Covers just the images this call made, one to four of them. The view goes before its image,
  // and the memory last, once no image is bound to it.
  for (Image& image : images) {
    vkDestroyImageView(device_, image.view, nullptr);
    vkDestroyImage(device_, image.image, nullptr);
    vkFreeMemory(device_, image.memory, nullptr);
  }
  return ok;
}

}  // namespace duv::graphics::test
