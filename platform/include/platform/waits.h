// Waitable objects for host threads: an auto-reset event, a one-shot
// high-resolution timer, and a wait for the first of several handles. A
// handle is what the host's multi-object wait takes (a file descriptor
// here); the runtime's kernel events give theirs too.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace platform {

// An auto-reset event: each Set wakes at most one waiter, which takes it.
class AutoResetEvent {
 public:
  // None when the host refuses a new event.
  static std::unique_ptr<AutoResetEvent> Create();
  ~AutoResetEvent();
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void Set();
  // Takes the signal when it is set; false when it was not (or another
  // waiter took it first).
  bool TryTake();
  // Waits for the signal and takes it; false when `timeout` passed first.
  bool Wait(std::chrono::nanoseconds timeout);
  int handle() const { return fd_; }

 private:
  explicit AutoResetEvent(int fd) : fd_(fd) {}
  int fd_;
};

// A one-shot timer on the steady clock, signalled when its time is up.
class HighResolutionTimer {
 public:
  static std::unique_ptr<HighResolutionTimer> Create();
  ~HighResolutionTimer();
  HighResolutionTimer(const HighResolutionTimer&) = delete;
  HighResolutionTimer& operator=(const HighResolutionTimer&) = delete;

  // Signalled `delay` from now, once; arming again clears an earlier signal.
  bool Arm(std::chrono::nanoseconds delay);
  int handle() const { return fd_; }

 private:
  explicit HighResolutionTimer(int fd) : fd_(fd) {}
  int fd_;
};

// Blocks until at least one of `handles` is signalled (without taking any
// signal) and returns the index of the first; none when the wait failed.
std::optional<size_t> WaitForAny(std::span<const int> handles);

}  // namespace platform
