// The windowed application context: the UI thread, its call queue and its
// message loop, and the application base the program's entry drives.
//
//   WindowedAppContext     the UI thread's queue and quit request (any platform)
//   SDLWindowedAppContext  the context on SDL2's event loop
//   WindowedApp            the application object the entry creates and runs
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace duv::ui {

class Window;

// [SECTION] The UI thread and its queue
class WindowedAppContext {
 public:
  WindowedAppContext(const WindowedAppContext&) = delete;
  WindowedAppContext& operator=(const WindowedAppContext&) = delete;
  virtual ~WindowedAppContext();

  // The thread that constructed the context.
  std::thread::id ui_thread_id() const { return ui_thread_id_; }
  bool IsInUIThread() const { return std::this_thread::get_id() == ui_thread_id_; }

  // Queues `fn` to run on the UI thread, from any thread. A call queued while
  // the UI thread drains the queue runs in that same drain. Returns false (and
  // drops `fn`) once the final drain has run.
  bool CallInUIThread(std::function<void()> fn);
  // As CallInUIThread, but `fn` never runs in the drain that is under way: it
  // waits at least for the next turn of the loop.
  bool CallInUIThreadDeferred(std::function<void()> fn);

  // Runs the queued calls in the order they were queued, on the UI thread
  // (does nothing elsewhere). After a final drain, nothing more is accepted.
  void ExecutePendingFunctionsFromUIThread(bool is_final = false);

  // Ends the message loop after the current turn. UI thread only.
  void QuitFromUIThread();
  // Queues a QuitFromUIThread for a later turn; any thread.
  void RequestDeferredQuit();
  bool HasQuitFromUIThread() const { return has_quit_; }

 protected:
  WindowedAppContext();
  // Wakes the loop so that it drains the queue soon; called from any thread.
  virtual void NotifyUILoopOfPendingFunctions() = 0;
  // Makes the platform's loop return; called once, on the UI thread.
  virtual void PlatformQuitFromUIThread() = 0;

 private:
  struct PendingCall {
    uint64_t sequence;
    uint64_t earliest_turn;  // 0: any drain
    std::function<void()> fn;
  };
  bool Queue(std::function<void()> fn, bool deferred);
  bool TakeNext(PendingCall& out);

  std::thread::id ui_thread_id_;
  mutable std::mutex mutex_;
  std::deque<PendingCall> immediate_;
  std::deque<PendingCall> deferred_;
  uint64_t next_sequence_ = 0;
  uint64_t turn_ = 0;  // number of drains started
  bool accepting_ = true;
  bool has_quit_ = false;
};

// [SECTION] SDL2
class SDLWindowedAppContext final : public WindowedAppContext {
 public:
  SDLWindowedAppContext();
  ~SDLWindowedAppContext() override;

  // Starts SDL's event and timer subsystems (video starts with the first
  // window, so runs without a display work). False when SDL cannot start.
  bool Initialize();
  // Dispatches events to the windows and drains the call queue until
  // QuitFromUIThread. Returns the exit code after a plain quit: 0.
  int RunMainMessageLoop();

  // Windows register themselves so that their events reach them.
  void RegisterWindow(uint32_t sdl_window_id, Window* window);
  void UnregisterWindow(uint32_t sdl_window_id);

 protected:
  void NotifyUILoopOfPendingFunctions() override;
  void PlatformQuitFromUIThread() override;

 private:
  void DispatchEvents();

  bool initialized_ = false;
  bool quit_ = false;
  uint32_t wake_event_type_ = 0;
  std::map<uint32_t, Window*> windows_;
};

// [SECTION] The application object
class WindowedApp {
 public:
  WindowedApp(WindowedAppContext& app_context, std::string_view name,
              std::string_view positional_options_usage = {});
  WindowedApp(const WindowedApp&) = delete;
  WindowedApp& operator=(const WindowedApp&) = delete;
  virtual ~WindowedApp();

  // The start-up of the run, on the UI thread, before the message loop.
  virtual bool OnInitialize() = 0;
  // The teardown, after the message loop.
  virtual void OnDestroy() {}

  WindowedAppContext& app_context() const { return *app_context_; }
  const std::string& name() const { return name_; }
  const std::string& positional_options_usage() const { return positional_options_usage_; }
  const std::vector<std::string>& positional_options() const { return positional_options_; }
  std::map<std::string, std::string>& parsed_positional_values() {
    return parsed_positional_values_;
  }

 protected:
  WindowedAppContext* app_context_;
  std::string name_;
  std::string positional_options_usage_;
  std::vector<std::string> positional_options_;
  std::map<std::string, std::string> parsed_positional_values_;
};

}  // namespace duv::ui
