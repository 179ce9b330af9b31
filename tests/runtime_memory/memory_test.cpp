#include "duv/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "duv/thread.h"
#include "platform/virtual_memory.h"

namespace {

using duv::memory::Memory;

struct Call {
  uint32_t start;
  uint32_t length;
  bool exact;
  bool operator==(const Call&) const = default;
};

// Records every call; answers with a fixed range (or drops nothing).
struct Recorder {
  std::vector<Call> calls;
  std::pair<uint32_t, uint32_t> answer = duv::memory::kNothingDropped;
  bool answer_given = false;

  static std::pair<uint32_t, uint32_t> Callback(void* context, uint32_t start, uint32_t length,
                                                bool exact) {
    auto* self = static_cast<Recorder*>(context);
    self->calls.push_back({start, length, exact});
    if (self->answer_given) return {start, length};
    return self->answer;
  }
};

void StoreU32(uint8_t* host, uint32_t value) {
  // volatile: the store must really reach memory, not be folded away.
  *reinterpret_cast<volatile uint32_t*>(host) = value;
}

class MemoryTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    memory = Memory::Create(&error);
    ASSERT_NE(memory, nullptr) << error;
  }
  std::unique_ptr<Memory> memory;
};

TEST(GuestAddressRule, AddressesFromE0000000LieOnePageFurther) {
  struct Case {
    const char* name;
    uint32_t guest;
    uint64_t host_offset;
    uint32_t physical;
  };
  constexpr Case kCases[] = {
      {"first of 64K window", 0xA0000000, 0xA0000000, 0x00000000},
      {"last of 16M window", 0xDFFFFFFF, 0xDFFFFFFF, 0x1FFFFFFF},
      {"first of 4K window", 0xE0000000, 0xE0001000, 0x00001000},
      {"inside 4K window", 0xE0123456, 0xE0124456, 0x00124456},
      {"last guest byte", 0xFFFFFFFF, 0x100000FFF, 0x20000FFF},
      {"virtual memory", 0x82000000, 0x82000000, 0x02000000},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(duv::memory::HostOffset(c.guest), c.host_offset) << c.name;
    EXPECT_EQ(duv::memory::PhysicalAddress(c.guest), c.physical) << c.name;
  }
}

TEST_F(MemoryTest, PhysicalWindowsShareOneStore) {
  // A byte written through any window is read through every other, at the
  // address rule's offsets; the last guest page wraps to physical 0.
  struct Case {
    const char* name;
    uint32_t guest;
    uint32_t physical;
  };
  constexpr Case kCases[] = {
      {"64K window", 0xA0002000, 0x2000},          {"16M window", 0xC0003000, 0x3000},
      {"4K window start", 0xE0000000, 0x1000},     {"16M window end", 0xDFFFFFFC, 0x1FFFFFFC},
      {"4K window end wraps", 0xFFFFF000, 0x0000},
  };
  uint32_t value = 0x11;
  for (const Case& c : kCases) {
    StoreU32(memory->TranslateVirtual(c.guest), ++value);
    uint32_t seen = 0;
    std::memcpy(&seen, memory->TranslatePhysical(c.physical), 4);
    EXPECT_EQ(seen, value) << c.name;
    uint32_t windows[] = {0xA0000000 + c.physical, 0xC0000000 + c.physical};
    for (uint32_t guest : windows) {
      std::memcpy(&seen, memory->TranslateVirtual(guest), 4);
      EXPECT_EQ(seen, value) << c.name;
    }
  }
  EXPECT_EQ(memory->TranslateVirtual(0xDFFFFFFF), memory->virtual_membase() + 0xDFFFFFFFull);
  EXPECT_EQ(memory->TranslateVirtual(0xE0000000), memory->virtual_membase() + 0xE0001000ull);
}

TEST_F(MemoryTest, ArmedPageFiresOnceOnTheNextStoreAndTheStoreLands) {
  Recorder recorder;
  void* handle = memory->RegisterPhysicalMemoryInvalidationCallback(&Recorder::Callback, &recorder);
  ASSERT_NE(handle, nullptr);
  memory->EnablePhysicalMemoryAccessCallbacks(0x10000, 0x4000, true, false);
  EXPECT_TRUE(memory->IsWatched(0x10000));
  EXPECT_TRUE(memory->IsWatched(0x13FFF));
  EXPECT_FALSE(memory->IsWatched(0x14000));

  // Reads never fire.
  volatile uint32_t read = *reinterpret_cast<uint32_t*>(memory->TranslatePhysical(0x10008));
  (void)read;
  EXPECT_TRUE(recorder.calls.empty());

  StoreU32(memory->TranslateVirtual(0xA0010008), 0xCAFEF00D);
  ASSERT_EQ(recorder.calls, (std::vector<Call>{{0x10000, 0x1000, false}}));
  uint32_t seen = 0;
  std::memcpy(&seen, memory->TranslatePhysical(0x10008), 4);
  EXPECT_EQ(seen, 0xCAFEF00D);
  EXPECT_FALSE(memory->IsWatched(0x10000));

  // The page that fired is disarmed; the callback dropped nothing more, so
  // the other armed pages still fire, each once, through any window.
  StoreU32(memory->TranslateVirtual(0xA001000C), 1);
  StoreU32(memory->TranslateVirtual(0xE0011000), 2);  // physical 0x12000
  StoreU32(memory->TranslateVirtual(0xE0011004), 3);
  StoreU32(memory->TranslateVirtual(0xC0013FFC), 4);
  EXPECT_EQ(recorder.calls,
            (std::vector<Call>{
                {0x10000, 0x1000, false}, {0x12000, 0x1000, false}, {0x13000, 0x1000, false}}));
  memory->UnregisterPhysicalMemoryInvalidationCallback(handle);
}

TEST_F(MemoryTest, OneCopyAcrossArmedPagesFiresForEachPage) {
  // Host code (a kernel export's memset or memcpy) writes guest memory too:
  // each armed page it crosses fires once and the whole copy lands.
  Recorder recorder;
  memory->RegisterPhysicalMemoryInvalidationCallback(&Recorder::Callback, &recorder);
  memory->EnablePhysicalMemoryAccessCallbacks(0xA000, 0x2000, true, false);
  std::memset(memory->TranslateVirtual(0xE0009800), 0x5A, 0x1000);  // physical 0xA800
  EXPECT_EQ(recorder.calls, (std::vector<Call>{{0xA000, 0x1000, false}, {0xB000, 0x1000, false}}));
  EXPECT_EQ(memory->TranslatePhysical(0xA800)[0], 0x5A);
  EXPECT_EQ(memory->TranslatePhysical(0xB7FF)[0], 0x5A);
  EXPECT_EQ(memory->TranslatePhysical(0xB800)[0], 0x00);
}

TEST_F(MemoryTest, ReturnedRangeIsDisarmedSoTheArmedRangeFiresOnce) {
  Recorder recorder;
  recorder.answer = {0x20000, 0x8000};  // drops the whole armed range
  memory->RegisterPhysicalMemoryInvalidationCallback(&Recorder::Callback, &recorder);
  memory->EnablePhysicalMemoryAccessCallbacks(0x20000, 0x8000, true, false);
  memory->EnablePhysicalMemoryAccessCallbacks(0x40000, 0x1000, true, false);

  for (uint32_t offset = 0; offset < 0x8000; offset += 0x800) {
    StoreU32(memory->TranslatePhysical(0x20000 + offset), offset);
  }
  EXPECT_EQ(recorder.calls, (std::vector<Call>{{0x20000, 0x1000, false}}));
  for (uint32_t page = 0x20000; page < 0x28000; page += 0x1000) {
    EXPECT_FALSE(memory->IsWatched(page)) << std::hex << page;
  }
  // A second armed range fires on its own.
  EXPECT_TRUE(memory->IsWatched(0x40000));
  StoreU32(memory->TranslateVirtual(0xC0040010), 7);
  EXPECT_EQ(recorder.calls.size(), 2u);
  EXPECT_EQ(recorder.calls[1], (Call{0x40000, 0x1000, false}));

  // Arming again arms again.
  memory->EnablePhysicalMemoryAccessCallbacks(0x21000, 0x1000, true, false);
  StoreU32(memory->TranslatePhysical(0x21004), 8);
  EXPECT_EQ(recorder.calls.size(), 3u);
}

TEST_F(MemoryTest, EveryCallbackHearsOfWhatAnotherDropped) {
  // One callback drops a wider range than the written page; the other drops
  // nothing. Before those pages stop being watched the second callback is
  // told about them too, or it would miss later writes there.
  Recorder wide;
  wide.answer = {0x30000, 0x3000};
  Recorder narrow;
  memory->RegisterPhysicalMemoryInvalidationCallback(&Recorder::Callback, &wide);
  memory->RegisterPhysicalMemoryInvalidationCallback(&Recorder::Callback, &narrow);
  memory->EnablePhysicalMemoryAccessCallbacks(0x30000, 0x4000, true, false);

  StoreU32(memory->TranslatePhysical(0x31000), 1);
  EXPECT_EQ(wide.calls, (std::vector<Call>{{0x31000, 0x1000, false}}));
  EXPECT_EQ(narrow.calls, (std::vector<Call>{{0x31000, 0x1000, false}, {0x30000, 0x3000, false}}));
  EXPECT_FALSE(memory->IsWatched(0x30000));
  EXPECT_FALSE(memory->IsWatched(0x32000));
  EXPECT_TRUE(memory->IsWatched(0x33000));
}

TEST_F(MemoryTest, MemoryManagementChangesAreExactAndKeepUndroppedWatches) {
  Recorder recorder;
  memory->RegisterPhysicalMemoryInvalidationCallback(&Recorder::Callback, &recorder);
  memory->EnablePhysicalMemoryAccessCallbacks(0x50000, 0x2000, true, false);
  memory->ReportPhysicalMemoryChange(0x50100, 0x20);
  memory->ReportPhysicalMemoryChange(0x1FFFFFF0, 0x100);  // clamped to 512 MiB
  memory->ReportPhysicalMemoryChange(0x20000000, 0x100);  // outside: nothing
  EXPECT_EQ(recorder.calls, (std::vector<Call>{{0x50100, 0x20, true}, {0x1FFFFFF0, 0x10, true}}));
  EXPECT_TRUE(memory->IsWatched(0x50000));

  recorder.answer_given = true;  // now drops whatever it is told
  memory->ReportPhysicalMemoryChange(0x50100, 0x20);
  EXPECT_FALSE(memory->IsWatched(0x50000));
  EXPECT_TRUE(memory->IsWatched(0x51000));
}

TEST_F(MemoryTest, UnregisteredCallbacksAndNotifyOffStaySilent) {
  Recorder recorder;
  void* handle = memory->RegisterPhysicalMemoryInvalidationCallback(&Recorder::Callback, &recorder);
  memory->EnablePhysicalMemoryAccessCallbacks(0x60000, 0x2000, true, false);
  memory->EnablePhysicalMemoryAccessCallbacks(0x70000, 0x1000, false, false);  // notify off
  EXPECT_FALSE(memory->IsWatched(0x70000));

  StoreU32(memory->TranslatePhysical(0x70000), 5);
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_TRUE(memory->IsWatched(0x60000));

  memory->UnregisterPhysicalMemoryInvalidationCallback(handle);
  StoreU32(memory->TranslatePhysical(0x60000), 6);  // still disarmed, silently
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_FALSE(memory->IsWatched(0x60000));
}

TEST_F(MemoryTest, ConcurrentStoresToOnePageFireOnce) {
  struct Counter {
    std::atomic<int> calls{0};
    static std::pair<uint32_t, uint32_t> Callback(void* context, uint32_t, uint32_t, bool) {
      static_cast<Counter*>(context)->calls++;
      return duv::memory::kNothingDropped;
    }
  } counter;
  memory->RegisterPhysicalMemoryInvalidationCallback(&Counter::Callback, &counter);
  memory->EnablePhysicalMemoryAccessCallbacks(0x80000, 0x1000, true, false);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      while (!go)
        std::this_thread::yield();
      StoreU32(memory->TranslatePhysical(0x80000 + t * 16), t);
    });
  }
  go = true;
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(counter.calls, 1);
  for (int t = 0; t < 8; ++t) {
    uint32_t seen;
    std::memcpy(&seen, memory->TranslatePhysical(0x80000 + t * 16), 4);
    EXPECT_EQ(seen, static_cast<uint32_t>(t));
  }
}

TEST_F(MemoryTest, CallbacksRunUnderTheGlobalCriticalRegion) {
  struct Probe {
    bool held = false;
    static std::pair<uint32_t, uint32_t> Callback(void* context, uint32_t, uint32_t, bool) {
      // Held by this thread: a recursive try_lock succeeds here, and fails
      // from any other thread.
      bool other_thread_got_it = true;
      std::thread([&] {
        other_thread_got_it = duv::thread::global_critical_region::mutex().try_lock();
        if (other_thread_got_it) duv::thread::global_critical_region::mutex().unlock();
      }).join();
      static_cast<Probe*>(context)->held = !other_thread_got_it;
      return duv::memory::kNothingDropped;
    }
  } probe;
  memory->RegisterPhysicalMemoryInvalidationCallback(&Probe::Callback, &probe);
  memory->EnablePhysicalMemoryAccessCallbacks(0x90000, 0x1000, true, false);
  StoreU32(memory->TranslatePhysical(0x90000), 1);
  EXPECT_TRUE(probe.held);
}

TEST_F(MemoryTest, APageThatCannotBeWatchedIsReportedAtOnce) {
  // Arming every other page makes a run of its own of each, each splitting
  // the mappings, until the watches would take more of them than the memory
  // allows itself. Whatever could not be armed must be reported as changed,
  // never silently left unwatched, and the rest of the process must still
  // be able to map memory (here: a thread's stack).
  Recorder recorder;
  memory->RegisterPhysicalMemoryInvalidationCallback(&Recorder::Callback, &recorder);
  constexpr uint32_t kPages = duv::memory::kPhysicalSize / duv::memory::kPageSize;
  for (uint32_t page = 0; page < kPages && recorder.calls.empty(); page += 2) {
    memory->EnablePhysicalMemoryAccessCallbacks(page * 0x1000, 0x1000, true, false);
  }
  ASSERT_FALSE(recorder.calls.empty()) << "every other page of 512 MiB armed";
  const Call& told = recorder.calls.front();
  EXPECT_FALSE(told.exact);
  EXPECT_FALSE(memory->IsWatched(told.start));
  bool ran = false;
  std::thread([&] { ran = true; }).join();
  EXPECT_TRUE(ran);
  // An armed page before it still fires on a store.
  recorder.calls.clear();
  StoreU32(memory->TranslatePhysical(0x2000), 1);
  EXPECT_EQ(recorder.calls, (std::vector<Call>{{0x2000, 0x1000, false}}));
}

TEST(MemoryFaultsDeathTest, FaultsOutsideGuestMemoryStillCrash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
#ifdef _WIN32
        // A fault no handler takes ends the process with its code at once:
        // without a filter of its own Windows would show its crash dialog,
        // and Wine start its debugger, and the test would wait on them.
        SetUnhandledExceptionFilter(
            [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
#endif
        auto memory = Memory::Create();
        // A page outside guest memory that no store may reach.
        void* page = platform::ReserveAddressRange(4096);
        StoreU32(static_cast<uint8_t*>(page), 1);
      },
      "");
}

TEST(CopyAndSwap, ReversesEachWord) {
  alignas(32) uint8_t source[40];
  for (int i = 0; i < 40; ++i)
    source[i] = static_cast<uint8_t>(i);
  alignas(32) uint8_t out[40] = {};

  duv::memory::copy_and_swap_32_aligned(out, source, 8);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[31], 28);
  EXPECT_EQ(out[32], 0);  // count is in words: nothing past 8 words

  uint8_t unaligned[40] = {};
  duv::memory::copy_and_swap_32_unaligned(unaligned + 1, source + 3, 2);
  EXPECT_EQ(unaligned[1], 6);
  EXPECT_EQ(unaligned[4], 3);
  EXPECT_EQ(unaligned[8], 7);
  duv::memory::copy_and_swap_16_unaligned(unaligned, source, 1);
  EXPECT_EQ(unaligned[0], 1);
  EXPECT_EQ(unaligned[1], 0);
  duv::memory::copy_and_swap_64_unaligned(unaligned, source, 1);
  EXPECT_EQ(unaligned[0], 7);
  EXPECT_EQ(unaligned[7], 0);
}

}  // namespace
