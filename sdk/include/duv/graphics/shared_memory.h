// The bookkeeping of the GPU's mirror of the guest's 512 MiB of physical
// memory: which pages the mirror holds current (valid), which the GPU wrote
// last, watches on guest ranges, and the request that brings ranges up to
// date before a draw reads them. How bytes reach the GPU is the subclass's
// upload step.
//
// [SECTION] Records          byte ranges, page runs, callbacks
// [SECTION] Life             construction, tracking on and off
// [SECTION] Requests         RequestRanges, RequestRange
// [SECTION] Watches          range watches, global watchers, notification
// [SECTION] Validity         marking pages, GPU writes, guest writes, clearing
// [SECTION] Inspection       bits and counts for subclasses and tests
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace duv::memory {
class Memory;
}

namespace duv::graphics {

class SharedMemory {
 public:
  //---------------------------------------------------------------------------
  // [SECTION] Records
  //---------------------------------------------------------------------------
  static constexpr uint32_t kBufferSize = 0x20000000;  // guest physical space
  static constexpr uint32_t kWatchBucketShift = 22;    // 4 MiB per bucket
  static constexpr uint32_t kWatchBucketCount = kBufferSize >> kWatchBucketShift;
  static constexpr uint32_t kPoolBlockSize = 8192;

  struct Range {
    uint32_t start = 0;
    uint32_t length = 0;
  };
  struct PageRun {
    uint32_t first_page = 0;
    uint32_t page_count = 0;
  };

  // The held global critical region; a callee may release it.
  using Lock = std::unique_lock<std::recursive_mutex>;
  // A range watch fired: (lock, context, data, argument, by_gpu).
  using WatchCallback = void (*)(Lock& lock, void* context, void* data, uint64_t argument,
                                 bool by_gpu);
  // A notification: (lock, context, first address, last address inclusive, by_gpu).
  using GlobalWatcherCallback = void (*)(Lock& lock, void* context, uint32_t first_address,
                                         uint32_t last_address, bool by_gpu);
  // Every non-empty range handed to RequestRanges: (context, start, length).
  using RequestObserver = void (*)(void* context, uint32_t start, uint32_t length);

  struct WatchNode;
  struct WatchRange {
    union {
      WatchCallback callback;
      WatchRange* next_free;
    };
    void* context;
    void* data;
    uint64_t argument;
    WatchNode* first_node;
    uint32_t first_page;
    uint32_t last_page;  // inclusive
  };
  struct WatchNode {
    union {
      WatchRange* range;
      WatchNode* next_free;
    };
    WatchNode* next_of_range;
    WatchNode* bucket_prev;
    WatchNode* bucket_next;
  };
  struct GlobalWatcher {
    GlobalWatcherCallback callback;
    void* context;
  };
  using WatchHandle = WatchRange*;
  using GlobalWatcherHandle = GlobalWatcher*;

  //---------------------------------------------------------------------------
  // [SECTION] Life
  //---------------------------------------------------------------------------
  explicit SharedMemory(duv::memory::Memory& memory);
  // Runs ShutdownTracking.
  virtual ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  duv::memory::Memory& memory() const { return memory_; }
  uint32_t page_size_log2() const { return page_size_log2_; }
  uint32_t page_count() const { return kBufferSize >> page_size_log2_; }

  // Called with every non-empty range handed to RequestRanges, before the
  // request does anything else; null turns it off.
  void SetRequestObserver(RequestObserver observer, void* context);

  //---------------------------------------------------------------------------
  // [SECTION] Requests
  //---------------------------------------------------------------------------
  // Makes the ranges valid in the mirror. False when a range leaves the
  // 512 MiB space or the upload fails; true otherwise (also for none).
  bool RequestRanges(const Range* ranges, size_t count);
  bool RequestRange(uint32_t start, uint32_t length);

  //---------------------------------------------------------------------------
  // [SECTION] Watches
  //---------------------------------------------------------------------------
  // A watch that fires once, on the first notification overlapping its
  // pages, and is then gone. Null when start > 0x1FFFFFFF or length is 0.
  WatchHandle AddRangeWatch(uint32_t start, uint32_t length, WatchCallback callback, void* context,
                            void* data, uint64_t argument);
  // Removes a watch that has not fired; the Locked form for a caller that
  // holds the global critical region.
  void RemoveRangeWatch(WatchHandle handle);
  void RemoveRangeWatchLocked(WatchHandle handle);
  // A watcher called for every notification until removed.
  GlobalWatcherHandle AddGlobalWatcher(GlobalWatcherCallback callback, void* context);
  void RemoveGlobalWatcher(GlobalWatcherHandle handle);
  // Fires the global watchers and the watches of pages first..last.
  void NotifyWatches(uint32_t first_page, uint32_t last_page, bool by_gpu);

  //---------------------------------------------------------------------------
  // [SECTION] Validity
  //---------------------------------------------------------------------------
  // Marks the pages of a byte range valid, sets or clears their GPU-written
  // bits, then has the runtime watch them for CPU writes.
  void MarkPagesValid(uint32_t start, uint32_t length, bool gpu_written);
  // The GPU wrote the mirror's copy of a range (a resolve, a memory export).
  void NoteGpuWrite(uint32_t start, uint32_t length);
  // The runtime's invalidation callback: the CPU wrote [start, start + length).
  // Returns the byte range dropped, or (0, 0xFFFFFFFF) for none.
  std::pair<uint32_t, uint32_t> OnGuestWrite(uint32_t start, uint32_t length, bool exact);
  // Forgets everything that is not GPU-written; every watch fires (by_gpu).
  virtual void ClearCache();
  // Clears every valid and GPU-written bit, notifying nobody.
  void ClearValidity();
  // Turns the host-storage bitmap on with units of 2^log2 bytes.
  void SetHostStorageGranularity(uint32_t log2);

  //---------------------------------------------------------------------------
  // [SECTION] Inspection
  //---------------------------------------------------------------------------
  bool IsPageValid(uint32_t page) const;
  bool IsPageGpuWritten(uint32_t page) const;
  // Watches in use (added and neither fired nor removed).
  size_t live_watch_count() const;
  // Nodes currently linked in the bucket of `bucket`.
  size_t bucket_node_count(uint32_t bucket) const;

 protected:
  // Sizes the bitmaps and registers OnGuestWrite with the runtime; the
  // subclass's initialisation calls it.
  void InitializeTracking();
  // Every watch fires, the pools go, the callback is unregistered.
  void ShutdownTracking();
  bool tracking() const { return invalidation_handle_ != nullptr; }

  // Host storage is never turned on by the renderer: false.
  virtual bool EnsureHostStorage(uint32_t first_unit, uint32_t unit_count);
  // Brings the runs of invalid pages to the GPU, without the lock; marks
  // what it uploads valid itself (before copying its bytes).
  virtual bool UploadRanges(const std::vector<PageRun>& upload_runs) = 0;

 private:
  static std::pair<uint32_t, uint32_t> OnGuestWriteThunk(void* context, uint32_t start,
                                                         uint32_t length, bool exact);
  bool PrepareHostStorage(uint32_t start, uint32_t length);
  WatchRange* AllocateRange();
  WatchNode* AllocateNode();
  void UnlinkWatch(WatchRange* range);
  void ResetPools();
  void NotifyLocked(Lock& lock, uint32_t first_page, uint32_t last_page, bool by_gpu);

  duv::memory::Memory& memory_;
  RequestObserver request_observer_ = nullptr;
  void* request_observer_context_ = nullptr;
  uint32_t page_size_log2_ = 12;
  int32_t host_storage_log2_ = -1;
  std::vector<uint64_t> host_storage_bits_;
  void* invalidation_handle_ = nullptr;
  std::vector<PageRun> upload_runs_;
  std::vector<Range> requested_ranges_;
  std::vector<uint64_t> valid_bits_;
  std::vector<uint64_t> gpu_written_bits_;
  uint32_t bitmap_word_count_ = 0;
  std::vector<GlobalWatcher*> global_watchers_;
  WatchNode* watch_buckets_[kWatchBucketCount] = {};
  std::vector<WatchRange*> range_blocks_;
  uint32_t range_block_used_ = 0;
  WatchRange* range_free_ = nullptr;
  std::vector<WatchNode*> node_blocks_;
  uint32_t node_block_used_ = 0;
  WatchNode* node_free_ = nullptr;
  // Moves whenever a watch is added or removed: a notification walking a
  // bucket restarts it when a callback changed the lists under it.
  uint64_t watch_generation_ = 0;
  size_t live_watches_ = 0;
};

}  // namespace duv::graphics
