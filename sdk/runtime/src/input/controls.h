// The control names of the input settings and what each one drives.
#pragma once

#include <cstdint>
#include <string_view>

namespace duv::input {

enum class Axis : uint8_t { kNone, kLeftX, kLeftY, kRightX, kRightY };

struct Control {
  std::string_view name;
  uint16_t button;  // 0 for a stick direction
  Axis axis;
  int8_t direction;  // +1 / -1 along the axis (y up is +)
};

// One row per control; "lb"/"rb" are the short names the tap settings use.
inline constexpr Control kControls[] = {
    {"a", 0x1000, Axis::kNone, 0},
    {"b", 0x2000, Axis::kNone, 0},
    {"x", 0x4000, Axis::kNone, 0},
    {"y", 0x8000, Axis::kNone, 0},
    {"left_shoulder", 0x0100, Axis::kNone, 0},
    {"lb", 0x0100, Axis::kNone, 0},
    {"right_shoulder", 0x0200, Axis::kNone, 0},
    {"rb", 0x0200, Axis::kNone, 0},
    {"dpad_up", 0x0001, Axis::kNone, 0},
    {"dpad_down", 0x0002, Axis::kNone, 0},
    {"dpad_left", 0x0004, Axis::kNone, 0},
    {"dpad_right", 0x0008, Axis::kNone, 0},
    {"start", 0x0010, Axis::kNone, 0},
    {"back", 0x0020, Axis::kNone, 0},
    {"lstick_press", 0x0040, Axis::kNone, 0},
    {"rstick_press", 0x0080, Axis::kNone, 0},
    {"lstick_up", 0, Axis::kLeftY, +1},
    {"lstick_down", 0, Axis::kLeftY, -1},
    {"lstick_left", 0, Axis::kLeftX, -1},
    {"lstick_right", 0, Axis::kLeftX, +1},
    {"rstick_up", 0, Axis::kRightY, +1},
    {"rstick_down", 0, Axis::kRightY, -1},
    {"rstick_left", 0, Axis::kRightX, -1},
    {"rstick_right", 0, Axis::kRightX, +1},
};

// The keyboard's controls, each with its option `keybind_<name>`, in the
// configuration file's order.
inline constexpr std::string_view kKeyboardControls[] = {
    "a",
    "b",
    "y",
    "x",
    "left_shoulder",
    "dpad_up",
    "dpad_down",
    "back",
    "start",
    "rstick_right",
    "rstick_up",
    "rstick_down",
    "rstick_left",
    "rstick_press",
    "lstick_up",
    "lstick_down",
    "lstick_left",
    "lstick_right",
    "lstick_press",
};

const Control* FindControl(std::string_view name);
// A comma-separated list of control names as a button mask.
uint16_t ButtonMaskFromList(std::string_view text);

}  // namespace duv::input
