// The runtime's small services: clocks, bit helpers, the fixed-point
// conversion, the text buffer, paths and the global critical region.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "duv/bit.h"
#include "duv/clock.h"
#include "duv/filesystem.h"
#include "duv/string_buffer.h"
#include "duv/thread.h"

namespace {

TEST(Clock, GuestTimeBaseAdvancesAndHostUptimeCanBeFaked) {
  EXPECT_EQ(duv::chrono::Clock::guest_tick_frequency(), 50'000'000u);
  uint64_t first = duv::chrono::Clock::QueryGuestTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  uint64_t second = duv::chrono::Clock::QueryGuestTickCount();
  // 2 ms at 50,000,000 ticks a second is 100,000 ticks. There is no upper bound, because a sleep
  // may run longer than asked.
  EXPECT_GE(second - first, 100'000u);  // at least 2 ms at 50 MHz

  duv::chrono::Clock::SetFakeHostUptimeMillis(123456);
  EXPECT_EQ(duv::chrono::Clock::QueryHostUptimeMillis(), 123456u);
  // The fake value is shared by the process, so it has to be cleared or later tests would read it
  // too.
  duv::chrono::Clock::SetFakeHostUptimeMillis(std::nullopt);
  EXPECT_LT(duv::chrono::Clock::QueryHostUptimeMillis(), 123456u * 1000);
}

TEST(BitHelpers, ScanAndCountWithTheWidthForZero) {
  uint32_t index = 99;
  EXPECT_FALSE(duv::bit_scan_forward(uint32_t{0}, &index));
  // A scan that finds no bit leaves the output alone, so callers must look at the return value
  // first.
  EXPECT_EQ(index, 99u);
  EXPECT_TRUE(duv::bit_scan_forward(uint32_t{0x80}, &index));
  EXPECT_EQ(index, 7u);
  EXPECT_TRUE(duv::bit_scan_forward(uint64_t{1} << 63, &index));
  EXPECT_EQ(index, 63u);
  EXPECT_FALSE(duv::bit_scan_forward(uint64_t{0}, &index));
  // Zero has a defined answer here, the width of the type, where the usual compiler builtins leave
  // it undefined.
  EXPECT_EQ(duv::lzcnt(uint32_t{0}), 32u);
  EXPECT_EQ(duv::lzcnt(uint64_t{0}), 64u);
  EXPECT_EQ(duv::lzcnt(uint32_t{1}), 31u);
  EXPECT_EQ(duv::tzcnt(uint64_t{0}), 64u);
  EXPECT_EQ(duv::tzcnt(uint64_t{0x100}), 8u);
}

// The result is the value times 256, rounded, so 10.2 gives 2611.2 and then 2611. Ties go to the
// even neighbour: 0.5 becomes 0 and 1.5 becomes 2. Results are held to the signed 24-bit range,
// whose top 0x7FFFFF is 32767.99609375 times 256, and NaN becomes 0.
TEST(FixedPoint, RoundsToNearestEvenAndSaturates) {
  struct Case {
    const char* name;
    float value;
    int32_t fixed;
  };
  const Case kCases[] = {
      {"one", 1.0f, 256},
      {"negative", -1.0f, -256},
      {"tie down to even", 0.5f / 256, 0},
      {"tie up to even", 1.5f / 256, 2},
      {"negative tie to even", -0.5f / 256, 0},
      {"above half", 0.6f / 256, 1},
      {"ten point two", 10.2f, 2611},
      {"largest", 32767.99609375f, 0x7FFFFF},
      {"too large", 1e9f, 0x7FFFFF},
      {"too small", -1e9f, -0x800000},
      {"nan", std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(duv::ui::FloatToD3D11Fixed16p8(c.value), c.fixed) << c.name;
}

TEST(StringBuffer, KeepsEverythingSinceTheLastReset) {
  duv::string::StringBuffer buffer(16);
  buffer.Append("abc");
  buffer.Append('d');
  // A null string adds nothing. The cast picks the overload that takes a C string.
  buffer.Append(static_cast<const char*>(nullptr));
  EXPECT_EQ(buffer.to_string(), "abcd");
  buffer.Reset();
  EXPECT_EQ(buffer.to_string(), "");
  buffer.Append("x");
  EXPECT_EQ(buffer.to_string(), "x");
}

TEST(Paths, Utf8RoundTripsAndTheExecutableIsFound) {
  // Written as byte escapes, so the text does not depend on the encoding of the source.
  const std::string text = "Spe\xC3\xADl/\xE6\x97\xA5\xE6\x9C\xAC.txt";
  EXPECT_EQ(duv::path_to_utf8(duv::to_path(text)), text);
  EXPECT_EQ(duv::filesystem::GetExecutablePath().parent_path(),
            duv::filesystem::GetExecutableFolder());
  EXPECT_TRUE(std::filesystem::exists(duv::filesystem::GetExecutablePath()));
  // An empty path and a missing folder both give null, so callers need a null check.
  EXPECT_EQ(duv::filesystem::OpenFile({}, "wb"), nullptr);
  EXPECT_EQ(duv::filesystem::OpenFile("/nonexistent-folder/x", "wb"), nullptr);
}

TEST(GlobalCriticalRegion, IsOneRecursiveMutexForTheProcess) {
  auto& mutex = duv::thread::global_critical_region::mutex();
  EXPECT_EQ(&mutex, &duv::thread::global_critical_region::mutex());
  std::lock_guard outer(mutex);
  std::lock_guard inner(mutex);  // the same thread may enter again
  bool other_got_it = true;
  // The attempt needs a second thread, since a recursive mutex would let its owner in again. It is
  // joined while both guards are still held.
  std::thread([&] {
    other_got_it = mutex.try_lock();
    // A mutex must be unlocked by the thread that locked it, so this cannot wait until after the
    // join.
    if (other_got_it) mutex.unlock();
  }).join();
  EXPECT_FALSE(other_got_it);
}

}  // namespace
