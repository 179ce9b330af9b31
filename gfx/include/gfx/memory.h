// Device memory, suballocated from large blocks.
//
// Resources take ranges of a few large VkDeviceMemory blocks per memory type,
// so creating a texture or buffer never costs a vkAllocateMemory of its own
// (only one larger than half a block gets a block to itself).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <vulkan/vulkan.h>

namespace gfx {

struct Allocation {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
  void* mapped = nullptr;  // host pointer of the range for host-visible memory
  uint32_t block = UINT32_MAX;
  explicit operator bool() const { return memory != VK_NULL_HANDLE; }
};

enum class MemoryKind : uint8_t {
  DeviceLocal,  // images and buffers the GPU reads and writes
  HostUpload,   // host-visible, coherent; written by the CPU
  HostReadback  // host-visible, preferably cached; read by the CPU
};

struct MemoryStatistics {
  uint64_t block_bytes = 0;  // bytes of all VkDeviceMemory blocks
  uint64_t used_bytes = 0;   // bytes handed out
  uint32_t blocks = 0;
  uint32_t allocations = 0;
};

class MemoryAllocator {
 public:
  MemoryAllocator(VkPhysicalDevice physical_device, VkDevice device,
                  VkDeviceSize block_size = VkDeviceSize{64} << 20);
  ~MemoryAllocator();
  MemoryAllocator(const MemoryAllocator&) = delete;
  MemoryAllocator& operator=(const MemoryAllocator&) = delete;

  // `linear` separates buffers and linear images from optimal images, so two
  // neighbours never break bufferImageGranularity. Empty on failure.
  Allocation Allocate(const VkMemoryRequirements& requirements, MemoryKind kind, bool linear);
  void Free(const Allocation& allocation);
  MemoryStatistics Statistics() const;

 private:
  struct Block {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    void* mapped = nullptr;
    uint32_t memory_type = 0;
    bool linear = false;
    bool dedicated = false;
    std::map<VkDeviceSize, VkDeviceSize> free;  // offset -> size, coalesced
    VkDeviceSize used = 0;
  };

  int FindMemoryType(uint32_t type_bits, MemoryKind kind) const;
  bool AllocateFromBlock(Block& block, const VkMemoryRequirements& req, Allocation& out);
  uint32_t NewBlock(uint32_t memory_type, VkDeviceSize size, bool linear, bool dedicated);
  void ReleaseBlock(uint32_t index);

  VkDevice device_;
  VkPhysicalDeviceMemoryProperties properties_{};
  VkDeviceSize block_size_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Block>> blocks_;
  uint32_t allocations_ = 0;
};

}  // namespace gfx
