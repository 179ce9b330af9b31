/*
 * Reads game controllers through SDL and reports them as device readings. Each Poll updates SDL's
 * state, opens and closes controllers to match what is plugged in, and converts buttons, triggers
 * and sticks to the guest's ranges. Every controller gets a device id when it is opened, and
 * SetVibration finds it again by that id. If SDL's controller subsystem does not start, the
 * factory returns null instead of a driver.
 */
#include <SDL2/SDL.h>

#include <algorithm>
#include <vector>

#include "duv/cvar.h"
#include "duv/input.h"
#include "option_watch.h"

namespace duv::input {
namespace {

// Pairs an SDL button with the guest bit that Poll sets while it is down.
struct ButtonMapping {
  SDL_GameControllerButton sdl;
  uint16_t button;
};

constexpr ButtonMapping kButtonMappings[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kButtonDpadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kButtonDpadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kButtonDpadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kButtonDpadRight},
    {SDL_CONTROLLER_BUTTON_START, kButtonStart},
    {SDL_CONTROLLER_BUTTON_BACK, kButtonBack},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, kButtonLeftThumb},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kButtonRightThumb},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kButtonLeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kButtonRightShoulder},
    {SDL_CONTROLLER_BUTTON_GUIDE, kButtonGuide},
    {SDL_CONTROLLER_BUTTON_A, kButtonA},
    {SDL_CONTROLLER_BUTTON_B, kButtonB},
    {SDL_CONTROLLER_BUTTON_X, kButtonX},
    {SDL_CONTROLLER_BUTTON_Y, kButtonY},
};

// SDL's y axes grow downwards, the guest's upwards; -32768 has no mirror.
int16_t FlipAxis(int16_t value) {
  // Negating -32768 gives 32768, which does not fit in 16 bits, so it becomes 32767. Other values
  // just change sign: 32767 becomes -32767.
  return value == INT16_MIN ? INT16_MAX : static_cast<int16_t>(-value);
}

uint8_t Trigger(int16_t value) {
  // SDL's 0 to 32767 becomes 0 to 255: 16384 >> 7 is 128 and 32767 >> 7 is 255. Negative values
  // are raised to 0 first.
  return static_cast<uint8_t>(std::max<int>(value, 0) >> 7);
}

class SdlControllerDriver final : public InputDriver {
 public:
  SdlControllerDriver() {
    // Controllers are read from the game's threads, not only while a
    // window has focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ok_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  }
  ~SdlControllerDriver() override {
    for (auto& c : controllers_)
      SDL_GameControllerClose(c.controller);
    // Only a successful start is paired with a quit, and it comes after the controllers are
    // closed.
    if (ok_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }
  bool ok() const { return ok_; }

  void Poll(std::vector<DeviceReading>& out) override {
    if (!ok_) return;
    // Must come before Refresh and the reads below, which see the state that this call brings up
    // to date.
    SDL_GameControllerUpdate();
    Refresh();
    if (watch_.TakeStale()) {
      auto sub_type = static_cast<uint8_t>(cvar::Query<int32_t>("gamepad_subtype"));
      sub_type_ = sub_type ? sub_type : uint8_t{kSubTypeGamepad};
    }
    for (const auto& c : controllers_) {
      DeviceReading r;
      r.device_id = c.device_id;
      r.sub_type = sub_type_;
      for (const auto& m : kButtonMappings)
        if (SDL_GameControllerGetButton(c.controller, m.sdl)) r.buttons |= m.button;
      r.left_trigger =
          Trigger(SDL_GameControllerGetAxis(c.controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
      r.right_trigger =
          Trigger(SDL_GameControllerGetAxis(c.controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
      r.thumb_lx = SDL_GameControllerGetAxis(c.controller, SDL_CONTROLLER_AXIS_LEFTX);
      // Only the y axes are flipped; x runs the same way on both sides.
      r.thumb_ly = FlipAxis(SDL_GameControllerGetAxis(c.controller, SDL_CONTROLLER_AXIS_LEFTY));
      r.thumb_rx = SDL_GameControllerGetAxis(c.controller, SDL_CONTROLLER_AXIS_RIGHTX);
      r.thumb_ry = FlipAxis(SDL_GameControllerGetAxis(c.controller, SDL_CONTROLLER_AXIS_RIGHTY));
      out.push_back(r);
    }
  }

  void SetVibration(uint64_t device_id, uint16_t left, uint16_t right) override {
    // The left speed goes to SDL's low-frequency motor, the right to the high-frequency one. An id
    // that is not in the list, such as the keyboard's, does nothing.
    for (const auto& c : controllers_)
      if (c.device_id == device_id) SDL_GameControllerRumble(c.controller, left, right, 0);
  }

 private:
  struct Opened {
    SDL_GameController* controller;
    SDL_JoystickID instance;
    uint64_t device_id;
  };

  // Opens controllers that came and closes those that went, in SDL's order.
  void Refresh() {
    // Closes a departed controller before its entry is erased, since the entry holds the only
    // handle to it.
    std::erase_if(controllers_, [](const Opened& c) {
      if (SDL_GameControllerGetAttached(c.controller)) return false;
      SDL_GameControllerClose(c.controller);
      return true;
    });
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
      // Joysticks for which SDL has no controller mapping are passed over.
      if (!SDL_IsGameController(i)) continue;
      // The index i can shift as devices come and go, while the instance id stays with a
      // connection, so open controllers are recognised by the instance id.
      SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(i);
      if (std::any_of(controllers_.begin(), controllers_.end(),
                      [&](const Opened& c) { return c.instance == instance; }))
        continue;
      // A controller that fails to open is not listed, so the next Poll tries it again. Ids are
      // not reused: one that is unplugged and plugged in again comes back as a new device.
      if (SDL_GameController* controller = SDL_GameControllerOpen(i))
        controllers_.push_back({controller, instance, next_device_id_++});
    }
  }

  bool ok_ = false;
  std::vector<Opened> controllers_;
  // Starts out stale, so the first Poll reads the option.
  OptionWatch watch_{"gamepad_subtype"};
  uint8_t sub_type_ = kSubTypeGamepad;
  // Keyboard devices count down from the top, so ids never meet.
  uint64_t next_device_id_ = 1;
};

}  // namespace

std::unique_ptr<InputDriver> CreateSdlControllerDriver() {
  auto driver = std::make_unique<SdlControllerDriver>();
  if (!driver->ok()) return nullptr;
  return driver;
}

}  // namespace duv::input
