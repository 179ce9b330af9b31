// The immediate context: records commands into the device's queue.
//
// Recording is lazy: rendering begins at the first draw after the targets
// change, and ends before any transition, copy or clear, so resource state
// transitions never fall inside a render pass instance.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <vulkan/vulkan.h>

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
  bool Recording() const { return recording_; }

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
  void BeginRenderingIfNeeded();
  void EndRendering();
  void PrepareDraw();
  // Orders every earlier memory access before every later one.
  void MemoryBarrier();
  void Transition(Texture& texture, uint32_t state, VkImageLayout layout);
  void Submit(std::span<const VkSemaphore> waits, std::span<const VkSemaphore> signals);

  Device& device_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  std::vector<CommandRecord> free_, in_flight_;
  CommandRecord current_;
  bool recording_ = false;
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
  std::vector<VkWriteDescriptorSet> writes_;
  std::vector<VkDescriptorImageInfo> images_;
  std::vector<VkDescriptorBufferInfo> buffers_;
  std::vector<VkSemaphore> pending_waits_;
  std::vector<VkSemaphore> pending_signals_;
  std::vector<std::pair<VkSemaphore, uint64_t>> pending_timeline_signals_;
  std::vector<Query*> active_queries_;
};

}  // namespace gfx
