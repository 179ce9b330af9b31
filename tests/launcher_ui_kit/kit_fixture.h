// A headless ImGui context with the kit's fonts, driven frame by frame.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/shell/imgui_sdl.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"

namespace launcher {

class KitFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1200, 760);
    io.DeltaTime = 1.0f / 60.0f;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    MapImGuiKeys(io);
    SetUiScale(1.0f);
    ASSERT_TRUE(LoadFonts());
    SetPadButtonsDown(0);
    SetPadGlyphStyle(kGlyphKeyboard, "View");
    // The page's window exists from here on, so the first input frame can
    // hover it.
    Frame([] {});
  }

  void TearDown() override {
    SetPadButtonsDown(0);
    SetPadButtonsDown(0);
    ImGui::DestroyContext();
    SetUiScale(1.0f);
  }

  // One frame with the given gamepad buttons held; `draw` runs inside the
  // page's window and focus frame.  Returns the frame's first focusable item.
  ImGuiID Frame(const std::function<void()>& draw, uint32_t pad_buttons = 0) {
    BakeRequestedFonts();
    SetPadButtonsDown(pad_buttons);
    ImGuiIO& io = ImGui::GetIO();
    SetPadNavInputs(io, pad_buttons);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    BeginFocusFrame();
    draw();
    const ImGuiID first = EndFocusFrame();
    ImGui::End();
    ImGui::Render();
    return first;
  }

  void Key(SDL_Scancode key, bool down) { ImGui::GetIO().KeysDown[key] = down; }

  // A left click at `at`: one frame pressed, one released.
  void Click(ImVec2 at, const std::function<void()>& page) {
    ImGui::GetIO().MousePos = at;
    ImGui::GetIO().MouseDown[0] = true;
    Frame(page);
    ImGui::GetIO().MouseDown[0] = false;
    Frame(page);
  }
};

}  // namespace launcher
