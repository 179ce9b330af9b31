// The presenter on a real window: clearing in ImGui's colour order, textures
// drawn with their pixels in RGBA order, the calls a minimised window or a
// remake make, a frame whose part under a full-window dimming is kept, and
// frames drawn from the last one where they changed.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

// A frame as a page under a dialog draws it: a texture and a square, a
// half-dark dimming over the whole window (`dim_right` short of its right
// edge), and a square over it.
struct DimmedFrame {
  UiTexture texture = nullptr;
  float square_x = 10;  // the red square under the dimming
  float top_x = 100;    // the green square over it
  float dim_right = 0;
};

std::vector<uint8_t> DrawDimmed(const DimmedFrame& f, int& width, int& height) {
  Presenter::NewImGuiFrame();
  ImDrawList* below = ImGui::GetBackgroundDrawList();
  below->AddImage(f.texture, ImVec2(200, 20), ImVec2(260, 80));
  below->AddRectFilled(ImVec2(f.square_x, 10), ImVec2(f.square_x + 50, 60), 0xff0000ff);
  ImDrawList* above = ImGui::GetForegroundDrawList();
  above->AddRectFilled(ImVec2(0, 0), ImVec2(320 - f.dim_right, 240), 0x80000000);
  above->AddRectFilled(ImVec2(f.top_x, 100), ImVec2(f.top_x + 50, 150), 0xff00ff00);
  Presenter::Clear(0xff402010);
  Presenter::RenderImGui();
  auto frame = Presenter::ReadFrame(width, height);
  Presenter::Present();
  return frame.value_or(std::vector<uint8_t>());
}

TEST_F(PresenterWindow, TheFrameUnderAFullWindowDimmingIsKeptAndFollowsItsChanges) {
  const std::vector<uint8_t> blue = {0, 0, 255, 255};
  const std::vector<uint8_t> yellow = {255, 255, 0, 255};
  DimmedFrame f;
  f.texture = CreateTexture(blue.data(), 1, 1);
  ASSERT_NE(f.texture, nullptr);
  int width = 0, height = 0;
  // 0x80 of black over a colour c leaves c * 127 / 255.
  const auto dimmed = [](int c) { return c * 127 / 255; };
  const auto expect = [&](const std::vector<uint8_t>& frame, int x, int y, int r, int g, int b) {
    ASSERT_EQ(frame.size(), size_t{320} * 240 * 4);
    const uint8_t* p = Pixel(frame, width, x, y);
    EXPECT_NEAR(p[0], r, 1) << x << "," << y;
    EXPECT_NEAR(p[1], g, 1) << x << "," << y;
    EXPECT_NEAR(p[2], b, 1) << x << "," << y;
  };
  for (int pass = 0; pass < 2; ++pass) {  // drawn, then from the kept picture
    SCOPED_TRACE(pass);
    const auto frame = DrawDimmed(f, width, height);
    expect(frame, 30, 30, dimmed(255), 0, 0);                           // the red square
    expect(frame, 230, 50, 0, 0, dimmed(255));                          // the texture
    expect(frame, 300, 220, dimmed(0x10), dimmed(0x20), dimmed(0x40));  // the clear
    expect(frame, 120, 120, 0, 255, 0);                                 // over the dimming
  }
  // The part over the dimming moves; the part under it moves.
  f.top_x = 150;
  auto frame = DrawDimmed(f, width, height);
  expect(frame, 120, 120, dimmed(0x10), dimmed(0x20), dimmed(0x40));
  expect(frame, 180, 120, 0, 255, 0);
  f.square_x = 100;
  frame = DrawDimmed(f, width, height);
  expect(frame, 30, 30, dimmed(0x10), dimmed(0x20), dimmed(0x40));
  expect(frame, 120, 30, dimmed(255), 0, 0);
  // A texture made again, whatever name it gets, shows its own pixels.
  ReleaseTexture(f.texture);
  f.texture = CreateTexture(yellow.data(), 1, 1);
  ASSERT_NE(f.texture, nullptr);
  frame = DrawDimmed(f, width, height);
  expect(frame, 230, 50, dimmed(255), dimmed(255), 0);
  // A clear of another colour is seen.
  Presenter::NewImGuiFrame();
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(320, 240), 0x80000000);
  Presenter::Clear(0xff000040);
  Presenter::RenderImGui();
  const auto red = Presenter::ReadFrame(width, height);
  Presenter::Present();
  ASSERT_TRUE(red.has_value());
  expect(*red, 300, 220, dimmed(0x40), 0, 0);

  // The same frame drawn whole (its dimming a pixel short of the window)
  // has the same pixels, but for that column.
  const auto kept = DrawDimmed(f, width, height);
  f.dim_right = 1;
  const auto whole = DrawDimmed(f, width, height);
  ASSERT_EQ(kept.size(), whole.size());
  size_t differing = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x + 1 < width; ++x)
      differing += std::memcmp(Pixel(kept, width, x, y), Pixel(whole, width, x, y), 3) != 0;
  }
  EXPECT_EQ(differing, 0u);
  expect(whole, 319, 220, 0x10, 0x20, 0x40);
  ReleaseTexture(f.texture);
}

// A frame with a page and a half-window dimming over it (not over the whole
// window, so that only the last frame is kept): a texture and a red square
// under the dimming's left half, a green square over it.
struct PageFrame {
  UiTexture texture = nullptr;
  float square_x = 10;
  float top_x = 100;
  uint32_t clear = 0xff402010;
};

std::vector<uint8_t> DrawPage(const PageFrame& f, int& width, int& height) {
  Presenter::NewImGuiFrame();
  ImDrawList* below = ImGui::GetBackgroundDrawList();
  below->AddImage(f.texture, ImVec2(200, 20), ImVec2(260, 80));
  below->AddRectFilled(ImVec2(f.square_x, 10), ImVec2(f.square_x + 50, 60), 0xff0000ff);
  ImDrawList* above = ImGui::GetForegroundDrawList();
  above->AddRectFilled(ImVec2(0, 0), ImVec2(160, 240), 0x80000000);
  above->AddRectFilled(ImVec2(f.top_x, 100), ImVec2(f.top_x + 50, 150), 0xff00ff00);
  Presenter::Clear(f.clear);
  Presenter::RenderImGui();
  auto frame = Presenter::ReadFrame(width, height);
  Presenter::Present();
  return frame.value_or(std::vector<uint8_t>());
}

TEST_F(PresenterWindow, AFrameIsDrawnAnewWhereItChangedAndShowsAsDrawnWhole) {
  const std::vector<uint8_t> blue = {0, 0, 255, 255};
  const std::vector<uint8_t> yellow = {255, 255, 0, 255};
  PageFrame f;
  f.texture = CreateTexture(blue.data(), 1, 1);
  ASSERT_NE(f.texture, nullptr);
  int width = 0, height = 0;
  const int64_t window = int64_t{320} * 240;
  // 0x80 of black over a colour c leaves c * 127 / 255.
  const auto dimmed = [](int c) { return c * 127 / 255; };
  const auto expect = [&](const std::vector<uint8_t>& frame, int x, int y, int r, int g, int b) {
    ASSERT_EQ(frame.size(), size_t(width) * height * 4);
    const uint8_t* p = Pixel(frame, width, x, y);
    EXPECT_NEAR(p[0], r, 1) << x << "," << y;
    EXPECT_NEAR(p[1], g, 1) << x << "," << y;
    EXPECT_NEAR(p[2], b, 1) << x << "," << y;
  };
  auto frame = DrawPage(f, width, height);
  EXPECT_EQ(Presenter::PixelsDrawn(), window);
  expect(frame, 30, 30, dimmed(255), 0, 0);
  expect(frame, 230, 50, 0, 0, 255);
  expect(frame, 300, 220, 0x10, 0x20, 0x40);
  expect(frame, 120, 120, 0, 255, 0);

  // The same frame: nothing drawn anew.
  frame = DrawPage(f, width, height);
  EXPECT_EQ(Presenter::PixelsDrawn(), 0);
  expect(frame, 30, 30, dimmed(255), 0, 0);

  // A change under the dimming: the square leaves it, and the dimming over
  // where it was is drawn again over the clear.
  f.square_x = 180;
  const auto moved = DrawPage(f, width, height);
  EXPECT_GT(Presenter::PixelsDrawn(), 0);
  EXPECT_LT(Presenter::PixelsDrawn(), window / 2);
  expect(moved, 30, 30, dimmed(0x10), dimmed(0x20), dimmed(0x40));
  expect(moved, 190, 30, 255, 0, 0);
  expect(moved, 245, 50, 0, 0, 255);
  expect(moved, 120, 120, 0, 255, 0);
  // A change over it.
  f.top_x = 150;
  frame = DrawPage(f, width, height);
  expect(frame, 120, 120, dimmed(0x10), dimmed(0x20), dimmed(0x40));
  expect(frame, 170, 120, 0, 255, 0);

  // The moved frame drawn whole (after a frame of another clear) has the
  // same pixels as drawn from the frame before it.
  f.top_x = 100;
  f.clear = 0xff000040;
  frame = DrawPage(f, width, height);
  EXPECT_EQ(Presenter::PixelsDrawn(), window);
  expect(frame, 300, 220, 0x40, 0, 0);
  f.clear = 0xff402010;
  const auto whole = DrawPage(f, width, height);
  EXPECT_EQ(Presenter::PixelsDrawn(), window);
  EXPECT_TRUE(whole == moved);

  // A texture made again, whatever name it gets, shows its own pixels.
  ReleaseTexture(f.texture);
  f.texture = CreateTexture(yellow.data(), 1, 1);
  ASSERT_NE(f.texture, nullptr);
  frame = DrawPage(f, width, height);
  expect(frame, 245, 50, 255, 255, 0);

  // A window of another size is drawn whole in its size.
  SDL_SetWindowSize(window_, 300, 200);
  Presenter::Resize(300, 200);
  f.square_x = 10;
  frame = DrawPage(f, width, height);
  ASSERT_EQ(width, 300);
  ASSERT_EQ(height, 200);
  EXPECT_EQ(Presenter::PixelsDrawn(), int64_t{300} * 200);
  expect(frame, 30, 30, dimmed(255), 0, 0);
  expect(frame, 190, 30, 0x10, 0x20, 0x40);
  expect(frame, 245, 50, 255, 255, 0);
  expect(frame, 290, 190, 0x10, 0x20, 0x40);
  ReleaseTexture(f.texture);
}

}  // namespace
}  // namespace launcher
