/*
 * Keeps finished frames oldest first and decides which one to show. Choose only picks and counts;
 * the entry stays queued until DropThrough removes it with all older ones. Both Push and
 * DropThrough republish the oldest entry's swap for NextDue.
 */
#include "renderer/present_schedule.h"

#include <algorithm>

namespace cindral::renderer {

uint32_t PresentQueue::TakeImage() {
  const uint32_t image = next_image_;
  next_image_ = (next_image_ + 1) % kImages;
  return image;
}

bool PresentQueue::Push(const QueuedFrame& frame) {
  if (Full()) return false;
  entries_[count_++] = frame;
  next_due_.store(entries_[0].swap, std::memory_order_relaxed);
  return true;
}

int PresentQueue::Choose(uint64_t executed_swaps, bool force, int64_t now_ns) {
  if (count_ == 0) return -1;
  // Searches from the newest: with swaps 5, 6, 7 queued and 6 executed it returns index 1 and
  // counts one skipped.
  for (int i = static_cast<int>(count_) - 1; i >= 0; --i) {
    if (entries_[i].swap <= executed_swaps) {
      ++counts.at_swap;
      counts.skipped += static_cast<uint64_t>(i);
      return i;
    }
  }
  if (force && count_ == 2) {
    ++counts.before_swap;
    return 0;
  }
  if (now_ns - entries_[0].queued_ns > kQueuedFrameLimitNs) {
    ++counts.after_wait;
    return 0;
  }
  return -1;
}

void PresentQueue::DropThrough(uint32_t index) {
  if (index >= count_) {
    count_ = 0;
  } else {
    // Moves the remaining entries to the front; copying forwards is valid here because the
    // destination starts before the source.
    std::copy(entries_.begin() + index + 1, entries_.begin() + count_, entries_.begin());
    count_ -= index + 1;
  }
  next_due_.store(count_ ? entries_[0].swap : 0, std::memory_order_relaxed);
}

FramePlace Letterbox(uint32_t target_width, uint32_t target_height, uint32_t width,
                     uint32_t height) {
  FramePlace place{0, 0, target_width, target_height};
  if (width == 0 || height == 0) return place;
  // The smaller ratio makes both sides fit. The conversions below truncate, and the clamps stop
  // rounding from exceeding the target.
  const float scale = std::min(static_cast<float>(target_height) / static_cast<float>(height),
                               static_cast<float>(target_width) / static_cast<float>(width));
  place.width = std::min(target_width, static_cast<uint32_t>(static_cast<float>(width) * scale));
  place.height = std::min(target_height, static_cast<uint32_t>(static_cast<float>(height) * scale));
  place.x = (target_width - place.width) / 2;
  place.y = (target_height - place.height) / 2;
  return place;
}

}  // namespace cindral::renderer
