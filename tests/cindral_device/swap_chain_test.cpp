// A swap chain on an X window presents a cleared frame; the window's pixels
// are read back from the X server with xwd.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/validation.h"
#include "cindral/options.h"
#include "device/device.h"
#include "duv/log_capture.h"

// Last: the X11 headers define macros that clash with the names above.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace {

// The caller keeps at + 3 inside the dump. The first byte is widened before its shift because a
// promoted int would overflow at 24 bits.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// The pixel at (x, y) of an xwd dump as 8-bit red, green, blue.
bool XwdPixel(const std::vector<uint8_t>& f, uint32_t x, uint32_t y, uint8_t rgb[3]) {
  if (f.size() < 100) return false;
  // The header words are big-endian even when the pixels are not. The first gives the header's
  // full size, window name included, and the 100 bytes checked above cover every word read here.
  const uint32_t header = Be32(f, 0), byte_order = Be32(f, 28), bpp = Be32(f, 44),
                 stride = Be32(f, 48), masks[3] = {Be32(f, 56), Be32(f, 60), Be32(f, 64)},
                 ncolors = Be32(f, 76);
  // Pixels follow the header and 12 bytes per colour entry. For (40, 30) with 32 bits a pixel and
  // a stride of 384 the offset into them is 30 * 384 + 160 = 11680.
  const size_t at = header + size_t{ncolors} * 12 + size_t{y} * stride + x * (bpp / 8);
  if (bpp != 32 || at + 4 > f.size()) return false;
  const uint32_t v =
      byte_order == 0 ? (f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (uint32_t{f[at + 3]} << 24))
                      : Be32(f, at);
  for (int c = 0; c < 3; ++c) {
    const uint32_t m = masks[c];
    // A red mask of 0xFF0000 has 16 trailing zeros, so the channel moves down 16 bits. Masks must
    // not be zero, for which __builtin_ctz is undefined.
    rgb[c] = static_cast<uint8_t>((v & m) >> __builtin_ctz(m));
  }
  return true;
}

TEST(SwapChain, PresentsAClearedFrameIntoTheWindow) {
  if (!std::getenv("DISPLAY")) GTEST_FAIL() << "no display";
  // The last 0 keeps a value that is already set. This has to come before the Vulkan instance is
  // created, when the loader reads it.
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_FAIL() << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("swap chain test", 0, 0, 96, 64, SDL_WINDOW_SHOWN);
  ASSERT_TRUE(window) << SDL_GetError();
  {
    // The block destroys the device and its swap chain while the window still exists.
    cindral::options::CindralPresentMode() = "VSYNC";
    duv::ScopedLogCapture capture;
    cindral::Device device;
    gfx::NativeWindow native;
    native.sdl = window;
    if (!device.Create(native, false, 0)) GTEST_FAIL() << "no Vulkan device with a swap chain";
    ASSERT_TRUE(test_support::ValidationActiveWhereAsked(device.RenderDevice()->PhysicalDevice()));
    ASSERT_TRUE(device.SwapChain());
    EXPECT_TRUE(device.ResizeSwapChainToWindow());
    const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    for (int frame = 0; frame < 4; ++frame) {
      // The last frame goes out with the default present mode, without a warning.
      if (frame == 3) cindral::options::CindralPresentMode() = "";
      SDL_PumpEvents();
      // Fetched anew for each frame, as Present moves on to another image and a new mode brings a
      // new chain.
      gfx::TextureView* back = device.SwapChain()->CurrentBackBufferRTV();
      ASSERT_TRUE(back);
      device.ImmediateContext()->ClearRenderTarget(*back, colour);
      device.Present();
    }
    // Changing the wish makes a chain with the new mode for the next frame.
    cindral::options::CindralPresentMode() = "vsync";
    for (int frame = 0; frame < 2; ++frame) {
      gfx::TextureView* back = device.SwapChain()->CurrentBackBufferRTV();
      ASSERT_TRUE(back);
      device.ImmediateContext()->ClearRenderTarget(*back, colour);
      device.Present();
    }
    EXPECT_EQ(device.SwapChain()->PresentMode(), VK_PRESENT_MODE_FIFO_KHR);
    const auto warnings = capture.Texts("core", spdlog::level::warn);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "[cindral] cindral_present_mode \"VSYNC\" is not one: the default"),
              1);
    const auto info = capture.Texts("core", spdlog::level::info);
    // Once for the unknown VSYNC and once for the empty text; the vsync line reads differently and
    // is not counted.
    EXPECT_EQ(std::count(info.begin(), info.end(),
                         "[cindral] present mode: default (MAILBOX, else IMMEDIATE)"),
              2);
    // The GPU has to be done before the error count is final and the window's pixels can be read.
    device.RenderDevice()->IdleGPU();
    EXPECT_EQ(device.RenderDevice()->ValidationErrorCount(), 0u);

    SDL_SysWMinfo wm;
    // SDL_GetWindowWMInfo refuses a struct whose version is not filled in first.
    SDL_VERSION(&wm.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &wm));
    const std::string path = "/tmp/cindral_swap_chain_" + std::to_string(getpid()) + ".xwd";
    const std::string command =
        "xwd -silent -id " + std::to_string(wm.info.x11.window) + " -out " + path;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> dump((std::istreambuf_iterator<char>(in)), {});
    std::remove(path.c_str());
    uint8_t rgb[3];
    ASSERT_TRUE(XwdPixel(dump, 40, 30, rgb));
    SCOPED_TRACE(testing::Message() << int(rgb[0]) << " " << int(rgb[1]) << " " << int(rgb[2]));
    EXPECT_EQ(rgb[0], 255);
    // 0.5 * 255 is 127.5, which may be stored as 127 or 128.
    EXPECT_NEAR(rgb[1], 128, 1);
    EXPECT_EQ(rgb[2], 0);
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace
