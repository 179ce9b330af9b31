// The temporal upscaler on the device with the stand-in runtime beside the
// test: the main view drawn at the render size reaches the target at the
// output size; the motion vectors from depth and the reprojection (worked
// out by hand for translations of clip space), with and without history;
// the depth copy; the flags and frame time handed to the runtime; and the
// failure that turns the upscaler off.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duv/log_capture.h"
#include "gfx/device.h"
#include "upscaler/upscaler.h"

namespace {

using cindral::Matrix4d;
using cindral::Upscaler;

float FromHalf(uint16_t h) {
  const uint32_t sign = (h & 0x8000u) << 16, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  if (exponent == 0) {
    const float f = std::ldexp(static_cast<float>(mantissa), -24);
    return sign ? -f : f;
  }
  const uint32_t bits = sign | ((exponent - 15 + 127) << 23) | (mantissa << 13);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// A view-projection in the row-vector form that moves clip x by `dx`.
std::array<float, 16> MovedX(float dx) {
  std::array<float, 16> m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  m[12] = dx;
  return m;
}

class UpscalerDevice : public ::testing::Test {
 protected:
  static constexpr uint32_t kOutputWidth = 128, kOutputHeight = 72;

  void SetUp() override {
    gfx::DeviceCreateInfo info;
    info.message_callback = [this](gfx::MessageSeverity severity, const char* message,
                                   const char*) {
      if (severity >= gfx::MessageSeverity::Error) errors_.push_back(message ? message : "");
    };
    std::string why;
    device_ = gfx::Device::Create(info, &why);
    ASSERT_TRUE(device_) << why;
  }
  void TearDown() override {
    upscaler_.reset();
    if (!device_) return;
    device_->IdleGPU();
    EXPECT_EQ(device_->ValidationErrorCount(), 0u);
    for (const std::string& error : errors_)
      ADD_FAILURE() << error;
  }

  // FSR 3.1 performance: half the output on each axis.
  void Start(gfx::TextureFormat color_format = gfx::TextureFormat::RGBA8_UNORM,
             uint8_t quality = 3) {
    upscaler_ = std::make_unique<Upscaler>();
    upscaler_->frame_generation_wanted = true;
    ASSERT_TRUE(upscaler_->Initialize(*device_, kOutputWidth, kOutputHeight, quality,
                                      cindral::kUpscalerFsr));
    const uint32_t w = upscaler_->render_width, h = upscaler_->render_height;
    // Left half red, right half blue.
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const bool left = x < w / 2;
        if (color_format == gfx::TextureFormat::RGBA8_UNORM) {
          pixels.insert(pixels.end(), {uint8_t(left ? 255 : 0), 0, uint8_t(left ? 0 : 255), 255});
        } else {
          const uint16_t one = 0x3C00, zero = 0;
          for (uint16_t v : {left ? one : zero, zero, left ? zero : one, one}) {
            pixels.push_back(static_cast<uint8_t>(v & 0xFF));
            pixels.push_back(static_cast<uint8_t>(v >> 8));
          }
        }
      }
    }
    gfx::TextureDesc desc;
    desc.name = "test main view";
    desc.width = w;
    desc.height = h;
    desc.format = color_format;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
    const gfx::SubresourceData data{pixels.data(), pixels.size() / h};
    color_ = device_->CreateTexture(desc, &data);
    ASSERT_TRUE(color_);
    desc.name = "test depth";
    desc.format = gfx::TextureFormat::D32_FLOAT;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_DEPTH_STENCIL;
    depth_ = device_->CreateTexture(desc);
    ASSERT_TRUE(depth_);
    desc.name = "test output";
    desc.width = kOutputWidth;
    desc.height = kOutputHeight;
    desc.format = color_format;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
    target_ = device_->CreateTexture(desc);
    ASSERT_TRUE(target_);
    SetDepth(0.25f);
  }

  void SetDepth(float stored) {
    device_->ImmediateContext().ClearDepthStencil(
        *depth_->GetDefaultView(gfx::ViewType::DepthStencil), gfx::CLEAR_DEPTH, stored, 0);
  }

  bool Apply(const std::array<float, 16>& vp, float near_depth = 0, float far_depth = 1,
             const Matrix4d* given = nullptr, int* motion_draws = nullptr) {
    Upscaler::MotionDraw draw;
    if (motion_draws)
      draw = [motion_draws](gfx::TextureView* target) {
        EXPECT_NE(target, nullptr);
        ++*motion_draws;
      };
    return upscaler_->Apply(device_->ImmediateContext(), *color_, *depth_,
                            *depth_->GetDefaultView(gfx::ViewType::ShaderResource), *target_,
                            vp.data(), near_depth, far_depth, draw, given);
  }

  // Every motion vector of the last Apply, as (x, y) pixels.
  std::vector<std::pair<float, float>> Motion() {
    const std::vector<uint8_t> bytes =
        device_->ImmediateContext().ReadTexture(*upscaler_->motion_vectors(), 0, 0);
    std::vector<std::pair<float, float>> out;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      uint16_t x, y;
      std::memcpy(&x, &bytes[i], 2);
      std::memcpy(&y, &bytes[i + 2], 2);
      out.push_back({FromHalf(x), FromHalf(y)});
    }
    return out;
  }

  std::vector<float> DepthCopy() {
    const std::vector<uint8_t> bytes =
        device_->ImmediateContext().ReadTexture(*upscaler_->depth_copy(), 0, 0);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }

  std::unique_ptr<gfx::Device> device_;
  std::vector<std::string> errors_;
  std::unique_ptr<Upscaler> upscaler_;
  std::shared_ptr<gfx::Texture> color_, depth_, target_;
};

TEST_F(UpscalerDevice, TheMainViewReachesTheOutputSize) {
  duv::ScopedLogCapture log;
  Start();
  EXPECT_EQ(upscaler_->render_width, 64u);
  EXPECT_EQ(upscaler_->render_height, 36u);
  EXPECT_EQ(upscaler_->phase_count, 32u);
  const std::vector<std::string> info = log.Texts("core", spdlog::level::info);
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info.front(),
            "[cindral] FSR 3.1 available; for a 128x72 output: native AA 128x72, quality 85x48, "
            "balanced 75x42, performance 64x36, ultra performance 42x24");
  ASSERT_TRUE(Apply(MovedX(0)));
  const std::vector<uint8_t> out = device_->ImmediateContext().ReadTexture(*target_, 0, 0);
  ASSERT_EQ(out.size(), size_t{kOutputWidth} * kOutputHeight * 4);
  // Away from the middle, red on the left and blue on the right.
  for (uint32_t y = 0; y < kOutputHeight; ++y) {
    for (uint32_t x : {0u, 10u, 60u, 68u, 100u, 127u}) {
      const uint8_t* p = &out[(size_t(y) * kOutputWidth + x) * 4];
      const bool left = x < 64;
      EXPECT_EQ(p[0], left ? 255 : 0) << x << ", " << y;
      EXPECT_EQ(p[2], left ? 0 : 255) << x << ", " << y;
    }
  }
  EXPECT_EQ(upscaler_->applied, 1u);
  const std::vector<std::string> lines = log.Texts("core", spdlog::level::trace);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[cindral] FSR 3.1 Performance: 64x36 to 128x72, color "
                      "TEX_FORMAT_RGBA8_UNORM, depth TEX_FORMAT_D32_FLOAT"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[cindral] FSR 3.1: AMD's stand-in 1.0 upscaler, 64x36 to 128x72, LDR"),
            lines.end());
}

TEST_F(UpscalerDevice, MotionFromTheReprojection) {
  Start();
  int draws = 0;
  // The first frame has no history: the identity, reset, no motion draws.
  ASSERT_TRUE(Apply(MovedX(0), 0, 1, nullptr, &draws));
  EXPECT_TRUE(upscaler_->last_reset());
  EXPECT_EQ(draws, 0);
  for (const auto& [x, y] : Motion()) {
    ASSERT_NEAR(x, 0, 1e-4);
    ASSERT_NEAR(y, 0, 1e-4);
  }
  EXPECT_TRUE(upscaler_->fsr()->last_dispatch().reset);
  EXPECT_FLOAT_EQ(upscaler_->fsr()->last_dispatch().frame_time_delta_ms, 16.7f);
  EXPECT_EQ(upscaler_->fsr()->context_flags(), 0x100u);
  EXPECT_EQ(upscaler_->fsr()->last_dispatch().flags, 2u);

  // This frame's clip x is the last one's + 0.5: a point was a quarter of
  // the view to the left last frame, -16 of 64 pixels.
  upscaler_->NextJitter();
  ASSERT_TRUE(Apply(MovedX(0.5f), 0, 1, nullptr, &draws));
  EXPECT_FALSE(upscaler_->last_reset());
  EXPECT_EQ(draws, 1);
  EXPECT_FALSE(upscaler_->fsr()->last_dispatch().reset);
  for (const auto& [x, y] : Motion()) {
    ASSERT_NEAR(x, -16, 0.02);
    ASSERT_NEAR(y, 0, 0.02);
  }
  EXPECT_EQ(upscaler_->disagreement, -1.0);

  // A given reprojection wins: clip y of the last frame is this one's + 0.5,
  // a quarter of the view lower in the image, -9 of 36 pixels. Against the
  // computed one (x - 0.5) it differs by (32, 18) pixels of the output.
  Matrix4d given = cindral::kIdentity4d;
  given[7] = 0.5;
  upscaler_->NextJitter();
  ASSERT_TRUE(Apply(MovedX(1.0f), 0, 1, &given, &draws));
  for (const auto& [x, y] : Motion()) {
    ASSERT_NEAR(x, 0, 0.02);
    ASSERT_NEAR(y, -9, 0.02);
  }
  EXPECT_NEAR(upscaler_->disagreement, std::sqrt(32.0 * 32 + 18 * 18), 1e-9);

  // A skipped frame breaks the history.
  upscaler_->NextJitter();
  upscaler_->NextJitter();
  ASSERT_TRUE(Apply(MovedX(1.5f), 0, 1, nullptr, &draws));
  EXPECT_TRUE(upscaler_->last_reset());
  EXPECT_EQ(draws, 2);
  EXPECT_EQ(upscaler_->applied, 4u);
}

TEST_F(UpscalerDevice, AViewProjectionOfZerosWithAGivenReprojection) {
  Start();
  const std::array<float, 16> zeros{};
  ASSERT_TRUE(Apply(zeros));
  Matrix4d given = cindral::kIdentity4d;
  given[3] = -0.5;  // x of the last frame = this x - 0.5
  upscaler_->NextJitter();
  ASSERT_TRUE(Apply(zeros, 0, 1, &given));
  EXPECT_FALSE(upscaler_->last_reset());
  EXPECT_EQ(upscaler_->disagreement, -1.0) << "nothing to compare with";
  for (const auto& [x, y] : Motion())
    ASSERT_NEAR(x, -16, 0.02);
  // Without one it resets every frame.
  upscaler_->NextJitter();
  ASSERT_TRUE(Apply(zeros));
  EXPECT_TRUE(upscaler_->last_reset());
}

TEST_F(UpscalerDevice, TheDepthCopy) {
  Start();
  struct Case {
    float stored, near_depth, far_depth, copied;
  };
  const Case cases[] = {
      {0.25f, 0, 1, 0.25f},         // depth as stored
      {0.25f, 1, 0, 0.75f},         // reversed depth
      {0.25f, 0.5f, 0.5f, -0.25f},  // equal planes: far = near + 1
  };
  for (const Case& c : cases) {
    SetDepth(c.stored);
    upscaler_->NextJitter();
    ASSERT_TRUE(Apply(MovedX(0), c.near_depth, c.far_depth));
    for (float d : DepthCopy())
      ASSERT_FLOAT_EQ(d, c.copied) << c.stored << " " << c.near_depth << " " << c.far_depth;
  }
  // Frame generation gets the copy and the motion vectors.
  EXPECT_EQ(upscaler_->frame_generation.depth, upscaler_->depth_copy());
  EXPECT_EQ(upscaler_->frame_generation.motion_vectors, upscaler_->motion_vectors());
}

TEST_F(UpscalerDevice, TheCameraFromTheViewProjection) {
  Start();
  // A left-handed perspective (row-vector form): 60 degrees, 0.5 to 200.
  const float ys = 1.0f / std::tan(0.5236f), a = 200 / 199.5f;
  const std::array<float, 16> vp = {ys, 0, 0, 0, 0, ys, 0, 0, 0, 0, a, 1, 0, 0, -0.5f * a, 0};
  ASSERT_TRUE(Apply(vp));
  const auto& d = upscaler_->fsr()->last_dispatch();
  EXPECT_NEAR(d.camera_near, 0.5f, 1e-4);
  EXPECT_NEAR(d.camera_far, 200.0f, 0.1);
  EXPECT_NEAR(d.camera_vertical_fov, 1.0472f, 1e-3);
  EXPECT_NEAR(upscaler_->frame_generation.camera_near, 0.5f, 1e-4);
  // Without perspective: the defaults.
  upscaler_->NextJitter();
  ASSERT_TRUE(Apply(MovedX(0)));
  EXPECT_EQ(upscaler_->fsr()->last_dispatch().camera_near, 0.1f);
  EXPECT_EQ(upscaler_->fsr()->last_dispatch().camera_far, 1000.0f);
  EXPECT_EQ(upscaler_->fsr()->last_dispatch().camera_vertical_fov, 1.0f);
}

TEST_F(UpscalerDevice, HdrColourFlags) {
  Start(gfx::TextureFormat::RGBA16_FLOAT);
  ASSERT_TRUE(Apply(MovedX(0)));
  EXPECT_EQ(upscaler_->fsr()->context_flags(), 0x21u);
  EXPECT_EQ(upscaler_->fsr()->last_dispatch().flags, 0u);
}

TEST_F(UpscalerDevice, AFormatTheRuntimeDoesNotTakeTurnsTheUpscalerOff) {
  Start(gfx::TextureFormat::RGBA8_UNORM);
  // Replace the view by one in R16_FLOAT.
  gfx::TextureDesc desc = color_->Desc();
  desc.format = gfx::TextureFormat::R16_FLOAT;
  color_ = device_->CreateTexture(desc);
  desc.width = kOutputWidth;
  desc.height = kOutputHeight;
  target_ = device_->CreateTexture(desc);
  ASSERT_TRUE(color_ && target_);
  {
    duv::ScopedLogCapture log;
    EXPECT_FALSE(Apply(MovedX(0)));
    EXPECT_EQ(log.Texts("core", spdlog::level::err),
              (std::vector<std::string>{
                  "[cindral] FSR 3.1: a format it does not take (color 54, output 54)",
                  "[cindral] FSR 3.1 Performance: the upscale failed; the scene is not "
                  "antialiased"}));
    EXPECT_FALSE(upscaler_->fsr()->has_context()) << "nothing was created";
  }
  duv::ScopedLogCapture log;
  EXPECT_FALSE(Apply(MovedX(0)));
  EXPECT_TRUE(log.Texts("core", spdlog::level::trace).empty()) << "off without a word";
  EXPECT_TRUE(upscaler_->failed());
}

TEST_F(UpscalerDevice, DlssIsNotAvailable) {
  duv::ScopedLogCapture log;
  Upscaler upscaler;
  EXPECT_FALSE(upscaler.Initialize(*device_, 1280, 720, 1, cindral::kUpscalerDlss));
  EXPECT_EQ(log.Texts("core", spdlog::level::info),
            (std::vector<std::string>{
                "[cindral] DLSS: not available on this GPU or driver (0 other upscalers)"}));
}

}  // namespace
