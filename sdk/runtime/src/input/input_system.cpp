/*
 * Merges the readings of the input drivers into a fixed set of user slots and answers the game's
 * and the UI's controller calls from them. A read polls the drivers, matches readings to slots by
 * device id, and then converts the chosen slot's reading to the guest's layout; the game's reads
 * also pass through taps, the UI blockers and the filter. Slot state is guarded by the system's
 * own mutex, which the methods ending in Locked expect to be held. The free functions reach the
 * current system through g_current under a second mutex, taken before the system's own.
 */
#include <algorithm>
#include <cstring>
#include <utility>

#include "controls.h"
#include "duv/cvar.h"
#include "duv/input.h"
#include "option_watch.h"

namespace duv::input {
namespace {

std::mutex g_current_mutex;
// Guarded by g_current_mutex. The free functions keep that mutex for the whole call, so the
// destructor waits for them before the system goes away.
InputSystem* g_current = nullptr;  // the system the process-wide calls reach
std::atomic<bool (*)()> g_tap_gate{nullptr};

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

void ToGuest(const DeviceReading& reading, InputGamepad& out) {
  out.buttons.set(reading.buttons);
  out.left_trigger = reading.left_trigger;
  out.right_trigger = reading.right_trigger;
  out.thumb_lx.set(reading.thumb_lx);
  out.thumb_ly.set(reading.thumb_ly);
  out.thumb_rx.set(reading.thumb_rx);
  out.thumb_ry.set(reading.thumb_ry);
}

}  // namespace

// Ignores case and surrounding blanks in the given name. Only that side is lowered, so the names
// in kControls must be lower case. Returns null for an unknown name.
const Control* FindControl(std::string_view name) {
  name = Trim(name);
  for (const Control& control : kControls) {
    // Equal sizes are needed before the comparison below, which reads as many characters from the
    // table's name as the given one has.
    if (control.name.size() != name.size()) continue;
    if (std::equal(name.begin(), name.end(), control.name.begin(),
                   [](char a, char b) { return Lower(a) == b; }))
      return &control;
  }
  return nullptr;
}

// Unknown names and stick directions add no bits. " LB, rb,foo" gives 0x0100 | 0x0200 = 0x0300.
uint16_t ButtonMaskFromList(std::string_view text) {
  uint16_t mask = 0;
  while (!text.empty()) {
    size_t comma = text.find(',');
    if (const Control* control = FindControl(text.substr(0, comma))) mask |= control->button;
    // Must come before the remove_prefix: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return mask;
}

uint16_t ButtonFromControlName(std::string_view name) {
  const Control* control = FindControl(name);
  return control ? control->button : 0;
}

InputSystem::InputSystem(std::vector<std::unique_ptr<InputDriver>> drivers)
    : drivers_(std::move(drivers)),
      tap_watch_(std::make_unique<OptionWatch>(std::initializer_list<std::string_view>{
          "mnk_tap_sources", "mnk_tap_target", "gamepad_tap_sources", "gamepad_tap_target"})) {
  // A driver factory may return null, as the SDL one does when SDL does not start; the loops over
  // drivers_ do not test for it.
  std::erase(drivers_, nullptr);
  std::lock_guard lock(g_current_mutex);
  g_current = this;
}

InputSystem::~InputSystem() {
  std::lock_guard lock(g_current_mutex);
  // A system created later may have taken over g_current, and must then stay registered.
  if (g_current == this) g_current = nullptr;
}

void InputSystem::AttachWindow(ui::Window* window) {
  std::lock_guard lock(mutex_);
  for (auto& driver : drivers_)
    driver->AttachWindow(window);
}

void InputSystem::SetActiveCallback(ActiveCallback callback) {
  std::lock_guard lock(mutex_);
  active_ = std::move(callback);
}

void InputSystem::AddUIInputBlocker() {
  ui_blockers_.fetch_add(1);
}

void InputSystem::RemoveUIInputBlocker() {
  // An unbalanced remove must not leave a negative count that a later add
  // would cancel.
  int32_t count = ui_blockers_.load();
  // A failed exchange reloads count, so the test against zero is made again on the fresh value.
  while (count > 0 && !ui_blockers_.compare_exchange_weak(count, count - 1)) {
  }
}

void InputSystem::SetHostInputFilter(HostInputFilter filter) {
  std::lock_guard lock(mutex_);
  filter_ = std::move(filter);
}

// Raises the pending flag when the slot's device kind differs from the one last noted.
// TakeDeviceKindChange reads the flag and clears it.
void InputSystem::NoteKind(Slot& slot) {
  if (slot.reading.sub_type == slot.noted_sub_type) return;
  slot.noted_sub_type = slot.reading.sub_type;
  slot.kind_change_pending = true;
}

// Brings slots_ up to date with the drivers. Departed devices are cleared before new ones are
// placed, so a slot freed in this poll can be filled in the same poll. A device id of 0 marks a
// free slot, so drivers must report ids other than 0.
void InputSystem::PollLocked() {
  readings_.clear();
  for (auto& driver : drivers_)
    driver->Poll(readings_);

  // Controllers that went away free their slot.
  for (Slot& slot : slots_) {
    if (!slot.device_id) continue;
    bool present = std::any_of(readings_.begin(), readings_.end(), [&](const DeviceReading& r) {
      return r.device_id == slot.device_id;
    });
    if (!present) slot = Slot{};
  }

  for (const DeviceReading& reading : readings_) {
    auto it = std::find_if(std::begin(slots_), std::end(slots_),
                           [&](const Slot& s) { return s.device_id == reading.device_id; });
    if (it != std::end(slots_)) {
      // Kept for the edge test in TakePrimaryPressLocked. It moves on with every poll, whoever
      // caused it, which is why the guest's taps have their own previous value.
      it->previous_buttons = it->reading.buttons;
      it->reading = reading;
      NoteKind(*it);
      continue;
    }
    // A new controller takes the lowest free slot, as on the console; the
    // game learns its kind as it connects.
    it = std::find_if(std::begin(slots_), std::end(slots_),
                      [](const Slot& s) { return !s.device_id; });
    // With no free slot the reading is dropped; the next poll tries the device again.
    if (it == std::end(slots_)) continue;
    *it = Slot{};
    it->device_id = reading.device_id;
    it->reading = reading;
    // Buttons already down as the controller connects do not count as a fresh press.
    it->previous_buttons = reading.buttons;
    it->noted_sub_type = reading.sub_type;
    if (primary_press_window_) press_window_held_.push_back({reading.device_id, reading.buttons});
  }

  if (primary_press_window_) TakePrimaryPressLocked();
}

// While the window is open, makes the controller with the first new button press user 0. Slots are
// checked in order, so with two presses in one poll the lower slot wins.
void InputSystem::TakePrimaryPressLocked() {
  if (primary_press_taken_) return;
  for (uint32_t i = 0; i < kMaxUsers; ++i) {
    Slot& slot = slots_[i];
    if (!slot.device_id) continue;
    uint16_t ignored = 0;
    auto held = std::find_if(press_window_held_.begin(), press_window_held_.end(),
                             [&](const auto& e) { return e.first == slot.device_id; });
    if (held != press_window_held_.end()) {
      ignored = held->second;
      // Releasing a button held at the opening makes its next press count.
      held->second &= slot.reading.buttons;
    }
    // Down now, up at the last poll, and not held over from the opening. With 0x1010 now, 0x0010
    // before and nothing ignored, pressed is 0x1000.
    uint16_t pressed = slot.reading.buttons & ~slot.previous_buttons & ~ignored;
    if (!pressed) continue;
    // Only the first press counts until the window opens again.
    primary_press_taken_ = true;
    if (i == 0) return;
    // The pressing controller becomes user 0 and user 0's takes its slot.
    // A slot keeps what the game knows of it (its kind, its packet count);
    // the controllers move.
    Slot& first = slots_[0];
    // With no controller at user 0 there is nothing to swap, so the whole slot moves, packet count
    // included, and its old place becomes free.
    if (!first.device_id) {
      first = slot;
      slot = Slot{};
      return;
    }
    std::swap(first.device_id, slot.device_id);
    std::swap(first.reading, slot.reading);
    std::swap(first.previous_buttons, slot.previous_buttons);
    // After the swap each slot compares its new controller with the kind it had noted, so a change
    // is flagged only where the kinds differ.
    NoteKind(first);
    NoteKind(slot);
    return;
  }
}

// Taps: a source fret pressed while the gate is open also presses the
// target control for that one read, so the game sees a strum.
uint16_t InputSystem::TapPulseLocked(const DeviceReading& reading, uint16_t previous_buttons) {
  // The flag is cleared before the options are read, so a change that comes in during the rebuild
  // marks the masks stale again.
  if (tap_watch_->TakeStale()) {
    keyboard_taps_ = {ButtonMaskFromList(cvar::Query<std::string>("mnk_tap_sources")),
                      ButtonMaskFromList(cvar::Query<std::string>("mnk_tap_target"))};
    controller_taps_ = {ButtonMaskFromList(cvar::Query<std::string>("gamepad_tap_sources")),
                        ButtonMaskFromList(cvar::Query<std::string>("gamepad_tap_target"))};
  }
  const TapMasks& taps = reading.is_keyboard ? keyboard_taps_ : controller_taps_;
  if (!taps.target) return 0;
  // With sources 0x3000, 0x2000 held before and 0x3000 now, only 0x1000 is left, which is enough
  // for a pulse. A source that stays down gives no second one.
  uint16_t tapped = reading.buttons & ~previous_buttons & taps.sources;
  if (!tapped || !mnk::TapGateOpen()) return 0;
  return taps.target;
}

// Fills out for one user and returns a status. out is zeroed first, so it is neutral on the error
// returns too. The callbacks active_ and filter_ run with mutex_ held.
uint32_t InputSystem::ReadLocked(uint32_t user_index, InputState& out, bool for_guest) {
  std::memset(&out, 0, sizeof(out));
  if (user_index >= kMaxUsers) return kBadArguments;
  PollLocked();
  Slot& slot = slots_[user_index];
  if (!slot.device_id) return kDeviceNotConnected;

  // A copy, so that neither the tap pulse nor the neutral reading below gets into the slot.
  DeviceReading reading = slot.reading;
  if (for_guest) {
    // Taps are edges between the guest's own reads, so the host's and the
    // UI's reads in between do not eat them.
    uint16_t pulse = TapPulseLocked(reading, slot.guest_previous_buttons);
    // Updated even while input is blocked or inactive, so a fret pressed then does not fire a tap
    // later.
    slot.guest_previous_buttons = reading.buttons;
    reading.buttons |= pulse;
    bool active = !active_ || active_();
    if (!active || ui_blockers_.load() > 0) {
      // Connected but neutral: the game must not think the pad went away.
      reading = DeviceReading{};
    }
  }
  ToGuest(reading, out.gamepad);
  if (for_guest && filter_) filter_(user_index, out);
  // Compared after the filter, so the packet number moves when the reported gamepad changes, for
  // whatever reason, and stays when it is the same.
  if (std::memcmp(&out.gamepad, &slot.last_reported, sizeof(InputGamepad)) != 0) {
    ++slot.packet_number;
    slot.last_reported = out.gamepad;
  }
  out.packet_number.set(slot.packet_number);
  return kSuccess;
}

uint32_t InputSystem::GetState(uint32_t user_index, InputState& out) {
  std::lock_guard lock(mutex_);
  return ReadLocked(user_index, out, true);
}

uint32_t InputSystem::GetStateForUI(uint32_t user_index, InputState& out) {
  std::lock_guard lock(mutex_);
  return ReadLocked(user_index, out, false);
}

// Apart from the sub type the values are fixed and do not depend on the device. The thumb value
// -64 is 0xFFC0 as 16 bits.
uint32_t InputSystem::GetCapabilities(uint32_t user_index, InputCapabilities& out) {
  std::memset(&out, 0, sizeof(out));
  if (user_index >= kMaxUsers) return kBadArguments;
  std::lock_guard lock(mutex_);
  PollLocked();
  const Slot& slot = slots_[user_index];
  if (!slot.device_id) return kDeviceNotConnected;
  out.type = 1;
  out.sub_type = slot.reading.sub_type;
  out.gamepad.buttons.set(0xF7FF);
  out.gamepad.left_trigger = out.gamepad.right_trigger = 0xFF;
  for (auto* thumb :
       {&out.gamepad.thumb_lx, &out.gamepad.thumb_ly, &out.gamepad.thumb_rx, &out.gamepad.thumb_ry})
    thumb->set(-64);
  out.vibration.left_motor_speed.set(0xFFFF);
  out.vibration.right_motor_speed.set(0xFFFF);
  return kSuccess;
}

uint32_t InputSystem::SetState(uint32_t user_index, const InputVibration& vibration) {
  if (user_index >= kMaxUsers) return kBadArguments;
  std::lock_guard lock(mutex_);
  const Slot& slot = slots_[user_index];
  if (!slot.device_id) return kDeviceNotConnected;
  // Every driver gets the call; the device id tells it whether the controller is its own. There is
  // no poll here, so the slot is as the last poll left it.
  for (auto& driver : drivers_)
    driver->SetVibration(slot.device_id, vibration.left_motor_speed.get(),
                         vibration.right_motor_speed.get());
  return kSuccess;
}

void InputSystem::SetPrimaryPressWindow(bool open) {
  std::lock_guard lock(mutex_);
  // Opening a window that is already open changes nothing: a press already taken stays taken.
  if (open == primary_press_window_) return;
  primary_press_window_ = open;
  primary_press_taken_ = false;
  press_window_held_.clear();
  if (open) {
    PollLocked();
    for (const Slot& slot : slots_)
      if (slot.device_id) press_window_held_.push_back({slot.device_id, slot.reading.buttons});
  }
}

// Reads and clears in one step, so a change is reported once. Connecting alone does not raise it,
// since the kind is noted as the slot is filled.
bool InputSystem::TakeDeviceKindChange(uint32_t user_index) {
  if (user_index >= kMaxUsers) return false;
  std::lock_guard lock(mutex_);
  return std::exchange(slots_[user_index].kind_change_pending, false);
}

std::unique_ptr<IInputSystem> CreateDefaultInputSystem(bool use_host_devices) {
  std::vector<std::unique_ptr<InputDriver>> drivers;
  if (use_host_devices) {
    // Drivers are polled in this order, so when both bring a new device in the same poll, the
    // controller gets the lower slot.
    drivers.push_back(CreateSdlControllerDriver());
    drivers.push_back(CreateKeyboardDriver());
  }
  return std::make_unique<InputSystem>(std::move(drivers));
}

void SetPrimaryPressWindow(bool open) {
  std::lock_guard lock(g_current_mutex);
  if (g_current) g_current->SetPrimaryPressWindow(open);
}

bool TakeDeviceKindChange(uint32_t user_index) {
  std::lock_guard lock(g_current_mutex);
  return g_current && g_current->TakeDeviceKindChange(user_index);
}

namespace mnk {

void SetTapGate(bool (*gate)()) {
  g_tap_gate.store(gate);
}

bool TapGateOpen() {
  // Loaded once, so the pointer tested is the pointer called even if SetTapGate runs in between. A
  // null gate counts as closed.
  auto gate = g_tap_gate.load();
  return gate && gate();
}

void ReleaseSystemShortcuts() {
  // The keyboard play here never takes system keys away from the desktop
  // (no keyboard grab), so there is nothing to give back.
}

}  // namespace mnk
}  // namespace duv::input
