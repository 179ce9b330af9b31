// The Controls page's microphone: its status, its level meter and its
// section of device, channel, gain and level.
#include "launcher/controls/page/controls_page.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "controls_parts.h"
#include "controls_rows.h"
#include "launcher/controls/button_remap.h"
#include "launcher/controls/controller_settings.h"
#include "launcher/controls/gamepads.h"
#include "launcher/controls/key_binds.h"
#include "launcher/log.h"
#include "launcher/options/options.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"
#include "launcher/texts/texts.h"

namespace launcher {

using namespace controls_parts;
using controls_rows::ClearRequested;
using controls_rows::SettingRow;
using controls_rows::ValueChip;
using controls_rows::ValueChipSpec;

namespace {

// Starts SDL's audio subsystem on first need, so a failed start is tried again at the next call.
bool AudioRunning() {
  return SDL_WasInit(SDL_INIT_AUDIO) != 0 || SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

// A recording device a `usb_microphone_*` value names.
struct RecordingDevice {
  bool found = false;
  bool is_default = false;
  int index = -1;
};

// An empty value or a name that is no longer listed gives found = false. "default" carries index
// -1 because SDL opens the default device by a null name, and it counts as found when at least one
// recording device exists. If two devices share a name, the first one is taken.
RecordingDevice FindRecordingDevice(const std::string& value) {
  const int count = SDL_GetNumAudioDevices(1);
  if (value == "default") return {count > 0, true, -1};
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 1);
    if (name != nullptr && value == name) return {true, false, i};
  }
  return {};
}

// The result is used as a divisor and as a Uint8 channel count, so it must stay at 1 or more.
int ClampChannels(int channels) {
  return std::clamp(channels, 1, 8);
}

// If SDL can't tell the device's format, it is treated as mono.
int DeviceChannels(int index) {
  SDL_AudioSpec spec{};
  if (SDL_GetAudioDeviceSpec(index, 1, &spec) != 0) return 1;
  return ClampChannels(spec.channels);
}

int DefaultDeviceChannels() {
  char* name = nullptr;
  SDL_AudioSpec spec{};
  if (SDL_GetDefaultAudioInfo(&name, &spec, 1) != 0) return 1;
  // SDL allocates the name and the caller owns it; it is not needed here, just the channel count.
  SDL_free(name);
  return ClampChannels(spec.channels);
}

}  // namespace

// [SECTION] Microphone

ControlsPage::StatusText ControlsPage::MicStatus(PageShell& shell) {
  const LauncherTexts& texts = shell.texts();
  Options& options = shell.options();
  const std::string& value = options.usb_microphones[0];
  if (value.empty() || !AudioRunning()) return {texts[534], kMuted};
  const std::string name = value == "default" ? std::string(texts[539]) : value;
  // A chosen device that is unplugged keeps its name in the options and shows red until it is
  // listed again.
  if (FindRecordingDevice(value).found) return {name, kGreen};
  return {FormatText(texts[540], name.c_str()), kRed};
}

// Puts the meter back to its unopened state. Zeroing retry_time lets TickMicMeter open a newly
// chosen device in the same call, without waiting out the delay left by the previous one.
void ControlsPage::CloseMicMeter() {
  MicMeter& m = state_.mic;
  if (m.stream != 0) SDL_CloseAudioDevice(m.stream);
  m.stream = 0;
  m.opened_for.clear();
  m.channels = 1;
  m.level = 0.0f;
  m.last_time = 0;
  m.retry_time = 0;
}

// One step of the meter: reopen if the choice changed, let the level fall by the elapsed time,
// then raise it by the peaks captured since the last step. All of this works on state_.mic, whose
// level MicrophoneSection draws.
void ControlsPage::TickMicMeter(PageShell& shell) {
  Options& options = shell.options();
  MicMeter& m = state_.mic;
  m.last_frame = state_.frame;
  const int64_t now = SteadyNow();
  const std::string& value = options.usb_microphones[0];
  // Clearing the choice lands here too, since an empty value differs from opened_for; the open
  // below then skips it.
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
      const char* name = device.is_default ? nullptr : SDL_GetAudioDeviceName(device.index, 1);
      // The null callback in want selects SDL's queue mode, which SDL_DequeueAudio below relies
      // on. Passing 0 for the allowed changes makes SDL convert to the requested format, so the
      // buffer holds 16-bit samples in the requested channel count.
      m.stream = SDL_OpenAudioDevice(name, 1, &want, &have, 0);
      if (m.stream != 0) {
        // SDL opens devices paused; without this call nothing would be captured.
        SDL_PauseAudioDevice(m.stream, 0);
        m.opened_for = value;
        m.channels = channels;
        m.last_time = now;
      }
    }
    // Times are in nanoseconds, so a missing or failing device is tried once a second and not on
    // each frame.
    if (m.stream == 0) m.retry_time = now + 1'000'000'000;
  }
  // The fall comes before the new peaks, so a fresh peak is shown at its full height.
  m.level = DecayedLevel(m.level, now - m.last_time);
  m.last_time = now;
  if (m.stream == 0) return;
  // Decibels to an amplitude factor: -12 dB gives 10^(-0.6), about 0.25.
  const float gain = static_cast<float>(std::pow(10.0, options.microphone_gains[0] / 20.0));
  static int16_t buffer[4096];
  // Reads whole frames, so a frame is never split between two reads and channels stay aligned.
  // With 6 channels a frame is 12 bytes, 8192 % 12 is 8, and 8184 bytes are read at a time.
  const Uint32 read_size = 8192u - (8192u % (2u * static_cast<Uint32>(m.channels)));
  // Empties the queue each time, so the meter doesn't lag behind the sound.
  for (;;) {
    const Uint32 got = SDL_DequeueAudio(m.stream, buffer, read_size);
    if (got == 0) break;
    m.level = PeakOfFrames(std::span<const int16_t>(buffer, got / 2), m.channels,
                           options.microphone_channels[0], gain, m.level);
  }
}

// Draws the four rows from top to bottom, applies presses to the options at once and returns the
// height used, or 0 when audio can't start.
float ControlsPage::MicrophoneSection(PageShell& shell, ImVec2 position, float width) {
  const LauncherTexts& texts = shell.texts();
  Options& options = shell.options();
  if (!AudioRunning()) return 0.0f;
  TickMicMeter(shell);
  struct Listed {
    std::string name;
    int channels;
  };
  std::vector<Listed> devices;
  const int count = SDL_GetNumAudioDevices(1);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 1);
    if (name != nullptr && *name != 0) devices.push_back({name, DeviceChannels(i)});
  }
  // The order is the cycle a press on the device chip walks through: no microphone, the default
  // device, then the listed devices.
  std::vector<std::string> choices = {"", "default"};
  for (const Listed& d : devices)
    choices.push_back(d.name);
  std::string& value = options.usb_microphones[0];
  int32_t& channel = options.microphone_channels[0];
  int32_t& gain = options.microphone_gains[0];
  const auto current = std::find(choices.begin(), choices.end(), value);
  // Also true for an empty value, which is among the choices, so the code below tests
  // value.empty() as well.
  const bool connected = current != choices.end();
  const float chip_width = std::min(0.6f * width, Scaled(320));
  float y = position.y;
  bool changed = false;
  const auto row = [&](const char* scope, size_t label, const ValueChipSpec& spec) {
    const ImRect rect = RowRect(ImVec2(position.x, y), width);
    const ImRect chip = ChipRect(rect, chip_width);
    SettingRow(rect, 0, texts[label], chip.Min.x - Scaled(14), false);
    // Each row names its chip "##chip"; the scope keeps their ImGui IDs apart, and the ID
    // registered for focus must be taken inside the same scope.
    ImGui::PushID(scope);
    const HitFlags flags = ValueChip("##chip", chip, spec);
    if (spec.enabled) state_.panel.Register(ImGui::GetID("##chip"));
    ImGui::PopID();
    y += Scaled(44 + 6);
    return flags;
  };

  // Device.
  std::string device_label;
  ValueChipSpec device;
  if (value.empty()) {
    device.label = texts[538];
    device.empty = true;
  } else {
    device_label = value == "default" ? std::string(texts[539]) : value;
    if (!connected) device_label = FormatText(texts[540], device_label.c_str());
    device.label = device_label;
    device.icon = static_cast<int>(Icon::kMicrophone);
    device.icon_color = connected ? kAccent : kRed;
  }
  HitFlags flags = row("mic_device", 535, device);
  if (flags.pressed) {
    // A device that is gone restarts the cycle at "default". Otherwise the next choice follows and
    // the last wraps to none: with two devices there are four choices, and index 3 goes to 4 % 4 =
    // 0.
    const size_t next = connected ? static_cast<size_t>(current - choices.begin()) + 1 : 1;
    value = choices[next % choices.size()];
    // The channel number belonged to the previous device, so it falls back to 0, the mix of all
    // channels.
    channel = 0;
    changed = true;
  } else if (!value.empty() && Clearing(flags)) {
    value.clear();
    channel = 0;
    changed = true;
  }

  // Channel.
  int channels = 0;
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
    // A stored channel above the device's count is shown with the same label as channel 0.
    channel_label = channel != 0 && channel <= channels ? FormatText(texts[542], channel)
                                                        : std::string(texts[541]);
  } else {
    channel_label = channels == 1 ? texts[543] : "\xe2\x80\x94";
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
  gain_chip.enabled = !value.empty();
  flags = row("mic_gain", 556, gain_chip);
  if (gain_chip.enabled && flags.pressed) {
    gain = NextGain(gain);
    changed = true;
  } else if (gain_chip.enabled && gain != -12 && Clearing(flags)) {
    gain = -12;
    changed = true;
  }

  // Level.
  const ImRect level_row = RowRect(ImVec2(position.x, y), width);
  const ImRect column = ChipRect(level_row, chip_width);
  SettingRow(level_row, 0, texts[537], column.Min.x - Scaled(14), false);
  const float centre = (level_row.Min.y + level_row.Max.y) * 0.5f;
  const ImRect bar(column.Min.x, centre - Scaled(5), column.Max.x, centre + Scaled(5));
  FillRect(bar, 0x1fffffff, 5.0f);
  const float fill_end = bar.Min.x + LevelFillFraction(state_.mic.level) * bar.GetWidth();
  for (const LevelZone& zone : kLevelZones) {
    // The bar spans -60 to 0 dB, so a zone bound at -12 dB lands at 48 / 60 = 0.8 of its width.
    const float from = std::clamp((zone.from_db + 60.0f) / 60.0f, 0.0f, 1.0f);
    const float to = std::clamp((zone.to_db + 60.0f) / 60.0f, 0.0f, 1.0f);
    const float left = bar.Min.x + from * bar.GetWidth();
    // Each zone is cut off at the current level; a zone that starts beyond it ends up with right
    // <= left and isn't drawn.
    const float right = std::min(fill_end, bar.Min.x + to * bar.GetWidth());
    if (right > left) FillRect(ImRect(left, bar.Min.y, right, bar.Max.y), zone.colour, 5.0f);
  }
  y += Scaled(44);
  // The rows just mark the change, so one save covers whatever was altered in this frame.
  if (changed) shell.SaveOptions();
  return y - position.y;
}

}  // namespace launcher
