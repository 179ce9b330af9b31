// Waitable objects for host threads: an auto-reset event, a one-shot
// high-resolution timer, and a wait for the first of several handles. A
// handle is what the host's multi-object wait takes (a file descriptor on
// Linux, a HANDLE on Windows); the runtime's kernel events give theirs too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace platform {

// A waitable object as the host names it; kNoWaitHandle names none.
using WaitHandle = std::intptr_t;
inline constexpr WaitHandle kNoWaitHandle = -1;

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
  WaitHandle handle() const { return handle_; }

 private:
  explicit AutoResetEvent(WaitHandle handle) : handle_(handle) {}
  WaitHandle handle_;
  std::atomic<bool> signalled_{false};  // Windows: the state its event mirrors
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
  WaitHandle handle() const { return handle_; }

 private:
  explicit HighResolutionTimer(WaitHandle handle) : handle_(handle) {}
  WaitHandle handle_;
};

// A state other threads can wait on among other handles: signalled while on.
// Only its owner turns it; a wait never changes it.
class WaitableFlag {
 public:
  static std::unique_ptr<WaitableFlag> Create();
  ~WaitableFlag();
  WaitableFlag(const WaitableFlag&) = delete;
  WaitableFlag& operator=(const WaitableFlag&) = delete;

  // Calls are the owner's, one at a time; turning it to the state it has
  // does nothing.
  void Turn(bool on);
  WaitHandle handle() const { return handle_; }

 private:
  explicit WaitableFlag(WaitHandle handle) : handle_(handle) {}
  WaitHandle handle_;
  bool on_ = false;
};

// Blocks until at least one of `handles` is signalled (without taking any
// signal) and returns the index of the first; none when the wait failed.
std::optional<size_t> WaitForAny(std::span<const WaitHandle> handles);

}  // namespace platform
