#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "duv/app_context.h"
#include "duv/cvar.h"
#include "duv/input.h"
#include "duv/window.h"

namespace duv::input {
namespace {

// The keyboard plays as a controller from the window's key events; no
// native window is needed for the events to reach it.
class KeyboardPlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(context_.Initialize());
    window_ = ui::Window::Create(context_, "keyboard");
    ASSERT_NE(window_, nullptr);
    std::vector<std::unique_ptr<InputDriver>> drivers;
    drivers.push_back(CreateKeyboardDriver());
    system_ = std::make_unique<InputSystem>(std::move(drivers));
    system_->AttachWindow(window_.get());
  }
  void Key(SDL_Keycode key, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.sym = key;
    window_->HandleEvent(event);
  }
  InputState State() {
    InputState state{};
    EXPECT_EQ(system_->GetState(0, state), kSuccess);
    return state;
  }

  ui::SDLWindowedAppContext context_;
  std::unique_ptr<ui::Window> window_;
  std::unique_ptr<InputSystem> system_;
};

TEST_F(KeyboardPlayTest, KeybindKeysPressTheirControls) {
  InputState state{};
  EXPECT_EQ(system_->GetState(0, state), kDeviceNotConnected);  // joins at its first key
  Key(SDLK_d, true);                                            // keybind_a = "D"
  EXPECT_EQ(State().gamepad.buttons.get(), kButtonA);
  Key(SDLK_BACKSPACE, true);  // keybind_back = "Space,Backspace"
  EXPECT_EQ(State().gamepad.buttons.get(), kButtonA | kButtonBack);
  Key(SDLK_d, false);
  Key(SDLK_RIGHT, true);  // keybind_rstick_right = "Right"
  InputState s = State();
  EXPECT_EQ(s.gamepad.buttons.get(), kButtonBack);
  EXPECT_EQ(s.gamepad.thumb_rx.get(), INT16_MAX);

  ASSERT_TRUE(cvar::SetFlagByName("keybind_a", "Q"));
  Key(SDLK_q, true);
  EXPECT_EQ(State().gamepad.buttons.get() & kButtonA, kButtonA);
  cvar::SetFlagByName("keybind_a", "D");

  // Keys let go while the window had no focus do not stay held.
  SDL_Event focus{};
  focus.type = SDL_WINDOWEVENT;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  window_->HandleEvent(focus);
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  window_->HandleEvent(focus);
  s = State();
  EXPECT_EQ(s.gamepad.buttons.get(), 0);
  EXPECT_EQ(s.gamepad.thumb_rx.get(), 0);
}

TEST_F(KeyboardPlayTest, WindowMayGoBeforeTheInputSystem) {
  Key(SDLK_d, true);
  window_.reset();
  system_.reset();
}

}  // namespace
}  // namespace duv::input
