/*
 * Wraps one SDL window: opens and closes it, applies size, monitor and fullscreen settings, and
 * turns SDL events into listener calls. Settings are stored in members first, so they can be made
 * before Open, which applies them. Open registers the window's id with the app context, whose
 * event loop then feeds HandleEvent; that updates DPI, state and focus before it tells the
 * listeners. Input goes to its own list, from the highest z-order down, until a listener takes it.
 * RequestClose lets listeners refuse; CloseNow does not ask.
 */
#include "duv/window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "duv/app_context.h"
#include "duv/cvar.h"

namespace duv::ui {
namespace {

// "1920x1080" -> 1920, 1080; false for anything else.
bool ParseResolution(std::string_view text, int& width, int& height) {
  // Splits at the first 'x'; a second one stays in the height part and makes it fail. The outputs
  // may be written even when the result is false, so callers use them only on true.
  auto x = text.find('x');
  if (x == std::string_view::npos) return false;
  auto w = text.substr(0, x), h = text.substr(x + 1);
  auto rw = std::from_chars(w.data(), w.data() + w.size(), width);
  auto rh = std::from_chars(h.data(), h.data() + h.size(), height);
  // from_chars stops without an error at the first character that is no digit, so the end pointers
  // must be checked too: "1920x1080p" parses 1080 but stops before the 'p' and is refused. It also
  // accepts a minus sign, hence the tests for positive values.
  return rw.ec == std::errc() && rw.ptr == w.data() + w.size() && rh.ec == std::errc() &&
         rh.ptr == h.data() + h.size() && width > 0 && height > 0;
}

}  // namespace

// Gives null for a context that is not SDL's or when called off the UI thread. The SDL window
// itself is made only by Open.
std::unique_ptr<Window> Window::Create(WindowedAppContext& app_context, std::string_view title) {
  auto* sdl_context = dynamic_cast<SDLWindowedAppContext*>(&app_context);
  if (!sdl_context || !app_context.IsInUIThread()) return nullptr;
  return std::unique_ptr<Window>(new Window(*sdl_context, title));
}

Window::Window(SDLWindowedAppContext& app_context, std::string_view title)
    : app_context_(&app_context), title_(title) {
  // Zeros ask for both sizes to be filled in from the settings or the defaults.
  uint32_t width = 0, height = 0;
  ResolveConfiguredLogicalSize(width, height);
  desired_logical_width_ = width;
  desired_logical_height_ = height;
}

Window::~Window() {
  if (sdl_window_) {
    // Unregister first, so the context keeps no pointer to a window that is gone. After CloseNow
    // sdl_window_ is null and this block is skipped, which keeps the video subsystem's init and
    // quit calls paired.
    app_context_->UnregisterWindow(sdl_window_id_);
    SDL_DestroyWindow(sdl_window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}

void Window::SetTitle(std::string_view title) {
  title_ = title;
  if (sdl_window_) SDL_SetWindowTitle(sdl_window_, title_.c_str());
}

// Null and duplicates are ignored, so a listener hears each event once.
void Window::AddListener(WindowListener* listener) {
  if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

void Window::RemoveListener(WindowListener* listener) {
  std::erase(listeners_, listener);
}

// Keeps the list sorted from high to low z-order: with entries at 10, 5 and 1, a new 5 goes just
// before the 1. Adding a listener again moves it, as its old entry is removed first.
void Window::AddInputListener(WindowInputListener* listener, uint32_t z_order) {
  if (!listener) return;
  RemoveInputListener(listener);
  // Stable: among equal z-orders the earlier listener stays first.
  auto it = std::find_if(input_listeners_.begin(), input_listeners_.end(),
                         [&](const InputListenerEntry& e) { return e.z_order < z_order; });
  input_listeners_.insert(it, {listener, z_order});
}

void Window::RemoveInputListener(WindowInputListener* listener) {
  std::erase_if(input_listeners_,
                [&](const InputListenerEntry& e) { return e.listener == listener; });
}

// Listeners may add or remove listeners (or themselves) while called; each
// call checks that its listener is still there.
template <typename Fn>
void Window::ForEachListener(Fn&& fn) {
  // Looping over a copy keeps the iterators valid when a callback changes the list. A listener
  // added during the round is first called in the next one.
  auto snapshot = listeners_;
  UIEvent event;
  event.window = this;
  for (WindowListener* listener : snapshot) {
    // Compares pointers only, so a listener that was removed and then destroyed during this round
    // is not touched.
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) continue;
    fn(*listener, event);
  }
}

// Stops at the first listener for which fn returns true or which sets event.handled. The text and
// mouse callers' fn returns false throughout, so there only the flag stops the event.
template <typename Event, typename Fn>
void Window::DispatchInput(Event& event, Fn&& fn) {
  event.window = this;
  auto snapshot = input_listeners_;
  for (const auto& entry : snapshot) {
    bool present =
        std::any_of(input_listeners_.begin(), input_listeners_.end(),
                    [&](const InputListenerEntry& e) { return e.listener == entry.listener; });
    if (!present) continue;
    if (fn(*entry.listener, event) || event.handled) return;
  }
}

// Fills in only the sizes passed as 0. The settings count only as a pair: window_width 1600 with
// window_height 0 gives the default for both.
void Window::ResolveConfiguredLogicalSize(uint32_t& width, uint32_t& height) {
  int32_t w = cvar::Query<int32_t>("window_width");
  int32_t h = cvar::Query<int32_t>("window_height");
  bool configured = w > 0 && h > 0;
  if (width == 0) width = configured ? static_cast<uint32_t>(w) : kDefaultLogicalWidth;
  if (height == 0) height = configured ? static_cast<uint32_t>(h) : kDefaultLogicalHeight;
}

// A zero in either size leaves the old size in place. In fullscreen the new size is only stored,
// and ApplyFullscreen uses it on the way back to windowed.
void Window::SetDesiredLogicalSize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return;
  desired_logical_width_ = width;
  desired_logical_height_ = height;
  ApplyDesiredSize();
}

void Window::ApplyDesiredSize() {
  if (!sdl_window_ || fullscreen_) return;
  // SDL sizes windows in points; a point is one 96-DPI unit.
  SDL_SetWindowSize(sdl_window_, static_cast<int>(desired_logical_width_),
                    static_cast<int>(desired_logical_height_));
}

// monitor_ counts from 1 and SDL from 0. With two displays, 0 and 1 give index 0, while 2 and 5
// give index 1. monitor_ itself is not changed by the clamp.
int Window::DisplayIndex() const {
  int count = SDL_GetNumVideoDisplays();
  if (count <= 0) return 0;
  return std::clamp(monitor_, 1, count) - 1;
}

void Window::SetMonitor(int32_t monitor) {
  if (monitor_ == monitor) return;
  monitor_ = monitor;
  if (!sdl_window_) return;
  int display = DisplayIndex();
  // A fullscreen window has to go back to windowed before it can be moved; ApplyFullscreen then
  // picks a mode for the new display.
  if (fullscreen_) {
    SDL_SetWindowFullscreen(sdl_window_, 0);
    SDL_SetWindowPosition(sdl_window_, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                          SDL_WINDOWPOS_CENTERED_DISPLAY(display));
    ApplyFullscreen();
  } else {
    SDL_SetWindowPosition(sdl_window_, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                          SDL_WINDOWPOS_CENTERED_DISPLAY(display));
  }
  ForEachListener([](WindowListener& l, UIEvent& e) { l.OnMonitorChanged(e); });
}

// Without an SDL window the flag is stored for Open and listeners are still told. With one, the
// state is updated first, so listeners see the new one.
void Window::SetFullscreen(bool fullscreen) {
  if (fullscreen_ == fullscreen) return;
  fullscreen_ = fullscreen;
  ApplyFullscreen();
  UpdateState();
  ForEachListener([](WindowListener& l, UIEvent& e) { l.OnFullscreenChanged(e); });
}

// Applies the fullscreen settings again while in fullscreen, since ApplyFullscreen reads the cvars
// afresh each time.
void Window::RefreshFullscreen() {
  if (fullscreen_) ApplyFullscreen();
}

void Window::ApplyFullscreen() {
  if (!sdl_window_) return;
  if (!fullscreen_) {
    SDL_SetWindowFullscreen(sdl_window_, 0);
    ApplyDesiredSize();
    return;
  }
  uint32_t flags = SDL_WINDOW_FULLSCREEN_DESKTOP;
  int width = 0, height = 0;
  if (cvar::Query<bool>("fullscreen_exclusive")) {
    flags = SDL_WINDOW_FULLSCREEN;
    SDL_DisplayMode wanted{}, mode{};
    // Starting from the desktop mode keeps its refresh rate and format in the request, and its
    // size too when "resolution" does not parse.
    SDL_GetDesktopDisplayMode(DisplayIndex(), &wanted);
    if (ParseResolution(cvar::Query<std::string>("resolution"), width, height)) {
      wanted.w = width;
      wanted.h = height;
    }
    // When SDL finds no mode that fits, the window's display mode is left as it was.
    if (SDL_GetClosestDisplayMode(DisplayIndex(), &wanted, &mode))
      SDL_SetWindowDisplayMode(sdl_window_, &mode);
  }
  // SDL ignores a request for the fullscreen flags a window already has, so leave fullscreen first
  // to make a changed mode take effect.
  SDL_SetWindowFullscreen(sdl_window_, 0);
  SDL_SetWindowFullscreen(sdl_window_, flags);
}

// Does nothing if already open. On failure the video subsystem is released again, so Open can be
// retried.
bool Window::Open() {
  if (sdl_window_) return true;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  // Must follow the video init, because SDL can count displays only after it.
  int display = DisplayIndex();
  uint32_t base_flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  auto make = [&](uint32_t flags) {
    return SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                            SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                            static_cast<int>(desired_logical_width_),
                            static_cast<int>(desired_logical_height_), flags);
  };
  // The renderer makes a Vulkan surface on the window; without a loader the
  // window still opens for the GPU plug-in's own presenter.
  sdl_window_ = make(base_flags | SDL_WINDOW_VULKAN);
  if (!sdl_window_) sdl_window_ = make(base_flags);
  if (!sdl_window_) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  sdl_window_id_ = SDL_GetWindowID(sdl_window_);
  app_context_->RegisterWindow(sdl_window_id_, this);
  if (fullscreen_) ApplyFullscreen();
  has_focus_ = (SDL_GetWindowFlags(sdl_window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
  // No DPI notice here: listeners get OnOpened and then a first OnResize, and can read the DPI
  // there.
  UpdateDpi(false);
  UpdateState();
  ForEachListener([](WindowListener& l, UIEvent& e) { l.OnOpened(e); });
  ForEachListener([](WindowListener& l, UIEvent& e) { l.OnResize(e); });
  return true;
}

void Window::RequestClose() {
  // Keeps a listener that asks for a close from within OnClosing from starting a second one.
  if (state_ == WindowState::kClosing || state_ == WindowState::kClosed) return;
  bool allowed = true;
  // The query stands left of && so that each listener is asked even after another has refused.
  ForEachListener([&](WindowListener& l, UIEvent& e) { allowed = l.OnCloseQuery(e) && allowed; });
  if (allowed) CloseNow();
}

void Window::CloseNow() {
  state_ = WindowState::kClosing;
  // Runs while the SDL window still exists, so listeners can let go of what they attached to it.
  ForEachListener([](WindowListener& l, UIEvent& e) { l.OnClosing(e); });
  if (sdl_window_) {
    app_context_->UnregisterWindow(sdl_window_id_);
    SDL_DestroyWindow(sdl_window_);
    // Clearing the pointer lets Open make a new window and keeps the destructor from freeing this
    // one twice.
    sdl_window_ = nullptr;
    sdl_window_id_ = 0;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  has_focus_ = false;
  state_ = WindowState::kClosed;
}

// Physical pixels, which differ from the logical size on high-DPI displays; 0 while there is no
// window.
uint32_t Window::GetActualPhysicalWidth() const {
  if (!sdl_window_) return 0;
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(sdl_window_, &w, &h);
  return static_cast<uint32_t>(std::max(w, 0));
}

uint32_t Window::GetActualPhysicalHeight() const {
  if (!sdl_window_) return 0;
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(sdl_window_, &w, &h);
  return static_cast<uint32_t>(std::max(h, 0));
}

// Takes the DPI from the ratio of pixels to points across the width: 1920 pixels over 1280 points
// gives 1.5 times kBaseDpi. Without a window or a usable width it falls back to kBaseDpi.
// Listeners hear of it only if the value changed and notify is set.
void Window::UpdateDpi(bool notify) {
  uint32_t dpi = kBaseDpi;
  if (sdl_window_) {
    int points_w = 0, points_h = 0, pixels_w = 0, pixels_h = 0;
    SDL_GetWindowSize(sdl_window_, &points_w, &points_h);
    SDL_GetWindowSizeInPixels(sdl_window_, &pixels_w, &pixels_h);
    if (points_w > 0 && pixels_w > 0)
      dpi = static_cast<uint32_t>(std::lround(static_cast<double>(kBaseDpi) * pixels_w / points_w));
  }
  if (dpi == dpi_) return;
  dpi_ = dpi;
  if (notify) ForEachListener([](WindowListener& l, UIEvent& e) { l.OnDpiChanged(e); });
}

// Minimized wins over fullscreen, and fullscreen over maximized. Without a window the state is
// left alone, so kClosed stays.
void Window::UpdateState() {
  if (!sdl_window_) return;
  uint32_t flags = SDL_GetWindowFlags(sdl_window_);
  if (flags & SDL_WINDOW_MINIMIZED)
    state_ = WindowState::kMinimized;
  else if (fullscreen_)
    state_ = WindowState::kFullscreen;
  else if (flags & SDL_WINDOW_MAXIMIZED)
    state_ = WindowState::kMaximized;
  else
    state_ = WindowState::kOpen;
}

static MouseButton ToMouseButton(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return MouseButton::kLeft;
    case SDL_BUTTON_RIGHT:
      return MouseButton::kRight;
    case SDL_BUTTON_MIDDLE:
      return MouseButton::kMiddle;
    case SDL_BUTTON_X1:
      return MouseButton::kX1;
    case SDL_BUTTON_X2:
      return MouseButton::kX2;
    default:
      return MouseButton::kNone;
  }
}

// Mouse positions arrive in points; listeners get physical pixels.
static void ScaleToPixels(SDL_Window* window, int x, int y, MouseEvent& out) {
  int pw = 0, ph = 0, ww = 0, wh = 0;
  SDL_GetWindowSizeInPixels(window, &pw, &ph);
  SDL_GetWindowSize(window, &ww, &wh);
  // Multiplied in 64 bits so the product cannot overflow: x 100 in a window 1280 points and 2560
  // pixels wide gives 200. A window of zero width passes the value through.
  out.x = ww > 0 ? static_cast<int32_t>(int64_t{x} * pw / ww) : x;
  out.y = wh > 0 ? static_cast<int32_t>(int64_t{y} * ph / wh) : y;
}

void Window::HandleEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          RequestClose();
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          // The DPI and state are updated before OnResize, so listeners lay out with current
          // values.
          UpdateDpi(true);
          UpdateState();
          ForEachListener([](WindowListener& l, UIEvent& e) { l.OnResize(e); });
          break;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
          UpdateDpi(true);
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
          UpdateState();
          break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_HIDDEN:
          ForEachListener([](WindowListener& l, UIEvent& e) { l.OnShownChanged(e); });
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          // Open may already have recorded the focus; the check keeps the queued SDL event from
          // announcing it again.
          if (!has_focus_) {
            has_focus_ = true;
            ForEachListener([](WindowListener& l, UIEvent& e) { l.OnFocusGained(e); });
          }
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          if (has_focus_) {
            has_focus_ = false;
            ForEachListener([](WindowListener& l, UIEvent& e) { l.OnFocusLost(e); });
          }
          break;
        case SDL_WINDOWEVENT_LEAVE: {
          MouseEvent e;
          DispatchInput(e, [](WindowInputListener& l, MouseEvent& ev) {
            l.OnMouseLeave(ev);
            return false;
          });
          break;
        }
        default:
          break;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      KeyEvent e;
      // The layout-dependent key code, the same kind that KeyCodeFromName gives, so binds can
      // compare the two directly.
      e.key_code = event.key.keysym.sym;
      e.down = event.type == SDL_KEYDOWN;
      e.repeat = event.key.repeat != 0;
      e.shift = (event.key.keysym.mod & KMOD_SHIFT) != 0;
      e.ctrl = (event.key.keysym.mod & KMOD_CTRL) != 0;
      e.alt = (event.key.keysym.mod & KMOD_ALT) != 0;
      // Here the listener's own return value can also end the dispatch.
      DispatchInput(e, [](WindowInputListener& l, KeyEvent& ev) { return l.OnKey(ev); });
      break;
    }
    case SDL_TEXTINPUT: {
      TextEvent e;
      e.text = event.text.text;
      DispatchInput(e, [](WindowInputListener& l, TextEvent& ev) {
        l.OnText(ev);
        return false;
      });
      break;
    }
    case SDL_MOUSEMOTION: {
      MouseEvent e;
      ScaleToPixels(sdl_window_, event.motion.x, event.motion.y, e);
      DispatchInput(e, [](WindowInputListener& l, MouseEvent& ev) {
        l.OnMouseMove(ev);
        return false;
      });
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      MouseEvent e;
      ScaleToPixels(sdl_window_, event.button.x, event.button.y, e);
      e.button = ToMouseButton(event.button.button);
      bool down = event.type == SDL_MOUSEBUTTONDOWN;
      DispatchInput(e, [down](WindowInputListener& l, MouseEvent& ev) {
        down ? l.OnMouseDown(ev) : l.OnMouseUp(ev);
        return false;
      });
      break;
    }
    case SDL_MOUSEWHEEL: {
      MouseEvent e;
      e.wheel_x = event.wheel.preciseX;
      e.wheel_y = event.wheel.preciseY;
      int x = 0, y = 0;
      // The position is asked for separately, in points like the other mouse events, and scaled
      // the same way.
      SDL_GetMouseState(&x, &y);
      ScaleToPixels(sdl_window_, x, y, e);
      DispatchInput(e, [](WindowInputListener& l, MouseEvent& ev) {
        l.OnMouseWheel(ev);
        return false;
      });
      break;
    }
    default:
      break;
  }
}

}  // namespace duv::ui
