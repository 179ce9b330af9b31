// Host memory for a command pool's recordings.
//
// A driver that records on the CPU allocates a few small blocks for every
// recorded command and frees them all when the command buffer is reset.
// Here they are cut one after another from large chunks, and a chunk whose
// blocks have all been freed is cut again from its start: the next
// recording gets the same memory, without a trip through the C
// library's allocator, and the C library's heap is not shrunk and grown
// again with every frame.
//
// A block freed here that is not from a chunk goes to the C library: a
// driver may give back blocks it got from malloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

namespace gfx {

class CommandMemory {
 public:
  // Chunks are this large and aligned to their size, so a block's chunk is
  // its address rounded down.
  static constexpr size_t kChunkSize = size_t{1} << 20;
  // Larger blocks, and those wanting more alignment, come from the C library.
  static constexpr size_t kLargestCut = kChunkSize / 8;
  static constexpr size_t kMostAligned = 256;
  // At most this many empty chunks are kept besides the one being cut.
  static constexpr size_t kMostSpare = 64;

  CommandMemory();
  ~CommandMemory();
  CommandMemory(const CommandMemory&) = delete;
  CommandMemory& operator=(const CommandMemory&) = delete;

  // Callbacks for vkCreateCommandPool and vkDestroyCommandPool, pointing at
  // this object, which must outlive the pool. Not synchronised: a driver
  // calls them only inside commands on the pool and its command buffers,
  // which the caller already keeps to one thread at a time.
  const VkAllocationCallbacks* Callbacks() const { return &callbacks_; }

  void* Allocate(size_t size, size_t alignment);
  void* Reallocate(void* block, size_t size, size_t alignment);
  void Free(void* block);
  size_t Chunks() const { return chunks_.size(); }

 private:
  struct Chunk {      // at the start of every chunk
    size_t used = 0;  // bytes cut from the start, this header included
    size_t live = 0;  // blocks cut and not freed
  };
  static constexpr size_t kHeader = 64;
  // The chunk holding `block`, or null when it is not from one.
  Chunk* ChunkOf(const void* block);
  Chunk* NewChunk();
  void Release(Chunk* chunk);

  Chunk* current_ = nullptr;     // being cut
  Chunk* last_freed_ = nullptr;  // looked at first: frees come in runs
  std::vector<Chunk*> chunks_;   // every chunk, by address
  std::vector<Chunk*> spare_;    // empty, besides the current one
  VkAllocationCallbacks callbacks_{};
};

}  // namespace gfx
