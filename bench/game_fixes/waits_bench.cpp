// A guest job worker waiting for work, as the game's job workers do: what it
// costs the processor while no job comes (from /proc, the worker thread's own
// time on the processor), with the wait fixes and without them, and how soon
// it sees a job after the job is queued.
//
// Counters: cpu_percent (of one core, over the idle stretch) and, with the
// fixes, the wake latency of 200 jobs (median and maximum, microseconds).
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "duv/cvar.h"
#include "duv/kernel.h"
#include "duv/memory.h"
#include "fix_sites.h"

namespace {

namespace fix = tamba::image::fix;
using Clock = std::chrono::steady_clock;

constexpr auto kJobWait = fix::JobWaitLoop<&TambaJobWaitHook>;
constexpr auto kJobWake = fix::JobWakeEntry<&TambaJobWakeHook>;

// Nanoseconds the thread has run on a processor (the scheduler's count).
int64_t ThreadCpuNs(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  int64_t ns = 0;
  in >> ns;
  return ns;
}

struct Guest {
  Guest() {
    memory = duv::memory::Memory::Create();
    kernel = std::make_unique<duv::system::KernelState>(memory.get());
    base = memory->virtual_membase();
    // The game's job event: manual reset, pulsed when a job is queued.
    auto* event = new duv::system::XEvent(kernel.get(), true, false);
    ppc_store<uint32_t>(base, fix::kJobEventHandle, kernel->object_table()->AddHandle(event));
    event->Release();
    ppc_store<uint8_t>(base, fix::kJobWorkAvailable, 0);
  }
  std::unique_ptr<duv::memory::Memory> memory;
  std::unique_ptr<duv::system::KernelState> kernel;
  uint8_t* base = nullptr;
};

// The worker: waits for each job, notes when it saw it, until told to stop.
struct Worker {
  explicit Worker(Guest& guest) : guest(guest) {
    thread = std::thread([this] {
      tid = static_cast<pid_t>(syscall(SYS_gettid));
      PPCContext ctx{};
      while (!stop.load()) {
        kJobWait(ctx, this->guest.base);
        seen_at.store(Clock::now().time_since_epoch().count());
        seen.fetch_add(1);
      }
    });
    while (tid.load() == 0)
      std::this_thread::yield();
  }
  // Queues a job the way the game does: the work flag, then the wake.
  void Queue() {
    PPCContext ctx{};
    ppc_store<uint8_t>(guest.base, fix::kJobWorkAvailable, 1);
    kJobWake(ctx, guest.base);
  }
  void Stop() {
    stop = true;
    const uint32_t before = seen.load();
    while (seen.load() == before)
      Queue();
    thread.join();
  }
  Guest& guest;
  std::thread thread;
  std::atomic<pid_t> tid{0};
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> seen{0};
  std::atomic<int64_t> seen_at{0};
};

void SetWaitFixes(bool on) {
  duv::cvar::SetFlagByName("tamba_wait_sleep_us", on ? "200" : "0");
  duv::cvar::SetFlagByName("tamba_wait_smart", on ? "true" : "false");
}

// state.range(0): the wait fixes on (1) or off (0).
void BM_JobWorkerWaiting(benchmark::State& state) {
  const bool fixes = state.range(0) != 0;
  SetWaitFixes(fixes);
  Guest guest;
  double cpu_percent = 0, median_us = 0, max_us = 0;
  for (auto _ : state) {
    Worker worker(guest);
    // Idle: no job for 10 s.
    const int64_t cpu_before = ThreadCpuNs(worker.tid);
    const auto wall_before = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const int64_t cpu = ThreadCpuNs(worker.tid) - cpu_before;
    const auto wall =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wall_before);
    cpu_percent = 100.0 * static_cast<double>(cpu) / static_cast<double>(wall.count());

    // Jobs at random moments: from queueing to the worker seeing it.
    std::vector<double> latencies;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> gap_us(500, 5000);
    for (int job = 0; job < 200; ++job) {
      std::this_thread::sleep_for(std::chrono::microseconds(gap_us(random)));
      const uint32_t before = worker.seen.load();
      const auto queued = Clock::now();
      worker.Queue();
      while (worker.seen.load() == before)
        std::this_thread::yield();
      const auto seen = Clock::time_point(Clock::duration(worker.seen_at.load()));
      latencies.push_back(std::chrono::duration<double, std::micro>(seen - queued).count());
    }
    std::sort(latencies.begin(), latencies.end());
    median_us = latencies[latencies.size() / 2];
    max_us = latencies.back();
    worker.Stop();
  }
  state.counters["cpu_percent"] = cpu_percent;
  state.counters["wake_median_us"] = median_us;
  state.counters["wake_max_us"] = max_us;
  SetWaitFixes(true);
}
BENCHMARK(BM_JobWorkerWaiting)
    ->ArgName("fixes")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
