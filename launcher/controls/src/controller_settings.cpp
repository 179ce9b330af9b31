// Per-controller settings texts, the calibration procedure, button
// assignment, source glyphs and the microphone meter's arithmetic.
#include "launcher/controls/controller_settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "setting_text.h"

namespace launcher {
namespace {

using setting_text::ForEachPiece;
using setting_text::Trim;

// Subtracts in long long, because the difference of two far-apart ints can overflow an int.
int AbsDistance(int a, int b) {
  return static_cast<int>(std::llabs(static_cast<long long>(a) - b));
}

// Nanoseconds per millisecond; the times in the procedures below are in nanoseconds.
constexpr int64_t kMs = 1'000'000;

}  // namespace

// [SECTION] Instrument parts

bool UsableSerial(std::string_view serial) {
  // Decides whether a serial can serve as a key in the settings texts. The separators , ; = and :
  // are refused because they would split or misplace an entry, and control characters are refused
  // as well.
  if (serial.empty()) return false;
  for (size_t i = 0; i < serial.size();) {
    const auto byte = static_cast<unsigned char>(serial[i]);
    if (byte < 0x20 || byte == 0x7f || byte == ',' || byte == ';' || byte == '=' || byte == ':')
      return false;
    size_t length = 1;
    uint32_t point = byte;
    if (byte >= 0xf0 && byte <= 0xf4) {
      length = 4, point = byte & 0x07;
    } else if (byte >= 0xe0) {
      length = 3, point = byte & 0x0f;
    } else if (byte >= 0xc2 && byte <= 0xdf) {
      length = 2, point = byte & 0x1f;
    } else if (byte >= 0x80) {
      // Reached by stray continuation bytes, 0x80 to 0xbf, and by 0xc0 and 0xc1, which could only
      // begin overlong forms.
      return false;
    }
    // Must come before the loop, which would otherwise read past the end of a cut-off sequence.
    if (i + length > serial.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(serial[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      point = (point << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10ffff)) ||
        (point >= 0xd800 && point <= 0xdfff))
      return false;
    // 0xc2 0x85 passes the byte checks above but decodes to (2 << 6) | 5 = 0x85, so this test
    // needs the decoded code point.
    if (point >= 0x80 && point < 0xa0) return false;  // C1 controls
    i += length;
  }
  return true;
}

// The last entry for the key decides, and its number must be exactly 1. A missing key leaves -1
// and text that is no number reads as 0; both mean no.
bool DeviceSings(std::string_view subtypes, std::string_view key) {
  int result = -1;
  if (subtypes.empty()) return false;
  ForEachPiece(subtypes, ',', [&](std::string_view piece) {
    if (piece.empty()) return;
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) return;
    if (!setting_text::EqualNoCase(Trim(piece.substr(0, equals)), key)) return;
    const std::string value(Trim(piece.substr(equals + 1)));
    result = std::atoi(value.c_str());
  });
  return result == 1;
}

// Off is stored as no entry at all. Toggling "a" in "a=1,b=1" gives "b=1", and toggling it again
// gives "b=1,a=1". Pieces without "=" are dropped on the way.
std::string ToggleSinging(std::string_view subtypes, std::string_view key) {
  const bool sang = DeviceSings(subtypes, key);
  std::string text;
  ForEachPiece(subtypes, ',', [&](std::string_view piece) {
    const size_t equals = piece.find('=');
    if (piece.empty() || equals == std::string_view::npos) return;
    const std::string_view piece_key = Trim(piece.substr(0, equals));
    if (setting_text::EqualNoCase(piece_key, key)) return;
    if (!text.empty()) text += ',';
    text += piece_key;
    text += '=';
    text += Trim(piece.substr(equals + 1));
  });
  if (!sang) {
    if (!text.empty()) text += ',';
    text += key;
    text += "=1";
  }
  return text;
}

// [SECTION] Calibration texts

std::string SetDeviceEntry(std::string_view text, std::string_view device_key,
                           std::string_view value) {
  // Drops the device's old entries and appends the new one at the end; an empty value just removes
  // them. Entries without "=" are kept as they are.
  std::string result;
  ForEachPiece(text, ',', [&](std::string_view piece) {
    const std::string_view entry = Trim(piece);
    if (entry.empty()) return;
    // Splits at the last "=", so the value must not contain one; FindCalibration splits the same
    // way.
    const size_t equals = entry.rfind('=');
    if (equals != std::string_view::npos &&
        setting_text::EqualNoCase(Trim(entry.substr(0, equals)), device_key))
      return;
    if (!result.empty()) result += ',';
    result += entry;
  });
  if (!value.empty()) {
    if (!result.empty()) result += ',';
    result += device_key;
    result += '=';
    result += value;
  }
  return result;
}

// Reads "name:rest:extreme" values as StepCalibration writes them. A malformed entry is passed
// over and doesn't cancel an earlier good one; among good ones the last wins.
std::optional<StoredCalibration> FindCalibration(std::string_view text,
                                                 std::string_view device_key) {
  std::optional<StoredCalibration> found;
  ForEachPiece(text, ',', [&](std::string_view piece) {
    const std::string_view entry = Trim(piece);
    const size_t equals = entry.rfind('=');
    if (equals == std::string_view::npos) return;
    if (!setting_text::EqualNoCase(Trim(entry.substr(0, equals)), device_key)) return;
    const std::string value(Trim(entry.substr(equals + 1)));
    char name[3] = {};
    int rest = 0, extreme = 0;
    // The width of 2 leaves room for the terminator in name[3].
    if (std::sscanf(value.c_str(), "%2[a-z]:%d:%d", name, &rest, &extreme) != 3) return;
    // CalibrationLevel divides by extreme - rest, so equal values must not get through.
    if (rest == extreme) return;
    const auto input = std::find(kReadingNames.begin(), kReadingNames.end(), name);
    if (input == kReadingNames.end()) return;
    found = StoredCalibration{static_cast<int>(input - kReadingNames.begin()), rest, extreme};
  });
  return found;
}

// [SECTION] Calibration

void StartCalibration(Calibration& c, int32_t joystick, int kind, int64_t now,
                      const Readings& readings) {
  // The readings passed in become the rest position that movement is measured from, so the control
  // should be at rest now. Setting the times to now means no input counts as steady until its full
  // hold time has passed.
  c.chosen_input = -1;
  c.held_value = 0;
  c.state = kCalibrationPush;
  c.joystick = joystick;
  c.kind = static_cast<uint8_t>(kind);
  c.since = now;
  c.rest_readings = readings;
  c.latest_readings = readings;
  c.latest_times.fill(now);
}

// Called repeatedly with fresh readings. A push held steady picks the input and its extreme, a
// steady release then gives the rest value and writes the entry, and the outcome is shown for a
// while before the state returns to idle. Each change of state restarts c.since.
CalibrationStepResult StepCalibration(Calibration& c, bool open, const Readings& readings,
                                      int64_t now, std::string_view device_key,
                                      std::string& kind_text) {
  CalibrationStepResult result;
  const bool whammy = c.kind == kCalibrationWhammy;
  const char* kind_word = whammy ? "whammy bar" : "tilt";
  const std::string key(device_key);
  if (c.Waiting() && !open) {
    c.state = kCalibrationFailed;
    c.since = now;
    result.log_lines.push_back(std::string("the ") + kind_word +
                               "'s assignment: the controller is not open");
  } else if (c.Waiting()) {
    for (int i = 0; i < kReadingCount; ++i) {
      // A reading must leave the last noted one by more than this to count as movement; smaller
      // jitter doesn't restart the hold time. From input 6 on, the step grows with the distance
      // from rest: 20000 away allows 2000, while close to rest it is 600.
      const int step =
          i < 6 ? 1024 : std::max(600, AbsDistance(readings[i], c.rest_readings[i]) / 10);
      if (AbsDistance(readings[i], c.latest_readings[i]) > step) {
        // Updated just on real movement, so slow drift adds up until it crosses the step.
        c.latest_readings[i] = readings[i];
        c.latest_times[i] = now;
      }
    }
    // The share of the input's span it must travel, on the push and again on the release.
    const double minimum = whammy ? 0.4 : 0.15;
    if (c.state == kCalibrationPush) {
      int best = -1;
      double best_score = 0.0;
      for (int i = 0; i < kReadingCount; ++i) {
        const double d = AbsDistance(c.latest_readings[i], c.rest_readings[i]) /
                         static_cast<double>(kReadingSpans[i]);
        // Skips inputs that moved too little or haven't yet been still for 800 ms.
        if (d < minimum || now - c.latest_times[i] < 800 * kMs) continue;
        double weight = 0.0;
        if (i == 0 || i == 1 || i == 4 || i == 5) weight = 1.0;
        if (i == 2) weight = whammy ? 2.0 : 1.0;
        if (i == 3) weight = whammy ? 1.0 : 2.0;
        // With the distance capped at 1, the weight decides first. For the whammy bar, input 2 at
        // the minimum scores 2.4 and beats input 0 at full travel with 2.0. Distance settles it
        // among inputs of equal weight, and a tie goes to the lower index.
        const double score = std::min(d, 1.0) + weight;
        if (best < 0 || score > best_score) {
          best = i;
          best_score = score;
        }
      }
      if (best >= 0) {
        c.chosen_input = best;
        // The held position becomes the extreme of the stored entry.
        c.held_value = c.latest_readings[best];
        c.state = kCalibrationRelease;
        c.since = now;
      }
    } else {
      // Waits until the chosen input has come back far enough from the held value and stayed still
      // for 600 ms.
      const int i = c.chosen_input;
      if (i >= 0 && i < kReadingCount &&
          AbsDistance(c.latest_readings[i], c.held_value) / static_cast<double>(kReadingSpans[i]) >=
              minimum &&
          now - c.latest_times[i] >= 600 * kMs) {
        // Rest comes before extreme, the order FindCalibration expects. Rest is the position after
        // the release, not the one noted at the start.
        const std::string value = std::string(kReadingNames[i]) + ":" +
                                  std::to_string(c.latest_readings[i]) + ":" +
                                  std::to_string(c.held_value);
        kind_text = SetDeviceEntry(kind_text, device_key, value);
        // Tells the caller that kind_text was rewritten.
        result.text_changed = true;
        result.log_lines.push_back(std::string("the ") + kind_word + "'s assignment for " + key +
                                   ": " + value);
        c.state = kCalibrationAssigned;
        c.since = now;
      }
    }
    // Ten seconds for each of the two phases, as c.since restarted when the push was accepted.
    // Checked after the transitions, so an assignment completed in this very step still counts.
    if (c.Waiting() && now - c.since >= 10'000 * kMs) {
      std::string line =
          std::string("the ") + kind_word + "'s assignment for " + key + " found no movement:";
      // Logs rest and current reading for each input, to show which of them moved and how far.
      for (int i = 0; i < kReadingCount; ++i)
        line += " " + std::to_string(c.rest_readings[i]) + ">" + std::to_string(readings[i]);
      result.log_lines.push_back(std::move(line));
      c.state = kCalibrationFailed;
      c.since = now;
    }
  } else if ((c.state == kCalibrationAssigned || c.state == kCalibrationFailed) &&
             now - c.since >= 2'500 * kMs) {
    // The result has been visible for 2.5 seconds.
    c.state = kCalibrationIdle;
  }
  return result;
}

// Gives the control's position from 0 to 1. A stored calibration comes first; without one, fixed
// ranges apply, and for a whammy bar that is not on a PS3 guitar the resting position is learnt in
// rest, which the caller must keep between calls.
float CalibrationLevel(int kind, const std::optional<StoredCalibration>& stored,
                       const Readings& readings, bool ps3_guitar, bool guitar, WhammyRest& rest,
                       int64_t now) {
  double f = 0.0;
  // Works for either direction: rest 0, extreme -20000 and reading -10000 give 0.5.
  const auto between = [&](int input, int from, int to) {
    return (readings[static_cast<size_t>(input)] - static_cast<double>(from)) /
           (static_cast<double>(to) - from);
  };
  if (stored) {
    f = between(stored->input, stored->rest, stored->extreme);
    // Full tilt is reached at 80 % of the calibrated travel, so 0.4 becomes 0.5.
    if (kind == kCalibrationTilt) f /= 0.8;
  } else if (kind == kCalibrationWhammy && ps3_guitar) {
    f = between(2, 128, 32767);
  } else if (kind == kCalibrationTilt) {
    // The axis falls as the tilt grows: -32767 is full tilt, and positive readings clamp to 0.
    f = -readings[3] / 32767.0;
  } else {
    const int v = readings[2];
    // Stays set once a reading other than 0 has been seen. Until then a 0 may just mean that
    // nothing was reported yet.
    if (v != 0) rest.touched = true;
    if (rest.rest_kind == 0) {
      // The value must stay within 1024 of the noted one for a second to count as resting; a
      // larger move starts the wait again from the new value.
      if (rest.since != 0 && AbsDistance(v, rest.value) <= 1024) {
        if (now - rest.since >= 1000 * kMs) {
          // Resting near the low end is kind 2, near the centre kind 1. Anywhere else stays
          // undecided and is looked at again on the next call; once decided, the kind is kept.
          if (rest.value < -29490) {
            rest.rest_kind = 2;
          } else if (rest.value >= -3277 && rest.value <= 3277) {
            rest.rest_kind = 1;
          }
        }
      } else {
        rest.value = v;
        rest.since = now;
      }
    }
    if (guitar || rest.rest_kind == 2) {
      // Spreads the full range from -32768 to 32767 over 0 to 1. An untouched axis reading 0 would
      // otherwise show as a half-pressed bar.
      f = rest.touched ? (v + 32768.0) / 65535.0 : 0.0;
    } else {
      // For an axis centred on 0, either direction counts, with a dead zone of 3277: a reading of
      // 18022 gives 14745 / 29490 = 0.5.
      f = std::max(0.0, (std::abs(v) - 3277.0) / 29490.0);
    }
  }
  return static_cast<float>(std::clamp(f, 0.0, 1.0));
}

// [SECTION] Button assignment

std::optional<std::string> AssignSourceText(std::string_view remap, std::string_view device_remap,
                                            std::string_view type_name, std::string_view device_key,
                                            int button, int source) {
  // No value means there is nothing to write: the request is invalid, or, below, the button
  // already has exactly this source.
  if (button < 0 || button >= kGameButtonCount || SourceName(source).empty()) return std::nullopt;
  ButtonMasks masks;
  EffectiveButtonMasks(masks, remap, device_remap, type_name, device_key);
  const uint64_t bit = uint64_t{1} << source;
  const size_t d = static_cast<size_t>(button);
  if (masks[d] == bit) return std::nullopt;
  const int first = FirstSource(masks[d]);
  // The button's former first source goes to whichever button loses the new one, so the two swap.
  // From the defaults, giving A east leaves B with south and paddle2. If the button had no source
  // or already led with this one, others just lose it.
  const uint64_t replacement = first < 0 || first == source ? 0 : uint64_t{1} << first;
  for (size_t i = 0; i < masks.size(); ++i) {
    if (i != d && (masks[i] & bit) != 0) masks[i] = (masks[i] & ~bit) | replacement;
  }
  masks[d] = bit;
  ButtonMasks star;
  ApplyTypeRemap(star, remap, type_name, false);
  for (size_t i = 0; i < masks.size(); ++i) {
    // A button that leads with the same source as in the "*" layer gets that layer's whole mask
    // back. Giving A south again thus restores paddle4 too, where the line above had left south
    // alone.
    if (FirstSource(masks[i]) == FirstSource(star[i])) masks[i] = star[i];
  }
  ButtonMasks base;
  // The device's text is read on top of the type layer, so the differences must be taken against
  // it, not against star.
  ApplyTypeRemap(base, remap, type_name, true);
  return WriteDeviceRemap(device_remap, device_key, masks, base);
}

std::string ClearButtonText(std::string_view remap, std::string_view device_remap,
                            std::string_view type_name, std::string_view device_key, int button) {
  ButtonMasks masks;
  EffectiveButtonMasks(masks, remap, device_remap, type_name, device_key);
  // The empty mask is written as an entry with no sources, which hides the button's mapping from
  // the lower layers.
  if (button >= 0 && button < kGameButtonCount) masks[static_cast<size_t>(button)] = 0;
  ButtonMasks base;
  ApplyTypeRemap(base, remap, type_name, true);
  return WriteDeviceRemap(device_remap, device_key, masks, base);
}

// Resets to the defaults plus the "*" entries, without the type's own. Where the type's entries
// differ from that, the device gets entries of its own to override them; if nothing differs, its
// entry is removed.
std::string ResetDeviceRemapText(std::string_view remap, std::string_view device_remap,
                                 std::string_view type_name, std::string_view device_key) {
  ButtonMasks assignment;
  ApplyTypeRemap(assignment, remap, type_name, false);
  ButtonMasks base;
  ApplyTypeRemap(base, remap, type_name, true);
  return WriteDeviceRemap(device_remap, device_key, assignment, base);
}

// [SECTION] Glyphs

int SourceGlyphStyleOf(int gamepad_type) {
  switch (gamepad_type) {
    case 4:  // ps3
    case 5:  // ps4
    case 6:  // ps5
      return kSourceGlyphPlayStation;
    case 7:   // switchpro
    case 8:   // joyconleft
    case 9:   // joyconright
    case 10:  // joyconpair
      return kSourceGlyphNintendo;
    // Unknown types get the Xbox labels too.
    default:
      return kSourceGlyphXbox;
  }
}

// Sources are numbered as in the remap table, by position and not by label: source 0 is the south
// button, marked A on Xbox and B on Nintendo. The result carries either a text or an icon with its
// colour.
SourceGlyph GlyphOfSource(int source, int gamepad_type) {
  const int style = SourceGlyphStyleOf(gamepad_type);
  const bool ps = style == kSourceGlyphPlayStation;
  const bool nintendo = style == kSourceGlyphNintendo;
  const auto text = [](std::string_view t) { return SourceGlyph{t, 0, 0xffefeded}; };
  const auto icon = [](int i, uint32_t c) { return SourceGlyph{"", i, c}; };
  switch (source) {
    case 0:
      return ps ? icon(24, 0xffe8b27c) : text(nintendo ? "B" : "A");
    case 1:
      return ps ? icon(25, 0xff6b7bf0) : text(nintendo ? "A" : "B");
    case 2:
      return ps ? icon(26, 0xffd7a4e6) : text(nintendo ? "Y" : "X");
    case 3:
      return ps ? icon(27, 0xff89c45b) : text(nintendo ? "X" : "Y");
    case 4:
      if (ps) return text(gamepad_type == 5 ? "Share" : gamepad_type == 6 ? "Create" : "Select");
      if (nintendo) return text("\xe2\x88\x92");
      return text(gamepad_type == 3 ? "View" : "Back");
    case 5:
      return text(ps ? "PS" : nintendo ? "Home" : "Xbox");
    case 6:
      if (ps) return text(gamepad_type == 5 || gamepad_type == 6 ? "Options" : "Start");
      if (nintendo) return text("+");
      return text(gamepad_type == 3 ? "Menu" : "Start");
    case 7:
      return text(ps ? "L3" : "LS");
    case 8:
      return text(ps ? "R3" : "RS");
    case 9:
      return text(ps ? "L1" : nintendo ? "L" : "LB");
    case 10:
      return text(ps ? "R1" : nintendo ? "R" : "RB");
    case 11:
      return icon(12, 0xffefeded);
    case 12:
      return icon(13, 0xffefeded);
    case 13:
      return icon(11, 0xffefeded);
    case 14:
      return icon(10, 0xffefeded);
    case 15:
      return text(ps ? "Mic" : nintendo ? "Capture" : "Share");
    case 16:
      return text("P1");
    // The labels don't follow the source names here: paddle2 shows as P3 and paddle3 as P2.
    case 17:
      return text("P3");
    case 18:
      return text("P2");
    case 19:
      return text("P4");
    case 20:
      return text("Touchpad");
    case 21:
      return text("M2");
    case 22:
      return text("M3");
    case 23:
      return text("M4");
    case 24:
      return text("M5");
    case 25:
      return text("M6");
    case kSourceLeftTrigger:
      return text(ps ? "L2" : nintendo ? "ZL" : "LT");
    case kSourceRightTrigger:
      return text(ps ? "R2" : nintendo ? "ZR" : "RT");
    default:
      return text("");
  }
}

std::string_view ProductName(int gamepad_type) {
  switch (gamepad_type) {
    case 2:
      return "Xbox 360";
    case 3:
      return "Xbox One / Series";
    case 4:
      return "PlayStation 3";
    case 5:
      return "PlayStation 4";
    case 6:
      return "PlayStation 5";
    case 7:
      return "Nintendo Switch Pro";
    case 8:
    case 9:
    case 10:
      return "Joy-Con";
    // An empty name tells the caller that the type has none here.
    default:
      return "";
  }
}

// [SECTION] Microphone

int NextGain(int gain) {
  if (gain < -24) return -24;
  if (gain >= 6) return -24;
  // Takes the first step above the gain, which needs kGainSteps in ascending order; a gain between
  // two steps moves up to the nearer higher one.
  for (int step : kGainSteps)
    if (step > gain) return step;
  return -24;
}

int NextChannel(int channel, int channels) {
  if (channels < 1) return 0;
  // Cycles through 0, the mix, and then each channel: with two channels 0, 1, 2, 0. A stored 5 is
  // first lowered to 2 and so wraps to 0.
  const int next = (std::min(channels, std::max(channel, 0)) + 1) % (channels + 1);
  return next;
}

std::string GainText(int gain) {
  if (gain > 0) return "+" + std::to_string(gain) + " dB";
  if (gain == 0) return "0 dB";
  // Negated in 64 bits, since the smallest int has no positive counterpart. The bytes are the
  // UTF-8 minus sign.
  return "\xe2\x88\x92" + std::to_string(-static_cast<int64_t>(gain)) + " dB";
}

// Raises level to the loudest frame and never lowers it, so the caller can feed several buffers in
// turn. Samples left over after the last whole frame are ignored.
float PeakOfFrames(std::span<const int16_t> samples, int channels, int channel, float gain,
                   float level) {
  if (channels < 1) return level;
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  // A channel above the count reads the last one; for channel 0 the index isn't used.
  const int pick = std::min(channel, channels) - 1;
  for (size_t f = 0; f < frames; ++f) {
    const int16_t* frame = samples.data() + f * static_cast<size_t>(channels);
    int32_t sample = 0;
    if (channel >= 1) {
      sample = frame[pick];
    } else {
      int32_t sum = 0;
      for (int c = 0; c < channels; ++c)
        sum += frame[c];
      // The mix is an average, so opposite samples cancel: 1000 and -1000 give 0.
      sample = sum / channels;
    }
    // The sample is an int32_t, so the absolute value of -32768 fits; the cap holds the result at
    // full scale when the gain is high.
    const float value = std::min(1.0f, static_cast<float>(std::abs(sample)) * gain / 32768.0f);
    level = std::max(level, value);
  }
  return level;
}

// Halves the level every 250 ms, independent of the frame rate: 0.25 s gives 2^-1.
float DecayedLevel(float level, int64_t elapsed_ns) {
  return static_cast<float>(level * std::exp2(-4.0 * static_cast<double>(elapsed_ns) / 1e9));
}

float LevelFillFraction(float level) {
  // Silence has no logarithm, so it takes a value below 0 that the clamp turns into an empty bar.
  // A level of 0.1 is -20 dB and fills 40 / 60, two thirds.
  const double d = level > 0.0f ? 20.0 * std::log10(static_cast<double>(level)) + 60.0 : -40.0;
  return static_cast<float>(std::clamp(d / 60.0, 0.0, 1.0));
}

}  // namespace launcher
