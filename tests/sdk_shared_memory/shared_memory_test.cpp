// The mirror's bookkeeping: requests, validity bits, the widening of guest
// writes, fire-once watches and global watchers, checked case by case and
// against a plain model on random sequences.
#include "duv/graphics/shared_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "duv/memory.h"

namespace {

using duv::graphics::SharedMemory;
using Range = SharedMemory::Range;
using PageRun = SharedMemory::PageRun;

// Records each upload and marks what it uploads valid, as a mirror does.
class RecordingMemory final : public SharedMemory {
 public:
  // Tracking starts and stops in this class, not in the base, because the UploadRanges override
  // can be reached only while the derived object exists.
  explicit RecordingMemory(duv::memory::Memory& memory) : SharedMemory(memory) {
    InitializeTracking();
  }
  ~RecordingMemory() override { ShutdownTracking(); }
  std::vector<std::vector<PageRun>> uploads;
  bool fail_upload = false;

 protected:
  // Runs count 4096-byte pages, hence the shifts by 12. The last argument of MarkPagesValid is
  // false because the data comes from guest memory, not from the GPU. With fail_upload set the run
  // is still recorded and marked; only the result changes.
  bool UploadRanges(const std::vector<PageRun>& runs) override {
    uploads.push_back(runs);
    for (const PageRun& run : runs)
      MarkPagesValid(run.first_page << 12, run.page_count << 12, false);
    return !fail_upload;
  }
};

struct Fired {
  int id;
  bool by_gpu;
};

struct WatchLog {
  std::vector<Fired> fired;
  // Watch registers every watch with data equal to three times its id and the id itself as
  // argument, so a callback that receives values from two different watches fails here.
  static void Callback(SharedMemory::Lock&, void* context, void* data, uint64_t argument,
                       bool by_gpu) {
    auto* log = static_cast<WatchLog*>(context);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data), argument * 3);
    log->fired.push_back({static_cast<int>(argument), by_gpu});
  }
};

struct GlobalCall {
  uint32_t first, last;
  bool by_gpu;
  bool operator==(const GlobalCall&) const = default;
};

struct GlobalLog {
  std::vector<GlobalCall> calls;
  // The bounds are byte addresses and both are inclusive: pages 3 to 8 arrive as 0x3000 and
  // 0x8FFF. The lock must be held on entry.
  static void Callback(SharedMemory::Lock& lock, void* context, uint32_t first, uint32_t last,
                       bool by_gpu) {
    EXPECT_TRUE(lock.owns_lock());
    static_cast<GlobalLog*>(context)->calls.push_back({first, last, by_gpu});
  }
};

class SharedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    memory = duv::memory::Memory::Create(&error);
    ASSERT_TRUE(memory) << error;
    shared = std::make_unique<RecordingMemory>(*memory);
  }
  // The mirror refers to memory, and its watches point at the watches member, which is declared
  // last and would be destroyed first. Resetting here ends the mirror before either of them.
  void TearDown() override { shared.reset(); }
  SharedMemory::WatchHandle Watch(uint32_t start, uint32_t length, int id) {
    return shared->AddRangeWatch(start, length, &WatchLog::Callback, &watches,
                                 reinterpret_cast<void*>(uintptr_t(id) * 3), uint64_t(id));
  }

  std::unique_ptr<duv::memory::Memory> memory;
  std::unique_ptr<RecordingMemory> shared;
  WatchLog watches;
};

TEST_F(SharedMemoryTest, RequestsInsideTheSpaceAreAcceptedAndOthersRefused) {
  struct Case {
    const char* name;
    uint32_t start, length;
    bool accepted;
  };
  // The space is 0x20000000 bytes. A range may end exactly there, as 0x1FFFF000 + 0x1000 does, but
  // not one byte later. A zero length is accepted before its start matters, so even 0x30000000
  // passes.
  const Case cases[] = {
      {"last page", 0x1FFFF000, 0x1000, true},
      {"one byte past the end", 0x1FFFF000, 0x1001, false},
      {"zero length ignored", 0x30000000, 0, true},
      {"start at the end, one byte", 0x20000000, 1, false},
      {"whole space", 0, 0x20000000, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shared->RequestRange(c.start, c.length), c.accepted) << c.name;
  }
  EXPECT_TRUE(shared->IsPageValid(0x1FFFF));
}

TEST_F(SharedMemoryTest, TouchingAndOverlappingRequestsUploadEachPageOnce) {
  // Out of order on purpose: the ranges cover page 1, page 0, pages 0 to 2, and page 3 twice.
  // Sorted and merged they form one run of four pages from page 0.
  const Range ranges[] = {
      {0x1000, 0x1000}, {0, 0x1000}, {0x800, 0x2000}, {0x3900, 0x10}, {0x3800, 0x10}};
  ASSERT_TRUE(shared->RequestRanges(ranges, std::size(ranges)));
  ASSERT_EQ(shared->uploads.size(), 1u);
  ASSERT_EQ(shared->uploads[0].size(), 1u);
  EXPECT_EQ(shared->uploads[0][0].first_page, 0u);
  EXPECT_EQ(shared->uploads[0][0].page_count, 4u);
  // Everything valid now: a second request uploads nothing.
  ASSERT_TRUE(shared->RequestRanges(ranges, std::size(ranges)));
  EXPECT_EQ(shared->uploads.size(), 1u);
}

TEST_F(SharedMemoryTest, AFailedUploadFailsTheRequest) {
  shared->fail_upload = true;
  EXPECT_FALSE(shared->RequestRange(0x5000, 4));
}

TEST_F(SharedMemoryTest, GuestWriteOfNothingChangesNothing) {
  ASSERT_TRUE(shared->RequestRange(0, 0x10000));
  // The pair (0, 0xFFFFFFFF) is the answer when no page is touched, either because the length is
  // zero or because the start lies outside the space.
  EXPECT_EQ(shared->OnGuestWrite(0, 0, false), std::make_pair(0u, 0xFFFFFFFFu));
  EXPECT_EQ(shared->OnGuestWrite(0x20000000, 4, false), std::make_pair(0u, 0xFFFFFFFFu));
  for (uint32_t page = 0; page < 16; ++page)
    EXPECT_TRUE(shared->IsPageValid(page));
}

TEST_F(SharedMemoryTest, InexactWriteWidensToTheNearestGpuWrittenPagesOfItsWord) {
  ASSERT_TRUE(shared->RequestRange(0, 64 << 12));
  // One byte is enough to mark a whole page as written by the GPU.
  shared->NoteGpuWrite(2 << 12, 1);
  shared->NoteGpuWrite(9 << 12, 1);
  // Validity is kept in words of 64 pages. From page 5 the span grows down to 3 and up to 8,
  // stopping short of the GPU-written pages 2 and 9, which keep their data: six pages from page 3.
  EXPECT_EQ(shared->OnGuestWrite(5 << 12, 4, false), std::make_pair(3u << 12, 6u << 12));
  for (uint32_t page = 0; page < 64; ++page) {
    EXPECT_EQ(shared->IsPageValid(page), page < 3 || page > 8) << page;
  }
  // Without GPU-written pages the span reaches the ends of its word.
  ASSERT_TRUE(shared->RequestRange(64 << 12, 64 << 12));
  EXPECT_EQ(shared->OnGuestWrite(100 << 12, 1, false), std::make_pair(64u << 12, 64u << 12));
  // Exact writes drop only their own pages.
  ASSERT_TRUE(shared->RequestRange(64 << 12, 64 << 12));
  // The write starts at byte 5 of page 100 and is 0x1000 bytes long, so its last byte is byte 4 of
  // page 101: two pages.
  EXPECT_EQ(shared->OnGuestWrite((100 << 12) + 5, 0x1000, true),
            std::make_pair(100u << 12, 2u << 12));
}

TEST_F(SharedMemoryTest, AWatchOverTwoBucketsFiresOnceAndLeavesNoNode) {
  // The last byte is 0x003FF000 + 0x2000 = 0x00401000, so the watch covers pages 0x3FF to 0x401. A
  // bucket spans 4 MiB, or 0x400 pages, so one page falls in bucket 0 and two in bucket 1, with a
  // node in each.
  Watch(0x003FF000, 0x2001, 7);
  EXPECT_EQ(shared->bucket_node_count(0), 1u);
  EXPECT_EQ(shared->bucket_node_count(1), 1u);
  // The notified pages reach both buckets, so the walk could meet the watch twice. Firing must
  // unlink both nodes at once, and the repeated call must find nothing.
  shared->NotifyWatches(0x3FF, 0x401, false);
  shared->NotifyWatches(0x3FF, 0x401, false);
  ASSERT_EQ(watches.fired.size(), 1u);
  EXPECT_EQ(watches.fired[0].id, 7);
  EXPECT_EQ(shared->bucket_node_count(0), 0u);
  EXPECT_EQ(shared->bucket_node_count(1), 0u);
  EXPECT_EQ(shared->live_watch_count(), 0u);
}

TEST_F(SharedMemoryTest, WatchesOutsideTheSpaceOrEmptyAreRefused) {
  // Unlike a request, a watch of zero length is refused with a null handle rather than ignored.
  EXPECT_EQ(Watch(0x20000000, 4, 1), nullptr);
  EXPECT_EQ(Watch(0, 0, 1), nullptr);
  EXPECT_NE(Watch(0x1FFFFFFF, 0x100, 1), nullptr);  // clamped to the last page
}

TEST_F(SharedMemoryTest, ClearCacheKeepsOnlyGpuWrittenPagesAndFiresEveryWatchByGpu) {
  ASSERT_TRUE(shared->RequestRange(0, 0x8000));
  shared->NoteGpuWrite(0x3000, 0x1000);
  // This watch lies far from any requested page, which shows that ClearCache fires watches
  // regardless of what is valid.
  Watch(0x10000000, 4, 1);
  Watch(0x0, 4, 2);
  shared->ClearCache();
  for (uint32_t page = 0; page < 8; ++page)
    EXPECT_EQ(shared->IsPageValid(page), page == 3);
  ASSERT_EQ(watches.fired.size(), 2u);
  EXPECT_TRUE(watches.fired[0].by_gpu && watches.fired[1].by_gpu);
  EXPECT_EQ(shared->live_watch_count(), 0u);
}

TEST_F(SharedMemoryTest, CallbacksThatReleaseTheLockOrRemoveSiblingsKeepTheWalkSound) {
  struct Context {
    SharedMemory* shared;
    std::vector<SharedMemory::WatchHandle> siblings;
    int calls = 0;
  } context{shared.get(), {}, 0};
  // Runs with the lock held, hence the Locked form of the removal. It returns with the lock
  // released, so the walk has to take it again and must not rely on a next node saved before the
  // call, since that node may belong to a removed sibling.
  auto callback = [](SharedMemory::Lock& lock, void* ctx, void*, uint64_t, bool) {
    auto* c = static_cast<Context*>(ctx);
    ++c->calls;
    for (SharedMemory::WatchHandle h : c->siblings)
      c->shared->RemoveRangeWatchLocked(h);
    // Emptied so that a further call could not remove the same handles twice.
    c->siblings.clear();
    lock.unlock();
  };
  auto quiet = [](SharedMemory::Lock&, void* ctx, void*, uint64_t, bool) {
    ++static_cast<Context*>(ctx)->calls;
  };
  // The siblings are registered first. The expected count of two needs the walk to reach the
  // releasing callback before them; in the opposite order they would be counted as well, giving
  // five.
  for (int i = 0; i < 3; ++i) {
    context.siblings.push_back(shared->AddRangeWatch(0x1000, 4, quiet, &context, nullptr, 0));
  }
  shared->AddRangeWatch(0x1000, 4, callback, &context, nullptr, 0);  // head of the bucket
  shared->AddRangeWatch(0x1000, 4, quiet, &context, nullptr, 0);
  shared->NotifyWatches(1, 1, false);
  EXPECT_EQ(context.calls, 2);  // the releasing one and the last one; siblings removed
  EXPECT_EQ(shared->live_watch_count(), 0u);
}

TEST_F(SharedMemoryTest, RequestObserverSeesEveryNonEmptyRangeFirst) {
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  shared->SetRequestObserver(
      [](void* ctx, uint32_t start, uint32_t length) {
        static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(ctx)->push_back({start, length});
      },
      &seen);
  const Range ranges[] = {{0x5000, 8}, {0x100, 0}, {0x30000000, 4}};
  // One range outside the space fails the whole request, and nothing is uploaded, not even for the
  // good range before it. The observer still sees the refused range; only the empty one is left
  // out.
  EXPECT_FALSE(shared->RequestRanges(ranges, 3));
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{0x5000, 8}, {0x30000000, 4}}));
  EXPECT_TRUE(shared->uploads.empty());
}

// [SECTION] Against a model on random sequences
struct Model {
  static constexpr uint32_t kPages = 2048;  // the first 8 MiB: two watch buckets
  // A GPU-written page is also valid here: GpuWrite sets both bits, GuestWrite clears both, and
  // Request sets valid only on pages that were invalid.
  std::vector<bool> valid = std::vector<bool>(kPages), gpu = std::vector<bool>(kPages);
  struct W {
    int id;
    uint32_t first, last;
  };
  std::vector<W> watches;
  std::vector<int> fired;
  std::vector<GlobalCall> global;

  // Spans include both end pages, so a watch is missed only if it ends before first or begins
  // after last. A watch that is hit is not kept, which makes it fire once.
  void Notify(uint32_t first, uint32_t last, bool by_gpu) {
    global.push_back({first << 12, (last << 12) + 4095, by_gpu});
    std::vector<W> kept;
    std::vector<int> now;
    for (const W& w : watches) {
      if (w.last < first || w.first > last) {
        kept.push_back(w);
      } else {
        now.push_back(w.id);
      }
    }
    std::sort(now.begin(), now.end());
    fired.insert(fired.end(), now.begin(), now.end());
    watches = kept;
  }
  // The set puts pages in order and drops duplicates, so overlapping ranges need no special
  // handling. Pages already valid are skipped and split the runs: with page 2 valid, a request for
  // pages 1 to 3 gives runs {1, 1} and {3, 1}.
  std::vector<PageRun> Request(const std::vector<Range>& ranges) {
    std::set<uint32_t> pages;
    for (const Range& r : ranges) {
      // Without this test, start + length - 1 would wrap for an empty range at address 0 and cover
      // almost the whole address space.
      if (!r.length) continue;
      for (uint32_t p = r.start >> 12; p <= (r.start + r.length - 1) >> 12; ++p)
        pages.insert(p);
    }
    std::vector<PageRun> runs;
    for (uint32_t p : pages) {
      if (valid[p]) continue;
      if (!runs.empty() && runs.back().first_page + runs.back().page_count == p) {
        ++runs.back().page_count;
      } else {
        runs.push_back({p, 1});
      }
    }
    for (const PageRun& run : runs) {
      for (uint32_t p = run.first_page; p < run.first_page + run.page_count; ++p) {
        valid[p] = true;
        gpu[p] = false;
      }
    }
    return runs;
  }
  // The plain form of the widening: step page by page until the edge of the 64-page word or a
  // GPU-written neighbour. Pages touched by the write itself are dropped even if the GPU wrote
  // them.
  std::pair<uint32_t, uint32_t> GuestWrite(uint32_t start, uint32_t length, bool exact) {
    uint32_t first = start >> 12, last = (start + length - 1) >> 12;
    if (!exact) {
      // The word test comes first and guards the index: page 0 ends this loop before first - 1 is
      // read, and page 2047 ends the next one before last + 1 is.
      while (first % 64 != 0 && !gpu[first - 1])
        --first;
      while (last % 64 != 63 && !gpu[last + 1])
        ++last;
    }
    for (uint32_t p = first; p <= last; ++p)
      valid[p] = gpu[p] = false;
    Notify(first, last, false);
    return {first << 12, (last - first + 1) << 12};
  }
  // GPU writes are not widened; only the touched pages are notified and marked.
  void GpuWrite(uint32_t start, uint32_t length) {
    const uint32_t first = start >> 12, last = (start + length - 1) >> 12;
    Notify(first, last, true);
    for (uint32_t p = first; p <= last; ++p)
      valid[p] = gpu[p] = true;
  }
};

TEST_F(SharedMemoryTest, RandomSequencesMatchAPlainModel) {
  GlobalLog global;
  const SharedMemory::GlobalWatcherHandle watcher =
      shared->AddGlobalWatcher(&GlobalLog::Callback, &global);
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    Model model;
    // ClearCache keeps GPU-written pages, so ClearValidity has to drop those of the previous seed,
    // as the new model starts with none. The logs are cleared afterwards because ClearCache itself
    // fires the old watches into them.
    shared->ClearValidity();
    shared->ClearCache();  // fires and frees every watch of the earlier seed
    watches.fired.clear();
    global.calls.clear();
    std::vector<std::pair<int, SharedMemory::WatchHandle>> handles;
    int next_id = 0;
    // Starts stay more than 64 bytes below the 8 MiB limit, so the room left for a length is never
    // zero.
    auto address = [&] { return static_cast<uint32_t>(rng() % (Model::kPages * 4096 - 64)); };
    auto length = [&](uint32_t start) {
      const uint32_t max = Model::kPages * 4096 - start;
      // About one length in four may reach 256 KiB, the size of a 64-page word, so spans cross
      // word borders; the others stay below three pages.
      const uint32_t l = (rng() % 4 == 0) ? rng() % 0x40000 : rng() % 0x3000;
      return std::max(1u, std::min(l, max));
    };
    for (int step = 0; step < 400; ++step) {
      const int op = static_cast<int>(rng() % 6);
      if (op == 0) {
        std::vector<Range> ranges;
        for (int n = static_cast<int>(rng() % 4) + 1; n > 0; --n) {
          const uint32_t s = address();
          ranges.push_back({s, rng() % 8 == 0 ? 0 : length(s)});
        }
        // Emptied so that uploads[0] can only come from this request. It stays empty when all
        // requested pages are already valid.
        shared->uploads.clear();
        ASSERT_TRUE(shared->RequestRanges(ranges.data(), ranges.size()));
        const std::vector<PageRun> expected = model.Request(ranges);
        const std::vector<PageRun> got =
            shared->uploads.empty() ? std::vector<PageRun>{} : shared->uploads[0];
        ASSERT_EQ(got.size(), expected.size()) << "seed " << seed << " step " << step;
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].first_page, expected[i].first_page);
          EXPECT_EQ(got[i].page_count, expected[i].page_count);
        }
      } else if (op == 1 || op == 2) {
        const uint32_t s = address();
        const uint32_t l = length(s);
        const bool exact = op == 2;
        EXPECT_EQ(shared->OnGuestWrite(s, l, exact), model.GuestWrite(s, l, exact))
            << "seed " << seed << " step " << step;
      } else if (op == 3) {
        const uint32_t s = address();
        const uint32_t l = length(s);
        shared->NoteGpuWrite(s, l);
        model.GpuWrite(s, l);
      } else if (op == 4) {
        const uint32_t s = address();
        const uint32_t l = length(s);
        const int id = next_id++;
        handles.push_back({id, Watch(s, l, id)});
        // The model stores inclusive page numbers, so byte ranges that share only a page still
        // count as overlapping.
        model.watches.push_back({id, s >> 12, (s + l - 1) >> 12});
      } else {
        // Remove a watch that has not fired yet.
        for (auto it = handles.begin(); it != handles.end(); ++it) {
          auto m = std::find_if(model.watches.begin(), model.watches.end(),
                                [&](const Model::W& w) { return w.id == it->first; });
          if (m == model.watches.end()) continue;
          shared->RemoveRangeWatch(it->second);
          model.watches.erase(m);
          // Erasing invalidates the iterator, so the loop must end right after it.
          handles.erase(it);
          break;
        }
      }
      // Fired handles are gone: forget them.
      std::erase_if(handles, [&](const auto& h) {
        return std::none_of(model.watches.begin(), model.watches.end(),
                            [&](const Model::W& w) { return w.id == h.first; });
      });
      // All 2048 pages are compared after each step, so a stray bit is reported at the step that
      // caused it and not at a later one.
      for (uint32_t p = 0; p < Model::kPages; ++p) {
        ASSERT_EQ(shared->IsPageValid(p), model.valid[p]) << "seed " << seed << " page " << p;
        ASSERT_EQ(shared->IsPageGpuWritten(p), model.gpu[p]) << "seed " << seed << " page " << p;
      }
      ASSERT_EQ(shared->live_watch_count(), model.watches.size());
    }
    // Watches fire in bucket order, not id order: compare as sets per run.
    std::vector<int> fired;
    for (const Fired& f : watches.fired)
      fired.push_back(f.id);
    std::sort(fired.begin(), fired.end());
    std::vector<int> expected = model.fired;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fired, expected) << "seed " << seed;
    std::vector<GlobalCall> expected_global = model.global;
    ASSERT_GE(global.calls.size(), expected_global.size());
    // Global calls are compared in order, unlike the watches, since each write makes exactly one.
    EXPECT_EQ(global.calls, expected_global) << "seed " << seed;
  }
  // The context is a local of this test, while the mirror lives on until TearDown, so the watcher
  // must go first.
  shared->RemoveGlobalWatcher(watcher);
}

}  // namespace
