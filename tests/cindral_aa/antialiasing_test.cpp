// The scene's anti-aliasing on the device: FXAA's pixels against the same
// arithmetic done here on the CPU (with bilinear taps worked out by hand),
// one final pass per scene format and the input copy that follows the
// scene's size and format; the mode texts; SMAA's fallback.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aa/antialiasing.h"
#include "duv/log_capture.h"
#include "gfx/device.h"

namespace {

using cindral::Antialiasing;

struct Color {
  float r, g, b, a;
};

// A scene of flat areas meeting along slanted edges: a bright wedge over a
// dark ground with a mid-grey band, alpha varying by column.
Color SceneAt(uint32_t x, uint32_t y) {
  float v = 0.125f;
  if (2 * static_cast<int>(y) < static_cast<int>(x) + 6) v = 1.0f;
  if (x + 3 * y > 150 && x + 3 * y < 170) v = 0.5f;
  const float a = (x % 4) * 0.25f;
  return {v, v * 0.5f, 1.0f - v, a};
}

uint16_t ToHalf(float f) {  // exact for the scene's values
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  if ((bits & 0x7FFFFFFF) == 0) return static_cast<uint16_t>(bits >> 16);
  const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
  return static_cast<uint16_t>(((bits >> 16) & 0x8000) | (exponent << 10) | ((bits >> 13) & 0x3FF));
}

float FromHalf(uint16_t h) {
  const uint32_t sign = (h & 0x8000u) << 16, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  uint32_t bits = sign;
  if (exponent == 0 && mantissa == 0) {
  } else if (exponent == 0) {
    float f = std::ldexp(static_cast<float>(mantissa), -24);
    return sign ? -f : f;
  } else {
    bits |= ((exponent - 15 + 127) << 23) | (mantissa << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The scene as the device holds it, and back.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<Color> pixels;
  const Color& At(int x, int y) const {
    x = std::clamp(x, 0, static_cast<int>(width) - 1);
    y = std::clamp(y, 0, static_cast<int>(height) - 1);
    return pixels[size_t(y) * width + x];
  }
};

std::vector<uint8_t> Encode(const Image& image, gfx::TextureFormat format) {
  std::vector<uint8_t> out;
  for (const Color& c : image.pixels) {
    for (float v : {c.r, c.g, c.b, c.a}) {
      if (format == gfx::TextureFormat::RGBA8_UNORM) {
        out.push_back(static_cast<uint8_t>(std::lround(v * 255)));
      } else {
        const uint16_t h = ToHalf(v);
        out.push_back(static_cast<uint8_t>(h & 0xFF));
        out.push_back(static_cast<uint8_t>(h >> 8));
      }
    }
  }
  return out;
}

Image Decode(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t height,
             gfx::TextureFormat format) {
  Image image{width, height, {}};
  const bool unorm = format == gfx::TextureFormat::RGBA8_UNORM;
  for (size_t p = 0; p < size_t(width) * height; ++p) {
    float v[4];
    for (int k = 0; k < 4; ++k) {
      if (unorm) {
        v[k] = bytes[p * 4 + k] / 255.0f;
      } else {
        uint16_t h;
        std::memcpy(&h, &bytes[(p * 4 + k) * 2], 2);
        v[k] = FromHalf(h);
      }
    }
    image.pixels.push_back({v[0], v[1], v[2], v[3]});
  }
  return image;
}

// A bilinear tap with clamped edges at texture coordinates (u, v).
Color Tap(const Image& image, double u, double v) {
  const double x = u * image.width - 0.5, y = v * image.height - 0.5;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  Color out{0, 0, 0, 0};
  const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  const Color* texels[4] = {&image.At(x0, y0), &image.At(x0 + 1, y0), &image.At(x0, y0 + 1),
                            &image.At(x0 + 1, y0 + 1)};
  for (int k = 0; k < 4; ++k) {
    out.r += static_cast<float>(weights[k] * texels[k]->r);
    out.g += static_cast<float>(weights[k] * texels[k]->g);
    out.b += static_cast<float>(weights[k] * texels[k]->b);
    out.a += static_cast<float>(weights[k] * texels[k]->a);
  }
  return out;
}

double Luma(const Color& c) {
  return c.r * 0.299 + c.g * 0.587 + c.b * 0.114;
}

// FXAA at pixel (x, y), as the pass does it; `marginal` tells that one of
// its two decisions lies too near its limit for the device's rounding.
Color Fxaa(const Image& image, uint32_t x, uint32_t y, bool* marginal) {
  const double tx = 1.0 / image.width, ty = 1.0 / image.height;
  const double u = (x + 0.5) * tx, v = (y + 0.5) * ty;
  const Color m = Tap(image, u, v);
  const double lm = Luma(m);
  const double nw = Luma(Tap(image, u - tx, v - ty)), ne = Luma(Tap(image, u + tx, v - ty));
  const double sw = Luma(Tap(image, u - tx, v + ty)), se = Luma(Tap(image, u + tx, v + ty));
  const double lmin = std::min({lm, nw, ne, sw, se}), lmax = std::max({lm, nw, ne, sw, se});
  const double limit = std::max(0.0833, lmax * 0.166);
  *marginal = std::fabs((lmax - lmin) - limit) < 0.01;
  if (lmax - lmin < limit) return m;
  double dx = -((nw + ne) - (sw + se)), dy = (nw + sw) - (ne + se);
  const double reduce = std::max((nw + ne + sw + se) * (0.25 * 0.125), 1.0 / 128);
  const double scale = 1 / (std::min(std::fabs(dx), std::fabs(dy)) + reduce);
  dx = std::clamp(dx * scale, -8.0, 8.0) * tx;
  dy = std::clamp(dy * scale, -8.0, 8.0) * ty;
  const Color a1 = Tap(image, u + dx * (1.0 / 3 - 0.5), v + dy * (1.0 / 3 - 0.5));
  const Color a2 = Tap(image, u + dx * (2.0 / 3 - 0.5), v + dy * (2.0 / 3 - 0.5));
  const Color b1 = Tap(image, u - dx * 0.5, v - dy * 0.5);
  const Color b2 = Tap(image, u + dx * 0.5, v + dy * 0.5);
  const Color a{(a1.r + a2.r) / 2, (a1.g + a2.g) / 2, (a1.b + a2.b) / 2, 0};
  const Color b{a.r * 0.5f + 0.25f * (b1.r + b2.r), a.g * 0.5f + 0.25f * (b1.g + b2.g),
                a.b * 0.5f + 0.25f * (b1.b + b2.b), 0};
  const double lb = Luma(b);
  *marginal = *marginal || std::fabs(lb - lmin) < 0.01 || std::fabs(lb - lmax) < 0.01;
  const Color& pick = (lb < lmin || lb > lmax) ? a : b;
  return {pick.r, pick.g, pick.b, m.a};
}

class AntialiasingDevice : public ::testing::Test {
 protected:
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
    if (!device_) return;
    device_->IdleGPU();
    EXPECT_EQ(device_->ValidationErrorCount(), 0u);
    for (const std::string& error : errors_)
      ADD_FAILURE() << error;
  }

  std::shared_ptr<gfx::Texture> Scene(const Image& image, gfx::TextureFormat format) {
    gfx::TextureDesc desc;
    desc.name = "test scene";
    desc.width = image.width;
    desc.height = image.height;
    desc.format = format;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
    const std::vector<uint8_t> bytes = Encode(image, format);
    const gfx::SubresourceData data{bytes.data(), bytes.size() / image.height};
    return device_->CreateTexture(desc, &data);
  }

  // The scene after one Apply, as the device stored it.
  Image Apply(Antialiasing& aa, const Image& image, gfx::TextureFormat format) {
    auto scene = Scene(image, format);
    EXPECT_TRUE(scene);
    if (!scene) return {};
    gfx::Context& context = device_->ImmediateContext();
    aa.Apply(context, *scene, scene->GetDefaultView(gfx::ViewType::RenderTarget));
    return Decode(context.ReadTexture(*scene, 0, 0), image.width, image.height, format);
  }

  std::unique_ptr<gfx::Device> device_;
  std::vector<std::string> errors_;
};

Image TestScene(uint32_t width, uint32_t height, gfx::TextureFormat format) {
  Image image{width, height, {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x)
      image.pixels.push_back(SceneAt(x, y));
  }
  // What the device holds of it.
  return Decode(Encode(image, format), width, height, format);
}

TEST_F(AntialiasingDevice, FxaaSmoothsTheEdgesAsItsArithmeticSays) {
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(*device_, cindral::kAntialiasingFxaa));
  struct Case {
    gfx::TextureFormat format;
    float tolerance;
  };
  const Case cases[] = {
      {gfx::TextureFormat::RGBA8_UNORM, 2.5f / 255},
      {gfx::TextureFormat::RGBA16_FLOAT, 1.0f / 255},
  };
  size_t passes = 0;
  for (const Case& c : cases) {
    const Image input = TestScene(64, 48, c.format);
    const Image output = Apply(aa, input, c.format);
    ASSERT_EQ(output.pixels.size(), input.pixels.size());
    EXPECT_EQ(aa.final_pass_count(), ++passes) << "one final pass per scene format";
    ASSERT_NE(aa.input_copy(), nullptr);
    EXPECT_EQ(aa.input_copy()->Desc().format, c.format);
    uint32_t compared = 0, smoothed = 0;
    for (uint32_t y = 0; y < input.height; ++y) {
      for (uint32_t x = 0; x < input.width; ++x) {
        bool marginal = false;
        const Color want = Fxaa(input, x, y, &marginal);
        const Color& got = output.At(x, y);
        const Color& was = input.At(x, y);
        EXPECT_EQ(got.a, was.a) << "alpha from the centre at " << x << ", " << y;
        if (marginal) continue;
        ++compared;
        if (std::fabs(want.r - was.r) > 0.04f) ++smoothed;
        EXPECT_NEAR(got.r, want.r, c.tolerance) << x << ", " << y;
        EXPECT_NEAR(got.g, want.g, c.tolerance) << x << ", " << y;
        EXPECT_NEAR(got.b, want.b, c.tolerance) << x << ", " << y;
      }
    }
    EXPECT_GT(compared, input.pixels.size() * 9 / 10);
    EXPECT_GT(smoothed, 40u) << "the edges were smoothed";
  }
  EXPECT_EQ(aa.applied, 2u);
}

TEST_F(AntialiasingDevice, AFlatSceneIsUnchanged) {
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(*device_, cindral::kAntialiasingFxaa));
  Image flat{16, 16, std::vector<Color>(256, Color{0.5f, 0.25f, 0.75f, 0.5f})};
  flat = Decode(Encode(flat, gfx::TextureFormat::RGBA8_UNORM), 16, 16,
                gfx::TextureFormat::RGBA8_UNORM);
  const Image output = Apply(aa, flat, gfx::TextureFormat::RGBA8_UNORM);
  ASSERT_EQ(output.pixels.size(), flat.pixels.size());
  for (size_t p = 0; p < flat.pixels.size(); ++p) {
    EXPECT_EQ(output.pixels[p].r, flat.pixels[p].r) << p;
    EXPECT_EQ(output.pixels[p].b, flat.pixels[p].b) << p;
    EXPECT_EQ(output.pixels[p].a, flat.pixels[p].a) << p;
  }
}

TEST_F(AntialiasingDevice, TheInputCopyFollowsTheScenesSize) {
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(*device_, cindral::kAntialiasingFxaa));
  Apply(aa, TestScene(64, 48, gfx::TextureFormat::RGBA8_UNORM), gfx::TextureFormat::RGBA8_UNORM);
  const gfx::Texture* first = aa.input_copy();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Desc().width, 64u);
  Apply(aa, TestScene(64, 48, gfx::TextureFormat::RGBA8_UNORM), gfx::TextureFormat::RGBA8_UNORM);
  EXPECT_EQ(aa.input_copy(), first) << "kept while the size stays";
  Apply(aa, TestScene(32, 40, gfx::TextureFormat::RGBA8_UNORM), gfx::TextureFormat::RGBA8_UNORM);
  ASSERT_NE(aa.input_copy(), nullptr);
  EXPECT_EQ(aa.input_copy()->Desc().width, 32u);
  EXPECT_EQ(aa.input_copy()->Desc().height, 40u);
  EXPECT_EQ(aa.final_pass_count(), 1u);
  EXPECT_EQ(aa.applied, 3u);
}

TEST_F(AntialiasingDevice, SmaaIsNotPartOfThisBuild) {
  duv::ScopedLogCapture log;
  Antialiasing aa;
  EXPECT_FALSE(aa.Initialize(*device_, cindral::kAntialiasingSmaa));
  EXPECT_EQ(aa.mode, cindral::kAntialiasingOff);
  EXPECT_EQ(
      log.Texts("core", spdlog::level::err),
      (std::vector<std::string>{
          "[cindral] antialiasing (SMAA) could not be set up: the image is not antialiased"}));
  // Off does nothing to the scene.
  const Image input = TestScene(16, 16, gfx::TextureFormat::RGBA8_UNORM);
  const Image output = Apply(aa, input, gfx::TextureFormat::RGBA8_UNORM);
  EXPECT_EQ(aa.applied, 0u);
  ASSERT_EQ(output.pixels.size(), input.pixels.size());
  for (size_t p = 0; p < input.pixels.size(); ++p)
    EXPECT_EQ(output.pixels[p].r, input.pixels[p].r) << p;
}

TEST(AntialiasingModes, Table) {
  struct Case {
    const char* text;
    int mode;
    bool warns;
  };
  const Case cases[] = {
      {"fxaa", 1, false}, {"smaa", 2, false}, {"off", 0, false},
      {"SMAA", 2, true},  {"", 2, true},      {"fxaa ", 2, true},
  };
  for (const Case& c : cases) {
    duv::ScopedLogCapture log;
    EXPECT_EQ(Antialiasing::ParseMode(c.text), c.mode) << c.text;
    const std::vector<std::string> warnings = log.Texts("core", spdlog::level::warn);
    if (c.warns) {
      EXPECT_EQ(warnings, (std::vector<std::string>{std::string("[cindral] antialiasing \"") +
                                                    c.text + "\" unknown: SMAA"}));
    } else {
      EXPECT_TRUE(warnings.empty()) << c.text;
    }
  }
  EXPECT_EQ(Antialiasing::ModeName(1), "FXAA");
  EXPECT_EQ(Antialiasing::ModeName(2), "SMAA");
  EXPECT_EQ(Antialiasing::ModeName(0), "off");
  EXPECT_EQ(Antialiasing::ModeName(7), "off");
}

}  // namespace
