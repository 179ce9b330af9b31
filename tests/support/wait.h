// Waiting for a condition instead of for a time: a busy machine may take
// long, so the limit is only there to end a test that has failed.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// How long a test waits for what must come before it gives up.
inline constexpr std::chrono::seconds kPatience{120};

// Checks `condition` again and again until it holds; false when `limit`
// passed first.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = kPatience) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A point in time that several waits share.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : end_(std::chrono::steady_clock::now() + limit) {}
  std::chrono::milliseconds Left() const {
    const auto left = end_ - std::chrono::steady_clock::now();
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                    std::chrono::milliseconds(0));
  }
  bool Passed() const { return std::chrono::steady_clock::now() >= end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

}  // namespace test_support
