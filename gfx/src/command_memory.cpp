/*
 * Serves Vulkan's host allocation callbacks by cutting small blocks one after another from aligned
 * chunks, while large or strongly aligned requests go to the platform allocator. Each chunk counts
 * its live blocks, and its space is reused only once that count reaches zero. Free and Reallocate
 * find a block's chunk by rounding its address down, then checking the result against the sorted
 * chunk list. Nothing here locks, so calls on one object must not overlap.
 */
#include "gfx/command_memory.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/memory_blocks.h"

namespace gfx {
namespace {

void* LibraryBlock(size_t size, size_t alignment) {
  return platform::AllocateAligned(alignment, size);
}

}  // namespace

CommandMemory::CommandMemory() {
  // The callbacks carry this object's address, so it must stay in place for as long as Vulkan may
  // call them.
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
  // Spare chunks stay listed in chunks_, so this loop frees them too.
  for (Chunk* chunk : chunks_)
    platform::FreeAligned(chunk);
}

CommandMemory::Chunk* CommandMemory::NewChunk() {
  if (!spare_.empty()) {
    Chunk* chunk = spare_.back();
    spare_.pop_back();
    return chunk;
  }
  // Aligning a chunk to its own size is what lets ChunkOf mask a block's address to reach the
  // header.
  void* memory = platform::AllocateAligned(kChunkSize, kChunkSize);
  if (!memory) return nullptr;
  auto* chunk = new (memory) Chunk{kHeader, 0};
  try {
    // The insert keeps address order for the binary searches; if it throws, the chunk is given
    // back and null reported.
    chunks_.insert(std::upper_bound(chunks_.begin(), chunks_.end(), chunk), chunk);
  } catch (...) {
    platform::FreeAligned(memory);
    return nullptr;
  }
  return chunk;
}

void* CommandMemory::Allocate(size_t size, size_t alignment) {
  // Drivers ask for empty arrays too, and take no block for running out.
  size = std::max<size_t>(size, 1);
  alignment = std::max<size_t>(alignment, alignof(std::max_align_t));
  if (size > kLargestCut || alignment > kMostAligned) return LibraryBlock(size, alignment);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (current_) {
      // Rounds up to the alignment, a power of two: with used 100 and alignment 16, 115 is masked
      // to 112.
      const size_t at = (current_->used + alignment - 1) & ~(alignment - 1);
      if (at + size <= kChunkSize) {
        current_->used = at + size;
        ++current_->live;
        return reinterpret_cast<char*>(current_) + at;
      }
      // Full: it is released when its last block is freed.
      if (current_->live == 0) Release(current_);
    }
    current_ = NewChunk();
    if (!current_) return nullptr;
  }
  return nullptr;
}

void* CommandMemory::Reallocate(void* block, size_t size, size_t alignment) {
  if (!block) return Allocate(size, alignment);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  // A cut block's own size is not kept: what lies between it and the end of
  // its chunk is copied (only its first bytes are the caller's).
  const Chunk* chunk = ChunkOf(block);
  const size_t old_size = chunk ? kChunkSize - size_t(static_cast<const char*>(block) -
                                                      reinterpret_cast<const char*>(chunk))
                                : platform::AlignedBlockSize(block);
  void* moved = Allocate(size, alignment);
  // On failure the old block stays allocated and unchanged, as Vulkan requires.
  if (!moved) return nullptr;
  // The stretch copied may reach into the new block.
  std::memmove(moved, block, std::min(old_size, size));
  Free(block);
  return moved;
}

CommandMemory::Chunk* CommandMemory::ChunkOf(const void* block) {
  auto* base = reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(block) & ~(kChunkSize - 1));
  // The rounded address of a platform block may point at no chunk, so it is only compared, not
  // read.
  if (base == last_freed_ || base == current_) return base;
  const auto found = std::lower_bound(chunks_.begin(), chunks_.end(), base);
  if (found == chunks_.end() || *found != base) return nullptr;
  return base;
}

void CommandMemory::Free(void* block) {
  if (!block) return;
  Chunk* chunk = ChunkOf(block);
  if (!chunk) {
    platform::FreeAligned(block);
    return;
  }
  last_freed_ = chunk;
  if (--chunk->live > 0) return;
  if (chunk == current_) {
    chunk->used = kHeader;  // cut again from the start
  } else {
    Release(chunk);
  }
}

void CommandMemory::Release(Chunk* chunk) {
  if (chunk == current_) current_ = nullptr;
  // A stale pointer here would make ChunkOf claim a platform block that later reuses this address.
  if (chunk == last_freed_) last_freed_ = nullptr;
  chunk->used = kHeader;
  if (spare_.size() < kMostSpare) {
    try {
      spare_.push_back(chunk);
      return;
    } catch (...) {
    }
  }
  chunks_.erase(std::lower_bound(chunks_.begin(), chunks_.end(), chunk));
  platform::FreeAligned(chunk);
}

}  // namespace gfx
