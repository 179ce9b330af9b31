// The processor time of one launcher frame at 1920 x 1080 on the OpenGL the
// machine has (Mesa's software rasteriser without a GPU), page by page: the
// App's frame, ImGui's draw lists, their drawing and the present, with
// glFinish so that the rasteriser's threads have done their share.  Each
// page is measured in use (the pointer moving over its rows, the text
// cursor blinking) and drawn whole, as its first frame is.  Next to them, a
// frame that only clears the window, in the same run.
// Needs a display (an X server); without one the benchmark says so.  With
// LAUNCHER_FRAMES_SHOTS naming a folder, each screen's frame is saved there
// as a PNG first, so that two builds' frames can be compared pixel for pixel;
// LAUNCHER_FRAMES_LANGUAGE=german draws them in German instead of English.
// Frames in use are saved too, at two places of the pointer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <GL/gl.h>
#include <SDL.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <imgui.h>

#include "../../tests/launcher_app/profile_fixture.h"
#include "../launcher_scene.h"
#include "launcher/app/app.h"
#include "launcher/image.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/presenter.h"
#include "launcher/shell/ui_text.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

using launcher_bench::kHeight;
using launcher_bench::kWidth;
constexpr uint32_t kBackground = 0xff100e0e;  // as the main loop clears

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

enum FrameKind { kInUse, kWhole };

// The pointer's place in frame `step` of a page in use: along the tabs of
// the header, then down one column of the page's rows and down another,
// one tab or row a frame.
ImVec2 PointerOnTheWay(int step) {
  constexpr int kTabs = 6;
  constexpr int kRows = 12;
  const int at = step % (kTabs + 2 * kRows);
  if (at < kTabs) {
    return ImVec2(static_cast<float>(kWidth) * (0.318f + 0.071f * static_cast<float>(at)),
                  static_cast<float>(kHeight) * 0.048f);
  }
  const int row = at - kTabs;
  const float x = static_cast<float>(kWidth) * (row < kRows ? 0.35f : 0.65f);
  const float y = static_cast<float>(kHeight) * (0.2f + 0.06f * static_cast<float>(row % kRows));
  return ImVec2(x, y);
}

// The area a frame's triangles cover, in windows (so overdraw counts), by
// what they draw: text (glyphs of the font atlas), shapes (its white
// pixel) and images (other textures).  The window's background layer is
// drawn apart and not counted.
struct DrawnAreas {
  double text = 0, shapes = 0, images = 0;
};

DrawnAreas AreasOf(const ImDrawData& frame) {
  DrawnAreas areas;
  const ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  for (int l = 0; l < frame.CmdListsCount; ++l) {
    const ImDrawList& list = *frame.CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback != nullptr) continue;
      for (unsigned int i = cmd.IdxOffset; i + 3 <= cmd.IdxOffset + cmd.ElemCount; i += 3) {
        const ImDrawVert& a = list.VtxBuffer[cmd.VtxOffset + list.IdxBuffer[i]];
        const ImDrawVert& b = list.VtxBuffer[cmd.VtxOffset + list.IdxBuffer[i + 1]];
        const ImDrawVert& c = list.VtxBuffer[cmd.VtxOffset + list.IdxBuffer[i + 2]];
        const double area = std::abs((b.pos.x - a.pos.x) * (c.pos.y - a.pos.y) -
                                     (c.pos.x - a.pos.x) * (b.pos.y - a.pos.y)) /
                            2.0 / (double{kWidth} * kHeight);
        if (cmd.TextureId != atlas) {
          areas.images += area;
        } else if (a.uv.x == white.x && a.uv.y == white.y) {
          areas.shapes += area;
        } else {
          areas.text += area;
        }
      }
    }
  }
  return areas;
}

// With shots asked for, the page in use too: the pointer moved down its
// rows a frame at a time, saved as "<name> in use <step>" where it stands
// at these steps.
void SaveInUseShots(App* app, const char* name) {
  const char* folder = std::getenv("LAUNCHER_FRAMES_SHOTS");
  if (folder == nullptr || *folder == 0) return;
  constexpr int kShotSteps[] = {3, 13};
  ImGuiIO& io = ImGui::GetIO();
  for (int step = 0; step <= kShotSteps[1]; ++step) {
    io.MousePos = PointerOnTheWay(step);
    if (step == kShotSteps[0] || step == kShotSteps[1]) {
      SaveShot(app, (std::string(name) + " in use " + std::to_string(step)).c_str());
    } else {
      OneFrame(app);
    }
  }
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  OneFrame(app);
}

void BM_LauncherFrame(benchmark::State& state) {
  const auto screen = static_cast<Screen>(state.range(0));
  launcher_bench::Scene world("launcher_frames_bench", launcher_bench::Drawing::kPresented);
  if (!world.ready) {
    state.SkipWithError("no OpenGL window: a display is needed");
    return;
  }
  launcher_test::ProfileFixture store(world.folder);
  if (screen != kCreateProfile) store.AddProfile("Ada", "owl", 2, 0, 1735700000);
  std::unique_ptr<App> app;
  if (screen != kClearOnly) {
    app = std::make_unique<App>(world.Options(), BenchLanguage(),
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
    launcher_bench::Settle(*app, [](App& a) { OneFrame(&a); });
    if (screen == kEditProfile) {  // once the store is read
      app->OpenEditProfile();
      launcher_bench::Settle(*app, [](App& a) { OneFrame(&a); });
    }
  }
  SaveShot(app.get(), kScreenNames[screen]);
  SaveInUseShots(app.get(), kScreenNames[screen]);
  // In use: the pointer moves over the page's rows and the text cursor
  // blinks, so that hover highlights and the cursor change from frame to
  // frame.  A whole frame is drawn as the first frame of a page is: every
  // texture may have changed (a texture made and released before it, out
  // of the timing), so that nothing drawn before can be kept.
  const bool whole = state.range(1) == kWhole;
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigInputTextCursorBlink = true;
  int step = 0;
  int64_t drawn = 0;  // pixels drawn anew
  for (auto _ : state) {
    if (whole) {
      state.PauseTiming();
      const uint8_t pixel[4] = {0, 0, 0, 0};
      ReleaseTexture(CreateTexture(pixel, 1, 1));
      state.ResumeTiming();
    }
    io.MousePos = PointerOnTheWay(step++);
    OneFrame(app.get());
    drawn += Presenter::PixelsDrawn();
  }
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  const DrawnAreas areas = AreasOf(*ImGui::GetDrawData());
  state.counters["text"] = areas.text;
  state.counters["shapes"] = areas.shapes;
  state.counters["images"] = areas.images;
  state.counters["drawn"] = static_cast<double>(drawn) / static_cast<double>(state.iterations()) /
                            (double{kWidth} * kHeight);
  state.SetLabel(std::string(kScreenNames[screen]) + (whole ? ", whole" : ", in use"));
  if (app != nullptr) {
    app->WaitForTasksOnClose();
    app->ReleaseTextures();
  }
}
BENCHMARK(BM_LauncherFrame)
    ->ArgsProduct({benchmark::CreateDenseRange(kClearOnly, kEditProfile, 1), {kInUse, kWhole}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
}  // namespace launcher
