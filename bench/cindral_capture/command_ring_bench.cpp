// The cost of one render command from the game's threads to the renderer's
// thread: the command ring (producers serialised by the capture mutex, as
// the capture does) next to a plain bounded queue on one mutex and two
// condition variables, measured in the same run.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "renderer/command_ring.h"

namespace {

using cindral::Command;
using cindral::CommandKind;
using cindral::CommandRing;

constexpr uint32_t kCommandsPerRound = 200000;

// The plain queue: the same 4096 slots, every hand-over under one mutex.
class PlainQueue {
 public:
  explicit PlainQueue(std::function<void(Command&)> on_command)
      : slots_(4096), on_command_(std::move(on_command)), consumer_([this] { Run(); }) {}
  ~PlainQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    not_empty_.notify_one();
    consumer_.join();
  }

  template <typename Fill>
  void Push(Fill&& fill) {
    std::unique_lock<std::mutex> lock(mutex_);
    not_full_.wait(lock, [&] { return written_ - read_ < slots_.size(); });
    Command& c = slots_[written_ % slots_.size()];
    c.Reset();
    fill(c);
    ++written_;
    lock.unlock();
    not_empty_.notify_one();
  }

  void WaitUntilExecuted() {
    std::unique_lock<std::mutex> lock(mutex_);
    not_full_.wait(lock, [&] { return executed_ == written_; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      not_empty_.wait(lock, [&] { return stop_ || read_ != written_; });
      if (read_ == written_) return;
      Command command = std::move(slots_[read_ % slots_.size()]);
      ++read_;
      lock.unlock();
      not_full_.notify_all();
      on_command_(command);
      lock.lock();
      slots_[(read_ - 1) % slots_.size()] = std::move(command);
      ++executed_;
      if (executed_ == written_) not_full_.notify_all();
    }
  }

  std::vector<Command> slots_;
  std::function<void(Command&)> on_command_;
  std::mutex mutex_;
  std::condition_variable not_empty_, not_full_;
  uint64_t written_ = 0, read_ = 0, executed_ = 0;
  bool stop_ = false;
  std::thread consumer_;
};

// What the consumer's callback adds up, and the capture's mutex, each on a
// line of its own, as the executor's state and the capture's are in the
// renderer: sharing one with the ring would time the benchmark's own layout.
struct alignas(64) Sum {
  uint64_t value = 0;
};
struct alignas(64) CaptureMutex {
  std::mutex mutex;
};

void Fill(Command& c, uint32_t n) {
  c.kind = CommandKind::kDraw;
  c.frame = n;
  c.register_changes.push_back(n);
}

double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What the figures are.  `ns_per_command` is the real time of the rounds
// over all the commands they carried: with four producers, the wall time of
// the whole round over the four producers' commands together (the inverse of
// their combined rate), not one producer's time per command.  It includes
// the drain at the end of each round, and whatever the machine's other work
// takes from the threads.  No thread is pinned to a core: the game's are not.
//
// `cores` is the process's CPU time over the real time of the rounds: with
// a consumer that polls, a figure well under producers + 1 says the threads
// shared cores with other work, and the time per command then measures the
// machine's load more than the hand-over.  `producer_cpu` is the CPU time the
// producer threads spent over the commands they submitted (ns): what a
// command costs the game's thread that submits it while it runs, spins
// included, time taken by other work or asleep not.
template <typename Produce, typename Drain>
void RunRounds(benchmark::State& state, Produce&& produce, Drain&& drain) {
  const int producers = static_cast<int>(state.range(0));
  const double cpu_start = Seconds(CLOCK_PROCESS_CPUTIME_ID);
  const double real_start = Seconds(CLOCK_MONOTONIC);
  std::atomic<double> producer_seconds{0};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&, p] {
        const double start = Seconds(CLOCK_THREAD_CPUTIME_ID);
        for (uint32_t i = p; i < kCommandsPerRound; i += producers)
          produce(i);
        const double spent = Seconds(CLOCK_THREAD_CPUTIME_ID) - start;
        double total = producer_seconds.load();
        while (!producer_seconds.compare_exchange_weak(total, total + spent)) {
        }
      });
    }
    for (std::thread& t : threads)
      t.join();
    drain();
  }
  const double commands = static_cast<double>(state.iterations()) * kCommandsPerRound;
  state.counters["cores"] =
      (Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start) / (Seconds(CLOCK_MONOTONIC) - real_start);
  state.counters["producer_cpu"] = producer_seconds.load() * 1e9 / commands;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCommandsPerRound);
  state.counters["ns_per_command"] =
      benchmark::Counter(commands, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}

void BM_CommandRing(benchmark::State& state) {
  Sum sum;
  CommandRing ring;
  ring.Start(
      true, [&](Command& c) { sum.value += c.frame; }, nullptr);
  CaptureMutex capture;
  RunRounds(
      state,
      [&](uint32_t i) {
        std::lock_guard<std::mutex> lock(capture.mutex);
        Fill(ring.Acquire(), i);
        ring.Submit();
      },
      [&] { ring.WaitUntilExecuted(); });
  ring.Stop();
  benchmark::DoNotOptimize(sum.value);
}

// The same producers with the ring run without its thread, each command
// executed inside its submission: what the capture mutex, the slot's reuse
// and the fill cost with no hand-over at all.
void BM_CommandRingWithoutThread(benchmark::State& state) {
  Sum sum;
  CommandRing ring;
  ring.Start(
      false, [&](Command& c) { sum.value += c.frame; }, nullptr);
  CaptureMutex capture;
  RunRounds(
      state,
      [&](uint32_t i) {
        std::lock_guard<std::mutex> lock(capture.mutex);
        Fill(ring.Acquire(), i);
        ring.Submit();
      },
      [] {});
  ring.Stop();
  benchmark::DoNotOptimize(sum.value);
}

// The capture mutex alone, around nothing but a count the holder advances:
// the floor that serialising the producers sets for any ring behind it.
void BM_CaptureMutexAlone(benchmark::State& state) {
  CaptureMutex capture;
  Sum count;
  RunRounds(
      state,
      [&](uint32_t) {
        std::lock_guard<std::mutex> lock(capture.mutex);
        ++count.value;
      },
      [] {});
  benchmark::DoNotOptimize(count.value);
}

void BM_MutexConditionQueue(benchmark::State& state) {
  Sum sum;
  PlainQueue queue([&](Command& c) { sum.value += c.frame; });
  RunRounds(
      state, [&](uint32_t i) { queue.Push([&](Command& c) { Fill(c, i); }); },
      [&] { queue.WaitUntilExecuted(); });
  benchmark::DoNotOptimize(sum.value);
}

// A second of rounds each: the first round also pays for the slots' first
// touch and the threads' start.
BENCHMARK(BM_CommandRing)
    ->Arg(1)
    ->Arg(4)
    ->MinTime(1.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandRingWithoutThread)
    ->Arg(1)
    ->Arg(4)
    ->MinTime(1.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureMutexAlone)
    ->Arg(1)
    ->Arg(4)
    ->MinTime(1.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutexConditionQueue)
    ->Arg(1)
    ->Arg(4)
    ->MinTime(1.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
