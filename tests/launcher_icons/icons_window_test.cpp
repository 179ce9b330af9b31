// The pictures drawn for real: textures made by the presenter in a window,
// tinted, round and rounded, read back from the frame.  The frame is also
// saved as <build>/launcher_icons_window.png to look at.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/image.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/presenter.h"
#include "launcher/shell/ui_text.h"

namespace {

using launcher::Icon;

constexpr int kWidth = 1000;
constexpr int kHeight = 700;
constexpr uint32_t kAccent = 0xff1a6aff;  // 0xAABBGGRR: FF6A1A
constexpr uint32_t kWhite = 0xffffffff;
constexpr int kSizes[] = {16, 24, 40};

// Numbers start at 1 and run eleven to a row. Icon 13 at size index 2 gives column 1, row 1, so x
// is 20 + 88 = 108 and y is 20 + 150 + 92 = 262. The three sizes stack 46 apart and end 132 below
// the row's top, inside the 150 row pitch.
ImVec2 IconCell(int number, int size_index) {
  const int column = (number - 1) % 11;
  const int row = (number - 1) / 11;
  return ImVec2(20.0f + column * 88.0f, 20.0f + row * 150.0f + size_index * 46.0f);
}

// Rows are packed without padding, four bytes a pixel with red first. At checks no bounds, so
// callers must keep x and y inside the frame that was read.
struct Frame {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  const uint8_t* At(int x, int y) const {
    return pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
  }
};

// The test reads pixels at coordinates worked out from these rectangles, so moving one here means
// moving its samples too. Must run between NewImGuiFrame and RenderImGui, since it only records
// drawing.
void DrawPictures(launcher::UiTexture red) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
  ImGui::Begin(
      "pictures", nullptr,
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoInputs);
  launcher::DrawBackdrop(0, ImRect(20, 620, 340, 690), ImVec2(0.5f, 0.2f), 8,
                         ImDrawFlags_RoundCornersAll);
  for (int n = 1; n <= launcher::kIconCount; ++n) {
    for (int s = 0; s < 3; ++s) {
      launcher::DrawIcon(static_cast<Icon>(n), IconCell(n, s), static_cast<float>(kSizes[s]),
                         kAccent, 2.0f, false);
    }
    const ImVec2 filled = IconCell(n, 2);
    // The filled copy starts 44 right of the largest outline and ends at 84, which fits the 88
    // column pitch without touching the next icon.
    launcher::DrawIcon(static_cast<Icon>(n), ImVec2(filled.x + 44, filled.y), 40, kWhite, 2.0f,
                       true);
  }
  launcher::DrawTexture(red, ImRect(400, 620, 460, 680), true);
  launcher::DrawTextureRounded(red, ImRect(480, 620, 540, 680), 12);
  launcher::DrawSvgDocument("disc", "<circle cx='50' cy='50' r='50' fill='#4fc1b5'/>", 100,
                            ImRect(560, 620, 620, 680), false);
  ImGui::End();
}

TEST(IconsWindow, TexturesAreDrawnTintedRoundAndRounded) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "no display";
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("icons", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ASSERT_TRUE(launcher::LoadFonts());
  ASSERT_TRUE(launcher::Presenter::Create(window));
  ASSERT_TRUE(launcher::Presenter::InitImGui());
  launcher::SetUiScale(1.0f);
  launcher::ClearUiCaches();

  std::vector<uint8_t> red_pixels(4 * 4 * 4);
  // Only red and alpha are set; green and blue keep the vector's zeros, giving opaque red.
  for (size_t i = 0; i < red_pixels.size(); i += 4)
    red_pixels[i] = red_pixels[i + 3] = 255;
  // The test owns this texture: it is still drawn after the caches are cleared in the last pass,
  // and is released by hand at the end.
  const launcher::UiTexture red = launcher::CreateTexture(red_pixels.data(), 4, 4);
  ASSERT_NE(red, nullptr);
  Frame frame;
  for (int pass = 0; pass < 3; ++pass) {
    if (pass == 2) launcher::ClearUiCaches();  // released and made again
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    launcher::Presenter::NewImGuiFrame();
    DrawPictures(red);
    launcher::Presenter::Clear(0xff100e0e);
    launcher::Presenter::RenderImGui();
    // Read before Present, because the back buffer's contents are undefined after a swap.
    if (pass == 2) {
      auto pixels = launcher::Presenter::ReadFrame(frame.width, frame.height);
      ASSERT_TRUE(pixels);
      frame.pixels = std::move(*pixels);
    }
    launcher::Presenter::Present();
  }
  EXPECT_GT(launcher::CurrentUiCacheStats().icons, 0u);

  ASSERT_EQ(frame.width, kWidth);
  ASSERT_EQ(frame.height, kHeight);
  launcher::RgbaImage shot{frame.pixels, static_cast<uint32_t>(kWidth),
                           static_cast<uint32_t>(kHeight)};
  // Opaque alpha keeps the saved picture from showing through in a viewer. shot has its own copy,
  // so the checks below still see the frame as read.
  for (size_t i = 3; i < shot.pixels.size(); i += 4)
    shot.pixels[i] = 255;
  launcher::SavePng(std::filesystem::path(CORVANE_BINARY_DIR) / "launcher_icons_window.png", shot);

  // Every icon at every size shows pixels in the accent colour, and only
  // there: nothing but accent and background in its square.
  for (int n = 1; n <= launcher::kIconCount; ++n) {
    for (int s = 0; s < 3; ++s) {
      const ImVec2 at = IconCell(n, s);
      int accent = 0;
      for (int y = 0; y < kSizes[s]; ++y) {
        for (int x = 0; x < kSizes[s]; ++x) {
          const uint8_t* p = frame.At(static_cast<int>(at.x) + x, static_cast<int>(at.y) + y);
          // The accent FF6A1A passes: 0xff is above 0x6a + 0x30 = 0x9a, and 0x6a is above 0x1a.
          // Faint edge pixels near the background do not count.
          if (p[0] > 0x80 && p[0] > p[1] + 0x30 && p[1] > p[2]) ++accent;  // orange
          // Blue is 0x10 in the background and 0x1a in the accent, so an antialiased blend of the
          // two stays within this limit.
          EXPECT_LE(p[2], 0x1a) << "icon " << n << " size " << kSizes[s];
        }
      }
      EXPECT_GE(accent, kSizes[s] / 2) << "icon " << n << " size " << kSizes[s];
    }
    // Filled in white beside it.
    const ImVec2 filled = IconCell(n, 2);
    int white = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        const uint8_t* p =
            frame.At(static_cast<int>(filled.x) + 44 + x, static_cast<int>(filled.y) + y);
        white += p[0] > 0xf0 && p[1] > 0xf0 && p[2] > 0xf0;
      }
    }
    if (n != static_cast<int>(Icon::kCheck) && n != static_cast<int>(Icon::kCross) &&
        n != static_cast<int>(Icon::kClose) && n != static_cast<int>(Icon::kPlus) &&
        n != static_cast<int>(Icon::kSliders) && (n < 10 || n > 14) && n != 34 && n != 41 &&
        n != 42) {
      EXPECT_GT(white, 40) << "filled icon " << n;  // lines alone fill to nothing
    }
  }
  // The round texture: red in the middle, background in its corner; the
  // rounded one red a little inside its corner, background in the corner.
  EXPECT_EQ(frame.At(430, 650)[0], 255);
  EXPECT_EQ(frame.At(430, 650)[1], 0);
  // 28 pixels from the centre both ways is about 40 away, outside the circle's radius of 30.
  EXPECT_EQ(frame.At(402, 622)[0], 0x0e);
  // The corner arc is centred on (492, 632) with radius 12; this pixel is about 15 from there, so
  // it stays background.
  EXPECT_EQ(frame.At(481, 621)[0], 0x0e);
  EXPECT_EQ(frame.At(486, 640)[0], 255);
  // The document untinted in its own colour 4FC1B5.
  EXPECT_EQ(frame.At(590, 650)[0], 0x4f);
  EXPECT_EQ(frame.At(590, 650)[1], 0xc1);
  // The backdrop covers its rectangle inside the rounded corners.
  int art = 0;
  // One row of 280 columns, of which more than 200 must differ from the background's red or blue.
  for (int x = 40; x < 320; ++x)
    art += frame.At(x, 660)[0] != 0x0e || frame.At(x, 660)[2] != 0x10;
  EXPECT_GT(art, 200);

  // Textures go while the presenter still exists, the ImGui backend before its context, and the
  // presenter before its window.
  launcher::ClearUiCaches();
  launcher::ReleaseTexture(red);
  launcher::Presenter::ShutdownImGui();
  ImGui::DestroyContext();
  launcher::Presenter::Release();
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace
