// Compute pipelines of declared variables: the caller names each resource
// with its binding in set 0, as for a graphics pipeline, so sampled images,
// storage images and samplers can be bound besides buffers.
#include <algorithm>

#include "gfx/device.h"

namespace gfx {
namespace {

VkDescriptorType DescriptorType(ResourceKind kind) {
  switch (kind) {
    case ResourceKind::UniformBuffer:
      return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case ResourceKind::SampledTexture:
      return VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    case ResourceKind::SeparateImage:
      return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case ResourceKind::StorageBuffer:
      return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case ResourceKind::StorageImage:
      return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case ResourceKind::Sampler:
      return VK_DESCRIPTOR_TYPE_SAMPLER;
  }
  return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
}

}  // namespace

std::unique_ptr<Pipeline> Device::CreateDeclaredComputePipeline(const ComputePipelineDesc& desc) {
  std::unique_ptr<Pipeline> pipeline(new Pipeline(*this));
  pipeline->name_ = desc.name;
  pipeline->bind_point_ = VK_PIPELINE_BIND_POINT_COMPUTE;
  pipeline->status_ = PipelineStatus::Failed;
  pipeline->variables_ = desc.variables;
  pipeline->statics_.resize(desc.variables.size());

  std::vector<VkDescriptorSetLayoutBinding> bindings;
  // Reserved whole: the layout bindings point into it.
  pipeline->immutable_samplers_.reserve(desc.variables.size());
  uint32_t descriptors = 0;
  for (PipelineVariable& v : pipeline->variables_) {
    v.stages = SHADER_TYPE_COMPUTE;
    VkDescriptorSetLayoutBinding b{};
    b.binding = v.binding;
    b.descriptorType = DescriptorType(v.kind);
    b.descriptorCount = std::max(1u, v.array_size);
    b.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    const bool needs_sampler = v.kind == ResourceKind::SampledTexture;
    if (needs_sampler && !v.immutable_sampler) return nullptr;
    if (v.immutable_sampler &&
        (v.kind == ResourceKind::SampledTexture || v.kind == ResourceKind::Sampler)) {
      const VkSamplerCreateInfo info = ToVk(*v.immutable_sampler);
      VkSampler sampler;
      if (vkCreateSampler(device_, &info, nullptr, &sampler) != VK_SUCCESS) return nullptr;
      pipeline->immutable_samplers_.push_back(sampler);
      b.descriptorCount = 1;
      b.pImmutableSamplers = &pipeline->immutable_samplers_.back();
    }
    descriptors += b.descriptorCount;
    bindings.push_back(b);
  }
  pipeline->push_descriptors_ = descriptors <= max_push_descriptors_;

  VkDescriptorSetLayoutCreateInfo set_info{};
  set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  set_info.flags =
      pipeline->push_descriptors_ ? VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR : 0;
  set_info.bindingCount = static_cast<uint32_t>(bindings.size());
  set_info.pBindings = bindings.data();
  if (vkCreateDescriptorSetLayout(device_, &set_info, nullptr, &pipeline->set_layout_) !=
      VK_SUCCESS) {
    return nullptr;
  }
  VkPipelineLayoutCreateInfo layout_info{};
  layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &pipeline->set_layout_;
  if (vkCreatePipelineLayout(device_, &layout_info, nullptr, &pipeline->layout_) != VK_SUCCESS) {
    return nullptr;
  }

  VkComputePipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = desc.shader->Handle();
  info.stage.pName = desc.shader->EntryPoint().c_str();
  info.layout = pipeline->layout_;
  const VkResult result =
      vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline->pipeline_);
  NoteResult(result);
  if (result != VK_SUCCESS) return nullptr;
  pipeline->status_ = PipelineStatus::Ready;
  return pipeline;
}

}  // namespace gfx
