// The renderer's primitive processing: every conversion and expansion on,
// full 32-bit indices, and the two host index buffers results point into —
// the immutable built-in buffer and the 32 MiB converted-index buffer, filled
// on the CPU through a staging copy during the frame and uploaded piece by
// piece before the draws that use it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "duv/graphics/primitive_processor.h"

namespace gfx {
class Buffer;
class Context;
class Device;
}  // namespace gfx

namespace cindral {

class Primitives final : public duv::graphics::PrimitiveProcessor {
 public:
  static constexpr uint32_t kConvertedBytes = 33554432;  // 32 MiB a frame

  // The device and context outlive the object.
  Primitives(const duv::graphics::RegisterFile& registers, duv::memory::Memory& memory,
             duv::graphics::SharedMemory& guest_memory, gfx::Device& device, gfx::Context& context);
  ~Primitives() override;

  // False when the built-in or the converted-index buffer cannot be made.
  bool Initialize();
  // Uploads what was written since the last upload; true when it did.
  bool FlushConvertedIndices();
  // Empties the cache, then starts the converted-index space over.
  void EndFrame();

  gfx::Buffer* builtin_index_buffer() const { return builtin_index_buffer_.get(); }
  gfx::Buffer* converted_index_buffer() const { return converted_index_buffer_.get(); }
  // Byte offset of allocation `ref` of this frame in the converted-index buffer.
  uint64_t converted_index_offset(uint64_t ref) const { return converted_index_offsets_[ref]; }
  size_t converted_allocation_count() const { return converted_index_offsets_.size(); }
  uint32_t frame_used_bytes() const { return frame_used_bytes_; }
  uint32_t frame_uploaded_bytes() const { return frame_uploaded_bytes_; }
  const uint8_t* converted_staging() const { return converted_staging_.get(); }

  // Space for `count` indices in this frame's converted-index space (see the
  // base); null, with an error logged, when the frame's 32 MiB are used up.
  void* RequestHostConvertedIndexBufferForCurrentFrame(uint32_t width, uint32_t count, bool coalign,
                                                       uint32_t coalign_address,
                                                       uint64_t& ref) override;

 protected:
  bool CreateBuiltinIndexBuffer(uint64_t size, const std::function<void(void*)>& filler) override;

 private:
  struct FreeAligned {
    void operator()(uint8_t* p) const;
  };

  gfx::Device& device_;
  gfx::Context& context_;
  std::shared_ptr<gfx::Buffer> builtin_index_buffer_;
  std::shared_ptr<gfx::Buffer> converted_index_buffer_;
  std::unique_ptr<uint8_t, FreeAligned> converted_staging_;
  uint32_t frame_used_bytes_ = 0;
  uint32_t frame_uploaded_bytes_ = 0;
  std::vector<uint64_t> converted_index_offsets_;
};

}  // namespace cindral
