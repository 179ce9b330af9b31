// Heap blocks at an alignment larger than the allocator's own.
#pragma once

#include <cstddef>

namespace platform {

// A block of at least `size` bytes starting at a multiple of `alignment` (a
// power of two); null when there is no memory.  Freed with FreeAligned only:
// the C library's free is not right for it on every system.
void* AllocateAligned(size_t alignment, size_t size);
void FreeAligned(void* block);
// The bytes of a block from AllocateAligned the caller may use (at least the
// size asked for).
size_t AlignedBlockSize(void* block);

}  // namespace platform
