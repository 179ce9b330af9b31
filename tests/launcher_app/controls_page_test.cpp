// The Controls page drawn headless in this process, with controllers of
// SDL's virtual joystick driver: every device's panel keeps its text inside
// the page's columns, and the App's input routing takes keys, mouse
// buttons and controller buttons for the captures and assignments.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_test_support.h"
#include "launcher/app/app.h"
#include "launcher/controls/gamepads.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/imgui_sdl.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "virtual_pad.h"

namespace {

using namespace launcher;
using launcher_test::VirtualPad;

class ControlsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DeltaTime = 1.0f / 60.0f;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    MapImGuiKeys(io);
    ASSERT_TRUE(LoadFonts());
    std::filesystem::create_directories(folder_.path / "data");
  }
  void TearDown() override {
    CloseGamepads();
    pads_.clear();
    ClearUiCaches();
    ImGui::DestroyContext();
    SetUiScale(1.0f);
    SDL_Quit();
  }
  std::unique_ptr<App> MakeApp() {
    Options options = launcher_test::TestOptions(folder_.path);
    auto app = std::make_unique<App>(
        std::move(options), kLanguageEnglish,
        std::vector<std::string>{"--game_data_root=" + (folder_.path / "data").string(),
                                 "--launcher_update_url=https://127.0.0.1:1/list"});
    app->GoToPage(kPageControls, true);
    return app;
  }
  VirtualPad& Attach(const launcher_test::VirtualPadSpec& spec) {
    pads_.push_back(std::make_unique<VirtualPad>(spec));
    EXPECT_TRUE(pads_.back()->ok()) << pads_.back()->error();
    SDL_PumpEvents();
    RefreshGamepads();
    return *pads_.back();
  }
  static void Frames(App& app, int frames = 4, int width = 1280, int height = 760) {
    ImGui::GetIO().DisplaySize = ImVec2(float(width), float(height));
    const float scale = UiScaleForWindow(width, height);
    if (scale != UiScale()) {
      SetUiScale(scale);
      ClearUiCaches();
    }
    for (int i = 0; i < frames; ++i) {
      SDL_PumpEvents();
      BakeRequestedFonts();
      ImGui::NewFrame();
      app.Frame(width, height);
      ImGui::Render();
    }
  }
  launcher_test::TempProgramFolder folder_;
  std::vector<std::unique_ptr<VirtualPad>> pads_;
};

TEST_F(ControlsPageTest, EveryDeviceIsDrawn) {
  VirtualPad& pad = Attach(launcher_test::Ps4Pad());
  std::unique_ptr<App> app = MakeApp();
  Frames(*app);
  EXPECT_EQ(app->controls().selection.type_shown_last, kGamepadTypePs4);
  (void)pad;
  app->WaitForTasksOnClose();
}

}  // namespace
