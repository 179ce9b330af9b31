// The renderer's primitive processing on lavapipe: the built-in index buffer,
// the frame's converted-index space, and indices drawn straight from the
// guest memory mirror.
#include "primitives/primitives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "duv/cvar.h"
#include "duv/graphics/options.h"
#include "duv/graphics/register_file.h"
#include "duv/memory.h"
#include "gpu_fixture.h"
#include "guest_memory/guest_memory.h"

namespace {

using cindral::Primitives;
using Draw = duv::graphics::PrimitiveProcessor::ProcessedDraw;

// Puts the primitive processor on real guest memory and its GPU mirror. A test writes indices into
// memory and draw state into regs, calls Process or Request, then reads the resulting GPU buffer
// back through Ctx().
class PrimitivesTest : public gfx_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    if (!device_) return;
    std::string error;
    memory = duv::memory::Memory::Create(&error);
    ASSERT_TRUE(memory) << error;
    // The option is shared by reference with the whole process, so TearDown puts this value back.
    // It has to be false before the mirror is constructed and initialized below.
    map_ahead = cindral::CindralMapGuestMemory();
    cindral::CindralMapGuestMemory() = false;
    regs = std::make_unique<duv::graphics::RegisterFile>();
    mirror = std::make_unique<cindral::GuestMemory>(*memory, *device_, Ctx());
    ASSERT_TRUE(mirror->Initialize());
    primitives = std::make_unique<Primitives>(*regs, *memory, *mirror, *device_, Ctx());
    ASSERT_TRUE(primitives->Initialize());
  }
  void TearDown() override {
    // The processor was constructed over the mirror and both over the device, so they are released
    // in reverse order, before the base class tears down.
    primitives.reset();
    mirror.reset();
    if (device_) cindral::CindralMapGuestMemory() = map_ahead;
    GpuTest::TearDown();
  }
  void* Request(uint32_t width, uint32_t count, bool coalign, uint32_t address, uint64_t& ref) {
    return primitives->RequestHostConvertedIndexBufferForCurrentFrame(width, count, coalign,
                                                                      address, ref);
  }

  bool map_ahead = true;
  std::unique_ptr<duv::memory::Memory> memory;
  std::unique_ptr<duv::graphics::RegisterFile> regs;
  std::unique_ptr<cindral::GuestMemory> mirror;
  std::unique_ptr<Primitives> primitives;
};

// The three tables lie end to end. 65535 quads of 4 indices with 65534 resets between them are
// 327674 32-bit words, or 1310696 bytes. 65533 fan triangles of three 16-bit indices add 393198
// bytes and end at 1703894. 16383 quads of 6 indices add 196596 and end at 1900490.
TEST_F(PrimitivesTest, BuiltInIndexBufferHoldsQuadStripsFansAndQuadLists) {
  ASSERT_NE(primitives->builtin_index_buffer(), nullptr);
  EXPECT_EQ(primitives->builtin_index_buffer()->Desc().size, 1900490u);
  std::vector<uint8_t> want(1900490);
  auto* strips = reinterpret_cast<uint32_t*>(want.data());
  for (uint32_t i = 0; i < 65535; ++i) {
    // The reset separates strips, so none precedes the first quad. The last index is 4 * 65534 + 3
    // = 262139, too large for 16 bits.
    if (i) *strips++ = 0xFFFFFFFF;
    for (uint32_t k = 0; k < 4; ++k)
      *strips++ = 4 * i + k;
  }
  auto* fans = reinterpret_cast<uint16_t*>(want.data() + 1310696);
  for (uint32_t k = 0; k < 65533; ++k) {
    *fans++ = uint16_t(k + 1);
    *fans++ = uint16_t(k + 2);
    *fans++ = 0;
  }
  auto* quads = reinterpret_cast<uint16_t*>(want.data() + 1703894);
  for (uint32_t q = 0; q < 16383; ++q) {
    // Each quad is split along its 0-2 diagonal: quad 1 becomes 4, 5, 6 and 4, 6, 7.
    for (uint32_t v : {0u, 1u, 2u, 0u, 2u, 3u})
      *quads++ = uint16_t(4 * q + v);
  }
  EXPECT_EQ(Ctx().ReadBuffer(*primitives->builtin_index_buffer(), 0, 1900490), want);
}

TEST_F(PrimitivesTest, TheFramesConvertedSpaceIsABumpWithCoAlignment) {
  uint64_t ref = 99;
  // Two 16-bit allocations of 3 indices: offsets 0 and 8, refs 0 and 1.
  ASSERT_NE(Request(0, 3, false, 0, ref), nullptr);
  EXPECT_EQ(ref, 0u);
  ASSERT_NE(Request(0, 3, false, 0, ref), nullptr);
  EXPECT_EQ(ref, 1u);
  EXPECT_EQ(primitives->converted_index_offset(1), 8u);
  primitives->EndFrame();
  // Co-aligned with 0x0001000A: 10 bytes in, 24 bytes used.
  uint8_t* p = static_cast<uint8_t*>(Request(0, 4, true, 0x0001000A, ref));
  ASSERT_NE(p, nullptr);
  // 0x0001000A & 15 is 10, so the pointer keeps the guest address's position within 16 bytes. The
  // indices end at 10 + 4 * 2 = 18, but the frame is charged more than that.
  EXPECT_EQ(p - primitives->converted_staging(), 10);
  EXPECT_EQ(primitives->frame_used_bytes(), 24u);
  EXPECT_EQ(ref, 0u);
  primitives->EndFrame();
  // Exactly 32 MiB fits; one byte (index) more does not, and changes nothing.
  ASSERT_NE(Request(0, Primitives::kConvertedBytes / 2, false, 0, ref), nullptr);
  primitives->EndFrame();
  ASSERT_NE(Request(0, 2, false, 0, ref), nullptr);
  // A width of 1 asks for 32-bit indices, so this is the full 32 MiB on top of the 4 bytes already
  // taken.
  EXPECT_EQ(Request(1, Primitives::kConvertedBytes / 4, false, 0, ref), nullptr);
  EXPECT_EQ(primitives->frame_used_bytes(), 4u);
  EXPECT_EQ(primitives->converted_allocation_count(), 1u);
}

TEST_F(PrimitivesTest, ConvertedIndicesReachTheGpuOnceAndTheFrameStartsOver) {
  ASSERT_TRUE(duv::cvar::SetFlagByName("primitive_processor_cache_min_indices", "0"));
  duv::graphics::NoteOptionChange();
  const uint16_t fan[] = {10, 11, 12, 13, 14};
  std::memcpy(memory->TranslatePhysical(0x40000), fan, sizeof(fan));
  regs->values[0x21FC] = 5 | 0 << 6 | 5u << 16;  // indexed triangle fan of 5
  regs->values[0x21FA] = 0x40000;
  // The top two bits stay 0, so no byte swap is asked for and the host-order values of fan come
  // out as written.
  regs->values[0x21FB] = 5;
  Draw d;
  ASSERT_TRUE(primitives->Process(d));
  ASSERT_EQ(d.index_source, uint32_t{duv::graphics::kConverted});
  EXPECT_TRUE(primitives->FlushConvertedIndices());
  EXPECT_FALSE(primitives->FlushConvertedIndices());
  const uint64_t offset = primitives->converted_index_offset(d.host_index_buffer_ref);
  const std::vector<uint8_t> bytes =
      Ctx().ReadBuffer(*primitives->converted_index_buffer(), offset, 18);
  std::vector<uint16_t> got(9);
  std::memcpy(got.data(), bytes.data(), 18);
  // Five vertices give 3 triangles, so 9 indices or 18 bytes. Triangle k is (k + 1, k + 2, hub),
  // which puts vertex 10 last in each.
  EXPECT_EQ(got, (std::vector<uint16_t>{11, 12, 10, 12, 13, 10, 13, 14, 10}));
  primitives->EndFrame();
  EXPECT_EQ(primitives->cached_conversion_count(), 0u);
  EXPECT_EQ(primitives->frame_used_bytes(), 0u);
  ASSERT_TRUE(primitives->Process(d));
  EXPECT_EQ(d.host_index_buffer_ref, 0u);
  EXPECT_EQ(primitives->converted_index_offset(0), 0u);
  ASSERT_TRUE(duv::cvar::SetFlagByName("primitive_processor_cache_min_indices", "4096"));
  duv::graphics::NoteOptionChange();
}

TEST_F(PrimitivesTest, GuestIndexBuffersAreReadStraightFromTheMirror) {
  // 32-bit big-endian indices of a triangle strip with reset 0xFFFFFF.
  const uint32_t indices[] = {0x00000000, 0x01000000, 0x02000000, 0xFFFFFF00, 0x03000000};
  std::memcpy(memory->TranslatePhysical(0x123400), indices, sizeof(indices));
  regs->values[0x21FC] = 6 | 0 << 6 | 1u << 11 | 5u << 16;
  regs->values[0x21FA] = 0x123400;
  regs->values[0x21FB] = 5 | 2u << 30;  // 8-in-32
  Draw d;
  ASSERT_TRUE(primitives->Process(d));  // reset off: drawn from the guest buffer
  EXPECT_EQ(d.index_source, uint32_t{duv::graphics::kGuestBuffer});
  EXPECT_EQ(d.guest_index_address, 0x123400u);
  EXPECT_EQ(d.host_index_swap, uint32_t{duv::graphics::kSwap8In32});
  std::vector<uint8_t> want(20);
  // The bytes are compared unswapped: the mirror holds them in guest order at the guest address,
  // and the swap is left to the draw through host_index_swap. Index 1 therefore still reads as
  // 0x01000000.
  std::memcpy(want.data(), indices, 20);
  EXPECT_EQ(Ctx().ReadBuffer(*mirror->buffer(), 0x123400, 20), want);
}

}  // namespace
