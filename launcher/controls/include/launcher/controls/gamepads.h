// The launcher's open gamepads and the one that drives the UI.
//
//   [SECTION] Devices        what SDL lists, by joystick id
//   [SECTION] Housekeeping   the open gamepads and the navigation gamepad
//
// The launcher opens every gamepad SDL lists and hands only the navigation
// gamepad, the last one whose button was pressed, to the UI's platform glue.
// PS3 guitars get a mapping of their own. Joystick ids are SDL's instance
// ids; -1 is no joystick. Main thread only.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace launcher {

// [SECTION] Devices

inline constexpr SDL_JoystickID kNoJoystick = -1;

// Gamepad types, numbered as the controls settings know them.
enum GamepadType : int {
  kGamepadTypeUnknown = 0,
  kGamepadTypeStandard = 1,
  kGamepadTypeXbox360 = 2,
  kGamepadTypeXboxOne = 3,
  kGamepadTypePs3 = 4,
  kGamepadTypePs4 = 5,
  kGamepadTypePs5 = 6,
  kGamepadTypeSwitchPro = 7,
  kGamepadTypeJoyConLeft = 8,
  kGamepadTypeJoyConRight = 9,
  kGamepadTypeJoyConPair = 10,
  kGamepadTypeGameCube = 11,
};

// Joystick kinds as SDL reports them.
inline constexpr int kJoystickTypeGamepad = 1;
inline constexpr int kJoystickTypeGuitar = 6;
inline constexpr int kJoystickTypeDrumKit = 7;

// Every joystick SDL lists, gamepad or not, in SDL's order.
std::vector<SDL_JoystickID> JoystickIds();
// The joysticks that have a gamepad mapping, in SDL's order.
std::vector<SDL_JoystickID> GamepadIds();
// SDL's device index of a listed joystick; -1 when it is not listed.
int DeviceIndexOf(SDL_JoystickID id);

// SDL's text form of the joystick's GUID (32 hexadecimal digits); empty when
// it is not listed.
std::string JoystickGuidText(SDL_JoystickID id);
// Vendor 0x12BA, product 0x0100.
bool IsPs3Guitar(SDL_JoystickID id);
// The gamepad type of a listed gamepad; unknown for other joysticks.
int GamepadTypeOf(SDL_JoystickID id);
// The type's name in the remap texts ("xbox360", "ps4", ...); empty for an
// unknown type.
std::string_view GamepadTypeName(int type);
// The type's name, "standard" when it has none.
std::string_view GamepadTypeNameOrStandard(int type);
// SDL's joystick type (1 gamepad, 6 guitar, 7 drum kit, ...); 0 when unknown.
int JoystickTypeOf(SDL_JoystickID id);
// The gamepad's name; empty when SDL gives none.
std::string GamepadNameOf(SDL_JoystickID id);

// [SECTION] Housekeeping

// The built-in mapping of a PS3 guitar, without its GUID field.
inline constexpr std::string_view kPs3GuitarMapping =
    "PS3 Velvance guitar,a:b1,b:b2,back:b8,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,dpup:h0.1,"
    "guide:b12,leftshoulder:b4,leftstick:b10,leftx:a0,lefty:a1,rightshoulder:b5,rightstick:b11,"
    "rightx:a2,righty:a3,start:b9,x:b3,y:b0,";

// A PS3 guitar's mapping with its x and y buttons traded ("x:b2" and "y:b3"
// become "x:b3" and "y:b2"); false, and the text unchanged, when either is
// missing.
bool CorrectPs3GuitarMapping(std::string& mapping);

// The open gamepads by joystick id.
const std::unordered_map<SDL_JoystickID, SDL_GameController*>& OpenGamepads();
// The handle of an open gamepad; null when it is not open.
SDL_GameController* OpenGamepad(SDL_JoystickID id);
// The navigation gamepad; kNoJoystick for none.
SDL_JoystickID NavGamepadId();

// Maps PS3 guitars, opens new gamepads, keeps the open ones, closes those SDL
// no longer lists, and keeps or chooses the navigation gamepad.
void RefreshGamepads();
// No navigation gamepad; every gamepad closed.
void CloseGamepads();
bool IsNavGamepad(SDL_JoystickID id);
// Makes that open gamepad the navigation gamepad.
void SetNavGamepad(SDL_JoystickID id);
// "1. name (mapping, kind, VVVV:PPPP, guid), 2. ..." for every joystick SDL
// lists; "none" when there is none. Names are given as OneLineText.
std::string DescribeControllers();

// A device-provided text for one log line: control characters (line breaks
// among them) as "\xNN", everything else as it stands.
std::string OneLineText(std::string_view text);

}  // namespace launcher
