// The harness's draw of the interlocked render-target path: a render pass
// without attachments, the guest's render-target memory in a storage buffer
// that the pixel shader reads and writes, read back after the draw.
#include <cstring>
#include <string>
#include <vector>

#include "gpu_harness.h"

namespace duv::graphics::test {

namespace {

// Value-initialising zeroes pNext, flags and every field the caller leaves alone. The caller has
// to pass the sType that belongs to T, since nothing here ties the two together.
template <typename T>
T Make(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

// Touches *error only on failure, so an earlier message survives a success. A result of -3 from
// "vkCreateRenderPass" would read "vkCreateRenderPass failed: -3".
bool Check(VkResult result, const char* what, std::string* error) {
  if (result == VK_SUCCESS) return true;
  *error = std::string(what) + " failed: " + std::to_string(int(result));
  return false;
}

}  // namespace

// Makes its render pass, framebuffer, pipeline and memory buffer for this one call. The two checks
// at the top return directly because nothing exists yet; later failures clear `ok` instead, so
// that control still reaches the releases at the end.
bool GpuHarness::DrawEdram(const std::vector<uint32_t>& vertex, const std::vector<uint32_t>& pixel,
                           const DrawConstants& constants, EdramDraw* draw, std::string* error) {
  // Any count other than 4 or 2 maps to the 1-sample bit here, so the check below has to test the
  // number as well as the bit: 3 would otherwise pass as 1.
  VkSampleCountFlagBits samples = draw->samples == 4   ? VK_SAMPLE_COUNT_4_BIT
                                  : draw->samples == 2 ? VK_SAMPLE_COUNT_2_BIT
                                                       : VK_SAMPLE_COUNT_1_BIT;
  if ((draw->samples != 1 && draw->samples != 2 && draw->samples != 4) ||
      !(no_attachment_sample_counts_ & samples)) {
    *error = std::to_string(draw->samples) + " samples are not offered by the device";
    return false;
  }
  // Vulkan does not allow a buffer of size zero, so an empty vector cannot become the storage
  // buffer.
  if (draw->edram.empty()) {
    *error = "no render-target memory";
    return false;
  }

  // The attachment counts stay zero: the pixel shader's results go to the storage buffer, not to a
  // colour or depth target.
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  VkRenderPassCreateInfo pass_info =
      Make<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  pass_info.subpassCount = 1;
  pass_info.pSubpasses = &subpass;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  vkCreateRenderPass(device_, &pass_info, nullptr, &render_pass);
  VkFramebufferCreateInfo framebuffer_info =
      Make<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
  // With no attachment to take a size from, these extents alone bound the area that can be
  // rendered.
  framebuffer_info.renderPass = render_pass;
  framebuffer_info.width = draw->width;
  framebuffer_info.height = draw->height;
  framebuffer_info.layers = 1;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  vkCreateFramebuffer(device_, &framebuffer_info, nullptr, &framebuffer);

  VkShaderModule modules[2] = {MakeModule(vertex), MakeModule(pixel)};
  // Index 0 is the vertex stage and index 1 the fragment stage, in the order of `modules`.
  VkPipelineShaderStageCreateInfo stages[2] = {};
  for (int i = 0; i < 2; ++i) {
    stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[i].stage = i ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
    stages[i].module = modules[i];
    stages[i].pName = "main";
  }
  // Left empty because the draw binds no vertex buffers; the vertex shader has to get its data
  // through the descriptor sets.
  VkPipelineVertexInputStateCreateInfo vertex_input = Make<VkPipelineVertexInputStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  VkPipelineInputAssemblyStateCreateInfo input_assembly =
      Make<VkPipelineInputAssemblyStateCreateInfo>(
          VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  input_assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  // Sized from the draw and not from kWidth and kHeight, which do not apply to this path.
  VkViewport viewport{0, 0, float(draw->width), float(draw->height), 0, 1};
  VkRect2D scissor{{0, 0}, {draw->width, draw->height}};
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
  rasterization.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rasterization.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample = Make<VkPipelineMultisampleStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  // Without attachments this is what sets the number of samples per pixel.
  multisample.rasterizationSamples = samples;
  // Zero blend attachments, to match the subpass's zero colour attachments.
  VkPipelineColorBlendStateCreateInfo blend = Make<VkPipelineColorBlendStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  // Has to come before pipeline_layout_ is read into `info` below, because it makes the layout
  // these two modules need. The same layout serves to bind the sets later.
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
  info.pColorBlendState = &blend;
  info.layout = pipeline_layout_;
  info.renderPass = render_pass;
  VkPipeline pipeline = VK_NULL_HANDLE;
  ok = ok && Check(vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline),
                   "vkCreateGraphicsPipelines", error);
  // A pipeline does not need its modules once it is created, so they go here whether or not
  // creation succeeded.
  for (VkShaderModule module : modules)
    vkDestroyShaderModule(device_, module, nullptr);

  Buffer edram;
  if (ok) {
    // The vector counts 32-bit words and the buffer bytes: 256 words need 1024 bytes.
    ok = MakeBuffer(draw->edram.size() * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &edram);
    if (!ok) *error = "buffer allocation failed";
  }
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  DrawTextures textures;
  if (ok) {
    // Filled before the submission, so the first range starts from the caller's words.
    std::memcpy(edram.mapped, draw->edram.data(), draw->edram.size() * 4);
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
    // The command buffer must already be recording, since the texture uploads go into it, and no
    // render pass may be open, since copies are not allowed inside one.
    ok = PrepareDrawSets(constants, command_buffer, sets, &textures, error);
    if (ok) {
      // Needs the sets that PrepareDrawSets has just allocated.
      UploadConstants(constants, sets);
      // Set 0 binding 1 is this path's own binding, so it is written here. The write has to
      // precede the binding of the sets: changing an ordinary set after it is bound invalidates
      // the command buffer.
      VkDescriptorBufferInfo edram_info = {edram.buffer, 0, VK_WHOLE_SIZE};
      VkWriteDescriptorSet write = {
          VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, sets[0],     1,      0, 1,
          VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,      nullptr, &edram_info, nullptr};
      vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
      VkRenderPassBeginInfo pass =
          Make<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
      pass.renderPass = render_pass;
      pass.framebuffer = framebuffer;
      pass.renderArea = {{0, 0}, {draw->width, draw->height}};
      // Ranges run in vector order. With {0, 3} and {3, 3}, the second triangle sees the memory as
      // the first left it, because the barrier between them sits outside any render pass.
      for (const EdramDraw::Range& range : draw->ranges) {
        vkCmdBeginRenderPass(command_buffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBindPipeline(command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        vkCmdBindDescriptorSets(command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout_,
                                0, 4, sets, 0, nullptr);
        // The vertices come from the range, not from the vertex_count and first_vertex of
        // `constants`.
        vkCmdDraw(command_buffer, range.vertex_count, 1, range.first_vertex, 0);
        vkCmdEndRenderPass(command_buffer);
        // The next range reads what this one wrote.
        VkMemoryBarrier barrier = Make<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
        barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        // Host read is for the copy back after the last range; shader read and write are for a
        // following range.
        barrier.dstAccessMask =
            VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                             VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0,
                             1, &barrier, 0, nullptr, 0, nullptr);
      }
    }
    // Recording is ended even when preparing the sets failed; the buffer is then freed without
    // being submitted.
    vkEndCommandBuffer(command_buffer);
    if (ok) ok = Submit(command_buffer, error);
    // Freeing the command buffer and reading the mapped memory below both need the device to be
    // finished with the work by the time Submit returns.
    vkFreeCommandBuffers(device_, command_pool_, 1, &command_buffer);
  }
  // Same length as the upload. After a failure the caller's vector still holds the memory from
  // before the draw.
  if (ok) std::memcpy(draw->edram.data(), edram.mapped, draw->edram.size() * 4);

  // Reached on success and failure alike, so `textures`, `edram` and `pipeline` may still be in
  // their initial state here.
  FreeDrawTextures(textures);
  FreeBuffer(edram);
  if (pipeline) vkDestroyPipeline(device_, pipeline, nullptr);
  vkDestroyFramebuffer(device_, framebuffer, nullptr);
  vkDestroyRenderPass(device_, render_pass, nullptr);
  return ok;
}

}  // namespace duv::graphics::test
