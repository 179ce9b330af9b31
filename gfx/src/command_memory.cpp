#include "gfx/command_memory.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace gfx {

CommandMemory::CommandMemory() {
  callbacks_.pUserData = this;
  callbacks_.pfnAllocation = [](void* self, size_t size, size_t alignment,
                                VkSystemAllocationScope) {
    return static_cast<CommandMemory*>(self)->Allocate(size, alignment);
  };
  callbacks_.pfnReallocation = [](void* self, void* block, size_t size, size_t alignment,
                                  VkSystemAllocationScope) {
    return static_cast<CommandMemory*>(self)->Reallocate(block, size, alignment);
  };
  callbacks_.pfnFree = [](void* self, void* block) {
    static_cast<CommandMemory*>(self)->Free(block);
  };
}

CommandMemory::~CommandMemory() {
  for (std::vector<void*>& list : kept_) {
    for (void* block : list)
      std::free(block);
  }
}

void* CommandMemory::Allocate(size_t size, size_t alignment) {
  // Drivers ask for empty arrays too, and take no block for running out.
  size = std::max<size_t>(size, 1);
  if (alignment > kGranule) {
    // aligned_alloc wants a whole number of alignments; its blocks are
    // malloc's too, so free() takes them.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  }
  // Large enough that malloc's usable size puts it past the last class, so
  // that it goes back when freed.
  if (size > kLargestKept) return std::malloc(std::max(size, kLargestKept + 2 * kGranule));
  const size_t c = (size + kGranule - 1) / kGranule;
  std::vector<void*>& list = kept_[c];
  if (!list.empty()) {
    void* block = list.back();
    list.pop_back();
    kept_bytes_ -= c * kGranule;
    return block;
  }
  // The whole class, so that the block comes back to this class.
  return std::malloc(c * kGranule);
}

void* CommandMemory::Reallocate(void* block, size_t size, size_t alignment) {
  if (!block) return Allocate(size, alignment);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  const size_t usable = malloc_usable_size(block);
  if (usable >= size && reinterpret_cast<uintptr_t>(block) % alignment == 0) return block;
  void* moved = Allocate(size, alignment);
  if (!moved) return nullptr;
  std::memcpy(moved, block, std::min(usable, size));
  Free(block);
  return moved;
}

void CommandMemory::Free(void* block) {
  if (!block) return;
  // The class the block can serve in full; it may be larger than asked,
  // or come from malloc rather than from here.
  const size_t c = malloc_usable_size(block) / kGranule;
  if (c == 0 || c > kClasses || kept_bytes_ + c * kGranule > kMostKept) {
    std::free(block);
    return;
  }
  try {
    kept_[c].push_back(block);
  } catch (...) {
    std::free(block);
    return;
  }
  kept_bytes_ += c * kGranule;
}

}  // namespace gfx
