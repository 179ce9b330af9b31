/*
 * Allocates aligned blocks that free can release whichever branch made them.
 */
#include "platform/memory_blocks.h"

#include <malloc.h>

#include <cstdlib>

namespace platform {

// A size of 100 at alignment 64 is rounded up to 128.
void* AllocateAligned(size_t alignment, size_t size) {
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  // aligned_alloc wants a whole number of alignments.
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void FreeAligned(void* block) {
  std::free(block);
}

size_t AlignedBlockSize(void* block) {
  return malloc_usable_size(block);
}

}  // namespace platform
