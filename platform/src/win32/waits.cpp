#include "platform/waits.h"

#include <windows.h>

// Windows 10 1803's flag; mingw-w64 10 lacks its name.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace platform {
namespace {

HANDLE AsHandle(WaitHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

DWORD Milliseconds(std::chrono::nanoseconds timeout) {
  if (timeout.count() <= 0) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

}  // namespace

// The event is manual-reset and mirrors `signalled_`, so that a multi-object
// wait sees it without taking the signal (as a descriptor polls readable);
// TryTake takes the flag and brings the event back in line with it.  A Set
// racing a take may leave the event signalled with the flag taken: the next
// TryTake clears it, so a waiter wakes once for nothing at most.
std::unique_ptr<AutoResetEvent> AutoResetEvent::Create() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) return nullptr;
  return std::unique_ptr<AutoResetEvent>(new AutoResetEvent(reinterpret_cast<WaitHandle>(event)));
}

AutoResetEvent::~AutoResetEvent() {
  CloseHandle(AsHandle(handle_));
}

void AutoResetEvent::Set() {
  signalled_.store(true);
  SetEvent(AsHandle(handle_));
}

bool AutoResetEvent::TryTake() {
  const bool took = signalled_.exchange(false);
  ResetEvent(AsHandle(handle_));
  if (signalled_.load()) SetEvent(AsHandle(handle_));
  return took;
}

bool AutoResetEvent::Wait(std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (TryTake()) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left.count() <= 0) return false;
    WaitForSingleObject(AsHandle(handle_), Milliseconds(left));
  }
}

// A high-resolution waitable timer where the system has them, else a plain
// one (older systems and Wine 8).  Manual-reset, so that it stays signalled
// until it is armed again, and a wait on it takes nothing.
std::unique_ptr<HighResolutionTimer> HighResolutionTimer::Create() {
  constexpr DWORD kFlags = CREATE_WAITABLE_TIMER_MANUAL_RESET;
  HANDLE timer = CreateWaitableTimerExW(
      nullptr, nullptr, kFlags | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (!timer) timer = CreateWaitableTimerExW(nullptr, nullptr, kFlags, TIMER_ALL_ACCESS);
  if (!timer) return nullptr;
  return std::unique_ptr<HighResolutionTimer>(
      new HighResolutionTimer(reinterpret_cast<WaitHandle>(timer)));
}

HighResolutionTimer::~HighResolutionTimer() {
  CloseHandle(AsHandle(handle_));
}

bool HighResolutionTimer::Arm(std::chrono::nanoseconds delay) {
  // Relative times are negative, in 100 ns units; at least one unit.
  const int64_t units = delay.count() > 100 ? delay.count() / 100 : 1;
  LARGE_INTEGER due;
  due.QuadPart = -units;
  // Setting the timer again cancels an earlier signal that was not taken.
  return SetWaitableTimer(AsHandle(handle_), &due, 0, nullptr, nullptr, FALSE) != 0;
}

std::unique_ptr<WaitableFlag> WaitableFlag::Create() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) return nullptr;
  return std::unique_ptr<WaitableFlag>(new WaitableFlag(reinterpret_cast<WaitHandle>(event)));
}

WaitableFlag::~WaitableFlag() {
  CloseHandle(AsHandle(handle_));
}

void WaitableFlag::Turn(bool on) {
  if (on == on_) return;
  on_ = on;
  if (on)
    SetEvent(AsHandle(handle_));
  else
    ResetEvent(AsHandle(handle_));
}

std::optional<size_t> WaitForAny(std::span<const WaitHandle> handles) {
  HANDLE list[8];
  if (handles.empty() || handles.size() > std::size(list)) return std::nullopt;
  for (size_t i = 0; i < handles.size(); ++i)
    list[i] = AsHandle(handles[i]);
  const DWORD count = static_cast<DWORD>(handles.size());
  const DWORD result = WaitForMultipleObjects(count, list, FALSE, INFINITE);
  // Every handle here is manual-reset: the wait takes no signal.
  if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) return result - WAIT_OBJECT_0;
  return std::nullopt;
}

}  // namespace platform
