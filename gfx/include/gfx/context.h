// The immediate context: records commands into the device's queue.
//
// Recording is lazy: rendering begins at the first draw after the targets
// change, and ends before any transition, copy or clear, so resource state
// transitions never fall inside a render pass instance.
//
// State is recorded only where it changes. Pipelines and inline constants
// are recorded where they are set, unless set again unchanged. Viewport,
// scissor, stencil reference, blend constants, vertex and index buffers and
// committed resources are recorded at the next draw (resources also at the
// next dispatch), each only if it differs from what the command buffer
// holds; of committed resources only the descriptors that differ from those
// pushed with the same pipeline layout. What the command buffer holds is
// forgotten with each new command buffer and when the command buffer is
// handed out; when rendering begins, all but the pipelines and inline
// constants are sent again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <vulkan/vulkan.h>

#include "gfx/command_memory.h"
#include "gfx/pipeline.h"
#include "gfx/resources.h"

namespace gfx {

class Device;
class Fence;

struct Viewport {
  float x = 0, y = 0, width = 0, height = 0, min_depth = 0, max_depth = 1;
};

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct Box {
  uint32_t min_x = 0, max_x = 0, min_y = 0, max_y = 0, min_z = 0, max_z = 1;
};

enum ClearFlags : uint32_t { CLEAR_DEPTH = 1, CLEAR_STENCIL = 2 };

// The Vulkan commands a context records for rendering, state and draws, as
// the device's own entry points. A test may put functions of its own in to
// see what is recorded, each forwarding to the one it replaces.
struct CommandTable {
  PFN_vkBeginCommandBuffer begin_command_buffer = nullptr;
  PFN_vkCmdBindPipeline bind_pipeline = nullptr;
  PFN_vkCmdSetViewport set_viewport = nullptr;
  PFN_vkCmdSetScissor set_scissor = nullptr;
  PFN_vkCmdSetStencilReference set_stencil_reference = nullptr;
  PFN_vkCmdSetBlendConstants set_blend_constants = nullptr;
  PFN_vkCmdBindVertexBuffers bind_vertex_buffers = nullptr;
  PFN_vkCmdBindIndexBuffer bind_index_buffer = nullptr;
  PFN_vkCmdPushDescriptorSetKHR push_descriptor_set = nullptr;
  PFN_vkCmdBindDescriptorSets bind_descriptor_sets = nullptr;
  PFN_vkCmdPushConstants push_constants = nullptr;
  PFN_vkCmdBeginRendering begin_rendering = nullptr;
  PFN_vkCmdEndRendering end_rendering = nullptr;
  PFN_vkCmdBeginRenderPass begin_render_pass = nullptr;
  PFN_vkCmdEndRenderPass end_render_pass = nullptr;
  PFN_vkCmdDraw draw = nullptr;
  PFN_vkCmdDrawIndexed draw_indexed = nullptr;
  PFN_vkCmdDispatch dispatch = nullptr;
};
enum class ValueType : uint8_t { UInt16, UInt32 };

class Context {
 public:
  explicit Context(Device& device);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // [SECTION] State
  // Binds up to eight colour targets and a depth target (either may be
  // empty), moving them to their render-target states.
  void SetRenderTargets(std::span<TextureView* const> colors, TextureView* depth);
  void SetViewport(const Viewport& viewport);
  void SetScissor(const Rect& rect);
  void SetStencilRef(uint32_t reference);
  void SetBlendFactors(const float factors[4]);
  void SetPipeline(Pipeline& pipeline);
  // Writes the binding's resources (with the pipeline's statics) and moves
  // its textures to the shader-resource state.
  void CommitResources(ResourceBinding& binding);
  void SetVertexBuffer(Buffer* buffer, uint64_t offset = 0);
  void SetIndexBuffer(Buffer* buffer, uint64_t offset, ValueType type);
  void SetInlineConstants(uint32_t stages, uint32_t offset, uint32_t size, const void* data);

  // [SECTION] Queries
  // Both end any render pass first: the query spans whole render passes.
  // A query still open when its commands are submitted ends there; its
  // EndQuery then only marks it ended.
  void BeginQuery(Query& query);
  void EndQuery(Query& query);
  // A query that goes while open.
  void ForgetQuery(Query& query);

  // [SECTION] Draws
  void Draw(uint32_t vertices, uint32_t instances = 1);
  void DrawIndexed(uint32_t indices, int32_t base_vertex, uint32_t first_index,
                   uint32_t instances = 1);

  // Runs the bound compute pipeline (bound beside the graphics one, which
  // stays for the draws after); what earlier commands wrote is visible
  // to it, and what it writes is visible to the commands after it.
  void Dispatch(uint32_t groups_x, uint32_t groups_y, uint32_t groups_z);

  // [SECTION] Resources
  // Map with discard: a fresh range of the dynamic heap; null when full.
  void* MapDiscard(Buffer& buffer);
  // Writes the first `size` bytes of a dynamic buffer. Bytes equal to those
  // written last, with no submission since, keep the buffer's range (and so
  // the descriptors that name it); other bytes go to a fresh range, leaving
  // what earlier commands read alone. False when the heap is full.
  bool WriteDynamic(Buffer& buffer, const void* data, uint64_t size);
  void UpdateBuffer(Buffer& buffer, uint64_t offset, uint64_t size, const void* data);
  void ClearRenderTarget(TextureView& view, const float color[4]);
  void ClearDepthStencil(TextureView& view, uint32_t flags, float depth, uint8_t stencil);
  void UpdateTexture(Texture& texture, uint32_t mip, uint32_t slice, const Box& box,
                     const void* data, uint64_t row_stride);
  void CopyTexture(Texture& source, uint32_t source_slice, Texture& target, uint32_t target_slice);
  // Copies a width x height rectangle of level 0 from (source_x, source_y)
  // of one slice to (target_x, target_y) of another: the bytes as they are,
  // so the two formats must have the same texel size.
  void CopyTextureRegion(Texture& source, uint32_t source_slice, int32_t source_x, int32_t source_y,
                         Texture& target, uint32_t target_slice, int32_t target_x, int32_t target_y,
                         uint32_t width, uint32_t height);
  // Copies a box of level 0 of one slice (of a 2D or array texture) into a
  // buffer at `offset`, rows tightly packed.
  void CopyTextureToBuffer(Texture& texture, uint32_t slice, const Box& box, Buffer& buffer,
                           uint64_t offset);
  // Copies a box of one subresource from a device buffer: rows of
  // `row_stride` bytes (a whole number of texels or blocks), slices of
  // `depth_stride` bytes, starting at `offset`. For a 3D texture the box's
  // z range selects the slices and `slice` is ignored.
  void CopyBufferToTexture(Buffer& buffer, uint64_t offset, uint64_t row_stride,
                           uint64_t depth_stride, Texture& texture, uint32_t mip, uint32_t slice,
                           const Box& box);
  void TransitionState(Texture& texture, uint32_t state);
  // Moves a buffer to `state`: one barrier, outside any render pass.
  void TransitionState(Buffer& buffer, uint32_t state);
  // Reads one subresource back (waits for the GPU). Depth-stencil textures
  // give their depth plane, or their stencil plane with `stencil`; rows are
  // tightly packed.
  std::vector<uint8_t> ReadTexture(Texture& texture, uint32_t mip, uint32_t slice,
                                   bool stencil = false);
  // Reads bytes of a buffer back (waits for the GPU); empty on failure.
  std::vector<uint8_t> ReadBuffer(Buffer& buffer, uint64_t offset, uint64_t size);

  // [SECTION] Submission
  void Flush();
  // Submits what is recorded and waits up to `timeout_ns` for everything
  // submitted so far to complete; false on a timeout or a lost device.
  bool FlushAndWait(uint64_t timeout_ns);
  // Signals the fence with the value once the commands so far complete.
  void EnqueueSignal(Fence& fence, uint64_t value);
  void FinishFrame();
  // Current command buffer, begun if needed (for recording outside gfx).
  VkCommandBuffer CommandBuffer();
  // Forgets the cached pipeline, targets and states after outside recording.
  void InvalidateState();
  // Any thread (a pipeline released off the context's thread asks).
  bool Recording() const { return recording_.load(std::memory_order_relaxed); }
  const CommandTable& Commands() const { return commands_; }
  // Descriptor sets written since creation (the bindings' sets).
  uint64_t DescriptorSetsWritten() const { return sets_written_; }
  // A binding's set goes back to its pool once the commands recorded so far
  // complete. Any thread.
  void RetireSet(VkDescriptorSet set, uint32_t pool);
  void SetCommands(const CommandTable& commands) { commands_ = commands; }

 private:
  friend class SwapChain;
  struct CommandRecord {
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    uint64_t value = 0;  // submission value that retires it
  };
  void Begin();
  // Submits what is recorded, waits up to `timeout_ns` for it, and gives the
  // first `size` bytes of the mapped staging buffer; empty on failure.
  std::vector<uint8_t> FinishReadback(const Buffer& staging, uint64_t size, uint64_t timeout_ns);
  // One descriptor as pushed: a buffer range, or an image view and layout,
  // or a sampler. All fields are compared, so unused ones stay zero.
  struct Descriptor {
    uint64_t handle = 0;
    uint64_t offset = 0;
    uint64_t range = 0;
    uint64_t layout = 0;
    bool operator==(const Descriptor&) const = default;
  };
  // Descriptors for one bind point's set 0: per variable of the layout its
  // binding and elements, and whether it holds any. Nothing here points into
  // the pipeline, which may go before the set is pushed.
  struct SetVariable {
    uint32_t binding = 0;
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    uint32_t first_slot = 0, slot_count = 1;
    bool present = false;
    uint32_t dynamic_index = 0;  // a dynamic block's place among the offsets
    bool fixed = false;          // an immutable sampler: pushed without a handle
  };
  struct DescriptorSet {
    VkPipelineLayout layout = VK_NULL_HANDLE;  // none: holds nothing
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    bool push = true;  // else the committed binding's set
    VkPipelineBindPoint bind_point = VK_PIPELINE_BIND_POINT_GRAPHICS;
    std::vector<SetVariable> variables;
    std::vector<Descriptor> slots;
    VkDescriptorSet vk_set = VK_NULL_HANDLE;
    std::vector<uint32_t> dynamic_offsets;  // by binding
  };
  struct BufferBinding {
    VkBuffer buffer = VK_NULL_HANDLE;  // none: nothing bound
    VkDeviceSize offset = 0;
    VkIndexType type = VK_INDEX_TYPE_UINT16;
    bool operator==(const BufferBinding&) const = default;
  };
  // The command buffer's state, so that unchanged state records nothing.
  struct RecordedState {
    bool viewport_set = false, scissor_set = false, stencil_set = false, blend_set = false;
    VkViewport viewport{};
    VkRect2D scissor{};
    uint32_t stencil_ref = 0;
    float blend[4] = {};
    BufferBinding vertex, index;
  };
  // Inline constants as last pushed.
  struct RecordedConstants {
    VkPipelineLayout layout = VK_NULL_HANDLE;  // none: not known
    VkShaderStageFlags stages = 0;
    uint32_t offset = 0, size = 0;
    uint8_t bytes[256] = {};
  };
  static constexpr int BindIndex(VkPipelineBindPoint point) {
    return point == VK_PIPELINE_BIND_POINT_COMPUTE ? 1 : 0;
  }
  // Forgets what the command buffer holds: its dynamic state, buffers and
  // pushed descriptors and constants, with the bound pipelines if asked, and
  // also the resources committed for the next draw or dispatch if asked.
  void ForgetRecorded(bool pipelines, bool committed);
  // Pushes the descriptors of the bind point's committed set that differ
  // from those the command buffer holds for its layout, or binds the
  // committed binding's set.
  void PushDescriptors(int bind);
  // Placeholders in the variables of a set that its binding left empty.
  void FillAbsent(DescriptorSet& set);
  // The variables and slots of a signature's set 0.
  void LayOut(DescriptorSet& set, const ResourceSignature& signature);
  // The binding's descriptor set holding `want`'s descriptors, written now
  // when it has none or holds others; none when no set can be allocated.
  VkDescriptorSet SetOfBinding(ResourceBinding& binding, const DescriptorSet& want);
  // The writes of the committed set's variables: all of them, or only those
  // that differ from `have` (same layout).
  void FillWrites(const DescriptorSet& want, const DescriptorSet* have);
  // A set of that layout from the pools (its pool's index in `pool`), or none.
  VkDescriptorSet AllocateSet(VkDescriptorSetLayout layout, uint32_t* pool);
  // Gives back the sets retired before the commands that used them completed.
  void FreeRetiredSets();
  void BeginRenderingIfNeeded();
  void EndRendering();
  void PrepareDraw(bool indexed);
  // Orders every earlier memory access before every later one.
  void MemoryBarrier();
  void Transition(Texture& texture, uint32_t state, VkImageLayout layout);
  void Submit(std::span<const VkSemaphore> waits, std::span<const VkSemaphore> signals);

  Device& device_;
  CommandTable commands_;
  CommandMemory command_memory_;  // the pool's: outlives it
  VkCommandPool pool_ = VK_NULL_HANDLE;
  std::vector<CommandRecord> free_, in_flight_;
  CommandRecord current_;
  std::atomic<bool> recording_{false};
  bool rendering_ = false;
  bool targets_dirty_ = false;
  TextureView* colors_[8] = {};
  uint32_t color_count_ = 0;
  TextureView* depth_ = nullptr;
  Pipeline* pipeline_ = nullptr;  // graphics
  Pipeline* compute_pipeline_ = nullptr;
  Viewport viewport_;
  Rect scissor_;
  bool scissor_set_ = false;
  uint32_t stencil_ref_ = 0;
  float blend_factors_[4] = {0, 0, 0, 0};
  uint32_t render_width_ = 1, render_height_ = 1;
  RecordedState recorded_;
  RecordedConstants recorded_constants_[2];  // per bind point (graphics, compute)
  DescriptorSet committed_[2];               // per bind point: what the next draw or dispatch needs
  BufferBinding vertex_buffer_, index_buffer_;  // what the next draw needs
  DescriptorSet pushed_[2];                     // what the command buffer holds
  std::vector<VkWriteDescriptorSet> writes_;
  // Descriptor pools of the bindings' sets, each set given back once the
  // commands that used it complete; a new pool is twice as large as the last.
  struct DescriptorPool {
    VkDescriptorPool pool = VK_NULL_HANDLE;
    uint32_t sets = 0, live = 0;
  };
  std::vector<DescriptorPool> pools_;
  struct RetiredSet {
    VkDescriptorSet set = VK_NULL_HANDLE;
    uint32_t pool = 0;
    uint64_t value = 0;  // submission value after which it is unused
  };
  std::mutex retired_mutex_;
  std::vector<RetiredSet> retired_sets_;
  uint64_t sets_written_ = 0;
  std::shared_ptr<Buffer> placeholder_buffer_;
  std::shared_ptr<Texture> placeholder_texture_;
  std::unique_ptr<Sampler> placeholder_sampler_;
  std::vector<VkDescriptorImageInfo> images_;
  std::vector<VkDescriptorBufferInfo> buffers_;
  std::vector<VkSemaphore> pending_waits_;
  std::vector<VkSemaphore> pending_signals_;
  std::vector<std::pair<VkSemaphore, uint64_t>> pending_timeline_signals_;
  std::vector<Query*> active_queries_;
};

}  // namespace gfx
