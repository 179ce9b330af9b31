/*
 * Exercises the window against a real display: opening, sizing, closing, fullscreen, and the order
 * in which listeners hear of it. Listeners write lines into a log shared by the test, so comparing
 * that log checks both which events came and in what order. Some events are built by hand and
 * given straight to HandleEvent, while resizes are awaited by pumping SDL's queue. The last test
 * runs the application's own message loop and ends it from a listener.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "duv/app_context.h"
#include "duv/window.h"

namespace duv::ui {
namespace {

// A variable that is set but empty counts as no display.
bool HaveDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// Records the events of one listener by name into a shared log.
class RecordingListener final : public WindowListener {
 public:
  // The log is held by reference, so several listeners can interleave their lines in it; it must
  // outlive them.
  RecordingListener(std::string name, std::vector<std::string>& log) : name_(name), log_(log) {}
  void OnOpened(UIEvent&) override { Note("opened"); }
  void OnClosing(UIEvent&) override { Note("closing"); }
  bool OnCloseQuery(UIEvent&) override {
    Note("close query");
    return allow_close;
  }
  void OnFullscreenChanged(UIEvent&) override { Note("fullscreen"); }
  void OnResize(UIEvent& e) override {
    Note("resize");
    // Read from the window during the event, so a test can see that the new size was already in
    // place when listeners were told.
    last_width = e.window->GetActualPhysicalWidth();
  }
  void Note(const std::string& what) { log_.push_back(name_ + " " + what); }

  bool allow_close = true;
  uint32_t last_width = 0;

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

// Logs each key and returns the fixed answer it was built with, which decides whether listeners
// after it still get the event.
class RecordingInput final : public WindowInputListener {
 public:
  RecordingInput(std::string name, std::vector<std::string>& log, bool handles)
      : name_(name), log_(log), handles_(handles) {}
  bool OnKey(KeyEvent& e) override {
    log_.push_back(name_ + (e.down ? " down " : " up ") + std::to_string(e.key_code));
    return handles_;
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  bool handles_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing display fails the test instead of skipping it. A fatal failure in SetUp also keeps
    // the test body from running on a null window.
    if (!HaveDisplay()) GTEST_FAIL() << "no display";
    ASSERT_TRUE(context_.Initialize());
    window_ = Window::Create(context_, "duv window test");
    ASSERT_NE(window_, nullptr);
  }

  // Runs the message loop until `done` holds, or about two seconds.
  template <typename Done>
  bool PumpUntil(Done done) {
    for (int i = 0; i < 200 && !done(); ++i) {
      SDL_Event event;
      // The queue is emptied in each round, but only window events and key presses are passed on;
      // the rest are dropped.
      while (SDL_PollEvent(&event))
        if (event.type == SDL_WINDOWEVENT || event.type == SDL_KEYDOWN) window_->HandleEvent(event);
      SDL_Delay(10);
    }
    // Asked once more, so that events handled in the last round still count.
    return done();
  }

  // Members are destroyed in reverse order, so the window goes before the context it was created
  // with.
  SDLWindowedAppContext context_;
  std::unique_ptr<Window> window_;
  std::vector<std::string> log_;
};

TEST_F(WindowTest, OpensWithTitleHandleAndLogicalSize) {
  RecordingListener listener("a", log_);
  window_->AddListener(&listener);
  window_->SetDesiredLogicalSize(640, 360);
  EXPECT_EQ(window_->state(), WindowState::kNotOpened);
  EXPECT_EQ(window_->NativeWindowHandle(), nullptr);
  EXPECT_EQ(window_->GetActualPhysicalWidth(), 0u);

  ASSERT_TRUE(window_->Open());
  EXPECT_TRUE(window_->IsOpen());
  EXPECT_TRUE(IsOpenState(window_->state()));
  ASSERT_NE(window_->NativeWindowHandle(), nullptr);
  EXPECT_EQ(window_->NativeWindowHandle(), window_->sdl_window());
  EXPECT_STREQ(SDL_GetWindowTitle(window_->sdl_window()), "duv window test");
  window_->SetTitle("renamed");
  EXPECT_STREQ(SDL_GetWindowTitle(window_->sdl_window()), "renamed");
  EXPECT_EQ(window_->GetBaseDpi(), 96u);
  // The physical size is the logical one scaled by DPI over 96: a width of 640 stays 640 at 96 DPI
  // and becomes 960 at 144.
  EXPECT_EQ(window_->GetActualPhysicalWidth(), 640u * window_->GetDpi() / 96u);
  EXPECT_EQ(window_->GetActualPhysicalHeight(), 360u * window_->GetDpi() / 96u);
  EXPECT_EQ(log_, (std::vector<std::string>{"a opened", "a resize"}));
  EXPECT_EQ(listener.last_width, window_->GetActualPhysicalWidth());
  // Monitors out of range fall back to the first or the last one.
  for (int32_t monitor : {0, -1, 99}) {
    window_->SetMonitor(monitor);
    // The number asked for is kept as given, even when the window lands on another display.
    EXPECT_EQ(window_->monitor(), monitor);
    // 0 and -1 expect display index 0, and 99 expects the last one. With a single display both are
    // index 0.
    EXPECT_EQ(SDL_GetWindowDisplayIndex(window_->sdl_window()),
              monitor > 1 ? SDL_GetNumVideoDisplays() - 1 : 0);
  }
  // The listener is a local and the window belongs to the fixture, which outlives it, so it has to
  // be removed here.
  window_->RemoveListener(&listener);
}

TEST_F(WindowTest, ListenersHearInTheirOrderAndCanVetoTheClose) {
  RecordingListener first("first", log_), second("second", log_);
  window_->AddListener(&first);
  window_->AddListener(&second);
  ASSERT_TRUE(window_->Open());
  log_.clear();

  second.allow_close = false;
  window_->RequestClose();
  EXPECT_TRUE(window_->IsOpen());
  // No "closing" line follows, because one refusal is enough to keep the window open.
  EXPECT_EQ(log_, (std::vector<std::string>{"first close query", "second close query"}));

  log_.clear();
  second.allow_close = true;
  window_->RemoveListener(&first);
  // The close the desktop asks for goes the same way.
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  close.window.windowID = SDL_GetWindowID(window_->sdl_window());
  window_->HandleEvent(close);
  // The removed listener stays silent, and the query comes before the closing event.
  EXPECT_EQ(log_, (std::vector<std::string>{"second close query", "second closing"}));
  EXPECT_EQ(window_->state(), WindowState::kClosed);
  EXPECT_FALSE(window_->HasNativeWindow());
  EXPECT_EQ(window_->GetActualPhysicalWidth(), 0u);
  window_->RemoveListener(&second);
}

TEST_F(WindowTest, InputListenersRunFromTheHighestZOrderUntilOneHandles) {
  ASSERT_TRUE(window_->Open());
  RecordingInput low("low", log_, false), overlay("overlay", log_, false),
      taker("taker", log_, true);
  window_->AddInputListener(&low, 0);
  window_->AddInputListener(&overlay, 64);
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.windowID = SDL_GetWindowID(window_->sdl_window());
  key.key.keysym.sym = SDLK_F3;
  window_->HandleEvent(key);
  // The overlay hears first although it was added second, since 64 ranks above 0. Neither handles
  // the key, so both get it.
  EXPECT_EQ(log_, (std::vector<std::string>{"overlay down " + std::to_string(SDLK_F3),
                                            "low down " + std::to_string(SDLK_F3)}));
  log_.clear();
  window_->AddInputListener(&taker, 64);  // after the overlay among equals
  key.type = SDL_KEYUP;
  window_->HandleEvent(key);
  // The taker handles the key, so the low listener never sees this release.
  EXPECT_EQ(log_, (std::vector<std::string>{"overlay up " + std::to_string(SDLK_F3),
                                            "taker up " + std::to_string(SDLK_F3)}));
  window_->RemoveInputListener(&low);
  window_->RemoveInputListener(&overlay);
  window_->RemoveInputListener(&taker);
}

TEST_F(WindowTest, FullscreenAndResizeReachTheListeners) {
  RecordingListener listener("a", log_);
  window_->AddListener(&listener);
  ASSERT_TRUE(window_->Open());
  log_.clear();
  window_->SetDesiredLogicalSize(800, 450);
  // The new size may arrive only with a later window event, so the test pumps the queue instead of
  // checking at once.
  ASSERT_TRUE(PumpUntil(
      [&] { return window_->GetActualPhysicalWidth() == 800u * window_->GetDpi() / 96u; }));
  EXPECT_TRUE(PumpUntil([&] { return listener.last_width == window_->GetActualPhysicalWidth(); }));

  window_->SetFullscreen(true);
  EXPECT_TRUE(window_->IsFullscreen());
  EXPECT_EQ(window_->state(), WindowState::kFullscreen);
  window_->SetFullscreen(true);  // no change, no event
  window_->SetFullscreen(false);
  EXPECT_EQ(window_->state(), WindowState::kOpen);
  int fullscreen_events = 0;
  for (const auto& line : log_)
    fullscreen_events += line == "a fullscreen";
  // One event for entering and one for leaving; the repeated SetFullscreen(true) adds none.
  EXPECT_EQ(fullscreen_events, 2);
  window_->RemoveListener(&listener);
}

TEST(WindowCreateTest, NeedsTheUIThreadOfAnSDLContext) {
  SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  std::unique_ptr<Window> from_other_thread;
  // Joined at once, so the result is written before it is read.
  std::thread([&] { from_other_thread = Window::Create(context, "x"); }).join();
  EXPECT_EQ(from_other_thread, nullptr);
}

// Quits the loop when its window closes, as the application does.
class QuitOnClose final : public WindowListener {
 public:
  explicit QuitOnClose(WindowedAppContext& context) : context_(context) {}
  void OnClosing(UIEvent&) override {
    closed = true;
    // Ends RunMainMessageLoop, which the test is waiting in.
    context_.QuitFromUIThread();
  }
  bool closed = false;

 private:
  WindowedAppContext& context_;
};

TEST(WindowLoopTest, TheLoopDeliversTheDesktopsCloseToTheWindow) {
  if (!HaveDisplay()) GTEST_FAIL() << "no display";
  SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  auto window = Window::Create(context, "loop");
  ASSERT_NE(window, nullptr);
  QuitOnClose listener(context);
  window->AddListener(&listener);
  ASSERT_TRUE(window->Open());
  // Taken here on the UI thread before the other thread starts, and then copied into the closure.
  uint32_t id = SDL_GetWindowID(window->sdl_window());
  // Another thread asks, as the desktop would.
  std::thread asker([&] {
    // The closure runs on the UI thread and only queues the event; the loop itself has to bring it
    // to the window.
    context.CallInUIThread([id] {
      SDL_Event close{};
      close.type = SDL_WINDOWEVENT;
      close.window.event = SDL_WINDOWEVENT_CLOSE;
      close.window.windowID = id;
      SDL_PushEvent(&close);
    });
  });
  EXPECT_EQ(context.RunMainMessageLoop(), 0);
  // A std::thread must be joined before it is destroyed, or the program terminates.
  asker.join();
  EXPECT_TRUE(listener.closed);
  EXPECT_EQ(window->state(), WindowState::kClosed);
  window->RemoveListener(&listener);
}

}  // namespace
}  // namespace duv::ui
