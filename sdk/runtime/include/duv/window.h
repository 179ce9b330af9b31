// The game window on SDL2 and the listeners that receive its events.
//
//   WindowState, window and input events
//   WindowListener       the window's life, size, DPI and focus, in this order
//   WindowInputListener  keys, text, mouse, in this order
//   Window               title, full screen, monitor, logical size, DPI,
//                        presenter, close request, the native handle
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "duv/app_context.h"

struct SDL_Window;
union SDL_Event;

namespace duv::ui {

class Presenter;  // the GPU plug-in's; opaque here
class Window;

// [SECTION] States and events
enum class WindowState : uint32_t {
  kNotOpened = 0,
  // The open states: 1 to 4.
  kOpen = 1,
  kMaximized = 2,
  kMinimized = 3,
  kFullscreen = 4,
  kClosing = 5,
  kClosed = 6,
};
constexpr bool IsOpenState(WindowState state) {
  return state >= WindowState::kOpen && state <= WindowState::kFullscreen;
}

struct UIEvent {
  Window* window = nullptr;
};

struct KeyEvent : UIEvent {
  int32_t key_code = 0;  // SDL key code
  bool down = true;
  bool repeat = false;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool handled = false;
};

struct TextEvent : UIEvent {
  std::string text;  // UTF-8
  bool handled = false;
};

enum class MouseButton : uint8_t { kNone, kLeft, kRight, kMiddle, kX1, kX2 };

struct MouseEvent : UIEvent {
  int32_t x = 0;  // physical pixels in the client area
  int32_t y = 0;
  MouseButton button = MouseButton::kNone;
  float wheel_x = 0.0f;  // notches
  float wheel_y = 0.0f;
  bool handled = false;
};

// [SECTION] Listeners (called on the UI thread; the slot order is fixed)
class WindowListener {
 public:
  virtual ~WindowListener() = default;
  virtual void OnOpened(UIEvent&) {}
  // The window is closing (it was asked and every listener allowed it).
  virtual void OnClosing(UIEvent&) {}
  // A close was asked for; false keeps the window open.
  virtual bool OnCloseQuery(UIEvent&) { return true; }
  virtual void OnMonitorChanged(UIEvent&) {}
  virtual void OnFullscreenChanged(UIEvent&) {}
  virtual void OnDpiChanged(UIEvent&) {}
  // The client size in physical pixels changed.
  virtual void OnResize(UIEvent&) {}
  virtual void OnFocusGained(UIEvent&) {}
  virtual void OnFocusLost(UIEvent&) {}
  virtual void OnShownChanged(UIEvent&) {}
};

// Input listeners are called from the highest z-order down until one marks
// the event handled.
class WindowInputListener {
 public:
  virtual ~WindowInputListener() = default;
  // Key down and up; returns whether it handled the key.
  virtual bool OnKey(KeyEvent&) { return false; }
  virtual void OnText(TextEvent&) {}
  virtual void OnMouseDown(MouseEvent&) {}
  virtual void OnMouseMove(MouseEvent&) {}
  virtual void OnMouseUp(MouseEvent&) {}
  virtual void OnMouseWheel(MouseEvent&) {}
  virtual void OnMouseLeave(MouseEvent&) {}
  virtual void OnTouch(MouseEvent&) {}
};

// [SECTION] The window
// Made, used and destroyed on the UI thread of its context.
class Window {
 public:
  static constexpr uint32_t kBaseDpi = 96;
  static constexpr uint32_t kDefaultLogicalWidth = 1280;
  static constexpr uint32_t kDefaultLogicalHeight = 720;

  // Null when the context is not an initialised SDL context.
  static std::unique_ptr<Window> Create(WindowedAppContext& app_context, std::string_view title);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowedAppContext& app_context() const { return *app_context_; }

  const std::string& title() const { return title_; }
  void SetTitle(std::string_view title);

  void AddListener(WindowListener* listener);
  void RemoveListener(WindowListener* listener);
  void AddInputListener(WindowInputListener* listener, uint32_t z_order);
  void RemoveInputListener(WindowInputListener* listener);

  // Full screen on the chosen monitor: borderless at the desktop's mode, or
  // exclusive in the mode of the option `resolution` ("WxH") when
  // `fullscreen_exclusive` is on.
  void SetFullscreen(bool fullscreen);
  bool IsFullscreen() const { return fullscreen_; }
  // Applies a change of `fullscreen_exclusive` or `resolution`.
  void RefreshFullscreen();
  // Monitors are counted from 1 (the primary); values out of range are
  // clamped to the first or the last monitor.
  void SetMonitor(int32_t monitor);
  int32_t monitor() const { return monitor_; }

  // The configured client size in 96-DPI units: the options `window_width`
  // and `window_height` when both are above 0, else 1280 x 720. Fills the
  // arguments that are 0.
  static void ResolveConfiguredLogicalSize(uint32_t& width, uint32_t& height);
  void SetDesiredLogicalSize(uint32_t width, uint32_t height);
  uint32_t desired_logical_width() const { return desired_logical_width_; }
  uint32_t desired_logical_height() const { return desired_logical_height_; }

  // Creates and shows the native window. False when it cannot be made.
  bool Open();
  // Asks the listeners, then closes when all of them allow it.
  void RequestClose();
  WindowState state() const { return state_; }
  bool IsOpen() const { return IsOpenState(state_); }

  bool HasNativeWindow() const { return sdl_window_ != nullptr; }
  bool HasFocus() const { return has_focus_; }
  // The client size in physical pixels; 0 without a native window.
  uint32_t GetActualPhysicalWidth() const;
  uint32_t GetActualPhysicalHeight() const;
  // DPI of the window's pixels: 96 times the pixels per point.
  uint32_t GetDpi() const { return dpi_; }
  uint32_t GetBaseDpi() const { return kBaseDpi; }

  // The handle the graphics layer makes its surface on: the SDL_Window*
  // (made with Vulkan support when the loader is there); null without one.
  virtual void* NativeWindowHandle() const { return sdl_window_; }
  SDL_Window* sdl_window() const { return sdl_window_; }

  Presenter* presenter() const { return presenter_; }
  void SetPresenter(Presenter* presenter) { presenter_ = presenter; }

  // Expires when the window is destroyed: listeners that outlive it check
  // it before they remove themselves.
  std::weak_ptr<const void> lifetime() const { return lifetime_; }

  // Called by the SDL context with the events of this window.
  void HandleEvent(const SDL_Event& event);

 protected:
  Window(SDLWindowedAppContext& app_context, std::string_view title);

 private:
  struct InputListenerEntry {
    WindowInputListener* listener;
    uint32_t z_order;
  };
  template <typename Fn>
  void ForEachListener(Fn&& fn);
  template <typename Event, typename Fn>
  void DispatchInput(Event& event, Fn&& fn);
  void ApplyFullscreen();
  void ApplyDesiredSize();
  int DisplayIndex() const;
  void UpdateDpi(bool notify);
  void UpdateState();
  void CloseNow();

  SDLWindowedAppContext* app_context_;
  std::string title_;
  std::vector<WindowListener*> listeners_;
  std::vector<InputListenerEntry> input_listeners_;
  SDL_Window* sdl_window_ = nullptr;
  uint32_t sdl_window_id_ = 0;
  WindowState state_ = WindowState::kNotOpened;
  bool fullscreen_ = false;
  bool has_focus_ = false;
  int32_t monitor_ = 1;
  uint32_t desired_logical_width_ = kDefaultLogicalWidth;
  uint32_t desired_logical_height_ = kDefaultLogicalHeight;
  uint32_t dpi_ = kBaseDpi;
  Presenter* presenter_ = nullptr;
  std::shared_ptr<const void> lifetime_ = std::make_shared<int>(0);
};

}  // namespace duv::ui
