// Page validity, GPU-written pages, watches and range requests of the GPU's
// mirror of guest physical memory.
#include "duv/graphics/shared_memory.h"

#include <algorithm>
#include <cstring>

#include "duv/bit.h"
#include "duv/memory.h"
#include "duv/thread.h"

namespace duv::graphics {

namespace {

// The one process-wide lock behind the bitmaps and the watches. It is recursive, so a watcher
// called with it held can add or remove watches on the same thread.
std::recursive_mutex& GlobalLock() {
  return duv::thread::global_critical_region::mutex();
}

// Clamps a byte range to the physical space: false for start >= 512 MiB or
// an empty range, else the clamped length and the inclusive page span.
bool ClampRange(uint32_t start, uint32_t length, uint32_t log2, uint32_t* clamped,
                uint32_t* first_page, uint32_t* last_page) {
  // Past this test at least one byte remains, so the subtraction below cannot wrap and the last
  // page is never before the first. With 4 KiB pages, start 0x1FFFF000 and length 0x2000 clamp to
  // 0x1000 bytes, all in page 0x1FFFF.
  if (start >= SharedMemory::kBufferSize || length == 0) return false;
  *clamped = std::min(length, SharedMemory::kBufferSize - start);
  *first_page = start >> log2;
  *last_page = (start + *clamped - 1) >> log2;
  return true;
}

// Sets or clears the pages first to last, both included, a word at a time. Pages 60 to 70 touch
// bits 60 to 63 of word 0 and bits 0 to 6 of word 1. The caller must pass first <= last and a
// bitmap that covers last.
void SetBits(std::vector<uint64_t>& bits, uint32_t first, uint32_t last, bool value) {
  uint32_t word = first >> 6;
  const uint32_t last_word = last >> 6;
  for (; word <= last_word; ++word) {
    const uint32_t lo = word == (first >> 6) ? (first & 63) : 0;
    const uint32_t hi = word == last_word ? (last & 63) : 63;
    const uint64_t mask = (~uint64_t{0} >> (63 - hi)) & (~uint64_t{0} << lo);
    if (value) {
      bits[word] |= mask;
    } else {
      bits[word] &= ~mask;
    }
  }
}

// The first page in [from, end) whose bit equals `value`; end when none.
uint32_t FindPage(const std::vector<uint64_t>& bits, uint32_t from, uint32_t end, bool value) {
  while (from < end) {
    const uint32_t word = from >> 6;
    // Searching for a clear bit is searching the complement for a set one. The mask drops the
    // pages before `from`, which matters only in the first word.
    const uint64_t w = (value ? bits[word] : ~bits[word]) & (~uint64_t{0} << (from & 63));
    uint32_t bit;
    // The hit may lie beyond the range in the same word, hence the cap at end.
    if (duv::bit_scan_forward(w, &bit)) return std::min(end, (word << 6) + bit);
    from = (word + 1) << 6;
  }
  return end;
}

}  // namespace

// [SECTION] Life
SharedMemory::SharedMemory(duv::memory::Memory& memory) : memory_(memory) {
  // Counts the significant bits of the page size less one: 4096 gives 4095, which has 12 bits, so
  // the shift is 12. This holds for a power of two.
  page_size_log2_ = 32 - duv::lzcnt(duv::memory::page_size() - 1);
}

SharedMemory::~SharedMemory() {
  // Harmless after an earlier ShutdownTracking: the word count is then 0 and no watch is notified
  // again.
  ShutdownTracking();
}

// The observer is called by RequestRanges for each range that is not empty, before the bounds are
// checked, so it also sees ranges that are then refused. A null observer turns the calls off.
void SharedMemory::SetRequestObserver(RequestObserver observer, void* context) {
  request_observer_ = observer;
  request_observer_context_ = context;
}

void SharedMemory::InitializeTracking() {
  // One bit per page, rounded up to whole words: 512 MiB in 4 KiB pages is 131072 bits or 2048
  // words. The bitmaps are sized before the callback is registered, so that a guest write reported
  // at once already finds them.
  bitmap_word_count_ = ((kBufferSize >> page_size_log2_) + 63) / 64;
  valid_bits_.assign(bitmap_word_count_, 0);
  gpu_written_bits_.assign(bitmap_word_count_, 0);
  invalidation_handle_ =
      memory_.RegisterPhysicalMemoryInvalidationCallback(&OnGuestWriteThunk, this);
}

void SharedMemory::ShutdownTracking() {
  // Every range watch fires a last time, as for a CPU write, so that its owner learns that the
  // watch is gone before the pools are freed. Without tracking there is no page to report.
  if (bitmap_word_count_ != 0) NotifyWatches(0, page_count() - 1, false);
  {
    std::lock_guard<std::recursive_mutex> lock(GlobalLock());
    // From here on the range watch and global watcher handles given out earlier point to freed
    // memory and must not be used.
    ResetPools();
    for (GlobalWatcher* watcher : global_watchers_)
      delete watcher;
    global_watchers_.clear();
  }
  if (invalidation_handle_) {
    memory_.UnregisterPhysicalMemoryInvalidationCallback(invalidation_handle_);
    invalidation_handle_ = nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  // Empty bitmaps are the sign that tracking is off: RequestRanges then fails, and MarkPagesValid
  // and OnGuestWrite return early. The -1 likewise turns PrepareHostStorage into a plain success.
  valid_bits_ = {};
  gpu_written_bits_ = {};
  host_storage_bits_ = {};
  host_storage_log2_ = -1;
  bitmap_word_count_ = 0;
}

// [SECTION] Requests
bool SharedMemory::RequestRange(uint32_t start, uint32_t length) {
  const Range range{start, length};
  return RequestRanges(&range, 1);
}

// Makes the pages of all the ranges valid: merges the ranges, secures their host storage, collects
// the runs of invalid pages under the lock and uploads them after releasing it. Empty ranges are
// ignored, and one range outside the buffer fails the whole request before any upload. The two
// scratch vectors are members used partly without the lock, so calls must not overlap.
bool SharedMemory::RequestRanges(const Range* ranges, size_t count) {
  if (!ranges || count == 0) return true;
  if (request_observer_) {
    for (size_t i = 0; i < count; ++i) {
      if (ranges[i].length)
        request_observer_(request_observer_context_, ranges[i].start, ranges[i].length);
    }
  }
  const auto outside = [](const Range& r) {
    // Written as a subtraction so that a large start plus length cannot wrap around. The first
    // test keeps the subtraction itself from wrapping.
    return r.start > kBufferSize || kBufferSize - r.start < r.length;
  };
  // The ranges sorted and merged; a single one (a draw's vertex or index
  // data, most requests) as it stands.
  const Range* merged = ranges;
  size_t merged_count = 1;
  if (count == 1) {
    if (ranges[0].length == 0) return true;
    if (outside(ranges[0])) return false;
  } else {
    requested_ranges_.clear();
    for (size_t i = 0; i < count; ++i) {
      const Range& r = ranges[i];
      if (r.length == 0) continue;
      if (outside(r)) {
        requested_ranges_.clear();
        return false;
      }
      requested_ranges_.push_back(r);
    }
    if (requested_ranges_.empty()) return true;
    std::sort(requested_ranges_.begin(), requested_ranges_.end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
    // Merges in place: the entries up to `kept` are final, and `kept` never passes the entry being
    // read.
    size_t kept = 0;
    for (size_t i = 1; i < requested_ranges_.size(); ++i) {
      Range& last = requested_ranges_[kept];
      const uint64_t last_end = uint64_t{last.start} + last.length;
      const Range& r = requested_ranges_[i];
      // Touching ranges join as well as overlapping ones. 0x1000 bytes at 0x1000 and 0x1000 bytes
      // at 0x1800 become 0x1800 bytes at 0x1000; a range that ends inside the last one changes
      // nothing.
      if (r.start <= last_end) {
        const uint64_t end = uint64_t{r.start} + r.length;
        if (end > last_end) last.length = static_cast<uint32_t>(end - last.start);
      } else {
        requested_ranges_[++kept] = r;
      }
    }
    requested_ranges_.resize(kept + 1);
    merged = requested_ranges_.data();
    merged_count = requested_ranges_.size();
  }

  for (size_t i = 0; i < merged_count; ++i) {
    // Storage has to be there before anything is uploaded into it, so a failure ends the request
    // while no page has been touched.
    if (!PrepareHostStorage(merged[i].start, merged[i].length)) return false;
  }

  upload_runs_.clear();
  {
    std::lock_guard<std::recursive_mutex> lock(GlobalLock());
    if (valid_bits_.empty()) return false;
    // Merged ranges that do not touch may still share a page: each page is
    // scanned once, so that no page is uploaded (and counted) twice.
    uint32_t scanned_end = 0;
    for (size_t i = 0; i < merged_count; ++i) {
      const Range& r = merged[i];
      // With 4 KiB pages, ranges at 0x1000 and 0x1800 of 0x100 bytes each both lie in page 1. The
      // second would start at scanned_end, 2, which is also its end, so it adds nothing.
      const uint32_t first = std::max(r.start >> page_size_log2_, scanned_end);
      const uint32_t last = (r.start + r.length - 1) >> page_size_log2_;
      const uint32_t end = last + 1;
      scanned_end = std::max(scanned_end, end);
      // Alternates between the next invalid page and the next valid one after it. For pages 4 to 9
      // with only page 6 valid, the runs are {4, 2} and {7, 3}.
      uint32_t page = FindPage(valid_bits_, first, end, false);
      while (page < end) {
        const uint32_t run_end = FindPage(valid_bits_, page, end, true);
        const uint32_t run_count = run_end - page;
        // A run that begins where the last one stopped, in an earlier range, extends it, so that
        // both go up as one.
        if (!upload_runs_.empty() &&
            upload_runs_.back().first_page + upload_runs_.back().page_count == page) {
          upload_runs_.back().page_count += run_count;
        } else {
          upload_runs_.push_back({page, run_count});
        }
        page = FindPage(valid_bits_, run_end, end, false);
      }
    }
  }
  if (upload_runs_.empty()) return true;
  // The lock is no longer held here. This function sets no valid bits itself; MarkPagesValid is
  // what does so.
  return UploadRanges(upload_runs_);
}

// Makes sure that host storage backs each unit of 2^host_storage_log2_ bytes that the range's
// pages touch. A negative log2 means that storage is not tracked by units, and there is nothing to
// do.
bool SharedMemory::PrepareHostStorage(uint32_t start, uint32_t length) {
  if (length == 0 || host_storage_log2_ < 0) return true;
  if (start >= kBufferSize || kBufferSize - start < length) return false;
  const uint32_t g = static_cast<uint32_t>(host_storage_log2_);
  const uint32_t page_mask = ~((uint32_t{1} << page_size_log2_) - 1);
  // The range is taken by whole pages. With 4 KiB pages and 64 KiB units, 0x1000 bytes at 0x1F800
  // end at 0x207FF, so first is 1 and end is 3: units 1 and 2.
  const uint32_t first = (start & page_mask) >> g;
  const uint32_t end = (((start + length - 1) & page_mask) >> g) + 1;
  uint32_t unit = first;
  while (unit < end) {
    // The first run of clear bits in [unit, end).
    uint32_t run_start = unit;
    while (run_start < end && (host_storage_bits_[run_start >> 6] >> (run_start & 63) & 1)) {
      ++run_start;
    }
    if (run_start >= end) break;
    uint32_t run_end = run_start;
    while (run_end < end && !(host_storage_bits_[run_end >> 6] >> (run_end & 63) & 1))
      ++run_end;
    // The bits are set only after success, so a failed run is tried again by the next request,
    // while runs that succeeded before it stay marked.
    if (!EnsureHostStorage(run_start, run_end - run_start)) return false;
    SetBits(host_storage_bits_, run_start, run_end - 1, true);
    unit = run_end;
  }
  return true;
}

// Provides no storage. With this implementation, a request that needs a unit not yet marked fails
// once a granularity is set.
bool SharedMemory::EnsureHostStorage(uint32_t, uint32_t) {
  return false;
}

void SharedMemory::SetHostStorageGranularity(uint32_t log2) {
  host_storage_log2_ = static_cast<int32_t>(log2);
  // The buffer is 2^29 bytes, so there are 2^(29 - log2) units, 64 to a word. For 4 MiB units,
  // log2 22, the exponent is 1: two words for 128 units. Units above 8 MiB need less than a word
  // and still get one.
  const int32_t word_log2 = std::max<int32_t>(29 - static_cast<int32_t>(log2) - 6, 0);
  host_storage_bits_.resize(size_t{1} << word_log2, 0);
}

// [SECTION] Watches
SharedMemory::WatchRange* SharedMemory::AllocateRange() {
  // Freed entries are used first, then the unused rest of the last block. Blocks are never moved,
  // so a pointer stays good until ResetPools. A reused entry still holds its old values, so the
  // caller must fill it, and must hold the lock.
  if (WatchRange* r = range_free_) {
    range_free_ = r->next_free;
    return r;
  }
  // The test for no blocks is needed because ResetPools sets the used count to 0, which alone
  // would look like a block with room.
  if (range_blocks_.empty() || range_block_used_ == kPoolBlockSize) {
    range_blocks_.push_back(new WatchRange[kPoolBlockSize]);
    range_block_used_ = 0;
  }
  return &range_blocks_.back()[range_block_used_++];
}

// Same scheme as AllocateRange, with its own blocks and free list. A watch takes one node for each
// bucket it spans.
SharedMemory::WatchNode* SharedMemory::AllocateNode() {
  if (WatchNode* n = node_free_) {
    node_free_ = n->next_free;
    return n;
  }
  if (node_blocks_.empty() || node_block_used_ == kPoolBlockSize) {
    node_blocks_.push_back(new WatchNode[kPoolBlockSize]);
    node_block_used_ = 0;
  }
  return &node_blocks_.back()[node_block_used_++];
}

// Drops every range watch at once without calling it, so callers that owe the owners a notice must
// call NotifyWatches first. The caller holds the lock.
void SharedMemory::ResetPools() {
  for (WatchRange* block : range_blocks_)
    delete[] block;
  for (WatchNode* block : node_blocks_)
    delete[] block;
  range_blocks_.clear();
  node_blocks_.clear();
  range_block_used_ = node_block_used_ = 0;
  range_free_ = nullptr;
  node_free_ = nullptr;
  std::fill(std::begin(watch_buckets_), std::end(watch_buckets_), nullptr);
  live_watches_ = 0;
  // Tells a NotifyLocked walk in progress that its saved node is gone.
  ++watch_generation_;
}

// Registers a watch that fires once, for the first notification that touches any of its pages,
// even outside the given bytes. Returns null for an empty range or a start past the buffer. The
// handle is good until the watch fires, is removed or the pools are reset.
SharedMemory::WatchHandle SharedMemory::AddRangeWatch(uint32_t start, uint32_t length,
                                                      WatchCallback callback, void* context,
                                                      void* data, uint64_t argument) {
  uint32_t clamped, first_page, last_page;
  if (!ClampRange(start, length, page_size_log2_, &clamped, &first_page, &last_page)) {
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  WatchRange* range = AllocateRange();
  range->callback = callback;
  range->context = context;
  range->data = data;
  range->argument = argument;
  range->first_page = first_page;
  range->last_page = last_page;
  range->first_node = nullptr;
  WatchNode** tail = &range->first_node;
  const uint32_t first_bucket = (first_page << page_size_log2_) >> kWatchBucketShift;
  const uint32_t last_bucket = (last_page << page_size_log2_) >> kWatchBucketShift;
  // The nodes are chained in rising bucket order without gaps. UnlinkWatch relies on this to know
  // the bucket of each node.
  for (uint32_t bucket = first_bucket; bucket <= last_bucket; ++bucket) {
    WatchNode* node = AllocateNode();
    node->range = range;
    node->next_of_range = nullptr;
    *tail = node;
    tail = &node->next_of_range;
    node->bucket_prev = nullptr;
    node->bucket_next = watch_buckets_[bucket];
    if (node->bucket_next) node->bucket_next->bucket_prev = node;
    watch_buckets_[bucket] = node;
  }
  ++live_watches_;
  ++watch_generation_;
  return range;
}

// Takes the watch out of all its buckets and puts its nodes and its range on the free lists, from
// where the next AddRangeWatch may reuse them. The caller holds the lock.
void SharedMemory::UnlinkWatch(WatchRange* range) {
  const uint32_t first_bucket = (range->first_page << page_size_log2_) >> kWatchBucketShift;
  uint32_t bucket = first_bucket;
  WatchNode* node = range->first_node;
  while (node) {
    WatchNode* next = node->next_of_range;
    if (node->bucket_prev) {
      node->bucket_prev->bucket_next = node->bucket_next;
    } else {
      // A node without a predecessor is the head of its bucket, so the bucket itself must be moved
      // on. Nodes do not store their bucket, hence the counter that runs along with the chain.
      watch_buckets_[bucket] = node->bucket_next;
    }
    if (node->bucket_next) node->bucket_next->bucket_prev = node->bucket_prev;
    node->next_free = node_free_;
    node_free_ = node;
    node = next;
    ++bucket;
  }
  range->next_free = range_free_;
  range_free_ = range;
  --live_watches_;
  ++watch_generation_;
}

// A null handle is ignored. The handle of a watch that has already fired must not be passed, since
// its entry is on the free list or belongs to a newer watch.
void SharedMemory::RemoveRangeWatch(WatchHandle handle) {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  RemoveRangeWatchLocked(handle);
}

// For callers that already hold the lock, such as a watch callback.
void SharedMemory::RemoveRangeWatchLocked(WatchHandle handle) {
  if (handle) UnlinkWatch(handle);
}

// Unlike a range watch, a global watcher hears of every notification and stays until
// RemoveGlobalWatcher or ShutdownTracking deletes it.
SharedMemory::GlobalWatcherHandle SharedMemory::AddGlobalWatcher(GlobalWatcherCallback callback,
                                                                 void* context) {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  GlobalWatcher* watcher = new GlobalWatcher{callback, context};
  global_watchers_.push_back(watcher);
  return watcher;
}

void SharedMemory::RemoveGlobalWatcher(GlobalWatcherHandle handle) {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  // The handle is looked up before it is used, so null or a watcher already removed does nothing.
  auto it = std::find(global_watchers_.begin(), global_watchers_.end(), handle);
  if (it == global_watchers_.end()) return;
  global_watchers_.erase(it);
  delete handle;
}

void SharedMemory::NotifyWatches(uint32_t first_page, uint32_t last_page, bool by_gpu) {
  Lock lock(GlobalLock());
  NotifyLocked(lock, first_page, last_page, by_gpu);
  if (lock.owns_lock()) lock.unlock();
}

// Calls the global watchers, then fires and removes each range watch that overlaps the pages, both
// ends included. The callbacks get the lock and may release it; it is taken again after each one,
// so the lists are only read while it is held.
void SharedMemory::NotifyLocked(Lock& lock, uint32_t first_page, uint32_t last_page, bool by_gpu) {
  const uint32_t first_address = first_page << page_size_log2_;
  const uint32_t last_address = (last_page << page_size_log2_) + (1u << page_size_log2_) - 1;
  // Watchers may add or remove watchers: walk by index over a stable copy.
  for (size_t i = 0; i < global_watchers_.size(); ++i) {
    // Copied by value, since the callback may remove its own watcher and so free the entry.
    GlobalWatcher watcher = *global_watchers_[i];
    watcher.callback(lock, watcher.context, first_address, last_address, by_gpu);
    if (!lock.owns_lock()) lock.lock();
  }
  const uint32_t first_bucket = first_address >> kWatchBucketShift;
  const uint32_t last_bucket = std::min(last_address >> kWatchBucketShift, kWatchBucketCount - 1);
  for (uint32_t bucket = first_bucket; bucket <= last_bucket; ++bucket) {
    WatchNode* node = watch_buckets_[bucket];
    while (node) {
      // A watch has a single node in a bucket, so unlinking this one below leaves the saved next
      // node intact. A watch over several buckets leaves all of them at once and so is not met
      // again further on.
      WatchNode* next = node->bucket_next;
      WatchRange* range = node->range;
      // A bucket can hold watches on other pages, so sharing a bucket is not yet an overlap.
      if (range->last_page < first_page || range->first_page > last_page) {
        node = next;
        continue;
      }
      const WatchCallback callback = range->callback;
      void* context = range->context;
      void* data = range->data;
      const uint64_t argument = range->argument;
      // Gone before the call: a callee that re-adds a watch gets a fresh one.
      UnlinkWatch(range);
      // Read after UnlinkWatch, which raises the count itself; read before it, every callback
      // would seem to have changed the watches.
      const uint64_t generation = watch_generation_;
      callback(lock, context, data, argument, by_gpu);
      if (!lock.owns_lock()) lock.lock();
      // A callee that released the lock or changed the watches may have
      // freed the saved next node: walk this bucket again from its head.
      node = watch_generation_ == generation ? next : watch_buckets_[bucket];
    }
  }
}

// [SECTION] Validity
void SharedMemory::MarkPagesValid(uint32_t start, uint32_t length, bool gpu_written) {
  // Works on whole pages, even where the range covers only part of one. With gpu_written false the
  // GPU-written bits are cleared, so an upload from guest memory ends that state.
  uint32_t clamped, first, last;
  if (!ClampRange(start, length, page_size_log2_, &clamped, &first, &last)) return;
  {
    std::lock_guard<std::recursive_mutex> lock(GlobalLock());
    if (valid_bits_.empty()) return;
    SetBits(valid_bits_, first, last, true);
    SetBits(gpu_written_bits_, first, last, gpu_written);
  }
  // Asks for access callbacks on these pages, so that a later guest write comes back through
  // OnGuestWrite and the valid bits do not go stale.
  if (invalidation_handle_) {
    memory_.EnablePhysicalMemoryAccessCallbacks(first << page_size_log2_,
                                                (last - first + 1) << page_size_log2_, true, false);
  }
}

// The watchers hear of the write before the pages are marked as valid and GPU-written.
void SharedMemory::NoteGpuWrite(uint32_t start, uint32_t length) {
  uint32_t clamped, first, last;
  if (!ClampRange(start, length, page_size_log2_, &clamped, &first, &last)) return;
  NotifyWatches(first, last, true);
  MarkPagesValid(start, clamped, true);
}

std::pair<uint32_t, uint32_t> SharedMemory::OnGuestWriteThunk(void* context, uint32_t start,
                                                              uint32_t length, bool exact) {
  // The context is the object that InitializeTracking registered.
  return static_cast<SharedMemory*>(context)->OnGuestWrite(start, length, exact);
}

// Invalidates the pages of a CPU write and notifies their watchers. Returns the start and length
// in bytes of what was invalidated, which may be wider than the write, or a range over the whole
// address space when nothing was tracked.
std::pair<uint32_t, uint32_t> SharedMemory::OnGuestWrite(uint32_t start, uint32_t length,
                                                         bool exact) {
  uint32_t clamped, first, last;
  if (!ClampRange(start, length, page_size_log2_, &clamped, &first, &last)) {
    return {0, 0xFFFFFFFFu};
  }
  Lock lock(GlobalLock());
  if (valid_bits_.empty()) return {0, 0xFFFFFFFFu};
  if (!exact) {
    // Widen inside the 64-page words up to the nearest GPU-written pages:
    // those must survive until their own CPU write.
    if (first & 63) {
      const uint64_t below = gpu_written_bits_[first >> 6] & ((uint64_t{1} << (first & 63)) - 1);
      // With first 70 and page 66 GPU-written, `below` has bit 2 set and first becomes 67. With no
      // such page it drops to 64, the start of the word.
      first = below ? (first & ~63u) + (63 - duv::lzcnt(below)) + 1 : (first & ~63u);
    }
    // At bit 63 there is nothing to widen, and the shift by 64 below would be undefined.
    if ((last & 63) != 63) {
      const uint64_t above = gpu_written_bits_[last >> 6] & (~uint64_t{0} << ((last & 63) + 1));
      // With last 70 and page 75 GPU-written, last becomes 74; with none it becomes 127.
      last = above ? (last & ~63u) + duv::tzcnt(above) - 1 : (last | 63u);
    }
  }
  // Both bits are cleared before the watchers run, so a watcher that asks already sees the pages
  // as invalid. The written pages lose their GPU-written state too.
  SetBits(valid_bits_, first, last, false);
  SetBits(gpu_written_bits_, first, last, false);
  NotifyLocked(lock, first, last, false);
  return {first << page_size_log2_, (last - first + 1) << page_size_log2_};
}

// Fires all range watches and frees the pools, including watches that the callbacks have just
// added. Global watchers stay registered.
void SharedMemory::ClearCache() {
  NotifyWatches(0, page_count() - 1, true);
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  ResetPools();
  // Only GPU-written pages stay valid, as an upload from guest memory would overwrite what the GPU
  // put there. The others are uploaded again on their next request.
  valid_bits_ = gpu_written_bits_;
}

// Forgets GPU-written pages as well and, unlike ClearCache, notifies nobody and keeps the watches.
void SharedMemory::ClearValidity() {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  std::fill(valid_bits_.begin(), valid_bits_.end(), 0);
  std::fill(gpu_written_bits_.begin(), gpu_written_bits_.end(), 0);
}

// [SECTION] Inspection
bool SharedMemory::IsPageValid(uint32_t page) const {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  // The size test covers both a page past the buffer and tracking that is off, when the bitmap is
  // empty.
  return (page >> 6) < valid_bits_.size() && (valid_bits_[page >> 6] >> (page & 63) & 1);
}

bool SharedMemory::IsPageGpuWritten(uint32_t page) const {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  return (page >> 6) < gpu_written_bits_.size() &&
         (gpu_written_bits_[page >> 6] >> (page & 63) & 1);
}

// Counts each watch once, however many buckets it spans; bucket_node_count sees it in every one of
// them.
size_t SharedMemory::live_watch_count() const {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  return live_watches_;
}

size_t SharedMemory::bucket_node_count(uint32_t bucket) const {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  size_t count = 0;
  if (bucket >= kWatchBucketCount) return 0;
  for (WatchNode* n = watch_buckets_[bucket]; n; n = n->bucket_next)
    ++count;
  return count;
}

}  // namespace duv::graphics
