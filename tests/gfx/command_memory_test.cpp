#include "gfx/command_memory.h"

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

struct Block {
  uint8_t* data;
  size_t size;
};

// Fills each block with its own byte and checks that no block overlaps
// another.
void FillAndCheck(const std::vector<Block>& blocks) {
  for (size_t i = 0; i < blocks.size(); ++i)
    std::memset(blocks[i].data, int(i & 0xFF), blocks[i].size);
  for (size_t i = 0; i < blocks.size(); ++i) {
    for (size_t k = 0; k < blocks[i].size; ++k)
      ASSERT_EQ(blocks[i].data[k], uint8_t(i & 0xFF)) << "block " << i << " byte " << k;
  }
}

// A recording's blocks, all freed at the reset, give the next recording the
// same chunks; blocks never overlap and keep their alignment.
TEST(GfxCommandMemory, FreedRecordingsAreCutAgain) {
  CommandMemory memory;
  struct Ask {
    size_t size, alignment;
  };
  std::vector<Ask> asks;
  for (int draw = 0; draw < 20000; ++draw) {  // several chunks' worth
    asks.push_back({152, 8});
    asks.push_back({64, 8});
    asks.push_back({24, 8});
    asks.push_back({152, 8});
  }
  asks.push_back({0, 8});
  asks.push_back({40, 64});
  asks.push_back({40, 256});
  asks.push_back({3, 1});
  std::vector<Block> first, second;
  size_t chunks = 0;
  for (int round = 0; round < 2; ++round) {
    std::vector<Block>& blocks = round == 0 ? first : second;
    for (const Ask& ask : asks) {
      auto* data = static_cast<uint8_t*>(Allocate(memory, ask.size, ask.alignment));
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % std::max<size_t>(ask.alignment, 16), 0u);
      blocks.push_back({data, std::max<size_t>(ask.size, 1)});
    }
    FillAndCheck(blocks);
    for (const Block& block : blocks)
      Free(memory, block.data);
    if (round == 0) chunks = memory.Chunks();
  }
  EXPECT_GE(chunks, 2u);
  // The same chunks: every block of the second recording lies in memory the
  // first one used.
  std::vector<uintptr_t> used;
  for (const Block& block : first)
    used.push_back(reinterpret_cast<uintptr_t>(block.data) & ~(CommandMemory::kChunkSize - 1));
  std::sort(used.begin(), used.end());
  for (const Block& block : second) {
    ASSERT_TRUE(std::binary_search(
        used.begin(), used.end(),
        reinterpret_cast<uintptr_t>(block.data) & ~(CommandMemory::kChunkSize - 1)));
  }
  // And so on: the chunks are kept, not more made.
  for (int round = 0; round < 3; ++round) {
    std::vector<void*> blocks;
    for (const Ask& ask : asks)
      blocks.push_back(Allocate(memory, ask.size, ask.alignment));
    for (void* block : blocks)
      Free(memory, block);
  }
  EXPECT_EQ(memory.Chunks(), chunks);
}

// Blocks too large or too aligned to cut come from the C library, and a
// block from malloc handed back goes to the C library (the sanitizer's leak
// and free checks see both).
TEST(GfxCommandMemory, OtherBlocksAreTheCLibrarys) {
  CommandMemory memory;
  void* large = Allocate(memory, CommandMemory::kLargestCut + 1);
  void* aligned = Allocate(memory, 100, 4096);
  ASSERT_NE(large, nullptr);
  ASSERT_NE(aligned, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 4096, 0u);
  std::memset(large, 1, CommandMemory::kLargestCut + 1);
  std::memset(aligned, 2, 100);
  EXPECT_EQ(memory.Chunks(), 0u);
  Free(memory, large);
  Free(memory, aligned);
  Free(memory, std::malloc(200));
  Free(memory, nullptr);
}

// One block kept holds its chunk; the others are still cut again.
TEST(GfxCommandMemory, AKeptBlockHoldsOnlyItsChunk) {
  CommandMemory memory;
  void* kept = Allocate(memory, 100);
  for (int round = 0; round < 4; ++round) {
    std::vector<void*> blocks;
    for (size_t used = 0; used < 3 * CommandMemory::kChunkSize; used += 1000)
      blocks.push_back(Allocate(memory, 1000));
    for (void* block : blocks)
      Free(memory, block);
  }
  EXPECT_LE(memory.Chunks(), 5u);
  Free(memory, kept);
}

TEST(GfxCommandMemory, ReallocationKeepsTheBytes) {
  CommandMemory memory;
  auto* block = static_cast<uint8_t*>(Allocate(memory, 32));
  for (int i = 0; i < 32; ++i)
    block[i] = uint8_t(i);
  void* neighbour = Allocate(memory, 32);  // right after it
  auto* grown = static_cast<uint8_t*>(Reallocate(memory, block, 3000));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 32; ++i)
    ASSERT_EQ(grown[i], i);
  auto* huge = static_cast<uint8_t*>(Reallocate(memory, grown, CommandMemory::kLargestCut * 2));
  ASSERT_NE(huge, nullptr);
  for (int i = 0; i < 32; ++i)
    ASSERT_EQ(huge[i], i);
  auto* back = static_cast<uint8_t*>(Reallocate(memory, huge, 16));
  ASSERT_NE(back, nullptr);
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ(back[i], i);
  EXPECT_EQ(Reallocate(memory, back, 0), nullptr);
  auto* fresh = static_cast<uint8_t*>(Reallocate(memory, nullptr, 48, 64));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh) % 64, 0u);
  Free(memory, fresh);
  Free(memory, neighbour);
}

// Empty chunks beyond the bound go back.
TEST(GfxCommandMemory, SpareChunksAreBounded) {
  CommandMemory memory;
  std::vector<void*> blocks;
  const size_t per_chunk = CommandMemory::kChunkSize / CommandMemory::kLargestCut;
  for (size_t i = 0; i < (CommandMemory::kMostSpare + 20) * per_chunk; ++i)
    blocks.push_back(Allocate(memory, CommandMemory::kLargestCut));
  EXPECT_GE(memory.Chunks(), CommandMemory::kMostSpare + 20);
  for (void* block : blocks)
    Free(memory, block);
  EXPECT_LE(memory.Chunks(), CommandMemory::kMostSpare + 1);
}

}  // namespace
