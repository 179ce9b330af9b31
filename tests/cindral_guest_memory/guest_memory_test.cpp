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
// Guest pages are written through host pointers, requested from a GuestMemory mirror, and the GPU
// buffer is then read back and compared. A page is watched at first, so a store invalidates it and
// the next request uploads it. One rewritten too often is left unwatched and compared on request
// instead, and one the GPU has written is pinned. Thresholds count frames, so the frame tests
// drive EndFrame with a clock of fixed steps. Options are process-wide and are restored after each
// test.
constexpr uint32_t kPage = 4096;

// Writes a whole word through the host pointer, so the address must be a multiple of 4.
void Store(duv::memory::Memory& memory, uint32_t address, uint32_t value) {
  // volatile: a plain store the watch must catch, not a folded one.
  *reinterpret_cast<volatile uint32_t*>(memory.TranslatePhysical(address)) = value;
}

// Gives every word of the range its own value, so a page copied to the wrong place does not
// compare equal. Arithmetic wraps at 32 bits. The length must be a multiple of 4, because whole
// words are stored.
void Fill(duv::memory::Memory& memory, uint32_t address, uint32_t length, uint32_t seed) {
  for (uint32_t i = 0; i < length; i += 4)
    Store(memory, address + i, seed * 2654435761u + i);
}

// Option values restored after each test.
struct OptionScope {
  // Copies taken at construction. The option functions return references, so assigning to them
  // changes the setting for the whole process.
  bool map = cindral::CindralMapGuestMemory(), unwatch = cindral::CindralUnwatchRewritten(),
       compare = cindral::CindralCompareUnwatched();
  ~OptionScope() {
    cindral::CindralMapGuestMemory() = map;
    cindral::CindralUnwatchRewritten() = unwatch;
    cindral::CindralCompareUnwatched() = compare;
  }
};

// Owns guest memory and one mirror of it. A test calls Make itself, so that it can set options
// before the mirror exists.
class GuestMemoryTest : public gfx_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // Without a device the base class has already decided the outcome, and nothing here may use
    // one.
    if (!device_) return;
    std::string error;
    memory = duv::memory::Memory::Create(&error);
    ASSERT_TRUE(memory) << error;
    // Keeps the map-ahead pass out of the tests; the one test about it turns it on again before
    // Make.
    cindral::CindralMapGuestMemory() = false;
  }
  void TearDown() override {
    // The mirror uses both the device and guest memory, so it goes before the base class takes the
    // device down.
    mirror.reset();
    GpuTest::TearDown();
  }
  void Make(bool compare_with_copy = true) {
    // Set before construction, so the choice between a byte copy and hashes holds from the first
    // request on.
    cindral::CindralCompareUnwatched() = compare_with_copy;
    mirror = std::make_unique<GuestMemory>(*memory, *device_, Ctx());
    ASSERT_TRUE(mirror->Initialize());
  }
  // The mirror's bytes of a range, read back from the GPU.
  std::vector<uint8_t> Mirror(uint32_t address, uint32_t length) {
    // Offsets in the buffer are guest physical addresses, so no translation is needed.
    return Ctx().ReadBuffer(*mirror->buffer(), address, length);
  }
  std::vector<uint8_t> Guest(uint32_t address, uint32_t length) {
    const uint8_t* p = memory->TranslatePhysical(address);
    // A copy, so that later stores do not alter the expected bytes.
    return std::vector<uint8_t>(p, p + length);
  }
  void ExpectMirrored(uint32_t address, uint32_t length, const char* what) {
    EXPECT_EQ(Mirror(address, length), Guest(address, length)) << what;
  }

  // The first member: it saves the options before SetUp changes them, and restores them only after
  // the mirror and the memory are gone.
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
  // Pages are numbered by address / 4096, so 0x11008 lies in page 0x11.
  EXPECT_FALSE(mirror->IsPageValid(0x11));
  ASSERT_TRUE(mirror->RequestRange(0x10000, 3 * kPage));
  ExpectMirrored(0x10000, 3 * kPage, "after a watched store");

  // Restoring a page's hashed bytes: the page is invalid, but the hash
  // matches, so nothing is uploaded.
  const uint64_t uploaded = mirror->bytes_uploaded, unchanged = mirror->bytes_unchanged;
  const std::vector<uint8_t> before = Guest(0x12000, kPage);
  // The store trips the watch and makes the page invalid; putting back the first four bytes
  // restores all that it changed.
  Store(*memory, 0x12000, 0x1234);
  std::memcpy(memory->TranslatePhysical(0x12000), before.data(), 4);
  ASSERT_TRUE(mirror->RequestRange(0x12000, kPage));
  EXPECT_EQ(mirror->bytes_uploaded, uploaded);
  // The page is counted as unchanged instead of uploaded, so the two counters tell the paths
  // apart.
  EXPECT_EQ(mirror->bytes_unchanged - unchanged, uint64_t{kPage});
  ExpectMirrored(0x12000, kPage, "restored bytes");
}

// A frame clock of fixed steps for EndFrame.
std::atomic<int64_t> g_clock_ns{1};
std::atomic<int64_t> g_clock_step_ns{16666667};
// Returns the time after the step: from 1 with the default step the first call gives 16666668.
// Successive readings differ by exactly one step, whatever the machine's speed.
int64_t StepClock() {
  return g_clock_ns.fetch_add(g_clock_step_ns.load()) + g_clock_step_ns.load();
}

class MirrorFrames : public GuestMemoryTest {
 protected:
  // The step is global and another test changes it, so it is set back here. At 16.67 ms a frame
  // the thresholds stay at their base of 16 and 120 frames.
  void Make(bool compare_with_copy) {
    GuestMemoryTest::Make(compare_with_copy);
    g_clock_step_ns = 16666667;
    mirror->clock_ns = &StepClock;
  }
  // Frames only move forward. A target already reached ends none, and what follows lands in the
  // current frame.
  void EndFramesUntil(uint32_t frame) {
    while (mirror->frame() < frame)
      mirror->EndFrame();
  }
  // One frame of a game that rewrites the page: a store, a request, the end.
  void RewriteInFrame(uint32_t page, uint32_t frame) {
    EndFramesUntil(frame);
    // The value depends on the frame, so every call really changes the page and cannot be answered
    // by a matching hash. Page 0x100 in frame 10 gets 70 + 256 = 326.
    Store(*memory, page * kPage + 16, frame * 7 + page);
    ASSERT_TRUE(mirror->RequestRange(page * kPage, kPage));
  }
};

TEST_F(MirrorFrames, EightRewritesWithinTheWindowUnwatchAPageAndAGapRestartsTheCount) {
  Make(true);
  const uint32_t p = 0x100, q = 0x200;
  for (uint32_t frame = 10; frame <= 16; ++frame)
    RewriteInFrame(p, frame);
  // Frames 10 to 16 make seven rewrites, one short of the limit, so the watch is still in place.
  EXPECT_EQ(mirror->page_record(p).state, PageState::kWatched);
  EXPECT_EQ(mirror->page_record(p).rewrite_count, 7);
  RewriteInFrame(p, 17);
  EXPECT_EQ(mirror->page_record(p).state, PageState::kUnwatched);
  EXPECT_EQ(mirror->unwatched_count(), 1u);
  // Further stores to this page go unnoticed from here on; only a compare at a request can find
  // them.
  EXPECT_FALSE(memory->IsWatched(p * kPage));
  ExpectMirrored(p * kPage, kPage, "the eighth rewrite is uploaded");

  // Uploads in frames 10..13 leave next_rewrite_frame 14: frame 29 is within
  // 16 frames (29 - 14 + 1 = 16), frame 30 is not.
  for (uint32_t frame = 10; frame <= 13; ++frame)
    RewriteInFrame(q, frame);
  RewriteInFrame(q, 29);
  EXPECT_EQ(mirror->page_record(q).rewrite_count, 5);
  RewriteInFrame(q + 64, 13);  // a page of another 64-page word, same start
  // Page 0x240 has the same bit position as 0x200 but lies in word 9 instead of 8, so it must have
  // a count of its own and start at 1.
  EXPECT_EQ(mirror->page_record(q + 64).rewrite_count, 1);
}

// The parameter picks how an unwatched page is compared: true against a byte copy, false by hash.
// Both must behave alike in the tests below.
class UnwatchedPages : public MirrorFrames, public ::testing::WithParamInterface<bool> {};

TEST_P(UnwatchedPages, AreComparedUploadedWhenChangedAndRewatchedWhenQuiet) {
  Make(GetParam());
  const uint32_t p = 0x300;
  for (uint32_t frame = 10; frame <= 17; ++frame)
    RewriteInFrame(p, frame);
  ASSERT_EQ(mirror->page_record(p).state, PageState::kUnwatched);
  // A single 4 KiB page already commits 64 KiB of the copy, room for 16 pages; the hashed variant
  // commits none.
  EXPECT_EQ(mirror->committed_copy_bytes(), GetParam() ? 0x10000u : 0u);

  // Changed while unwatched: no watch fires, the compare finds it.
  EndFramesUntil(18);
  Store(*memory, p * kPage + 100, 0xABCD);
  const uint64_t compared = mirror->bytes_compared, uploaded = mirror->bytes_uploaded;
  ASSERT_TRUE(mirror->RequestRange(p * kPage, kPage));
  EXPECT_EQ(mirror->bytes_compared - compared, uint64_t{kPage});
  EXPECT_EQ(mirror->bytes_uploaded - uploaded, uint64_t{kPage});
  // A change restarts the quiet period, so the 120 frames count from 18 and not from 17, when the
  // page was unwatched.
  EXPECT_EQ(mirror->page_record(p).unwatched_since, 18u);
  ExpectMirrored(p * kPage, kPage, "changed while unwatched");

  // Unchanged: compared, not uploaded, until 120 frames after the change.
  EndFramesUntil(18 + 119);
  ASSERT_TRUE(mirror->RequestRange(p * kPage, kPage));
  // Still the one page from frame 18: the compare at frame 137 found no change, and 137 - 18 = 119
  // is one frame too early to watch again.
  EXPECT_EQ(mirror->bytes_uploaded - uploaded, uint64_t{kPage});
  EXPECT_EQ(mirror->page_record(p).state, PageState::kUnwatched);
  EndFramesUntil(18 + 120);
  ASSERT_TRUE(mirror->RequestRange(p * kPage, kPage));
  // Frame 138 reaches the 120. This request changes the state, and the following one sets the
  // watch.
  EXPECT_EQ(mirror->page_record(p).state, PageState::kWatched);
  EXPECT_EQ(mirror->unwatched_count(), 0u);
  // Watched again from its next request on.
  ASSERT_TRUE(mirror->RequestRange(p * kPage, kPage));
  EXPECT_TRUE(memory->IsWatched(p * kPage));
  Store(*memory, p * kPage, 5);
  EXPECT_FALSE(mirror->IsPageValid(p));
  ASSERT_TRUE(mirror->RequestRange(p * kPage, kPage));
  ExpectMirrored(p * kPage, kPage, "watched again");
}

TEST_P(UnwatchedPages, AreComparedOncePerUploadBatch) {
  Make(GetParam());
  const uint32_t p = 0x400;
  for (uint32_t frame = 10; frame <= 17; ++frame)
    RewriteInFrame(p, frame);
  ASSERT_EQ(mirror->page_record(p).state, PageState::kUnwatched);
  const uint64_t compared = mirror->bytes_compared;
  // A new batch number makes the page due for a compare again; within the batch it is then
  // compared once, however often it is requested.
  ++mirror->upload_batch;
  mirror->upload_batch_active = true;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(mirror->RequestRange(p * kPage, kPage));
  mirror->upload_batch_active = false;
  EXPECT_EQ(mirror->bytes_compared - compared, uint64_t{kPage});
  // Outside a batch a request compares again, which brings the total to two pages, 8192 bytes.
  ASSERT_TRUE(mirror->RequestRange(p * kPage, kPage));
  EXPECT_EQ(mirror->bytes_compared - compared, uint64_t{2 * kPage});
}

TEST_P(UnwatchedPages, AreRewatchedByTheFirstRequestOnceUnwatchingIsOff) {
  Make(GetParam());
  const uint32_t p = 0x500;
  for (uint32_t frame = 10; frame <= 17; ++frame)
    RewriteInFrame(p, frame);
  ASSERT_EQ(mirror->page_record(p).state, PageState::kUnwatched);
  cindral::CindralUnwatchRewritten() = false;
  mirror->EndFrame();
  // Stored while no watch is set. Going back to watching must not take the old upload for current,
  // or this value would be lost.
  Store(*memory, p * kPage + 8, 77);
  ASSERT_TRUE(mirror->RequestRange(p * kPage, kPage));
  EXPECT_EQ(mirror->page_record(p).state, PageState::kWatched);
  EXPECT_EQ(mirror->unwatched_count(), 0u);
  EXPECT_TRUE(memory->IsWatched(p * kPage));
  ExpectMirrored(p * kPage, kPage, "re-watched");
}

INSTANTIATE_TEST_SUITE_P(CopyAndHash, UnwatchedPages, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ByteCompare" : "Xxh3"; });

TEST_F(MirrorFrames, AFailedCommitOfTheCopySwitchesToHashesAndStillUploads) {
  Make(true);
  const uint32_t p = 0x600;
  // Set before the page becomes unwatched, as that is when the copy needs its first memory.
  mirror->fail_copy_commits = true;
  for (uint32_t frame = 10; frame <= 17; ++frame)
    RewriteInFrame(p, frame);
  ASSERT_EQ(mirror->page_record(p).state, PageState::kUnwatched);
  EXPECT_FALSE(mirror->compare_with_copy());
  EXPECT_EQ(mirror->committed_copy_bytes(), 0u);
  // With the copy given up, a stored hash is what the next compare has to go by.
  EXPECT_NE(mirror->page_hash(p), 0u);
  ExpectMirrored(p * kPage, kPage, "uploaded through the hashed path");
  mirror->EndFrame();
  EXPECT_FALSE(mirror->compare_with_copy());  // given up for the run
}

TEST_F(MirrorFrames, ResolvedPagesArePinnedAndACpuWriteOfTheOldBytesStillReachesTheMirror) {
  Make(true);
  const uint32_t p = 0x700, w = 0x780;
  for (uint32_t frame = 10; frame <= 17; ++frame)
    RewriteInFrame(p, frame);
  ASSERT_EQ(mirror->unwatched_count(), 1u);
  // Takes the part of a GPU resolve into the page. It leaves the unwatched set, since comparing it
  // with guest memory would overwrite what the GPU wrote.
  mirror->InvalidateRange(p * kPage, kPage);
  EXPECT_EQ(mirror->unwatched_count(), 0u);
  EXPECT_EQ(mirror->page_record(p).state, PageState::kPinned);
  EXPECT_TRUE(mirror->IsPageValid(p));
  EXPECT_TRUE(mirror->IsPageGpuWritten(p));

  // A watched page, uploaded (and hashed) once; then a resolve writes it.
  Fill(*memory, w * kPage, kPage, 11);
  ASSERT_TRUE(mirror->RequestRange(w * kPage, kPage));
  const std::vector<uint8_t> cpu_bytes = Guest(w * kPage, kPage);
  std::vector<uint8_t> gpu_bytes(kPage, 0x5A);
  // Writes only the mirror. Guest memory still holds the CPU bytes, so the two now differ on
  // purpose.
  Ctx().UpdateBuffer(*mirror->buffer(), w * kPage, kPage, gpu_bytes.data());
  mirror->InvalidateRange(w * kPage, kPage);
  ASSERT_TRUE(mirror->RequestRange(w * kPage, kPage));
  // The request must leave the page alone; an upload would have put the old guest bytes over the
  // GPU's.
  EXPECT_EQ(Mirror(w * kPage, kPage), gpu_bytes);

  // The CPU writes the page back to exactly the bytes hashed before.
  Store(*memory, w * kPage, *reinterpret_cast<const uint32_t*>(cpu_bytes.data()));
  EXPECT_FALSE(mirror->IsPageValid(w));
  // The guest bytes equal those hashed at the first upload. Trusting that hash would skip the
  // upload and leave 0x5A in the mirror, so a page the GPU has written must be uploaded
  // regardless.
  ASSERT_TRUE(mirror->RequestRange(w * kPage, kPage));
  EXPECT_EQ(Mirror(w * kPage, kPage), cpu_bytes);
  EXPECT_EQ(mirror->page_record(w).state, PageState::kPinned);
}

// Initialize is left out on purpose: requests and copies must report false, and preparing for
// draws must do nothing, instead of using a buffer that does not exist.
TEST_F(GuestMemoryTest, AMirrorWithoutItsBufferRefusesRequests) {
  GuestMemory uninitialized(*memory, *device_, Ctx());
  EXPECT_FALSE(uninitialized.RequestRange(0x1000, 16));
  EXPECT_FALSE(uninitialized.WriteCopy(Ctx(), 0x1000, "x", 1));
  uninitialized.PrepareForDraws(Ctx());
  EXPECT_FALSE(uninitialized.ready_for_draws());
}

TEST_F(GuestMemoryTest, RequestsOfTheTextureCachePinTheirPages) {
  Make();
  Fill(*memory, 0x80000, kPage, 3);
  // A depth above 0 marks requests as the texture cache's own. It is a counter, so each raise
  // needs its matching decrement.
  ++mirror->texture_request_depth;
  ASSERT_TRUE(mirror->RequestRange(0x80000, kPage));
  --mirror->texture_request_depth;
  EXPECT_EQ(mirror->page_record(0x80).state, PageState::kPinned);
  EXPECT_TRUE(mirror->IsPageGpuWritten(0x80));
  ExpectMirrored(0x80000, kPage, "pinned request");
}

TEST_F(GuestMemoryTest, WriteCopyUploadsOnlyBytesGuestMemoryNoLongerHolds) {
  Make();
  Fill(*memory, 0x90000, 2 * kPage, 4);
  ASSERT_TRUE(mirror->RequestRange(0x90000, 2 * kPage));
  const uint64_t uploads = mirror->upload_count, generation = mirror->upload_generation;
  const std::vector<uint8_t> same = Guest(0x90100, 64);
  // False means that nothing was written: guest memory still holds these bytes, so the mirror can
  // serve them.
  EXPECT_FALSE(mirror->WriteCopy(Ctx(), 0x90100, same.data(), 64));
  EXPECT_EQ(mirror->upload_count, uploads);
  // 0x1FFFFFF0 + 64 = 0x20000030 runs past the end of the 512 MB physical space.
  EXPECT_FALSE(mirror->WriteCopy(Ctx(), 0x1FFFFFF0, same.data(), 64));  // leaves the space
  EXPECT_FALSE(mirror->WriteCopy(Ctx(), 0x90100, same.data(), 0));

  const std::vector<uint8_t> captured(64, 0xC3);
  // Sixteen bytes fall in page 0x90 and 48 in page 0x91, so both pages have to be invalidated.
  ASSERT_TRUE(mirror->WriteCopy(Ctx(), 0x90FF0, captured.data(), 64));  // spans two pages
  EXPECT_EQ(mirror->upload_generation, generation + 1);
  EXPECT_EQ(Mirror(0x90FF0, 64), captured);
  EXPECT_FALSE(mirror->IsPageValid(0x90));
  EXPECT_FALSE(mirror->IsPageValid(0x91));
  // Guest memory itself did not change, so a hash kept from the first upload would still match.
  // The pages must be uploaded all the same to replace the captured bytes.
  ASSERT_TRUE(mirror->RequestRange(0x90000, 2 * kPage));
  ExpectMirrored(0x90000, 2 * kPage, "guest bytes back after the draw");
}

TEST_F(GuestMemoryTest, PrepareForDrawsTransitionsOnceAfterUploads) {
  Make();
  EXPECT_FALSE(mirror->ready_for_draws());
  mirror->PrepareForDraws(Ctx());
  EXPECT_TRUE(mirror->ready_for_draws());
  EXPECT_EQ(mirror->buffer()->State(), 0x108u);
  Fill(*memory, 0xA0000, kPage, 5);
  ASSERT_TRUE(mirror->RequestRange(0xA0000, kPage));
  // An upload takes the buffer out of its draw state, so PrepareForDraws is needed again before
  // the next draw.
  EXPECT_FALSE(mirror->ready_for_draws());
  mirror->PrepareForDraws(Ctx());
  EXPECT_TRUE(mirror->ready_for_draws());
  ExpectMirrored(0xA0000, kPage, "after the transition");
}

TEST_F(GuestMemoryTest, FrameTimeRescalesTheThresholds) {
  Make();
  struct Case {
    const char* name;
    double frame_ms;
    uint32_t window, rewatch;
  };
  // Long enough for the average (1/64 per frame) to settle on the interval.
  const Case cases[] = {
      {"120 fps", 8.333, 32, 240},
      {"250 fps stops at 4x", 4.0, 64, 480},
      {"30 fps stays at 1x", 33.3, 16, 120},
  };
  mirror->clock_ns = &StepClock;
  for (const Case& c : cases) {
    g_clock_step_ns = static_cast<int64_t>(c.frame_ms * 1e6);
    // Each frame leaves 63/64 of the difference, so after 2000 frames practically nothing remains
    // of the previous case.
    for (int i = 0; i < 2000; ++i)
      mirror->EndFrame();
    EXPECT_EQ(mirror->rewrite_window(), c.window) << c.name;
    EXPECT_EQ(mirror->rewatch_frames(), c.rewatch) << c.name;
  }
  // Intervals of 100 ms or more, and of 0, leave the average alone.
  const double average = mirror->average_frame_ms();
  g_clock_step_ns = 150000000;
  mirror->EndFrame();
  g_clock_step_ns = 0;
  mirror->EndFrame();
  // Exact equality is meant: both intervals must be passed over, not averaged in with a small
  // weight.
  EXPECT_EQ(mirror->average_frame_ms(), average);
  // One step of the average by hand: 1/64 of the difference.
  g_clock_step_ns = 20000000;
  mirror->EndFrame();
  // Starting near 33.3, a 20 ms frame moves the average by -13.3 / 64, to about 33.09.
  EXPECT_DOUBLE_EQ(mirror->average_frame_ms(), average + (20.0 - average) * 0.015625);
}

TEST_F(GuestMemoryTest, MapAheadReadsEveryPageOnceAndStopsWithTheMirror) {
  // Has to come after SetUp, which turns the option off, and before Make, which initializes the
  // mirror.
  cindral::CindralMapGuestMemory() = true;
  Make();
  // Every physical page is mapped, so none lacks access.
  while (!mirror->map_ahead_done())
    std::this_thread::yield();
  EXPECT_EQ(mirror->map_ahead_pages_without_access(), 0u);
  // A second mirror that goes at once stops its thread.
  auto second = std::make_unique<GuestMemory>(*memory, *device_, Ctx());
  ASSERT_TRUE(second->Initialize());
  // The pass may still be running here, so the destructor has to end it before the memory it reads
  // can go away.
  second.reset();
}

// Races stores against requests, uploads and changes between watched and unwatched. A store whose
// invalidation gets lost leaves a stale page, which the comparison at the end finds.
TEST_F(MirrorFrames, ManyThreadsWritingWhileFramesGoOnLeaveTheMirrorEqualToGuestMemory) {
  Make(true);
  constexpr uint32_t kBase = 0x200000, kPages = 256, kThreads = 6;
  Fill(*memory, kBase, kPages * kPage, 9);
  std::atomic<int> running{kThreads};
  std::vector<std::thread> writers;
  for (uint32_t t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // taken by reference and outlives the threads, which are joined below.
    writers.emplace_back([&, t] {
      uint32_t x = t * 7919 + 1;
      for (int i = 0; i < 20000; ++i) {
        // A wrapping 32-bit generator, seeded differently for each thread. Its bits choose the
        // page and one of 64 slots of 64 bytes; thread t writes word t of the slot, so the highest
        // offset is 63 * 64 + 20 = 4052, still inside the page.
        x = x * 1664525 + 1013904223;
        // Half the threads keep to a few hot pages, which end up unwatched.
        const uint32_t page = (t % 2 == 0) ? (x >> 8) % 8 : (x >> 8) % kPages;
        // Threads share pages but never a word: the race is the mirror's.
        Store(*memory, kBase + page * kPage + ((x >> 20) & 0x3F) * 64 + t * 4, x);
      }
      // Counted down after the thread's last store, so 0 means that no more writes will come.
      running.fetch_sub(1);
    });
  }
  uint32_t frames = 0;
  // At least 40 frames run even if the writers finish early, enough to pass the eight rewrites
  // that unwatch a page.
  while (running.load() > 0 || frames < 40) {
    // Contents cannot be compared here, since a store may land between the upload and the
    // read-back.
    ASSERT_TRUE(mirror->RequestRange(kBase, kPages * kPage));
    mirror->EndFrame();
    ++frames;
  }
  for (std::thread& w : writers)
    w.join();
  // Picks up whatever was stored after the last request of the loop; only then must both sides be
  // equal.
  ASSERT_TRUE(mirror->RequestRange(kBase, kPages * kPage));
  ExpectMirrored(kBase, kPages * kPage, "after the writers stopped");
}

}  // namespace
