// The fixes' dialogs in a 21:9 window of an X server of the test's own, drawn
// through the runtime's dialog drawing (the ImGui drawer of the window and the
// immediate drawer it records into): the side bars beside the 16:9 picture,
// and on the title's main menu the runtime's quit prompt, which the fix
// offers and whose Quit closes the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "duv/app_context.h"
#include "duv/dialogs.h"
#include "duv/imgui_drawer.h"
#include "duv/window.h"
#include "fix_fixture.h"
#include "tamba_app/seams.h"
//
#include "../support/private_display.h"  // Xlib after GoogleTest

namespace game_fixes_test {
namespace {

class PlainTexture final : public duv::ui::ImmediateTexture {
 public:
  PlainTexture(uint32_t width, uint32_t height) : ImmediateTexture(width, height) {}
};

// Keeps each frame's filled triangles (copied: ImGui's buffers are reused).
class CopyingDrawer final : public duv::ui::ImmediateDrawer {
 public:
  struct Triangle {
    duv::ui::ImmediateVertex v[3];
  };
  std::unique_ptr<duv::ui::ImmediateTexture> CreateTexture(uint32_t width, uint32_t height,
                                                           duv::ui::ImmediateTextureFilter, bool,
                                                           const uint8_t*) override {
    return std::make_unique<PlainTexture>(width, height);
  }
  void Begin(duv::ui::AppUIDrawContext& context, float width, float height) override {
    ImmediateDrawer::Begin(context, width, height);
    frames.emplace_back();
  }
  void AddBatch(const duv::ui::ImmediateDrawBatch& batch) override { batch_ = batch; }
  void AddDraw(const duv::ui::ImmediateDraw& draw) override {
    for (uint32_t i = 0; i + 2 < draw.count; i += 3) {
      Triangle triangle;
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t at = draw.index_offset + i + k;
        const int32_t index = (batch_.indices ? batch_.indices[at] : at) + draw.base_vertex;
        triangle.v[k] = batch_.vertices[index];
      }
      frames.back().push_back(triangle);
    }
  }
  void EndBatch() override {}

  // The rectangles of the last frame drawn in opaque black, as (x0, y0, x1, y1).
  std::vector<std::vector<float>> BlackRectangles() const {
    std::vector<std::vector<float>> rects;
    const auto& triangles = frames.back();
    for (size_t i = 0; i + 1 < triangles.size(); i += 2) {
      const Triangle& a = triangles[i];
      if (a.v[0].color != 0xFF000000) continue;
      float x0 = a.v[0].x, y0 = a.v[0].y, x1 = x0, y1 = y0;
      for (const Triangle* t : {&triangles[i], &triangles[i + 1]}) {
        for (const auto& v : t->v) {
          x0 = std::min(x0, v.x), y0 = std::min(y0, v.y);
          x1 = std::max(x1, v.x), y1 = std::max(y1, v.y);
        }
      }
      rects.push_back({x0, y0, x1, y1});
    }
    return rects;
  }

  std::vector<std::vector<Triangle>> frames;

 private:
  duv::ui::ImmediateDrawBatch batch_;
};

constexpr auto kMainLoop =
    fix::MainLoopPass<&TambaFrameClockHook, &TambaMainLoopWaitHook, &TambaQuitPromptHook>;

TEST_F(FixTest, MenuBarsAndTheQuitPromptInA21By9Window) {
  test_support::PrivateDisplay x;
  ASSERT_NE(x.connection(), nullptr) << x.problem();
  duv::ui::SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  std::unique_ptr<duv::ui::Window> window = duv::ui::Window::Create(context, "Velvance: Emberline");
  window->SetDesiredLogicalSize(1890, 810);
  ASSERT_TRUE(window->Open());
  const uint32_t width = window->GetActualPhysicalWidth();
  const uint32_t height = window->GetActualPhysicalHeight();
  ASSERT_EQ(width, 1890u);
  ASSERT_EQ(height, 810u);

  // As the game's application class does: the output size, then its dialogs.
  Set("tamba_ultrawide", "true");
  tamba::SetOutputSize(width, height);
  duv::ui::ImGuiDrawer drawer(window.get(), 0);
  CopyingDrawer immediate;
  drawer.SetImmediateDrawer(&immediate);
  std::unique_ptr<duv::ui::ImGuiDialog> bars = tamba::CreateSideBarDialog(&drawer);
  ASSERT_NE(bars, nullptr);
  duv::ui::AppUIDrawContext frame{nullptr, width, height};
  drawer.Draw(frame);
  // 16:9 in 810 rows is 1440 wide: 225 columns of black on each side.
  const std::vector<std::vector<float>> expected_bars = {{0, 0, 225, 810}, {1665, 0, 1890, 810}};
  EXPECT_EQ(immediate.BlackRectangles(), expected_bars);
  const size_t bar_triangles = immediate.frames.back().size();

  // The quit prompt, set up as the application frame does: Back pressed on
  // the main menu opens it; Quit closes the window.
  bool back = true;
  duv::ui::SetupQuitPrompt(&drawer, &context,
                           {[](bool) {},
                            [&back](uint32_t user, duv::input::InputGamepad& pad) {
                              pad.buttons.set(user == 0 && back ? duv::input::kButtonBack : 0);
                              return true;
                            }},
                           [&window] {
                             if (window->IsOpen()) window->RequestClose();
                           });
  fix::SetSymbol(base, fix::kDialogSymbol, 1);  // a game dialog: not offered
  kMainLoop(*ctx, base);
  context.ExecutePendingFunctionsFromUIThread();
  EXPECT_FALSE(duv::ui::IsQuitPromptOpen());
  fix::SetSymbol(base, fix::kDialogSymbol, 0);
  kMainLoop(*ctx, base);
  context.ExecutePendingFunctionsFromUIThread();
  EXPECT_TRUE(duv::ui::IsQuitPromptOpen());
  // ImGui sizes a new window on its first frame and shows it from the next.
  drawer.Draw(frame);
  drawer.Draw(frame);
  EXPECT_GT(immediate.frames.back().size(), bar_triangles) << "the prompt is drawn";
  EXPECT_EQ(immediate.BlackRectangles(), expected_bars) << "over the bars";

  duv::ui::AnswerQuitPrompt(true);
  context.ExecutePendingFunctionsFromUIThread();
  EXPECT_FALSE(window->IsOpen());
  EXPECT_FALSE(duv::ui::IsQuitPromptOpen());
  duv::ui::SetupQuitPrompt(nullptr, nullptr, {}, {});
  context.ExecutePendingFunctionsFromUIThread(true);
  bars.reset();
}

}  // namespace
}  // namespace game_fixes_test
