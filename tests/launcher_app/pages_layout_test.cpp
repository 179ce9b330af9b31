// The settings and updates pages laid out at the smallest window the
// launcher allows (1000 x 600) and at 1920 x 1080, in English and German:
// every glyph the frame draws lies inside the header, the footer or one of
// the page's boxes (its columns, panels and cards) as the layout places
// them.  Frames run headless; the text is measured by the UI kit itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_test_support.h"
#include "launcher/app/app.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/imgui_sdl.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"

namespace {

using namespace launcher;

// A named rectangle in window pixels where text may be drawn. Only the rectangle takes part in the
// check; the name just labels the entry where the lists are built.
struct Box {
  const char* name;
  ImRect rect;
};

// Glyph corners that are visible (inside their command's clip rectangle) and
// outside every box.
std::vector<std::string> GlyphsOutside(const std::vector<Box>& boxes) {
  std::vector<std::string> outside;
  // The draw data is what the last ImGui::Render left, so this must run after Frames and before
  // the next NewFrame.
  const ImDrawData* data = ImGui::GetDrawData();
  // Solid fills sample this one texel of the font atlas, which is how the loop below tells them
  // from glyphs.
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr) continue;
      const ImRect clip(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w);
      for (unsigned int i = 0; i < cmd.ElemCount; ++i) {
        // Indices are relative to the command's own offsets. Walking them visits shared corners
        // again: a glyph quad has four vertices but six indices, so one glyph wholly outside adds
        // six entries to the result.
        const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset];
        if (std::abs(v.uv.x - white.x) < 1e-6f && std::abs(v.uv.y - white.y) < 1e-6f) continue;
        if (!clip.Contains(v.pos)) continue;
        bool inside = false;
        for (const Box& box : boxes) {
          ImRect grown = box.rect;
          // One pixel of slack for rounding: with a right edge at 208, a corner at 208.5 still
          // passes and one at 209.5 does not.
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

class PagesLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from loading or saving window state on disk, which could carry over between
    // runs.
    io.IniFilename = nullptr;
    // No platform backend supplies the time here, and ImGui needs a positive step.
    io.DeltaTime = 1.0f / 60.0f;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    MapImGuiKeys(io);
    // Lines with the white pixel too: every other texture coordinate is a glyph.
    ImGui::GetStyle().AntiAliasedLinesUseTex = false;
    // A fatal failure here keeps the test body from running, as without fonts there would be no
    // text to measure.
    ASSERT_TRUE(LoadFonts());
    std::filesystem::create_directories(folder_.path / "data");
    // A profile, so that no create-profile dialog covers the pages.
    launcher_test::AddProfileToStore();
  }
  void TearDown() override {
    ClearUiCaches();
    ImGui::DestroyContext();
    // The scale is not part of the ImGui context, so it is put back for whatever test runs next.
    SetUiScale(1.0f);
  }

  // Wide values on purpose: a long monitor name and a three-digit refresh rate strain the rows.
  // TestOptions must supply at least one monitor.
  Options MachineOptions() const {
    Options options = launcher_test::TestOptions(folder_.path);
    options.vulkan_available = true;
    options.monitors[0].name = "A monitor with a rather long name of its own";
    options.monitors[0].refresh_rate = 240;
    options.any_frame_rate = true;
    options.ApplyMonitor();
    return options;
  }
  std::vector<std::string> Arguments() const {
    return {"--game_data_root=" + (folder_.path / "data").string(),
            "--launcher_update_url=https://127.0.0.1:1/list"};
  }

  // Frames until the fonts of the sizes asked for are baked.
  static void Frames(App& app, int width, int height) {
    // The scale depends on the window: by the rule in ScaleOf, 1000 x 600 gives min(0.833, 0.789),
    // rounded to 0.8, and 1920 x 1080 gives 1.425. Caches made for another scale are dropped
    // before drawing.
    ImGui::GetIO().DisplaySize = ImVec2(float(width), float(height));
    const float scale = UiScaleForWindow(width, height);
    if (scale != UiScale()) {
      SetUiScale(scale);
      ClearUiCaches();
    }
    for (int i = 0; i < 6; ++i) {
      // Baking comes before NewFrame, since the sizes a frame asks for can only be added between
      // frames. The last Render leaves the draw data that GlyphsOutside reads.
      BakeRequestedFonts();
      ImGui::NewFrame();
      app.Frame(width, height);
      ImGui::Render();
    }
  }

  static std::vector<Box> FrameBoxes(int width, int height) {
    // At scale 0.8 the header is round(57.6) = 58 pixels high and the footer round(41.6) = 42, so
    // in a 600 pixel window the page lies between 58 and 558. PageTop and PageBottom repeat this
    // rounding and must change with it.
    const float s = UiScale();
    const float w = float(width), h = float(height);
    return {{"header", ImRect(0, 0, w, std::round(72 * s))},
            {"footer", ImRect(0, h - std::round(52 * s), w, h)}};
  }
  static float PageTop() { return std::round(72 * UiScale()); }
  static float PageBottom(int height) { return float(height) - std::round(52 * UiScale()); }

  launcher_test::TempProgramFolder folder_;
};

TEST_F(PagesLayout, SettingsPagesKeepTheirTextInTheirBoxes) {
  for (int language : {kLanguageEnglish, kLanguageGerman}) {
    for (const ImVec2 size : {ImVec2(1000, 600), ImVec2(1920, 1080)}) {
      const int w = int(size.x), h = int(size.y);
      // Built anew for each size, because the App takes the options by move.
      Options options = MachineOptions();
      options.debug_hotkeys = true;
      options.mnk_mode = true;
      options.keybinds[3] = "F3,F4,Backtick";
      App app(std::move(options), language, Arguments());
      for (int page : {kPageVideo, kPageGraphics, kPageGame}) {
        app.GoToPage(page, false);
        for (int scaling : {kScalingBilinear, kScalingFsr}) {
          app.options().scaling = scaling;
          Frames(app, w, h);
          const float s = UiScale();
          // At 1000 x 600 this gives 77.2 to 542, with the list from x = 227.2 to 692.8 and the
          // description from 712 to 968. Text in the gap between them counts as outside.
          const float top = PageTop() + 24 * s, bottom = PageBottom(h) - 20 * s;
          std::vector<Box> boxes = FrameBoxes(w, h);
          boxes.push_back({"categories", ImRect(40 * s, PageTop() + 24 * s, 260 * s, bottom)});
          boxes.push_back({"list", ImRect(284 * s, top, w - 384 * s, bottom)});
          boxes.push_back({"description", ImRect(w - 360 * s, top, w - 40 * s, bottom)});
          const std::vector<std::string> outside = GlyphsOutside(boxes);
          // The streamed message is evaluated only on failure, so front() is never called on an
          // empty list.
          EXPECT_TRUE(outside.empty())
              << PageName(page) << " at " << w << "x" << h << " in language " << language << ": "
              << outside.size() << " glyph corners outside, first " << outside.front();
        }
      }
      app.WaitForTasksOnClose();
    }
  }
}

TEST_F(PagesLayout, UpdatesPageKeepsItsTextInItsBoxes) {
  UpdateCheck newer;
  newer.ok = true;
  Release release;
  release.tag = "v0.9.0";
  release.version = ParseVersion(release.tag);
  release.published = "2026-11-02T10:00:00Z";
  release.archive_size = 11534336;
  release.notes =
      "## Neu\n- Eine sehr lange Zeile mit Wörtern wie Donaudampfschifffahrtsgesellschaft, "
      "die umbrochen werden muss\n\n> Ein Zitat\n\n### Behoben\n1. Absturz beim Start";
  // The list takes a copy, so the same object is reused for an older second entry; tag and version
  // are changed together.
  newer.releases.push_back(release);
  release.tag = "v0.8.0";
  release.version = ParseVersion(release.tag);
  newer.releases.push_back(release);
  UpdateCheck failed;
  failed.error = "Failed to connect to a server with a very long name that goes on and on";
  const std::vector<std::pair<const char*, std::optional<UpdateCheck>>> states = {
      {"no check", std::nullopt}, {"newer", newer}, {"failed", failed}};
  for (int language : {kLanguageEnglish, kLanguageGerman}) {
    for (const ImVec2 size : {ImVec2(1000, 600), ImVec2(1920, 1080)}) {
      const int w = int(size.x), h = int(size.y);
      for (const auto& [name, check] : states) {
        // A fresh App for each state, so that a check set for one cannot show in another; without
        // a value, none is set.
        App app(MachineOptions(), language, Arguments());
        app.GoToPage(kPageUpdates, false);
        if (check) app.set_last_update_check(*check);
        Frames(app, w, h);
        const float s = UiScale();
        std::vector<Box> boxes = FrameBoxes(w, h);
        // Unlike the notes panel, this column may run down to the footer: at 1000 x 600 it ends at
        // 558, the notes at 542.
        boxes.push_back(
            {"left column", ImRect(40 * s, PageTop() + 24 * s, 560 * s, PageBottom(h))});
        boxes.push_back(
            {"notes", ImRect(584 * s, PageTop() + 24 * s, w - 40 * s, PageBottom(h) - 20 * s)});
        const std::vector<std::string> outside = GlyphsOutside(boxes);
        EXPECT_TRUE(outside.empty())
            << name << " at " << w << "x" << h << " in language " << language << ": "
            << outside.size() << " glyph corners outside, first " << outside.front();
        app.WaitForTasksOnClose();
      }
    }
  }
}

}  // namespace
