// Which physical inputs of a PC controller press each of the game's buttons.
//
//   [SECTION] Buttons and sources   the game's 13 buttons and the controller's inputs
//   [SECTION] Remap texts           `gamepad_remap` and `gamepad_device_remap`
//
// A button list is "key=source|source,key=..."; `gamepad_remap` holds
// "type:list" entries separated by ";" (type "*" for every controller), and
// `gamepad_device_remap` "device key:list" entries, split at the last ":" so
// that a device key may contain ":". Names compare without regard to case;
// malformed parts are skipped and the rest still applies.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// [SECTION] Buttons and sources
inline constexpr int kGameButtonCount = 13;

// The game's buttons by number.
enum GameButton : int {
  kButtonA = 0,
  kButtonB = 1,
  kButtonX = 2,
  kButtonY = 3,
  kButtonLeftShoulder = 4,
  kButtonRightShoulder = 5,
  kButtonLeftTrigger = 6,
  kButtonRightTrigger = 7,
  kButtonLeftStick = 8,
  kButtonRightStick = 9,
  kButtonStart = 10,
  kButtonBack = 11,
  kButtonGuide = 12,
};

// The key that names a game button in the texts ("a", "lb", "start", ...);
// empty outside 0 to 12.
std::string_view GameButtonKey(int button);

// The game button a key names, compared without regard to case.
std::optional<int> GameButtonOfKey(std::string_view key);

// Source bits: 0 to 25 are SDL's gamepad button numbers, 32 and 33 the left
// and right trigger axes.
inline constexpr int kSourceLeftTrigger = 32;
inline constexpr int kSourceRightTrigger = 33;

// The name of a source bit ("south", "dpup", "lt", ...); empty for a bit
// that is no source.
std::string_view SourceName(int bit);

// The source bit a name stands for, compared without regard to case.
std::optional<int> SourceOfName(std::string_view name);

// One set of sources per game button; a button is pressed when any of its
// sources is.
using ButtonMasks = std::array<uint64_t, kGameButtonCount>;

// The assignment a controller has when no text changes it.
ButtonMasks DefaultButtonMasks();

// The lowest source bit of a set, or -1 when it holds none.
int FirstSource(uint64_t mask);

// [SECTION] Remap texts

// Applies one button list to `masks`: each entry replaces its key's whole set.
void ParseButtonList(std::string_view text, ButtonMasks& masks);

// The default assignment with every "*" entry of `remap_text` applied in
// order, then, when `with_type`, every entry for `type_name`.
void ApplyTypeRemap(ButtonMasks& masks_out, std::string_view remap_text, std::string_view type_name,
                    bool with_type);

// Whether one ";"-entry of `gamepad_device_remap` is the device's.
bool DeviceEntryMatches(std::string_view entry, std::string_view device_key);

// The assignment the game uses for one controller: its type's, then its own
// device entries in order.
void EffectiveButtonMasks(ButtonMasks& masks_out, std::string_view remap_text,
                          std::string_view device_remap_text, std::string_view type_name,
                          std::string_view device_key);

// The `gamepad_device_remap` text that records `masks` as the device's
// assignment, where `base` is what the device gets without an entry of its
// own. The device's old entries go; a new one, listing only the buttons that
// differ from `base`, is put last, and none when nothing differs.
std::string WriteDeviceRemap(std::string_view old_text, std::string_view device_key,
                             const ButtonMasks& masks, const ButtonMasks& base);

}  // namespace launcher
