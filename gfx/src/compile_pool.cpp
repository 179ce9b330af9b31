/*
 * Runs queued jobs on worker threads, each job filed under the address of its owner. Submit
 * appends a job, a worker moves it from the queue to the running list, and waiting callers are
 * woken when it leaves that list. Queue, running list and flags share one mutex, which is let go
 * while a job runs. Jobs start in the order queued, though with several threads they may end in
 * another.
 */
#include "compile_pool.h"

#include <algorithm>

#include "platform/threads.h"

namespace gfx {

CompilePool::CompilePool(uint32_t threads) {
  threads_.reserve(threads);
  for (uint32_t i = 0; i < threads; ++i)
    threads_.emplace_back([this] { Work(); });
}

CompilePool::~CompilePool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_)
    thread.join();
}

void CompilePool::Submit(const void* owner, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({owner, std::move(job)});
  }
  wake_.notify_one();
}

void CompilePool::Withdraw(const void* owner) {
  std::unique_lock lock(mutex_);
  auto queued = std::find_if(queue_.begin(), queue_.end(),
                             [owner](const Job& job) { return job.owner == owner; });
  if (queued != queue_.end()) {
    queue_.erase(queued);
    return;
  }
  ended_.wait(lock,
              [&] { return std::find(running_.begin(), running_.end(), owner) == running_.end(); });
}

void CompilePool::Wait(const void* owner) {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] {
    return std::none_of(queue_.begin(), queue_.end(),
                        [owner](const Job& job) { return job.owner == owner; }) &&
           std::find(running_.begin(), running_.end(), owner) == running_.end();
  });
}

void CompilePool::WaitIdle() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return queue_.empty() && running_.empty(); });
}

void CompilePool::Hold(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  if (!held) wake_.notify_all();
}

void CompilePool::Work() {
  // Below the renderer's threads: a compile runs when nothing else wants
  // the core.
  platform::SetCurrentThreadName("gfx compile");
  platform::LowerCurrentThreadPriority();
  std::unique_lock lock(mutex_);
  for (;;) {
    // Stopping comes before holding, so the destructor can join the threads even while the pool is
    // held.
    wake_.wait(lock, [this] { return stop_ || (!held_ && !queue_.empty()); });
    if (stop_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // Entered under the same lock that took the job off the queue: were the lock let go between
    // the two, Wait or Withdraw would take the owner's job for ended.
    running_.push_back(job.owner);
    lock.unlock();
    job.run();
    job.run = nullptr;  // what it holds goes before the owner can
    lock.lock();
    running_.erase(std::find(running_.begin(), running_.end(), job.owner));
    ended_.notify_all();
  }
}

}  // namespace gfx
