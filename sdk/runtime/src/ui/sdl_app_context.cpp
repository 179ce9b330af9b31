#include <SDL2/SDL.h>

#include "duv/app_context.h"
#include "duv/window.h"

namespace duv::ui {

SDLWindowedAppContext::SDLWindowedAppContext() = default;

SDLWindowedAppContext::~SDLWindowedAppContext() {
  if (!initialized_) return;
  SDL_QuitSubSystem(SDL_INIT_EVENTS | SDL_INIT_TIMER);
  // Only SDL_Quit lets go of what SDL holds beyond its subsystems (its
  // D-Bus connection); do it when nothing else of SDL is in use.
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

bool SDLWindowedAppContext::Initialize() {
  if (initialized_) return true;
  // The process keeps its own signal handling: Ctrl+C must not turn into a
  // quiet SDL_QUIT that nothing listens to.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) return false;
  wake_event_type_ = SDL_RegisterEvents(1);
  if (wake_event_type_ == static_cast<uint32_t>(-1)) {
    SDL_QuitSubSystem(SDL_INIT_EVENTS | SDL_INIT_TIMER);
    return false;
  }
  initialized_ = true;
  return true;
}

void SDLWindowedAppContext::NotifyUILoopOfPendingFunctions() {
  if (!initialized_) return;
  SDL_Event event{};
  event.type = wake_event_type_;
  SDL_PushEvent(&event);  // thread-safe; a full queue still gets drained
}

void SDLWindowedAppContext::PlatformQuitFromUIThread() {
  quit_ = true;
  NotifyUILoopOfPendingFunctions();
}

void SDLWindowedAppContext::RegisterWindow(uint32_t sdl_window_id, Window* window) {
  windows_[sdl_window_id] = window;
}

void SDLWindowedAppContext::UnregisterWindow(uint32_t sdl_window_id) {
  windows_.erase(sdl_window_id);
}

static uint32_t EventWindowId(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT:
      return event.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      return event.key.windowID;
    case SDL_TEXTINPUT:
      return event.text.windowID;
    case SDL_MOUSEMOTION:
      return event.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return event.button.windowID;
    case SDL_MOUSEWHEEL:
      return event.wheel.windowID;
    default:
      return 0;
  }
}

void SDLWindowedAppContext::DispatchEvents() {
  SDL_Event event;
  while (!quit_ && SDL_PollEvent(&event)) {
    uint32_t id = EventWindowId(event);
    if (id == 0) continue;  // wake-ups, device events (the input layer polls)
    auto it = windows_.find(id);
    if (it != windows_.end()) it->second->HandleEvent(event);
  }
}

int SDLWindowedAppContext::RunMainMessageLoop() {
  if (!initialized_) return 1;
  // Calls queued before the loop (a deferred launch, a special run's quit).
  ExecutePendingFunctionsFromUIThread(false);
  while (!quit_) {
    // Waiting bounds the pass so that device events and timers the input and
    // audio layers pump are not starved when no window event comes.
    SDL_WaitEventTimeout(nullptr, 100);
    DispatchEvents();
    if (quit_) break;
    ExecutePendingFunctionsFromUIThread(false);
  }
  return 0;
}

}  // namespace duv::ui
