/*
 * Lets code on any thread hand work to the UI thread. Calls go into one of two queues under
 * mutex_, the platform loop is notified, and a later drain on the UI thread runs them. Sequence
 * numbers merge the two queues back into queueing order, and the turn counter holds deferred calls
 * back until the next drain.
 */
#include "duv/app_context.h"

#include <utility>

namespace duv::ui {

WindowedAppContext::WindowedAppContext() : ui_thread_id_(std::this_thread::get_id()) {}

WindowedAppContext::~WindowedAppContext() = default;

bool WindowedAppContext::CallInUIThread(std::function<void()> fn) {
  return Queue(std::move(fn), false);
}

bool WindowedAppContext::CallInUIThreadDeferred(std::function<void()> fn) {
  return Queue(std::move(fn), true);
}

bool WindowedAppContext::Queue(std::function<void()> fn, bool deferred) {
  if (!fn) return false;
  {
    std::lock_guard lock(mutex_);
    if (!accepting_) return false;
    // A call deferred during turn 5 gets 6, so a drain already running leaves it for the next one.
    PendingCall call{next_sequence_++, deferred ? turn_ + 1 : 0, std::move(fn)};
    (deferred ? deferred_ : immediate_).push_back(std::move(call));
  }
  NotifyUILoopOfPendingFunctions();
  return true;
}

// Picks the oldest call that may run in the current drain, so that calls run
// in the order they were queued, deferred ones skipped until their turn.
bool WindowedAppContext::TakeNext(PendingCall& out) {
  std::lock_guard lock(mutex_);
  bool deferred_ready = !deferred_.empty() && deferred_.front().earliest_turn <= turn_;
  bool immediate_ready = !immediate_.empty();
  if (!deferred_ready && !immediate_ready) return false;
  // Looking at the fronts is enough, since both queues are filled in sequence order under the
  // lock.
  bool take_deferred = deferred_ready && (!immediate_ready ||
                                          deferred_.front().sequence < immediate_.front().sequence);
  auto& queue = take_deferred ? deferred_ : immediate_;
  out = std::move(queue.front());
  queue.pop_front();
  return true;
}

void WindowedAppContext::ExecutePendingFunctionsFromUIThread(bool is_final) {
  if (!IsInUIThread()) return;
  {
    std::lock_guard lock(mutex_);
    ++turn_;
    // The final drain runs everything, deferred calls included: nothing
    // comes after it.
    if (is_final) {
      turn_ = UINT64_MAX - 1;
      accepting_ = false;
    }
  }
  PendingCall call;
  while (TakeNext(call)) {
    // The lock is free while fn runs, so fn may queue more work; an immediate call queued here
    // still runs in this same drain.
    auto fn = std::move(call.fn);
    fn();
  }
}

void WindowedAppContext::QuitFromUIThread() {
  if (!IsInUIThread() || has_quit_) return;
  // Set before the platform hook, so a nested quit returns early.
  has_quit_ = true;
  PlatformQuitFromUIThread();
}

void WindowedAppContext::RequestDeferredQuit() {
  CallInUIThreadDeferred([this] { QuitFromUIThread(); });
}

WindowedApp::WindowedApp(WindowedAppContext& app_context, std::string_view name,
                         std::string_view positional_options_usage)
    : app_context_(&app_context),
      name_(name),
      positional_options_usage_(positional_options_usage) {}

WindowedApp::~WindowedApp() = default;

}  // namespace duv::ui
