// The launcher's UI set up for a benchmark as the launcher sets it up: a
// program folder with a store of its own (found through the environment),
// ImGui with the fonts at the scale of a 1920 x 1080 window, and OpenGL on a
// window when there is a display.  A drawn scene shows its window and draws
// through the presenter as the main loop does; a headless one runs ImGui's
// frames alone, with OpenGL on a hidden window only for the textures.
#pragma once

#include <unistd.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <imgui.h>

#include "launcher/app/app.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/imgui_sdl.h"
#include "launcher/shell/presenter.h"
#include "launcher/shell/ui_text.h"

namespace launcher_bench {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

enum class Drawing { kHeadless, kPresented };

struct Scene {
  std::filesystem::path folder;
  SDL_Window* window = nullptr;
  bool textures = false;  // OpenGL is up: textures are real
  bool ready = false;     // a presented scene: ImGui draws through the presenter
  Drawing drawing;

  // `name` tells the scene's folder apart from other benchmarks'.
  Scene(const char* name, Drawing how) : drawing(how) {
    folder = std::filesystem::temp_directory_path() /
             (std::string(name) + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "store");
    std::filesystem::create_directories(folder / "data");
    setenv("BRAKMOOR_FORGE_DIR", (folder / "store").c_str(), 1);
    if (SDL_Init(SDL_INIT_VIDEO) == 0) {
      uint32_t flags = SDL_WINDOW_OPENGL;
      if (how == Drawing::kHeadless) flags |= SDL_WINDOW_HIDDEN;
      window = SDL_CreateWindow("bench", 0, 0, kWidth, kHeight, flags);
      textures = window != nullptr && launcher::Presenter::Create(window);
    }
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    bool fonts = launcher::LoadFonts();
    if (how == Drawing::kPresented) {
      io.ConfigInputTextCursorBlink = false;  // the same frame at any time
      ImGui::GetStyle().Colors[ImGuiCol_NavHighlight] = ImVec4(0, 0, 0, 0);
      ready = textures && fonts && launcher::Presenter::InitImGui();
    } else {
      io.DeltaTime = 1.0f / 60.0f;
      io.DisplaySize = ImVec2(kWidth, kHeight);
      launcher::MapImGuiKeys(io);
    }
    launcher::SetUiScale(launcher::UiScaleForWindow(kWidth, kHeight));
  }
  ~Scene() {
    launcher::ClearUiCaches();
    if (ready) launcher::Presenter::ShutdownImGui();
    if (ImGui::GetCurrentContext() != nullptr) ImGui::DestroyContext();
    if (textures) launcher::Presenter::Release();
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_Quit();
    std::filesystem::remove_all(folder);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // The App's command line: the scene's game data, no update server.
  std::vector<std::string> Arguments(bool first_run = false) const {
    std::vector<std::string> arguments = {"--game_data_root=" + (folder / "data").string(),
                                          "--launcher_update_url=https://127.0.0.1:1/list"};
    if (first_run) arguments.emplace_back("--launcher_first_run");
    return arguments;
  }

  // The App's options: its own options file, no update check, one monitor
  // of the window's size.
  launcher::Options Options() const {
    launcher::Options options;
    options.options_file = folder / "tamba_options.toml";
    options.launcher_check_updates = false;
    launcher::MonitorInfo monitor;
    monitor.primary = true;
    monitor.size = {kWidth, kHeight};
    monitor.work_area = {0, 0, kWidth, kHeight};
    options.monitors.push_back(monitor);
    return options;
  }
};

// Frames (drawn by `frame`) until the App's background work is in and the
// fonts are baked, then ten more.
template <typename Frame>
void Settle(launcher::App& app, Frame frame) {
  for (int i = 0; i < 2000 && (app.IsActive() || i < 10); ++i)
    frame(app);
  for (int i = 0; i < 10; ++i)
    frame(app);
}

}  // namespace launcher_bench
