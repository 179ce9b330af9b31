// The scaling passes on the device: set-up lines per filter; a constant
// image through every pass; CAS, RCAS and the image scaler's sharpen pass at
// an edge against their arithmetic worked by hand; EASU and the image
// scaler against bilinear on a thin line and a checkerboard, both measured
// against the shapes drawn at the output size; the step split through the
// intermediates; no NaN at the half-float limits; the image scaler's
// coefficient tables against entries worked from their kernels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blit/blitter.h"
#include "duv/log_capture.h"
#include "gpu_fixture.h"
#include "presentation_tables.h"
#include "scaling/scaling.h"

namespace {

using cindral::Scaling;
using cindral::ScalingFilter;

// A grey image, one float per pixel, rows from the top.
struct Grey {
  uint32_t width = 0, height = 0;
  std::vector<float> v;
  float At(int x, int y) const {
    x = std::clamp(x, 0, static_cast<int>(width) - 1);
    y = std::clamp(y, 0, static_cast<int>(height) - 1);
    return v[size_t(y) * width + x];
  }
};

Grey Make(uint32_t width, uint32_t height, const std::function<float(double, double)>& f) {
  Grey g{width, height, {}};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      g.v.push_back(static_cast<float>(f(x, y)));
  return g;
}

// The coverage of a shape over each pixel, by 16 x 16 samples: the shape
// drawn at one resolution, `inside` taking coordinates in units of the
// image's own width.
Grey Draw(uint32_t width, uint32_t height, const std::function<bool(double, double)>& inside) {
  return Make(width, height, [&](double x, double y) {
    int n = 0;
    for (int j = 0; j < 16; ++j)
      for (int i = 0; i < 16; ++i)
        n += inside((x + (i + 0.5) / 16) / width, (y + (j + 0.5) / 16) / width) ? 1 : 0;
    return n / 256.0;
  });
}

// Bilinear resampling by its definition (texel centres at half pixels,
// edges clamped).
Grey Bilinear(const Grey& in, uint32_t width, uint32_t height) {
  return Make(width, height, [&](double x, double y) {
    const double sx = (x + 0.5) * in.width / width - 0.5, sy = (y + 0.5) * in.height / height - 0.5;
    const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
    const double fx = sx - x0, fy = sy - y0;
    return (1 - fy) * ((1 - fx) * in.At(x0, y0) + fx * in.At(x0 + 1, y0)) +
           fy * ((1 - fx) * in.At(x0, y0 + 1) + fx * in.At(x0 + 1, y0 + 1));
  });
}

double MeanAbsoluteError(const Grey& a, const Grey& b, int margin) {
  double sum = 0;
  int n = 0;
  for (int y = margin; y < static_cast<int>(a.height) - margin; ++y) {
    for (int x = margin; x < static_cast<int>(a.width) - margin; ++x) {
      sum += std::fabs(a.At(x, y) - b.At(x, y));
      ++n;
    }
  }
  return sum / n;
}

class ScalingPasses : public gfx_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(blitter_.Initialize(*device_));
  }
  void TearDown() override {
    if (device_) device_->IdleGPU();
    blitter_.Reset();
    GpuTest::TearDown();
  }

  std::shared_ptr<gfx::Texture> Texture(uint32_t width, uint32_t height, gfx::TextureFormat format,
                                        const void* data, uint32_t row) {
    gfx::TextureDesc desc;
    desc.name = "test image";
    desc.width = width;
    desc.height = height;
    desc.format = format;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
    const gfx::SubresourceData sub{data, row};
    return device_->CreateTexture(desc, data ? &sub : nullptr);
  }

  // Scales `in` (RGBA32F, grey) into a target of the given size covered
  // whole by the rectangle, and reads the red channel back; empty when
  // Apply drew nothing.
  Grey Run(Scaling& scaling, const Grey& in, uint32_t width, uint32_t height) {
    std::vector<float> rgba;
    for (float v : in.v)
      rgba.insert(rgba.end(), {v, v, v, 1.0f});
    auto source =
        Texture(in.width, in.height, gfx::TextureFormat::RGBA32_FLOAT, rgba.data(), in.width * 16);
    auto target = Texture(width, height, gfx::TextureFormat::RGBA32_FLOAT, nullptr, 0);
    if (!source || !target) return {};
    gfx::Context& context = Ctx();
    const bool drawn =
        scaling.Apply(context, blitter_, source->GetDefaultView(gfx::ViewType::ShaderResource),
                      in.width, in.height, target->GetDefaultView(gfx::ViewType::RenderTarget),
                      {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)});
    if (!drawn) return {};
    const std::vector<uint8_t> bytes = context.ReadTexture(*target, 0, 0);
    Grey out{width, height, std::vector<float>(size_t(width) * height)};
    for (size_t p = 0; p < out.v.size(); ++p)
      std::memcpy(&out.v[p], &bytes[p * 16], 4);
    return out;
  }

  cindral::Blitter blitter_;
};

TEST_F(ScalingPasses, SetUpNamesTheFilterAndItsSharpening) {
  struct Case {
    ScalingFilter filter;
    float sharpness;
    bool active;
    const char* line;
  };
  const Case cases[] = {
      {ScalingFilter::kBilinear, 0.0f, false,
       "[cindral] scaling to the window: bilinear, not sharpened"},
      {ScalingFilter::kBilinear, -1.0f, false,
       "[cindral] scaling to the window: bilinear, not sharpened"},
      {ScalingFilter::kBilinear, 0.5f, true,
       "[cindral] scaling to the window: bilinear, AMD CAS at 0.50"},
      {ScalingFilter::kFsr1, 0.0f, true,
       "[cindral] scaling to the window: AMD FSR 1, without RCAS"},
      {ScalingFilter::kFsr1, -1.0f, true,
       "[cindral] scaling to the window: AMD FSR 1, RCAS at 0.20 stops"},
      {ScalingFilter::kFsr1, 0.25f, true,
       "[cindral] scaling to the window: AMD FSR 1, RCAS at 1.50 stops"},
      {ScalingFilter::kNis, -1.0f, true,
       "[cindral] scaling to the window: NVIDIA Image Scaling, sharpness 0.50"},
      {ScalingFilter::kNis, 0.0f, true,
       "[cindral] scaling to the window: NVIDIA Image Scaling, sharpness 0.00"},
      {ScalingFilter::kNis, 2.0f, true,
       "[cindral] scaling to the window: NVIDIA Image Scaling, sharpness 1.00"},
  };
  for (const Case& c : cases) {
    duv::ScopedLogCapture log;
    Scaling scaling;
    EXPECT_TRUE(scaling.Initialize(device_.get(), c.filter, c.sharpness)) << c.line;
    EXPECT_EQ(scaling.active(), c.active) << c.line;
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{c.line}));
    scaling.Reset();
  }
}

TEST_F(ScalingPasses, AConstantImageComesBackUnchangedThroughEveryPass) {
  struct Case {
    const char* name;
    ScalingFilter filter;
    float sharpness;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"CAS", ScalingFilter::kBilinear, 1.0f, 32, 24},
      {"CAS, scaling", ScalingFilter::kBilinear, 1.0f, 48, 36},
      {"bilinear, then CAS", ScalingFilter::kBilinear, 1.0f, 80, 60},
      {"EASU", ScalingFilter::kFsr1, 0.0f, 48, 36},
      {"EASU in two steps", ScalingFilter::kFsr1, 0.0f, 96, 72},
      {"EASU then RCAS", ScalingFilter::kFsr1, 1.0f, 48, 36},
      {"RCAS", ScalingFilter::kFsr1, 1.0f, 32, 24},
      {"NIS scaler", ScalingFilter::kNis, 1.0f, 48, 36},
      {"NIS scaler in two steps", ScalingFilter::kNis, 1.0f, 96, 72},
      {"NIS sharpen", ScalingFilter::kNis, 1.0f, 32, 24},
  };
  for (float level : {0.0f, 0.375f, 1.0f}) {
    const Grey flat = Make(32, 24, [&](double, double) { return level; });
    for (const Case& c : cases) {
      Scaling scaling;
      ASSERT_TRUE(scaling.Initialize(device_.get(), c.filter, c.sharpness)) << c.name;
      const Grey out = Run(scaling, flat, c.width, c.height);
      ASSERT_EQ(out.v.size(), size_t(c.width) * c.height) << c.name;
      for (size_t p = 0; p < out.v.size(); ++p)
        ASSERT_NEAR(out.v[p], level, 1e-5) << c.name << " at " << p << ", level " << level;
      scaling.Reset();
    }
  }
}

TEST_F(ScalingPasses, CasAndRcasRaiseContrastAtAnEdgeWithoutLeavingTheRange) {
  // A vertical step from 0.2 to 0.8 between columns 7 and 8, at equal
  // sizes. RCAS at 0 stops: next to the edge the four neighbours span 0.2
  // to 0.8, so the lobe is max(-0.2 / 3.2, (1 - 0.8) / (0.8 - 4)) = -1/16,
  // giving (0.8 - 2.6 / 16) / 0.75 = 0.85 and (0.2 - 1.4 / 16) / 0.75 =
  // 0.15. CAS at 1: the soft minimum is 0.4 and maximum 1.6, the amp
  // sqrt(0.4 / 1.6) = 0.5 and the weight 0.5 x -1/5 = -0.1, giving
  // (0.8 - 0.26) / 0.6 = 0.9 and (0.2 - 0.14) / 0.6 = 0.1. Away from the
  // edge both leave the image alone.
  const Grey step = Make(16, 8, [](double x, double) { return x < 8 ? 0.2 : 0.8; });
  struct Case {
    const char* name;
    ScalingFilter filter;
    float dark, bright;
  };
  const Case cases[] = {
      {"RCAS", ScalingFilter::kFsr1, 0.15f, 0.85f},
      {"CAS", ScalingFilter::kBilinear, 0.1f, 0.9f},
  };
  for (const Case& c : cases) {
    duv::ScopedLogCapture log;
    Scaling scaling;
    ASSERT_TRUE(scaling.Initialize(device_.get(), c.filter, 1.0f));
    const Grey out = Run(scaling, step, 16, 8);
    ASSERT_EQ(out.v.size(), step.v.size()) << c.name;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 16; ++x) {
        const float want = x == 7 ? c.dark : x == 8 ? c.bright : step.At(x, y);
        EXPECT_NEAR(out.At(x, y), want, 1e-4) << c.name << " at " << x << ", " << y;
        EXPECT_GE(out.At(x, y), 0.0f);
        EXPECT_LE(out.At(x, y), 1.0f);
      }
    }
    const std::string description =
        c.filter == ScalingFilter::kFsr1 ? "0 EASU passes, RCAS" : "CAS";
    EXPECT_EQ(log.Texts("core", spdlog::level::info).back(),
              "[cindral] scaling: 16x8 into 16x8 with " +
                  std::string(Scaling::FilterName(c.filter)) + ": " + description);
    scaling.Reset();
  }
  // An edge from 0 to 1 leaves RCAS no room at all.
  const Grey full = Make(16, 8, [](double x, double) { return x < 8 ? 0.0 : 1.0; });
  Scaling rcas;
  ASSERT_TRUE(rcas.Initialize(device_.get(), ScalingFilter::kFsr1, 1.0f));
  const Grey out = Run(rcas, full, 16, 8);
  ASSERT_EQ(out.v.size(), full.v.size());
  for (size_t p = 0; p < out.v.size(); ++p)
    EXPECT_EQ(out.v[p], full.v[p]) << p;
}

TEST_F(ScalingPasses, NisSharpenRaisesContrastAtAnEdgeByItsTaps) {
  // The same 0.2 | 0.8 step through the sharpen pass at 1. Its taps at
  // phase 0 read the texels -2 to 3 from a pixel; the high-pass is the pixel
  // minus the Gaussian exp(-d^2) over them, divided by its sum 1.7725136.
  // At column 8 it is 0.6 (e^-4 + e^-1) / 1.7725136 = 0.1306906, at 7
  // -0.6 (e^-1 + e^-4 + e^-9) / 1.7725136 = -0.1307324 and at 6
  // -0.6 (e^-4 + e^-9) / 1.7725136 = -0.0062416. Columns 6 to 8 see the
  // step in their window of luma steps (-1 to 2): a mean step of 1.2 / 6 =
  // 0.2, an edge weight of (0.2 - 4/255) x 4 = 0.737255, and none across.
  // The strength is 0.5 below luma 0.2 and 1 from 0.8 up, so column 8
  // becomes 0.8 + 0.1306906 x 0.737255 = 0.89635, 7 becomes 0.2 -
  // 0.1307324 x 0.5 x 0.737255 = 0.15181 and 6 0.2 - 0.0062416 x 0.5 x
  // 0.737255 = 0.19770. The other columns see no step and stay. The
  // intermediate holds half floats: within 1e-3.
  const Grey step = Make(16, 8, [](double x, double) { return x < 8 ? 0.2 : 0.8; });
  duv::ScopedLogCapture log;
  Scaling nis;
  ASSERT_TRUE(nis.Initialize(device_.get(), ScalingFilter::kNis, 1.0f));
  const Grey out = Run(nis, step, 16, 8);
  ASSERT_EQ(out.v.size(), step.v.size());
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      const double want = x == 6 ? 0.19770 : x == 7 ? 0.15181 : x == 8 ? 0.89635 : step.At(x, y);
      EXPECT_NEAR(out.At(x, y), want, 1e-3) << x << ", " << y;
    }
  }
  EXPECT_EQ(log.Texts("core", spdlog::level::info).back(),
            "[cindral] scaling: 16x8 into 16x8 with NVIDIA Image Scaling: NVSharpen");
  // An edge from 0 to 1 is sharpened no further than the range allows.
  const Grey full = Make(16, 8, [](double x, double) { return x < 8 ? 0.0 : 1.0; });
  const Grey clipped = Run(nis, full, 16, 8);
  ASSERT_EQ(clipped.v.size(), full.v.size());
  for (size_t p = 0; p < clipped.v.size(); ++p)
    EXPECT_EQ(clipped.v[p], full.v[p]) << p;
}

TEST_F(ScalingPasses, EasuAndNisComeCloserThanBilinearToTheShapeDrawnAtTheOutputSize) {
  // Each shape is drawn by its pixel coverage at the input size and at the
  // output size; the score is the mean absolute difference from the
  // output-size drawing, two pixels in from the borders.
  struct Case {
    const char* name;
    std::function<bool(double, double)> inside;
  };
  const Case cases[] = {
      {"thin slanted line",
       [](double x, double y) { return std::fabs(y - (0.1 + 0.35 * x)) < 0.012; }},
      {"checkerboard of 4-pixel squares",
       [](double x, double y) {
         return (static_cast<int>(x * 10) + static_cast<int>(y * 10)) % 2 == 0;
       }},
  };
  struct Filter {
    const char* name;
    ScalingFilter filter;
    float sharpness;
  };
  const Filter filters[] = {
      {"EASU", ScalingFilter::kFsr1, 0.0f},
      {"NIS scaler", ScalingFilter::kNis, 0.0f},
      {"NIS scaler, sharpened", ScalingFilter::kNis, 0.5f},
  };
  for (const Case& c : cases) {
    const Grey in = Draw(40, 24, c.inside);
    const Grey reference = Draw(60, 36, c.inside);
    const double bilinear_error = MeanAbsoluteError(Bilinear(in, 60, 36), reference, 2);
    for (const Filter& f : filters) {
      Scaling scaling;
      ASSERT_TRUE(scaling.Initialize(device_.get(), f.filter, f.sharpness));
      const Grey scaled = Run(scaling, in, 60, 36);
      ASSERT_EQ(scaled.v.size(), reference.v.size()) << c.name << ", " << f.name;
      EXPECT_LT(MeanAbsoluteError(scaled, reference, 2), bilinear_error)
          << c.name << ", " << f.name;
      for (float v : scaled.v) {
        EXPECT_GE(v, 0.0f) << c.name << ", " << f.name;
        EXPECT_LE(v, 1.0f) << c.name << ", " << f.name;
      }
      scaling.Reset();
    }
  }
}

TEST_F(ScalingPasses, UpscalingStepsAtMostDoubleThroughTheIntermediates) {
  // 16 x 9 into 48 x 27 is 3x: two steps, the first at 16 x 3^(1/2) and
  // 9 x 3^(1/2) rounded, (28, 16), in slot 0; with RCAS on, the second is
  // drawn into slot 1 and RCAS reads it.
  const Grey in = Make(16, 9, [](double x, double y) { return (x + y) / 32; });
  struct Case {
    float sharpness;
    bool second_slot;
    const char* line;
  };
  const Case cases[] = {
      {1.0f, true, "[cindral] scaling: 16x9 into 48x27 with AMD FSR 1: 2 EASU passes, RCAS"},
      {0.0f, false, "[cindral] scaling: 16x9 into 48x27 with AMD FSR 1: 2 EASU passes"},
  };
  for (const Case& c : cases) {
    duv::ScopedLogCapture log;
    Scaling scaling;
    ASSERT_TRUE(scaling.Initialize(device_.get(), ScalingFilter::kFsr1, c.sharpness));
    ASSERT_EQ(Run(scaling, in, 48, 27).v.size(), 48u * 27);
    ASSERT_NE(scaling.intermediate(0), nullptr);
    EXPECT_EQ(scaling.intermediate(0)->Desc().width, 28u);
    EXPECT_EQ(scaling.intermediate(0)->Desc().height, 16u);
    EXPECT_EQ(scaling.intermediate(0)->Desc().format, gfx::TextureFormat::RGBA16_FLOAT);
    if (c.second_slot) {
      ASSERT_NE(scaling.intermediate(1), nullptr);
      EXPECT_EQ(scaling.intermediate(1)->Desc().width, 48u);
      EXPECT_EQ(scaling.intermediate(1)->Desc().height, 27u);
    } else {
      EXPECT_EQ(scaling.intermediate(1), nullptr) << "the last step goes into the rectangle";
    }
    EXPECT_EQ(log.Texts("core", spdlog::level::info).back(), c.line);
    // The same sizes again log nothing more.
    const size_t lines = log.Texts().size();
    Run(scaling, in, 48, 27);
    EXPECT_EQ(log.Texts().size(), lines);
    EXPECT_EQ(scaling.TakeApplications(), 2u);
    scaling.Reset();
  }
  {
    // The image scaler takes the same steps, each into its own slot, and
    // copies the last into the rectangle.
    duv::ScopedLogCapture log;
    Scaling nis;
    ASSERT_TRUE(nis.Initialize(device_.get(), ScalingFilter::kNis, 0.5f));
    ASSERT_EQ(Run(nis, in, 48, 27).v.size(), 48u * 27);
    ASSERT_NE(nis.intermediate(0), nullptr);
    ASSERT_NE(nis.intermediate(1), nullptr);
    EXPECT_EQ(nis.intermediate(0)->Desc().width, 28u);
    EXPECT_EQ(nis.intermediate(0)->Desc().height, 16u);
    EXPECT_EQ(nis.intermediate(1)->Desc().width, 48u);
    EXPECT_EQ(nis.intermediate(1)->Desc().height, 27u);
    EXPECT_EQ(nis.intermediate(2), nullptr);
    EXPECT_EQ(log.Texts("core", spdlog::level::info).back(),
              "[cindral] scaling: 16x9 into 48x27 with NVIDIA Image Scaling: 2 NVScaler passes");
    ASSERT_EQ(Run(nis, in, 32, 18).v.size(), 32u * 18);
    EXPECT_EQ(log.Texts("core", spdlog::level::info).back(),
              "[cindral] scaling: 16x9 into 32x18 with NVIDIA Image Scaling: 1 NVScaler pass");
    EXPECT_EQ(nis.TakeApplications(), 2u);
    EXPECT_EQ(nis.nis_thread_group(), 128u) << "lavapipe is neither AMD's nor Intel's";
  }
  // Bilinear with CAS: a quarter of the pixels or more is one CAS pass;
  // fewer blit first into slot 0 at the rectangle's size.
  duv::ScopedLogCapture log;
  Scaling cas;
  ASSERT_TRUE(cas.Initialize(device_.get(), ScalingFilter::kBilinear, 0.5f));
  ASSERT_EQ(Run(cas, in, 32, 18).v.size(), 32u * 18);
  EXPECT_EQ(cas.intermediate(0), nullptr);
  ASSERT_EQ(Run(cas, in, 33, 18).v.size(), 33u * 18);
  ASSERT_NE(cas.intermediate(0), nullptr);
  EXPECT_EQ(cas.intermediate(0)->Desc().width, 33u);
  EXPECT_EQ(log.Texts("core", spdlog::level::info),
            (std::vector<std::string>{
                "[cindral] scaling to the window: bilinear, AMD CAS at 0.50",
                "[cindral] scaling: 16x9 into 32x18 with bilinear: CAS, scaling",
                "[cindral] scaling: 16x9 into 33x18 with bilinear: bilinear, then CAS"}));
}

TEST_F(ScalingPasses, NothingIsDrawnWhereTheFilterHasNothingToDo) {
  const Grey in = Make(16, 9, [](double, double) { return 0.5; });
  Scaling fsr;
  ASSERT_TRUE(fsr.Initialize(device_.get(), ScalingFilter::kFsr1, 0.0f));
  EXPECT_TRUE(Run(fsr, in, 16, 9).v.empty()) << "equal sizes without RCAS";
  EXPECT_TRUE(Run(fsr, in, 8, 9).v.empty()) << "smaller: the caller's blit downsamples";
  EXPECT_EQ(fsr.TakeApplications(), 0u);
  Scaling unsharpened;
  ASSERT_TRUE(unsharpened.Initialize(device_.get(), ScalingFilter::kNis, 0.0f));
  EXPECT_TRUE(Run(unsharpened, in, 16, 9).v.empty()) << "NIS at equal sizes without sharpening";
  Scaling nis;
  ASSERT_TRUE(nis.Initialize(device_.get(), ScalingFilter::kNis, 0.5f));
  EXPECT_TRUE(Run(nis, in, 16, 8).v.empty()) << "NIS into a lower rectangle";
  EXPECT_EQ(unsharpened.TakeApplications() + nis.TakeApplications(), 0u);
}

uint16_t HalfBits(float f) {
  if (f == 0) return 0;
  if (f == 1) return 0x3C00;
  if (f == 65504) return 0x7BFF;
  if (f == 6.103515625e-05f) return 0x0400;
  return 0x0001;  // the smallest subnormal
}

TEST_F(ScalingPasses, NoNanFromZeroOneAndTheHalfFloatLimits) {
  const float values[] = {0.0f, 1.0f, 65504.0f, 6.103515625e-05f, 5.9604645e-08f};
  const uint32_t w = 20, h = 12;
  std::vector<uint16_t> texels;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int k = 0; k < 4; ++k)
        texels.push_back(HalfBits(values[(x / 2 + y + k) % 5]));
  auto source = Texture(w, h, gfx::TextureFormat::RGBA16_FLOAT, texels.data(), w * 8);
  ASSERT_TRUE(source);
  struct Case {
    ScalingFilter filter;
    float sharpness;
    uint32_t width, height;
  };
  const Case cases[] = {
      {ScalingFilter::kBilinear, 1.0f, 20, 12}, {ScalingFilter::kBilinear, 1.0f, 30, 18},
      {ScalingFilter::kBilinear, 1.0f, 50, 30}, {ScalingFilter::kFsr1, 1.0f, 20, 12},
      {ScalingFilter::kFsr1, 1.0f, 30, 18},     {ScalingFilter::kFsr1, 0.0f, 70, 42},
      {ScalingFilter::kNis, 1.0f, 20, 12},      {ScalingFilter::kNis, 1.0f, 30, 18},
      {ScalingFilter::kNis, 1.0f, 70, 42},
  };
  for (const Case& c : cases) {
    Scaling scaling;
    ASSERT_TRUE(scaling.Initialize(device_.get(), c.filter, c.sharpness));
    auto target = Texture(c.width, c.height, gfx::TextureFormat::RGBA16_FLOAT, nullptr, 0);
    ASSERT_TRUE(
        scaling.Apply(Ctx(), blitter_, source->GetDefaultView(gfx::ViewType::ShaderResource), w, h,
                      target->GetDefaultView(gfx::ViewType::RenderTarget),
                      {0, 0, static_cast<int32_t>(c.width), static_cast<int32_t>(c.height)}));
    const std::vector<uint8_t> bytes = Ctx().ReadTexture(*target, 0, 0);
    for (size_t p = 0; p + 1 < bytes.size(); p += 2) {
      const uint16_t bits = static_cast<uint16_t>(bytes[p] | (bytes[p + 1] << 8));
      ASSERT_NE(bits & 0x7C00, 0x7C00)
          << "NaN or infinity at " << p / 8 << ", filter " << int(c.filter) << " into " << c.width;
    }
    scaling.Reset();
  }
}

TEST(NisCoefficients, TablesHoldTheirKernelsAtEveryPhase) {
  namespace pt = presentation_tables;
  const std::vector<float> scaler = pt::NisScalerCoefficients();
  const std::vector<float> sharpening = pt::NisSharpeningCoefficients();
  ASSERT_EQ(scaler.size(), 64u * 8);
  ASSERT_EQ(sharpening.size(), 64u * 8);
  auto row = [](const std::vector<float>& table, int phase) { return &table[size_t(phase) * 8]; };
  struct Entry {
    const char* what;
    const std::vector<float>* table;
    int phase;
    double taps[8];
  };
  // Phase 0 falls on a texel: the Lanczos kernel is 1 there and 0 at the
  // other integers. Phase 32 is half way: sinc(0.5) sinc(1/6) = 0.6079271,
  // sinc(1.5) sinc(0.5) = -0.1350949, sinc(2.5) sinc(5/6) = 0.0243171, over
  // their sum 0.9943004. The sharpening row at phase 0 is the texel less
  // exp(-d^2) / 1.7725136: 0.5641720 at d = 0, 0.2075470 at 1, 0.0103331 at
  // 2 and 0.0000696 at 3.
  const Entry entries[] = {
      {"scaler, phase 0", &scaler, 0, {0, 0, 1, 0, 0, 0, 0, 0}},
      {"scaler, phase 32",
       &scaler,
       32,
       {0.0244565, -0.1358695, 0.6114131, 0.6114131, -0.1358695, 0.0244565, 0, 0}},
      {"sharpening, phase 0",
       &sharpening,
       0,
       {-0.0103331, -0.2075470, 0.4358280, -0.2075470, -0.0103331, -0.0000696, 0, 0}},
  };
  for (const Entry& e : entries) {
    for (int k = 0; k < 8; ++k)
      EXPECT_NEAR(row(*e.table, e.phase)[k], e.taps[k], 2e-6) << e.what << ", tap " << k;
  }
  // Every scaler row sums to 1 and every sharpening row to 0; the kernel is
  // even, so phase 64 - p is phase p mirrored.
  for (int phase = 0; phase < 64; ++phase) {
    double scaler_sum = 0, sharpening_sum = 0;
    for (int k = 0; k < 8; ++k) {
      scaler_sum += row(scaler, phase)[k];
      sharpening_sum += row(sharpening, phase)[k];
    }
    EXPECT_NEAR(scaler_sum, 1.0, 1e-6) << phase;
    EXPECT_NEAR(sharpening_sum, 0.0, 1e-6) << phase;
    EXPECT_EQ(row(scaler, phase)[6], 0.0f);
    EXPECT_EQ(row(scaler, phase)[7], 0.0f);
    if (phase == 0) continue;
    for (int k = 0; k < 6; ++k) {
      EXPECT_NEAR(row(scaler, 64 - phase)[5 - k], row(scaler, phase)[k], 1e-6) << phase;
      EXPECT_NEAR(row(sharpening, 64 - phase)[5 - k], row(sharpening, phase)[k], 1e-6) << phase;
    }
  }
}

}  // namespace
