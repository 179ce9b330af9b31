// Host memory for a command pool's recordings.
//
// A driver that records on the CPU allocates a few small blocks for every
// recorded command and frees them all when the command buffer is reset.
// Kept here in lists by size, they are handed out again to the next
// recording without a trip through the C library's allocator, and the C
// library's heap is not shrunk and grown again with every frame.
//
// Every block is one the C library's malloc gave, so that a block handed out
// here may be released with free() and a block from malloc may be given
// back here: drivers do both.
#pragma once

#include <cstddef>
#include <vector>

#include <vulkan/vulkan.h>

namespace gfx {

class CommandMemory {
 public:
  // Blocks up to this many bytes are kept; larger ones go straight back.
  static constexpr size_t kLargestKept = 1024;
  // At most this many bytes are kept at once; what is freed beyond goes back.
  static constexpr size_t kMostKept = size_t{64} << 20;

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
  size_t KeptBytes() const { return kept_bytes_; }

 private:
  static constexpr size_t kGranule = 16;  // malloc's alignment and size step
  static constexpr size_t kClasses = kLargestKept / kGranule;

  // Lists by size: class c holds blocks of at least c * 16 usable bytes.
  std::vector<void*> kept_[kClasses + 1];
  size_t kept_bytes_ = 0;
  VkAllocationCallbacks callbacks_{};
};

}  // namespace gfx
