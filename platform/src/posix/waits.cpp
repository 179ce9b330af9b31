/*
 * Builds waitable objects on file descriptors: an eventfd for the event and for the flag, a
 * timerfd for the timer. Each object owns its descriptor and counts as signaled while that is
 * readable, which lets WaitForAny poll different kinds together. Waiting there consumes nothing,
 * so an event stays set until TryTake or Wait reads it.
 */
#include "platform/waits.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

int Fd(WaitHandle handle) {
  return static_cast<int>(handle);
}

}  // namespace

std::unique_ptr<AutoResetEvent> AutoResetEvent::Create() {
  // Nonblocking, so that TryTake on an unset event fails at once instead of waiting.
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::unique_ptr<AutoResetEvent>(new AutoResetEvent(fd));
}

AutoResetEvent::~AutoResetEvent() {
  close(Fd(handle_));
}

// The counter is 1 while set: a second Set before a waiter takes it keeps
// one signal, as an event does.
void AutoResetEvent::Set() {
  uint64_t value = 1;
  [[maybe_unused]] ssize_t n = write(Fd(handle_), &value, sizeof(value));
}

bool AutoResetEvent::TryTake() {
  uint64_t value = 0;
  // The read returns the whole counter and resets it to 0, so two calls of Set are used up by one
  // take.
  return read(Fd(handle_), &value, sizeof(value)) == sizeof(value);
}

bool AutoResetEvent::Wait(std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tried before the time is checked, so a zero timeout still takes a pending signal. It is
    // tried again after each poll because another waiter may have read the signal first.
    if (TryTake()) return true;
    // Rounded up: 0.3 ms left waits 1 ms instead of ending early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{Fd(handle_), POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
  }
}

std::unique_ptr<HighResolutionTimer> HighResolutionTimer::Create() {
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::unique_ptr<HighResolutionTimer>(new HighResolutionTimer(fd));
}

HighResolutionTimer::~HighResolutionTimer() {
  close(Fd(handle_));
}

bool HighResolutionTimer::Arm(std::chrono::nanoseconds delay) {
  // A zero time would disarm the timer, so a delay of zero or less becomes 1 ns and fires almost
  // at once.
  const int64_t ns = delay.count() > 0 ? delay.count() : 1;
  itimerspec spec{};
  // Split because tv_nsec must stay below one second: 1'500'000'000 ns becomes 1 s and 500'000'000
  // ns.
  spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  // Setting the time also clears expirations not yet read.
  return timerfd_settime(Fd(handle_), 0, &spec, nullptr) == 0;
}

std::unique_ptr<WaitableFlag> WaitableFlag::Create() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::unique_ptr<WaitableFlag>(new WaitableFlag(fd));
}

WaitableFlag::~WaitableFlag() {
  close(Fd(handle_));
}

// The counter mirrors the state: 1 while on, 0 otherwise.
void WaitableFlag::Turn(bool on) {
  // Repeated calls must not write again, or the counter would climb past 1.
  if (on == on_) return;
  on_ = on;
  uint64_t value = 1;
  if (on) {
    [[maybe_unused]] ssize_t n = write(Fd(handle_), &value, sizeof(value));
  } else {
    // Reading resets the counter to 0, so the descriptor is no longer readable.
    [[maybe_unused]] ssize_t n = read(Fd(handle_), &value, sizeof(value));
  }
}

std::optional<size_t> WaitForAny(std::span<const WaitHandle> handles) {
  pollfd entries[8];
  // No handles, or more than the array's eight, is refused before anything is written to it.
  if (handles.empty() || handles.size() > std::size(entries)) return std::nullopt;
  for (size_t i = 0; i < handles.size(); ++i)
    entries[i] = pollfd{Fd(handles[i]), POLLIN, 0};
  for (;;) {
    const int ready = poll(entries, handles.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    for (size_t i = 0; i < handles.size(); ++i) {
      if (entries[i].revents & (POLLERR | POLLNVAL)) return std::nullopt;
      // When several are ready, the lowest index wins, so the order of handles is their priority.
      if (entries[i].revents & POLLIN) return i;
    }
  }
}

}  // namespace platform
