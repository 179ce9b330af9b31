// Page 3, Controls: the connected controllers, the keyboard and the
// microphone as device cards; the shown device's settings in the middle
// panel (a controller's card, the keyboard-and-mouse section or the
// microphone section); its explanation and "Reset to defaults" at the right.
// Every change is saved at once.  Also the capture of keys, controller
// buttons and calibrations that the App's input routing feeds.
//
// [SECTION] Helpers
// [SECTION] Controller identity and instrument
// [SECTION] Microphone
// [SECTION] Capture and assignment
// [SECTION] Calibration rows
// [SECTION] Controller card
// [SECTION] Keyboard and mouse
// [SECTION] The page
#include <algorithm>
#include <chrono>
#include <cmath>

#include "launcher/app/app.h"
#include "launcher/app/controls_rows.h"
#include "launcher/app/errors.h"
#include "launcher/log.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {

using controls_rows::ClearRequested;
using controls_rows::SettingRow;
using controls_rows::ValueChip;
using controls_rows::ValueChipSpec;

namespace {

// [SECTION] Helpers

constexpr uint32_t kAccent = 0xff1a6aff;
constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kSecondary = 0xffd0c9c9;
constexpr uint32_t kTertiary = 0xffb2a9a9;
constexpr uint32_t kLabels = 0xff9c9393;
constexpr uint32_t kMuted = 0xff8a8080;
constexpr uint32_t kGreen = 0xff89c45b;
// Colours are packed 0xAABBGGRR, as ImGui takes them: here red is f0, green 7b and blue 6b.
constexpr uint32_t kRed = 0xff6b7bf0;
constexpr uint32_t kYellow = 0xff47c5e8;
constexpr uint32_t kCardFill = 0xed151212;
constexpr uint32_t kCardOutline = 0x14ffffff;

// These values tell which device the middle panel shows and serve as the kind of each card in the
// left column.
constexpr int kShownGamepad = 0;
constexpr int kShownKeyboard = 1;
constexpr int kShownMicrophone = 2;

// A monotonic clock in nanoseconds, so setting the system time cannot disturb the waits. The
// limits added to it below are in the same unit: 1'000'000'000 is one second.
int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// 0xRRGGBB as an opaque 0xAABBGGRR.
uint32_t OpaqueOfRgb(uint32_t rgb) {
  // Swaps the outer two bytes: 0x5bc489 puts 89 at bits 16 to 23, keeps c4 and moves 5b to the
  // lowest byte, giving 0xff89c45b, the value of kGreen.
  return 0xff000000u | ((rgb & 0xff) << 16) | (rgb & 0xff00) | ((rgb >> 16) & 0xff);
}

// The chip at a row's right end: `width` points wide, 6 in, 4 from top and
// bottom.
ImRect ChipRect(const ImRect& row, float width) {
  // `width` is used as it comes, so callers pass it already scaled, while the margins are scaled
  // here. A 44-point row leaves a chip 36 points high.
  return ImRect(row.Max.x - Scaled(6) - width, row.Min.y + Scaled(4), row.Max.x - Scaled(6),
                row.Max.y - Scaled(4));
}

// Rows are 44 points high; the sections add 6 more to y for the gap between rows.
ImRect RowRect(ImVec2 position, float width) {
  return ImRect(position, ImVec2(position.x + width, position.y + Scaled(44)));
}

// Reads ImGui's internal state for a move submitted in this frame. Code that acts on it also calls
// NavMoveRequestCancel, or ImGui would move the focus as well.
bool NavMovePending(ImGuiDir direction) {
  const ImGuiContext& g = *GImGui;
  return g.NavMoveSubmitted && g.NavMoveDir == direction;
}

// Starts SDL's audio on first need. If that fails, the next call tries again, so callers must be
// ready for a false at any time.
bool AudioRunning() {
  return SDL_WasInit(SDL_INIT_AUDIO) != 0 || SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

// A recording device a `usb_microphone_*` value names.
struct RecordingDevice {
  bool found = false;
  bool is_default = false;
  // Stays -1 for the default device and for one that was not found, so test found and is_default
  // before using it.
  int index = -1;
};

// The value "default" counts as found as soon as one recording device exists, and SDL's -1 for an
// unknown count gives not found. Other values must equal a device name exactly; of several devices
// with one name the first is taken.
RecordingDevice FindRecordingDevice(const std::string& value) {
  const int count = SDL_GetNumAudioDevices(1);
  if (value == "default") return {count > 0, true, -1};
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 1);
    if (name != nullptr && value == name) return {true, false, i};
  }
  return {};
}

// A lower limit of 1 also matters to TickMicMeter, which takes a remainder by a size computed from
// the channel count.
int ClampChannels(int channels) {
  return std::clamp(channels, 1, 8);
}

int DeviceChannels(int index) {
  SDL_AudioSpec spec{};
  // A device that cannot be queried counts as mono, so its channel chip offers no choice.
  if (SDL_GetAudioDeviceSpec(index, 1, &spec) != 0) return 1;
  return ClampChannels(spec.channels);
}

int DefaultDeviceChannels() {
  char* name = nullptr;
  SDL_AudioSpec spec{};
  if (SDL_GetDefaultAudioInfo(&name, &spec, 1) != 0) return 1;
  // SDL returns the name as an allocation the caller must free, although just the channel count is
  // wanted here.
  SDL_free(name);
  return ClampChannels(spec.channels);
}

// The language's MoreTexts entry, or the LauncherTexts one it stands for.
std::string_view MoreOr(int language, size_t more, const LauncherTexts& texts, size_t fallback) {
  // A null entry means the language has no wording of its own there, and the fallback index into
  // texts is used.
  const char* text = MoreTexts(language)[more];
  return text != nullptr ? text : texts[fallback];
}

// Game buttons of the control labels' binding codes; -1 for none.
int GameButtonOfCode(int code) {
  // The codes are the same numbers KeyboardMouseSection uses as indexes into options_.keybinds, so
  // both sides must keep one numbering. A code that gives -1 becomes a disabled row in
  // ControllerCard, as there is no button to assign.
  switch (code) {
    case 10:
      return kButtonA;
    case 11:
      return kButtonB;
    case 12:
      return kButtonX;
    case 13:
      return kButtonY;
    case 14:
      return kButtonLeftShoulder;
    case 15:
      return kButtonRightShoulder;
    case 16:
      return kButtonLeftTrigger;
    case 17:
      return kButtonRightTrigger;
    case 4:
      return kButtonLeftStick;
    case 9:
      return kButtonRightStick;
    case 22:
      return kButtonStart;
    case 23:
      return kButtonBack;
    default:
      return -1;
  }
}

// The nine readings of a controller: both sticks and triggers, and for
// tilt its accelerometer in thousandths of m/s².
Readings ReadController(SDL_GameController* pad, bool with_accelerometer) {
  // All readings start at zero, so a missing controller looks like one at rest.
  Readings r{};
  if (pad == nullptr) return r;
  // SDL numbers the sticks' axes 0 to 3 and the triggers 4 and 5. They fill the first six places
  // in that order, and the accelerometer follows at 6 to 8.
  for (int axis = 0; axis < 6; ++axis)
    r[static_cast<size_t>(axis)] =
        SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(axis));
  if (with_accelerometer && SDL_GameControllerHasSensor(pad, SDL_SENSOR_ACCEL)) {
    // SDL gives data from an enabled sensor, so it is switched on before the read. A failed read
    // leaves places 6 to 8 at zero.
    SDL_GameControllerSetSensorEnabled(pad, SDL_SENSOR_ACCEL, SDL_TRUE);
    float values[3] = {};
    if (SDL_GameControllerGetSensorData(pad, SDL_SENSOR_ACCEL, values, 3) == 0) {
      // Thousandths let the sensor share the integer readings with the axes: 9.81 m/s² becomes
      // 9810.
      for (int i = 0; i < 3; ++i)
        r[static_cast<size_t>(6 + i)] = static_cast<int>(std::lround(values[i] * 1000.0f));
    }
  }
  return r;
}

const TextStyle kHeadingStyle{kSourceSansBold, 12.0f, 0.14f};

}  // namespace

// [SECTION] Controller identity and instrument

const std::string& App::ControllerKey(SDL_JoystickID id) {
  // The key under which a controller's settings are stored: its serial number if usable, else a
  // text from its GUID. The page asks for it several times per frame, so the answer is cached by
  // instance id and the device is opened just once. A fallback key is cached too, so an id keeps
  // one key while it stays in the cache.
  if (const auto found = controls_.key_cache.find(id); found != controls_.key_cache.end())
    return found->second;
  std::string key;
  const int index = DeviceIndexOf(id);
  if (index >= 0) {
    // SDL counts the openings of a controller, so the close below undoes just this one and leaves
    // a handle held elsewhere usable.
    if (SDL_GameController* pad = SDL_GameControllerOpen(index)) {
      const char* serial = SDL_GameControllerGetSerial(pad);
      if (serial != nullptr && UsableSerial(serial)) key = serial;
      SDL_GameControllerClose(pad);
    }
  }
  if (key.empty()) key = JoystickGuidText(id);
  return controls_.key_cache.emplace(id, std::move(key)).first->second;
}

// hold_until_released is set when a controller button ends a wait. Without this test, the press
// that ended it could clear the chip that has the focus.
bool App::Clearing(const HitFlags& flags) const {
  // The button that ended a wait for an input is no clear gesture.
  return !controls_.assignment.hold_until_released && ClearRequested(flags);
}

bool App::DeviceSings(std::string_view key) const {
  // The namespace is written out because the plain name would find this method itself.
  return launcher::DeviceSings(options_.gamepad_device_subtypes, key);
}

// Draws one row and returns its height without the gap below it; callers add their own 6 points.
// Used for controllers and, with kKeyboardControllerKey, for the keyboard.
float App::InstrumentRow(ImVec2 position, float width, const std::string& key) {
  const ImRect row = RowRect(position, width);
  const ImRect chip = ChipRect(row, Scaled(190));
  SettingRow(row, 0, texts_[546], chip.Min.x - Scaled(14), false);
  const bool sings = DeviceSings(key);
  ValueChipSpec spec;
  spec.label = sings ? MoreOr(language_, 25, texts_, 548) : MoreOr(language_, 24, texts_, 547);
  if (sings) {
    spec.icon = static_cast<int>(Icon::kMicrophone);
    spec.icon_color = kAccent;
  }
  ImGui::PushID("part");
  const HitFlags flags = ValueChip("##chip", chip, spec);
  controls_.panel.Register(ImGui::GetID("##chip"));
  ImGui::PopID();
  if (flags.pressed) {
    // Any wait ends first: ControllerCard leaves out the button rows of a device that sings, so a
    // button assignment would otherwise go on waiting in a row that is no longer drawn.
    CancelAssignment();
    options_.gamepad_device_subtypes = ToggleSinging(options_.gamepad_device_subtypes, key);
    SaveOptions();
  }
  return Scaled(44);
}

// Builds the microphone panel's subtitle from all devices marked as singing. Guitars and drum kits
// are passed over even if their key is marked, and the keyboard counts just while mnk_mode is on.
// Without singers a text of its own is returned.
std::string App::SingersLine() {
  std::string names;
  const auto add = [&](std::string_view name) {
    if (!names.empty()) names += ", ";
    names += name;
  };
  for (SDL_JoystickID id : GamepadIds()) {
    const int type = JoystickTypeOf(id);
    if (type == kJoystickTypeGuitar || type == kJoystickTypeDrumKit) continue;
    if (!DeviceSings(ControllerKey(id))) continue;
    const std::string name = GamepadNameOf(id);
    add(name.empty() ? std::string_view(texts_[200]) : std::string_view(name));
  }
  if (options_.mnk_mode && DeviceSings(kKeyboardControllerKey)) add(texts_[375]);
  if (names.empty()) return texts_[545];
  std::string line = FormatText(texts_[544], names.c_str());
  if (line.size() > 511) line.resize(511);
  return line;
}

// Falls back from the device's own name to the product name of its type, then to a general text,
// so a card has a title even for a nameless controller.
std::string App::GamepadDisplayName(const ControlsDevice& device) const {
  if (!device.name.empty()) return device.name;
  const std::string_view product = ProductName(device.gamepad_type);
  return product.empty() ? std::string(texts_[200]) : std::string(product);
}

std::string_view App::ControlLabel(int index) const {
  return KeyboardControlLabel(language_, index);
}

// [SECTION] Microphone

App::StatusText App::MicStatus() {
  // The page shows and edits the first microphone entry; ResetShownDevice clears both.
  const std::string& value = options_.usb_microphones[0];
  if (value.empty() || !AudioRunning()) return {texts_[534], kMuted};
  const std::string name = value == "default" ? std::string(texts_[539]) : value;
  if (FindRecordingDevice(value).found) return {name, kGreen};
  // A device that is set but unplugged keeps its name here, in red, so the user sees which one is
  // missing and the setting is not lost.
  return {FormatText(texts_[540], name.c_str()), kRed};
}

// Returns the meter to its starting state and may be called with no stream open. Since retry_time
// goes back to 0, the next TickMicMeter may open a device at once.
void App::CloseMicMeter() {
  MicMeter& m = controls_.mic;
  if (m.stream != 0) SDL_CloseAudioDevice(m.stream);
  m.stream = 0;
  m.opened_for.clear();
  m.channels = 1;
  m.level = 0.0f;
  m.last_time = 0;
  m.retry_time = 0;
}

// Runs once per drawn frame of the microphone section: opens or changes the recording stream as
// the setting demands, lets the old level sink, then raises it with the samples recorded since the
// last frame. The result stays in controls_.mic.level, from which the level bar is drawn.
void App::TickMicMeter() {
  MicMeter& m = controls_.mic;
  m.last_frame = controls_.frame;
  const int64_t now = SteadyNow();
  const std::string& value = options_.usb_microphones[0];
  // Closing resets retry_time, so the new device is opened by the next block in this same call.
  if (m.stream != 0 && m.opened_for != value) CloseMicMeter();
  if (m.stream == 0 && !value.empty() && now >= m.retry_time && AudioRunning()) {
    const RecordingDevice device = FindRecordingDevice(value);
    if (device.found) {
      const int channels =
          device.is_default ? DefaultDeviceChannels() : DeviceChannels(device.index);
      SDL_AudioSpec want{};
      want.freq = 48000;
      want.format = AUDIO_S16LSB;
      want.channels = static_cast<Uint8>(channels);
      want.samples = 1024;
      SDL_AudioSpec have{};
      // A null name makes SDL open the default recording device.
      const char* name = device.is_default ? nullptr : SDL_GetAudioDeviceName(device.index, 1);
      // The final 0 forbids changes to the format, so SDL converts to what was asked for, and the
      // samples are 16-bit in the given number of channels. With no callback set, they queue up
      // for SDL_DequeueAudio.
      m.stream = SDL_OpenAudioDevice(name, 1, &want, &have, 0);
      if (m.stream != 0) {
        // SDL opens devices paused; without this no samples would arrive.
        SDL_PauseAudioDevice(m.stream, 0);
        m.opened_for = value;
        m.channels = channels;
        m.last_time = now;
      }
    }
    // After a device that is missing or would not open, wait a second, so that not each frame
    // tries again.
    if (m.stream == 0) m.retry_time = now + 1'000'000'000;
  }
  // Sinks before the new samples are read: PeakOfFrames gets the lowered level as its starting
  // value.
  m.level = DecayedLevel(m.level, now - m.last_time);
  m.last_time = now;
  if (m.stream == 0) return;
  // Decibels to an amplitude factor: 20 dB gives 10, -12 dB gives about 0.25.
  const float gain = static_cast<float>(std::pow(10.0, options_.microphone_gains[0] / 20.0));
  static int16_t buffer[4096];
  // The largest number of whole frames that fits the 8192-byte buffer. With 6 channels a frame has
  // 12 bytes and 8192 % 12 is 8, so 8184 bytes are read; a split frame would shift the channels of
  // the samples after it.
  const Uint32 read_size = 8192u - (8192u % (2u * static_cast<Uint32>(m.channels)));
  // Empties the queue completely, so the bar shows the present sound and the queue does not grow
  // from frame to frame. A count of 0 means empty or failed and ends the loop.
  for (;;) {
    const Uint32 got = SDL_DequeueAudio(m.stream, buffer, read_size);
    if (got == 0) break;
    m.level = PeakOfFrames(std::span<const int16_t>(buffer, got / 2), m.channels,
                           options_.microphone_channels[0], gain, m.level);
  }
}

// Draws the rows for device, channel, gain and level and returns their total height, or 0 when
// audio cannot be started. The references into options_ mean that an edit takes effect at once;
// saving waits until the end. The rows are built in order, since the channel row depends on the
// device chosen above it.
float App::MicrophoneSection(ImVec2 position, float width) {
  if (!AudioRunning()) return 0.0f;
  TickMicMeter();
  struct Listed {
    std::string name;
    int channels;
  };
  std::vector<Listed> devices;
  const int count = SDL_GetNumAudioDevices(1);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 1);
    // The setting stores a device by name, so one without a name could not be found again and is
    // not offered.
    if (name != nullptr && *name != 0) devices.push_back({name, DeviceChannels(i)});
  }
  // The order in which presses go round: no microphone, the default device, then the devices in
  // SDL's order.
  std::vector<std::string> choices = {"", "default"};
  for (const Listed& d : devices)
    choices.push_back(d.name);
  std::string& value = options_.usb_microphones[0];
  int32_t& channel = options_.microphone_channels[0];
  int32_t& gain = options_.microphone_gains[0];
  const auto current = std::find(choices.begin(), choices.end(), value);
  // Also true for the empty value, which is the first choice. The later uses therefore test
  // value.empty() as well where that matters.
  const bool connected = current != choices.end();
  const float chip_width = std::min(0.6f * width, Scaled(320));
  float y = position.y;
  bool changed = false;
  const auto row = [&](const char* scope, size_t label, const ValueChipSpec& spec) {
    const ImRect rect = RowRect(ImVec2(position.x, y), width);
    const ImRect chip = ChipRect(rect, chip_width);
    SettingRow(rect, 0, texts_[label], chip.Min.x - Scaled(14), false);
    ImGui::PushID(scope);
    const HitFlags flags = ValueChip("##chip", chip, spec);
    // Disabled chips are not registered, so moving through the panel's list passes them over.
    if (spec.enabled) controls_.panel.Register(ImGui::GetID("##chip"));
    ImGui::PopID();
    y += Scaled(44 + 6);
    return flags;
  };

  // Device.
  std::string device_label;
  ValueChipSpec device;
  if (value.empty()) {
    device.label = texts_[538];
    device.empty = true;
  } else {
    device_label = value == "default" ? std::string(texts_[539]) : value;
    if (!connected) device_label = FormatText(texts_[540], device_label.c_str());
    device.label = device_label;
    device.icon = static_cast<int>(Icon::kMicrophone);
    device.icon_color = connected ? kAccent : kRed;
  }
  HitFlags flags = row("mic_device", 535, device);
  if (flags.pressed) {
    // Goes round the choices: with two devices there are four, and index 3 leads to 4 % 4 = 0, no
    // microphone. A device that is not connected has no place in the list, so the press goes to
    // index 1, the default.
    const size_t next = connected ? static_cast<size_t>(current - choices.begin()) + 1 : 1;
    value = choices[next % choices.size()];
    // A channel number belongs to the old device and may not exist on the new one, so the choice
    // starts again at 0.
    channel = 0;
    changed = true;
  } else if (!value.empty() && Clearing(flags)) {
    value.clear();
    channel = 0;
    changed = true;
  }

  // Channel.
  int channels = 0;
  // channels stays 0 without a connected microphone, which below gives a dash and a disabled chip.
  if (!value.empty() && connected) {
    if (value == "default") {
      channels = DefaultDeviceChannels();
    } else {
      for (const Listed& d : devices)
        if (d.name == value) channels = d.channels;
    }
  }
  std::string channel_label;
  ValueChipSpec channel_chip;
  if (channels > 1) {
    // A stored channel beyond what the device has is shown like 0, while the setting itself is
    // left alone.
    channel_label = channel != 0 && channel <= channels ? FormatText(texts_[542], channel)
                                                        : std::string(texts_[541]);
  } else {
    // With a single channel there is nothing to choose, so the chip just states it.
    channel_label = channels == 1 ? texts_[543] : "\xe2\x80\x94";
    channel_chip.enabled = false;
  }
  channel_chip.label = channel_label;
  flags = row("mic_channel", 536, channel_chip);
  if (channel_chip.enabled && flags.pressed) {
    channel = NextChannel(channel, channels);
    changed = true;
  } else if (channel_chip.enabled && channel != 0 && Clearing(flags)) {
    channel = 0;
    changed = true;
  }

  // Gain.
  const std::string gain_label = GainText(gain);
  ValueChipSpec gain_chip;
  gain_chip.label = gain_label;
  // Without a microphone the gain is still shown, but cannot be changed.
  gain_chip.enabled = !value.empty();
  flags = row("mic_gain", 556, gain_chip);
  if (gain_chip.enabled && flags.pressed) {
    gain = NextGain(gain);
    changed = true;
  } else if (gain_chip.enabled && gain != -12 && Clearing(flags)) {
    // The value ResetShownDevice also sets; the condition skips a gain already there, so nothing
    // is saved needlessly.
    gain = -12;
    changed = true;
  }

  // Level.
  const ImRect level_row = RowRect(ImVec2(position.x, y), width);
  const ImRect column = ChipRect(level_row, chip_width);
  SettingRow(level_row, 0, texts_[537], column.Min.x - Scaled(14), false);
  const float centre = (level_row.Min.y + level_row.Max.y) * 0.5f;
  const ImRect bar(column.Min.x, centre - Scaled(5), column.Max.x, centre + Scaled(5));
  FillRect(bar, 0x1fffffff, 5.0f);
  const float fill_end = bar.Min.x + LevelFillFraction(controls_.mic.level) * bar.GetWidth();
  // The bar covers -60 to 0 dB, so -30 dB lies at (-30 + 60) / 60 = 0.5. Each zone is painted in
  // its own colour up to the current level, and a zone that starts above the level is left out.
  for (const LevelZone& zone : kLevelZones) {
    const float from = std::clamp((zone.from_db + 60.0f) / 60.0f, 0.0f, 1.0f);
    const float to = std::clamp((zone.to_db + 60.0f) / 60.0f, 0.0f, 1.0f);
    const float left = bar.Min.x + from * bar.GetWidth();
    const float right = std::min(fill_end, bar.Min.x + to * bar.GetWidth());
    if (right > left) FillRect(ImRect(left, bar.Min.y, right, bar.Max.y), zone.colour, 5.0f);
  }
  y += Scaled(44);
  // One save covers the changes of all rows in this frame.
  if (changed) SaveOptions();
  return y - position.y;
}

// [SECTION] Capture and assignment

void App::CancelAssignment() {
  // Ends whichever wait is running: for a key, for a controller button or for a calibration. It
  // may be called when there is none, and then logs nothing. hold_until_released is left as it is.
  if (controls_.capture.control >= 0 || controls_.assignment.button >= 0 ||
      controls_.calibration.Waiting()) {
    LogLine("controls: the wait ended");
  }
  controls_.capture.control = -1;
  controls_.assignment.button = -1;
  if (controls_.calibration.Waiting()) controls_.calibration.state = kCalibrationIdle;
  controls_.capture.held_modifiers = 0;
  controls_.capture.modifiers_only = 0;
  controls_.capture.first_modifier = 0;
}

// Replaces a key capture that is already running. The modifier state starts empty, so keys held
// for the earlier slot do not count for this one.
void App::StartKeyCapture(int control, int slot) {
  KeyCaptureState& c = controls_.capture;
  LogLine("controls: a key for control %d, slot %d", control, slot);
  c.control = control;
  c.slot = slot;
  c.held_modifiers = 0;
  c.modifiers_only = 0;
  c.first_modifier = 0;
}

// The order matters: the bind is written first, because CancelAssignment sets the captured control
// to -1, and the notice is worked out last, from the keybinds that already hold the new key.
void App::CommitKeyCapture(const std::string& text) {
  const int control = controls_.capture.control;
  if (control >= 0 && control < static_cast<int>(options_.keybinds.size())) {
    std::string& bind = options_.keybinds[static_cast<size_t>(control)];
    bind = CommitIntoBind(bind, controls_.capture.slot, text);
    LogLine("controls: control %d takes %s", control, OneLineText(text).c_str());
  }
  CancelAssignment();
  SaveOptions();
  const std::string notice =
      ReservedKeyNotice(text, options_.keybinds, options_.debug_hotkeys, texts_);
  if (!notice.empty()) {
    LogLine("notice: %s", notice.c_str());
    controls_.capture.notice = notice;
    // ControlsPage shows the notice as the keyboard panel's subtitle for these six seconds.
    controls_.capture.notice_until = SteadyNow() + 6'000'000'000;
  }
}

// KeyCaptureStep works out what the event means for the capture; ending the wait and storing the
// key happen here. The returned flag tells the caller whether the capture took the event.
bool App::KeyCaptureEvent(const SDL_Event& event) {
  const KeyCaptureAction action = KeyCaptureStep(controls_.capture, event);
  if (action.cancel) CancelAssignment();
  if (action.commit) CommitKeyCapture(*action.commit);
  return action.consumed;
}

void App::StartAssignment(int button, SDL_JoystickID id) {
  ButtonAssignment& a = controls_.assignment;
  // Must be read before CancelAssignment, which clears a.button. Choosing the chip that is already
  // waiting just ends its wait.
  const bool waiting_here = a.button == button && a.joystick == id;
  CancelAssignment();
  if (waiting_here) return;
  a.button = button;
  a.joystick = id;
  LogLine("controls: %s waits for a button of %s", std::string(GameButtonKey(button)).c_str(),
          OneLineText(ControllerKey(id)).c_str());
  SDL_GameController* pad = OpenGamepad(id);
  // A trigger is armed if it is below about a tenth of its travel (3277 of 32767) when the wait
  // starts. One still held from an earlier action is therefore not taken as the answer.
  a.trigger_armed[0] =
      pad != nullptr && SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT) < 3277;
  a.trigger_armed[1] =
      pad != nullptr && SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) < 3277;
}

// Stores `source`, an SDL button number or one of the two trigger codes, for the waiting game
// button. The change goes into the text for this one device; the general remap is just read. If
// AssignSourceText returns nothing, no setting changes, but the wait ends all the same.
void App::AssignSource(int source) {
  ButtonAssignment& a = controls_.assignment;
  const std::string type(GamepadTypeNameOrStandard(GamepadTypeOf(a.joystick)));
  const std::string key = ControllerKey(a.joystick);
  const std::optional<std::string> text = AssignSourceText(
      options_.gamepad_remap, options_.gamepad_device_remap, type, key, a.button, source);
  if (text) {
    options_.gamepad_device_remap = *text;
    SaveOptions();
  }
  CancelAssignment();
  // The button that answered is still down. The flag keeps it from being taken as a clear gesture
  // or as the reset prompt.
  a.hold_until_released = true;
}

// Handles events while a calibration or a button assignment waits, the calibration first. True
// means the wait took the event, which covers keys and clicks that do nothing, so that they do not
// work the page meanwhile. Without a wait the answer is false.
bool App::ControlsEvent(const SDL_Event& event) {
  Calibration& calibration = controls_.calibration;
  if (calibration.Waiting()) {
    switch (event.type) {
      case SDL_KEYDOWN:
        // Escape ends the wait; the other keys are taken without effect.
        if (event.key.keysym.scancode == SDL_SCANCODE_ESCAPE) calibration.state = kCalibrationIdle;
        return true;
      case SDL_KEYUP:
      case SDL_TEXTINPUT:
      case SDL_MOUSEBUTTONUP:
      case SDL_CONTROLLERBUTTONUP:
        return true;
      case SDL_MOUSEBUTTONDOWN:
        calibration.state = kCalibrationIdle;
        return true;
      case SDL_CONTROLLERBUTTONDOWN:
        if (event.cbutton.button == SDL_CONTROLLER_BUTTON_B) {
          calibration.state = kCalibrationIdle;
          // B is still down at this moment, so it must not act on the page until it is released.
          controls_.assignment.hold_until_released = true;
        }
        return true;
      default:
        // Stick and trigger motion passes through: the calibration does not need these events, as
        // CalibrationSection polls the axes itself.
        return false;
    }
  }
  const ButtonAssignment& a = controls_.assignment;
  if (a.button < 0) return false;
  switch (event.type) {
    case SDL_KEYDOWN:
      if (event.key.keysym.scancode == SDL_SCANCODE_ESCAPE) CancelAssignment();
      return true;
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_MOUSEBUTTONUP:
    case SDL_CONTROLLERBUTTONUP:
      return true;
    case SDL_MOUSEBUTTONDOWN:
      CancelAssignment();
      return true;
    case SDL_CONTROLLERAXISMOTION: {
      const int axis = event.caxis.axis;
      if ((axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) &&
          event.caxis.which == a.joystick && a.trigger_armed[axis == 4 ? 0 : 1] &&
          event.caxis.value > 29491) {
        AssignSource(axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? kSourceLeftTrigger
                                                             : kSourceRightTrigger);
      }
      return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
      // B has no special role here, since it can be assigned like the other buttons. A button of
      // another controller is taken but changes nothing.
      if (event.cbutton.which == a.joystick) AssignSource(event.cbutton.button);
      return true;
    default:
      return false;
  }
}

// [SECTION] Calibration rows

float App::CalibrationSection(ImVec2 position, float width, SDL_JoystickID id, int joystick_type,
                              int kind) {
  // One row for the whammy bar or the tilt: advances a running calibration, measures the current
  // level and draws both. ControllerCard calls it once per kind in a frame while
  // controls_.calibration is shared, hence the this_row tests. A calibration of this row moves on
  // just when the row is drawn.
  const int64_t now = SteadyNow();
  const std::string key = ControllerKey(id);
  SDL_GameController* pad = OpenGamepad(id);
  // The tilt alone needs the accelerometer, so the whammy row does not switch the sensor on.
  const Readings readings = ReadController(pad, kind == kCalibrationTilt);
  std::string& text = kind == kCalibrationWhammy ? options_.gamepad_whammy_calibration
                                                 : options_.gamepad_tilt_calibration;
  Calibration& c = controls_.calibration;
  const bool this_row = c.joystick == id && c.kind == kind;
  if (c.state != kCalibrationIdle && this_row) {
    // StepCalibration changes c.state. The old value lets the message below appear once, at the
    // change from push to release, and not in each frame.
    const int before = c.state;
    const CalibrationStepResult step = StepCalibration(c, pad != nullptr, readings, now, key, text);
    for (const std::string& line : step.log_lines)
      LogLine("%s", line.c_str());
    if (step.text_changed) SaveOptions();
    if (before == kCalibrationPush && c.state == kCalibrationRelease) {
      LogLine("controls: the %s moved: %s, now let go",
              kind == kCalibrationWhammy ? "whammy bar" : "tilt",
              std::string(kReadingNames[static_cast<size_t>(c.chosen_input)]).c_str());
    }
  }
  // Looked up after the step, so a calibration finished just now is used and shown in this same
  // frame.
  const std::optional<StoredCalibration> stored = FindCalibration(text, key);
  const float level =
      CalibrationLevel(kind, stored, readings, IsPs3Guitar(id),
                       joystick_type == kJoystickTypeGuitar, controls_.whammy_rests[id], now);
  const bool waiting = this_row && c.Waiting();
  const bool whammy = kind == kCalibrationWhammy;

  const ImRect row = RowRect(position, width);
  const ImRect chip = ChipRect(row, Scaled(190));
  const float centre = (row.Min.y + row.Max.y) * 0.5f;
  // Laid out from the right: the chip, 14 points of space, a bar of 120 points, then 14 more
  // before the label has to end.
  const ImRect bar(chip.Min.x - Scaled(14) - Scaled(120), centre - Scaled(4),
                   chip.Min.x - Scaled(14), centre + Scaled(4));
  std::string label;
  if (this_row && c.state == kCalibrationPush) {
    label = texts_[whammy ? 483 : 487];
  } else if (this_row && c.state == kCalibrationRelease) {
    label = texts_[whammy ? 484 : 488];
  } else if (this_row && c.state == kCalibrationFailed) {
    label = texts_[485];
  } else {
    label = std::string(texts_[whammy ? 478 : 486]) + " \xc2\xb7 ";
    if (stored) {
      label += std::string(texts_[482]) + " (" +
               ToUpper(kReadingNames[static_cast<size_t>(stored->input)]) + ")";
    } else {
      label += texts_[481];
    }
  }
  SettingRow(row, 0, label, bar.Min.x - Scaled(14), waiting);
  FillRect(bar, 0x1affffff, 4.0f);
  if (level > 0.0f)
    FillRect(ImRect(bar.Min.x, bar.Min.y, bar.Min.x + level * bar.GetWidth(), bar.Max.y), kAccent,
             4.0f);
  ValueChipSpec spec;
  spec.label = waiting ? "..." : texts_[stored ? 480 : 479];
  spec.busy = waiting;
  ImGui::PushID(whammy ? "whammy" : "tilt");
  const HitFlags flags = ValueChip("##chip", chip, spec);
  controls_.panel.Register(ImGui::GetID("##chip"));
  ImGui::PopID();
  // During a wait the chip takes no press; ControlsEvent handles the keys, clicks and buttons that
  // end it.
  if (!waiting) {
    if (flags.pressed) {
      // Another wait, such as the other row's calibration, must end before c is filled for this
      // one.
      CancelAssignment();
      StartCalibration(c, id, kind, now, readings);
      LogLine("controls: the %s waits for a push", whammy ? "whammy bar" : "tilt");
    } else if (stored && Clearing(flags)) {
      // Writes an empty entry for this key, as ResetShownDevice does, and leaves the other
      // devices' calibrations in the text.
      text = SetDeviceEntry(text, key, "");
      SaveOptions();
    }
  }
  // Includes the 6-point gap below the row, unlike InstrumentRow, so the caller adds nothing.
  return Scaled(50);
}

// [SECTION] Controller card

float App::ControllerCard(ImVec2 position, float width, SDL_JoystickID id, int gamepad_type,
                          int joystick_type, bool show_instrument) {
  // Draws a controller's settings from top to bottom and returns the height used. The rows depend
  // on the kind: a gamepad gets the instrument and tap rows, gamepads and guitars get both
  // calibrations, and the button rows follow. A gamepad marked as singing shows the instrument row
  // alone.
  const std::string type(GamepadTypeNameOrStandard(gamepad_type));
  const std::string key = ControllerKey(id);
  ButtonMasks masks;
  // Combines the remap for the controller's type with the one for this device. It is worked out
  // anew on each draw, so a changed assignment shows in the next frame.
  EffectiveButtonMasks(masks, options_.gamepad_remap, options_.gamepad_device_remap, type, key);
  float y = position.y;
  const bool guitar = joystick_type == kJoystickTypeGuitar;
  const bool drums = joystick_type == kJoystickTypeDrumKit;
  const bool gamepad = !guitar && !drums;

  struct Row {
    // The game button the row assigns, or -1 for a row that just informs.
    int button = -1;
    const ::launcher::ControlLabel* label = nullptr;
    // Place in the general list when label is null, else -1; it selects the row's text and colour.
    int plain = -1;
  };
  std::vector<Row> rows;
  const std::span<const ControlLabelGroup> groups = ControlLabels(language_);
  if (drums || groups.empty()) {
    // Fourteen general rows: 0 to 11 stand for the game buttons of the same number, 12 has no
    // button and is shown disabled, and 13 is the guide button.
    for (int j = 0; j < 14; ++j)
      rows.push_back({j < 12 ? j : j == 12 ? -1 : kButtonGuide, nullptr, j});
  } else {
    for (const ControlLabelGroup& group : groups)
      for (const ::launcher::ControlLabel& entry : group.labels)
        rows.push_back({GameButtonOfCode(entry.code), &entry, -1});
  }

  if (gamepad && show_instrument) {
    y += InstrumentRow(ImVec2(position.x, y), width, key);
    // The early return keeps the button and calibration rows away from a singing device. No gap is
    // added, as no row follows.
    if (DeviceSings(key)) return y - position.y;
    y += Scaled(6);
  }
  if (gamepad) {
    const ImRect row = RowRect(ImVec2(position.x, y), width);
    const ImVec2 toggle(row.Max.x - Scaled(6 + 52),
                        row.Min.y + (row.GetHeight() - Scaled(30)) * 0.5f);
    SettingRow(row, 0, MoreOr(language_, 22, texts_, 22), toggle.x - Scaled(14), false);
    ImGui::PushID("gamepad_tap");
    // The switch writes to the option through the reference and reports a change, so just the
    // saving is left to do.
    if (ToggleSwitch("##toggle", toggle, options_.gamepad_tap_target)) SaveOptions();
    controls_.panel.Register(ImGui::GetID("##toggle"));
    ImGui::PopID();
    y += Scaled(44 + 6);
  }
  if (gamepad || guitar) {
    y += CalibrationSection(ImVec2(position.x, y), width, id, joystick_type, kCalibrationWhammy);
    y += CalibrationSection(ImVec2(position.x, y), width, id, joystick_type, kCalibrationTilt);
  }

  static constexpr uint32_t kFaceColours[] = {0xff89c45b, 0xff6b7bf0, 0xfff2a66a, 0xff47c5e8};
  for (size_t index = 0; index < rows.size(); ++index) {
    const Row& r = rows[index];
    const ImRect row = RowRect(ImVec2(position.x, y), width);
    const ImRect chip = ChipRect(row, Scaled(190));
    // Compares the controller as well as the button, since the wait belongs to a single device.
    const bool waiting = r.button >= 0 && controls_.assignment.button == r.button &&
                         controls_.assignment.joystick == id;
    uint32_t dot = 0;
    std::string label;
    if (r.label != nullptr) {
      // An entry with a glyph gets no dot; dot stays 0.
      if (r.label->glyph.empty()) dot = OpaqueOfRgb(r.label->chip_colour);
      label = std::string(r.label->label);
    } else {
      if (r.plain >= 0 && r.plain < 4) dot = kFaceColours[r.plain];
      label = texts_[185 + static_cast<size_t>(r.plain)];
    }
    SettingRow(row, dot, label, chip.Min.x - Scaled(14), waiting);
    ValueChipSpec spec;
    std::string chip_text;
    // Set inside a condition further down and reused by the branch after it. By then rows without
    // a button have been dealt with, so the index into masks is not negative.
    int first = -1;
    if (waiting) {
      spec.label = texts_[199];
      spec.busy = true;
    } else if (r.button < 0) {
      if (r.label != nullptr) {
        // A row that cannot be assigned shows the label's alternative text, or the label itself
        // when there is none.
        chip_text =
            std::string(r.label->alternative.empty() ? r.label->label : r.label->alternative);
      } else {
        chip_text = texts_[197];
      }
      spec.label = chip_text;
      spec.enabled = false;
    } else if ((first = FirstSource(masks[static_cast<size_t>(r.button)])) < 0) {
      spec.label = texts_[155];
      spec.empty = true;
    } else {
      const SourceGlyph glyph = GlyphOfSource(first, gamepad_type);
      spec.label = glyph.text;
      spec.icon = glyph.icon;
      spec.icon_color = glyph.icon_colour;
    }
    // All chips use the same name, so the row number is what keeps their ImGui ids apart.
    ImGui::PushID(static_cast<int>(index));
    const HitFlags flags = ValueChip("##chip", chip, spec);
    if (spec.enabled) controls_.panel.Register(ImGui::GetID("##chip"));
    ImGui::PopID();
    if (spec.enabled && flags.pressed) {
      StartAssignment(r.button, id);
    } else if (r.button >= 0 && !waiting &&
               FirstSource(masks[static_cast<size_t>(r.button)]) >= 0 && Clearing(flags)) {
      // Reached when the row has a source, is not waiting and was not pressed in this frame. As
      // with assigning, just the text for this device changes.
      options_.gamepad_device_remap = ClearButtonText(
          options_.gamepad_remap, options_.gamepad_device_remap, type, key, r.button);
      SaveOptions();
    }
    y += Scaled(44 + 6);
  }
  // Takes back the gap added after the last row, so the returned height ends at the row itself.
  y -= Scaled(6);
  return y - position.y;
}

// [SECTION] Keyboard and mouse

float App::KeyboardMouseSection(float x, float top, float width) {
  // Draws the keyboard and mouse settings: switches, the instrument row, the key rows by group,
  // then the mouse. The groups are put together first and drawn by one loop, whether their names
  // come from the language's labels or from the general list. Returns the height used.
  float y = top;
  // Collects the edits of all rows for a single save at the end. InstrumentRow saves its own
  // change.
  bool changed = false;
  const auto toggle_row = [&](const char* id, std::string_view label, bool& flag) {
    const ImRect row = RowRect(ImVec2(x, y), width);
    const ImVec2 at(row.Max.x - Scaled(6 + 52), row.Min.y + (row.GetHeight() - Scaled(30)) * 0.5f);
    SettingRow(row, 0, label, at.x - Scaled(14), false);
    ImGui::PushID(id);
    if (ToggleSwitch("##toggle", at, flag)) changed = true;
    controls_.panel.Register(ImGui::GetID("##toggle"));
    ImGui::PopID();
    y += Scaled(44 + 6);
  };
  const auto heading = [&](std::string_view title) {
    y += Scaled(10);
    DrawText(kHeadingStyle, ImVec2(x + Scaled(14), y), kAccent, ToUpper(title));
    y += LineHeight(kHeadingStyle) + Scaled(8);
  };

  toggle_row("mnk", texts_[124], options_.mnk_mode);
  // The row is left out when the language has no text for it.
  if (const char* strum = MoreTexts(language_)[22]; strum != nullptr)
    toggle_row("tap", strum, options_.mnk_tap_target);
  y += InstrumentRow(ImVec2(x, y), width, std::string(kKeyboardControllerKey)) + Scaled(6);

  struct KeyRow {
    // Index into options_.keybinds.
    int control;
    std::string label;
    uint32_t dot;
  };
  struct Group {
    std::string title;
    std::vector<KeyRow> rows;
  };
  std::vector<Group> groups;
  static constexpr uint32_t kFaceDots[] = {0xff89c45b, 0xff6b7bf0, 0xfff2a66a, 0xff47c5e8};
  const auto generic = [&](int control) {
    // Controls 10 to 13 have the face buttons' colours; the others get no dot.
    const uint32_t dot = control >= 10 && control <= 13 ? kFaceDots[control - 10] : 0;
    return KeyRow{control, texts_[kFirstControlNameText + static_cast<size_t>(control)], dot};
  };
  const std::span<const ControlLabelGroup> labels = ControlLabels(language_);
  if (!labels.empty()) {
    // Marks the controls the labels cover. The rest are gathered in a last group, so a control the
    // language does not name can still be bound.
    std::array<bool, kKeybindCount> named{};
    for (const ControlLabelGroup& g : labels) {
      Group group{std::string(g.title), {}};
      for (const ::launcher::ControlLabel& entry : g.labels) {
        // Codes outside the range are skipped, because the number is later used unchecked as an
        // index into options_.keybinds.
        if (entry.code < 0 || entry.code >= static_cast<int>(kKeybindCount)) continue;
        named[static_cast<size_t>(entry.code)] = true;
        group.rows.push_back({entry.code, std::string(entry.label),
                              entry.glyph.empty() ? OpaqueOfRgb(entry.chip_colour) : 0u});
      }
      groups.push_back(std::move(group));
    }
    Group other{texts_[313], {}};
    for (int control = 0; control < static_cast<int>(kKeybindCount); ++control)
      if (!named[static_cast<size_t>(control)]) other.rows.push_back(generic(control));
    if (!other.rows.empty()) groups.push_back(std::move(other));
  } else {
    // Both ends are included, so the four groups hold 5, 5, 8 and 6 controls, numbers 0 to 23
    // without a gap.
    const struct {
      size_t title;
      int from, to;
    } plain[] = {{126, 0, 4}, {127, 5, 9}, {128, 10, 17}, {129, 18, 23}};
    for (const auto& p : plain) {
      Group group{texts_[p.title], {}};
      for (int control = p.from; control <= p.to; ++control)
        group.rows.push_back(generic(control));
      groups.push_back(std::move(group));
    }
  }

  const KeyCaptureState& capture = controls_.capture;
  for (const Group& group : groups) {
    heading(group.title);
    for (const KeyRow& key_row : group.rows) {
      const int control = key_row.control;
      std::string& bind = options_.keybinds[static_cast<size_t>(control)];
      const ImRect row = RowRect(ImVec2(x, y), width);
      // Two slots of 150 points with 6 between them, placed from the row's right end.
      const ImRect right_slot = ChipRect(row, Scaled(150));
      const ImRect left_slot(right_slot.Min.x - Scaled(6 + 150), right_slot.Min.y,
                             right_slot.Min.x - Scaled(6), right_slot.Max.y);
      SettingRow(row, key_row.dot, key_row.label, left_slot.Min.x - Scaled(14),
                 capture.control == control);
      const std::vector<std::string> alternatives = SplitKeyList(bind);
      ImGuiID items[2] = {0, 0};
      for (int slot = 0; slot < 2; ++slot) {
        const bool capturing = capture.control == control && capture.slot == slot;
        // A bind with fewer than two keys leaves the remaining slot empty.
        const std::string alternative = static_cast<size_t>(slot) < alternatives.size()
                                            ? alternatives[static_cast<size_t>(slot)]
                                            : std::string();
        std::string text;
        KeyDisplay display;
        ValueChipSpec spec;
        if (capturing) {
          if (capture.held_modifiers != 0) {
            // Modifiers held so far are shown in front of an ellipsis, such as "Shift + Ctrl + …",
            // to show that a further key may follow.
            if (capture.held_modifiers & kModifierShift) text += std::string(texts_[177]) + " + ";
            if (capture.held_modifiers & kModifierCtrl) text += std::string(texts_[178]) + " + ";
            if (capture.held_modifiers & kModifierAlt) text += std::string(texts_[179]) + " + ";
            text += "\xe2\x80\xa6";
          } else {
            text = texts_[156];
          }
          spec.busy = true;
        } else if (alternative.empty()) {
          text = texts_[155];
          spec.empty = true;
        } else {
          display = KeyDisplayText(alternative, texts_);
          text = display.text;
          spec.icon = display.icon;
        }
        spec.label = text;
        spec.icon_color = kText;
        // Unique for each slot: control 10 gives 20 and 21, control 11 starts at 22.
        ImGui::PushID(control * 2 + slot);
        const HitFlags flags = ValueChip("##slot", slot == 0 ? left_slot : right_slot, spec);
        items[slot] = ImGui::GetID("##slot");
        ImGui::PopID();
        if (flags.pressed) {
          if (capturing) {
            // Pressing the slot that is waiting ends the wait, as a second press does for
            // controller buttons.
            CancelAssignment();
          } else {
            StartKeyCapture(control, slot);
          }
        } else if (!alternative.empty() && !capturing && Clearing(flags)) {
          // Works on a copy and empties just this slot. Keys beyond the two shown stay in the list
          // and go back into the bind.
          std::vector<std::string> list = alternatives;
          if (list.size() < 2) list.resize(2);
          list[static_cast<size_t>(slot)].clear();
          bind = JoinKeyList(list);
          changed = true;
        }
      }
      // Both slots are registered as the ends of one row, so up and down move by rows while the
      // left slot remains the row's first item.
      controls_.panel.Register(items[0], items[1]);
      y += Scaled(44 + 6);
    }
  }

  heading(texts_[130]);
  toggle_row("mouse", texts_[160], options_.mnk_mouse);

  // Sensitivity.
  const ImRect row = RowRect(ImVec2(x, y), width);
  const ImRect box = ChipRect(row, Scaled(190));
  SettingRow(row, 0, texts_[161], box.Min.x - Scaled(14), false);
  const bool enabled = options_.mnk_mouse;
  const std::string value =
      FormatText("%.1f\xc3\x97", static_cast<double>(options_.mnk_sensitivity));
  ValueChipSpec spec;
  spec.label = value;
  spec.enabled = enabled;
  const HitFlags flags = ValueChip("##sensitivity", box, spec);
  const uint32_t chevron = enabled ? kSecondary : kMuted;
  const float chevron_y = (box.Min.y + box.Max.y) * 0.5f - Scaled(8);
  DrawIcon(Icon::kChevronLeft, ImVec2(box.Min.x + Scaled(8), chevron_y), 16.0f, chevron, 2.2f,
           false);
  DrawIcon(Icon::kChevronRight, ImVec2(box.Max.x - Scaled(24), chevron_y), 16.0f, chevron, 2.2f,
           false);
  // The keys and the press below both end in this one step, so rounding and limits are applied in
  // a single place.
  float step = 0.0f;
  if (enabled) {
    controls_.panel.Register(ImGui::GetID("##sensitivity"));
    if (flags.nav_focused && (NavMovePending(ImGuiDir_Left) || NavMovePending(ImGuiDir_Right))) {
      step = NavMovePending(ImGuiDir_Left) ? -0.1f : 0.1f;
      // Left and right change the value here; without the cancel, ImGui would move the focus away
      // too.
      ImGui::NavMoveRequestCancel();
    }
    if (flags.pressed) {
      // Tells a mouse click from a press by key or controller. A click counts by the half of the
      // box it hits: left lowers, right raises. The other kind has no position and raises.
      if (!LeftMouseIdle() || ImGui::IsMouseReleased(0)) {
        step = ImGui::GetIO().MousePos.x < (box.Min.x + box.Max.x) * 0.5f ? -0.1f : 0.1f;
      } else {
        step = 0.1f;
      }
    }
  }
  if (step != 0.0f) {
    // Rounding to tenths keeps repeated steps from piling up float errors: 1.0 and 0.1 give 11
    // after the multiplication and so exactly one step, 1.1. The range ends at 0.1 and 5.0.
    const double next = std::round((options_.mnk_sensitivity + step) * 10.0) / 10.0;
    options_.mnk_sensitivity = static_cast<float>(std::clamp(next, 0.1, 5.0));
    changed = true;
  }
  y += Scaled(44);
  if (changed) SaveOptions();
  return y - top;
}

// [SECTION] The page

void App::ResetShownDevice(int shown, SDL_JoystickID id, int gamepad_type) {
  // A running wait ends first, so that its answer cannot write into settings that were just reset.
  CancelAssignment();
  LogLine("controls: reset of the %s", shown == kShownMicrophone ? "microphone"
                                       : shown == kShownGamepad  ? "controller"
                                                                 : "keyboard");
  if (shown == kShownMicrophone) {
    // Both microphone entries are reset, although the page shows the first.
    for (size_t i = 0; i < 2; ++i) {
      options_.usb_microphones[i].clear();
      options_.microphone_channels[i] = 0;
      options_.microphone_gains[i] = -12;
    }
  } else if (shown == kShownGamepad) {
    const std::string key = ControllerKey(id);
    // Just the entries under this controller's key are emptied; the calibrations of other devices
    // share the same text and stay.
    options_.gamepad_whammy_calibration =
        SetDeviceEntry(options_.gamepad_whammy_calibration, key, "");
    options_.gamepad_tilt_calibration = SetDeviceEntry(options_.gamepad_tilt_calibration, key, "");
    // The general remap is passed in to be read, and just the text for single devices is replaced.
    options_.gamepad_device_remap =
        ResetDeviceRemapText(options_.gamepad_remap, options_.gamepad_device_remap,
                             GamepadTypeNameOrStandard(gamepad_type), key);
  } else {
    options_.ResetKeyboardMouse();
  }
  SaveOptions();
}

void App::ControlsPage(const ImRect& area) {
  ImGuiContext& g = *GImGui;
  ControlsSelection& selection = controls_.selection;
  // The sections register their controls here anew in each frame, and the navigation after them
  // works on that list.
  controls_.panel.Clear();
  // Read before it is overwritten: a gap between the two frame numbers shows that the page was not
  // drawn in the frame before.
  const uint32_t last_drawn = controls_.page_frame;
  controls_.page_frame = controls_.frame;

  // The devices and what is shown.
  std::vector<ControlsDevice> devices;
  for (SDL_JoystickID id : GamepadIds())
    devices.push_back({id, GamepadNameOf(id), GamepadTypeOf(id), JoystickTypeOf(id)});
  const auto listed = [&](SDL_JoystickID id) {
    return std::find_if(devices.begin(), devices.end(),
                        [&](const ControlsDevice& d) { return d.id == id; });
  };
  // A controller that went during a wait for it ends that wait.
  if (controls_.assignment.button >= 0 && listed(controls_.assignment.joystick) == devices.end())
    CancelAssignment();
  if (controls_.calibration.state != kCalibrationIdle &&
      listed(controls_.calibration.joystick) == devices.end()) {
    std::string& text = controls_.calibration.kind == kCalibrationWhammy
                            ? options_.gamepad_whammy_calibration
                            : options_.gamepad_tilt_calibration;
    // The step is told that the controller is gone, so the calibration ends by its own rules and
    // can log that. There is no device left to ask for a key, so an empty one is passed.
    const CalibrationStepResult step =
        StepCalibration(controls_.calibration, false, Readings{}, SteadyNow(), "", text);
    for (const std::string& line : step.log_lines)
      LogLine("%s", line.c_str());
  }

  // The microphone is shown if chosen. Otherwise a controller is shown if one is connected and the
  // keyboard was not chosen, and in the remaining cases the keyboard. Among controllers the order
  // is the remembered one, the first guitar, the first drum kit, then the first listed.
  int shown = kShownKeyboard;
  const ControlsDevice* pad = nullptr;
  if (selection.microphone) {
    shown = kShownMicrophone;
  } else if (!devices.empty() && !selection.keyboard) {
    shown = kShownGamepad;
    // The remembered id is not cleared when its controller goes; the search just fails and the
    // next rule decides.
    auto it = listed(selection.remembered);
    if (it == devices.end()) {
      it = std::find_if(devices.begin(), devices.end(), [](const ControlsDevice& d) {
        return d.joystick_type == kJoystickTypeGuitar;
      });
    }
    if (it == devices.end()) {
      it = std::find_if(devices.begin(), devices.end(), [](const ControlsDevice& d) {
        return d.joystick_type == kJoystickTypeDrumKit;
      });
    }
    if (it == devices.end()) it = devices.begin();
    pad = &*it;
  }
  const int shown_type = pad != nullptr ? pad->gamepad_type : 0;
  {
    const std::string name = shown == kShownMicrophone ? std::string(texts_[533])
                             : shown == kShownGamepad  ? GamepadDisplayName(*pad)
                                                       : std::string(texts_[375]);
    // The id tells two controllers of the same name apart, so changing between them is noticed and
    // logged.
    const std::string logged =
        OneLineText(name) + (pad != nullptr ? "#" + std::to_string(pad->id) : "");
    // A page or device just shown asks for fonts of new sizes, which are
    // baked before the next frame: that frame is drawn too.
    if (logged != controls_shown_logged_ || last_drawn + 1 < controls_.frame) RequestRedraw();
    if (logged != controls_shown_logged_) {
      controls_shown_logged_ = logged;
      LogLine("controls: showing %s", name.empty() ? "?" : OneLineText(name).c_str());
    }
  }
  // The wait belongs to the controller shown before, so it ends when one of another type takes its
  // place.
  if (shown_type != selection.type_shown_last && controls_.assignment.button >= 0)
    CancelAssignment();
  selection.type_shown_last = shown_type;
  const int shown_kind = pad != nullptr ? pad->joystick_type : 0;
  const uint32_t selection_colour = shown_kind == kJoystickTypeGuitar    ? kGreen
                                    : shown_kind == kJoystickTypeDrumKit ? kRed
                                                                         : kSecondary;
  bool focus_panel = false;
  // The request waits until no item is active, that is, until the press that chose the card is
  // over. Focus itself moves further down, after the section has registered its controls.
  if (selection.enter_panel && g.ActiveId == 0) {
    selection.enter_panel = false;
    focus_panel = true;
  }

  // Layout.
  const float left = area.Min.x + Scaled(40);
  const float right = area.Max.x - Scaled(40);
  const float top = area.Min.y + Scaled(24);
  const float bottom = area.Max.y - Scaled(20);
  // The outer columns have fixed widths and the panel takes the rest. With an area 1280 wide at
  // scale 1, that is 1280 - 80 for the margins - 280 - 300 - 40 for the gaps, or 580.
  const ImRect column(left, top, left + Scaled(280), bottom);
  const ImRect side(right - Scaled(300), top, right, bottom);
  const ImRect panel(column.Max.x + Scaled(20), top, side.Min.x - Scaled(20), bottom);

  // Left column.
  DrawText(TextStyle{kOswaldBold, 40.0f, 0.0f}, column.Min, kText, ToUpper(texts_[2]));
  const TextStyle label_style{kSourceSansBold, 12.0f, 0.12f};
  DrawText(label_style, ImVec2(column.Min.x, top + Scaled(62)), kTertiary, ToUpper(texts_[456]));
  float card_y = top + Scaled(62) + LineHeight(label_style) + Scaled(10);
  const TextStyle title_style{kSourceSansBold, 15.0f, 0.0f};
  const TextStyle status_style{kSourceSansRegular, 13.0f, 0.0f};
  ImGuiID shown_card = 0;
  std::vector<std::pair<ImGuiID, ImGuiID>> card_rows;
  struct Card {
    // Scope for the card's ImGui id: the instance id for controllers, and negative numbers for the
    // keyboard and the microphone, so they cannot collide.
    int scope;
    int kind;  // kShown...
    // Set for controllers and null for the other two; points into devices.
    const ControlsDevice* device;
  };
  std::vector<Card> cards;
  for (const ControlsDevice& d : devices)
    cards.push_back({static_cast<int>(d.id), kShownGamepad, &d});
  cards.push_back({-1, kShownKeyboard, nullptr});
  cards.push_back({-2, kShownMicrophone, nullptr});
  bool card_moved_right = false;
  const Card* pressed_card = nullptr;
  for (const Card& card : cards) {
    // Without a controller, a dashed placeholder takes its place above the keyboard card.
    if (card.kind == kShownKeyboard && devices.empty()) {
      const ImRect none(column.Min.x, card_y, column.Max.x, card_y + Scaled(66));
      DashedRoundRect(none, 0x2effffff, 10.0f, 4.0f, 3.0f);
      const ImVec2 size = MeasureText(status_style, texts_[494]);
      DrawText(status_style, ImVec2((none.Min.x + none.Max.x - size.x) * 0.5f, none.Min.y), kLabels,
               texts_[494], none.GetHeight());
      card_y += Scaled(66 + 10);
    }
    const ImRect rect(column.Min.x, card_y, column.Max.x, card_y + Scaled(66));
    card_y += Scaled(66 + 10);
    const bool is_shown = card.kind == shown && (card.kind != kShownGamepad || card.device == pad);
    ImGui::PushID(card.scope);
    const HitFlags hit = HitTargetById("##device", rect, true);
    const ImGuiID id = ImGui::GetID("##device");
    ImGui::PopID();
    uint32_t fill = is_shown ? WithAlpha(kAccent, 0.14f) : kCardFill;
    if (hit.hovered) fill = Brighten(fill);
    FillRect(rect, fill, 10.0f);
    StrokeRect(rect, kCardOutline, 10.0f, 1.0f);
    if (is_shown) {
      ImRect ring = rect;
      ring.Expand(Scaled(3.5f));
      ImGui::GetWindowDrawList()->AddRect(ring.Min, ring.Max, kAccent, Scaled(13.5f), 0, Scaled(3));
      // Kept as the place to return to: the page's focus item and, from inside the panel, the
      // target of Left and Back.
      shown_card = id;
    }
    if (hit.nav_focused) DrawFocusRing(rect, 10.0f);
    Icon icon = Icon::kGamepad;
    uint32_t icon_colour = kSecondary, tile_colour = 0xff272222;
    std::string title, status;
    uint32_t dot = kGreen;
    if (card.kind == kShownGamepad) {
      const ControlsDevice& d = *card.device;
      if (d.joystick_type == kJoystickTypeGuitar) {
        icon = Icon::kGuitar, icon_colour = kGreen, tile_colour = 0xff2a3a1b;
      } else if (d.joystick_type == kJoystickTypeDrumKit) {
        icon = Icon::kDrumKit, icon_colour = kRed, tile_colour = 0xff1c1f3a;
      }
      title = GamepadDisplayName(d);
      status = texts_[d.joystick_type == kJoystickTypeGuitar    ? 465
                      : d.joystick_type == kJoystickTypeDrumKit ? 468
                                                                : 471];
      if (const std::string_view product = ProductName(d.gamepad_type); !product.empty())
        status += " \xc2\xb7 " + std::string(product);
      if (d.joystick_type == kJoystickTypeGamepad && DeviceSings(ControllerKey(d.id)))
        status += " \xc2\xb7 " + std::string(MoreOr(language_, 25, texts_, 548));
    } else if (card.kind == kShownKeyboard) {
      icon = Icon::kKeyboard;
      title = texts_[375];
      status = texts_[options_.mnk_mode ? 457 : 458];
      if (options_.mnk_mode && DeviceSings(kKeyboardControllerKey))
        status += " \xc2\xb7 " + std::string(MoreOr(language_, 25, texts_, 548));
      dot = options_.mnk_mode ? kGreen : kMuted;
    } else {
      icon = Icon::kMicrophone;
      title = texts_[533];
      const StatusText mic = MicStatus();
      status = mic.text;
      dot = mic.colour;
    }
    const ImRect tile(rect.Min.x + Scaled(14), rect.Min.y + Scaled(13), rect.Min.x + Scaled(54),
                      rect.Min.y + Scaled(53));
    FillRect(tile, tile_colour, 8.0f);
    DrawIcon(icon, ImVec2(tile.Min.x + Scaled(8), tile.Min.y + Scaled(8)), 24.0f, icon_colour, 1.6f,
             false);
    const float text_x = tile.Max.x + Scaled(12);
    const float block = LineHeight(title_style) + Scaled(2) + LineHeight(status_style);
    const float text_y = (rect.Min.y + rect.Max.y - block) * 0.5f;
    DrawText(title_style, ImVec2(text_x, text_y), kText,
             Ellipsize(title_style, title, rect.Max.x - Scaled(14) - text_x));
    const float status_y = text_y + LineHeight(title_style) + Scaled(2);
    ImGui::GetWindowDrawList()->AddCircleFilled(
        ImVec2(text_x + Scaled(4), status_y + LineHeight(status_style) * 0.5f), Scaled(4), dot, 16);
    DrawText(status_style, ImVec2(text_x + Scaled(14), status_y), kTertiary,
             Ellipsize(status_style, status, rect.Max.x - Scaled(14) - text_x - Scaled(14)));
    card_rows.emplace_back(id, id);
    // Just noted here and acted on after the loop, so that all cards are drawn from the same
    // selection.
    if (hit.pressed) pressed_card = &card;
    // Right enters the card's panel at its first control, also while the
    // focus ring is hidden (the page opened from a tab by Q or E).
    if (g.NavId == id && NavMovePending(ImGuiDir_Right)) {
      pressed_card = &card;
      card_moved_right = true;
      ImGui::NavMoveRequestCancel();
    }
  }
  {
    const TextStyle hint_style{kSourceSansRegular, 14.0f, 0.0f};
    const float text_width = column.GetWidth() - Scaled(28);
    // A first call measures the wrapped text without drawing it, because the card is placed upward
    // from the bottom of the column. The second call must use the same width and line height, or
    // the text would not fit.
    const float height =
        DrawWrappedText(hint_style, ImVec2(), text_width, 1.45f, 0, texts_[459], false);
    const ImRect hint(column.Min.x, column.Max.y - height - Scaled(24), column.Max.x, column.Max.y);
    FillRect(hint, kCardFill, 10.0f);
    StrokeRect(hint, kCardOutline, 10.0f, 1.0f);
    DrawWrappedText(hint_style, ImVec2(hint.Min.x + Scaled(14), hint.Min.y + Scaled(12)),
                    text_width, 1.45f, kTertiary, texts_[459]);
  }
  page_focus_item_ = shown_card;
  ListNavigation(card_rows);
  if (pressed_card != nullptr) {
    // Pressing the card already shown ends no wait and keeps the selection, but can still lead
    // into its panel.
    const bool same = pressed_card->kind == shown &&
                      (pressed_card->kind != kShownGamepad || pressed_card->device == pad);
    if (!same) {
      CancelAssignment();
      selection.microphone = pressed_card->kind == kShownMicrophone;
      selection.keyboard = pressed_card->kind == kShownKeyboard;
      if (pressed_card->kind == kShownGamepad) selection.remembered = pressed_card->device->id;
    }
    // Right always enters the panel. A press does so just when it did not come from the mouse, so
    // a click does not pull the focus there.
    selection.enter_panel = card_moved_right ? true : LeftMouseIdle();
    RequestRedraw();
  }

  // Middle panel.
  FillRect(panel, kCardFill, 14.0f);
  StrokeRect(panel, kCardOutline, 14.0f, 1.0f);
  const TextStyle panel_title{kOswaldBold, 24.0f, 0.0f};
  std::string title;
  if (shown == kShownMicrophone) {
    title = FormatText("%s", texts_[533]);
  } else if (shown == kShownGamepad) {
    title = FormatText(texts_[460], GamepadDisplayName(*pad).c_str());
  } else {
    title = FormatText(texts_[460], texts_[375]);
  }
  const ImVec2 title_at(panel.Min.x + Scaled(20), panel.Min.y + Scaled(20));
  // Kept in a variable because the badge after it is placed by the width of the shortened title,
  // not of the full one.
  const std::string shown_title =
      Ellipsize(panel_title, ToUpper(title), panel.GetWidth() - Scaled(40));
  DrawText(panel_title, title_at, kText, shown_title);
  if (shown == kShownMicrophone) {
    const TextStyle badge{kSourceSansBold, 10.0f, 0.08f};
    const std::string word = ToUpper(texts_[57]);
    const ImVec2 size = MeasureText(badge, word);
    const float x = title_at.x + MeasureText(panel_title, shown_title).x + Scaled(12);
    const float centre = title_at.y + LineHeight(panel_title) * 0.5f;
    const ImRect pill(x, centre - Scaled(9), x + size.x + Scaled(12), centre + Scaled(9));
    FillRect(pill, WithAlpha(kYellow, 0.18f), 4.0f);
    DrawText(badge, ImVec2(x + Scaled(6), pill.Min.y), kYellow, word, pill.GetHeight());
  }
  const TextStyle subtitle_style{kSourceSansRegular, 13.0f, 0.0f};
  std::string subtitle;
  uint32_t subtitle_colour = kTertiary;
  if (shown == kShownMicrophone) {
    subtitle = SingersLine();
  } else if (shown == kShownGamepad) {
    subtitle = texts_[461];
    if (pad->joystick_type != kJoystickTypeGuitar && pad->joystick_type != kJoystickTypeDrumKit &&
        DeviceSings(ControllerKey(pad->id))) {
      subtitle = std::string(texts_[533]) + ": " + MicStatus().text;
    }
  } else {
    subtitle = texts_[495];
    // A notice from CommitKeyCapture takes the subtitle's place until its time is over.
    if (controls_.capture.notice_until > SteadyNow()) {
      subtitle = controls_.capture.notice;
      subtitle_colour = 0xff66a0ff;
    }
  }
  const float subtitle_y = title_at.y + LineHeight(panel_title);
  DrawText(subtitle_style, ImVec2(title_at.x, subtitle_y), subtitle_colour,
           Ellipsize(subtitle_style, subtitle, panel.GetWidth() - Scaled(40)));
  const ImRect scroll(panel.Min.x + Scaled(17),
                      subtitle_y + LineHeight(subtitle_style) + Scaled(12),
                      panel.Max.x - Scaled(17), panel.Max.y - Scaled(17));
  BeginScrollArea("##mapping", scroll);
  ImGuiWindow* area_window = ImGui::GetCurrentWindow();
  const bool scrollbar = area_window->ScrollbarY;
  // The sections draw at screen positions, so the scroll offset has to be subtracted here.
  const ImVec2 section_at(scroll.Min.x + Scaled(3), scroll.Min.y + Scaled(3) - ImGui::GetScrollY());
  // A visible scroll bar takes 12 points, so the chips at the rows' right ends do not lie under
  // it.
  const float section_width = scroll.GetWidth() - Scaled(6) - (scrollbar ? Scaled(12) : 0.0f);
  float height = 0.0f;
  if (shown == kShownMicrophone) {
    height = MicrophoneSection(section_at, section_width);
  } else if (shown == kShownGamepad) {
    height = ControllerCard(section_at, section_width, pad->id, pad->gamepad_type,
                            pad->joystick_type, true);
  } else {
    height = KeyboardMouseSection(section_at.x, section_at.y, section_width);
  }
  // Rows drawn at fixed positions do not tell ImGui how tall the content is. The invisible item
  // spans their height, so the area can scroll to the end.
  ImGui::SetCursorScreenPos(ImVec2(scroll.Min.x, scroll.Min.y - ImGui::GetScrollY()));
  ImGui::Dummy(ImVec2(1.0f, height + Scaled(6)));
  ListNavigation(controls_.panel.rows);
  if (g.NavWindow == area_window) {
    // While the focus is in the panel, going back leads to the device's card.
    back_item_ = shown_card;
    if (NavMovePending(ImGuiDir_Left)) {
      for (const auto& [first, last] : controls_.panel.rows) {
        // Left returns to the card just from a row's first item. In the right slot of a key row it
        // is left to the normal navigation, which can reach the left slot.
        if (first != g.NavId) continue;
        ImGui::NavMoveRequestCancel();
        RequestFocus(shown_card, true);
        break;
      }
    }
  }
  EndScrollArea();
  // Has to follow the section, which registers the controls. first is 0 when there are none, as in
  // the microphone section without audio.
  if (focus_panel && controls_.panel.first != 0) RequestFocus(controls_.panel.first, true);

  // Right column.
  FillRect(side, kCardFill, 14.0f);
  StrokeRect(side, 0x1affffff, 14.0f, 1.0f);
  // The starting values are the keyboard's texts; the branches for the other devices replace them.
  size_t help_title = 474, heading = 475, text = 476;
  std::vector<std::string> bullets;
  const auto bullet = [&](size_t entry) { bullets.emplace_back(texts_[entry]); };
  if (shown == kShownMicrophone) {
    help_title = 549, heading = 550, text = 551;
    bullet(552), bullet(553), bullet(554);
  } else if (shown == kShownGamepad && pad->joystick_type == kJoystickTypeGuitar) {
    help_title = 465, heading = 466, text = 467;
    bullet(489), bullet(490), bullet(477), bullet(491);
  } else if (shown == kShownGamepad && pad->joystick_type == kJoystickTypeDrumKit) {
    help_title = 468, heading = 469, text = 470;
    bullet(477), bullet(491);
  } else if (shown == kShownGamepad && DeviceSings(ControllerKey(pad->id))) {
    help_title = 471, heading = 557, text = 558;
    bullet(555);
  } else if (shown == kShownGamepad) {
    help_title = 471, heading = 472, text = 473;
    bullet(555), bullet(559), bullet(489), bullet(490), bullet(477), bullet(491);
  } else {
    bullet(555), bullet(125);
    if (const char* more = MoreTexts(language_)[23]; more != nullptr) bullets.emplace_back(more);
    bullet(492), bullet(493);
  }
  const float content_x = side.Min.x + Scaled(22);
  const float content_width = side.GetWidth() - Scaled(44);
  const TextStyle saved_style{kSourceSansRegular, 13.0f, 0.0f};
  // The column is laid out from the bottom: the line about saving, the button of 46 points above
  // it, and the explanation in what is left.
  const float saved_y = side.Max.y - Scaled(22) - LineHeight(saved_style);
  const ImRect reset(content_x, saved_y - Scaled(8 + 46), content_x + content_width,
                     saved_y - Scaled(8));
  // The explanation scrolls above the button when the window is too low for
  // it; the scroll bar sits in the card's right margin.
  const ImRect help(content_x, side.Min.y + Scaled(22), side.Max.x - Scaled(8),
                    reset.Min.y - Scaled(14));
  BeginScrollArea("##help", help);
  const float help_top = ImGui::GetCursorScreenPos().y;
  float y = help_top;
  const TextStyle help_label{kSourceSansBold, 12.0f, 0.12f};
  DrawText(help_label, ImVec2(content_x, y), selection_colour, ToUpper(texts_[help_title]));
  y += LineHeight(help_label) + Scaled(8);
  y += DrawWrappedText(TextStyle{kOswaldBold, 26.0f, 0.0f}, ImVec2(content_x, y), content_width,
                       1.1f, kText, texts_[heading]);
  y += Scaled(14);
  y += DrawWrappedText(TextStyle{kSourceSansRegular, 15.0f, 0.0f}, ImVec2(content_x, y),
                       content_width, 1.5f, kSecondary, texts_[text]);
  y += Scaled(14);
  const TextStyle bullet_style{kSourceSansRegular, 14.0f, 0.0f};
  for (const std::string& b : bullets) {
    // Height of the bullet's first text line, on which the square is centred; 14 * 1.4 = 19.6 at
    // scale 1. The factor must match the one passed to DrawWrappedText.
    const float line = 1.4f * bullet_style.size * UiScale();
    FillRect(ImRect(content_x, y + line * 0.5f - Scaled(4), content_x + Scaled(8),
                    y + line * 0.5f + Scaled(4)),
             kAccent, 0.0f);
    y += DrawWrappedText(bullet_style, ImVec2(content_x + Scaled(16), y),
                         content_width - Scaled(16), 1.4f, kSecondary, b) +
         Scaled(8);
  }
  ImGui::SetCursorScreenPos(ImVec2(content_x, help_top));
  // Tells ImGui the height of the explanation, without the gap after the last bullet and never
  // below 1.
  ImGui::Dummy(ImVec2(1.0f, std::max(1.0f, y - Scaled(8) - help_top)));
  EndScrollArea();
  const ImVec2 saved_size = MeasureText(saved_style, texts_[462]);
  DrawText(saved_style, ImVec2(content_x + (content_width - saved_size.x) * 0.5f, saved_y), kLabels,
           texts_[462]);
  // Moving the focus passes the button over; on a controller the Y prompt does its work.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const HitFlags reset_hit = HitTargetById("##reset", reset, true);
  ImGui::PopItemFlag();
  FillRect(reset, reset_hit.hovered ? Brighten(0xb30d0a0a) : 0xb30d0a0au, 10.0f);
  StrokeRect(reset, 0x2effffff, 10.0f, 1.0f);
  const TextStyle reset_style{kSourceSansBold, 15.0f, 0.0f};
  const float glyph = PadGlyphSize(kPromptActionY, 24.0f);
  const float reset_text = MeasureText(reset_style, texts_[15]).x;
  const float group_x = (reset.Min.x + reset.Max.x - glyph - Scaled(10) - reset_text) * 0.5f;
  DrawPadGlyph(kPromptActionY, ImVec2(group_x, (reset.Min.y + reset.Max.y) * 0.5f - Scaled(12)),
               24.0f, false);
  DrawText(reset_style, ImVec2(group_x + glyph + Scaled(10), reset.Min.y), kText, texts_[15],
           reset.GetHeight());
  // Y may itself be the answer to a wait, or still be down from one, so the prompt counts just
  // when no wait is running, the buttons were released and no popup is open. A press on the button
  // itself does not need this test.
  const bool quiet = controls_.capture.control < 0 && controls_.assignment.button < 0 &&
                     !controls_.calibration.Waiting() &&
                     !controls_.assignment.hold_until_released &&
                     !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  if (reset_hit.pressed || (quiet && PromptPressed(kPromptActionY))) {
    ResetShownDevice(shown, pad != nullptr ? pad->id : kNoJoystick, shown_type);
    RequestRedraw();
  }
}

}  // namespace launcher
