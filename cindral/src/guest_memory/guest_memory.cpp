// The guest memory mirror: uploads in two passes (classify and mark valid,
// then compare and copy), pages left unwatched when the game rewrites them
// every frame, the CPU copy they are compared with, and the map-ahead thread.
#include "guest_memory/guest_memory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <xxhash.h>

#include "device/log.h"
#include "duv/cvar_define.h"
#include "duv/memory.h"
#include "duv/thread.h"
#include "gfx/device.h"
#include "platform/threads.h"
#include "platform/virtual_memory.h"

namespace cindral {

// [SECTION] Options
namespace {

// EndFrame reads the unwatch and compare options again each frame, so a change to them takes hold
// from the next frame. The mapping option is read in Initialize, where the thread is either
// started or skipped.
bool g_unwatch_rewritten = true;
bool g_map_guest_memory = true;
bool g_compare_unwatched = true;

// clang-format off
const duv::cvar::OptionDefinition kGuestMemoryOptions[] = {
    {"cindral_unwatch_rewritten", "Cindral", "true",
     "Guest memory pages the game rewrites every frame are compared by hash at each use instead of being watched for writes (D97)",
     &g_unwatch_rewritten},
    {"cindral_map_guest_memory", "Cindral", "true",
     "Every guest memory page read once on a thread of its own when the draw path starts, so that the renderer's copies of new data (a screen's textures) do not map each page as they read it (D108)",
     &g_map_guest_memory},
    {"cindral_compare_unwatched", "Cindral", "true",
     "Pages left unwatched (D97) are compared with a copy of what the mirror holds, kept on the CPU, instead of by hash (D110)",
     &g_compare_unwatched},
};
// clang-format on

const duv::cvar::OptionRegistrars registrars(kGuestMemoryOptions);

// The 512 MB buffer gives 8192 chunks, one bit each in committed_chunks_.
constexpr uint32_t kChunkShift = 16;  // the CPU copy is committed in 64 KiB chunks
constexpr uint32_t kChunkCount = duv::graphics::SharedMemory::kBufferSize >> kChunkShift;
// The first upload of a page sets its count to 1, so seven more uploads, each within the rewrite
// window of the one before, bring it to 8 and unwatch it.
constexpr uint32_t kRewritesToUnwatch = 8;

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

// Guest bytes are read without a lock while guest threads may store to them
// (D97 relies on it); a store that lands during the read makes the page
// invalid again, so the race is by design and its reads are not reported.
struct GuestReads {
#if defined(__SANITIZE_THREAD__)
  // Scoped on purpose: the destructor ends what the constructor began, so reads are ignored just
  // for the block that holds the object, whichever way it is left.
  GuestReads() {
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
  }
  ~GuestReads() {
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
  }
#endif
};

// The steady clock does not jump when the system time is set, so differences between two calls are
// usable as durations.
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool& CindralUnwatchRewritten() {
  return g_unwatch_rewritten;
}
bool& CindralMapGuestMemory() {
  return g_map_guest_memory;
}
bool& CindralCompareUnwatched() {
  return g_compare_unwatched;
}

// [SECTION] Life
GuestMemory::GuestMemory(duv::memory::Memory& memory, gfx::Device& device, gfx::Context& context)
    : SharedMemory(memory), device_(device), context_(context) {}

// The map-ahead thread uses this object's members and the guest memory, so it is stopped and
// joined before anything is torn down. It looks at the stop flag once per 64 KiB chunk, which
// keeps the join short.
GuestMemory::~GuestMemory() {
  stop_map_ahead_.store(true, std::memory_order_release);
  if (map_ahead_.joinable()) map_ahead_.join();
  ReleaseCopyRegion();
  // The base's watches fire now, while this object's members still exist.
  ShutdownTracking();
  buffer_.reset();
}

// Fails only when the GPU buffer cannot be made, and does so before the thread is started. Without
// the copy region the mirror still works, with unwatched pages compared by hash. The zeroed hashes
// mean that each page counts as changed the first time it is looked at.
bool GuestMemory::Initialize() {
  InitializeTracking();
  const uint32_t pages = page_count();
  page_hashes_.assign(pages, 0);
  page_records_.assign(pages, PageRecord{});
  batch_stamps_.assign(pages, 0);

  gfx::BufferDesc desc;
  desc.name = "Cindral guest memory";
  desc.size = kBufferSize;
  desc.bind_flags = gfx::BIND_INDEX_BUFFER | gfx::BIND_SHADER_RESOURCE | gfx::BIND_UNORDERED_ACCESS;
  desc.usage = gfx::Usage::Default;
  buffer_ = device_.CreateBuffer(desc);
  if (!buffer_) {
    CoreLog().error("[cindral] could not create the {} MB guest memory buffer", 512);
    return false;
  }

  if (CindralMapGuestMemory()) {
    const uint8_t* base = memory().physical_membase();
    map_ahead_ = std::thread([this, base] { MapAhead(base); });
  } else {
    // With no thread to wait for, the work counts as done at once.
    map_ahead_done_.store(true, std::memory_order_release);
  }

  // Only addresses are reserved here; UploadUnwatched commits the chunks behind them as pages need
  // them.
  void* region = platform::ReserveAddressRange(kBufferSize);
  if (!region) {
    copy_region_ = nullptr;
    CoreLog().warn(
        "[cindral] could not reserve {} MB for the unwatched pages' copy: they are compared by "
        "hash",
        512);
  } else {
    copy_region_ = static_cast<uint8_t*>(region);
  }
  committed_chunks_.assign(kChunkCount / 64, 0);
  copy_bits_.assign((pages + 63) / 64, 0);
  compare_with_copy_ = copy_region_ && CindralCompareUnwatched();
  return true;
}

// Leaves copy_bits_ and committed_chunks_ as they are: a caller that goes on using the mirror must
// clear both, as UploadUnwatched does. With copy_region_ null, EndFrame cannot switch the
// comparison by copy on again.
void GuestMemory::ReleaseCopyRegion() {
  if (copy_region_) platform::ReleaseAddressRange(copy_region_, kBufferSize);
  copy_region_ = nullptr;
  committed_copy_bytes_ = 0;
  compare_with_copy_ = false;
}

// [SECTION] Map-ahead thread
void GuestMemory::MapAhead(const uint8_t* base) {
  duv::thread::SetCurrentThreadName("Cindral guest memory mapping");
  platform::LowerCurrentThreadPriority();
  const int64_t start = SteadyNs();
  constexpr size_t kChunk = 0x10000;
  std::vector<uint8_t> buffer(kChunk);
  uint32_t failed = 0;
  // The bytes read are thrown away; touching the pages is the point. ReadOwnMemory reports a page
  // without access as a failure where a plain load would fault.
  for (uint64_t offset = 0; offset <= 0x1FFFFFFF; offset += kChunk) {
    if (stop_map_ahead_.load(std::memory_order_acquire)) break;
    if (platform::ReadOwnMemory(base + offset, buffer.data(), kChunk)) continue;
    // One inaccessible page fails the whole chunk, so its 16 pages of 4 KiB are tried one byte at
    // a time: the accessible ones still get read, and only the others are counted.
    for (size_t step = 0; step < kChunk; step += 4096) {
      if (!platform::ReadOwnMemory(base + offset + step, buffer.data(), 1)) ++failed;
    }
  }
  map_ahead_failed_pages_.store(failed, std::memory_order_release);
  const double ms = static_cast<double>(SteadyNs() - start) / 1e6;
  CoreLog().info(
      "[cindral] guest memory mapped ahead in {:.0f} ms ({} pages without access) (D108)", ms,
      failed);
  // Stored last with release order, so a thread that sees it with an acquire load also sees the
  // failed page count. It is set after an early stop too.
  map_ahead_done_.store(true, std::memory_order_release);
}

// [SECTION] Uploads
void GuestMemory::SetCopyBit(uint32_t page, bool value) {
  // A set bit means that the copy region holds the same bytes as the mirror for this page. Page 70
  // is bit 6 of word 1.
  if (value) {
    copy_bits_[page >> 6] |= uint64_t{1} << (page & 63);
  } else {
    copy_bits_[page >> 6] &= ~(uint64_t{1} << (page & 63));
  }
}

// The page must be kUnwatched, as the count is lowered without a check. This changes only the
// records: the page is marked valid, and so watched, by pass 1 of an UploadRanges call. A page
// last uploaded through the copy has no hash, so its next check uploads it once more even if
// nothing changed.
void GuestMemory::Rewatch(uint32_t page) {
  PageRecord& record = page_records_[page];
  --unwatched_count_;
  record.rewrite_count = 0;
  record.state = PageState::kWatched;
  record.next_rewrite_frame = 0;
  SetCopyBit(page, false);
}

// Every write to the buffer must end here: clearing ready_for_draws_ is what makes PrepareForDraws
// move the buffer back to its reading states.
void GuestMemory::NoteBufferUpdate(uint64_t bytes) {
  bytes_uploaded += bytes;
  ++upload_count;
  ++upload_generation;
  ready_for_draws_ = false;
}

// Pages are marked valid before their bytes are read. In the other order, a guest store between
// the read and the marking would go unnoticed and leave old bytes in the mirror. Unwatched pages
// are left out of the marking and rely on the comparison in pass 2 instead.
bool GuestMemory::UploadRanges(const std::vector<PageRun>& upload_runs) {
  if (!buffer_) return false;  // not initialized: nothing can reach the GPU
  const uint32_t log2 = page_size_log2();
  const uint32_t page_bytes = 1u << log2;
  const bool unwatching_allowed = texture_request_depth <= 0 && unwatch_enabled_;
  for (const PageRun& run : upload_runs) {
    const uint32_t end = run.first_page + run.page_count;

    // Pass 1: classify, and mark valid (and watched) what will be watched.
    uint32_t valid_start = 0, valid_count = 0;
    bool valid_pinned = false;
    // Joins neighbouring pages with the same pinned flag into one call: watched pages 4 to 6
    // followed by pinned page 7 make two calls.
    auto flush_valid = [&] {
      if (valid_count) {
        MarkPagesValid(valid_start << log2, valid_count << log2, valid_pinned);
      }
      valid_count = 0;
    };
    for (uint32_t page = run.first_page; page < end; ++page) {
      PageRecord& record = page_records_[page];
      bool joins = true;
      if (record.state == PageState::kPinned) {
        // Stays pinned.
      } else if (!unwatching_allowed) {
        if (record.state == PageState::kUnwatched) {
          Rewatch(page);
          // Watchers learn that it may have changed while unwatched.
          OnGuestWrite(page << log2, page_bytes, true);
        }
        // Only a texture request pins the page. With the option merely switched off it stays
        // kWatched.
        if (texture_request_depth > 0) record.state = PageState::kPinned;
      } else if (record.state == PageState::kUnwatched) {
        joins = false;
      } else if (record.next_rewrite_frame != 0 &&
                 frame_ - record.next_rewrite_frame + 1 <= rewrite_window_) {
        // The test above measures the frames since the last counted upload. With a window of 16, a
        // page uploaded at frame 100 has 101 stored: frame 116 gives 16 and counts, frame 117
        // gives 17 and starts over. A second upload within frame 100 gives 0 and counts as well.
        if (record.rewrite_count < 255) ++record.rewrite_count;
        record.next_rewrite_frame = frame_ + 1;
        if (record.rewrite_count >= kRewritesToUnwatch) {
          // Pass 2 of this same call already sees the new state. The page's copy bit is still
          // clear, so when comparing by copy it counts as changed and its copy gets filled.
          record.state = PageState::kUnwatched;
          record.unwatched_since = frame_;
          ++unwatched_count_;
          joins = false;
        }
      } else {
        record.rewrite_count = 1;
        record.next_rewrite_frame = frame_ + 1;
      }
      if (!joins) {
        flush_valid();
        continue;
      }
      const bool pinned = record.state == PageState::kPinned;
      if (valid_count && (pinned != valid_pinned || valid_start + valid_count != page)) {
        flush_valid();
      }
      if (!valid_count) {
        valid_start = page;
        valid_pinned = pinned;
      }
      ++valid_count;
    }
    flush_valid();

    // Pass 2: compare and upload.
    [[maybe_unused]] const GuestReads reads;
    enum class Kind { kNone, kCopy, kHashed };
    Kind pending_kind = Kind::kNone;
    uint32_t pending_start = 0, pending_count = 0;
    auto flush_upload = [&] {
      if (pending_count) {
        // When the copy cannot be committed, the same pages go up through the hashed path, so no
        // upload is lost.
        if (pending_kind != Kind::kCopy || !UploadUnwatched(pending_start, pending_count)) {
          UploadHashed(pending_start, pending_count);
        }
      }
      pending_count = 0;
      pending_kind = Kind::kNone;
    };
    for (uint32_t page = run.first_page; page < end; ++page) {
      PageRecord& record = page_records_[page];
      const uint8_t* guest = memory().TranslatePhysical(page << log2);
      Kind kind = Kind::kNone;
      if (record.state == PageState::kUnwatched) {
        bool changed;
        Kind changed_kind;
        if (upload_batch_active && batch_stamps_[page] == upload_batch) {
          // A skipped page breaks the run, and a pending upload covers consecutive pages only.
          flush_upload();
          continue;  // already checked in this batch
        }
        if (upload_batch_active) batch_stamps_[page] = upload_batch;
        if (compare_with_copy_) {
          // A clear copy bit counts as changed without looking at the copy, whose chunk may not
          // even be committed.
          changed = !(CopyBit(page) &&
                      std::memcmp(guest, copy_region_ + (size_t{page} << log2), page_bytes) == 0);
          changed_kind = Kind::kCopy;
        } else {
          changed =
              !(page_hashes_[page] != 0 && XXH3_64bits(guest, page_bytes) == page_hashes_[page]);
          changed_kind = Kind::kHashed;
        }
        bytes_compared += page_bytes;
        if (changed) {
          // Each change restarts the wait for rewatching. With rewatch_frames_ at 120 and the last
          // change at frame 500, a check that finds the page unchanged rewatches it from frame 620
          // on.
          record.unwatched_since = frame_;
          kind = changed_kind;
        } else if (frame_ - record.unwatched_since >= rewatch_frames_) {
          Rewatch(page);
        }
      } else {
        // A page can be written with the bytes it already had; the hash then saves the upload.
        const bool equal =
            page_hashes_[page] != 0 && XXH3_64bits(guest, page_bytes) == page_hashes_[page];
        if (!equal) kind = Kind::kHashed;
      }
      if (kind == Kind::kNone) {
        bytes_unchanged += page_bytes;
        flush_upload();
        continue;
      }
      if (pending_count && pending_kind != kind) flush_upload();
      if (!pending_count) {
        pending_start = page;
        pending_kind = kind;
      }
      ++pending_count;
    }
    flush_upload();
  }
  return true;
}

// Returns false before anything is uploaded, so the caller can send the whole range through
// UploadHashed.
bool GuestMemory::UploadUnwatched(uint32_t first_page, uint32_t page_count) {
  if (!copy_region_) return false;
  const uint32_t log2 = page_size_log2();
  const size_t offset = size_t{first_page} << log2;
  const size_t size = size_t{page_count} << log2;
  // Goes by the last byte, not the end: two 4 KiB pages from page 15 cover 0xF000 to 0x10FFF and
  // need chunks 0 and 1.
  for (size_t chunk = offset >> kChunkShift; chunk <= (offset + size - 1) >> kChunkShift; ++chunk) {
    uint64_t& word = committed_chunks_[chunk >> 6];
    const uint64_t bit = uint64_t{1} << (chunk & 63);
    if (word & bit) continue;
    if (fail_copy_commits || !platform::CommitAddressRange(copy_region_ + (chunk << kChunkShift),
                                                           size_t{1} << kChunkShift)) {
      CoreLog().warn(
          "[cindral] could not commit memory for the unwatched pages' copy: they are compared by "
          "hash from now on");
      // The pages that relied on the copy have hash 0, so each is uploaded once more at its next
      // check and gets a hash then.
      ReleaseCopyRegion();
      std::fill(copy_bits_.begin(), copy_bits_.end(), 0);
      std::fill(committed_chunks_.begin(), committed_chunks_.end(), 0);
      return false;
    }
    word |= bit;
    committed_copy_bytes_ += size_t{1} << kChunkShift;
  }
  [[maybe_unused]] const GuestReads reads;
  std::memcpy(copy_region_ + offset, memory().TranslatePhysical(static_cast<uint32_t>(offset)),
              size);
  // Uploaded from the copy, not from guest memory: a guest store after the memcpy would otherwise
  // leave the mirror and the copy with different bytes, and later comparisons would miss it.
  context_.UpdateBuffer(*buffer_, offset, size, copy_region_ + offset);
  for (uint32_t page = first_page; page < first_page + page_count; ++page) {
    SetCopyBit(page, true);
    // The old hash no longer describes the mirror. Should comparison by hash take over, 0 forces
    // an upload first.
    page_hashes_[page] = 0;
  }
  NoteBufferUpdate(size);
  return true;
}

// The guest bytes are read once into staging_, and both the hash and the upload come from there,
// so the hash describes what the mirror holds even when the game writes meanwhile.
void GuestMemory::UploadHashed(uint32_t first_page, uint32_t page_count) {
  const uint32_t log2 = page_size_log2();
  const uint32_t page_bytes = 1u << log2;
  const size_t offset = size_t{first_page} << log2;
  const size_t size = size_t{page_count} << log2;
  staging_.resize(size);
  [[maybe_unused]] const GuestReads reads;
  std::memcpy(staging_.data(), memory().TranslatePhysical(static_cast<uint32_t>(offset)), size);
  for (uint32_t i = 0; i < page_count; ++i) {
    uint64_t hash = XXH3_64bits(staging_.data() + (size_t{i} << log2), page_bytes);
    // 0 means "no hash taken": a page that hashes to 0 is compared as changed.
    page_hashes_[first_page + i] = hash;
    SetCopyBit(first_page + i, false);
  }
  context_.UpdateBuffer(*buffer_, offset, size, staging_.data());
  NoteBufferUpdate(size);
}

// [SECTION] Resolves, captured bytes, draws
void GuestMemory::InvalidateRange(uint32_t start, uint32_t length) {
  // Whole pages are pinned even where the range covers part of them: with 4 KiB pages, 0x1000
  // bytes from 0x1800 pin pages 1 and 2. The sum is taken in 64 bits so that a long length cannot
  // wrap, and is cut at the buffer's end.
  if (start < kBufferSize && length > 0 && !page_records_.empty()) {
    const uint32_t log2 = page_size_log2();
    const uint32_t last = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{start} + length - 1, kBufferSize - 1) >> log2);
    for (uint32_t page = start >> log2; page <= last; ++page) {
      PageRecord& record = page_records_[page];
      if (record.state == PageState::kUnwatched) --unwatched_count_;
      record.rewrite_count = 0;
      record.next_rewrite_frame = 0;
      record.state = PageState::kPinned;
      SetCopyBit(page, false);
      // The mirror now holds the GPU's bytes, not those last hashed: a later
      // CPU write that restores the hashed bytes must be uploaded again.
      page_hashes_[page] = 0;
    }
  }
  MarkPagesValid(start, length, true);
}

// Puts bytes into the mirror alone; guest memory keeps its own. False means that nothing was
// written: the range is empty or outside the buffer, there is no buffer, or the guest already
// holds these bytes.
bool GuestMemory::WriteCopy(gfx::Context& context, uint32_t address, const void* data,
                            uint32_t length) {
  if (address >= kBufferSize || length == 0 || kBufferSize - address < length || !buffer_) {
    return false;
  }
  {
    [[maybe_unused]] const GuestReads reads;
    if (std::memcmp(memory().TranslatePhysical(address), data, length) == 0) return false;
  }
  context.UpdateBuffer(*buffer_, address, length, data);
  NoteBufferUpdate(length);
  const uint32_t log2 = page_size_log2();
  for (uint32_t page = address >> log2; page <= (address + length - 1) >> log2; ++page) {
    // With neither hash nor copy bit, the page counts as changed when UploadRanges next checks it,
    // and the guest's bytes replace these. Clearing the batch stamp lets that happen within the
    // current batch too.
    page_hashes_[page] = 0;
    SetCopyBit(page, false);
    batch_stamps_[page] = 0;
  }
  OnGuestWrite(address, length, true);
  return true;
}

void GuestMemory::PrepareForDraws(gfx::Context& context) {
  if (ready_for_draws_ || !buffer_) return;
  context.TransitionState(*buffer_,
                          gfx::RESOURCE_STATE_INDEX_BUFFER | gfx::RESOURCE_STATE_SHADER_RESOURCE);
  ready_for_draws_ = true;
}

// [SECTION] Frames
void GuestMemory::EndFrame() {
  ++frame_;
  unwatch_enabled_ = CindralUnwatchRewritten();
  const int64_t now = clock_ns ? clock_ns() : SteadyNs();
  if (last_frame_ns_ != 0) {
    const double dt = static_cast<double>(now - last_frame_ns_) / 1000000.0;
    // A moving average with weight 1/64: from 16 ms, one frame of 32 ms gives 16.25 ms. Frames of
    // 100 ms or more are left out, so a pause or a loading stall does not shift it.
    if (dt > 0 && dt < 100) average_frame_ms_ += (dt - average_frame_ms_) * 0.015625;
  }
  last_frame_ns_ = now;
  // Keeps both windows at about the same length in time when frames are short: 16.7 ms gives 16
  // and 120 frames, 8.33 ms gives 32 and 240, and 4.17 ms or less the most, 64 and 480. Slower
  // frames stay at 16 and 120.
  const double scale = std::clamp(16.666666666666668 / average_frame_ms_, 1.0, 4.0);
  rewrite_window_ = static_cast<uint32_t>(std::round(16 * scale));
  rewatch_frames_ = static_cast<uint32_t>(std::round(120 * scale));
  compare_with_copy_ = copy_region_ && CindralCompareUnwatched();
}

}  // namespace cindral
