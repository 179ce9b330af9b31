// The renderer's mirror of guest physical memory: one 512 MiB GPU buffer
// that holds guest memory byte for byte, so that shaders read vertices,
// indices, textures and exported data at their guest addresses.
//
// Pages the game rewrites every frame stop being watched for writes and are
// compared at each use instead (D97), by hash or against a CPU copy (D110);
// a thread reads every guest page once when the draw path starts (D108).
//
// [SECTION] Options        cindral_unwatch_rewritten, cindral_map_guest_memory,
//                          cindral_compare_unwatched
// [SECTION] GuestMemory    life, uploads, resolves, captured bytes, frames
// [SECTION] Driving state  fields the draw path and the texture cache set
// [SECTION] Statistics     taken and reset by the draw path
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "duv/graphics/shared_memory.h"

namespace gfx {
class Buffer;
class Context;
class Device;
}  // namespace gfx

namespace cindral {

//-----------------------------------------------------------------------------
// [SECTION] Options
//-----------------------------------------------------------------------------
// Each is registered once, at start, in category "Cindral" (default true).
bool& CindralUnwatchRewritten();
bool& CindralMapGuestMemory();
bool& CindralCompareUnwatched();

//-----------------------------------------------------------------------------
// [SECTION] GuestMemory
//-----------------------------------------------------------------------------
class GuestMemory final : public duv::graphics::SharedMemory {
 public:
  enum class PageState : uint8_t { kWatched = 0, kUnwatched = 1, kPinned = 2 };
  struct PageRecord {
    uint32_t next_rewrite_frame = 0;  // frame of the last counted re-upload + 1; 0 = none
    uint32_t unwatched_since = 0;     // frame it became unwatched or last changed so
    uint8_t rewrite_count = 0;        // consecutive re-uploads, saturating at 255
    PageState state = PageState::kWatched;
  };

  // The device and its immediate context outlive the mirror.
  GuestMemory(duv::memory::Memory& memory, gfx::Device& device, gfx::Context& context);
  ~GuestMemory() override;

  // False when the buffer cannot be created (the draw path skips its draws).
  bool Initialize();

  // The two upload paths: keeping a CPU copy of the pages (false when that
  // copy cannot be committed), and hashing them.
  bool UploadUnwatched(uint32_t first_page, uint32_t page_count);
  void UploadHashed(uint32_t first_page, uint32_t page_count);

  // The GPU wrote this guest byte range into the mirror (a resolve): its
  // pages become pinned, valid and GPU-written.
  void InvalidateRange(uint32_t start, uint32_t length);
  // Puts bytes captured with a draw into the mirror when guest memory no
  // longer holds them; false (nothing uploaded) when it still does.
  bool WriteCopy(gfx::Context& context, uint32_t address, const void* data, uint32_t length);
  // Puts the buffer into the state draws read it in, once after uploads.
  void PrepareForDraws(gfx::Context& context);
  // Per-frame bookkeeping at each frame's end.
  void EndFrame();

  // The buffer; bound whole as a storage buffer it is both its shader
  // resource and its unordered access view.
  gfx::Buffer* buffer() const { return buffer_.get(); }
  gfx::Buffer* buffer_srv() const { return buffer_.get(); }
  gfx::Buffer* buffer_uav() const { return buffer_.get(); }

  uint32_t unwatched_count() const { return unwatched_count_; }
  uint64_t committed_copy_bytes() const { return committed_copy_bytes_; }
  uint32_t frame() const { return frame_; }
  uint32_t rewrite_window() const { return rewrite_window_; }
  uint32_t rewatch_frames() const { return rewatch_frames_; }
  double average_frame_ms() const { return average_frame_ms_; }
  bool compare_with_copy() const { return compare_with_copy_; }
  bool ready_for_draws() const { return ready_for_draws_; }
  const PageRecord& page_record(uint32_t page) const { return page_records_[page]; }
  uint64_t page_hash(uint32_t page) const { return page_hashes_[page]; }
  // Whether the map-ahead thread has read every page (or was stopped).
  bool map_ahead_done() const { return map_ahead_done_.load(std::memory_order_acquire); }
  uint32_t map_ahead_pages_without_access() const {
    return map_ahead_failed_pages_.load(std::memory_order_acquire);
  }

  //---------------------------------------------------------------------------
  // [SECTION] Driving state
  //---------------------------------------------------------------------------
  // The draw path increments the batch and sets the flag before requesting
  // the ranges of queued draws, and clears the flag when the batch ends.
  uint32_t upload_batch = 0;
  bool upload_batch_active = false;
  // Greater than 0 while the texture cache requests its ranges.
  int32_t texture_request_depth = 0;

  //---------------------------------------------------------------------------
  // [SECTION] Statistics
  //---------------------------------------------------------------------------
  uint64_t bytes_uploaded = 0;
  uint64_t bytes_unchanged = 0;
  uint64_t bytes_compared = 0;
  uint32_t upload_count = 0;
  // Moves with every buffer update; never reset.
  uint64_t upload_generation = 0;

  // Test seam: the frame clock EndFrame reads (steady clock nanoseconds);
  // null = the steady clock.
  int64_t (*clock_ns)() = nullptr;
  // Test seam: commits of the CPU copy fail from now on.
  bool fail_copy_commits = false;

 protected:
  bool UploadRanges(const std::vector<PageRun>& upload_runs) override;

 private:
  void MapAhead(const uint8_t* base);
  void Rewatch(uint32_t page);
  bool CopyBit(uint32_t page) const { return copy_bits_[page >> 6] >> (page & 63) & 1; }
  void SetCopyBit(uint32_t page, bool value);
  void ReleaseCopyRegion();
  void NoteBufferUpdate(uint64_t bytes);

  std::vector<PageRecord> page_records_;
  std::vector<uint32_t> batch_stamps_;
  uint32_t frame_ = 0;
  uint32_t rewrite_window_ = 16;
  uint32_t rewatch_frames_ = 120;
  double average_frame_ms_ = 16.666666666666668;
  int64_t last_frame_ns_ = 0;
  bool unwatch_enabled_ = true;
  uint32_t unwatched_count_ = 0;
  gfx::Device& device_;
  gfx::Context& context_;
  std::shared_ptr<gfx::Buffer> buffer_;
  std::vector<uint64_t> page_hashes_;
  std::vector<uint8_t> staging_;
  uint8_t* copy_region_ = nullptr;
  std::vector<uint64_t> committed_chunks_;  // 8,192 bits, one per 64 KiB
  std::vector<uint64_t> copy_bits_;
  uint64_t committed_copy_bytes_ = 0;
  bool compare_with_copy_ = false;
  std::thread map_ahead_;
  std::atomic<bool> stop_map_ahead_{false};
  std::atomic<bool> map_ahead_done_{false};
  std::atomic<uint32_t> map_ahead_failed_pages_{0};
  bool ready_for_draws_ = false;
};

}  // namespace cindral
