#include "gfx/command_memory.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

using gfx::CommandMemory;

void* Allocate(CommandMemory& memory, size_t size, size_t alignment = 8) {
  const VkAllocationCallbacks& c = *memory.Callbacks();
  return c.pfnAllocation(c.pUserData, size, alignment, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
}
void* Reallocate(CommandMemory& memory, void* block, size_t size, size_t alignment = 8) {
  const VkAllocationCallbacks& c = *memory.Callbacks();
  return c.pfnReallocation(c.pUserData, block, size, alignment, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
}
void Free(CommandMemory& memory, void* block) {
  const VkAllocationCallbacks& c = *memory.Callbacks();
  c.pfnFree(c.pUserData, block);
}

// A recording's blocks, freed at the reset, serve the next recording: the
// same blocks come back for the same sizes, and nothing is kept while they
// are out.
TEST(GfxCommandMemory, FreedBlocksServeTheNextRecording) {
  CommandMemory memory;
  const size_t sizes[] = {24, 64, 152, 152, 1, 1024};
  std::vector<void*> first;
  for (size_t size : sizes) {
    void* block = Allocate(memory, size);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(malloc_usable_size(block), size);
    std::memset(block, 0xAB, size);
    first.push_back(block);
  }
  for (void* block : first)
    Free(memory, block);
  EXPECT_GE(memory.KeptBytes(), 24u + 64 + 152 + 152 + 1 + 1024);
  std::vector<void*> second;
  for (size_t size : sizes)
    second.push_back(Allocate(memory, size));
  EXPECT_EQ(memory.KeptBytes(), 0u);
  // Same sizes, same set of blocks (equal sizes may trade places).
  std::vector<void*> a = first, b = second;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  for (void* block : second)
    Free(memory, block);
}

// Drivers free some blocks they got here with free(), hand blocks they got
// from malloc to pfnFree, and ask for empty arrays, failing on a null block.
TEST(GfxCommandMemory, BlocksAreTheCLibrarysOwn) {
  CommandMemory memory;
  void* empty = Allocate(memory, 0);
  ASSERT_NE(empty, nullptr);
  std::free(empty);
  for (size_t size : {size_t{1}, size_t{100}, size_t{5000}}) {
    void* block = Allocate(memory, size);
    ASSERT_NE(block, nullptr);
    std::free(block);
  }
  // A block from malloc serves any request its usable size holds.
  void* foreign = std::malloc(200);
  ASSERT_NE(foreign, nullptr);
  const size_t usable = malloc_usable_size(foreign);
  Free(memory, foreign);
  EXPECT_EQ(memory.KeptBytes(), usable / 16 * 16);
  EXPECT_EQ(Allocate(memory, usable / 16 * 16), foreign);
  std::free(foreign);
  Free(memory, nullptr);
  EXPECT_EQ(memory.KeptBytes(), 0u);
}

TEST(GfxCommandMemory, AlignmentAndReallocation) {
  CommandMemory memory;
  for (size_t alignment : {size_t{1}, size_t{16}, size_t{64}, size_t{256}}) {
    void* block = Allocate(memory, 40, alignment);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << alignment;
    Free(memory, block);
  }
  // Growing keeps the bytes; shrinking keeps the block; size 0 frees.
  auto* block = static_cast<uint8_t*>(Allocate(memory, 32));
  for (int i = 0; i < 32; ++i)
    block[i] = uint8_t(i);
  auto* grown = static_cast<uint8_t*>(Reallocate(memory, block, 3000));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 32; ++i)
    ASSERT_EQ(grown[i], i);
  EXPECT_EQ(Reallocate(memory, grown, 10), grown);
  EXPECT_EQ(Reallocate(memory, grown, 0), nullptr);
  auto* fresh = static_cast<uint8_t*>(Reallocate(memory, nullptr, 48, 64));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh) % 64, 0u);
  Free(memory, fresh);
}

// Large blocks go straight back, and what is kept stays under the bound.
TEST(GfxCommandMemory, KeptMemoryIsBounded) {
  CommandMemory memory;
  void* large = Allocate(memory, CommandMemory::kLargestKept + 1);
  Free(memory, large);
  EXPECT_EQ(memory.KeptBytes(), 0u);
  std::vector<void*> blocks(CommandMemory::kMostKept / 1024 + 100);
  for (void*& block : blocks)
    block = Allocate(memory, 1024);
  for (void* block : blocks)
    Free(memory, block);
  EXPECT_LE(memory.KeptBytes(), CommandMemory::kMostKept);
  EXPECT_GE(memory.KeptBytes(), CommandMemory::kMostKept - 1024);
}

}  // namespace
