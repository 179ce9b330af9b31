// The swap chain on an X window, rebuilt again and again while frames are
// submitted and presented: the window takes a size it did not have before
// each round of frames and the chain follows it, each frame of a round
// asks for the other present mode, so that its present is followed by a
// chain built anew, and the frame cleared last shows in the window in its
// colour. The device has the validation layer on: no frame may use a
// buffer of a chain that was rebuilt under it, and each rebuild frees
// objects the layer's own thread was retiring a moment before.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "gfx/swap_chain.h"
#include "gpu_fixture.h"
//
#include <X11/Xlib.h>  // after GoogleTest: its macros break GoogleTest's headers
#include <X11/Xutil.h>

namespace {

struct Size {
  uint32_t width, height;
};

// Every one differs from the one before it in width and height, and the
// first from the window's first size (160 x 120).
constexpr Size kSizes[] = {{640, 360}, {300, 500}, {1024, 200}, {64, 64},   {800, 600},
                           {333, 777}, {96, 320},  {1280, 720}, {500, 301}, {200, 150}};

class SwapChainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X display";
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 160, 120, 0, 0, 0);
    XMapWindow(display_, window_);
    XSync(display_, False);
    gfx::DeviceCreateInfo info = gfx_test::TestCreateInfo(&log_);
    info.surface = true;
    std::string why;
    device_ = gfx::Device::Create(info, &why);
    ASSERT_TRUE(device_) << "no Vulkan device: " << why;
    ASSERT_TRUE(test_support::ValidationActiveWhereAsked(device_->PhysicalDevice()));
    gfx::NativeWindow native;
    native.x11_display = display_;
    native.x11_window = window_;
    chain_ = device_->CreateSwapChain(native, gfx::TextureFormat::RGBA8_UNORM, 3);
    ASSERT_TRUE(chain_);
  }
  void TearDown() override {
    if (device_) {
      device_->IdleGPU();
      EXPECT_EQ(device_->ValidationErrorCount(), 0u);
      std::lock_guard lock(log_.mutex);
      for (const std::string& e : log_.errors)
        ADD_FAILURE() << e;
    }
    chain_.reset();
    device_.reset();
    if (display_) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
  }

  // Clears the back buffer to `color` and presents it; false when there was
  // no buffer to draw into or the present failed.
  bool Frame(const float color[4]) {
    gfx::TextureView* back = chain_->CurrentBackBufferRTV();
    if (!back) return false;
    const gfx::TextureDesc& desc = back->GetTexture().Desc();
    EXPECT_EQ(desc.width, chain_->Width());
    EXPECT_EQ(desc.height, chain_->Height());
    device_->ImmediateContext().ClearRenderTarget(*back, color);
    return chain_->Present();
  }

  // The window's pixel at (x, y) as 0xRRGGBB.
  uint32_t WindowPixel(int x, int y) {
    XImage* image = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xFFFFFFFFu;
    const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(image);
    return pixel;
  }

  gfx_test::MessageLog log_;
  Display* display_ = nullptr;
  Window window_ = 0;
  std::unique_ptr<gfx::Device> device_;
  std::unique_ptr<gfx::SwapChain> chain_;
};

TEST_F(SwapChainWindow, RebuildsWhileFramesArePresented) {
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  ASSERT_TRUE(Frame(grey));
  for (int round = 0; round < 3; ++round) {
    for (const Size& size : kSizes) {
      // The window's new size, followed as the renderer follows it: read
      // back from the surface, then the chain resized to it.
      XResizeWindow(display_, window_, size.width, size.height);
      XSync(display_, False);
      uint32_t width = 0, height = 0;
      ASSERT_TRUE(chain_->WindowSize(&width, &height));
      ASSERT_EQ(width, size.width);
      ASSERT_EQ(height, size.height);
      ASSERT_TRUE(chain_->Resize(width, height));
      ASSERT_EQ(chain_->Width(), size.width) << "round " << round;
      ASSERT_EQ(chain_->Height(), size.height) << "round " << round;
      // Frames that change the wish of present modes each time: each
      // present is followed by a chain built anew with the other mode.
      for (VkPresentModeKHR mode : {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR,
                                    VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}) {
        chain_->SetPreferredPresentModes({mode});
        EXPECT_TRUE(Frame(grey)) << size.width << " x " << size.height;
        EXPECT_EQ(chain_->PresentMode(), mode);
        EXPECT_EQ(chain_->Width(), size.width);
      }
    }
  }
  // The last size's frames go on to the window: pure red in its far corner.
  const Size last = kSizes[std::size(kSizes) - 1];
  const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  uint32_t corner = 0;
  for (int attempt = 0; attempt < 200 && corner != 0xFF0000u; ++attempt) {
    ASSERT_TRUE(Frame(red));
    device_->IdleGPU();
    corner = WindowPixel(static_cast<int>(last.width) - 1, static_cast<int>(last.height) - 1);
  }
  EXPECT_EQ(corner, 0xFF0000u) << std::hex << corner;
}

}  // namespace
