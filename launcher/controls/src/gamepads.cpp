// The open gamepads and the navigation gamepad, over SDL's game controller
// and joystick lists.
#include "launcher/controls/gamepads.h"

#include <array>
#include <span>

#include "launcher/log.h"
#include "launcher/shell/imgui_sdl.h"

namespace launcher {
namespace {

// [SECTION] State

std::unordered_map<SDL_JoystickID, SDL_GameController*>& Table() {
  static std::unordered_map<SDL_JoystickID, SDL_GameController*> table;
  return table;
}

SDL_JoystickID& NavId() {
  static SDL_JoystickID id = kNoJoystick;
  return id;
}

// The glue reads the navigation gamepad alone; none gives it an empty list.
void TellBackend(SDL_GameController* pad) {
  if (pad != nullptr) {
    SDL_GameController* const one[] = {pad};
    SetImGuiSdlControllers(one);
  } else {
    SetImGuiSdlControllers({});
  }
}

std::string_view KindWord(int joystick_type) {
  switch (joystick_type) {
    case kJoystickTypeGamepad:
      return "gamepad";
    case kJoystickTypeGuitar:
      return "guitar";
    case kJoystickTypeDrumKit:
      return "drum kit";
    default:
      return "other";
  }
}

int TypeFromSdl(SDL_GameControllerType type) {
  switch (type) {
    case SDL_CONTROLLER_TYPE_XBOX360:
      return kGamepadTypeXbox360;
    case SDL_CONTROLLER_TYPE_XBOXONE:
      return kGamepadTypeXboxOne;
    case SDL_CONTROLLER_TYPE_PS3:
      return kGamepadTypePs3;
    case SDL_CONTROLLER_TYPE_PS4:
      return kGamepadTypePs4;
    case SDL_CONTROLLER_TYPE_PS5:
      return kGamepadTypePs5;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
      return kGamepadTypeSwitchPro;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
      return kGamepadTypeJoyConLeft;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
      return kGamepadTypeJoyConRight;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
      return kGamepadTypeJoyConPair;
    default:
      // Gamepads of no particular family (and SDL's virtual, Luna, Stadia
      // and Shield pads) are standard gamepads.
      return kGamepadTypeStandard;
  }
}

}  // namespace

// [SECTION] Devices

std::vector<SDL_JoystickID> JoystickIds() {
  std::vector<SDL_JoystickID> ids;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (id >= 0) ids.push_back(id);
  }
  return ids;
}

std::vector<SDL_JoystickID> GamepadIds() {
  std::vector<SDL_JoystickID> ids;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (!SDL_IsGameController(i)) continue;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (id >= 0) ids.push_back(id);
  }
  return ids;
}

int DeviceIndexOf(SDL_JoystickID id) {
  if (id < 0) return -1;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
  return -1;
}

std::string JoystickGuidText(SDL_JoystickID id) {
  const int index = DeviceIndexOf(id);
  if (index < 0) return {};
  std::array<char, 33> text{};
  SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), text.data(),
                            static_cast<int>(text.size()));
  return text.data();
}

bool IsPs3Guitar(SDL_JoystickID id) {
  const int index = DeviceIndexOf(id);
  return index >= 0 && SDL_JoystickGetDeviceVendor(index) == 0x12BA &&
         SDL_JoystickGetDeviceProduct(index) == 0x0100;
}

int GamepadTypeOf(SDL_JoystickID id) {
  const int index = DeviceIndexOf(id);
  if (index < 0 || !SDL_IsGameController(index)) return kGamepadTypeUnknown;
  return TypeFromSdl(SDL_GameControllerTypeForIndex(index));
}

std::string_view GamepadTypeName(int type) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "",    "standard",  "xbox360",    "xboxone",     "ps3",        "ps4",
      "ps5", "switchpro", "joyconleft", "joyconright", "joyconpair", "gamecube"};
  return type > 0 && type < static_cast<int>(kNames.size()) ? kNames[static_cast<size_t>(type)]
                                                            : std::string_view();
}

std::string_view GamepadTypeNameOrStandard(int type) {
  const std::string_view name = GamepadTypeName(type);
  return name.empty() ? "standard" : name;
}

int JoystickTypeOf(SDL_JoystickID id) {
  const int index = DeviceIndexOf(id);
  return index < 0 ? 0 : static_cast<int>(SDL_JoystickGetDeviceType(index));
}

std::string GamepadNameOf(SDL_JoystickID id) {
  const int index = DeviceIndexOf(id);
  const char* name = index >= 0 ? SDL_GameControllerNameForIndex(index) : nullptr;
  return name != nullptr ? name : "";
}

// [SECTION] Housekeeping

bool CorrectPs3GuitarMapping(std::string& mapping) {
  if (mapping.size() < 6) return false;
  const size_t x = mapping.find(",x:b2,");
  const size_t y = mapping.find(",y:b3,");
  if (x == std::string::npos || y == std::string::npos) return false;
  mapping[x + 4] = '3';
  mapping[y + 4] = '2';
  return true;
}

const std::unordered_map<SDL_JoystickID, SDL_GameController*>& OpenGamepads() {
  return Table();
}

SDL_GameController* OpenGamepad(SDL_JoystickID id) {
  const auto found = Table().find(id);
  return found != Table().end() ? found->second : nullptr;
}

SDL_JoystickID NavGamepadId() {
  return NavId();
}

void RefreshGamepads() {
  // 1. PS3 guitars: SDL's own mapping with x and y traded, or ours.
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (SDL_JoystickGetDeviceVendor(i) != 0x12BA || SDL_JoystickGetDeviceProduct(i) != 0x0100)
      continue;
    std::string text;
    if (char* mapping = SDL_GameControllerMappingForDeviceIndex(i)) {
      text = mapping;
      SDL_free(mapping);
      if (!CorrectPs3GuitarMapping(text)) continue;
    } else {
      text = JoystickGuidText(SDL_JoystickGetDeviceInstanceID(i));
      text += ',';
      text += kPs3GuitarMapping;
    }
    if (SDL_GameControllerAddMapping(text.c_str()) >= 0) {
      LogLine("a PS3 Velvance guitar: yellow and blue put right");
    } else {
      LogLine("a PS3 Velvance guitar's mapping failed: %s", SDL_GetError());
    }
  }

  // 2. Open what is new, keep what is open.
  std::unordered_map<SDL_JoystickID, SDL_GameController*>& old_table = Table();
  std::unordered_map<SDL_JoystickID, SDL_GameController*> table;
  const std::vector<SDL_JoystickID> ids = GamepadIds();
  for (SDL_JoystickID id : ids) {
    if (const auto found = old_table.find(id); found != old_table.end()) {
      table.emplace(id, found->second);
      old_table.erase(found);
      continue;
    }
    SDL_GameController* pad = SDL_GameControllerOpen(DeviceIndexOf(id));
    if (pad == nullptr) {
      LogLine("a controller did not open: %s", SDL_GetError());
      continue;
    }
    table.emplace(id, pad);
  }

  // 3. The navigation gamepad stays while it is connected; else the first
  // listed one, when it opened.
  if (!table.contains(NavId())) {
    NavId() = !ids.empty() && table.contains(ids.front()) ? ids.front() : kNoJoystick;
    TellBackend(NavId() != kNoJoystick ? table.at(NavId()) : nullptr);
  }

  // 4. What SDL no longer lists closes, after the glue let go of it.
  for (const auto& [id, pad] : old_table)
    SDL_GameControllerClose(pad);
  old_table = std::move(table);
}

void CloseGamepads() {
  NavId() = kNoJoystick;
  TellBackend(nullptr);
  for (const auto& [id, pad] : Table())
    SDL_GameControllerClose(pad);
  Table().clear();
}

bool IsNavGamepad(SDL_JoystickID id) {
  return id == NavId();
}

void SetNavGamepad(SDL_JoystickID id) {
  SDL_GameController* pad = OpenGamepad(id);
  if (pad == nullptr || id == NavId()) return;
  NavId() = id;
  TellBackend(pad);
}

std::string DescribeControllers() {
  std::string text;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (!text.empty()) text += ", ";
    text += std::to_string(i + 1);
    text += ". ";
    const char* name = SDL_JoystickNameForIndex(i);
    text += name != nullptr ? OneLineText(name) : "?";
    text += " (";
    if (SDL_IsGameController(i)) {
      const std::string_view type = GamepadTypeName(TypeFromSdl(SDL_GameControllerTypeForIndex(i)));
      text += type.empty() ? "?" : type;
    } else {
      text += "no gamepad mapping";
    }
    text += ", ";
    text += KindWord(static_cast<int>(SDL_JoystickGetDeviceType(i)));
    char ids[16];
    SDL_snprintf(ids, sizeof ids, "%04X:%04X", SDL_JoystickGetDeviceVendor(i),
                 SDL_JoystickGetDeviceProduct(i));
    text += ", ";
    text += ids;
    text += ", ";
    text += JoystickGuidText(SDL_JoystickGetDeviceInstanceID(i));
    text += ')';
  }
  return text.empty() ? "none" : text;
}

std::string OneLineText(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      SDL_snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      line += escaped;
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace launcher
