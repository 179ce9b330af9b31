// The launcher's own SDL2 platform glue for Dear ImGui.  Unlike a generic
// backend it never opens a game controller itself: it reads the pads the
// launcher holds, so releasing them before a game really lets them go.
#include "launcher/shell/imgui_sdl.h"

#include <algorithm>
#include <array>
#include <vector>

#include "launcher/shell/ui_focus.h"

namespace launcher {
namespace {

// Turns SDL2 events and polled device state into the ImGuiIO fields Dear ImGui reads each frame.
// Events go first through ImGuiSdlProcessEvent, which writes keys, text, wheel and pointer
// position straight to io but notes mouse and pad presses in g_glue. ImGuiSdlNewFrame then merges
// those notes with the state polled from SDL and clears the one-frame ones, so it belongs after
// the frame's events and before ImGui::NewFrame. ImGuiSdlInit has to come before both, with an
// ImGui context current.
struct KeyMapping {
  ImGuiKey key;
  SDL_Scancode scancode;
};

// The array size must equal the number of entries: a missing one would leave a zeroed pair at the
// end, which maps key 0 to SDL_SCANCODE_UNKNOWN.
constexpr std::array<KeyMapping, 22> kKeyMap{{
    {ImGuiKey_Tab, SDL_SCANCODE_TAB},
    {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
    {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT},
    {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
    {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},
    {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
    {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN},
    {ImGuiKey_Home, SDL_SCANCODE_HOME},
    {ImGuiKey_End, SDL_SCANCODE_END},
    {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
    {ImGuiKey_Delete, SDL_SCANCODE_DELETE},
    {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
    {ImGuiKey_Space, SDL_SCANCODE_SPACE},
    {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
    {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},
    {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
    {ImGuiKey_A, SDL_SCANCODE_A},
    {ImGuiKey_C, SDL_SCANCODE_C},
    {ImGuiKey_V, SDL_SCANCODE_V},
    {ImGuiKey_X, SDL_SCANCODE_X},
    {ImGuiKey_Y, SDL_SCANCODE_Y},
    {ImGuiKey_Z, SDL_SCANCODE_Z},
}};

struct PadMapping {
  SDL_GameControllerButton sdl;
  PadButton button;
};

// Serves both the polling in UpdatePads and the press events in ImGuiSdlProcessEvent, so a button
// absent here sets no bit by either route.
constexpr std::array<PadMapping, 14> kPadMap{{
    {SDL_CONTROLLER_BUTTON_A, PadButton::kFaceDown},
    {SDL_CONTROLLER_BUTTON_B, PadButton::kFaceRight},
    {SDL_CONTROLLER_BUTTON_X, PadButton::kFaceLeft},
    {SDL_CONTROLLER_BUTTON_Y, PadButton::kFaceUp},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, PadButton::kLeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, PadButton::kRightShoulder},
    {SDL_CONTROLLER_BUTTON_BACK, PadButton::kBack},
    {SDL_CONTROLLER_BUTTON_START, PadButton::kStart},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, PadButton::kDpadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, PadButton::kDpadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, PadButton::kDpadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PadButton::kDpadRight},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, PadButton::kLeftStick},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, PadButton::kRightStick},
}};

// Navigation inputs that buttons drive.  X drives none: it is prompt 2 and
// nothing else.  ImGui would take a tap of it for a switch of the menu layer,
// which moves the focus out of a scroll area to the page around it (the
// d-pad then moves from there), and a hold of it for its window switcher.
struct NavMapping {
  PadButton button;
  ImGuiNavInput input;
};

// No input appears twice, because SetPadNavInputs assigns and does not combine: a second button
// for the same input would overwrite the first.
constexpr std::array<NavMapping, 9> kNavMap{{
    {PadButton::kFaceDown, ImGuiNavInput_Activate},
    {PadButton::kFaceRight, ImGuiNavInput_Cancel},
    {PadButton::kFaceUp, ImGuiNavInput_Input},
    {PadButton::kDpadLeft, ImGuiNavInput_DpadLeft},
    {PadButton::kDpadRight, ImGuiNavInput_DpadRight},
    {PadButton::kDpadUp, ImGuiNavInput_DpadUp},
    {PadButton::kDpadDown, ImGuiNavInput_DpadDown},
    {PadButton::kLeftShoulder, ImGuiNavInput_FocusPrev},
    {PadButton::kRightShoulder, ImGuiNavInput_FocusNext},
}};

// In SDL axis units (-32768 to 32767), so about a quarter of the stick's travel.
constexpr int kStickDeadZone = 8000;

// Owns the cursors and the clipboard text; the window and the controllers are borrowed.
struct Glue {
  SDL_Window* window = nullptr;
  uint64_t last_counter = 0;
  // Indexed in ImGui's order: 0 left, 1 right, 2 middle. SDL numbers the middle button before the
  // right one, so its numbers must be translated first.
  std::array<bool, 3> pressed_this_frame{};
  // Held as the events handed on so far say: the system's own state already
  // counts events that wait for a later frame.
  std::array<bool, 3> held{};
  uint32_t pad_pressed_this_frame = 0;  // PadButtonBit of buttons pressed since the last frame
  std::array<SDL_Cursor*, ImGuiMouseCursor_COUNT> cursors{};
  std::vector<SDL_GameController*> controllers;
  // Tells an empty list that was given (no pads at all) from no list given yet, when
  // OpenControllers looks for open pads itself.
  bool controllers_given = false;
  char* clipboard = nullptr;
};

Glue g_glue;

// ImGui does not free the returned text, so it is kept until the next call or shutdown. The
// pointer from an earlier call is dead once this runs again.
const char* GetClipboard(void*) {
  if (g_glue.clipboard != nullptr) SDL_free(g_glue.clipboard);
  g_glue.clipboard = SDL_GetClipboardText();
  return g_glue.clipboard;
}

void SetClipboard(void*, const char* text) {
  SDL_SetClipboardText(text);
}

std::vector<SDL_GameController*> OpenControllers() {
  if (g_glue.controllers_given) return g_glue.controllers;
  std::vector<SDL_GameController*> open;
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    // Finds a controller only if it is already open, and gives null otherwise; that keeps this
    // lookup from taking hold of a pad.
    SDL_GameController* pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
    if (pad != nullptr) open.push_back(pad);
  }
  return open;
}

// Maps one direction of an axis to 0..1, starting from 0 at the edge of the dead zone so that
// there is no jump. 8000 gives 0, 20000 gives 12000 / 24767, about 0.48. The negation is done in
// int, where 32768 fits, and the min trims the result it gives to 1.
float StickAmount(int16_t value, bool negative) {
  const int v = negative ? -value : value;
  if (v <= kStickDeadZone) return 0.0f;
  return std::min(1.0f, static_cast<float>(v - kStickDeadZone) / (32767.0f - kStickDeadZone));
}

// Treats all pads as one: a button is down if it is down on any of them, and each stick direction
// takes the strongest push.
void UpdatePads(ImGuiIO& io) {
  uint32_t down = 0;
  float stick[4] = {0, 0, 0, 0};  // left, right, up, down
  const std::vector<SDL_GameController*> pads = OpenControllers();
  for (SDL_GameController* pad : pads) {
    for (const PadMapping& mapping : kPadMap) {
      if (SDL_GameControllerGetButton(pad, mapping.sdl) != 0) down |= PadButtonBit(mapping.button);
    }
    const int16_t x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    const int16_t y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
    stick[0] = std::max(stick[0], StickAmount(x, true));
    stick[1] = std::max(stick[1], StickAmount(x, false));
    stick[2] = std::max(stick[2], StickAmount(y, true));
    stick[3] = std::max(stick[3], StickAmount(y, false));
  }
  // A button pressed and let go again between two frames still counts.
  down |= g_glue.pad_pressed_this_frame;
  // Cleared once merged, or a tap would stay down in later frames.
  g_glue.pad_pressed_this_frame = 0;
  // Gets the whole mask, including buttons that drive no navigation input, such as kFaceLeft.
  SetPadButtonsDown(down);
  if (pads.empty()) {
    // Set anew in each frame, so that gamepad navigation follows pads coming and going.
    io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
  } else {
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  }
  SetPadNavInputs(io, down);
  io.NavInputs[ImGuiNavInput_LStickLeft] = stick[0];
  io.NavInputs[ImGuiNavInput_LStickRight] = stick[1];
  io.NavInputs[ImGuiNavInput_LStickUp] = stick[2];
  io.NavInputs[ImGuiNavInput_LStickDown] = stick[3];
}

void UpdateMouse(ImGuiIO& io) {
  // A button counts as held while its events say so and the system agrees (a
  // release it never reported, outside the window, ends the hold too).
  const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
  const Uint32 masks[3] = {SDL_BUTTON(SDL_BUTTON_LEFT), SDL_BUTTON(SDL_BUTTON_RIGHT),
                           SDL_BUTTON(SDL_BUTTON_MIDDLE)};
  for (int i = 0; i < 3; ++i) {
    // Once false, this stays false until another press event arrives. For a press and release
    // handed over in the same frame, held is false but pressed_this_frame is true: MouseDown is
    // true for this frame and false in the next.
    g_glue.held[i] = g_glue.held[i] && (buttons & masks[i]) != 0;
    io.MouseDown[i] = g_glue.pressed_this_frame[i] || g_glue.held[i];
  }
  g_glue.pressed_this_frame = {};

  const ImGuiMouseCursor wanted = ImGui::GetMouseCursor();
  // Must come before the lookup below: ImGuiMouseCursor_None is -1 and no valid index into
  // cursors.
  if (io.MouseDrawCursor || wanted == ImGuiMouseCursor_None) {
    SDL_ShowCursor(SDL_FALSE);
    return;
  }
  // The arrow stands in for a shape that has no cursor, whether it is not in the table in
  // ImGuiSdlInit or SDL could not create it.
  SDL_Cursor* cursor = g_glue.cursors[wanted] != nullptr ? g_glue.cursors[wanted]
                                                         : g_glue.cursors[ImGuiMouseCursor_Arrow];
  if (cursor != nullptr) SDL_SetCursor(cursor);
  SDL_ShowCursor(SDL_TRUE);
}

}  // namespace

// Writes 0 for buttons that are up as well, so a release needs no separate step. The stick inputs
// are left alone; UpdatePads fills them itself.
void SetPadNavInputs(ImGuiIO& io, uint32_t down_mask) {
  for (const NavMapping& mapping : kNavMap) {
    io.NavInputs[mapping.input] = (down_mask & PadButtonBit(mapping.button)) != 0 ? 1.0f : 0.0f;
  }
  io.NavInputs[ImGuiNavInput_Menu] = 0.0f;
}

// Stores scancodes as ImGui's key indices, which is why ImGuiSdlProcessEvent can index KeysDown by
// scancode directly.
void MapImGuiKeys(ImGuiIO& io) {
  for (const KeyMapping& mapping : kKeyMap)
    io.KeyMap[mapping.key] = mapping.scancode;
}

// Resets g_glue first, so a controller list set earlier is forgotten, and a repeated call needs
// ImGuiSdlShutdown before it to free the cursors and clipboard text.
bool ImGuiSdlInit(SDL_Window* window) {
  ImGuiIO& io = ImGui::GetIO();
  g_glue = Glue{};
  g_glue.window = window;
  io.BackendPlatformName = "launcher_sdl2";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  MapImGuiKeys(io);
  io.GetClipboardTextFn = GetClipboard;
  io.SetClipboardTextFn = SetClipboard;
  io.ClipboardUserData = nullptr;
  constexpr std::array<std::pair<ImGuiMouseCursor, SDL_SystemCursor>, 9> kCursors{{
      {ImGuiMouseCursor_Arrow, SDL_SYSTEM_CURSOR_ARROW},
      {ImGuiMouseCursor_TextInput, SDL_SYSTEM_CURSOR_IBEAM},
      {ImGuiMouseCursor_ResizeAll, SDL_SYSTEM_CURSOR_SIZEALL},
      {ImGuiMouseCursor_ResizeNS, SDL_SYSTEM_CURSOR_SIZENS},
      {ImGuiMouseCursor_ResizeEW, SDL_SYSTEM_CURSOR_SIZEWE},
      {ImGuiMouseCursor_ResizeNESW, SDL_SYSTEM_CURSOR_SIZENESW},
      {ImGuiMouseCursor_ResizeNWSE, SDL_SYSTEM_CURSOR_SIZENWSE},
      {ImGuiMouseCursor_Hand, SDL_SYSTEM_CURSOR_HAND},
      {ImGuiMouseCursor_NotAllowed, SDL_SYSTEM_CURSOR_NO},
  }};
  for (const auto& [imgui_cursor, sdl_cursor] : kCursors) {
    g_glue.cursors[imgui_cursor] = SDL_CreateSystemCursor(sdl_cursor);
  }
  // Makes the first DeltaTime run from here and not from the counter's own zero.
  g_glue.last_counter = SDL_GetPerformanceCounter();
  return true;
}

// Frees SDL objects, so it has to run before SDL itself is shut down.
void ImGuiSdlShutdown() {
  for (SDL_Cursor*& cursor : g_glue.cursors) {
    if (cursor != nullptr) SDL_FreeCursor(cursor);
    cursor = nullptr;
  }
  if (g_glue.clipboard != nullptr) SDL_free(g_glue.clipboard);
  g_glue = Glue{};
}

// Copies the handles, not the pads. UpdatePads reads each of them in every frame, so the caller
// must pass a new list, possibly empty, before a frame runs with any of them closed.
void SetImGuiSdlControllers(std::span<SDL_GameController* const> controllers) {
  g_glue.controllers.assign(controllers.begin(), controllers.end());
  g_glue.controllers_given = true;
}

// A false result does not mean the event was ignored: mouse releases, pad presses and window
// events update state and still return false.
bool ImGuiSdlProcessEvent(const SDL_Event& event) {
  ImGuiIO& io = ImGui::GetIO();
  switch (event.type) {
    case SDL_MOUSEMOTION:
      io.MousePos = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
      return true;
    case SDL_MOUSEWHEEL:
      // Only the sign counts: an event with wheel.y of 3 scrolls one step, the same as 1.
      if (event.wheel.x > 0) io.MouseWheelH += 1;
      if (event.wheel.x < 0) io.MouseWheelH -= 1;
      if (event.wheel.y > 0) io.MouseWheel += 1;
      if (event.wheel.y < 0) io.MouseWheel -= 1;
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      // A click shorter than a frame still counts as a press.
      const int index = event.button.button == SDL_BUTTON_LEFT     ? 0
                        : event.button.button == SDL_BUTTON_RIGHT  ? 1
                        : event.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                   : -1;
      const bool down = event.type == SDL_MOUSEBUTTONDOWN;
      if (index >= 0) {
        if (down) g_glue.pressed_this_frame[index] = true;
        g_glue.held[index] = down;
      }
      // Taken from the click too, so that it lands where it happened even if no motion event came
      // before it.
      io.MousePos = ImVec2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
      return down;
    }
    case SDL_TEXTINPUT:
      io.AddInputCharactersUTF8(event.text.text);
      return true;
    case SDL_CONTROLLERBUTTONDOWN:
      // Only presses are noted; a release shows when UpdatePads polls the button as up.
      for (const PadMapping& mapping : kPadMap) {
        if (mapping.sdl == event.cbutton.button) {
          g_glue.pad_pressed_this_frame |= PadButtonBit(mapping.button);
        }
      }
      return false;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const int scancode = event.key.keysym.scancode;
      if (scancode >= 0 && scancode < static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) {
        io.KeysDown[scancode] = event.type == SDL_KEYDOWN;
      }
      // The KMOD masks used here cover the left and the right key of each modifier.
      const SDL_Keymod mods = SDL_GetModState();
      io.KeyShift = (mods & KMOD_SHIFT) != 0;
      io.KeyCtrl = (mods & KMOD_CTRL) != 0;
      io.KeyAlt = (mods & KMOD_ALT) != 0;
      io.KeySuper = (mods & KMOD_GUI) != 0;
      return true;
    }
    case SDL_WINDOWEVENT:
      // ImGui's value for no mouse position, which ends hovering when the pointer leaves.
      if (event.window.event == SDL_WINDOWEVENT_LEAVE) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) io.AddFocusEvent(true);
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) io.AddFocusEvent(false);
      return false;
    default:
      return false;
  }
}

void ImGuiSdlNewFrame() {
  ImGuiIO& io = ImGui::GetIO();
  int width = 0;
  int height = 0;
  int drawable_width = 0;
  int drawable_height = 0;
  SDL_GetWindowSize(g_glue.window, &width, &height);
  // A zero size tells ImGui that there is nothing to show while the window is minimised.
  if ((SDL_GetWindowFlags(g_glue.window) & SDL_WINDOW_MINIMIZED) != 0) width = height = 0;
  SDL_GL_GetDrawableSize(g_glue.window, &drawable_width, &drawable_height);
  io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
  // Guards the division; at zero size the last scale stays. A 1280-wide window with a 2560-wide
  // drawable gives 2.0.
  if (width > 0 && height > 0) {
    io.DisplayFramebufferScale = ImVec2(static_cast<float>(drawable_width) / width,
                                        static_cast<float>(drawable_height) / height);
  }
  const uint64_t now = SDL_GetPerformanceCounter();
  const double step = static_cast<double>(now - g_glue.last_counter) /
                      static_cast<double>(SDL_GetPerformanceFrequency());
  // ImGui needs a positive time step, so a counter that has not advanced counts as a sixtieth of a
  // second.
  io.DeltaTime = step > 0.0 ? static_cast<float>(step) : 1.0f / 60.0f;
  g_glue.last_counter = now;
  // Runs before ImGui::NewFrame resets the wanted cursor, so it shows the one the previous frame's
  // widgets asked for.
  UpdateMouse(io);
  UpdatePads(io);
}

}  // namespace launcher
