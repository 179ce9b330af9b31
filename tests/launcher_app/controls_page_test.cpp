// The Controls page drawn headless in this process, with controllers of
// SDL's virtual joystick driver: every device's panel keeps its text inside
// the page's columns, and the help column's text stays above its Reset
// button at every window size the launcher allows.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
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

// A named area of the window, in the same pixel coordinates as ImGui's vertices. GlyphsOutside
// uses only the rectangle.
struct Box {
  const char* name;
  ImRect rect;
};

// Glyph corners that are visible (inside their command's clip rectangle) and
// outside every box.
std::vector<std::string> GlyphsOutside(const std::vector<Box>& boxes) {
  // One entry is added per index, not per distinct corner: a glyph is two triangles, so one lying
  // wholly outside adds six entries for its four corners.
  std::vector<std::string> outside;
  // The draw data is valid from ImGui::Render until the next NewFrame, so this must run after
  // Frames.
  const ImDrawData* data = ImGui::GetDrawData();
  // Filled shapes take their texture coordinate from the atlas's white pixel, which is how they
  // are told from glyphs.
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr) continue;
      const ImRect clip(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w);
      for (unsigned int i = 0; i < cmd.ElemCount; ++i) {
        // Indices count from the command's own VtxOffset; without adding it, a later command could
        // read another one's vertices.
        const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset];
        if (std::abs(v.uv.x - white.x) < 1e-6f && std::abs(v.uv.y - white.y) < 1e-6f) continue;
        if (!clip.Contains(v.pos)) continue;
        bool inside = false;
        for (const Box& box : boxes) {
          // One pixel of slack absorbs rounding. Expand changes the rectangle in place, hence the
          // copy.
          ImRect grown = box.rect;
          grown.Expand(1.0f);
          inside = inside || grown.Contains(v.pos);
        }
        if (!inside)
          outside.push_back("(" + std::to_string(v.pos.x) + ", " + std::to_string(v.pos.y) + ")");
      }
    }
  }
  return outside;
}

// Gives each test its own SDL session and ImGui context, with no window or renderer. Tests keep
// their App in a local variable, so it is destroyed before TearDown takes the context away.
class ControlsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without an ini file no window state is saved or carried from one run to the next.
    io.IniFilename = nullptr;
    // No backend supplies the time here, and ImGui needs a positive step; a fixed one also makes
    // runs repeatable.
    io.DeltaTime = 1.0f / 60.0f;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    MapImGuiKeys(io);
    ASSERT_TRUE(LoadFonts());
    std::filesystem::create_directories(folder_.path / "data");
  }
  void TearDown() override {
    // The launcher's handles are closed before the virtual devices behind them go, and SDL is shut
    // down last because both need it. The UI scale is not part of the ImGui context, so it is put
    // back to 1 for the next test.
    CloseGamepads();
    pads_.clear();
    ClearUiCaches();
    ImGui::DestroyContext();
    SetUiScale(1.0f);
    SDL_Quit();
  }
  // The folder holds no game files, so the data root argument is what keeps the App out of
  // first-run mode.
  std::unique_ptr<App> MakeApp(int language = kLanguageEnglish) {
    Options options = launcher_test::TestOptions(folder_.path);
    auto app = std::make_unique<App>(
        std::move(options), language,
        std::vector<std::string>{"--game_data_root=" + (folder_.path / "data").string(),
                                 "--launcher_update_url=https://127.0.0.1:1/list"});
    app->GoToPage(kPageControls, true);
    return app;
  }
  // SDL must process the arrival before RefreshGamepads can find the device. The reference stays
  // good while more pads are attached, since the vector holds pointers, and ends with DetachAll.
  VirtualPad& Attach(const launcher_test::VirtualPadSpec& spec) {
    pads_.push_back(std::make_unique<VirtualPad>(spec));
    EXPECT_TRUE(pads_.back()->ok()) << pads_.back()->error();
    SDL_PumpEvents();
    RefreshGamepads();
    return *pads_.back();
  }
  // Same order as in TearDown, then a refresh, so that the next device attached is the only
  // virtual one.
  void DetachAll() {
    CloseGamepads();
    pads_.clear();
    SDL_PumpEvents();
    RefreshGamepads();
  }
  // Draws several frames because ImGui lays out some things from sizes measured in the frame
  // before. The scale is a process-wide value: when the size changes it, cached text measurements
  // for the old scale are dropped first.
  static void Frames(App& app, int frames = 4, int width = 1280, int height = 760) {
    ImGui::GetIO().DisplaySize = ImVec2(float(width), float(height));
    const float scale = UiScaleForWindow(width, height);
    if (scale != UiScale()) {
      SetUiScale(scale);
      ClearUiCaches();
    }
    for (int i = 0; i < frames; ++i) {
      SDL_PumpEvents();
      // Fonts are baked before NewFrame because ImGui locks its atlas from there until Render.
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
  // The type is recorded by the page itself, so this holds only if the frames reached the
  // controller's panel.
  EXPECT_EQ(app->controls_page().state().selection.type_shown_last, kGamepadTypePs4);
  (void)pad;
  app->WaitForTasksOnClose();
}

// The page's boxes as the layout places them: the header and footer, the
// device column, the middle panel, and in the right column the explanation
// above the Reset button, the button's centred glyph and label, and the
// centred "saved" line below it.
std::vector<Box> ControlsBoxes(const App& app, int width, int height) {
  // These numbers repeat the page's layout and must change with it. UiScale has to be the one
  // Frames set for this same size. At scale 1 and 1280x760 the page spans y 72 to 708, the devices
  // x 40 to 320, the panel 340 to 920 and the help text 962 to 1218.
  const float s = UiScale();
  const float w = float(width), h = float(height);
  const float page_top = std::round(72 * s), page_bottom = h - std::round(52 * s);
  const float top = page_top + 24 * s, bottom = page_bottom - 20 * s;
  const ImRect side(w - 340 * s, top, w - 40 * s, bottom);
  const float content_x = side.Min.x + 22 * s, content_width = side.GetWidth() - 44 * s;
  const TextStyle saved_style{kSourceSansRegular, 13.0f, 0.0f};
  const float saved_y = side.Max.y - 22 * s - LineHeight(saved_style);
  // The right column is placed from the bottom up: the saved line, 8 points of gap, then a button
  // 46 points high. The help text gets whatever is left above.
  const ImRect reset(content_x, saved_y - 54 * s, content_x + content_width, saved_y - 8 * s);
  const float saved_width = MeasureText(saved_style, app.texts()[462]).x;
  const float saved_x = content_x + (content_width - saved_width) * 0.5f;
  const float group = PadGlyphSize(kPromptActionY, 24.0f) + 10 * s +
                      MeasureText(TextStyle{kSourceSansBold, 15.0f, 0.0f}, app.texts()[15]).x;
  const float group_x = (reset.Min.x + reset.Max.x - group) * 0.5f;
  // The reset box is only as wide as the centred glyph and label, so help text running down into
  // the button's left part is still caught.
  return {{"header", ImRect(0, 0, w, page_top)},
          {"footer", ImRect(0, page_bottom, w, h)},
          {"devices", ImRect(40 * s, top, 320 * s, bottom)},
          {"panel", ImRect(340 * s, top, w - 360 * s, bottom)},
          {"help", ImRect(content_x, side.Min.y + 22 * s, content_x + content_width, reset.Min.y)},
          {"reset", ImRect(group_x, reset.Min.y, group_x + group, reset.Max.y)},
          {"saved",
           ImRect(saved_x, saved_y, saved_x + saved_width, saved_y + LineHeight(saved_style))}};
}

TEST_F(ControlsPageTest, HelpColumnKeepsItsTextAboveTheResetButton) {
  // Lines with the white pixel too: every other texture coordinate is a glyph.
  ImGui::GetStyle().AntiAliasedLinesUseTex = false;
  // Written before the first App is made, so that no dialog covers the page.
  launcher_test::AddProfileToStore();
  struct Shown {
    const char* name;
    std::optional<launcher_test::VirtualPadSpec> pad;
    bool keyboard, microphone;
  };
  const std::vector<Shown> views = {{"plain gamepad", launcher_test::XboxOnePad(), false, false},
                                    {"PS4 pad", launcher_test::Ps4Pad(), false, false},
                                    {"guitar", launcher_test::Ps3Guitar(), false, false},
                                    {"drum kit", launcher_test::DrumKit(), false, false},
                                    {"keyboard", std::nullopt, true, false},
                                    {"microphone", std::nullopt, false, true}};
  const std::vector<ImVec2> sizes = {ImVec2(1000, 600), ImVec2(1100, 620), ImVec2(1280, 720),
                                     ImVec2(1280, 760), ImVec2(1366, 768), ImVec2(1920, 1080)};
  // Each view is drawn in two languages at six sizes, 72 layouts in all. The controller stays
  // attached for both languages, while each language gets a new App because it is set at
  // construction.
  for (const Shown& view : views) {
    if (view.pad) Attach(*view.pad);
    for (int language : {kLanguageEnglish, kLanguageGerman}) {
      std::unique_ptr<App> app = MakeApp(language);
      // The selection is set directly instead of by clicks; with both flags false the attached
      // controller is shown.
      app->controls_page().state().selection.keyboard = view.keyboard;
      app->controls_page().state().selection.microphone = view.microphone;
      for (const ImVec2 size : sizes) {
        const int w = int(size.x), h = int(size.y);
        Frames(*app, 6, w, h);
        const std::vector<std::string> outside = GlyphsOutside(ControlsBoxes(*app, w, h));
        // The message is built only on failure, when the list has an entry, so front() is never
        // called on an empty one.
        EXPECT_TRUE(outside.empty())
            << view.name << " at " << w << "x" << h << " in language " << language << ": "
            << outside.size() << " glyph corners outside, first " << outside.front();
      }
      app->WaitForTasksOnClose();
    }
    DetachAll();
  }
}

}  // namespace
