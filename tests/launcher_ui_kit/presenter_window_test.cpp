// The presenter on a real window: clearing in ImGui's colour order, textures
// drawn with their pixels in RGBA order, and the calls a minimised window or
// a remake make.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <imgui.h>

#include "launcher/shell/presenter.h"
#include "launcher/shell/ui_text.h"

namespace launcher {
namespace {

class PresenterWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "no display";
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("presenter", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320,
                               240, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    ASSERT_TRUE(Presenter::Create(window_));
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ASSERT_TRUE(LoadFonts());
    ASSERT_TRUE(Presenter::InitImGui());
  }
  void TearDown() override {
    if (window_ == nullptr) return;
    if (ImGui::GetCurrentContext() != nullptr) {
      Presenter::ShutdownImGui();
      ImGui::DestroyContext();
    }
    Presenter::Release();
    SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  static const uint8_t* Pixel(const std::vector<uint8_t>& frame, int width, int x, int y) {
    return frame.data() + (static_cast<size_t>(y) * width + x) * 4;
  }
  SDL_Window* window_ = nullptr;
};

TEST_F(PresenterWindow, ClearsAndDrawsTexturesInTheirColours) {
  // Red, green / blue, white.
  const std::vector<uint8_t> rgba = {255, 0, 0,   255, 0,   255, 0,   255,
                                     0,   0, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(CreateTexture(rgba.data(), 2, 0), nullptr);
  const UiTexture texture = CreateTexture(rgba.data(), 2, 2);
  ASSERT_NE(texture, nullptr);

  Presenter::Resize(0, 0);  // minimised: ignored
  Presenter::NewImGuiFrame();
  ImGui::GetBackgroundDrawList()->AddImage(texture, ImVec2(0, 0), ImVec2(200, 200));
  Presenter::Clear(0xff402010);  // ImGui's ABGR: red 0x10, green 0x20, blue 0x40
  Presenter::RenderImGui();
  int width = 0;
  int height = 0;
  const auto frame = Presenter::ReadFrame(width, height);
  ASSERT_TRUE(frame.has_value());
  ASSERT_EQ(width, 320);
  ASSERT_EQ(height, 240);
  const struct {
    int x, y;
    uint8_t r, g, b;
  } expected[] = {
      {50, 50, 255, 0, 0},       {150, 50, 0, 255, 0},         {50, 150, 0, 0, 255},
      {150, 150, 255, 255, 255}, {300, 220, 0x10, 0x20, 0x40},
  };
  for (const auto& e : expected) {
    const uint8_t* p = Pixel(*frame, width, e.x, e.y);
    EXPECT_NEAR(p[0], e.r, 2) << e.x << "," << e.y;
    EXPECT_NEAR(p[1], e.g, 2) << e.x << "," << e.y;
    EXPECT_NEAR(p[2], e.b, 2) << e.x << "," << e.y;
  }
  Presenter::Present();
  ReleaseTexture(texture);

  // After a remake the window still presents.
  Presenter::RecreateSwapChain("back from the game");
  Presenter::NewImGuiFrame();
  Presenter::Clear(0xff00ff00);
  Presenter::RenderImGui();
  const auto again = Presenter::ReadFrame(width, height);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(Pixel(*again, width, 10, 10)[1], 255);
  Presenter::Present();
}

}  // namespace
}  // namespace launcher
