/*
 * Creates graphics pipelines, the resource signatures that give them their layouts, pipeline
 * caches, and the bindings that hold resources for a signature's variables. CreateGraphicsPipeline
 * checks the description, takes or makes a signature, then runs CompileGraphics at once or on the
 * compile pool; the pipeline's atomic status carries the outcome between threads. Variables,
 * static resources and bound resources are parallel arrays, so one index, found by VariableIndex,
 * serves all three. Destructors pass most Vulkan handles to the device for release instead of
 * destroying them directly.
 */
#include <algorithm>
#include <chrono>

#include "compile_pool.h"
#include "gfx/device.h"

namespace gfx {
namespace {

// Translates bit by bit, dropping bits it does not know. Direct3D's hull and domain stages are
// Vulkan's tessellation control and evaluation stages.
VkShaderStageFlags ToVkStages(uint32_t stages) {
  VkShaderStageFlags flags = 0;
  if (stages & SHADER_TYPE_VERTEX) flags |= VK_SHADER_STAGE_VERTEX_BIT;
  if (stages & SHADER_TYPE_PIXEL) flags |= VK_SHADER_STAGE_FRAGMENT_BIT;
  if (stages & SHADER_TYPE_GEOMETRY) flags |= VK_SHADER_STAGE_GEOMETRY_BIT;
  if (stages & SHADER_TYPE_HULL) flags |= VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT;
  if (stages & SHADER_TYPE_DOMAIN) flags |= VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
  if (stages & SHADER_TYPE_COMPUTE) flags |= VK_SHADER_STAGE_COMPUTE_BIT;
  return flags;
}

// A sampled texture becomes a combined image and sampler, which is why MakeSignature insists on an
// immutable sampler for it. Uniform buffers get the plain type here; MakeSignature may replace it
// with the dynamic one.
VkDescriptorType ToVk(ResourceKind kind) {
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

// The reference value stays zero because it is dynamic state, set while recording commands. Both
// faces take the same masks from the caller.
VkStencilOpState ToVk(const StencilFace& face, uint8_t read_mask, uint8_t write_mask) {
  VkStencilOpState state{};
  state.failOp = ToVk(face.fail);
  state.depthFailOp = ToVk(face.depth_fail);
  state.passOp = ToVk(face.pass);
  state.compareOp = ToVk(face.function);
  state.compareMask = read_mask;
  state.writeMask = write_mask;
  return state;
}

}  // namespace

// Returns null for a refused description or a failed synchronous compile. An asynchronous pipeline
// is returned while still compiling and may turn out Failed later, so its status has to be checked
// before use. The limit of 8 targets matches the fixed arrays in CompileGraphics, and the pixel
// shader is optional.
std::unique_ptr<Pipeline> Device::CreateGraphicsPipeline(const GraphicsPipelineDesc& desc) {
  if (!desc.vertex_shader || desc.num_render_targets > 8) return nullptr;
  // A target format the device cannot render into fails here, not in the driver.
  for (uint32_t i = 0; i < desc.num_render_targets; ++i) {
    if (!(GetFormatSupport(desc.rtv_formats[i]).bind_flags & BIND_RENDER_TARGET)) return nullptr;
  }
  if (desc.dsv_format != TextureFormat::UNKNOWN &&
      !(GetFormatSupport(desc.dsv_format).bind_flags & BIND_DEPTH_STENCIL)) {
    return nullptr;
  }
  std::unique_ptr<Pipeline> pipeline(new Pipeline(*this));
  pipeline->name_ = desc.name;
  pipeline->scissor_enable_ = desc.scissor_enable;
  pipeline->status_ = PipelineStatus::Failed;
  // A signature given in the description is shared with its other users. Otherwise the pipeline
  // gets its own, and that is the path on which the description's inline constants enter the
  // layout.
  if (desc.signature) {
    pipeline->signature_ = desc.signature;
    pipeline->shared_signature_ = true;
  } else {
    pipeline->signature_ = MakeSignature(desc.name, desc.variables, desc.inline_constants,
                                         VK_PIPELINE_BIND_POINT_GRAPHICS, false);
    if (!pipeline->signature_) return nullptr;
  }
  if (desc.asynchronous && compile_pool_) {
    pipeline->asynchronous_ = true;
    // Must come before Submit, or it could overwrite the result of a compile that has already
    // finished. Relaxed order is enough since no other thread has the pipeline yet.
    pipeline->status_.store(PipelineStatus::Compiling, std::memory_order_relaxed);
    Pipeline* made = pipeline.get();
    // The job works on its own copy of the description, as the caller's may be gone by then. The
    // shaders are copied as pointers, so they must live until the compile ends.
    compile_pool_->Submit(made, [this, made, copy = desc] { CompileGraphics(*made, copy); });
    return pipeline;
  }
  CompileGraphics(*pipeline, desc);
  if (pipeline->Status() != PipelineStatus::Ready) return nullptr;
  return pipeline;
}

// Runs on the caller's thread or a pool thread and reports through the pipeline alone. The
// signature must already be in place, since the layout is read from it.
void Device::CompileGraphics(Pipeline& pipeline, const GraphicsPipelineDesc& desc) {
  const auto start = std::chrono::steady_clock::now();
  // The outcome, with the driver's time, is published when this returns.
  struct Publish {
    Pipeline& pipeline;
    std::chrono::steady_clock::time_point start;
    PipelineStatus status = PipelineStatus::Failed;
    ~Publish() {
      pipeline.compile_ms_ =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      pipeline.status_.store(status, std::memory_order_release);
    }
  } publish{pipeline, start};

  std::vector<VkPipelineShaderStageCreateInfo> stages;
  for (const Shader* shader : {desc.vertex_shader, desc.pixel_shader}) {
    // Without a pixel shader the pipeline has a vertex stage alone, as for a depth-only pass.
    if (!shader) continue;
    VkPipelineShaderStageCreateInfo s{};
    s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    s.stage = shader->Stage() == SHADER_TYPE_VERTEX ? VK_SHADER_STAGE_VERTEX_BIT
                                                    : VK_SHADER_STAGE_FRAGMENT_BIT;
    s.module = shader->Handle();
    s.pName = shader->EntryPoint().c_str();
    stages.push_back(s);
  }

  // All attributes read from binding 0 with one stride, advancing per vertex. If there are none,
  // the binding is left out as well, and the vertex shader has to produce its data without vertex
  // buffers.
  VkVertexInputBindingDescription vertex_binding{0, desc.vertex_stride,
                                                 VK_VERTEX_INPUT_RATE_VERTEX};
  std::vector<VkVertexInputAttributeDescription> attributes;
  for (const VertexAttribute& a : desc.vertex_attributes) {
    attributes.push_back({a.location, 0, a.format, a.offset});
  }
  VkPipelineVertexInputStateCreateInfo vertex_input{};
  vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  if (!attributes.empty()) {
    vertex_input.vertexBindingDescriptionCount = 1;
    vertex_input.pVertexBindingDescriptions = &vertex_binding;
    vertex_input.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    vertex_input.pVertexAttributeDescriptions = attributes.data();
  }
  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = ToVk(desc.topology);
  // Strips restart at the all-ones index, as Direct3D's do: an indexed strip
  // whose guest reset index became 0xFFFF (0xFFFFFFFF) breaks there.
  assembly.primitiveRestartEnable = desc.topology == PrimitiveTopology::TriangleStrip ||
                                            desc.topology == PrimitiveTopology::LineStrip
                                        ? VK_TRUE
                                        : VK_FALSE;
  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  // Just the counts are given; the rectangles are dynamic state, so the pointers may stay null.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  // In Vulkan, turning on depth clamping turns off clipping against the near and far planes, which
  // is how disabled depth clip is expressed. Without the device feature, clipping stays on.
  raster.depthClampEnable = (!desc.depth_clip && enabled_.depth_clamp) ? VK_TRUE : VK_FALSE;
  raster.polygonMode = (desc.fill_mode == FillMode::Wireframe && enabled_.wireframe_fill)
                           ? VK_POLYGON_MODE_LINE
                           : VK_POLYGON_MODE_FILL;
  raster.cullMode = ToVk(desc.cull_mode);
  raster.frontFace =
      desc.front_counter_clockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  raster.depthBiasEnable = (desc.depth_bias != 0 || desc.slope_scaled_depth_bias != 0.0f);
  raster.depthBiasConstantFactor = static_cast<float>(desc.depth_bias);
  // Vulkan demands a zero clamp when the depthBiasClamp feature is off. Wireframe above falls back
  // to solid fill in the same way.
  raster.depthBiasClamp = enabled_.depth_bias_clamp ? desc.depth_bias_clamp : 0.0f;
  raster.depthBiasSlopeFactor = desc.slope_scaled_depth_bias;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  // Vulkan's sample count bits equal the counts themselves, so 4 samples is the bit 4 and the cast
  // holds for powers of two. A count of 0 is taken as 1.
  multisample.rasterizationSamples =
      static_cast<VkSampleCountFlagBits>(std::max(1u, desc.sample_count));
  // Vulkan receives a pointer to the mask, so this local has to live until the create call. One
  // 32-bit word covers up to 32 samples.
  const VkSampleMask sample_mask = desc.sample_mask;
  multisample.pSampleMask = &sample_mask;
  multisample.alphaToCoverageEnable = desc.alpha_to_coverage;
  const bool has_depth = desc.dsv_format != TextureFormat::UNKNOWN;
  VkPipelineDepthStencilStateCreateInfo depth{};
  depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  // Without a depth format each test is forced off, whatever the description asks for. The stencil
  // test also needs a format with stencil, so D32_FLOAT with stencil_enable set runs without one.
  depth.depthTestEnable = has_depth && desc.depth_enable;
  depth.depthWriteEnable = has_depth && desc.depth_enable && desc.depth_write;
  depth.depthCompareOp = ToVk(desc.depth_function);
  depth.stencilTestEnable = has_depth && desc.stencil_enable && HasStencil(desc.dsv_format);
  depth.front = ToVk(desc.front_face, desc.stencil_read_mask, desc.stencil_write_mask);
  depth.back = ToVk(desc.back_face, desc.stencil_read_mask, desc.stencil_write_mask);
  depth.maxDepthBounds = 1.0f;
  VkPipelineColorBlendAttachmentState blend[8]{};
  VkFormat color_formats[8]{};
  for (uint32_t i = 0; i < desc.num_render_targets && i < 8; ++i) {
    // Without independent blending, target 0's settings apply to all targets and the other entries
    // are ignored.
    const BlendTarget& t = desc.blend[desc.independent_blend ? i : 0];
    blend[i].blendEnable = t.enable;
    blend[i].srcColorBlendFactor = ToVk(t.src);
    blend[i].dstColorBlendFactor = ToVk(t.dst);
    blend[i].colorBlendOp = ToVk(t.op);
    blend[i].srcAlphaBlendFactor = ToVk(t.src_alpha);
    blend[i].dstAlphaBlendFactor = ToVk(t.dst_alpha);
    blend[i].alphaBlendOp = ToVk(t.op_alpha);
    // Keeps the four bits Vulkan defines, one each for red, green, blue and alpha.
    blend[i].colorWriteMask = t.write_mask & 0xF;
    color_formats[i] = ToVkFormat(desc.rtv_formats[i]);
  }
  VkPipelineColorBlendStateCreateInfo blend_state{};
  blend_state.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blend_state.attachmentCount = std::min(desc.num_render_targets, 8u);
  blend_state.pAttachments = blend;
  // These four must be set on the command buffer before drawing, since the pipeline holds no
  // values for them. In return, changing one needs no new pipeline.
  const VkDynamicState dynamic[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                    VK_DYNAMIC_STATE_STENCIL_REFERENCE,
                                    VK_DYNAMIC_STATE_BLEND_CONSTANTS};
  VkPipelineDynamicStateCreateInfo dynamic_state{};
  dynamic_state.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic_state.dynamicStateCount = static_cast<uint32_t>(std::size(dynamic));
  dynamic_state.pDynamicStates = dynamic;
  VkPipelineRenderingCreateInfo rendering{};
  // Filled in either case: dynamic rendering chains it to the create info, while the render pass
  // path below reads the depth format back from it.
  rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
  rendering.colorAttachmentCount = blend_state.attachmentCount;
  rendering.pColorAttachmentFormats = color_formats;
  if (has_depth) {
    rendering.depthAttachmentFormat = ToVkFormat(desc.dsv_format);
    // Vulkan wants the depth and stencil formats to be equal when both are given, and a format
    // such as D24_UNORM_S8_UINT holds both parts in one image.
    if (HasStencil(desc.dsv_format))
      rendering.stencilAttachmentFormat = rendering.depthAttachmentFormat;
  }
  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  if (enabled_.dynamic_rendering) {
    info.pNext = &rendering;
  } else {
    VkFormat depth_format = has_depth ? rendering.depthAttachmentFormat : VK_FORMAT_UNDEFINED;
    // The pipeline needs a render pass of matching formats and sample count when dynamic rendering
    // is not enabled. If none can be had, returning here publishes Failed.
    info.renderPass = RenderPassFor({color_formats, blend_state.attachmentCount}, depth_format,
                                    std::max(1u, desc.sample_count));
    if (!info.renderPass) return;
  }
  info.stageCount = static_cast<uint32_t>(stages.size());
  info.pStages = stages.data();
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend_state;
  info.pDynamicState = &dynamic_state;
  info.layout = pipeline.Layout();
  // The cache is optional. Vulkan synchronizes access to it internally, so several compiles may
  // share one.
  const VkPipelineCache cache = desc.cache ? desc.cache->Handle() : VK_NULL_HANDLE;
  VkPipeline made = VK_NULL_HANDLE;
  const VkResult result = vkCreateGraphicsPipelines(device_, cache, 1, &info, nullptr, &made);
  NoteResult(result);
  if (result != VK_SUCCESS) return;
  // The handle is stored before the status turns Ready, which the publishing order above depends
  // on.
  pipeline.pipeline_ = made;
  publish.status = PipelineStatus::Ready;
}

// [SECTION] Resource signatures
namespace {

// Descriptors of each kind a stage (or the set) holds.
struct DescriptorCounts {
  uint32_t uniform = 0, storage = 0, sampled = 0, samplers = 0, storage_images = 0;
  uint32_t Total() const { return uniform + storage + sampled + samplers + storage_images; }
  void Add(ResourceKind kind, uint32_t count) {
    switch (kind) {
      case ResourceKind::UniformBuffer:
        uniform += count;
        break;
      case ResourceKind::StorageBuffer:
        storage += count;
        break;
      case ResourceKind::SampledTexture:
        sampled += count;
        samplers += count;
        break;
      case ResourceKind::SeparateImage:
        sampled += count;
        break;
      case ResourceKind::StorageImage:
        storage_images += count;
        break;
      case ResourceKind::Sampler:
        samplers += count;
        break;
    }
  }
};

}  // namespace

// Checks the variables against the limits of each single stage, then of the whole set. A uniform
// buffer visible to vertex and pixel shaders counts once in each stage but once in the set, so the
// set is summed in its own loop. An array size of 0 counts as 1, as it does in MakeSignature.
bool SignatureFitsLimits(std::span<const PipelineVariable> variables,
                         const VkPhysicalDeviceLimits& limits) {
  DescriptorCounts set;
  const uint32_t stage_bits[] = {SHADER_TYPE_VERTEX, SHADER_TYPE_PIXEL, SHADER_TYPE_COMPUTE};
  for (uint32_t stage : stage_bits) {
    DescriptorCounts in_stage;
    for (const PipelineVariable& v : variables) {
      if (v.stages & stage) in_stage.Add(v.kind, std::max(1u, v.array_size));
    }
    if (in_stage.uniform > limits.maxPerStageDescriptorUniformBuffers ||
        in_stage.storage > limits.maxPerStageDescriptorStorageBuffers ||
        in_stage.sampled > limits.maxPerStageDescriptorSampledImages ||
        in_stage.samplers > limits.maxPerStageDescriptorSamplers ||
        in_stage.storage_images > limits.maxPerStageDescriptorStorageImages ||
        in_stage.Total() > limits.maxPerStageResources) {
      return false;
    }
  }
  for (const PipelineVariable& v : variables)
    set.Add(v.kind, std::max(1u, v.array_size));
  return set.uniform <= limits.maxDescriptorSetUniformBuffers &&
         set.storage <= limits.maxDescriptorSetStorageBuffers &&
         set.sampled <= limits.maxDescriptorSetSampledImages &&
         set.samplers <= limits.maxDescriptorSetSamplers &&
         set.storage_images <= limits.maxDescriptorSetStorageImages;
}

// The result can be shared by several pipelines. It has no push constant range, so shaders with
// inline constants need a signature made by their own pipeline.
std::shared_ptr<ResourceSignature> Device::CreateResourceSignature(
    const ResourceSignatureDesc& desc) {
  if (!SignatureFitsLimits(desc.variables, properties_.limits)) return nullptr;
  return MakeSignature(desc.name, desc.variables, {}, VK_PIPELINE_BIND_POINT_GRAPHICS, false);
}

// Builds the descriptor set layout and the pipeline layout from the variables. A null return drops
// the half-built signature, and its destructor then passes on the samplers created so far, so
// error paths need no cleanup of their own.
std::shared_ptr<ResourceSignature> Device::MakeSignature(
    const std::string& name, const std::vector<PipelineVariable>& variables,
    std::span<const VkPushConstantRange> inline_constants, VkPipelineBindPoint bind_point,
    bool always_push) {
  std::shared_ptr<ResourceSignature> signature(new ResourceSignature(*this));
  signature->name_ = name;
  signature->variables_ = variables;
  // Statics keep one entry per variable at the same index, which SetStatic relies on.
  signature->statics_.resize(variables.size());
  signature->bind_point_ = bind_point;
  uint32_t descriptors = 0, uniforms = 0;
  for (const PipelineVariable& v : variables) {
    const bool fixed_sampler = v.immutable_sampler && (v.kind == ResourceKind::SampledTexture ||
                                                       v.kind == ResourceKind::Sampler);
    // A variable with an immutable sampler takes one descriptor whatever its array size, matching
    // the count its binding gets below.
    descriptors += fixed_sampler ? 1 : std::max(1u, v.array_size);
    if (v.kind == ResourceKind::UniformBuffer) uniforms += std::max(1u, v.array_size);
  }
  // A small signature has its descriptors pushed straight into the command buffer, with no set to
  // allocate. With a limit of 32, a total of 32 is pushed and 33 needs a set, unless always_push
  // forces pushing.
  signature->push_descriptors_ = always_push || descriptors <= max_push_descriptors_;
  // Sets are written once and bound again as blocks move: the blocks' ranges
  // go at bind time, where the device takes that many.
  signature->dynamic_uniforms_ =
      !signature->push_descriptors_ &&
      uniforms <= properties_.limits.maxDescriptorSetUniformBuffersDynamic;
  // Immutable samplers live with the signature.
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  // The bindings keep pointers into this vector until the set layout is created, so it must not
  // reallocate. A variable adds at most one sampler, so this reserve is enough.
  signature->immutable_samplers_.reserve(variables.size());
  for (const PipelineVariable& v : variables) {
    VkDescriptorSetLayoutBinding b{};
    b.binding = v.binding;
    b.descriptorType = ToVk(v.kind);
    if (v.kind == ResourceKind::UniformBuffer && signature->dynamic_uniforms_)
      b.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
    b.descriptorCount = std::max(1u, v.array_size);
    b.stageFlags = ToVkStages(v.stages);
    // A texture with its sampler always has one fixed; a sampler given one
    // needs nothing bound.
    if (v.kind == ResourceKind::SampledTexture && !v.immutable_sampler) return nullptr;
    if (v.immutable_sampler &&
        (v.kind == ResourceKind::SampledTexture || v.kind == ResourceKind::Sampler)) {
      const VkSamplerCreateInfo info = ToVk(*v.immutable_sampler);
      VkSampler sampler;
      if (vkCreateSampler(device_, &info, nullptr, &sampler) != VK_SUCCESS) return nullptr;
      signature->immutable_samplers_.push_back(sampler);
      // Vulkan reads as many samplers from the pointer as the descriptor count says, and one is
      // supplied, so a larger array size must not go through.
      b.descriptorCount = 1;
      b.pImmutableSamplers = &signature->immutable_samplers_.back();
    }
    bindings.push_back(b);
  }
  VkDescriptorSetLayoutCreateInfo set_info{};
  set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  // Must agree with push_descriptors_: Vulkan does not allow a set to be allocated from a layout
  // with this flag, nor a push into one without it.
  set_info.flags =
      signature->push_descriptors_ ? VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR : 0;
  set_info.bindingCount = static_cast<uint32_t>(bindings.size());
  set_info.pBindings = bindings.data();
  if (vkCreateDescriptorSetLayout(device_, &set_info, nullptr, &signature->set_layout_) !=
      VK_SUCCESS) {
    return nullptr;
  }
  VkPipelineLayoutCreateInfo layout_info{};
  layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  // The whole signature lives in set 0, so binding numbers must be unique across its variables.
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &signature->set_layout_;
  layout_info.pushConstantRangeCount = static_cast<uint32_t>(inline_constants.size());
  layout_info.pPushConstantRanges = inline_constants.data();
  if (vkCreatePipelineLayout(device_, &layout_info, nullptr, &signature->layout_) != VK_SUCCESS) {
    return nullptr;
  }
  return signature;
}

// Handles go to the device's ReleaseLater, so the device must outlive the signature.
ResourceSignature::~ResourceSignature() {
  device_.ReleaseLater(VK_OBJECT_TYPE_PIPELINE_LAYOUT, reinterpret_cast<uint64_t>(layout_));
  device_.ReleaseLater(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT,
                       reinterpret_cast<uint64_t>(set_layout_));
  for (VkSampler sampler : immutable_samplers_) {
    device_.ReleaseLater(VK_OBJECT_TYPE_SAMPLER, reinterpret_cast<uint64_t>(sampler));
  }
}

// Linear search for an exact match; if names repeat, the first wins. The -1 for an unknown name is
// refused by the index checks in Set and SetStatic, so the name overloads can pass it straight on.
int ResourceSignature::VariableIndex(std::string_view name) const {
  for (size_t i = 0; i < variables_.size(); ++i) {
    if (variables_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// Changes the buffer alone, leaving a view already stored in the entry.
bool ResourceSignature::SetStatic(int index, Buffer* buffer) {
  if (index < 0 || static_cast<size_t>(index) >= statics_.size()) return false;
  statics_[index].buffer = buffer;
  return true;
}

bool ResourceSignature::SetStatic(std::string_view name, Buffer* buffer) {
  return SetStatic(VariableIndex(name), buffer);
}

bool ResourceSignature::SetStatic(std::string_view name, TextureView* view) {
  const int i = VariableIndex(name);
  if (i < 0) return false;
  statics_[i].view = view;
  return true;
}

// Passes no pipeline, unlike Pipeline::CreateResourceBinding, so the binding depends on the
// signature alone.
std::unique_ptr<ResourceBinding> ResourceSignature::CreateResourceBinding() {
  // The caller holds the signature through a shared pointer (the device
  // hands out no other kind).
  return std::unique_ptr<ResourceBinding>(new ResourceBinding(shared_from_this(), nullptr));
}

// [SECTION] Pipeline state cache
std::shared_ptr<PipelineStateCache> Device::CreatePipelineStateCache(
    std::span<const uint8_t> initial_data) {
  std::shared_ptr<PipelineStateCache> cache(new PipelineStateCache(*this));
  VkPipelineCacheCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
  info.initialDataSize = initial_data.size();
  info.pInitialData = initial_data.empty() ? nullptr : initial_data.data();
  // The failed call left no cache behind, so the same object can be used for the second try. Null
  // is returned when the empty cache fails too.
  if (vkCreatePipelineCache(device_, &info, nullptr, &cache->cache_) == VK_SUCCESS) return cache;
  // Data the driver refuses gives an empty cache instead.
  info.initialDataSize = 0;
  info.pInitialData = nullptr;
  if (vkCreatePipelineCache(device_, &info, nullptr, &cache->cache_) == VK_SUCCESS) return cache;
  return nullptr;
}

// Destroyed at once, since recorded commands never refer to a pipeline cache. Compiles using it
// must have ended.
PipelineStateCache::~PipelineStateCache() {
  if (cache_ != VK_NULL_HANDLE) vkDestroyPipelineCache(device_.Handle(), cache_, nullptr);
}

// Asks for the size, then for the bytes. If a compile on another thread enlarges the cache in
// between, the second call reports VK_INCOMPLETE and the result is empty. The final resize trims
// the buffer when fewer bytes were written.
std::vector<uint8_t> PipelineStateCache::GetData() const {
  size_t size = 0;
  if (vkGetPipelineCacheData(device_.Handle(), cache_, &size, nullptr) != VK_SUCCESS) return {};
  std::vector<uint8_t> data(size);
  if (vkGetPipelineCacheData(device_.Handle(), cache_, &size, data.data()) != VK_SUCCESS) return {};
  data.resize(size);
  return data;
}

// The job holds a plain pointer to this object and writes its handle, so it has to be withdrawn
// before that handle is read and the memory goes away.
Pipeline::~Pipeline() {
  // A compile not started is dropped; one running ends first.
  if (asynchronous_ && Status() == PipelineStatus::Compiling) device_.WithdrawCompile(*this);
  device_.ReleaseLater(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(pipeline_));
}

// The binding shares ownership of the signature but gets the pipeline as a plain pointer, so it
// does not keep the pipeline alive.
std::unique_ptr<ResourceBinding> Pipeline::CreateResourceBinding() {
  return std::unique_ptr<ResourceBinding>(new ResourceBinding(signature_, this));
}

// The entry count is read through the member, because the parameter has been moved from by then;
// signature_ must therefore be declared before bound_.
ResourceBinding::ResourceBinding(std::shared_ptr<ResourceSignature> signature, Pipeline* pipeline)
    : signature_(std::move(signature)),
      pipeline_(pipeline),
      bound_(signature_->variables_.size()) {}

// The signature is still alive here, as members are destroyed after this body, so the device can
// be reached through it. A binding that never got a set has nothing to retire.
ResourceBinding::~ResourceBinding() {
  if (set_ != VK_NULL_HANDLE) signature_->device_.RetireDescriptorSet(set_, set_pool_);
}

// Replaces the whole entry, so an offset and size left by SetRange go back to 0.
bool ResourceBinding::Set(int index, Buffer* buffer) {
  if (index < 0 || static_cast<size_t>(index) >= bound_.size()) return false;
  bound_[index] = {buffer, nullptr, 0, 0};
  return true;
}

// Changes the view alone, as the Sampler overload changes the sampler alone, so the two can be set
// on one index in either order. Setting a buffer there afterwards replaces the entry.
bool ResourceBinding::Set(int index, TextureView* view) {
  if (index < 0 || static_cast<size_t>(index) >= bound_.size()) return false;
  bound_[index].view = view;
  return true;
}

bool ResourceBinding::Set(int index, Sampler* sampler) {
  if (index < 0 || static_cast<size_t>(index) >= bound_.size()) return false;
  bound_[index].sampler = sampler;
  return true;
}

// The range is stored as given, with no check against the buffer's size; keeping it inside the
// buffer is up to the caller.
bool ResourceBinding::SetRange(int index, Buffer* buffer, uint64_t offset, uint64_t size) {
  if (index < 0 || static_cast<size_t>(index) >= bound_.size()) return false;
  bound_[index] = {buffer, nullptr, offset, size};
  return true;
}

// Searches the names on each call; code that sets a variable often can keep the index from
// VariableIndex, which stays valid for the signature's life.
bool ResourceBinding::Set(std::string_view name, Buffer* buffer) {
  return Set(signature_->VariableIndex(name), buffer);
}

bool ResourceBinding::Set(std::string_view name, TextureView* view) {
  return Set(signature_->VariableIndex(name), view);
}

}  // namespace gfx
