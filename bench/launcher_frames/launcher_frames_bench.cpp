// The processor time of one whole launcher frame at 1920 x 1080 on the
// OpenGL the machine has (Mesa's software rasteriser without a GPU), page by
// page: the App's frame, ImGui's draw lists, their drawing and the present,
// with glFinish so that the rasteriser's threads have done their share.
// Next to them, a frame that only clears the window, in the same run.
// Needs a display (an X server); without one the benchmark says so.  With
// LAUNCHER_FRAMES_SHOTS naming a folder, each screen's frame is saved there
// as a PNG first, so that two builds' frames can be compared pixel for pixel;
// LAUNCHER_FRAMES_LANGUAGE=german draws them in German instead of English.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <GL/gl.h>
#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <imgui.h>

#include "../../tests/launcher_app/profile_fixture.h"
#include "launcher/app/app.h"
#include "launcher/image.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/presenter.h"
#include "launcher/shell/ui_text.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr uint32_t kBackground = 0xff100e0e;  // as the main loop clears

// A program folder with a store of its own and the UI up on a window of
// 1920 x 1080 pixels, as the launcher sets it up.
struct World {
  fs::path folder;
  SDL_Window* window = nullptr;
  bool ready = false;

  World() {
    folder = fs::temp_directory_path() / ("launcher_frames_bench_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "store");
    fs::create_directories(folder / "data");
    setenv("BRAKMOOR_FORGE_DIR", (folder / "store").c_str(), 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    window = SDL_CreateWindow("bench", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL);
    if (window == nullptr || !Presenter::Create(window)) return;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.ConfigInputTextCursorBlink = false;  // the same frame at any time
    ImGui::GetStyle().Colors[ImGuiCol_NavHighlight] = ImVec4(0, 0, 0, 0);
    ready = LoadFonts() && Presenter::InitImGui();
    SetUiScale(UiScaleForWindow(kWidth, kHeight));
  }
  ~World() {
    ClearUiCaches();
    if (ready) Presenter::ShutdownImGui();
    if (ImGui::GetCurrentContext() != nullptr) ImGui::DestroyContext();
    Presenter::Release();
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_Quit();
    fs::remove_all(folder);
  }
  std::vector<std::string> Arguments(bool first_run) const {
    std::vector<std::string> arguments = {"--game_data_root=" + (folder / "data").string(),
                                          "--launcher_update_url=https://127.0.0.1:1/list"};
    if (first_run) arguments.emplace_back("--launcher_first_run");
    return arguments;
  }
};

Options BenchOptions(const fs::path& folder) {
  Options options;
  options.options_file = folder / "tamba_options.toml";
  options.launcher_check_updates = false;
  MonitorInfo monitor;
  monitor.primary = true;
  monitor.size = {kWidth, kHeight};
  monitor.work_area = {0, 0, kWidth, kHeight};
  options.monitors.push_back(monitor);
  return options;
}

// One frame as the main loop draws it; `app` null for a frame that only
// clears.
void OneFrame(App* app) {
  Presenter::NewImGuiFrame();
  if (app != nullptr) app->Frame(kWidth, kHeight);
  Presenter::Clear(kBackground);
  Presenter::RenderImGui();
  glFinish();
  Presenter::Present();
}

// Saves the frame `app` draws as <folder>/<name>.png.
void SaveShot(App* app, const char* name) {
  const char* folder = std::getenv("LAUNCHER_FRAMES_SHOTS");
  if (folder == nullptr || *folder == 0) return;
  Presenter::NewImGuiFrame();
  if (app != nullptr) app->Frame(kWidth, kHeight);
  Presenter::Clear(kBackground);
  Presenter::RenderImGui();
  glFinish();
  RgbaImage shot;
  int width = 0, height = 0;
  if (auto rows = Presenter::ReadFrame(width, height)) {
    shot.width = static_cast<uint32_t>(width);
    shot.height = static_cast<uint32_t>(height);
    shot.pixels = std::move(*rows);
    SavePng(fs::path(folder) / (std::string(name) + ".png"), shot);
  }
  Presenter::Present();
}

void Settle(App& app) {
  for (int i = 0; i < 2000 && (app.IsActive() || i < 10); ++i)
    OneFrame(&app);
  for (int i = 0; i < 10; ++i)
    OneFrame(&app);
}

enum Screen {
  kClearOnly,
  kFirstRunSetup,  // the first run's setup page (no game files yet)
  kCreateProfile,  // the first run's create-profile dialog over the Play page
  kPlay,
  kDlc,
  kAchievements,
  kControls,
  kVideo,
  kGraphics,
  kGame,
  kUpdates,
  kProfileCards,
  kProfile,
  kProfileGames,
  kEditProfile,
};

const char* const kScreenNames[] = {"clear only", "setup",         "create profile", "Play",
                                    "DLC",        "Achievements",  "Controls",       "Video",
                                    "Graphics",   "Game",          "Updates",        "profiles",
                                    "profile",    "profile games", "edit profile"};

// The language the frames are drawn in: English unless the environment asks
// for German.
int BenchLanguage() {
  const char* language = std::getenv("LAUNCHER_FRAMES_LANGUAGE");
  if (language != nullptr && std::string_view(language) == "german") return kLanguageGerman;
  return kLanguageEnglish;
}

void BM_LauncherFrame(benchmark::State& state) {
  const auto screen = static_cast<Screen>(state.range(0));
  World world;
  if (!world.ready) {
    state.SkipWithError("no OpenGL window: a display is needed");
    return;
  }
  launcher_test::ProfileFixture store(world.folder);
  if (screen != kCreateProfile) store.AddProfile("Ada", "owl", 2, 0, 1735700000);
  std::unique_ptr<App> app;
  if (screen != kClearOnly) {
    app = std::make_unique<App>(BenchOptions(world.folder), BenchLanguage(),
                                world.Arguments(screen == kFirstRunSetup));
    static const int kPages[] = {0,
                                 0,
                                 0,
                                 kPagePlay,
                                 kPageDlc,
                                 kPageAchievements,
                                 kPageControls,
                                 kPageVideo,
                                 kPageGraphics,
                                 kPageGame,
                                 kPageUpdates,
                                 kPageProfileCards,
                                 kPageProfile,
                                 kPageProfileGames,
                                 0};
    if (screen > kCreateProfile && screen != kEditProfile) app->GoToPage(kPages[screen], false);
    Settle(*app);
    if (screen == kEditProfile) {  // once the store is read
      app->OpenEditProfile();
      Settle(*app);
    }
  }
  SaveShot(app.get(), kScreenNames[screen]);
  for (auto _ : state)
    OneFrame(app.get());
  state.SetLabel(kScreenNames[screen]);
  if (app != nullptr) {
    app->WaitForTasksOnClose();
    app->ReleaseTextures();
  }
}
BENCHMARK(BM_LauncherFrame)
    ->DenseRange(kClearOnly, kEditProfile)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
}  // namespace launcher
