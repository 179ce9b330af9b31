// The per-controller settings of the Controls page as texts and numbers:
// which devices sing, the calibration entries and their procedure, a button
// assignment written into the device remap text, the glyphs that name a
// controller's inputs, and the microphone meter's arithmetic.
//
//   [SECTION] Instrument parts   `gamepad_device_subtypes`
//   [SECTION] Calibration texts  `gamepad_whammy_calibration`, `gamepad_tilt_calibration`
//   [SECTION] Calibration        the push-hold-release procedure, one step a frame
//   [SECTION] Button assignment  a new input for a game button, with the swap
//   [SECTION] Glyphs             how a source looks on a chip, product names
//   [SECTION] Microphone         the level meter, channels and gain steps
//
// Keys and names compare without regard to case after trimming; a later
// entry wins over an earlier one. Nothing here touches SDL.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/controls/button_remap.h"

namespace launcher {

// [SECTION] Instrument parts

// The controller key of the keyboard.
inline constexpr std::string_view kKeyboardControllerKey = "keyboard";

// Whether a controller's serial number can be its controller key as it
// stands: not empty, well-formed UTF-8 without control characters, and none
// of the separators of the per-controller texts (",", ";", "=", ":"), which
// would split its entries. Other serials give way to the GUID text.
bool UsableSerial(std::string_view serial);

// Whether the text gives `key` the part 1 (the singer's).
bool DeviceSings(std::string_view subtypes, std::string_view key);

// The text with `key` switched between singing and playing guitar: other
// well-formed entries stay, trimmed; malformed ones are dropped.
std::string ToggleSinging(std::string_view subtypes, std::string_view key);

// [SECTION] Calibration texts

// The text with the device's entry replaced by `value`, or removed when
// `value` is empty; the other entries stay, trimmed, in their order.
std::string SetDeviceEntry(std::string_view text, std::string_view device_key,
                           std::string_view value);

// The nine readings: both sticks, both triggers and the accelerometer.
inline constexpr int kReadingCount = 9;
using Readings = std::array<int, kReadingCount>;
inline constexpr std::array<std::string_view, kReadingCount> kReadingNames = {
    "lx", "ly", "rx", "ry", "lt", "rt", "ax", "ay", "az"};
inline constexpr std::array<int, kReadingCount> kReadingSpans = {65535, 65535, 65535, 65535, 32767,
                                                                 32767, 20000, 20000, 20000};

// Calibration kinds.
inline constexpr int kCalibrationWhammy = 0;
inline constexpr int kCalibrationTilt = 1;

struct StoredCalibration {
  int input = 0;  // index into the readings
  int rest = 0;
  int extreme = 0;
};

// The device's calibration in the text: the last well-formed entry for it.
std::optional<StoredCalibration> FindCalibration(std::string_view text,
                                                 std::string_view device_key);

// [SECTION] Calibration

enum CalibrationState : int {
  kCalibrationIdle = 0,
  kCalibrationPush = 1,     // waiting for the push and hold
  kCalibrationRelease = 2,  // waiting for the release
  kCalibrationAssigned = 3,
  kCalibrationFailed = 4,
};

struct Calibration {
  int state = kCalibrationIdle;
  int32_t joystick = -1;
  uint8_t kind = 0;
  int64_t since = 0;  // ns of the steady clock
  Readings rest_readings{};
  Readings latest_readings{};
  std::array<int64_t, kReadingCount> latest_times{};
  int chosen_input = -1;
  int held_value = 0;

  bool Waiting() const { return state == kCalibrationPush || state == kCalibrationRelease; }
};

// Begins a calibration of that row with the readings of this moment.
void StartCalibration(Calibration& calibration, int32_t joystick, int kind, int64_t now,
                      const Readings& readings);

// What one step did: lines for the log, and whether the kind's text changed
// (then it is to be saved).
struct CalibrationStepResult {
  std::vector<std::string> log_lines;
  bool text_changed = false;
};

// One frame of the procedure for the row being calibrated; `kind_text` is
// the kind's option text, which receives the new entry.
CalibrationStepResult StepCalibration(Calibration& calibration, bool controller_open,
                                      const Readings& readings, int64_t now,
                                      std::string_view device_key, std::string& kind_text);

// The right stick X's resting place of one controller, learnt as it is used.
struct WhammyRest {
  int value = 0;
  int64_t since = 0;
  int rest_kind = 0;  // 0 undecided, 1 the centre, 2 one end
  bool touched = false;
};

// The level bar's fraction, 0 to 1.
float CalibrationLevel(int kind, const std::optional<StoredCalibration>& stored,
                       const Readings& readings, bool ps3_guitar, bool guitar, WhammyRest& rest,
                       int64_t now);

// [SECTION] Button assignment

// The device remap text after source bit `source` was given to game button
// `button` of one controller, with the swap and the normalisation; none when
// the button already has exactly that source (nothing changes).
std::optional<std::string> AssignSourceText(std::string_view remap, std::string_view device_remap,
                                            std::string_view type_name, std::string_view device_key,
                                            int button, int source);

// The device remap text with game button `button` left without a source.
std::string ClearButtonText(std::string_view remap, std::string_view device_remap,
                            std::string_view type_name, std::string_view device_key, int button);

// The device remap text of the page's reset: the device's assignment is the
// "*" entries' alone.
std::string ResetDeviceRemapText(std::string_view remap, std::string_view device_remap,
                                 std::string_view type_name, std::string_view device_key);

// [SECTION] Glyphs

enum SourceGlyphStyle : int {
  kSourceGlyphXbox = 0,
  kSourceGlyphPlayStation = 1,
  kSourceGlyphNintendo = 2,
};

// The glyph style of a gamepad type (the numbering of gamepads.h).
int SourceGlyphStyleOf(int gamepad_type);

// A chip's content for a source: a text, or an icon in its colour.
struct SourceGlyph {
  std::string_view text;
  int icon = 0;
  uint32_t icon_colour = 0xffefeded;
};
SourceGlyph GlyphOfSource(int source, int gamepad_type);

// "Xbox 360", "PlayStation 4", "Joy-Con", ...; empty for other types.
std::string_view ProductName(int gamepad_type);

// [SECTION] Microphone

inline constexpr std::array<int, 6> kGainSteps = {-24, -18, -12, -6, 0, 6};
// The gain after a press: the next step above it, round from 6 to -24.
int NextGain(int gain);
// The channel after a press on a device of `channels` channels: 0, 1, ..., n, 0.
int NextChannel(int channel, int channels);
// "+6 dB", "0 dB", "−12 dB" (with U+2212).
std::string GainText(int gain);

// The peak of whole frames of 16-bit samples: `channel` 1 or more takes that
// channel (the last one when the device has fewer), 0 mixes them; scaled by
// `gain` (a factor), at most 1, and never below `level`.
float PeakOfFrames(std::span<const int16_t> samples, int channels, int channel, float gain,
                   float level);
// The level after `elapsed_ns`: a sixteenth per second.
float DecayedLevel(float level, int64_t elapsed_ns);

// The meter's zones in dB with their colours, and the fill's end as a
// fraction of the bar.
struct LevelZone {
  float from_db;
  float to_db;
  uint32_t colour;
};
inline constexpr std::array<LevelZone, 3> kLevelZones = {{
    {-60.0f, -18.0f, 0xff89c45b},
    {-18.0f, -6.0f, 0xff47c5e8},
    {-6.0f, 0.0f, 0xff6b7bf0},
}};
float LevelFillFraction(float level);

}  // namespace launcher
