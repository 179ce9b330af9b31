// The runtime's dialogs over the scene in a window of an X server of the
// test's own: the ImGui drawer records on the UI thread (the test's main
// thread), a renderer's thread clears the back buffer to the scene's colour,
// lets the overlay draw the newest dialog frame over it and presents. The
// window shows the dialog's pixels, blended over the scene as the overlay's
// blending says, and the scene alone once the dialog is gone.
#include <SDL2/SDL.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "duv/app_context.h"
#include "duv/imgui_drawer.h"
#include "duv/kernel.h"
#include "duv/window.h"
#include "gfx/device.h"
#include "gfx/swap_chain.h"
#include "overlay/overlay.h"
#include "window_pixels.h"
//
#include "../support/private_display.h"  // Xlib after GoogleTest

namespace {

constexpr int kWidth = 640, kHeight = 360;

// Two rectangles: opaque red and half-transparent green.
class RectanglesDialog final : public duv::ui::ImGuiDialog {
 public:
  explicit RectanglesDialog(duv::ui::ImGuiDrawer* drawer) : ImGuiDialog(drawer) {}
  void OnDraw(ImGuiIO&) override {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    list->AddRectFilled(ImVec2(100, 100), ImVec2(200, 160), IM_COL32(255, 0, 0, 255));
    list->AddRectFilled(ImVec2(300, 100), ImVec2(400, 160), IM_COL32(0, 255, 0, 128));
  }
};

// R, G, B of a 0xRRGGBB pixel.
int Channel(uint32_t pixel, int shift) {
  return static_cast<int>((pixel >> shift) & 0xFF);
}

bool Near(uint32_t pixel, int r, int g, int b) {
  return std::abs(Channel(pixel, 16) - r) <= 2 && std::abs(Channel(pixel, 8) - g) <= 2 &&
         std::abs(Channel(pixel, 0) - b) <= 2;
}

TEST(OverlayWindow, TheDialogsPixelsOverTheScene) {
  test_support::PrivateDisplay x;
  ASSERT_NE(x.connection(), nullptr) << x.problem();
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
  duv::ui::SDLWindowedAppContext app;
  ASSERT_TRUE(app.Initialize());
  std::unique_ptr<duv::ui::Window> window = duv::ui::Window::Create(app, "cindral overlay test");
  window->SetDesiredLogicalSize(kWidth, kHeight);
  ASSERT_TRUE(window->Open());
  ASSERT_EQ(window->GetActualPhysicalWidth(), uint32_t{kWidth});

  gfx::DeviceCreateInfo info;
  info.surface = true;
  std::atomic<uint32_t> errors{0};
  info.message_callback = [&errors](gfx::MessageSeverity severity, const char* message,
                                    const char*) {
    if (severity >= gfx::MessageSeverity::Error) {
      ++errors;
      ADD_FAILURE() << (message ? message : "");
    }
  };
  std::string why;
  std::unique_ptr<gfx::Device> device = gfx::Device::Create(info, &why);
  ASSERT_TRUE(device) << why;
  gfx::NativeWindow native;
  native.sdl = window->sdl_window();
  std::unique_ptr<gfx::SwapChain> chain =
      device->CreateSwapChain(native, gfx::TextureFormat::RGBA8_UNORM, 3);
  ASSERT_TRUE(chain);

  duv::system::KernelState kernel(nullptr);
  auto drawer = std::make_unique<duv::ui::ImGuiDrawer>(window.get(), 0);
  kernel.set_imgui_drawer(drawer.get());
  cindral::Overlay overlay;
  ASSERT_TRUE(overlay.Initialize(*device, chain->ColorFormat()));
  auto dialog = std::make_unique<RectanglesDialog>(drawer.get());

  // The renderer's thread: the scene (blue), the dialogs, the present.
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> presents{0};
  std::thread renderer([&] {
    gfx::Context& context = device->ImmediateContext();
    const float scene[4] = {0, 0, 1, 1};
    while (!stop.load()) {
      gfx::TextureView* back = chain->CurrentBackBufferRTV();
      if (back) {
        context.ClearRenderTarget(*back, scene);
        overlay.Present(context, back, chain->Width(), chain->Height(), window.get());
      }
      chain->Present();
      device->IdleGPU();
      ++presents;
    }
  });

  // The UI thread runs the overlay's steps until the window shows `wanted`.
  auto show = [&](auto wanted) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < limit) {
      SDL_PumpEvents();
      app.ExecutePendingFunctionsFromUIThread();
      if (wanted()) return true;
      std::this_thread::yield();
    }
    return false;
  };
  SDL_Window* sdl = window->sdl_window();
  const bool drawn = show([&] {
    return Near(cindral_test::WindowPixel(sdl, 150, 130), 255, 0, 0) &&
           Near(cindral_test::WindowPixel(sdl, 350, 130), 0, 128, 127);
  });
  EXPECT_TRUE(drawn) << "red at (150, 130): " << std::hex
                     << cindral_test::WindowPixel(sdl, 150, 130)
                     << ", green over blue at (350, 130): "
                     << cindral_test::WindowPixel(sdl, 350, 130);
  EXPECT_TRUE(overlay.attached());
  // Around the rectangles the scene is untouched.
  for (const auto& [px, py] : {std::pair{50, 50}, {250, 130}, {150, 200}, {600, 300}})
    EXPECT_TRUE(Near(cindral_test::WindowPixel(sdl, px, py), 0, 0, 255)) << px << ", " << py;

  // Without a dialog, the scene alone.
  dialog.reset();
  EXPECT_TRUE(show([&] {
    return Near(cindral_test::WindowPixel(sdl, 150, 130), 0, 0, 255) &&
           Near(cindral_test::WindowPixel(sdl, 350, 130), 0, 0, 255);
  })) << "the dialog's pixels stay after it closed";

  stop = true;
  renderer.join();
  EXPECT_GT(presents.load(), 0u);
  device->IdleGPU();
  EXPECT_EQ(device->ValidationErrorCount(), 0u);
  EXPECT_EQ(errors.load(), 0u);
  kernel.set_imgui_drawer(nullptr);
  drawer->SetImmediateDrawer(nullptr);
  drawer.reset();
}

}  // namespace
