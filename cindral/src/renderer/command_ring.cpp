#include "renderer/command_ring.h"

#include <chrono>
#include <system_error>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/threads.h"

namespace cindral {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSleep = std::chrono::milliseconds(5);
constexpr int kProducerSpins = 4096;
constexpr int kConsumerSpins = 1024;
constexpr uint64_t kSpinDistance = 8;
// Commands a producer submits before it advances the index a running
// consumer polls: small beside the ring, large enough that the line the
// consumer reads moves between the threads seldom.
constexpr uint64_t kPublishBatch = 32;
// How far ahead a producer asks for the lines of the slot it will fill.  A
// line another core holds (the consumer read it when it last executed the
// slot) or that left the caches (the ring is larger than a core's) takes a few
// hundred nanoseconds to arrive; a producer that waited for it at each
// command's publication would pay that for every line of every slot.
constexpr uint64_t kProducerAhead = 32;

inline void Pause() {
#if defined(__x86_64__)
  _mm_pause();
#endif
}

// Every line of a slot into this core's cache, taken from the other cores
// for writing, so that the stores that fill the slot find them owned.  The
// consumer asks for nothing ahead: it would share lines of the slot it does
// not read, and the producer would then have to take them back.
void PrefetchSlotForWriting(const Command& slot) {
  const char* bytes = reinterpret_cast<const char*>(&slot);
  for (size_t offset = 0; offset < sizeof(Command); offset += 64) {
#if defined(__x86_64__)
    // The instruction, not the builtin, which falls back to a read prefetch
    // unless the whole build targets processors that have it; processors
    // without it run it as a no-op.
    asm volatile("prefetchw %0" : : "m"(bytes[offset]));
#else
    __builtin_prefetch(bytes + offset, 1, 3);
#endif
  }
}

}  // namespace

struct CommandRing::Shared {
  std::vector<Command> slots;
  std::function<void(Command&)> on_command;
  std::function<void()> on_idle;
  bool threaded = false;
  // Each side writes its own cache lines: producers `written` and
  // `published`, the consumer `executed` and `executing`.  What either side
  // only reads per command (the waiting flag, the waiter target) sits on
  // lines written only around a sleep.
  //
  // `written` is the number of commands submitted.  A running consumer does
  // not poll it: it polls `published`, which producers advance only every
  // kPublishBatch commands, at a frame's end or present, and before anyone
  // waits for the consumer.  A line the consumer polls thus changes once a
  // batch instead of once a command.  The consumer reads `written` itself
  // when its spin found nothing, before it sleeps, so no command waits longer
  // than one spin to be seen.
  alignas(64) std::atomic<uint64_t> written{0};
  alignas(64) std::atomic<uint64_t> published{0};
  alignas(64) std::atomic<uint64_t> executed{0};
  std::atomic<uint64_t> executing{0};  // the consumer's own (Peek runs on it)
  // Set by the consumer under the mutex just before it sleeps; the first
  // producer (or Wake) to find it set takes it back and wakes the consumer,
  // so that a sleeping consumer is signalled once and a running one never.
  alignas(64) std::atomic<bool> consumer_waiting{false};
  alignas(64) std::atomic<uint64_t> waiter_target{kNoWaiter};
  std::atomic<bool> wake_requested{false};
  std::atomic<bool> running{false};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> done{false};
  alignas(64) std::mutex mutex;
  std::condition_variable consumer_cv;
  std::condition_variable producers_cv;
  alignas(64) std::atomic<uint64_t> producer_waits{0};
  std::atomic<uint64_t> producer_wait_ns{0};
  std::atomic<uint64_t> gate_waits{0};
  std::atomic<uint64_t> gate_wait_ns{0};
};

namespace {

// Wakes the consumer when it sleeps (or is about to: it set the flag under
// the mutex, so taking the mutex here waits until it is in its wait).  The
// signal follows the unlock: a consumer woken while the mutex is still held
// would only block on it again, and the producer would pay a second system
// call to hand it over.
void WakeSleepingConsumer(std::atomic<bool>& waiting, std::mutex& mutex,
                          std::condition_variable& cv) {
  if (!waiting.load() || !waiting.exchange(false)) return;
  { std::lock_guard<std::mutex> lock(mutex); }
  cv.notify_one();
}

// Makes every command below `upto` visible to a running consumer.  Producers
// publish under the capture mutex, the signal gate outside it: the index
// only ever grows.
void Publish(std::atomic<uint64_t>& published, uint64_t upto) {
  uint64_t seen = published.load(std::memory_order_relaxed);
  while (seen < upto && !published.compare_exchange_weak(seen, upto, std::memory_order_release,
                                                         std::memory_order_relaxed)) {
  }
}

// `known` or the index's newer value: the consumer may have taken commands
// from `written` beyond what was published.
uint64_t Newer(const std::atomic<uint64_t>& index, uint64_t known) {
  const uint64_t now = index.load(std::memory_order_acquire);
  return now > known ? now : known;
}

bool EndsAFrame(const Command& command) {
  return command.kind == CommandKind::kPresent || command.kind == CommandKind::kFrameEnd;
}

}  // namespace

CommandRing::CommandRing() : shared_(std::make_shared<Shared>()) {}

CommandRing::~CommandRing() {
  // A consumer still running after its deadline keeps the shared state alive
  // by itself.
  if (!Stop() && thread_.joinable()) thread_.detach();
}

bool CommandRing::Start(bool threaded, std::function<void(Command&)> on_command,
                        std::function<void()> on_idle) {
  Shared& s = *shared_;
  s.slots.resize(kSlots);
  s.on_command = std::move(on_command);
  s.on_idle = std::move(on_idle);
  s.threaded = threaded;
  if (!threaded) return true;
  s.running = true;
  try {
    thread_ = std::thread(&CommandRing::Run, shared_);
  } catch (const std::system_error&) {
    s.running = false;
    s.threaded = false;
    return false;
  }
  return true;
}

Command& CommandRing::Acquire() {
  Shared& s = *shared_;
  const uint64_t n = s.written.load();
  if (s.threaded && n - cached_executed_ >= kSlots) {
    cached_executed_ = s.executed.load();
    if (n - cached_executed_ >= kSlots) {
      // Slot n is free once command n - 4096 has executed.
      Publish(s.published, n);
      WaitForConsumer(s, n - (kSlots - 1), s.producer_waits, s.producer_wait_ns);
      cached_executed_ = s.executed.load();
    }
  }
  if (s.threaded) PrefetchSlotForWriting(s.slots[(n + kProducerAhead) & (kSlots - 1)]);
  Command& slot = s.slots[n & (kSlots - 1)];
  slot.Reset();
  return slot;
}

void CommandRing::Submit() {
  Shared& s = *shared_;
  const uint64_t n = s.written.load();
  if (!s.threaded) {
    s.on_command(s.slots[n & (kSlots - 1)]);
    // No other thread waits on these without a consumer: nothing needs the
    // full barrier of a sequentially consistent store.
    s.written.store(n + 1, std::memory_order_release);
    s.executed.store(n + 1, std::memory_order_release);
    return;
  }
  // The exchange orders the count before the test of the waiting flag, as
  // the consumer sets the flag before its last look at the count.
  s.written.exchange(n + 1);
  if (n + 1 - s.published.load(std::memory_order_relaxed) >= kPublishBatch ||
      EndsAFrame(s.slots[n & (kSlots - 1)])) {
    Publish(s.published, n + 1);
  }
  WakeSleepingConsumer(s.consumer_waiting, s.mutex, s.consumer_cv);
}

void CommandRing::Wake() {
  Shared& s = *shared_;
  if (!s.threaded) return;
  s.wake_requested = true;
  WakeSleepingConsumer(s.consumer_waiting, s.mutex, s.consumer_cv);
}

const Command* CommandRing::Peek(uint32_t ahead) const {
  const Shared& s = *shared_;
  if (!s.threaded || ahead >= kSlots) return nullptr;
  const uint64_t n = s.executing.load(std::memory_order_relaxed) + ahead;
  if (n >= s.published.load(std::memory_order_acquire) && n >= s.written.load()) return nullptr;
  return &s.slots[n & (kSlots - 1)];
}

void CommandRing::WaitUntilExecuted() {
  Shared& s = *shared_;
  if (!s.threaded) return;
  const uint64_t target = s.written.load();
  Publish(s.published, target);
  WaitForConsumer(s, target, s.gate_waits, s.gate_wait_ns);
}

bool CommandRing::FinishQueued() {
  Shared& s = *shared_;
  if (!s.threaded) return true;
  const uint64_t target = s.written.load();
  Publish(s.published, target);
  std::unique_lock<std::mutex> lock(s.mutex);
  uint64_t seen = s.executed.load();
  auto progress = Clock::now();
  while (s.running.load() && seen < target) {
    uint64_t current = s.waiter_target.load();
    while (target < current && !s.waiter_target.compare_exchange_weak(current, target)) {
    }
    s.producers_cv.wait_for(lock, kSleep);
    const uint64_t now_executed = s.executed.load();
    if (now_executed != seen) {
      seen = now_executed;
      progress = Clock::now();
    } else if (Clock::now() - progress >= std::chrono::seconds(1)) {
      break;
    }
  }
  return s.executed.load() >= target;
}

void CommandRing::WaitForConsumer(Shared& s, uint64_t target, std::atomic<uint64_t>& waits,
                                  std::atomic<uint64_t>& wait_ns) {
  if (s.executed.load() >= target || !s.running.load()) return;
  const auto start = Clock::now();
  if (target - s.executed.load() <= kSpinDistance) {
    for (int i = 0; i < kProducerSpins && s.executed.load() < target; ++i)
      Pause();
  }
  if (s.executed.load() < target) {
    std::unique_lock<std::mutex> lock(s.mutex);
    while (s.running.load()) {
      uint64_t current = s.waiter_target.load();
      while (target < current && !s.waiter_target.compare_exchange_weak(current, target)) {
      }
      if (s.executed.load() >= target) break;
      // Bounded: covers a wake that falls between the test and the wait.
      s.producers_cv.wait_for(lock, kSleep);
    }
  }
  waits.fetch_add(1);
  wait_ns.fetch_add(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
}

void CommandRing::Run(std::shared_ptr<Shared> shared) {
  Shared& s = *shared;
  platform::SetCurrentThreadName("Cindral");
  uint64_t i = s.executed.load();
  uint64_t available = i;  // commands known submitted, read again only when reached
  while (!s.stop_requested.load()) {
    if (i != available || (available = Newer(s.published, i)) != i) {
      s.executing.store(i, std::memory_order_relaxed);
      s.on_command(s.slots[i & (kSlots - 1)]);
      ++i;
      s.executed.exchange(i);
      if (i >= s.waiter_target.load()) {
        // Reset under the mutex, where waiters announce themselves; woken
        // after it, so that they do not block on it again.
        {
          std::lock_guard<std::mutex> lock(s.mutex);
          s.waiter_target = kNoWaiter;
        }
        s.producers_cv.notify_all();
      }
      continue;
    }
    for (int k = 0; k < kConsumerSpins && (available = Newer(s.published, i)) == i; ++k)
      Pause();
    if (available == i) available = Newer(s.written, i);  // a batch not yet published
    if (available == i) {
      std::unique_lock<std::mutex> lock(s.mutex);
      for (;;) {
        s.consumer_waiting = true;
        if (s.written.load() != i || s.stop_requested.load() || s.wake_requested.load()) break;
        s.consumer_cv.wait_for(lock, kSleep);
        if (s.on_idle) break;  // the idle step runs about every 5 ms
      }
      s.consumer_waiting = false;
      available = Newer(s.written, i);
    }
    if (s.on_idle && !s.stop_requested.load()) {
      s.wake_requested = false;
      s.on_idle();
    }
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  s.running = false;
  s.done = true;
  s.producers_cv.notify_all();
}

bool CommandRing::Stop() {
  if (!thread_.joinable()) return true;
  Shared& s = *shared_;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The consumer cannot wait for itself: it ends after this command.
    s.stop_requested = true;
    let_go_ = true;
    return false;
  }
  s.stop_requested = true;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.consumer_cv.notify_all();
  if (!let_go_) {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (!s.done.load() && Clock::now() < deadline)
      s.producers_cv.wait_until(lock, deadline);
  }
  const bool done = s.done.load();
  lock.unlock();
  if (!done) {
    // Let it go: it holds its own reference to the ring's state, and the
    // thread object stays here so that it is joined once it has ended.
    let_go_ = true;
    return false;
  }
  // After `done` the thread touches nothing but its reference to the state.
  thread_.join();
  return true;
}

CommandRing::WaitStatistics CommandRing::Take(std::atomic<uint64_t>& waits,
                                              std::atomic<uint64_t>& ns) {
  return {waits.exchange(0), static_cast<double>(ns.exchange(0)) / 1e6};
}

CommandRing::WaitStatistics CommandRing::TakeProducerWaits() {
  return Take(shared_->producer_waits, shared_->producer_wait_ns);
}

CommandRing::WaitStatistics CommandRing::TakeGateWaits() {
  return Take(shared_->gate_waits, shared_->gate_wait_ns);
}

uint64_t CommandRing::written() const {
  return shared_->written.load();
}
uint64_t CommandRing::executed() const {
  return shared_->executed.load();
}
bool CommandRing::threaded() const {
  return shared_->threaded;
}

}  // namespace cindral
