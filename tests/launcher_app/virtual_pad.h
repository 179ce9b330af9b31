// A controller of SDL's virtual joystick driver, attached in this process:
// SDL then lists it as a real device with the chosen kind, vendor and
// product ids, and its buttons, hat and axes are set from the test. The
// launcher sees it through its ordinary code path. The launcher's own
// program takes the same pads through `virtual_pad_remote.h`.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

namespace launcher_test {

// What a pad is: the kinds and ids a real device would report.
struct VirtualPadSpec {
  std::string name = "Virtual gamepad";
  int joystick_type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;  // 6 guitar, 7 drum kit
  uint16_t vendor = 0x045E;                              // Xbox One by default
  uint16_t product = 0x02EA;
  int buttons = 15;  // SDL's gamepad buttons 0..14 for a gamepad
  int axes = 6;
  int hats = 0;
  // A mapping body (after the GUID and name fields) added for the pad, for
  // kinds SDL maps no virtual device of (guitars, drum kits); empty for none.
  std::string mapping;
};

// Attached while it lives. A gamepad pad's buttons are SDL's gamepad button
// numbers and its axes SDL's axis numbers; the triggers (4 and 5) take raw
// values, -32768 released to 32767 pulled, which SDL reports as 0..32767.
class VirtualPad {
 public:
  explicit VirtualPad(const VirtualPadSpec& spec) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = static_cast<Uint16>(spec.joystick_type);
    desc.naxes = static_cast<Uint16>(spec.axes);
    desc.nbuttons = static_cast<Uint16>(spec.buttons);
    desc.nhats = static_cast<Uint16>(spec.hats);
    desc.vendor_id = spec.vendor;
    desc.product_id = spec.product;
    desc.name = spec.name.c_str();
    // Every button and axis counts as one a gamepad has.
    desc.button_mask = spec.buttons >= 32 ? 0xffffffffu : (1u << spec.buttons) - 1u;
    desc.axis_mask = spec.axes >= 32 ? 0xffffffffu : (1u << spec.axes) - 1u;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
      error_ = SDL_GetError();
      return;
    }
    id_ = SDL_JoystickGetDeviceInstanceID(index);
    if (!spec.mapping.empty()) {
      char guid[33];
      SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
      const std::string text = std::string(guid) + "," + spec.name + "," + spec.mapping;
      if (SDL_GameControllerAddMapping(text.c_str()) < 0) error_ = SDL_GetError();
    }
    joystick_ = SDL_JoystickOpen(index);
    if (joystick_ == nullptr) {
      error_ = SDL_GetError();
      return;
    }
    // At rest a gamepad's triggers read their lowest raw value (SDL reports
    // that as 0); a raw 0 would be a trigger pulled half way.
    if (spec.joystick_type == SDL_JOYSTICK_TYPE_GAMECONTROLLER && spec.axes >= 6) {
      SDL_JoystickSetVirtualAxis(joystick_, 4, -32768);
      SDL_JoystickSetVirtualAxis(joystick_, 5, -32768);
    }
  }
  ~VirtualPad() { Detach(); }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  bool ok() const { return joystick_ != nullptr && error_.empty(); }
  const std::string& error() const { return error_; }
  SDL_JoystickID id() const { return id_; }

  bool SetButton(int button, bool down) {
    return joystick_ != nullptr &&
           SDL_JoystickSetVirtualButton(joystick_, button, down ? SDL_PRESSED : SDL_RELEASED) == 0;
  }
  bool SetAxis(int axis, int value) {
    return joystick_ != nullptr &&
           SDL_JoystickSetVirtualAxis(joystick_, axis, static_cast<Sint16>(value)) == 0;
  }
  bool SetHat(int hat, int value) {
    return joystick_ != nullptr &&
           SDL_JoystickSetVirtualHat(joystick_, hat, static_cast<Uint8>(value)) == 0;
  }
  // Waits until SDL reports the state set last (it does when the loop that
  // owns SDL's events updates the joysticks); false after 30 s.
  bool WaitReported(const std::string& what, int number, int value) {
    const Uint32 start = SDL_GetTicks();
    while (SDL_GetTicks() - start < 30000) {
      SDL_LockJoysticks();
      bool shown = false;
      if (what == "button") shown = SDL_JoystickGetButton(joystick_, number) == (value != 0);
      if (what == "axis") shown = SDL_JoystickGetAxis(joystick_, number) == value;
      if (what == "hat") shown = SDL_JoystickGetHat(joystick_, number) == value;
      SDL_UnlockJoysticks();
      if (shown) return true;
      SDL_Delay(1);
    }
    return false;
  }
  // Unplugs the pad.
  void Detach() {
    if (joystick_ == nullptr) return;
    const int index = DeviceIndex();
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    if (index >= 0) SDL_JoystickDetachVirtual(index);
  }

 private:
  int DeviceIndex() const {
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id_) return i;
    return -1;
  }

  SDL_Joystick* joystick_ = nullptr;
  SDL_JoystickID id_ = -1;
  std::string error_;
};

// Pads of the kinds the tests use.
inline VirtualPadSpec XboxOnePad() {
  return {};
}
inline VirtualPadSpec Ps4Pad() {
  VirtualPadSpec spec;
  spec.name = "Virtual PS4 pad";
  spec.vendor = 0x054C;
  spec.product = 0x09CC;
  return spec;
}
inline VirtualPadSpec SwitchProPad() {
  VirtualPadSpec spec;
  spec.name = "Virtual Switch Pro pad";
  spec.vendor = 0x057E;
  spec.product = 0x2009;
  return spec;
}
// A PS3 guitar: 13 buttons, the strum on a hat, four axes; SDL has no mapping
// for it, the launcher gives it its own.
inline VirtualPadSpec Ps3Guitar() {
  VirtualPadSpec spec;
  spec.name = "Virtual PS3 guitar";
  spec.joystick_type = SDL_JOYSTICK_TYPE_GUITAR;
  spec.vendor = 0x12BA;
  spec.product = 0x0100;
  spec.buttons = 13;
  spec.axes = 4;
  spec.hats = 1;
  return spec;
}
inline VirtualPadSpec DrumKit() {
  VirtualPadSpec spec;
  spec.name = "Virtual drum kit";
  spec.joystick_type = SDL_JOYSTICK_TYPE_DRUM_KIT;
  spec.vendor = 0x1BAD;
  spec.product = 0x0003;
  spec.mapping =
      "a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,leftshoulder:b9,"
      "rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,leftx:a0,lefty:a1,rightx:a2,"
      "righty:a3,lefttrigger:a4,righttrigger:a5,";
  return spec;
}

}  // namespace launcher_test
