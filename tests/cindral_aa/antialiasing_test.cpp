// The scene's anti-aliasing on the device: FXAA's pixels against the same
// arithmetic done here on the CPU (with bilinear taps worked out by hand),
// one final pass per scene format and the input copy that follows the
// scene's size and format; SMAA against the areas its lines give, worked
// by hand; its lookup tables; the mode texts.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aa/antialiasing.h"
#include "duv/log_capture.h"
#include "gfx/device.h"
#include "presentation_tables.h"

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

uint16_t ToHalf(float f) {  // exact for the scenes' values
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  if ((bits & 0x7FFFFFFF) == 0) return static_cast<uint16_t>(bits >> 16);
  const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
  if (exponent <= 0) {  // a subnormal half: multiples of 2^-24
    const float magnitude = std::fabs(f);
    return static_cast<uint16_t>(((bits >> 16) & 0x8000) | std::lround(std::ldexp(magnitude, 24)));
  }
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

// A grey scene from a function of the pixel.
template <typename F>
Image Grey(uint32_t width, uint32_t height, F value) {
  Image image{width, height, {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const float v = value(x, y);
      image.pixels.push_back({v, v, v, 1.0f});
    }
  }
  return image;
}

TEST_F(AntialiasingDevice, SmaaBlendsA45DegreeStaircaseByTheZPatternsArea) {
  // Bright above the diagonal, dark on and below it. Every step is an edge
  // one pixel long with crossing edges on opposite sides at its two ends: a
  // Z whose line runs from half a pixel on one side to half a pixel on the
  // other across the one pixel, covering 1/8 of each pixel beside it. Each
  // dark pixel on the diagonal takes 1/8 of the bright one above it, each
  // bright pixel right of it 1/8 of the dark one below; the rest stays.
  duv::ScopedLogCapture log;
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(*device_, cindral::kAntialiasingSmaa));
  EXPECT_EQ(log.Texts("core", spdlog::level::info),
            (std::vector<std::string>{"[cindral] antialiasing: SMAA"}));
  const Image input = Grey(48, 48, [](uint32_t x, uint32_t y) { return y < x ? 1.0f : 0.0f; });
  const Image output = Apply(aa, input, gfx::TextureFormat::RGBA8_UNORM);
  ASSERT_EQ(output.pixels.size(), input.pixels.size());
  for (int y = 2; y < 46; ++y) {
    for (int x = 2; x < 46; ++x) {
      float want = input.At(x, y).r;
      if (x == y) want = 0.125f;
      if (x == y + 1) want = 0.875f;
      EXPECT_NEAR(output.At(x, y).r, want, 2.0f / 255) << x << ", " << y;
    }
  }
  EXPECT_EQ(aa.applied, 1u);
  ASSERT_NE(aa.smaa_edges(), nullptr);
  EXPECT_EQ(aa.smaa_edges()->Desc().format, gfx::TextureFormat::RG8_UNORM);
  ASSERT_NE(aa.smaa_weights(), nullptr);
  EXPECT_EQ(aa.smaa_weights()->Desc().format, gfx::TextureFormat::RGBA8_UNORM);
}

TEST_F(AntialiasingDevice, SmaaSmoothsAShallowEdgeAlongItsRevectorisedLine) {
  // Bright above row 8 + x / 8: runs of eight pixels, each a Z from half a
  // pixel up at its start to half a pixel down at its end. The line crosses
  // the edge at the run's middle; pixel d of a run (d = 0 to 7) gives
  // (3.5 - d) / 8 of the bright pixel above it to the dark side when d < 4,
  // and takes (d - 3.5) / 8 of it when d >= 4. The area texture holds the
  // areas at squared distances, so the filtered lookup is near, not exact.
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(*device_, cindral::kAntialiasingSmaa));
  const Image input =
      Grey(64, 24, [](uint32_t x, uint32_t y) { return y < 8 + x / 8 ? 1.0f : 0.0f; });
  const Image output = Apply(aa, input, gfx::TextureFormat::RGBA8_UNORM);
  ASSERT_EQ(output.pixels.size(), input.pixels.size());
  for (int x = 8; x < 56; ++x) {
    const int row = 8 + x / 8, d = x % 8;
    const float above = d < 4 ? 1.0f - (3.5f - d) / 8 : 1.0f;
    const float below = d < 4 ? 0.0f : (d - 3.5f) / 8;
    EXPECT_NEAR(output.At(x, row - 1).r, above, 0.03f) << x;
    EXPECT_NEAR(output.At(x, row).r, below, 0.03f) << x;
    for (int y : {row - 3, row - 2, row + 1, row + 2})
      EXPECT_EQ(output.At(x, y).r, input.At(x, y).r) << x << ", " << y;
  }
}

TEST_F(AntialiasingDevice, SmaaLeavesFlatAndBarelyVaryingScenesAlone) {
  // A constant scene has no edge; neither has a ramp whose luma steps stay
  // below the threshold of 0.1.
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(*device_, cindral::kAntialiasingSmaa));
  struct Case {
    const char* name;
    Image image;
  };
  const Case cases[] = {
      {"flat", Grey(32, 32, [](uint32_t, uint32_t) { return 128 / 255.0f; })},
      {"gentle steps",
       Grey(32, 32,
            [](uint32_t x, uint32_t y) { return std::round((x + y) * 0.015f * 255) / 255; })},
  };
  for (const Case& c : cases) {
    const Image output = Apply(aa, c.image, gfx::TextureFormat::RGBA8_UNORM);
    ASSERT_EQ(output.pixels.size(), c.image.pixels.size());
    for (size_t p = 0; p < c.image.pixels.size(); ++p)
      ASSERT_EQ(output.pixels[p].r, c.image.pixels[p].r) << c.name << " " << p;
  }
}

TEST_F(AntialiasingDevice, SmaaGivesNoNanOnZeroOneAndHalfFloatLimits) {
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(*device_, cindral::kAntialiasingSmaa));
  const float values[] = {0.0f, 1.0f, 65504.0f, 6.103515625e-05f, 5.9604645e-08f};
  Image input{40, 40, {}};
  for (uint32_t y = 0; y < 40; ++y) {
    for (uint32_t x = 0; x < 40; ++x) {
      const float v = values[(x / 3 + y / 5 + (x > y ? 2 : 0)) % 5];
      input.pixels.push_back({v, values[(x + y) % 5], 1.0f - std::min(v, 1.0f), 1.0f});
    }
  }
  const Image output = Apply(aa, input, gfx::TextureFormat::RGBA16_FLOAT);
  ASSERT_EQ(output.pixels.size(), input.pixels.size());
  for (size_t p = 0; p < output.pixels.size(); ++p) {
    const Color& c = output.pixels[p];
    for (float v : {c.r, c.g, c.b, c.a})
      ASSERT_TRUE(std::isfinite(v) && v >= 0 && v <= 65504.0f)
          << p << ": " << v << " from " << input.pixels[p].r << " " << input.pixels[p].g << " "
          << input.pixels[p].b;
  }
}

TEST_F(AntialiasingDevice, SmaaTargetsFollowTheScenesSizeAndTheFinalPassItsFormat) {
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(*device_, cindral::kAntialiasingSmaa));
  Apply(aa, TestScene(64, 48, gfx::TextureFormat::RGBA8_UNORM), gfx::TextureFormat::RGBA8_UNORM);
  const gfx::Texture* edges = aa.smaa_edges();
  const gfx::Texture* weights = aa.smaa_weights();
  Apply(aa, TestScene(64, 48, gfx::TextureFormat::RGBA16_FLOAT), gfx::TextureFormat::RGBA16_FLOAT);
  EXPECT_EQ(aa.smaa_edges(), edges) << "kept while the size stays";
  EXPECT_EQ(aa.smaa_weights(), weights);
  EXPECT_EQ(aa.final_pass_count(), 2u) << "a second format adds a final pass";
  Apply(aa, TestScene(32, 40, gfx::TextureFormat::RGBA8_UNORM), gfx::TextureFormat::RGBA8_UNORM);
  for (const gfx::Texture* t : {aa.smaa_edges(), aa.smaa_weights(), aa.input_copy()}) {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Desc().width, 32u);
    EXPECT_EQ(t->Desc().height, 40u);
  }
  EXPECT_EQ(aa.final_pass_count(), 2u);
  EXPECT_EQ(aa.applied, 3u);
}

TEST(SmaaTables, HandWorkedEntries) {
  using namespace presentation_tables;
  const std::vector<uint8_t> area = SmaaAreaTable();
  ASSERT_EQ(area.size(), 160u * 560 * 2);
  auto at = [&](int e1, int e2, int i, int j, int channel) {
    return area[((size_t(e2) * 16 + j) * 160 + e1 * 16 + i) * 2 + channel];
  };
  struct AreaCase {
    const char* name;
    int e1, e2, i, j;
    int r, g;
  };
  // Areas worked by hand from the line from the ends' heights to 0 at the
  // edge's middle, at distances i^2 and j^2, times 255.
  const AreaCase area_cases[] = {
      {"no crossing: flat", 0, 0, 3, 2, 0, 0},
      {"Z of one pixel: 1/8 each way", 3, 1, 0, 0, 32, 32},
      {"Z the other way", 1, 3, 0, 0, 32, 32},
      // edge from -1 to 2, middle 0.5: the line falls from 1/6 at the
      // pixel's left to -1/6 at its right, 1/24 of it on each side
      {"Z, one pixel in from each end", 3, 1, 1, 1, 11, 11},
      // U of length 1 with both ends on the far side: 2 x (1/8) above
      {"U of one pixel", 3, 3, 0, 0, 0, 64},
      // L: left end on this side, flat right end; edge -4 .. 2, middle -1:
      // the pixel lies past the middle, where the line is flat.
      {"L past its middle", 1, 0, 2, 1, 0, 0},
      // edge 0 .. 17, middle 8.5: h = -0.5 (8.5 - x) / 8.5 over [0, 1],
      // whose mean is -0.5 x 8 / 8.5
      {"L at its start", 1, 0, 0, 4, 120, 0},
      {"crossing on both sides is flat", 4, 4, 1, 1, 0, 0},
  };
  for (const AreaCase& c : area_cases) {
    EXPECT_EQ(at(c.e1, c.e2, c.i, c.j, 0), c.r) << c.name;
    EXPECT_EQ(at(c.e1, c.e2, c.i, c.j, 1), c.g) << c.name;
  }
  EXPECT_EQ(area[(size_t(80 + 16 + 0) * 160 + 48) * 2], 32) << "the next sub-table repeats it";
  EXPECT_EQ(area[(size_t(16) * 160 + 80 + 48) * 2], 0) << "no diagonal areas";

  const std::vector<uint8_t> search = SmaaSearchTable();
  ASSERT_EQ(search.size(), 64u * 16);
  struct SearchCase {
    const char* name;
    int direction, along, crossing;
    int value;
  };
  // Sums of the tap weights 21 (near, this row), 7 (far), 3 and 1 (the row
  // across), a crossing sum of 16 or more in row 15; the value is 127 times
  // the pixels the edge's end lies back.
  const SearchCase search_cases[] = {
      {"towards the start, the pair ran on", 0, 28, 0, 254},
      {"towards the start, far pixel without edge", 0, 21, 0, 127},
      {"towards the start, near pixel without edge", 0, 7, 0, 0},
      {"towards the start, near crossing keeps the near pixel", 0, 28, 15, 127},
      {"towards the start, near crossing across", 0, 31, 3, 127},
      {"towards the start, far crossing keeps both", 0, 28, 7, 254},
      {"away, the pair ran on", 1, 28, 0, 254},
      {"away, far pixel without edge", 1, 21, 0, 127},
      {"away, near crossing ends it before the pair", 1, 28, 15, 0},
      {"away, far crossing across ends it at the near pixel", 1, 28, 1, 127},
      {"away, near pixel without edge", 1, 3, 0, 0},
  };
  for (const SearchCase& c : search_cases)
    EXPECT_EQ(search[size_t(c.crossing) * 64 + c.direction * 32 + c.along], c.value) << c.name;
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
