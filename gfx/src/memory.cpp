/*
 * Carves small allocations out of large Vulkan memory blocks. Allocate picks a memory type, gives
 * a big request a block of its own, and otherwise takes the first fitting range in a matching
 * shared block, making a new block when none fits. Each block keeps its free ranges by offset, and
 * Free returns a range and merges it with its neighbours. A mutex guards the block list and the
 * counters. An allocation names its block by index, so slots are emptied and reused but never
 * erased.
 */
#include "gfx/memory.h"

#include <algorithm>

namespace gfx {
namespace {

// Divides instead of masking, so the alignment need not be a power of two: 100 aligned to 64 is
// 163 / 64 * 64 = 128. An alignment of 0 or 1 changes nothing.
VkDeviceSize AlignUp(VkDeviceSize value, VkDeviceSize alignment) {
  return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

}  // namespace

MemoryAllocator::MemoryAllocator(VkPhysicalDevice physical_device, VkDevice device,
                                 VkDeviceSize block_size)
    : device_(device), block_size_(block_size) {
  vkGetPhysicalDeviceMemoryProperties(physical_device, &properties_);
}

// Frees blocks even when allocations in them are still live, and takes no lock, so resources and
// other threads must be done with this memory first.
MemoryAllocator::~MemoryAllocator() {
  for (auto& block : blocks_) {
    if (block && block->memory != VK_NULL_HANDLE) vkFreeMemory(device_, block->memory, nullptr);
  }
}

// The first type with both required and preferred flags wins; otherwise the first with the
// required ones does, and -1 means none. For readback, a coherent type 1 is held as the fallback
// while a coherent and cached type 2 is returned. DeviceLocal requires nothing, so it can end in
// host memory.
int MemoryAllocator::FindMemoryType(uint32_t type_bits, MemoryKind kind) const {
  VkMemoryPropertyFlags required = 0, preferred = 0;
  switch (kind) {
    case MemoryKind::DeviceLocal:
      preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
      break;
    case MemoryKind::HostUpload:
      required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      break;
    case MemoryKind::HostReadback:
      required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
      break;
  }
  int fallback = -1;
  for (uint32_t i = 0; i < properties_.memoryTypeCount; ++i) {
    if (!(type_bits & (1u << i))) continue;
    const VkMemoryPropertyFlags flags = properties_.memoryTypes[i].propertyFlags;
    if ((flags & required) != required) continue;
    if ((flags & preferred) == preferred) return static_cast<int>(i);
    if (fallback < 0) fallback = static_cast<int>(i);
  }
  return fallback;
}

// Call with the mutex held. Returns the new block's slot, or UINT32_MAX on failure.
uint32_t MemoryAllocator::NewBlock(uint32_t memory_type, VkDeviceSize size, bool linear,
                                   bool dedicated) {
  // A request larger than the memory type's heap can never be met (and is
  // not a valid allocation to ask for).
  if (size > properties_.memoryHeaps[properties_.memoryTypes[memory_type].heapIndex].size) {
    return UINT32_MAX;
  }
  VkMemoryAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  info.allocationSize = size;
  info.memoryTypeIndex = memory_type;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  if (vkAllocateMemory(device_, &info, nullptr, &memory) != VK_SUCCESS) return UINT32_MAX;
  auto block = std::make_unique<Block>();
  block->memory = memory;
  block->size = size;
  block->memory_type = memory_type;
  block->linear = linear;
  block->dedicated = dedicated;
  block->free.emplace(0, size);
  if (properties_.memoryTypes[memory_type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
    // Mapped once for the block's whole life, because Vulkan does not let a memory object be
    // mapped twice at once; allocations share this pointer at their own offsets.
    if (vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &block->mapped) != VK_SUCCESS) {
      vkFreeMemory(device_, memory, nullptr);
      return UINT32_MAX;
    }
  }
  for (uint32_t i = 0; i < blocks_.size(); ++i) {
    if (!blocks_[i]) {
      blocks_[i] = std::move(block);
      return i;
    }
  }
  blocks_.push_back(std::move(block));
  return static_cast<uint32_t>(blocks_.size() - 1);
}

// First fit. The chosen range is removed and its unused front and tail go back: from 100 to 500,
// with size 64 and alignment 256, the allocation starts at 256 and leaves 100 to 256 and 320 to
// 500 free. Padding thus never counts as used.
bool MemoryAllocator::AllocateFromBlock(Block& block, const VkMemoryRequirements& req,
                                        Allocation& out) {
  for (auto it = block.free.begin(); it != block.free.end(); ++it) {
    const VkDeviceSize start = AlignUp(it->first, req.alignment);
    const VkDeviceSize end = it->first + it->second;
    if (start + req.size > end) continue;
    const VkDeviceSize range_start = it->first;
    block.free.erase(it);
    if (start > range_start) block.free.emplace(range_start, start - range_start);
    if (start + req.size < end) block.free.emplace(start + req.size, end - start - req.size);
    block.used += req.size;
    out.memory = block.memory;
    out.offset = start;
    out.size = req.size;
    out.mapped = block.mapped ? static_cast<char*>(block.mapped) + start : nullptr;
    return true;
  }
  return false;
}

Allocation MemoryAllocator::Allocate(const VkMemoryRequirements& requirements, MemoryKind kind,
                                     bool linear) {
  Allocation out;
  const int type = FindMemoryType(requirements.memoryTypeBits, kind);
  if (type < 0 || requirements.size == 0) return out;
  std::lock_guard lock(mutex_);
  // Exactly half a block still shares; anything larger gets a block of its own size, which Free
  // releases at once.
  if (requirements.size > block_size_ / 2) {
    const uint32_t index = NewBlock(static_cast<uint32_t>(type), requirements.size, linear, true);
    if (index == UINT32_MAX || !AllocateFromBlock(*blocks_[index], requirements, out)) {
      if (index != UINT32_MAX) ReleaseBlock(index);
      return {};
    }
    out.block = index;
    ++allocations_;
    return out;
  }
  for (uint32_t i = 0; i < blocks_.size(); ++i) {
    Block* block = blocks_[i].get();
    // Linear and non-linear resources stay in separate blocks, so Vulkan's bufferImageGranularity
    // spacing between them need not be handled.
    if (!block || block->dedicated || block->memory_type != static_cast<uint32_t>(type) ||
        block->linear != linear) {
      continue;
    }
    if (AllocateFromBlock(*block, requirements, out)) {
      out.block = i;
      ++allocations_;
      return out;
    }
  }
  const uint32_t index = NewBlock(static_cast<uint32_t>(type), block_size_, linear, false);
  if (index == UINT32_MAX || !AllocateFromBlock(*blocks_[index], requirements, out)) return {};
  out.block = index;
  ++allocations_;
  return out;
}

void MemoryAllocator::ReleaseBlock(uint32_t index) {
  vkFreeMemory(device_, blocks_[index]->memory, nullptr);
  blocks_[index].reset();
}

void MemoryAllocator::Free(const Allocation& allocation) {
  if (!allocation) return;
  std::lock_guard lock(mutex_);
  if (allocation.block >= blocks_.size() || !blocks_[allocation.block]) return;
  Block& block = *blocks_[allocation.block];
  --allocations_;
  block.used -= allocation.size;
  if (block.dedicated) {
    ReleaseBlock(allocation.block);
    return;
  }
  VkDeviceSize offset = allocation.offset, size = allocation.size;
  // Merges forward first, then backward. With 0 to 100 and 200 to 250 free, freeing 100 to 200
  // first grows to 100 to 250, then to 0 to 250.
  auto next = block.free.lower_bound(offset);
  if (next != block.free.end() && offset + size == next->first) {
    size += next->second;
    next = block.free.erase(next);
  }
  if (next != block.free.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == offset) {
      offset = prev->first;
      size += prev->second;
      block.free.erase(prev);
    }
  }
  block.free.emplace(offset, size);
  if (block.used == 0) {
    // Keep one empty block per memory type for the next allocations.
    const bool another_empty = std::any_of(blocks_.begin(), blocks_.end(), [&](const auto& b) {
      return b && b.get() != &block && !b->dedicated && b->used == 0 &&
             b->memory_type == block.memory_type && b->linear == block.linear;
    });
    if (another_empty) ReleaseBlock(allocation.block);
  }
}

MemoryStatistics MemoryAllocator::Statistics() const {
  std::lock_guard lock(mutex_);
  MemoryStatistics stats;
  for (const auto& block : blocks_) {
    if (!block) continue;
    ++stats.blocks;
    stats.block_bytes += block->size;
    stats.used_bytes += block->used;
  }
  stats.allocations = allocations_;
  return stats;
}

}  // namespace gfx
