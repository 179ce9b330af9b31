#include "platform/memory_blocks.h"

#include <cstdint>
#include <cstdlib>

namespace platform {
namespace {

// Kept just below each block: where the allocation starts and what was asked.
struct Header {
  void* start;
  size_t size;
};

Header* HeaderOf(void* block) {
  return static_cast<Header*>(block) - 1;
}

}  // namespace

// Windows has no aligned block that free() takes, and _aligned_msize needs the
// alignment back: the block is cut from a larger one with its header in front.
void* AllocateAligned(size_t alignment, size_t size) {
  if (alignment < alignof(Header)) alignment = alignof(Header);
  const size_t extra = alignment + sizeof(Header);
  if (size > SIZE_MAX - extra) return nullptr;
  void* start = std::malloc(size + extra);
  if (start == nullptr) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(start) + sizeof(Header);
  void* block = reinterpret_cast<void*>((first + alignment - 1) & ~uintptr_t(alignment - 1));
  *HeaderOf(block) = {start, size};
  return block;
}

void FreeAligned(void* block) {
  if (block != nullptr) std::free(HeaderOf(block)->start);
}

size_t AlignedBlockSize(void* block) {
  return block != nullptr ? HeaderOf(block)->size : 0;
}

}  // namespace platform
