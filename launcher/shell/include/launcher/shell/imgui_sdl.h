// Dear ImGui's platform side on SDL2 for the launcher: window size, clock,
// mouse and cursor shapes, keyboard and text, clipboard, and the game
// controllers the launcher has opened, which drive ImGui's navigation and the
// UI kit's prompts (SetPadButtonsDown).  Keys are kept in io.KeysDown by SDL
// scancode, so ImGui::IsKeyPressed(SDL_SCANCODE_...) asks for any key.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <span>

#include <imgui.h>

namespace launcher {

bool ImGuiSdlInit(SDL_Window* window);
void ImGuiSdlShutdown();

// Fills ImGui's key map with SDL scancodes (also for contexts without a
// window, as in tests).
void MapImGuiKeys(ImGuiIO& io);

// ImGui's navigation inputs of the buttons held (PadButtonBit bits): A
// activates, B cancels, Y starts typing in a text field, the d-pad moves and
// the shoulders are ImGui's focus keys.  X moves no focus: it is only the
// page's prompt.  The stick is set apart from this.
void SetPadNavInputs(ImGuiIO& io, uint32_t down_mask);

// Feeds one event to ImGui; true when ImGui took it (mouse or keyboard input).
bool ImGuiSdlProcessEvent(const SDL_Event& event);

// The game controllers whose buttons count (the launcher's open pads); by
// default every controller SDL has open is read.
void SetImGuiSdlControllers(std::span<SDL_GameController* const> controllers);

// Before ImGui::NewFrame: display size, time step, mouse, cursor and pads.
void ImGuiSdlNewFrame();

}  // namespace launcher
