// Input: the guest's controllers on SDL2 game controllers and the keyboard,
// and what the host and the UI need of them.
//
//   [SECTION] Guest records        the guest's input records, big-endian
//   [SECTION] The input system     IInputSystem: guest reads, UI reads, gates
//   [SECTION] Devices              drivers that feed the input system
//   [SECTION] Process-wide         primary press window, controller kind changes
//   [SECTION] Keyboard and mouse   the tap gate, system shortcuts
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/byte_order.h"

namespace duv::ui {
class Window;
}

namespace duv::input {

class OptionWatch;

// [SECTION] Guest records
// A field in the guest's byte order, as the translated code reads it.
template <typename T>
struct BigEndian {
  T raw;
  T get() const { return platform::ByteSwap(raw); }
  void set(T value) { raw = platform::ByteSwap(value); }
};

struct InputGamepad {
  BigEndian<uint16_t> buttons;
  uint8_t left_trigger;
  uint8_t right_trigger;
  BigEndian<int16_t> thumb_lx;
  BigEndian<int16_t> thumb_ly;
  BigEndian<int16_t> thumb_rx;
  BigEndian<int16_t> thumb_ry;
};
static_assert(sizeof(InputGamepad) == 12);

struct InputState {
  BigEndian<uint32_t> packet_number;  // changes whenever the gamepad part does
  InputGamepad gamepad;
};
static_assert(sizeof(InputState) == 16);

struct InputVibration {
  BigEndian<uint16_t> left_motor_speed;
  BigEndian<uint16_t> right_motor_speed;
};
static_assert(sizeof(InputVibration) == 4);

struct InputCapabilities {
  uint8_t type;      // 1: gamepad
  uint8_t sub_type;  // the device's kind
  BigEndian<uint16_t> flags;
  InputGamepad gamepad;  // the controls the device has
  InputVibration vibration;
};
static_assert(sizeof(InputCapabilities) == 20);

// Gamepad button bits.
enum : uint16_t {
  kButtonDpadUp = 0x0001,
  kButtonDpadDown = 0x0002,
  kButtonDpadLeft = 0x0004,
  kButtonDpadRight = 0x0008,
  kButtonStart = 0x0010,
  kButtonBack = 0x0020,
  kButtonLeftThumb = 0x0040,
  kButtonRightThumb = 0x0080,
  kButtonLeftShoulder = 0x0100,
  kButtonRightShoulder = 0x0200,
  kButtonGuide = 0x0400,
  kButtonA = 0x1000,
  kButtonB = 0x2000,
  kButtonX = 0x4000,
  kButtonY = 0x8000,
};

// Device kinds (capability sub-types).
enum : uint8_t {
  kSubTypeGamepad = 1,
  kSubTypeGuitar = 6,
  kSubTypeDrumKit = 8,
};

// Statuses (0 = success, the console's error numbers otherwise).
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kDeviceNotConnected = 0x48F;
constexpr uint32_t kBadArguments = 0xA0;

constexpr uint32_t kMaxUsers = 4;

// Applied to each state the guest reads, after the gates; may change it.
using HostInputFilter = std::function<void(uint32_t user_index, InputState& state)>;
// Whether the game may receive input now (for example: the window has focus).
using ActiveCallback = std::function<bool()>;

// [SECTION] Devices
// One controller as a driver reads it, in host order.
struct DeviceReading {
  uint64_t device_id = 0;  // unique within the process, never reused
  uint8_t sub_type = kSubTypeGamepad;
  uint16_t buttons = 0;
  uint8_t left_trigger = 0;
  uint8_t right_trigger = 0;
  int16_t thumb_lx = 0, thumb_ly = 0, thumb_rx = 0, thumb_ry = 0;
  bool is_keyboard = false;
};

class InputDriver {
 public:
  virtual ~InputDriver() = default;
  // Appends a reading for each connected device. Called under the input
  // system's lock, from whichever thread reads input.
  virtual void Poll(std::vector<DeviceReading>& out) = 0;
  virtual void SetVibration(uint64_t /*device_id*/, uint16_t /*left*/, uint16_t /*right*/) {}
  virtual void AttachWindow(ui::Window* /*window*/) {}
};

// The SDL2 game-controller driver; null when SDL's controller subsystem
// cannot start.
std::unique_ptr<InputDriver> CreateSdlControllerDriver();
// The keyboard as a controller: the `keybind_<control>` keys of the window
// it is attached to.
std::unique_ptr<InputDriver> CreateKeyboardDriver();

// [SECTION] The input system
class IInputSystem {
 public:
  virtual ~IInputSystem() = default;

  // Key events of the window feed the keyboard's controller.
  virtual void AttachWindow(ui::Window* window) = 0;
  virtual void SetActiveCallback(ActiveCallback callback) = 0;
  // While at least one blocker is added, the guest reads neutral states.
  virtual void AddUIInputBlocker() = 0;
  virtual void RemoveUIInputBlocker() = 0;
  virtual void SetHostInputFilter(HostInputFilter filter) = 0;

  // The guest's reads: gated by the active callback and the UI blockers, then
  // filtered.
  virtual uint32_t GetCapabilities(uint32_t user_index, InputCapabilities& out) = 0;
  virtual uint32_t GetState(uint32_t user_index, InputState& out) = 0;
  virtual uint32_t SetState(uint32_t user_index, const InputVibration& vibration) = 0;
  // The host's and the UI's read of the same controller: no gate, no filter.
  virtual uint32_t GetStateForUI(uint32_t user_index, InputState& out) = 0;
};

class InputSystem final : public IInputSystem {
 public:
  explicit InputSystem(std::vector<std::unique_ptr<InputDriver>> drivers);
  ~InputSystem() override;

  void AttachWindow(ui::Window* window) override;
  void SetActiveCallback(ActiveCallback callback) override;
  void AddUIInputBlocker() override;
  void RemoveUIInputBlocker() override;
  void SetHostInputFilter(HostInputFilter filter) override;
  uint32_t GetCapabilities(uint32_t user_index, InputCapabilities& out) override;
  uint32_t GetState(uint32_t user_index, InputState& out) override;
  uint32_t SetState(uint32_t user_index, const InputVibration& vibration) override;
  uint32_t GetStateForUI(uint32_t user_index, InputState& out) override;

  // Process-wide calls reach the system that was made last.
  void SetPrimaryPressWindow(bool open);
  bool TakeDeviceKindChange(uint32_t user_index);

 private:
  struct Slot {
    uint64_t device_id = 0;  // 0: no controller
    DeviceReading reading;
    uint16_t previous_buttons = 0;        // at the previous poll
    uint16_t guest_previous_buttons = 0;  // at the guest's previous read
    uint8_t noted_sub_type = 0;           // the kind last made known for this slot
    bool kind_change_pending = false;
    uint32_t packet_number = 0;
    InputGamepad last_reported{};
  };
  void PollLocked();
  void TakePrimaryPressLocked();
  static void NoteKind(Slot& slot);
  uint32_t ReadLocked(uint32_t user_index, InputState& out, bool for_guest);
  uint16_t TapPulseLocked(const DeviceReading& reading, uint16_t previous_buttons);
  struct TapMasks {
    uint16_t sources = 0;
    uint16_t target = 0;
  };

  std::mutex mutex_;
  std::vector<std::unique_ptr<InputDriver>> drivers_;
  std::unique_ptr<OptionWatch> tap_watch_;  // the tap settings, parsed on change
  TapMasks keyboard_taps_;
  TapMasks controller_taps_;
  Slot slots_[kMaxUsers];
  std::vector<DeviceReading> readings_;
  ActiveCallback active_;
  HostInputFilter filter_;
  std::atomic<int32_t> ui_blockers_{0};
  bool primary_press_window_ = false;
  bool primary_press_taken_ = false;
  // Buttons each device held when the press window opened: not a press.
  std::vector<std::pair<uint64_t, uint16_t>> press_window_held_;
};

// The runtime's default: SDL2 controllers and the keyboard when
// `use_host_devices`, else no devices.
std::unique_ptr<IInputSystem> CreateDefaultInputSystem(bool use_host_devices);

// [SECTION] Process-wide
// While open, the first controller to press a button becomes user 0 (the
// controller that was user 0 takes its place); buttons held when it opens do
// not count until released. Later presses move nothing until it opens again.
void SetPrimaryPressWindow(bool open);
// True once per change: the controller now playing as `user_index` is of
// another kind than the one the slot had when it connected.
bool TakeDeviceKindChange(uint32_t user_index);

// [SECTION] Keyboard and mouse
namespace mnk {
// Asked whether a tapped fret may strum (`mnk_tap_target`,
// `gamepad_tap_target`); none: taps never strum.
void SetTapGate(bool (*gate)());
bool TapGateOpen();
// Gives back any system keys the keyboard play held; before a hard exit.
void ReleaseSystemShortcuts();
}  // namespace mnk

// The control names of the `keybind_`, `*_tap_sources` and `*_tap_target`
// settings ("a", "lb", "dpad_down", "lstick_up", ...): a button bit, or 0.
uint16_t ButtonFromControlName(std::string_view name);

}  // namespace duv::input
