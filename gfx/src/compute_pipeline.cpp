// Compute pipelines of declared variables: the caller names each resource
// with its binding in set 0, as for a graphics pipeline, so sampled images,
// storage images and samplers can be bound besides buffers.
#include "gfx/device.h"

namespace gfx {

std::unique_ptr<Pipeline> Device::CreateDeclaredComputePipeline(const ComputePipelineDesc& desc) {
  std::unique_ptr<Pipeline> pipeline(new Pipeline(*this));
  pipeline->name_ = desc.name;
  pipeline->bind_point_ = VK_PIPELINE_BIND_POINT_COMPUTE;
  pipeline->status_ = PipelineStatus::Failed;
  std::vector<PipelineVariable> variables = desc.variables;
  for (PipelineVariable& v : variables)
    v.stages = SHADER_TYPE_COMPUTE;
  pipeline->signature_ =
      MakeSignature(desc.name, variables, {}, VK_PIPELINE_BIND_POINT_COMPUTE, false);
  if (!pipeline->signature_) return nullptr;

  VkComputePipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = desc.shader->Handle();
  info.stage.pName = desc.shader->EntryPoint().c_str();
  info.layout = pipeline->Layout();
  const VkResult result =
      vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline->pipeline_);
  NoteResult(result);
  if (result != VK_SUCCESS) return nullptr;
  pipeline->status_ = PipelineStatus::Ready;
  return pipeline;
}

}  // namespace gfx
