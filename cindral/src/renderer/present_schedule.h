// Present scheduling with the guest's swaps: finished frames wait in a
// queue of three frame images until the command processor has executed the
// swap they belong to, and the window rectangle a frame is drawn into.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace cindral::renderer {

// A queued frame waits at most this long for its swap.
inline constexpr int64_t kQueuedFrameLimitNs = 100'000'000;

struct QueuedFrame {
  uint64_t swap = 0;   // the guest swap it belongs to
  uint32_t image = 0;  // frame image index
  int64_t queued_ns = 0;
};

struct PresentQueueCounts {
  uint64_t at_swap = 0, before_swap = 0, after_wait = 0, skipped = 0;
};

class PresentQueue {
 public:
  static constexpr uint32_t kImages = 3;

  bool Empty() const { return count_ == 0; }
  uint32_t Size() const { return count_; }
  bool Full() const { return count_ == kImages; }
  const QueuedFrame& At(uint32_t index) const { return entries_[index]; }
  // The swap number of the oldest entry; 0 when empty.
  // Read by the swap callback on the command processor's thread too.
  uint64_t NextDue() const { return next_due_.load(std::memory_order_relaxed); }
  // The frame image a new frame is drawn into (0, 1, 2, 0, ...).
  uint32_t TakeImage();
  // Appends the newest entry; false (nothing added) when full.
  bool Push(const QueuedFrame& frame);
  // The scheduler's choice: the index of the entry to present now (the
  // ones before it are dropped unshown), or -1; counts the choice.
  int Choose(uint64_t executed_swaps, bool force, int64_t now_ns);
  // Removes the entries 0 to index.
  void DropThrough(uint32_t index);

  PresentQueueCounts counts;

 private:
  std::array<QueuedFrame, kImages> entries_{};
  uint32_t count_ = 0;
  uint32_t next_image_ = 0;
  std::atomic<uint64_t> next_due_{0};
};

// Where a width × height image lands in a target: the largest rectangle of
// its aspect, centred, the bars black.
struct FramePlace {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};
FramePlace Letterbox(uint32_t target_width, uint32_t target_height, uint32_t width,
                     uint32_t height);

}  // namespace cindral::renderer
