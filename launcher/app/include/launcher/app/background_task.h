// The shell's background tasks: one kind of asynchronous work whose result
// a frame takes without waiting.
#pragma once

#include <chrono>
#include <future>
#include <utility>
#include <vector>

namespace launcher {

// One kind of asynchronous task.  Starting a new one while the last still
// runs never waits for it: the unfinished one is set aside, its result
// dropped, and only waited for at close.
template <typename T>
struct BackgroundTask {
  std::future<T> current;
  std::vector<std::future<T>> dropped;

  template <typename F>
  void Start(F&& body) {
    Reap();
    if (current.valid()) {
      if (current.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        current = {};
      } else {
        dropped.push_back(std::move(current));
      }
    }
    current = std::async(std::launch::async, std::forward<F>(body));
  }
  bool Running() const {
    return current.valid() &&
           current.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  }
  bool Ready() const {
    return current.valid() &&
           current.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  bool Unfinished() const {
    if (Running()) return true;
    for (const auto& f : dropped)
      if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return true;
    return false;
  }
  T Take() { return current.get(); }
  // Lets go of set-aside tasks that have finished.
  void Reap() {
    std::erase_if(dropped, [](const std::future<T>& f) {
      return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
  }
  void WaitAll() {
    if (current.valid()) current.wait();
    for (auto& f : dropped)
      f.wait();
    dropped.clear();
  }
};

}  // namespace launcher
