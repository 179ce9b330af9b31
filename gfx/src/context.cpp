/*
 * Records graphics, compute and copy work into Vulkan command buffers and submits it to the
 * device's queue. Viewport, targets, buffers and committed resources are kept as wanted state;
 * before a draw they are compared with what the command buffer already holds, and the differences
 * are recorded. Begin opens a command buffer on demand and Submit closes it under a timeline
 * value, after which it is reused once that value has completed. Copies, clears, state changes and
 * dispatches end the open rendering, and the next draw starts it again. After a submission
 * pipelines and resources must be set anew.
 */
#include "gfx/context.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "gfx/device.h"

namespace gfx {
namespace {

// Matches one exact state, not a set of flags: a combination of states falls to the default, the
// general layout, which Vulkan allows for nearly any access.
VkImageLayout LayoutFor(uint32_t state) {
  switch (state) {
    case RESOURCE_STATE_RENDER_TARGET:
      return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case RESOURCE_STATE_DEPTH_WRITE:
      return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    case RESOURCE_STATE_DEPTH_READ:
      return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    case RESOURCE_STATE_SHADER_RESOURCE:
      return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    case RESOURCE_STATE_UNORDERED_ACCESS:
      return VK_IMAGE_LAYOUT_GENERAL;
    case RESOURCE_STATE_COPY_DEST:
      return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case RESOURCE_STATE_COPY_SOURCE:
      return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case RESOURCE_STATE_PRESENT:
      return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    default:
      return VK_IMAGE_LAYOUT_GENERAL;
  }
}

// A barrier on a combined depth-stencil image has to name both planes, so this returns both.
// Copies between such an image and a buffer take one plane at a time, and ReadTexture and
// UpdateTexture narrow the result for that.
VkImageAspectFlags FullAspect(TextureFormat format) {
  const ComponentType type = GetFormatInfo(format).type;
  if (type == ComponentType::DepthStencil) {
    return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  }
  if (type == ComponentType::Depth) return VK_IMAGE_ASPECT_DEPTH_BIT;
  return VK_IMAGE_ASPECT_COLOR_BIT;
}

// Depth and array size share one field, so a 3D texture counts as a single layer whatever its
// depth. An array size of zero counts as one layer too.
uint32_t Layers(const TextureDesc& desc) {
  return desc.type == TextureType::Tex3D ? 1 : std::max(1u, desc.array_size_or_depth);
}

}  // namespace

Context::Context(Device& device) : device_(device) {
  VkCommandPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Begin resets command buffers one at a time, which Vulkan permits only for pools made with this
  // flag.
  info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  info.queueFamilyIndex = device.QueueFamily();
  // The recordings' host memory is kept by size for the next recording.
  vkCreateCommandPool(device.Handle(), &info, command_memory_.Callbacks(), &pool_);
  // Device-level entry points: no loader trampoline per recorded command.
  const VkDevice handle = device.Handle();
  // The cast takes its type from the member being filled, so a member must be declared with the
  // function pointer type that belongs to the name it is loaded under; the compiler cannot check
  // the pair.
  auto load = [handle](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(
        vkGetDeviceProcAddr(handle, name));
  };
  load(commands_.begin_command_buffer, "vkBeginCommandBuffer");
  load(commands_.bind_pipeline, "vkCmdBindPipeline");
  load(commands_.set_viewport, "vkCmdSetViewport");
  load(commands_.set_scissor, "vkCmdSetScissor");
  load(commands_.set_stencil_reference, "vkCmdSetStencilReference");
  load(commands_.set_blend_constants, "vkCmdSetBlendConstants");
  load(commands_.bind_vertex_buffers, "vkCmdBindVertexBuffers");
  load(commands_.bind_index_buffer, "vkCmdBindIndexBuffer");
  commands_.push_descriptor_set = device.PushDescriptorSet();
  load(commands_.bind_descriptor_sets, "vkCmdBindDescriptorSets");
  load(commands_.push_constants, "vkCmdPushConstants");
  load(commands_.begin_rendering, "vkCmdBeginRendering");
  load(commands_.end_rendering, "vkCmdEndRendering");
  load(commands_.begin_render_pass, "vkCmdBeginRenderPass");
  load(commands_.end_render_pass, "vkCmdEndRenderPass");
  load(commands_.draw, "vkCmdDraw");
  load(commands_.draw_indexed, "vkCmdDrawIndexed");
  load(commands_.dispatch, "vkCmdDispatch");
}

Context::~Context() {
  // Work still recorded and signals still pending are submitted first, and the wait then covers
  // them as well: the pools below must not be destroyed while the device may be using what came
  // from them.
  Flush();
  vkDeviceWaitIdle(device_.Handle());
  for (const DescriptorPool& pool : pools_)
    vkDestroyDescriptorPool(device_.Handle(), pool.pool, nullptr);
  // Vulkan wants a pool destroyed with callbacks compatible with those it was created with, so
  // command_memory_ has to outlive this call.
  vkDestroyCommandPool(device_.Handle(), pool_, command_memory_.Callbacks());
}

// Does nothing while a command buffer is open, so recording methods call it freely. Otherwise it
// takes back the command buffers the device is done with, opens one of them or a new one, and
// starts with no remembered state.
void Context::Begin() {
  if (recording_) return;
  const uint64_t completed = device_.CompletedSubmission();
  for (size_t i = 0; i < in_flight_.size();) {
    // With submission 7 completed, buffers filed under 6 and 7 become free and one filed under 8
    // stays. After an erase the next element has moved to index i, so i is not advanced.
    if (in_flight_[i].value <= completed) {
      free_.push_back(in_flight_[i]);
      in_flight_.erase(in_flight_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  if (free_.empty()) {
    VkCommandBufferAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    info.commandPool = pool_;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    CommandRecord r;
    vkAllocateCommandBuffers(device_.Handle(), &info, &r.buffer);
    free_.push_back(r);
  }
  current_ = free_.back();
  free_.pop_back();
  vkResetCommandBuffer(current_.buffer, 0);
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  commands_.begin_command_buffer(current_.buffer, &begin);
  recording_ = true;
  // A new command buffer holds nothing, and what was committed for the last
  // one may name resources gone since.
  ForgetRecorded(true, true);
}

VkCommandBuffer Context::CommandBuffer() {
  // The order matters: there must be an open command buffer to hand out, and the caller gets it
  // outside any rendering, where barriers and copies are allowed. Committed resources and vertex
  // and index buffers are remembered and recorded again at the next draw, but the pipeline is
  // forgotten, so SetPipeline has to be called before Draw or Dispatch does anything.
  Begin();
  EndRendering();
  // Whatever is recorded outside may bind and set anything.
  ForgetRecorded(true, false);
  return current_.buffer;
}

void Context::InvalidateState() {
  // Has the effect of CommandBuffer on remembered state without opening a command buffer: the
  // pipelines must be set again, while what was committed is kept and recorded anew.
  EndRendering();
  ForgetRecorded(true, false);
  targets_dirty_ = true;
}

// Drops what is believed to be in the command buffer, at three depths. Dynamic state, vertex and
// index bindings and pushed descriptors go in any case; `pipelines` adds the bound pipelines and
// inline constants; `committed` adds what the caller asked for. A new rendering passes false
// twice, foreign commands pass true and false, and a new command buffer passes true twice.
void Context::ForgetRecorded(bool pipelines, bool committed) {
  recorded_ = RecordedState{};
  // A null layout marks an entry as empty, since it equals no real layout in the comparisons made
  // later. The vectors inside keep their memory for the next use.
  for (DescriptorSet& set : pushed_)
    set.layout = VK_NULL_HANDLE;
  if (pipelines) {
    pipeline_ = compute_pipeline_ = nullptr;
    for (RecordedConstants& constants : recorded_constants_)
      constants.layout = VK_NULL_HANDLE;
  }
  if (committed) {
    for (DescriptorSet& set : committed_)
      set.layout = VK_NULL_HANDLE;
    vertex_buffer_ = index_buffer_ = {};
  }
}

void Context::Transition(Texture& texture, uint32_t state, VkImageLayout layout) {
  // Nothing is recorded when both state and layout already match, so this orders no two uses of a
  // texture in the same state. Dispatch puts memory barriers of its own around the shader's
  // writes.
  if (texture.state_ == state && texture.layout_ == layout) return;
  Begin();
  // The barrier has to stand outside rendering. A transition in the middle of a pass therefore
  // splits it, and the next draw resumes with the contents loaded.
  EndRendering();
  VkImageMemoryBarrier2 barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  // Only earlier writes need to be made available; for earlier reads it is enough that the stages
  // wait. The stages are the widest there are, so no caller has to tell what used the texture
  // before.
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.oldLayout = texture.layout_;
  barrier.newLayout = layout;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = texture.image_;
  // A texture has one tracked layout for all its levels and layers, so the barrier covers the
  // whole image. A barrier on part of it would leave the rest in a layout that layout_ no longer
  // tells.
  barrier.subresourceRange = {FullAspect(texture.desc_.format), 0, VK_REMAINING_MIP_LEVELS, 0,
                              VK_REMAINING_ARRAY_LAYERS};
  VkDependencyInfo dependency{};
  dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
  dependency.imageMemoryBarrierCount = 1;
  dependency.pImageMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(current_.buffer, &dependency);
  // Updated when the barrier is recorded, not when the device runs it: state_ and layout_ describe
  // the texture at this point of the recording, which is what the next barrier needs as its old
  // layout.
  texture.state_ = state;
  texture.layout_ = layout;
}

void Context::TransitionState(Texture& texture, uint32_t state) {
  Transition(texture, state, LayoutFor(state));
}

void Context::TransitionState(Buffer& buffer, uint32_t state) {
  // Unlike the texture version this has no early return: a barrier is recorded even when the state
  // stays the same, so two writes in a row are ordered. It is a global memory barrier and covers
  // other buffers too. Callers may also rely on a command buffer being open and rendering being
  // ended afterwards.
  Begin();
  EndRendering();
  VkMemoryBarrier2 barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  VkDependencyInfo dependency{};
  dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(current_.buffer, &dependency);
  buffer.state_ = state;
}

// [SECTION] Queries
void Context::BeginQuery(Query& query) {
  Begin();
  // The reset is not allowed inside rendering, and a query begun outside has to end outside as
  // well. Begun here, it can span several renderings.
  EndRendering();
  vkCmdResetQueryPool(current_.buffer, query.pool_, 0, 1);
  const VkQueryControlFlags flags =
      device_.Features().occlusion_queries ? VK_QUERY_CONTROL_PRECISE_BIT : 0;
  vkCmdBeginQuery(current_.buffer, query.pool_, 0, flags);
  // Zero in both values marks the query as not yet tied to a submission, and clears what an
  // earlier use left.
  query.end_value_ = 0;
  query.cut_value_ = 0;
  // The list holds a bare pointer until EndQuery, ForgetQuery or Submit takes it out, so a query
  // that goes away while open must pass through ForgetQuery first.
  active_queries_.push_back(&query);
}

void Context::EndQuery(Query& query) {
  auto it = std::find(active_queries_.begin(), active_queries_.end(), &query);
  if (it == active_queries_.end()) {
    // Cut at a submission since its begin (or never begun).
    query.end_value_ = query.cut_value_;
    return;
  }
  active_queries_.erase(it);
  Begin();
  // The query began outside rendering and must end there too. If submission 4 was the last, the
  // value noted below is 5, the one whose completion makes the result available.
  EndRendering();
  vkCmdEndQuery(current_.buffer, query.pool_, 0);
  // The commands recorded now go with the next submission.
  query.end_value_ = device_.SubmittedValue() + 1;
}

// Takes the query off the open list, so that Submit does not follow a pointer to an object that is
// gone. A query that is not open needs nothing.
void Context::ForgetQuery(Query& query) {
  auto it = std::find(active_queries_.begin(), active_queries_.end(), &query);
  if (it == active_queries_.end()) return;
  active_queries_.erase(it);
  if (recording_) vkCmdEndQuery(current_.buffer, query.pool_, 0);
}

// [SECTION] State
void Context::SetRenderTargets(std::span<TextureView* const> colors, TextureView* depth) {
  // The attachments of a rendering are fixed when it begins, so the open one ends here and the
  // next draw begins another with the new views.
  EndRendering();
  color_count_ = 0;
  for (TextureView* view : colors) {
    // Views after the eighth are dropped; the attachment arrays in BeginRenderingIfNeeded have
    // eight places. A null view keeps its place: two targets with a null between them give a count
    // of 3, and the second target stays at attachment 2.
    if (color_count_ == 8) break;
    colors_[color_count_++] = view;
  }
  depth_ = depth;
  targets_dirty_ = true;
  for (uint32_t i = 0; i < color_count_; ++i) {
    // Moved now, and checked again when rendering begins, because a clear, a copy or a commit in
    // between may put the texture into another state.
    if (colors_[i]) TransitionState(colors_[i]->GetTexture(), RESOURCE_STATE_RENDER_TARGET);
  }
  if (depth_) TransitionState(depth_->GetTexture(), RESOURCE_STATE_DEPTH_WRITE);
}

// Stored without recording anything. PrepareDraw compares it with the last recorded viewport, so
// setting the same one repeatedly, or several before a draw, costs no extra command.
void Context::SetViewport(const Viewport& viewport) {
  viewport_ = viewport;
}

void Context::SetScissor(const Rect& rect) {
  scissor_ = rect;
  // Until this is set for the first time draws use the whole render area. Afterwards the rectangle
  // applies to pipelines that have scissoring enabled.
  scissor_set_ = true;
}

void Context::SetStencilRef(uint32_t reference) {
  stencil_ref_ = reference;
}

void Context::SetBlendFactors(const float factors[4]) {
  std::memcpy(blend_factors_, factors, sizeof(blend_factors_));
}

// Recorded at once rather than at the draw, because SetInlineConstants takes its layout from the
// bound pipeline. The pointers are cleared at submission, so a pipeline has to be set again for
// each command buffer, and a non-null pointer implies that one is open.
void Context::SetPipeline(Pipeline& pipeline) {
  Begin();
  // Graphics and compute pipelines are bound at points of their own: a
  // compute pass between draws leaves the draws' pipeline in place.
  Pipeline*& bound = pipeline.IsCompute() ? compute_pipeline_ : pipeline_;
  if (bound != &pipeline) {
    commands_.bind_pipeline(current_.buffer, pipeline.bind_point_, pipeline.Handle());
    bound = &pipeline;
  }
}

// Collects what `binding` gives into the wanted state of its bind point; the descriptors
// themselves are pushed or bound by PushDescriptors at the draw or dispatch. Textures are moved to
// their states here, since that cannot be done inside rendering, so a commit may end the open one.
void Context::CommitResources(ResourceBinding& binding) {
  Begin();
  ResourceSignature& signature = *binding.signature_;
  const auto& variables = signature.variables_;
  DescriptorSet& set = committed_[BindIndex(signature.bind_point_)];
  // Slots are laid out per signature. Keeping the old arrangement for another layout would write
  // descriptors to the wrong places.
  if (set.layout != signature.layout_) LayOut(set, signature);
  // Pushed, variables this binding leaves empty keep what the last commit
  // with this layout gave them; a set holds only what its binding gives.
  if (!set.push) {
    std::fill(set.slots.begin(), set.slots.end(), Descriptor{});
    for (SetVariable& sv : set.variables)
      sv.present = false;
  }
  for (size_t i = 0; i < variables.size(); ++i) {
    SetVariable& sv = set.variables[i];
    Descriptor* slots = &set.slots[sv.first_slot];
    const ResourceSignature::Bound& own = binding.bound_[i];
    const ResourceSignature::Bound& shared = signature.statics_[i];
    // The binding's own resource goes before the one shared through the signature, chosen for
    // buffer, view and sampler separately.
    Buffer* buffer = own.buffer ? own.buffer : shared.buffer;
    TextureView* view = own.view ? own.view : shared.view;
    Sampler* sampler = own.sampler ? own.sampler : shared.sampler;
    switch (variables[i].kind) {
      case ResourceKind::UniformBuffer:
      case ResourceKind::StorageBuffer: {
        // Skipping leaves `present` as it was. For a push that means the previous descriptor stays
        // in force; for a set the flag was cleared above, and FillAbsent supplies a placeholder. A
        // buffer with no handle yet is treated like no buffer.
        if (!buffer || buffer->Handle() == VK_NULL_HANDLE) continue;
        const auto handle = reinterpret_cast<uint64_t>(buffer->Handle());
        const ResourceSignature::Bound& range = own.buffer ? own : shared;
        // A range of size zero means the whole buffer, and its offset is then ignored. For a
        // buffer of 1024 bytes at heap offset 4096, a range of 64 bytes at 256 gives offset 4352
        // and size 64, while an empty range gives 4096 and 1024.
        const uint64_t offset = buffer->Offset() + (range.size ? range.offset : 0);
        const uint64_t size = range.size ? range.size : buffer->Desc().size;
        if (sv.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) {
          // The range moves with the block's writes; the descriptor stays.
          slots[0] = {handle, 0, size, 0};
          // The device adds this to the descriptor's offset, which is zero. Since it is not part
          // of the slots, SetOfBinding sees no change when a block moves within the same heap
          // page, and the set need not be written again.
          set.dynamic_offsets[sv.dynamic_index] = static_cast<uint32_t>(offset);
          break;
        }
        slots[0] = {handle, offset, size, 0};
        if (sv.slot_count > 1) {
          // An array of buffers: the range in equal parts, one per element.
          const uint64_t part = slots[0].range / sv.slot_count;
          for (uint32_t k = sv.slot_count; k-- > 0;)
            slots[k] = {handle, slots[0].offset + k * part, part, 0};
        }
        break;
      }
      case ResourceKind::SampledTexture:
      case ResourceKind::SeparateImage:
      case ResourceKind::StorageImage: {
        if (!view) continue;
        const bool storage = variables[i].kind == ResourceKind::StorageImage;
        // Comes before the slot is filled, as the descriptor must name the layout the texture has
        // after the transition; layout_ is read on the next statement.
        TransitionState(view->GetTexture(),
                        storage ? RESOURCE_STATE_UNORDERED_ACCESS : RESOURCE_STATE_SHADER_RESOURCE);
        slots[0] = {reinterpret_cast<uint64_t>(view->Handle()), 0, 0,
                    uint64_t(view->GetTexture().layout_)};
        break;
      }
      case ResourceKind::Sampler:
        // A push writes an immutable sampler too (its handle ignored): a
        // binding it leaves out is undefined. A set has its own from the
        // start, and must not be written.
        if (!sampler && !(sv.fixed && set.push)) continue;
        slots[0] = {sampler ? reinterpret_cast<uint64_t>(sampler->Handle()) : 0, 0, 0, 0};
        break;
    }
    sv.present = true;
  }
  // Placeholders go in before the set is looked up, so that they take part in the comparison with
  // what the set holds. If no set could be had, vk_set is null and PushDescriptors binds nothing.
  if (!set.push) {
    FillAbsent(set);
    set.vk_set = SetOfBinding(binding, set);
  }
}

void Context::FillAbsent(DescriptorSet& set) {
  // Every descriptor of a set is written: a driver may read them all when
  // the set is bound, whether its shaders use them or not.
  if (!placeholder_buffer_) {
    placeholder_buffer_ = device_.CreateBuffer(BufferDesc{
        "gfx placeholder block", 256, BIND_UNIFORM_BUFFER | BIND_UNORDERED_ACCESS, Usage::Default});
    TextureDesc desc;
    desc.name = "gfx placeholder texture";
    desc.format = TextureFormat::RGBA8_UNORM;
    const uint8_t texel[4] = {};
    const SubresourceData data{texel, 4};
    placeholder_texture_ = device_.CreateTexture(desc, &data);
    placeholder_sampler_ = device_.CreateSampler(SamplerDesc{});
  }
  if (!placeholder_buffer_ || !placeholder_texture_ || !placeholder_sampler_) return;
  // A clear or copy cannot reach this texture from outside, but its first use still needs the move
  // to the sampled layout, and the descriptor below reads layout_.
  TransitionState(*placeholder_texture_, RESOURCE_STATE_SHADER_RESOURCE);
  TextureView* view = placeholder_texture_->GetDefaultView(ViewType::ShaderResource);
  for (SetVariable& sv : set.variables) {
    // A fixed sampler is part of the set layout and must not be written.
    if (sv.present || sv.fixed) continue;
    Descriptor d;
    switch (sv.type) {
      case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
        // The block gets offset zero as well as the placeholder: an offset left from an earlier
        // commit could point past the 256 bytes of the placeholder.
        set.dynamic_offsets[sv.dynamic_index] = 0;
        [[fallthrough]];
      case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
      case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
        d = {reinterpret_cast<uint64_t>(placeholder_buffer_->Handle()), 0, 256, 0};
        break;
      case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
      case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
        d = {reinterpret_cast<uint64_t>(view->Handle()), 0, 0,
             uint64_t(placeholder_texture_->layout_)};
        break;
      case VK_DESCRIPTOR_TYPE_SAMPLER:
        d = {reinterpret_cast<uint64_t>(placeholder_sampler_->Handle()), 0, 0, 0};
        break;
      default:
        continue;
    }
    // An array gets the placeholder in each of its elements, since the write covers the variable's
    // slots as a whole.
    std::fill(&set.slots[sv.first_slot], &set.slots[sv.first_slot + sv.slot_count], d);
    sv.present = true;
  }
}

void Context::LayOut(DescriptorSet& set, const ResourceSignature& signature) {
  // Another layout: nothing of the last commit carries over. With the
  // same one, variables a push leaves empty keep what they had.
  const auto& variables = signature.variables_;
  // These fields are what later comparisons go by. The null vk_set keeps a set made for the former
  // layout from being bound with this one.
  set.layout = signature.layout_;
  set.set_layout = signature.set_layout_;
  set.push = signature.push_descriptors_;
  set.bind_point = signature.bind_point_;
  set.vk_set = VK_NULL_HANDLE;
  set.variables.resize(variables.size());
  uint32_t slots = 0;
  for (size_t i = 0; i < variables.size(); ++i) {
    const PipelineVariable& v = variables[i];
    // An array size of zero means a plain variable and takes one slot.
    const uint32_t count = std::max(1u, v.array_size);
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_SAMPLER;
    switch (v.kind) {
      case ResourceKind::UniformBuffer:
        type = signature.dynamic_uniforms_ ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC
                                           : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        break;
      case ResourceKind::StorageBuffer:
        type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        break;
      case ResourceKind::SampledTexture:
        type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        break;
      case ResourceKind::SeparateImage:
        type = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        break;
      case ResourceKind::StorageImage:
        type = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        break;
      case ResourceKind::Sampler:
        break;
    }
    // An immutable sampler makes the variable a single slot. The last field is set for pure
    // samplers alone: a combined image with an immutable sampler still has a view to write,
    // whereas a pure sampler has nothing left that a set would need.
    const bool fixed_sampler = v.immutable_sampler && (v.kind == ResourceKind::SampledTexture ||
                                                       v.kind == ResourceKind::Sampler);
    set.variables[i] = {v.binding,
                        type,
                        slots,
                        fixed_sampler ? 1 : count,
                        false,
                        0,
                        fixed_sampler && v.kind == ResourceKind::Sampler};
    // The running sum is where the next variable starts: counts of 1, 4 and 1 start at slots 0, 1
    // and 5, six slots in all.
    slots += set.variables[i].slot_count;
  }
  set.slots.assign(slots, Descriptor{});
  // Dynamic offsets go in the order of their bindings.
  uint32_t dynamic = 0;
  // The index is the number of dynamic blocks with a lower binding, as variables may be declared
  // in any order: blocks at bindings 5, 2 and 9 get the indices 1, 0 and 2. Bindings must be
  // distinct, or two blocks would share an offset.
  for (SetVariable& sv : set.variables) {
    if (sv.type != VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) continue;
    for (const SetVariable& other : set.variables) {
      if (other.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC && other.binding < sv.binding)
        ++sv.dynamic_index;
    }
    ++dynamic;
  }
  set.dynamic_offsets.assign(dynamic, 0);
}

VkDescriptorSet Context::SetOfBinding(ResourceBinding& binding, const DescriptorSet& want) {
  // The binding's own set while what it holds is unchanged: a set is
  // written when a binding is first committed and again only when one of
  // its descriptors changes (a view or sampler set anew, a block moved to
  // another page of the dynamic heap).
  static_assert(sizeof(Descriptor) == 4 * sizeof(uint64_t));
  // Four 64-bit words per slot with no padding, as asserted above, so the slots can be compared
  // and stored as raw words. Dynamic offsets are not among them and do not lead to a new set.
  const size_t words = want.slots.size() * 4;
  if (binding.set_ != VK_NULL_HANDLE && binding.written_.size() == words &&
      std::memcmp(binding.written_.data(), want.slots.data(), words * sizeof(uint64_t)) == 0) {
    return binding.set_;
  }
  // The old set is not overwritten, since commands already recorded or running may still read it.
  // It is retired and freed later, and the new contents go to a fresh set.
  if (binding.set_ != VK_NULL_HANDLE) RetireSet(binding.set_, binding.set_pool_);
  // Cleared before the allocation: if that fails the binding is left with no set, and the next
  // commit tries again instead of taking the retired one for its own.
  binding.set_ = VK_NULL_HANDLE;
  binding.written_.clear();
  uint32_t pool = 0;
  const VkDescriptorSet made = AllocateSet(want.set_layout, &pool);
  if (made == VK_NULL_HANDLE) {
    device_.Message(MessageSeverity::Error, "no descriptor set could be allocated", "gfx::Context");
    return VK_NULL_HANDLE;
  }
  // With nothing to compare against, all variables that are present are written. FillWrites leaves
  // the target set null, as pushes want it, so it is filled in here.
  FillWrites(want, nullptr);
  for (VkWriteDescriptorSet& w : writes_)
    w.dstSet = made;
  vkUpdateDescriptorSets(device_.Handle(), static_cast<uint32_t>(writes_.size()), writes_.data(), 0,
                         nullptr);
  ++sets_written_;
  binding.set_ = made;
  binding.set_pool_ = pool;
  const auto* first = reinterpret_cast<const uint64_t*>(want.slots.data());
  // Remembered after the write so that the next commit with equal slots returns this set without
  // touching the device.
  binding.written_.assign(first, first + words);
  return made;
}

// Turns the present variables of `want` into Vulkan writes, leaving out those that `have` holds
// with equal slots. Variables are matched by index, so `have` must be null or belong to the same
// layout. The result in writes_ lasts until the next call.
void Context::FillWrites(const DescriptorSet& want, const DescriptorSet* have) {
  // Scratch kept between pushes: no allocation per draw.
  writes_.clear();
  // Sized before the loop because the writes keep pointers into both arrays; growing them while
  // writes are added would leave those pointers dangling.
  images_.resize(want.slots.size());
  buffers_.resize(want.slots.size());
  for (size_t i = 0; i < want.variables.size(); ++i) {
    const SetVariable& v = want.variables[i];
    if (!v.present) continue;
    const Descriptor* slots = &want.slots[v.first_slot];
    // An array is compared and written as one: a change in one element writes all of them again.
    if (have && have->variables[i].present &&
        std::equal(slots, slots + v.slot_count, &have->slots[v.first_slot])) {
      continue;
    }
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstBinding = v.binding;
    w.descriptorCount = v.slot_count;
    w.descriptorType = v.type;
    switch (v.type) {
      case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
      case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
      case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
        for (uint32_t k = 0; k < v.slot_count; ++k) {
          buffers_[v.first_slot + k] = {reinterpret_cast<VkBuffer>(slots[k].handle),
                                        slots[k].offset, slots[k].range};
        }
        w.pBufferInfo = &buffers_[v.first_slot];
        break;
      case VK_DESCRIPTOR_TYPE_SAMPLER:
        images_[v.first_slot] = {reinterpret_cast<VkSampler>(slots[0].handle), VK_NULL_HANDLE,
                                 VK_IMAGE_LAYOUT_UNDEFINED};
        w.pImageInfo = &images_[v.first_slot];
        break;
      default:
        images_[v.first_slot] = {VK_NULL_HANDLE, reinterpret_cast<VkImageView>(slots[0].handle),
                                 static_cast<VkImageLayout>(slots[0].layout)};
        w.pImageInfo = &images_[v.first_slot];
        break;
    }
    writes_.push_back(w);
  }
}

VkDescriptorSet Context::AllocateSet(VkDescriptorSetLayout layout, uint32_t* pool_index) {
  // Sets whose submissions have completed are freed first, so their room can be used before
  // another pool is made.
  FreeRetiredSets();
  auto allocate = [&](uint32_t i) {
    VkDescriptorSetAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    info.descriptorPool = pools_[i].pool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    // Failure is an ordinary outcome here: the pool is full or fragmented, and the null handle
    // sends the caller on to the next pool.
    if (vkAllocateDescriptorSets(device_.Handle(), &info, &set) != VK_SUCCESS) return set;
    ++pools_[i].live;
    *pool_index = i;
    return set;
  };
  // The newest pool first, then any that sets given back have room in,
  // else a new one twice as large as the last.
  for (size_t k = pools_.size(); k-- > 0;) {
    const uint32_t i = static_cast<uint32_t>(k);
    // The newest pool is tried whatever its count says; an older one is skipped while its live
    // count shows it full, which saves a call bound to fail. The index given back with the set
    // stays valid, as pools are appended and not removed before the destructor.
    if (k + 1 != pools_.size() && pools_[i].live >= pools_[i].sets) continue;
    if (VkDescriptorSet set = allocate(i)) return set;
  }
  DescriptorPool pool;
  // Pools hold 64, 128, 256 sets and so on up to 2048, and later ones stay at that size.
  pool.sets = pools_.empty() ? 64 : std::min(pools_.back().sets * 2, 2048u);
  const VkDescriptorType types[] = {
      VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
      VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
      VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,  VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
      VK_DESCRIPTOR_TYPE_SAMPLER};
  VkDescriptorPoolSize sizes[std::size(types)];
  // Room for 48 descriptors of each type per set on average: the first pool of 64 sets has 3072 of
  // each. A pool can thus run out of one type before it runs out of sets.
  for (size_t i = 0; i < std::size(types); ++i)
    sizes[i] = {types[i], pool.sets * 48};
  VkDescriptorPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  // Needed because FreeRetiredSets gives sets back one by one instead of resetting the pool.
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  info.maxSets = pool.sets;
  info.poolSizeCount = static_cast<uint32_t>(std::size(sizes));
  info.pPoolSizes = sizes;
  if (vkCreateDescriptorPool(device_.Handle(), &info, nullptr, &pool.pool) != VK_SUCCESS)
    return VK_NULL_HANDLE;
  pools_.push_back(pool);
  return allocate(static_cast<uint32_t>(pools_.size() - 1));
}

// Puts the set aside until the device is done with it. With submission 10 as the last and a
// command buffer open, the set is filed under 11; with none open, under 10.
void Context::RetireSet(VkDescriptorSet set, uint32_t pool) {
  // Whatever is being recorded now may still use the set.
  const uint64_t value = device_.SubmittedValue() + (Recording() ? 1 : 0);
  std::lock_guard lock(retired_mutex_);
  retired_sets_.push_back({set, pool, value});
}

void Context::FreeRetiredSets() {
  const uint64_t completed = device_.CompletedSubmission();
  std::lock_guard lock(retired_mutex_);
  std::erase_if(retired_sets_, [&](const RetiredSet& r) {
    // A set whose submission is still running stays on the list for a later call.
    if (r.value > completed || r.pool >= pools_.size()) return false;
    vkFreeDescriptorSets(device_.Handle(), pools_[r.pool].pool, 1, &r.set);
    // The lower count is what makes AllocateSet look at an older, formerly full pool again.
    --pools_[r.pool].live;
    return true;
  });
}

// Brings the descriptors of one bind point in the command buffer in line with what was committed,
// and notes the result in pushed_. Signatures with push descriptors send the changed variables;
// the others bind a whole set. With nothing committed it records nothing.
void Context::PushDescriptors(int bind) {
  const DescriptorSet& want = committed_[bind];
  if (want.layout == VK_NULL_HANDLE) return;
  DescriptorSet& have = pushed_[bind];
  // Pushed with another layout, the set is not the one this layout sees.
  const bool same_layout = have.layout == want.layout;
  if (!want.push) {
    // The binding's set, bound again where the set or a block's range moved.
    if (want.vk_set == VK_NULL_HANDLE) return;
    // Both set and offsets have to match: a block that moved within its heap page leaves the set
    // the same and changes an offset alone.
    if (same_layout && have.vk_set == want.vk_set && have.dynamic_offsets == want.dynamic_offsets)
      return;
    commands_.bind_descriptor_sets(current_.buffer, want.bind_point, want.layout, 0, 1,
                                   &want.vk_set, static_cast<uint32_t>(want.dynamic_offsets.size()),
                                   want.dynamic_offsets.data());
    have.layout = want.layout;
    have.push = false;
    have.vk_set = want.vk_set;
    have.dynamic_offsets = want.dynamic_offsets;
    return;
  }
  // With another layout nothing counts as held, so all present variables are written.
  FillWrites(want, same_layout ? &have : nullptr);
  // Nothing changed since the last push. When the layout differs the code goes on even without
  // writes, so that pushed_ takes over the new layout.
  if (writes_.empty() && same_layout) return;
  if (!writes_.empty()) {
    commands_.push_descriptor_set(current_.buffer, want.bind_point, want.layout, 0,
                                  static_cast<uint32_t>(writes_.size()), writes_.data());
  }
  // A push updates the set piece by piece: what it left alone stays, so
  // the variables it skipped hold what they held before.
  if (same_layout) {
    // Merged rather than copied whole: copying `want` would mark variables it leaves out as
    // absent, though the command buffer still holds them, and they would be pushed again without
    // need.
    for (size_t i = 0; i < want.variables.size(); ++i) {
      const SetVariable& v = want.variables[i];
      if (!v.present) continue;
      std::copy(&want.slots[v.first_slot], &want.slots[v.first_slot + v.slot_count],
                &have.slots[v.first_slot]);
      have.variables[i].present = true;
    }
  } else {
    have = want;
  }
}

void Context::SetVertexBuffer(Buffer* buffer, uint64_t offset) {
  // A null buffer leaves the one set before in place.
  if (!buffer) return;
  // Handle and offset are taken now. A dynamic buffer gets another range with each map, so it has
  // to be set again after it is written. The index type has no meaning here and is a constant, so
  // that comparisons depend on buffer and offset.
  vertex_buffer_ = {buffer->Handle(), buffer->Offset() + offset, VK_INDEX_TYPE_UINT16};
}

void Context::SetIndexBuffer(Buffer* buffer, uint64_t offset, ValueType type) {
  if (!buffer) return;
  index_buffer_ = {buffer->Handle(), buffer->Offset() + offset,
                   type == ValueType::UInt16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32};
}

void Context::SetInlineConstants(uint32_t stages, uint32_t offset, uint32_t size,
                                 const void* data) {
  // Exactly the compute stage selects the compute pipeline; any other combination goes to the
  // graphics one. Without a pipeline there is no layout to push with and the call is dropped, so
  // SetPipeline comes first.
  Pipeline* pipeline = stages == SHADER_TYPE_COMPUTE ? compute_pipeline_ : pipeline_;
  if (!pipeline) return;
  VkShaderStageFlags flags = 0;
  if (stages & SHADER_TYPE_VERTEX) flags |= VK_SHADER_STAGE_VERTEX_BIT;
  if (stages & SHADER_TYPE_PIXEL) flags |= VK_SHADER_STAGE_FRAGMENT_BIT;
  if (stages & SHADER_TYPE_COMPUTE) flags |= VK_SHADER_STAGE_COMPUTE_BIT;
  // Constants pushed with another layout are not the ones this layout sees.
  RecordedConstants& last = recorded_constants_[BindIndex(pipeline->bind_point_)];
  const VkPipelineLayout layout = pipeline->Layout();
  // Compares bytes only after the sizes are found equal. A remembered entry is no larger than
  // last.bytes, so the comparison stays within the array. The range must match too: the same bytes
  // at another offset are pushed.
  if (last.layout == layout && last.stages == flags && last.offset == offset && last.size == size &&
      std::memcmp(last.bytes, data, size) == 0) {
    return;
  }
  commands_.push_constants(current_.buffer, layout, flags, offset, size, data);
  if (size <= sizeof(last.bytes)) {
    last = {layout, flags, offset, size, {}};
    std::memcpy(last.bytes, data, size);
  } else {
    // Too large to remember. The entry is emptied, since its old contents no longer match what the
    // command buffer holds and could suppress a needed push later.
    last.layout = VK_NULL_HANDLE;
  }
}

// [SECTION] Draws
void Context::BeginRenderingIfNeeded() {
  // Opens rendering on the current targets unless it is open already. On failure rendering_ stays
  // false, and the callers check it before they record anything that needs a pass.
  Begin();
  if (rendering_) return;
  // Has to come before rendering begins, because barriers are not allowed inside. Targets that are
  // still in the right state cost nothing.
  for (uint32_t i = 0; i < color_count_; ++i) {
    if (colors_[i]) TransitionState(colors_[i]->GetTexture(), RESOURCE_STATE_RENDER_TARGET);
  }
  if (depth_) TransitionState(depth_->GetTexture(), RESOURCE_STATE_DEPTH_WRITE);
  VkRenderingAttachmentInfo color_info[8]{};
  uint32_t width = UINT32_MAX, height = UINT32_MAX;
  // The render area is what all attachments have in common, measured at the level each view shows:
  // level 1 of 1920 by 1080 counts as 960 by 540. A side that is shifted to zero counts as one
  // texel.
  auto extent = [&](const TextureView* view) {
    const TextureDesc& d = view->GetTexture().Desc();
    width = std::min(width, std::max(1u, d.width >> view->Desc().first_mip));
    height = std::min(height, std::max(1u, d.height >> view->Desc().first_mip));
  };
  for (uint32_t i = 0; i < color_count_; ++i) {
    VkRenderingAttachmentInfo& a = color_info[i];
    a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    // A gap keeps its place with a null view, to which Vulkan discards writes, so the later
    // attachments keep their numbers.
    if (!colors_[i]) continue;
    a.imageView = colors_[i]->Handle();
    a.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // Contents are loaded and stored because a pass may be split at any time by a transition, copy
    // or dispatch; clearing or discarding here would lose what was drawn before the split.
    a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    extent(colors_[i]);
  }
  VkRenderingAttachmentInfo depth_info{};
  depth_info.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
  VkRenderingAttachmentInfo stencil_info{};
  stencil_info.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
  if (depth_) {
    depth_info.imageView = depth_->Handle();
    depth_info.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    depth_info.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    depth_info.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    stencil_info = depth_info;
    extent(depth_);
  }
  // Without attachments no extent was taken, and an area of one texel replaces the starting
  // maximum.
  if (width == UINT32_MAX) width = height = 1;
  if (!device_.Features().dynamic_rendering) {
    // Render pass objects: one per attachment formats, framebuffers per views.
    VkFormat formats[8]{};
    VkImageView views[9]{};
    uint32_t view_count = 0, samples = 1;
    for (uint32_t i = 0; i < color_count_; ++i) {
      // The two arrays treat a gap differently: its format stays undefined at its own index, while
      // the views are packed. With targets at 0 and 2, formats has entries 0 and 2 and views has
      // entries 0 and 1.
      if (!colors_[i]) continue;
      formats[i] = ToVkFormat(colors_[i]->Format());
      views[view_count++] = colors_[i]->Handle();
      samples = std::max(1u, colors_[i]->GetTexture().Desc().sample_count);
    }
    VkFormat depth_format = VK_FORMAT_UNDEFINED;
    if (depth_) {
      depth_format = ToVkFormat(depth_->GetTexture().Desc().format);
      views[view_count++] = depth_->Handle();
      samples = std::max(1u, depth_->GetTexture().Desc().sample_count);
    }
    VkRenderPass pass = device_.RenderPassFor({formats, color_count_}, depth_format, samples);
    VkFramebuffer framebuffer =
        pass ? device_.FramebufferFor(pass, {views, view_count}, width, height) : VK_NULL_HANDLE;
    // Left before anything is recorded, with rendering_ still false, so the draw that asked for it
    // is dropped.
    if (!framebuffer) return;
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = pass;
    begin.framebuffer = framebuffer;
    begin.renderArea = {{0, 0}, {width, height}};
    commands_.begin_render_pass(current_.buffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
    ForgetRecorded(false, false);
    render_width_ = width;
    render_height_ = height;
    rendering_ = true;
    targets_dirty_ = false;
    return;
  }
  VkRenderingInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
  info.renderArea = {{0, 0}, {width, height}};
  info.layerCount = 1;
  info.colorAttachmentCount = color_count_;
  info.pColorAttachments = color_info;
  if (depth_) {
    info.pDepthAttachment = &depth_info;
    // The stencil attachment uses the same view as depth and is named only for formats that have a
    // stencil plane.
    if (HasStencil(depth_->GetTexture().Desc().format)) info.pStencilAttachment = &stencil_info;
  }
  commands_.begin_rendering(current_.buffer, &info);
  // Each render pass instance sets its state afresh: the cost is a handful
  // of commands a pass, and nothing rests on state kept across passes.
  ForgetRecorded(false, false);
  render_width_ = width;
  render_height_ = height;
  rendering_ = true;
  targets_dirty_ = false;
}

void Context::EndRendering() {
  // Callers need not know whether rendering is open. The wanted state is untouched, so the next
  // draw can begin again with the same targets.
  if (!rendering_) return;
  if (device_.Features().dynamic_rendering) {
    commands_.end_rendering(current_.buffer);
  } else {
    commands_.end_render_pass(current_.buffer);
  }
  rendering_ = false;
}

// Records what the coming draw needs and the command buffer lacks. Rendering is begun first,
// because beginning it forgets the recorded state and the comparisons below must see that.
void Context::PrepareDraw(bool indexed) {
  BeginRenderingIfNeeded();
  if (!rendering_) return;
  // Viewports follow the convention of clip-space y pointing up.
  VkViewport vp{viewport_.x,         viewport_.y + viewport_.height,
                viewport_.width,     -viewport_.height,
                viewport_.min_depth, viewport_.max_depth};
  // A viewport at y 0 with height 1080 is recorded at y 1080 with height -1080. The flag tells a
  // viewport not yet recorded in this rendering from one that happens to hold the same values.
  if (!recorded_.viewport_set || std::memcmp(&vp, &recorded_.viewport, sizeof(vp)) != 0) {
    commands_.set_viewport(current_.buffer, 0, 1, &vp);
    recorded_.viewport = vp;
    recorded_.viewport_set = true;
  }
  // The scissor is dynamic state and must be set even for pipelines that do not use it, so the
  // whole render area is the default.
  VkRect2D scissor{{0, 0}, {render_width_, render_height_}};
  if (pipeline_ && pipeline_->ScissorEnabled() && scissor_set_) {
    // Vulkan refuses negative offsets. A left edge of -10 with a right edge of 50 becomes 0 and
    // 50; a right edge below the left one is raised to it and gives a width of zero, not a huge
    // unsigned number.
    const int32_t left = std::max(0, scissor_.left), top = std::max(0, scissor_.top);
    const int32_t right = std::max(left, scissor_.right), bottom = std::max(top, scissor_.bottom);
    scissor = {{left, top},
               {static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)}};
  }
  if (!recorded_.scissor_set || std::memcmp(&scissor, &recorded_.scissor, sizeof(scissor)) != 0) {
    commands_.set_scissor(current_.buffer, 0, 1, &scissor);
    recorded_.scissor = scissor;
    recorded_.scissor_set = true;
  }
  if (!recorded_.stencil_set || stencil_ref_ != recorded_.stencil_ref) {
    commands_.set_stencil_reference(current_.buffer, VK_STENCIL_FACE_FRONT_AND_BACK, stencil_ref_);
    recorded_.stencil_ref = stencil_ref_;
    recorded_.stencil_set = true;
  }
  if (!recorded_.blend_set ||
      std::memcmp(blend_factors_, recorded_.blend, sizeof(blend_factors_)) != 0) {
    commands_.set_blend_constants(current_.buffer, blend_factors_);
    std::memcpy(recorded_.blend, blend_factors_, sizeof(blend_factors_));
    recorded_.blend_set = true;
  }
  // Comes after rendering has begun, which is possible because CommitResources has already made
  // the texture transitions; what is recorded here needs no barrier.
  PushDescriptors(BindIndex(VK_PIPELINE_BIND_POINT_GRAPHICS));
  if (vertex_buffer_.buffer && !(vertex_buffer_ == recorded_.vertex)) {
    commands_.bind_vertex_buffers(current_.buffer, 0, 1, &vertex_buffer_.buffer,
                                  &vertex_buffer_.offset);
    recorded_.vertex = vertex_buffer_;
  }
  // The index buffer is bound for indexed draws alone, so a change made between plain draws waits
  // until one needs it.
  if (indexed && index_buffer_.buffer && !(index_buffer_ == recorded_.index)) {
    commands_.bind_index_buffer(current_.buffer, index_buffer_.buffer, index_buffer_.offset,
                                index_buffer_.type);
    recorded_.index = index_buffer_;
  }
}

void Context::Draw(uint32_t vertices, uint32_t instances) {
  if (!pipeline_) return;
  PrepareDraw(false);
  // Rendering may have failed to begin, and a draw outside it is not allowed.
  if (!rendering_) return;
  commands_.draw(current_.buffer, vertices, instances, 0, 0);
}

void Context::DrawIndexed(uint32_t indices, int32_t base_vertex, uint32_t first_index,
                          uint32_t instances) {
  if (!pipeline_) return;
  PrepareDraw(true);
  if (!rendering_) return;
  // Vulkan takes the first index before the vertex offset, the reverse of this method's own
  // parameters.
  commands_.draw_indexed(current_.buffer, indices, instances, first_index, base_vertex, 0);
}

// Makes all earlier writes visible to everything recorded after it. It neither opens a command
// buffer nor ends rendering, so callers must have done both.
void Context::MemoryBarrier() {
  VkMemoryBarrier2 barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  VkDependencyInfo dependency{};
  dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(current_.buffer, &dependency);
}

void Context::Dispatch(uint32_t groups_x, uint32_t groups_y, uint32_t groups_z) {
  if (!compute_pipeline_) return;
  // An empty dispatch returns before anything is recorded and so does not break an open rendering.
  if (groups_x == 0 || groups_y == 0 || groups_z == 0) return;
  Begin();
  EndRendering();
  // The first barrier lets the shader see what earlier draws, copies and dispatches wrote; the one
  // after the dispatch does the same for whatever reads its results. Two dispatches in a row are
  // therefore ordered without any call in between.
  MemoryBarrier();
  PushDescriptors(BindIndex(VK_PIPELINE_BIND_POINT_COMPUTE));
  commands_.dispatch(current_.buffer, groups_x, groups_y, groups_z);
  MemoryBarrier();
}

// [SECTION] Resources
void* Context::MapDiscard(Buffer& buffer) {
  // Each call moves the buffer to a new range of the dynamic heap instead of writing over the old
  // one, which recorded commands may still read. Old contents do not carry over. The alignment is
  // that of uniform buffer offsets, as the range's offset may be given to the device as one.
  const VkDeviceSize alignment = device_.Properties().limits.minUniformBufferOffsetAlignment;
  Device::HeapRange range = device_.AllocateDynamic(buffer.desc_.size, alignment);
  // On failure the buffer keeps its former range.
  if (!range.data) return nullptr;
  buffer.buffer_ = range.buffer;
  buffer.offset_ = range.offset;
  // No submission count equals this, so WriteDynamic does not take its remembered bytes for the
  // contents of a range that the caller is about to fill.
  buffer.written_at_ = UINT64_MAX;
  return range.data;
}

bool Context::WriteDynamic(Buffer& buffer, const void* data, uint64_t size) {
  if (size == 0 || size > buffer.desc_.size) return false;
  // A range stays untouched at least until the submission after its map
  // completes.
  const uint64_t now = device_.SubmittedValue();
  // Equal bytes written since the last submission are reused with their range, so writing the same
  // block for many draws takes one range. Once the submission count moves on, the same bytes are
  // copied again.
  if (buffer.buffer_ != VK_NULL_HANDLE && buffer.written_at_ == now &&
      buffer.written_.size() == size && std::memcmp(buffer.written_.data(), data, size) == 0) {
    return true;
  }
  void* mapped = MapDiscard(buffer);
  if (!mapped) return false;
  std::memcpy(mapped, data, size);
  const auto* bytes = static_cast<const uint8_t*>(data);
  buffer.written_.assign(bytes, bytes + size);
  // Must follow MapDiscard, which resets this value; set before it, the next equal write would
  // find no match.
  buffer.written_at_ = now;
  return true;
}

void Context::UpdateBuffer(Buffer& buffer, uint64_t offset, uint64_t size, const void* data) {
  // A range that does not fit is ignored as a whole, not cut to size.
  if (size == 0 || offset + size > buffer.desc_.size) return;
  if (buffer.desc_.usage == Usage::Dynamic) {
    if (void* mapped = MapDiscard(buffer))
      std::memcpy(static_cast<char*>(mapped) + offset, data, size);
    return;
  }
  // The bytes are copied to the dynamic heap during this call, so the caller may free `data` on
  // return although the device copies later.
  Device::HeapRange staging = device_.AllocateDynamic(size, 16);
  if (!staging.data) return;
  std::memcpy(staging.data, data, size);
  Begin();
  EndRendering();
  VkMemoryBarrier2 barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  VkDependencyInfo dependency{};
  dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &barrier;
  // The same dependency is recorded on both sides of the copy: before it, so that earlier commands
  // are done with the old bytes, and after it, so that later ones read the new.
  vkCmdPipelineBarrier2(current_.buffer, &dependency);
  VkBufferCopy copy{staging.offset, offset, size};
  vkCmdCopyBuffer(current_.buffer, staging.buffer, buffer.buffer_, 1, &copy);
  vkCmdPipelineBarrier2(current_.buffer, &dependency);
}

void Context::ClearRenderTarget(TextureView& view, const float color[4]) {
  Begin();
  EndRendering();
  Texture& texture = view.GetTexture();
  // The clear is a transfer command outside rendering and leaves the texture as a copy
  // destination; the next draw moves it back if it is a target.
  TransitionState(texture, RESOURCE_STATE_COPY_DEST);
  VkClearColorValue value{};
  const ComponentType type = GetFormatInfo(view.Format()).type;
  // The clear value is a union, so the member written has to fit the format's type. For unsigned
  // formats a negative component becomes 0, as converting it directly would be undefined; 3.7
  // becomes 3.
  for (int i = 0; i < 4; ++i) {
    if (type == ComponentType::Uint || type == ComponentType::Typeless) {
      value.uint32[i] = static_cast<uint32_t>(std::max(0.0f, color[i]));
    } else if (type == ComponentType::Sint) {
      value.int32[i] = static_cast<int32_t>(color[i]);
    } else {
      value.float32[i] = color[i];
    }
  }
  const TextureViewDesc& d = view.Desc();
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, d.first_mip, 1, d.first_slice,
                                d.slice_count};
  vkCmdClearColorImage(current_.buffer, texture.image_, texture.layout_, &value, 1, &range);
}

void Context::ClearDepthStencil(TextureView& view, uint32_t flags, float depth, uint8_t stencil) {
  Begin();
  EndRendering();
  Texture& texture = view.GetTexture();
  VkImageAspectFlags aspect = 0;
  if (flags & CLEAR_DEPTH) aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
  if ((flags & CLEAR_STENCIL) && HasStencil(texture.desc_.format)) {
    aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
  }
  // Asking for stencil alone on a format without it leaves nothing to clear, and the texture keeps
  // its state.
  if (!aspect) return;
  TransitionState(texture, RESOURCE_STATE_COPY_DEST);
  VkClearDepthStencilValue value{depth, stencil};
  const TextureViewDesc& d = view.Desc();
  VkImageSubresourceRange range{aspect, d.first_mip, 1, d.first_slice, d.slice_count};
  vkCmdClearDepthStencilImage(current_.buffer, texture.image_, texture.layout_, &value, 1, &range);
}

void Context::UpdateTexture(Texture& texture, uint32_t mip, uint32_t slice, const Box& box,
                            const void* data, uint64_t row_stride) {
  const TextureFormat format = texture.desc_.format;
  const FormatInfo& info = GetFormatInfo(format);
  if (box.max_x <= box.min_x || box.max_y <= box.min_y || box.max_z <= box.min_z) return;
  const uint32_t w = box.max_x - box.min_x, h = box.max_y - box.min_y, d = box.max_z - box.min_z;
  // A depth-stencil upload fills the depth plane: 4 bytes a texel (2 for D16).
  const bool depth_plane = FullAspect(format) != VK_IMAGE_ASPECT_COLOR_BIT;
  const uint64_t row_bytes = depth_plane
                                 ? uint64_t{w} * (format == TextureFormat::D16_UNORM ? 2 : 4)
                                 : MipLevelBytes(format, w, 1, 1);
  // Rows are counted in blocks and rounded up: 10 texels of height with blocks of 4 make 3 rows.
  // For uncompressed formats with a block size of 1 this is the height itself.
  const uint32_t rows = (h + info.block_size - 1) / info.block_size;
  const uint64_t total = row_bytes * rows * d;
  Device::HeapRange staging = device_.AllocateDynamic(total, 16);
  if (!staging.data) return;
  const char* src = static_cast<const char*>(data);
  char* dst = static_cast<char*>(staging.data);
  // Source rows are `row_stride` apart and are packed without gaps in the staging range, which is
  // why the copy below leaves row length and image height at zero. Depth slices of the source must
  // follow each other directly, `rows` strides apart.
  for (uint64_t r = 0; r < uint64_t{rows} * d; ++r) {
    std::memcpy(dst + r * row_bytes, src + r * row_stride, row_bytes);
  }
  Begin();
  EndRendering();
  TransitionState(texture, RESOURCE_STATE_COPY_DEST);
  VkBufferImageCopy copy{};
  copy.bufferOffset = staging.offset;
  VkImageAspectFlags aspect = FullAspect(format);
  // The staging data holds depth values, and a copy from a buffer may name one plane only.
  if (aspect != VK_IMAGE_ASPECT_COLOR_BIT) aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
  const bool is_3d = texture.desc_.type == TextureType::Tex3D;
  // A 3D texture has one layer; its slices are chosen through the z offset, and `slice` is
  // ignored.
  copy.imageSubresource = {aspect, mip, is_3d ? 0 : slice, 1};
  copy.imageOffset = {static_cast<int32_t>(box.min_x), static_cast<int32_t>(box.min_y),
                      static_cast<int32_t>(box.min_z)};
  copy.imageExtent = {w, h, d};
  vkCmdCopyBufferToImage(current_.buffer, staging.buffer, texture.image_, texture.layout_, 1,
                         &copy);
}

// Copies level 0 of one slice, from the top left corner and as far as the smaller of the two sizes
// reaches. Source and target must be different textures: a texture has one tracked layout, and the
// second transition would undo the first.
void Context::CopyTexture(Texture& source, uint32_t source_slice, Texture& target,
                          uint32_t target_slice) {
  Begin();
  EndRendering();
  TransitionState(source, RESOURCE_STATE_COPY_SOURCE);
  TransitionState(target, RESOURCE_STATE_COPY_DEST);
  VkImageCopy copy{};
  copy.srcSubresource = {FullAspect(source.desc_.format), 0, source_slice, 1};
  copy.dstSubresource = {FullAspect(target.desc_.format), 0, target_slice, 1};
  copy.extent = {std::min(source.desc_.width, target.desc_.width),
                 std::min(source.desc_.height, target.desc_.height), 1};
  vkCmdCopyImage(current_.buffer, source.image_, source.layout_, target.image_, target.layout_, 1,
                 &copy);
}

// Unlike CopyTexture this does not cut the region to fit, so the caller must keep it inside level
// 0 of both textures. Here too the two must be different textures.
void Context::CopyTextureRegion(Texture& source, uint32_t source_slice, int32_t source_x,
                                int32_t source_y, Texture& target, uint32_t target_slice,
                                int32_t target_x, int32_t target_y, uint32_t width,
                                uint32_t height) {
  if (width == 0 || height == 0) return;
  Begin();
  EndRendering();
  TransitionState(source, RESOURCE_STATE_COPY_SOURCE);
  TransitionState(target, RESOURCE_STATE_COPY_DEST);
  VkImageCopy copy{};
  copy.srcSubresource = {FullAspect(source.desc_.format), 0, source_slice, 1};
  copy.dstSubresource = {FullAspect(target.desc_.format), 0, target_slice, 1};
  copy.srcOffset = {source_x, source_y, 0};
  copy.dstOffset = {target_x, target_y, 0};
  copy.extent = {width, height, 1};
  vkCmdCopyImage(current_.buffer, source.image_, source.layout_, target.image_, target.layout_, 1,
                 &copy);
}

void Context::CopyTextureToBuffer(Texture& texture, uint32_t slice, const Box& box, Buffer& buffer,
                                  uint64_t offset) {
  if (box.max_x <= box.min_x || box.max_y <= box.min_y || buffer.buffer_ == VK_NULL_HANDLE) return;
  Begin();
  EndRendering();
  TransitionState(texture, RESOURCE_STATE_COPY_SOURCE);
  TransitionState(buffer, RESOURCE_STATE_COPY_DEST);
  VkBufferImageCopy copy{};
  // The buffer may be a range within a larger one, so its own offset is added. With row length and
  // height left at zero the rows arrive packed, and the caller has to provide room for the box
  // from there on.
  copy.bufferOffset = buffer.offset_ + offset;
  copy.imageSubresource = {FullAspect(texture.desc_.format), 0, slice, 1};
  copy.imageOffset = {static_cast<int32_t>(box.min_x), static_cast<int32_t>(box.min_y), 0};
  copy.imageExtent = {box.max_x - box.min_x, box.max_y - box.min_y, 1};
  vkCmdCopyImageToBuffer(current_.buffer, texture.image_, texture.layout_, buffer.buffer_, 1,
                         &copy);
}

void Context::CopyBufferToTexture(Buffer& buffer, uint64_t offset, uint64_t row_stride,
                                  uint64_t depth_stride, Texture& texture, uint32_t mip,
                                  uint32_t slice, const Box& box) {
  const TextureDesc& desc = texture.desc_;
  if (box.max_x <= box.min_x || box.max_y <= box.min_y || box.max_z <= box.min_z) return;
  if (mip >= desc.mip_levels || buffer.buffer_ == VK_NULL_HANDLE) return;
  const bool is_3d = desc.type == TextureType::Tex3D;
  if (!is_3d && slice >= Layers(desc)) return;
  const FormatInfo& info = GetFormatInfo(desc.format);
  // Both are divisors below, so zero has to be turned away here.
  if (info.block_bytes == 0 || row_stride == 0) return;
  Begin();
  EndRendering();
  // The buffer may just have been written by the device; the copy must wait for those writes. The
  // texture's transition alone would not be recorded if it is a copy destination already.
  MemoryBarrier();
  TransitionState(texture, RESOURCE_STATE_COPY_DEST);
  VkBufferImageCopy copy{};
  copy.bufferOffset = buffer.Offset() + offset;
  // Row length and image height are counted in texels.
  copy.bufferRowLength = static_cast<uint32_t>(row_stride / info.block_bytes * info.block_size);
  // The slice stride divided by the row stride gives rows of blocks: 4096 over 256 is 16 rows, or
  // 64 texels with blocks of 4. Zero tells Vulkan that slices follow each other as tightly as the
  // copied height allows.
  copy.bufferImageHeight =
      static_cast<uint32_t>((depth_stride ? depth_stride / row_stride : 0) * info.block_size);
  copy.imageSubresource = {FullAspect(desc.format), mip, is_3d ? 0 : slice, 1};
  copy.imageOffset = {static_cast<int32_t>(box.min_x), static_cast<int32_t>(box.min_y),
                      is_3d ? static_cast<int32_t>(box.min_z) : 0};
  copy.imageExtent = {box.max_x - box.min_x, box.max_y - box.min_y,
                      is_3d ? box.max_z - box.min_z : 1};
  vkCmdCopyBufferToImage(current_.buffer, buffer.buffer_, texture.image_, texture.layout_, 1,
                         &copy);
}

std::vector<uint8_t> Context::ReadTexture(Texture& texture, uint32_t mip, uint32_t slice,
                                          bool stencil) {
  Begin();
  EndRendering();
  const TextureDesc& desc = texture.desc_;
  // A 3D texture's `slice` is a depth slice of the level.
  const bool is_3d = desc.type == TextureType::Tex3D;
  // The depth of a 3D texture halves with each level: 16 slices become 4 at level 2. Array layers
  // stay the same at all levels.
  const uint32_t slices = is_3d ? std::max(1u, desc.array_size_or_depth >> mip) : Layers(desc);
  // Multisampled images cannot be copied to a buffer, so they give an empty result like a level or
  // slice out of range.
  if (mip >= desc.mip_levels || slice >= slices || desc.sample_count > 1) return {};
  const uint32_t w = std::max(1u, desc.width >> mip), h = std::max(1u, desc.height >> mip);
  VkImageAspectFlags aspect = FullAspect(desc.format);
  uint32_t texel = GetFormatInfo(desc.format).block_bytes;
  // A buffer copy reads one plane, chosen by `stencil`. Vulkan gives stencil as one byte a texel
  // and depth as two bytes for D16 and four for the other depth formats; the flag has no effect on
  // color.
  if (aspect != VK_IMAGE_ASPECT_COLOR_BIT) {
    aspect = stencil ? VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_DEPTH_BIT;
    texel = stencil ? 1 : (desc.format == TextureFormat::D16_UNORM ? 2 : 4);
  }
  const uint64_t size = uint64_t{w} * h * texel;
  BufferDesc staging_desc{"gfx readback", size, BIND_NONE, Usage::Staging};
  std::shared_ptr<Buffer> staging = device_.CreateBuffer(staging_desc);
  // The result is read through the staging buffer's mapping, so without one the copy would be of
  // no use.
  if (!staging || !staging->allocation_.mapped) return {};
  TransitionState(texture, RESOURCE_STATE_COPY_SOURCE);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {aspect, mip, is_3d ? 0 : slice, 1};
  copy.imageOffset = {0, 0, is_3d ? static_cast<int32_t>(slice) : 0};
  copy.imageExtent = {w, h, 1};
  vkCmdCopyImageToBuffer(current_.buffer, texture.image_, texture.layout_, staging->buffer_, 1,
                         &copy);
  // Ten seconds in nanoseconds. The product exceeds 32 bits, so it is worked out in 64 from the
  // first factor on.
  return FinishReadback(*staging, size, uint64_t{10} * 1000 * 1000 * 1000);
}

std::vector<uint8_t> Context::ReadBuffer(Buffer& buffer, uint64_t offset, uint64_t size) {
  if (size == 0 || buffer.buffer_ == VK_NULL_HANDLE || offset + size > buffer.desc_.size) {
    return {};
  }
  BufferDesc staging_desc{"gfx readback", size, BIND_NONE, Usage::Staging};
  std::shared_ptr<Buffer> staging = device_.CreateBuffer(staging_desc);
  if (!staging || !staging->allocation_.mapped) return {};
  // Besides the barrier this opens the command buffer and ends rendering, which the copy below
  // relies on.
  TransitionState(buffer, RESOURCE_STATE_COPY_SOURCE);
  VkBufferCopy copy{buffer.offset_ + offset, 0, size};
  vkCmdCopyBuffer(current_.buffer, buffer.buffer_, staging->buffer_, 1, &copy);
  TransitionState(*staging, RESOURCE_STATE_COPY_DEST);
  return FinishReadback(*staging, size, uint64_t{60} * 1000 * 1000 * 1000);
}

std::vector<uint8_t> Context::FinishReadback(const Buffer& staging, uint64_t size,
                                             uint64_t timeout_ns) {
  // Submits everything recorded so far, not just the copy, and blocks until it has run. Pipelines
  // and committed resources are forgotten by that, so a caller reading back between draws has to
  // set them again. A timeout or a lost device gives an empty result.
  if (!FlushAndWait(timeout_ns)) return {};
  const auto* bytes = static_cast<const uint8_t*>(staging.allocation_.mapped);
  return std::vector<uint8_t>(bytes, bytes + size);
}

// [SECTION] Submission
void Context::Submit(std::span<const VkSemaphore> waits, std::span<const VkSemaphore> signals) {
  if (recording_) {
    // Rendering ends first, as the queries were begun outside it and neither they nor the command
    // buffer may end inside.
    EndRendering();
    // A query cannot stay open past its command buffer: it ends here and
    // counts what was drawn up to now.
    for (Query* query : active_queries_) {
      vkCmdEndQuery(current_.buffer, query->pool_, 0);
      // EndQuery takes this value over when it finds the query no longer open, so the result is
      // waited for under the submission that really holds it.
      query->cut_value_ = device_.SubmittedValue() + 1;
    }
    active_queries_.clear();
    vkEndCommandBuffer(current_.buffer);
  }
  const uint64_t value = device_.NextSubmissionValue();
  std::vector<VkSemaphoreSubmitInfo> wait_infos, signal_infos;
  for (VkSemaphore s : waits) {
    VkSemaphoreSubmitInfo i{};
    i.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO;
    i.semaphore = s;
    i.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    wait_infos.push_back(i);
  }
  auto signal = [&](VkSemaphore s, uint64_t v) {
    VkSemaphoreSubmitInfo i{};
    i.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO;
    i.semaphore = s;
    i.value = v;
    i.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    signal_infos.push_back(i);
  };
  // Reaching this value tells the rest of the class that the submission is done: command buffers,
  // retired sets and FlushAndWait all go by it.
  signal(device_.SubmissionTimeline(), value);
  for (const auto& [s, v] : pending_timeline_signals_)
    signal(s, v);
  // These are binary semaphores, for which Vulkan ignores the value.
  for (VkSemaphore s : signals)
    signal(s, 0);
  VkCommandBufferSubmitInfo command{};
  command.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO;
  command.commandBuffer = current_.buffer;
  VkSubmitInfo2 submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO_2;
  submit.waitSemaphoreInfoCount = static_cast<uint32_t>(wait_infos.size());
  submit.pWaitSemaphoreInfos = wait_infos.data();
  submit.signalSemaphoreInfoCount = static_cast<uint32_t>(signal_infos.size());
  submit.pSignalSemaphoreInfos = signal_infos.data();
  // With nothing recorded the submission carries no command buffer but still waits and signals.
  submit.commandBufferInfoCount = recording_ ? 1 : 0;
  submit.pCommandBufferInfos = &command;
  // On a lost device the queue is left alone, but the bookkeeping below goes on, so the context
  // ends in the same state as after a normal submission.
  if (!device_.Lost())
    device_.NoteResult(vkQueueSubmit2(device_.Queue(), 1, &submit, VK_NULL_HANDLE));
  if (recording_) {
    // Filed under the submission's value; Begin takes the buffer back once that value has
    // completed.
    current_.value = value;
    in_flight_.push_back(current_);
    recording_ = false;
  }
  pending_timeline_signals_.clear();
  // Ranges handed out for these commands stay in use until this value completes, so it is passed
  // along with the pages.
  device_.RetireDynamicPages(value);
  ForgetRecorded(true, true);
}

void Context::Flush() {
  // Signals and waits count as work too: a flush with nothing recorded still submits if any of
  // them is pending.
  if (!recording_ && pending_waits_.empty() && pending_signals_.empty() &&
      pending_timeline_signals_.empty()) {
    return;
  }
  Submit(pending_waits_, pending_signals_);
  pending_waits_.clear();
  pending_signals_.clear();
}

bool Context::FlushAndWait(uint64_t timeout_ns) {
  Flush();
  // Read after the flush, so it includes what was just submitted. If there was nothing to flush,
  // the wait is for the last earlier submission.
  const uint64_t value = device_.SubmittedValue();
  VkSemaphore timeline = device_.SubmissionTimeline();
  VkSemaphoreWaitInfo wait{};
  wait.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
  wait.semaphoreCount = 1;
  wait.pSemaphores = &timeline;
  wait.pValues = &value;
  // False covers a lost device, a timeout and a failed wait alike; the caller cannot tell from it
  // whether the work will still finish.
  return !device_.Lost() && vkWaitSemaphores(device_.Handle(), &wait, timeout_ns) == VK_SUCCESS;
}

void Context::EnqueueSignal(Fence& fence, uint64_t value) {
  // Added before the flush, so there is at least one pending signal and the flush does submit. The
  // fence reaches `value` after all the work recorded up to this call.
  pending_timeline_signals_.emplace_back(fence.Handle(), value);
  Flush();
}

void Context::FinishFrame() {
  // Submits nothing itself; it gives back what completed submissions no longer use. Sets would
  // otherwise wait until the next allocation, which may be long in coming when bindings stay
  // unchanged.
  device_.ReleaseStaleResources();
  FreeRetiredSets();
}

}  // namespace gfx
