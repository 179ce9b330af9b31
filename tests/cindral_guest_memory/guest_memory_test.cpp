// The guest memory mirror on lavapipe: after each kind of write the mirror
// buffer is read back and compared with guest memory.
#include "guest_memory/guest_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "duv/memory.h"
#include "gpu_fixture.h"

namespace {

using cindral::GuestMemory;
using PageState = GuestMemory::PageState;
constexpr uint32_t kPage = 4096;

void Store(duv::memory::Memory& memory, uint32_t address, uint32_t value) {
  // volatile: a plain store the watch must catch, not a folded one.
  *reinterpret_cast<volatile uint32_t*>(memory.TranslatePhysical(address)) = value;
}

void Fill(duv::memory::Memory& memory, uint32_t address, uint32_t length, uint32_t seed) {
  for (uint32_t i = 0; i < length; i += 4)
    Store(memory, address + i, seed * 2654435761u + i);
}

// Option values restored after each test.
struct OptionScope {
  bool map = cindral::CindralMapGuestMemory(), unwatch = cindral::CindralUnwatchRewritten(),
       compare = cindral::CindralCompareUnwatched();
  ~OptionScope() {
    cindral::CindralMapGuestMemory() = map;
    cindral::CindralUnwatchRewritten() = unwatch;
    cindral::CindralCompareUnwatched() = compare;
  }
};

class GuestMemoryTest : public gfx_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    if (!device_) return;
    std::string error;
    memory = duv::memory::Memory::Create(&error);
    ASSERT_TRUE(memory) << error;
    cindral::CindralMapGuestMemory() = false;
  }
  void TearDown() override {
    mirror.reset();
    GpuTest::TearDown();
  }
  void Make(bool compare_with_copy = true) {
    cindral::CindralCompareUnwatched() = compare_with_copy;
    mirror = std::make_unique<GuestMemory>(*memory, *device_, Ctx());
    ASSERT_TRUE(mirror->Initialize());
  }
  // The mirror's bytes of a range, read back from the GPU.
  std::vector<uint8_t> Mirror(uint32_t address, uint32_t length) {
    return Ctx().ReadBuffer(*mirror->buffer(), address, length);
  }
  std::vector<uint8_t> Guest(uint32_t address, uint32_t length) {
    const uint8_t* p = memory->TranslatePhysical(address);
    return std::vector<uint8_t>(p, p + length);
  }
  void ExpectMirrored(uint32_t address, uint32_t length, const char* what) {
    EXPECT_EQ(Mirror(address, length), Guest(address, length)) << what;
  }

  OptionScope options;
  std::unique_ptr<duv::memory::Memory> memory;
  std::unique_ptr<GuestMemory> mirror;
};

TEST_F(GuestMemoryTest, WatchedPagesFollowEveryGuestStore) {
  Make();
  Fill(*memory, 0x10000, 3 * kPage, 1);
  ASSERT_TRUE(mirror->RequestRange(0x10000, 3 * kPage));
  ExpectMirrored(0x10000, 3 * kPage, "first upload");
  EXPECT_TRUE(memory->IsWatched(0x10000));
  EXPECT_EQ(mirror->bytes_uploaded, 3u * kPage);

  // A store into a watched page drops it; the next request uploads it again.
  Store(*memory, 0x11008, 0xDEADBEEF);
  EXPECT_FALSE(mirror->IsPageValid(0x11));
  ASSERT_TRUE(mirror->RequestRange(0x10000, 3 * kPage));
  ExpectMirrored(0x10000, 3 * kPage, "after a watched store");

  // Restoring a page's hashed bytes: the page is invalid, but the hash
  // matches, so nothing is uploaded.
  const uint64_t uploaded = mirror->bytes_uploaded, unchanged = mirror->bytes_unchanged;
  const std::vector<uint8_t> before = Guest(0x12000, kPage);
  Store(*memory, 0x12000, 0x1234);
  std::memcpy(memory->TranslatePhysical(0x12000), before.data(), 4);
  ASSERT_TRUE(mirror->RequestRange(0x12000, kPage));
  EXPECT_EQ(mirror->bytes_uploaded, uploaded);
  EXPECT_EQ(mirror->bytes_unchanged - unchanged, uint64_t{kPage});
  ExpectMirrored(0x12000, kPage, "restored bytes");
}

}  // namespace
