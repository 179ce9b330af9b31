// The device's compile threads: pipelines made with `asynchronous` are
// compiled here, in the order asked, each by one thread. The threads run at
// a lower priority than the renderer's where the platform allows, so that a
// burst of compiles slows the frames as little as possible.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace gfx {

class CompilePool {
 public:
  explicit CompilePool(uint32_t threads);
  // Waits for the jobs running; drops those not started.
  ~CompilePool();
  CompilePool(const CompilePool&) = delete;
  CompilePool& operator=(const CompilePool&) = delete;

  // Queues `job` under `owner` (the object it makes).
  void Submit(const void* owner, std::function<void()> job);
  // The job of `owner` goes: dropped when it has not started, else waited
  // for. Nothing when it ended or was never queued.
  void Withdraw(const void* owner);
  // Returns once the job of `owner` has ended (at once when there is none).
  void Wait(const void* owner);
  // Returns once every job queued so far has ended.
  void WaitIdle();
  // While held, the threads start no job; those running end as usual.
  void Hold(bool held);
  uint32_t ThreadCount() const { return static_cast<uint32_t>(threads_.size()); }

 private:
  struct Job {
    const void* owner = nullptr;
    std::function<void()> run;
  };
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_, ended_;
  std::deque<Job> queue_;
  std::vector<const void*> running_;
  bool stop_ = false;
  bool held_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace gfx
