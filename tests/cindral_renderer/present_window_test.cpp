// The front buffer's way into the window, on an X server of the test's own:
// what the window shows is, pixel for pixel, what the full chain gives (the
// ramp into an RGBA16F copy, a black clear, then the copy drawn into the
// window: texel for pixel at one to one, as a bilinear tap at a texel's
// centre is that texel, else bilinear), for gradients through both forms
// of the display gamma ramp, at one texel to one pixel, letterboxed and
// scaled, with the fetch's swizzles, and without a ramp. On a device that
// is the CPU (lavapipe, here) the one-to-one cases go through the ramp's
// tables, and the test sees that they did.
#include <SDL2/SDL.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blit/blitter.h"
#include "fake_graphics_system.h"
#include "gamma/display_gamma.h"
#include "gfx/swap_chain.h"
#include "platform/process.h"
#include "renderer/frame_composition.h"
#include "renderer/present_schedule.h"
#include "scaling/scaling.h"
#include "window_pixels.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// An Xvfb of the test's own, named by DISPLAY for SDL.
struct OwnDisplay {
  platform::ChildProcess server;
  bool ready = false;

  OwnDisplay() {
    int report[2];
    if (pipe(report) != 0) return;
    const platform::StartResult started =
        platform::StartProcess("/usr/bin/Xvfb", {"-displayfd", std::to_string(report[1]), "-screen",
                                                 "0", "1920x1080x24", "-nolisten", "tcp"});
    close(report[1]);
    std::string number;
    if (started.ok) {
      server = started.process;
      pollfd readable{report[0], POLLIN, 0};
      char c = 0;
      while (poll(&readable, 1, 30000) > 0 && read(report[0], &c, 1) == 1 && c != '\n')
        number += c;
    }
    close(report[0]);
    if (number.empty()) return;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    ready = true;
  }
  ~OwnDisplay() {
    if (server.Running()) {
      platform::KillProcess(server);
      platform::WaitForProcess(server, std::chrono::seconds(10));
    }
  }
};

// Ramps with curves in every channel, in both forms.
cindral::GammaRampReport CurvedRamp() {
  cindral::GammaRampReport r{};
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t red = i * i * 1023 / (255 * 255);
    const uint32_t green = 1023 - 4 * i;
    const uint32_t blue = (i * 1023 / 255 + 7 * (i % 5)) & 1023;
    r.table[i] = (red << 20) | (green << 10) | blue;
  }
  for (uint32_t k = 0; k < 128; ++k) {
    r.piecewise_linear[k][0] = ((k * 37) % 700) << 16 | (k * 511);  // steps of all sizes
    r.piecewise_linear[k][1] = (300u << 16) | ((127 - k) * 400);    // falling base
    r.piecewise_linear[k][2] = ((k % 3) * 200) << 16 | (k * k * 4) % 65535;
  }
  r.version = 1;
  return r;
}

// Red along x, green along y, blue along the diagonal, alpha 255.
std::vector<uint8_t> Gradient(uint32_t width, uint32_t height) {
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / (width - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (height - 1));
      p[2] = static_cast<uint8_t>((x + y) & 255);
      p[3] = 255;
    }
  }
  return pixels;
}

class PresentWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ready) << "Xvfb did not start";
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("cindral present test", 0, 0, kWidth, kHeight,
                               SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    gfx::DeviceCreateInfo info;
    info.surface = true;
    info.message_callback = [this](gfx::MessageSeverity severity, const char* message,
                                   const char*) {
      if (severity >= gfx::MessageSeverity::Error) errors_.push_back(message ? message : "");
    };
    std::string why;
    device_ = gfx::Device::Create(info, &why);
    ASSERT_TRUE(device_) << why;
    gfx::NativeWindow native;
    native.sdl = window_;
    chain_ = device_->CreateSwapChain(native, gfx::TextureFormat::RGBA8_UNORM, 3);
    ASSERT_TRUE(chain_);
    ASSERT_EQ(chain_->Width(), uint32_t{kWidth});
    ASSERT_EQ(chain_->Height(), uint32_t{kHeight});
    ASSERT_TRUE(blitter_.Initialize(*device_));
    system_.ramp = CurvedRamp();
  }
  void TearDown() override {
    if (device_) {
      device_->IdleGPU();
      EXPECT_EQ(device_->ValidationErrorCount(), 0u);
      for (const std::string& error : errors_)
        ADD_FAILURE() << error;
    }
    blitter_.Reset();
    chain_.reset();
    device_.reset();
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  std::shared_ptr<gfx::Texture> Source(uint32_t width, uint32_t height) {
    gfx::TextureDesc desc;
    desc.name = "test front buffer";
    desc.width = width;
    desc.height = height;
    desc.format = gfx::TextureFormat::RGBA8_UNORM;
    const std::vector<uint8_t> pixels = Gradient(width, height);
    gfx::SubresourceData data{pixels.data(), width * 4};
    return device_->CreateTexture(desc, &data);
  }

  // Draws a frame with `draw` into the back buffer and presents it until
  // the window shows it: the same image twice in a row after the window
  // showed black, which the previous call left it at.
  std::vector<uint32_t> Show(const std::function<void(gfx::TextureView* back)>& draw) {
    std::vector<uint32_t> seen, last;
    for (int attempt = 0; attempt < 200; ++attempt) {
      gfx::TextureView* back = chain_->CurrentBackBufferRTV();
      if (back) draw(back);
      chain_->Present();
      device_->IdleGPU();
      seen = cindral_test::WindowImage(window_, kWidth, kHeight);
      if (!seen.empty() && seen == last && seen != Black()) break;
      last = seen;
    }
    const float black[4] = {0, 0, 0, 1};
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (gfx::TextureView* back = chain_->CurrentBackBufferRTV()) {
        device_->ImmediateContext().ClearRenderTarget(*back, black);
      }
      chain_->Present();
      device_->IdleGPU();
      if (cindral_test::WindowImage(window_, kWidth, kHeight) == Black()) break;
    }
    return seen;
  }
  // Every pixel of what the window showed alike in both.
  static void Compare(const std::vector<uint32_t>& full, const std::vector<uint32_t>& composed) {
    ASSERT_EQ(full.size(), size_t(kWidth) * kHeight);
    ASSERT_EQ(composed.size(), full.size());
    ASSERT_NE(full, Black());
    size_t differ = 0, first = full.size();
    for (size_t i = 0; i < full.size(); ++i) {
      if (full[i] != composed[i]) {
        ++differ;
        first = std::min(first, i);
      }
    }
    EXPECT_EQ(differ, 0u) << "first at (" << first % kWidth << ", " << first / kWidth
                          << "): " << std::hex << full[first] << " in the full chain, "
                          << composed[first] << " shown";
  }
  static const std::vector<uint32_t>& Black() {
    static const std::vector<uint32_t> black(size_t(kWidth) * kHeight, 0);
    return black;
  }

  // The full chain, as every pass of it runs.
  void DrawFullChain(cindral::DisplayGamma& gamma, gfx::TextureView* source, uint32_t width,
                     uint32_t height, uint32_t format, int32_t swizzle, gfx::TextureView* back) {
    gfx::Context& context = device_->ImmediateContext();
    gfx::TextureView* corrected =
        gamma.Apply(context, blitter_, source, width, height, format, swizzle);
    const float black[4] = {0, 0, 0, 1};
    context.ClearRenderTarget(*back, black);
    const cindral::renderer::FramePlace place =
        cindral::renderer::Letterbox(kWidth, kHeight, width, height);
    const bool one_to_one = place.width == width && place.height == height;
    cindral::BlitParams params;
    if (!corrected) params.swizzle = swizzle;
    blitter_.Blit(context, corrected ? corrected : source,
                  one_to_one && params.swizzle == cindral::kIdentitySwizzle
                      ? cindral::BlitKind::kColor
                      : cindral::BlitKind::kFilteredCopy,
                  {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)}, back,
                  {static_cast<int32_t>(place.x), static_cast<int32_t>(place.y),
                   static_cast<int32_t>(place.width), static_cast<int32_t>(place.height)},
                  params);
  }

  OwnDisplay display_;
  SDL_Window* window_ = nullptr;
  std::unique_ptr<gfx::Device> device_;
  std::unique_ptr<gfx::SwapChain> chain_;
  cindral::Blitter blitter_;
  cindral::Scaling scaling_;  // never set up: no filter runs, as here
  cindral_test::FakeGraphicsSystem system_;
  std::vector<std::string> errors_;
};

TEST_F(PresentWindow, TheWindowShowsWhatTheFullChainGives) {
  struct Case {
    uint32_t width, height;
    const char* what;
  };
  const Case cases[] = {
      {kWidth, kHeight, "one texel to one pixel"},
      {640, kHeight, "one to one, letterboxed"},
      {1024, 576, "scaled to the whole window"},
  };
  // Three bits an output component (red first): 0-3 take that input, 4
  // gives 0 and 5 gives 1.
  struct Swizzle {
    int32_t code;
    const char* what;
  };
  const Swizzle swizzles[] = {
      {cindral::kIdentitySwizzle, "rgba"},
      {2 | (1 << 3) | (0 << 6) | (3 << 9), "bgra"},
      {1 | (5 << 3) | (4 << 6) | (0 << 9), "g10r"},
      {3 | (3 << 3) | (0 << 6) | (5 << 9), "aar1"},
  };
  const bool cpu_device = device_->Properties().deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
  for (const bool with_ramp : {true, false}) {
    system_.reports_gamma = with_ramp;
    cindral::DisplayGamma gamma;
    EXPECT_EQ(gamma.Initialize(device_.get(), &system_), with_ramp);
    // Format 6 goes through the table, 7 through the piecewise-linear ramp.
    for (const uint32_t format : {6u, 7u}) {
      if (!with_ramp && format == 7) continue;
      for (const Case& c : cases) {
        for (const Swizzle& swizzle : swizzles) {
          // The swizzles are drawn at one to one only, where each has its own way.
          if (swizzle.code != cindral::kIdentitySwizzle && c.width != kWidth) continue;
          SCOPED_TRACE(std::string(c.what) + (with_ramp ? "" : ", without a ramp") + ", format " +
                       std::to_string(format) + ", swizzle " + swizzle.what);
          const std::shared_ptr<gfx::Texture> source = Source(c.width, c.height);
          ASSERT_TRUE(source);
          gfx::TextureView* view = source->GetDefaultView(gfx::ViewType::ShaderResource);
          const std::vector<uint32_t> full = Show([&](gfx::TextureView* back) {
            DrawFullChain(gamma, view, c.width, c.height, format, swizzle.code, back);
          });
          const uint64_t table_draws = gamma.table_draws;
          const std::vector<uint32_t> composed = Show([&](gfx::TextureView* back) {
            cindral::renderer::ComposeFrontBuffer(device_->ImmediateContext(), gamma, blitter_,
                                                  scaling_, view, c.width, c.height, format,
                                                  swizzle.code, back, kWidth, kHeight);
          });
          const bool one_to_one = c.height == kHeight;
          EXPECT_EQ(gamma.table_draws > table_draws, cpu_device && with_ramp && one_to_one);
          Compare(full, composed);
        }
      }
    }
  }
}

// Each frame is the front buffer as it is then: after the ramp changes, the
// tables follow it (the full chain draws with the same ramp each time).
TEST_F(PresentWindow, TheTablesFollowTheRamp) {
  cindral::DisplayGamma gamma;
  ASSERT_TRUE(gamma.Initialize(device_.get(), &system_));
  const std::shared_ptr<gfx::Texture> source = Source(kWidth, kHeight);
  ASSERT_TRUE(source);
  gfx::TextureView* view = source->GetDefaultView(gfx::ViewType::ShaderResource);
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE("ramp " + std::to_string(step));
    if (step == 1) {
      for (uint32_t& entry : system_.ramp.table)
        entry = 0x3FFFFFFF - entry;  // every channel the other way round
    } else if (step == 2) {
      for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t v = i * 1023 / 255;
        system_.ramp.table[i] = (v << 20) | (v << 10) | v;  // the identity
      }
    }
    ++system_.ramp.version;
    const std::vector<uint32_t> composed = Show([&](gfx::TextureView* back) {
      cindral::renderer::ComposeFrontBuffer(device_->ImmediateContext(), gamma, blitter_, scaling_,
                                            view, kWidth, kHeight, 6, cindral::kIdentitySwizzle,
                                            back, kWidth, kHeight);
    });
    const std::vector<uint32_t> full = Show([&](gfx::TextureView* back) {
      DrawFullChain(gamma, view, kWidth, kHeight, 6, cindral::kIdentitySwizzle, back);
    });
    Compare(full, composed);
    if (step == 2) {
      // The identity ramp shows the gradient itself.
      const std::vector<uint8_t> gradient = Gradient(kWidth, kHeight);
      size_t differ = 0;
      for (size_t i = 0; i < composed.size(); ++i) {
        const uint8_t* p = &gradient[i * 4];
        differ += composed[i] != ((uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]);
      }
      EXPECT_EQ(differ, 0u);
    }
  }
}

}  // namespace
