// Resolved textures against real guest memory: CPU writes through the
// runtime's write watches invalidate, memory-management changes re-hash.
#include "resolved/resolved_textures.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "duv/log_capture.h"
#include "duv/memory.h"
#include "gpu_fixture.h"
#include "guest_memory/guest_memory.h"

namespace {

using cindral::ResolvedTextures;
using cindral::ResolveTarget;

constexpr uint32_t kAddress = 0x00100000;  // physical
constexpr uint32_t k8888 = 6;

TEST(ResolvedQueue, RangesOfOneKindMergeAndKindsStayApart) {
  ResolvedTextures textures;
  auto callback = &ResolvedTextures::OnInvalidation;
  EXPECT_EQ(callback(&textures, 0x1000, 0x1000, false),
            (std::pair<uint32_t, uint32_t>{0, 0xFFFFFFFF}));
  callback(&textures, 0x2000, 0x1000, false);  // touches: grows the last range
  callback(&textures, 0x2800, 0x1000, true);   // exact: a range of its own
  callback(&textures, 0x9000, 0, true);        // empty: ignored
  callback(&textures, 0x8000, 0x100, true);    // apart from the last exact range
  const auto ranges = textures.PendingRanges();
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0].first, 0x1000u);
  EXPECT_EQ(ranges[0].last, 0x2FFFu);
  EXPECT_EQ(ranges[0].cpu, 1);
  EXPECT_EQ(ranges[1].first, 0x2800u);
  EXPECT_EQ(ranges[1].cpu, 0);
  EXPECT_EQ(ranges[2].first, 0x8000u);
}

TEST(ResolvedQueue, GuestThreadsQueueWhileTheRendererApplies) {
  ResolvedTextures textures;
  constexpr int kThreads = 4, kRanges = 2000;
  std::atomic<bool> done{false};
  std::thread applier([&] {
    while (!done.load())
      textures.ApplyInvalidations();
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kRanges; ++i) {
        // Ranges never touch, so none merge.
        ResolvedTextures::OnInvalidation(&textures, (t * kRanges + i) * 0x2000u, 0x1000, i & 1);
      }
    });
  }
  for (auto& w : writers)
    w.join();
  done = true;
  applier.join();
  // Whatever the applier did not take is still queued, in order per thread.
  const auto left = textures.PendingRanges();
  EXPECT_LE(left.size(), size_t{kThreads * kRanges});
  for (const auto& r : left)
    EXPECT_EQ(r.last - r.first, 0xFFFu);
}

TEST(ResolvedQueue, FormatsWithFourRowBlocksHoldNoResolve) {
  EXPECT_TRUE(cindral::CanHoldResolve(6));    // k_8_8_8_8
  EXPECT_TRUE(cindral::CanHoldResolve(22));   // k_24_8
  EXPECT_FALSE(cindral::CanHoldResolve(18));  // k_DXT1
  EXPECT_FALSE(cindral::CanHoldResolve(20));  // k_DXT4_5
  EXPECT_FALSE(cindral::CanHoldResolve(64));
}

class ResolvedTest : public gfx_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    if (!device_) return;
    const float one[2] = {1, 1}, half[2] = {0.5f, 0.5f};
    textures_.Initialize(device_.get(), one, half);
  }
  void TearDown() override {
    textures_.WatchGuestMemory(nullptr);
    textures_.targets.clear();
    GpuTest::TearDown();
  }
  void WithMemory() {
    std::string error;
    memory_ = duv::memory::Memory::Create(&error);
    ASSERT_TRUE(memory_) << error;
    textures_.WatchGuestMemory(memory_.get());
  }
  ResolveTarget* Resolve(uint32_t address, uint32_t format, uint32_t w, uint32_t h,
                         uint32_t length) {
    ResolveTarget* t = textures_.GetOrCreate(address, format, w, h, 1, false, false, false);
    if (t) textures_.NoteResolveWritten(*t, length);
    return t;
  }
  void CpuWrite(uint32_t physical, uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(memory_->TranslateVirtual(0xA0000000 + physical)) = value;
  }

  std::unique_ptr<duv::memory::Memory> memory_;
  ResolvedTextures textures_;
};

TEST_F(ResolvedTest, ACpuWriteInvalidatesAndTheFetchReadsGuestMemory) {
  WithMemory();
  ResolveTarget* t = Resolve(kAddress, k8888, 64, 64, 64 * 64 * 4);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->watched);
  EXPECT_TRUE(memory_->IsWatched(kAddress));
  EXPECT_EQ(textures_.NewestAt(kAddress), t);
  duv::ScopedLogCapture capture;
  CpuWrite(kAddress + 0x2008, 0x12345678);  // a guest store into the resolved range
  EXPECT_EQ(textures_.NewestAt(kAddress), nullptr);
  EXPECT_TRUE(t->invalidated);
  EXPECT_FALSE(t->watched);
  textures_.NoteGuestRead(kAddress);
  const auto info = capture.Texts("core", spdlog::level::info);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0],
            "[cindral] resolve target 0x100000 64x64x1 guest format 6 invalidated: guest memory "
            "0x102000-0x102fff written by the CPU, 0 frames after its last resolve");
  EXPECT_EQ(
      info[1],
      "[cindral] a draw reads guest memory at 0x100000, where a resolve wrote a 64x64 texture "
      "of guest format 6: invalidated 0 frames ago, 0 frames after its last resolve; it reads "
      "what guest memory holds there instead");
  // A new resolve revives it and arms the watch again.
  textures_.NoteResolveWritten(*t, 64 * 64 * 4);
  EXPECT_EQ(textures_.NewestAt(kAddress), t);
  EXPECT_TRUE(memory_->IsWatched(kAddress + 0x2000));
}

TEST_F(ResolvedTest, AMemoryChangeWithTheSameBytesKeepsTheTarget) {
  WithMemory();
  ResolveTarget* t = Resolve(kAddress, k8888, 32, 32, 32 * 32 * 4);
  ASSERT_TRUE(t);
  duv::ScopedLogCapture capture;
  for (int i = 0; i < 2; ++i) {
    memory_->ReportPhysicalMemoryChange(kAddress, 0x1000);  // e.g. a protection change
    EXPECT_EQ(textures_.NewestAt(kAddress), t) << i;
    EXPECT_TRUE(t->watched);
    EXPECT_TRUE(memory_->IsWatched(kAddress));
  }
  EXPECT_EQ(textures_.kept_count, 2u);
  const auto info = capture.Texts("core", spdlog::level::info);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(
      info[0],
      "[cindral] resolve target 0x100000 32x32x1 guest format 6 kept: guest memory "
      "0x100000-0x100fff allocated, released or reprotected with its data unchanged, 0 frames "
      "after its last resolve");
  // New bytes that arrived while nothing listened (here: a store with the
  // callback disconnected): the next memory change re-hashes and finds them.
  textures_.WatchGuestMemory(nullptr);
  CpuWrite(kAddress + 4, 0xDEADBEEF);
  textures_.WatchGuestMemory(memory_.get());
  memory_->ReportPhysicalMemoryChange(kAddress, 0x1000);
  EXPECT_EQ(textures_.NewestAt(kAddress), nullptr);
  EXPECT_NE(capture.Texts().back().find("allocated, released or read into with new data"),
            std::string::npos);
}

// The mirror treats what a resolve wrote, and a kept target's range, as
// rewritten: its pages are pinned and their hashes forgotten.
TEST_F(ResolvedTest, ResolvedRangesReachTheGuestMemoryMirror) {
  WithMemory();
  cindral::CindralMapGuestMemory() = false;
  cindral::GuestMemory mirror(*memory_, *device_, Ctx());
  ASSERT_TRUE(mirror.Initialize());
  textures_.SetMirror(&mirror);
  using State = cindral::GuestMemory::PageState;
  const uint32_t log2 = mirror.page_size_log2();
  const uint32_t first = kAddress >> log2;
  const uint32_t length = 64 * 64 * 4;  // four 4 KiB pages
  const uint32_t after = (kAddress + length + (1u << log2) - 1) >> log2;
  mirror.UploadHashed(first, after - first + 1);
  ASSERT_NE(mirror.page_hash(first), 0u);

  ResolveTarget* t = Resolve(kAddress, k8888, 64, 64, length);
  ASSERT_TRUE(t);
  for (uint32_t page = first; page < after; ++page) {
    EXPECT_EQ(mirror.page_record(page).state, State::kPinned) << page;
    EXPECT_EQ(mirror.page_hash(page), 0u) << page;
    EXPECT_TRUE(mirror.IsPageValid(page)) << page;
  }
  EXPECT_EQ(mirror.page_record(after).state, State::kWatched) << "past the resolved range";
  EXPECT_NE(mirror.page_hash(after), 0u);

  // A memory change with the same bytes keeps the target and tells the
  // mirror again.
  mirror.UploadHashed(first, 1);
  ASSERT_NE(mirror.page_hash(first), 0u);
  memory_->ReportPhysicalMemoryChange(kAddress, 0x1000);
  EXPECT_EQ(textures_.NewestAt(kAddress), t);
  EXPECT_EQ(textures_.kept_count, 1u);
  EXPECT_EQ(mirror.page_hash(first), 0u);
  EXPECT_EQ(mirror.page_record(first).state, State::kPinned);
  textures_.SetMirror(nullptr);
}

TEST_F(ResolvedTest, NewestAtIgnoresOlderTargetsBehindAnInvalidatedOne) {
  WithMemory();
  ResolveTarget* small = Resolve(kAddress, k8888, 16, 16, 16 * 16 * 4);   // one page
  ResolveTarget* large = Resolve(kAddress, 36, 128, 128, 128 * 128 * 4);  // k_32_FLOAT, 16 pages
  ASSERT_TRUE(small && large);
  EXPECT_EQ(textures_.NewestAt(kAddress), large);
  EXPECT_EQ(textures_.NewestOfKindAt(kAddress, false), large);
  EXPECT_EQ(textures_.NewestOfKindAt(kAddress, true), nullptr);
  CpuWrite(kAddress + 0x8000, 1);  // only the large one covers this page
  EXPECT_FALSE(small->invalidated);
  EXPECT_EQ(textures_.NewestAt(kAddress), nullptr);
  EXPECT_FALSE(small->invalidated);
  // A cube asked for with 4 slices is stored and found with 6.
  ResolveTarget* cube = textures_.GetOrCreate(0x200000, k8888, 16, 16, 4, true, false, false);
  ASSERT_TRUE(cube);
  EXPECT_EQ(cube->slices, 6u);
  EXPECT_EQ(cube->fetch_view, nullptr);
  EXPECT_EQ(textures_.Find(0x200000, k8888, 16, 16, 6, true, false, false), cube);
  EXPECT_EQ(textures_.GetOrCreate(0x200000, k8888, 16, 16, 1, true, false, false), cube);
}

TEST_F(ResolvedTest, EndFrameFreesInvalidatedFirstThenOldestOverBudget) {
  ResolveTarget* a = Resolve(0x10000, k8888, 16, 16, 1024);
  ASSERT_TRUE(a);
  for (int i = 0; i < 100; ++i)
    textures_.EndFrame(3600, ~0ull);
  ResolveTarget* b = Resolve(0x20000, k8888, 16, 16, 1024);  // resolved at frame 100
  for (int i = 0; i < 100; ++i)
    textures_.EndFrame(3600, ~0ull);
  ResolveTarget* c = Resolve(0x30000, k8888, 16, 16, 1024);  // frame 200, to be invalidated
  ResolveTarget* recent = nullptr;
  ASSERT_TRUE(b && c);
  ResolvedTextures::OnInvalidation(&textures_, 0x30000, 4, false);
  textures_.ApplyInvalidations();
  ASSERT_TRUE(c->invalidated);
  const uint64_t each = cindral::TextureMemorySize(a->texture->Desc());
  // At frame 600 with a 300-frame threshold: a (0), b (100) and c (200) are
  // candidates. Within budget only the invalidated one goes.
  while (textures_.frame < 599)
    textures_.EndFrame(300, ~0ull);
  recent = Resolve(0x40000, k8888, 16, 16, 1024);  // used at 599: never a candidate
  ASSERT_TRUE(recent);
  cindral::TrimResult trimmed = textures_.EndFrame(300, 3 * each);
  EXPECT_EQ(trimmed.count, 1u);
  EXPECT_EQ(textures_.targets.count({0x30000, k8888, 16, 16, 1, 0, 0, 0}), 0u);
  // Over budget: the oldest first, until within it.
  while (textures_.frame < 1199)
    textures_.EndFrame(300, ~0ull);
  trimmed = textures_.EndFrame(300, 2 * each);  // a, b and recent are candidates now
  EXPECT_EQ(trimmed.count, 1u);
  EXPECT_EQ(trimmed.bytes, each);
  EXPECT_EQ(textures_.targets.count({0x10000, k8888, 16, 16, 1, 0, 0, 0}), 0u);
  EXPECT_EQ(textures_.targets.count({0x20000, k8888, 16, 16, 1, 0, 0, 0}), 1u);
  // A budget of 0 frees every candidate; the freed ones leave read notes.
  while (textures_.frame < 1799)
    textures_.EndFrame(300, ~0ull);
  EXPECT_EQ(textures_.EndFrame(300, 0).count, 2u);
  EXPECT_TRUE(textures_.targets.empty());
  duv::ScopedLogCapture capture;
  textures_.NoteGuestRead(0x20000);
  ASSERT_EQ(capture.Texts().size(), 1u);
  EXPECT_NE(
      capture.Texts()[0].find(": freed unused 0 frames ago, 1700 frames after its last resolve"),
      std::string::npos)
      << capture.Texts()[0];
}

TEST_F(ResolvedTest, InvalidationLinesStopAfter32ButAreCounted) {
  for (uint32_t i = 0; i < 33; ++i)
    ASSERT_TRUE(Resolve(0x100000 + i * 0x1000, k8888, 8, 8, 256));
  duv::ScopedLogCapture capture;
  ResolvedTextures::OnInvalidation(&textures_, 0x100000, 33 * 0x1000, false);
  textures_.ApplyInvalidations();
  EXPECT_EQ(textures_.invalidated_count, 33u);
  const auto lines = capture.Texts();
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines[30].find("(not logged again)"), std::string::npos);
  EXPECT_NE(lines[31].find("after its last resolve (not logged again)"), std::string::npos);
}

TEST_F(ResolvedTest, SliceAndPackedViewsAreMadeOnce) {
  ResolveTarget* t = textures_.GetOrCreate(0x50000, 22, 32, 16, 3, false, false, false);
  ASSERT_TRUE(t);
  gfx::TextureView* slice = t->SliceView(2);
  ASSERT_TRUE(slice);
  EXPECT_EQ(t->SliceView(2), slice);
  EXPECT_EQ(t->SliceView(3), nullptr);
  gfx::TextureView* packed = t->PackedSliceView(*device_, 1);
  ASSERT_TRUE(packed);
  EXPECT_EQ(t->PackedSliceView(*device_, 1), packed);
  EXPECT_EQ(t->packed->Desc().name, "Cindral resolve packed 32x16x3");
  const float c[4] = {1, 0, 0, 1};
  Ctx().ClearRenderTarget(*packed, c);
  EXPECT_EQ(textures_.MemoryBytes(), cindral::TextureMemorySize(t->texture->Desc()) +
                                         cindral::TextureMemorySize(t->packed->Desc()));
}

}  // namespace
