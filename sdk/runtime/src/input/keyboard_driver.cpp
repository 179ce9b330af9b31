/*
 * Turns the window's key events into the reading of one virtual controller. OnKey and OnFocusLost
 * keep a list of held keys under a mutex; Poll copies that list and matches it against bindings
 * built from the keybind options. The bindings are rebuilt inside Poll when an option has changed.
 * The driver listens to one window at a time, and Detach ends that on a new attach, on closing and
 * on destruction.
 */
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controls.h"
#include "duv/cvar.h"
#include "duv/input.h"
#include "duv/key_binds.h"
#include "duv/window.h"
#include "option_watch.h"

namespace duv::input {
namespace {

// Far from the controller driver's ids, which count up from 1.
constexpr uint64_t kKeyboardDeviceId = uint64_t{1} << 62;

class KeyboardDriver final : public InputDriver,
                             public ui::WindowInputListener,
                             public ui::WindowListener {
 public:
  KeyboardDriver() {
    // All these options share one stale flag, so a change to any of them rebuilds the whole set.
    for (std::string_view control : kKeyboardControls)
      watch_.Watch(OptionName(control));
    watch_.Watch("gamepad_subtype");
  }
  ~KeyboardDriver() override { Detach(); }

  // Passing null only detaches.
  void AttachWindow(ui::Window* window) override {
    Detach();
    window_ = window;
    if (!window_) return;
    window_lifetime_ = window_->lifetime();
    window_->AddInputListener(this, 0);
    window_->AddListener(this);
  }

  void Poll(std::vector<DeviceReading>& out) override {
    std::vector<int32_t> held;
    {
      // The lock covers just the copy, so parsing options and matching keys do not hold up OnKey.
      std::lock_guard lock(mutex_);
      if (!connected_) return;
      held = held_keys_;
    }
    if (watch_.TakeStale()) Rebuild();
    DeviceReading r;
    r.device_id = kKeyboardDeviceId;
    r.is_keyboard = true;
    r.sub_type = sub_type_;
    // Bindings follow the order of kKeyboardControls, and a later one overwrites an axis. With
    // lstick_left and lstick_right both held, right wins; buttons are combined instead.
    for (const Binding& binding : bindings_) {
      bool down = std::any_of(binding.keys.begin(), binding.keys.end(), [&](int32_t key) {
        return std::find(held.begin(), held.end(), key) != held.end();
      });
      if (!down) continue;
      const Control& control = *binding.control;
      r.buttons |= control.button;
      // Both ends have the same size, 32767 and -32767. Button rows have direction 0 and compute
      // the negative value too, but kNone discards it.
      int16_t value = control.direction > 0 ? INT16_MAX : -INT16_MAX;
      switch (control.axis) {
        case Axis::kLeftX:
          r.thumb_lx = value;
          break;
        case Axis::kLeftY:
          r.thumb_ly = value;
          break;
        case Axis::kRightX:
          r.thumb_rx = value;
          break;
        case Axis::kRightY:
          r.thumb_ry = value;
          break;
        case Axis::kNone:
          break;
      }
    }
    out.push_back(r);
  }

  bool OnKey(ui::KeyEvent& event) override {
    std::lock_guard lock(mutex_);
    auto it = std::find(held_keys_.begin(), held_keys_.end(), event.key_code);
    if (event.down) {
      // A repeated key-down must not add the key twice, because the release erases a single entry.
      if (it == held_keys_.end()) held_keys_.push_back(event.key_code);
      // The keyboard joins as a controller with its first press, so it
      // does not take user 0 from a controller that is there at start.
      connected_ = true;
    } else if (it != held_keys_.end()) {
      held_keys_.erase(it);
    }
    return false;
  }

  // Keys released while another window had focus never come back up.
  void OnFocusLost(ui::UIEvent&) override {
    std::lock_guard lock(mutex_);
    held_keys_.clear();
  }
  void OnClosing(ui::UIEvent&) override { Detach(); }

 private:
  struct Binding {
    const Control* control;
    std::vector<int32_t> keys;
  };

  static std::string OptionName(std::string_view control) {
    return "keybind_" + std::string(control);
  }

  // Called under the input system's lock, like Poll.
  void Rebuild() {
    bindings_.clear();
    for (std::string_view name : kKeyboardControls) {
      const Control* control = FindControl(name);
      // A control without any parsed key gets no binding, so Poll does not look at it.
      auto keys = ui::ParseKeyList(cvar::Query<std::string>(OptionName(name)));
      if (control && !keys.empty()) bindings_.push_back({control, std::move(keys)});
    }
    auto sub_type = static_cast<uint8_t>(cvar::Query<int32_t>("gamepad_subtype"));
    // Zero means the default kind. The cast keeps the low 8 bits, so an option value of 256 also
    // ends up here as 0.
    sub_type_ = sub_type ? sub_type : uint8_t{kSubTypeGamepad};
  }

  void Detach() {
    if (!window_) return;
    // Once the window is gone its pointer must not be used, not even to remove the listeners.
    if (window_lifetime_.expired()) {
      window_ = nullptr;
      return;
    }
    window_->RemoveInputListener(this);
    window_->RemoveListener(this);
    window_ = nullptr;
  }

  ui::Window* window_ = nullptr;
  // Watches the window's lifetime without extending it.
  std::weak_ptr<const void> window_lifetime_;
  // Guards held_keys_ and connected_, which the window's events change and Poll reads.
  std::mutex mutex_;
  std::vector<int32_t> held_keys_;
  bool connected_ = false;
  OptionWatch watch_;
  std::vector<Binding> bindings_;
  uint8_t sub_type_ = kSubTypeGamepad;
};

}  // namespace

std::unique_ptr<InputDriver> CreateKeyboardDriver() {
  return std::make_unique<KeyboardDriver>();
}

}  // namespace duv::input
