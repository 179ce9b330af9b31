// The harness's texture sets: the pipeline layout a pair of translated
// modules needs for their texture and sampler variables (read from the
// modules' decorations), and the images and samplers of a draw.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gpu_harness.h"

namespace duv::graphics::test {

namespace {

// Reads which bindings SPIR-V modules use in descriptor sets 2 and 3, builds a pipeline layout to
// match, and fills those sets with images and samplers for a draw. UseLayoutFor records the
// descriptor types in texture_set_bindings_, and PrepareDrawSets later walks that record to decide
// what to create, so the layout has to match the modules before a draw is prepared.
// PrepareDrawSets records the uploads into the caller's command buffer and collects the new
// handles in a DrawTextures, which FreeDrawTextures destroys. The functions that can fail return
// false and put a message in *error.
template <class T>
T Make(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

// The texture set (2 or 3) variables of a module: binding -> descriptor type.
bool ReflectTextureSets(const std::vector<uint32_t>& words,
                        std::map<uint32_t, VkDescriptorType> (&sets)[2], std::string* error) {
  constexpr uint32_t kOpTypeImage = 25, kOpTypeSampler = 26, kOpTypePointer = 32, kOpVariable = 59,
                     kOpDecorate = 71;
  constexpr uint32_t kDecorationBinding = 33, kDecorationDescriptorSet = 34;
  std::map<uint32_t, uint32_t> set_of, binding_of, pointee_of, variable_type;
  std::map<uint32_t, uint32_t> type_opcode;
  // A SPIR-V module opens with a five-word header, so the instructions start at word 5.
  for (size_t i = 5; i < words.size();) {
    // The first word of an instruction packs its length in words above its opcode: 0x0004003B is
    // four words of opcode 59, a variable.
    uint32_t count = words[i] >> 16, opcode = words[i] & 0xFFFF;
    // A zero length would keep the loop in place forever, and a length past the end would read
    // outside the vector. Either one ends the scan, keeping what was gathered so far.
    if (!count || i + count > words.size()) break;
    const uint32_t* w = &words[i];
    if (opcode == kOpDecorate && count >= 4) {
      if (w[2] == kDecorationDescriptorSet) set_of[w[1]] = w[3];
      if (w[2] == kDecorationBinding) binding_of[w[1]] = w[3];
    } else if (opcode == kOpTypeImage || opcode == kOpTypeSampler) {
      type_opcode[w[1]] = opcode;
    } else if (opcode == kOpTypePointer && count >= 4) {
      pointee_of[w[1]] = w[3];
    } else if (opcode == kOpVariable && count >= 4) {
      // A variable names its result type first and its own id second, so the id is w[2], unlike
      // the type instructions, where it is w[1].
      variable_type[w[2]] = w[1];
    }
    i += count;
  }
  // Resolved only after the scan, because SPIR-V places decorations ahead of the types and
  // variables they refer to.
  for (const auto& [variable, set] : set_of) {
    if (set != 2 && set != 3) continue;
    auto binding = binding_of.find(variable);
    auto pointer = variable_type.find(variable);
    if (binding == binding_of.end() || pointer == variable_type.end()) {
      *error = "a texture set variable without a binding";
      return false;
    }
    // Follows variable to pointer type to pointee to the opcode that declared the pointee.
    uint32_t opcode = type_opcode[pointee_of[pointer->second]];
    VkDescriptorType type =
        opcode == kOpTypeSampler ? VK_DESCRIPTOR_TYPE_SAMPLER : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    // Index 0 stands for set 2 and index 1 for set 3. The maps are shared by all modules of a
    // call, and emplace keeps an existing entry, so two stages may use the same binding as long as
    // their types agree.
    auto [it, inserted] = sets[set - 2].emplace(binding->second, type);
    if (!inserted && it->second != type) {
      *error = "binding " + std::to_string(binding->second) + " of set " + std::to_string(set) +
               " is a texture in one stage and a sampler in another";
      return false;
    }
  }
  return true;
}

// Bytes per texel: 16 for four 32-bit floats and 4 for anything else, so a format of another size
// needs its own case here before a texture uses it.
uint32_t TexelSize(VkFormat format) {
  return format == VK_FORMAT_R32G32B32A32_SFLOAT ? 16 : 4;
}

}  // namespace

// All modules are reflected before any Vulkan object is touched, so a reflection error leaves the
// current layout in place. A later error leaves pipeline_layout_ null.
bool GpuHarness::UseLayoutFor(const std::vector<const std::vector<uint32_t>*>& modules,
                              std::string* error) {
  std::map<uint32_t, VkDescriptorType> sets[2];
  for (const std::vector<uint32_t>* words : modules) {
    if (!ReflectTextureSets(*words, sets, error)) return false;
  }
  vkDestroyPipelineLayout(device_, pipeline_layout_, nullptr);
  pipeline_layout_ = VK_NULL_HANDLE;
  for (uint32_t k = 0; k < 2; ++k) {
    vkDestroyDescriptorSetLayout(device_, set_layouts_[2 + k], nullptr);
    // Cleared at once so that an early return does not leave a destroyed handle behind.
    set_layouts_[2 + k] = VK_NULL_HANDLE;
    texture_set_bindings_[k].clear();
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (const auto& [binding, type] : sets[k]) {
      // The map iterates in ascending order, so the count accepted so far is the next binding
      // expected. With bindings 0, 1 and 3, the count is 2 when 3 arrives, which is an error.
      // PrepareDrawSets relies on this, as it uses the vector index as the binding number.
      if (binding != texture_set_bindings_[k].size()) {
        *error =
            "set " + std::to_string(2 + k) + " has a gap before binding " + std::to_string(binding);
        return false;
      }
      texture_set_bindings_[k].push_back(type);
      bindings.push_back({binding, type, 1, VK_SHADER_STAGE_ALL, nullptr});
    }
    VkDescriptorSetLayoutCreateInfo set_info =
        Make<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    // A set without variables still gets a layout, with zero bindings, because the pipeline layout
    // below names four sets.
    set_info.bindingCount = uint32_t(bindings.size());
    set_info.pBindings = bindings.data();
    if (vkCreateDescriptorSetLayout(device_, &set_info, nullptr, &set_layouts_[2 + k]) !=
        VK_SUCCESS) {
      *error = "vkCreateDescriptorSetLayout failed";
      return false;
    }
  }
  VkPipelineLayoutCreateInfo layout_info =
      Make<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  // Sets 0 and 1 are not built here; their layouts must already be in set_layouts_.
  layout_info.setLayoutCount = 4;
  layout_info.pSetLayouts = set_layouts_;
  if (vkCreatePipelineLayout(device_, &layout_info, nullptr, &pipeline_layout_) != VK_SUCCESS) {
    *error = "vkCreatePipelineLayout failed";
    return false;
  }
  return true;
}

// Allocates all four sets but writes only sets[2] and sets[3]. The command buffer must be
// recording outside a render pass, since image copies are not allowed inside one. On failure,
// textures holds the objects created up to that point, so the caller still has to release them.
bool GpuHarness::PrepareDrawSets(const DrawConstants& constants, VkCommandBuffer command_buffer,
                                 VkDescriptorSet* sets, DrawTextures* textures,
                                 std::string* error) {
  // Returns every set of the pool at once, so sets from an earlier call become invalid and must no
  // longer be in use by the GPU.
  vkResetDescriptorPool(device_, descriptor_pool_, 0);
  VkDescriptorSetAllocateInfo allocate =
      Make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  allocate.descriptorPool = descriptor_pool_;
  allocate.descriptorSetCount = 4;
  allocate.pSetLayouts = set_layouts_;
  if (vkAllocateDescriptorSets(device_, &allocate, sets) != VK_SUCCESS) {
    *error = "vkAllocateDescriptorSets failed";
    return false;
  }

  // The staging buffer holds every texture's texels one after another.
  VkDeviceSize staging_size = 0;
  const TestTextureSet* texture_sets[2] = {&constants.vertex_textures, &constants.pixel_textures};
  for (const TestTextureSet* set : texture_sets) {
    for (const TestTexture& texture : set->textures)
      staging_size += texture.texels.size();
  }
  // Vulkan does not allow a buffer of size zero, so a draw without texels gets no staging buffer.
  if (staging_size &&
      !MakeBuffer(staging_size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &textures->staging)) {
    *error = "buffer allocation failed";
    return false;
  }
  VkDeviceSize staging_offset = 0;

  for (uint32_t k = 0; k < 2; ++k) {
    const TestTextureSet& set = *texture_sets[k];
    const std::vector<VkDescriptorType>& layout = texture_set_bindings_[k];
    // Textures take the first bindings and samplers follow: with two textures, binding 2 is
    // sampler 0.
    uint32_t texture_count = uint32_t(set.textures.size());
    for (uint32_t binding = 0; binding < layout.size(); ++binding) {
      VkDescriptorImageInfo image_info{};
      if (layout[binding] == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE) {
        if (binding >= texture_count) {
          *error = "no texture for binding " + std::to_string(binding) + " of set " +
                   std::to_string(2 + k);
          return false;
        }
        const TestTexture& texture = set.textures[binding];
        bool is_3d = texture.view_type == VK_IMAGE_VIEW_TYPE_3D;
        bool is_cube = texture.view_type == VK_IMAGE_VIEW_TYPE_CUBE;
        VkImageCreateInfo info = Make<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
        info.flags = is_cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
        info.imageType = is_3d ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
        info.format = texture.format;
        info.extent = {texture.width, texture.height, is_3d ? texture.depth : 1};
        info.mipLevels = texture.levels;
        // The depth field doubles as the layer count for anything but a 3D image, so a cube
        // carries its six faces there.
        info.arrayLayers = is_3d ? 1 : texture.depth;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        VkImage image = VK_NULL_HANDLE;
        if (vkCreateImage(device_, &info, nullptr, &image) != VK_SUCCESS) {
          *error = "vkCreateImage failed";
          return false;
        }
        // Stored right after creation, so a failure further down does not lose the handle.
        textures->images.push_back(image);
        VkMemoryRequirements requirements;
        vkGetImageMemoryRequirements(device_, image, &requirements);
        VkMemoryAllocateInfo memory_info =
            Make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        memory_info.allocationSize = requirements.size;
        memory_info.memoryTypeIndex =
            MemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        VkDeviceMemory memory = VK_NULL_HANDLE;
        if (vkAllocateMemory(device_, &memory_info, nullptr, &memory) != VK_SUCCESS) {
          *error = "vkAllocateMemory failed";
          return false;
        }
        textures->memories.push_back(memory);
        vkBindImageMemory(device_, image, memory, 0);

        // Upload: every level from the staging buffer.
        VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, texture.levels, 0,
                                      info.arrayLayers};
        VkImageMemoryBarrier barrier =
            Make<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = image;
        barrier.subresourceRange = range;
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        // An undefined old layout lets the driver discard the contents, which is fine for a new
        // image.
        barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                             VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                             &barrier);
        // This copy happens now, but the GPU reads the buffer only when the commands run, so the
        // staging buffer must outlive their execution.
        std::memcpy(static_cast<uint8_t*>(textures->staging.mapped) + staging_offset,
                    texture.texels.data(), texture.texels.size());
        VkDeviceSize level_offset = staging_offset;
        for (uint32_t level = 0; level < texture.levels; ++level) {
          // Each level halves the size and stops at 1: an 8x2 texture with four levels goes 8x2,
          // 4x1, 2x1, 1x1.
          uint32_t w = std::max(texture.width >> level, 1u);
          uint32_t h = std::max(texture.height >> level, 1u);
          uint32_t d = is_3d ? std::max(texture.depth >> level, 1u) : 1;
          // The cast makes the product 64-bit. A 4x4 cube level with 4-byte texels takes 4 * 4 * 1
          // * 6 * 4 = 384 bytes.
          VkDeviceSize level_size =
              VkDeviceSize(w) * h * d * info.arrayLayers * TexelSize(texture.format);
          // Texels are packed level by level, with all layers of a level together. An 8x8 texture
          // of 4-byte texels with two levels needs 256 + 64 = 320 bytes; with 300, level 1 fails
          // here.
          if (level_offset + level_size - staging_offset > texture.texels.size()) {
            *error = "too few texels for texture " + std::to_string(binding);
            return false;
          }
          VkBufferImageCopy copy{};
          copy.bufferOffset = level_offset;
          copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, info.arrayLayers};
          copy.imageExtent = {w, h, d};
          vkCmdCopyBufferToImage(command_buffer, textures->staging.buffer, image,
                                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
          level_offset += level_size;
        }
        // Advances by the whole texel array, matching the sum that sized the buffer, even if the
        // levels used less of it.
        staging_offset += texture.texels.size();
        // The same barrier, reused: it makes the copied texels visible to shader reads and moves
        // the image to the layout named in the descriptor.
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1,
                             &barrier);

        VkImageViewCreateInfo view_info =
            Make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        view_info.image = image;
        view_info.viewType = texture.view_type;
        view_info.format = texture.format;
        view_info.subresourceRange = range;
        VkImageView view = VK_NULL_HANDLE;
        if (vkCreateImageView(device_, &view_info, nullptr, &view) != VK_SUCCESS) {
          *error = "vkCreateImageView failed";
          return false;
        }
        textures->views.push_back(view);
        image_info.imageView = view;
        image_info.imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
      } else {
        // The first test also keeps the unsigned subtraction from wrapping when a sampler sits at
        // a binding that belongs to a texture.
        if (binding < texture_count || binding - texture_count >= set.samplers.size()) {
          *error = "no sampler for binding " + std::to_string(binding) + " of set " +
                   std::to_string(2 + k);
          return false;
        }
        const TestSampler& sampler = set.samplers[binding - texture_count];
        VkSamplerCreateInfo info = Make<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
        info.magFilter = sampler.mag_filter;
        info.minFilter = sampler.min_filter;
        info.mipmapMode = sampler.mip_mode;
        info.addressModeU = info.addressModeV = info.addressModeW =
            VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        // Left at zero, maxLod would hold sampling at the base level.
        info.maxLod = VK_LOD_CLAMP_NONE;
        VkSampler handle = VK_NULL_HANDLE;
        if (vkCreateSampler(device_, &info, nullptr, &handle) != VK_SUCCESS) {
          *error = "vkCreateSampler failed";
          return false;
        }
        textures->samplers.push_back(handle);
        image_info.sampler = handle;
      }
      VkWriteDescriptorSet write =
          Make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      write.dstSet = sets[2 + k];
      write.dstBinding = binding;
      write.descriptorCount = 1;
      write.descriptorType = layout[binding];
      write.pImageInfo = &image_info;
      // The descriptor is written during the call, so image_info need not outlive this iteration.
      vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
    }
  }
  return true;
}

// Views go before their images, and images before the memory bound to them. The GPU must have
// finished the commands that use these objects.
void GpuHarness::FreeDrawTextures(DrawTextures& textures) {
  for (VkSampler sampler : textures.samplers)
    vkDestroySampler(device_, sampler, nullptr);
  for (VkImageView view : textures.views)
    vkDestroyImageView(device_, view, nullptr);
  for (VkImage image : textures.images)
    vkDestroyImage(device_, image, nullptr);
  for (VkDeviceMemory memory : textures.memories)
    vkFreeMemory(device_, memory, nullptr);
  FreeBuffer(textures.staging);
  // Drops the destroyed handles so that a repeated call does not destroy them again.
  textures = {};
}

}  // namespace duv::graphics::test
