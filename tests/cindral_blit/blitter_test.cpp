// Each blit kind against a CPU reference of its arithmetic, on lavapipe.
#include "blit/blitter.h"

#include <cmath>
#include <cstring>
#include <functional>

#include "duv/log_capture.h"
#include "glsl/glsl.h"
#include "gpu_fixture.h"

namespace {

using cindral::BlitKind;
using cindral::BlitOrigin;
using cindral::BlitParams;
using cindral::BlitRect;
using gfx::TextureFormat;

// Plain CPU copy of one RGBA32_FLOAT texel. ReadRgba copies raw texture bytes straight into a
// vector of these, so it has to stay exactly four packed floats with no other members.
struct Rgba {
  float v[4];
};

// [SECTION] CPU-only forms
TEST(BlitArithmetic, Float24EncodeAndDecode) {
  struct Case {
    uint32_t bits;
    uint32_t d24;
  };
  // The codes behave as a 4-bit exponent over a 20-bit mantissa: 1.0 is exponent 15 with a zero
  // mantissa, 0xF00000, and halving it drops the exponent to 14, 0xE00000. 0x3FFFFFF8 keeps its
  // top 20 mantissa bits and gives 0xFFFFFF, the largest code, which is also where infinity
  // saturates. Negative input and -0.0 go to zero.
  const Case cases[] = {
      {0x3F800000, 0xF00000},  // 1.0
      {0x00000000, 0x000000},  // 0.0
      {0x80000000, 0x000000},  // -0.0
      {0xBF800000, 0x000000},  // negative
      {0x3FFFFFF8, 0xFFFFFF},  // at the top of the range
      {0x7F800000, 0xFFFFFF},  // infinity
      {0x3F000000, 0xE00000},  // 0.5
  };
  for (const Case& c : cases) {
    float f;
    // The inputs are given as bit patterns so that -0.0, infinity and the exact top of the range
    // can be written without rounding by a decimal literal.
    std::memcpy(&f, &c.bits, 4);
    EXPECT_EQ(cindral::Float24FromFloat(f), c.d24) << std::hex << c.bits;
  }
  EXPECT_EQ(cindral::FloatFromFloat24(0xF00000), 1.0f);
  EXPECT_EQ(cindral::FloatFromFloat24(0), 0.0f);
  // Values below the normal range round-trip through the denormal form.
  for (float f : {1e-5f, 3e-4f, 0.01f, 0.37f, 0.99f}) {
    // The relative part of the tolerance covers the 20-bit mantissa, whose step is at most about
    // 9.5e-7 of the value. The absolute part covers 1e-5, which lies below 2^-14 where the step no
    // longer shrinks with the value.
    EXPECT_NEAR(cindral::FloatFromFloat24(cindral::Float24FromFloat(f)), f, f * 2e-6f + 1e-9f);
  }
}

TEST(BlitArithmetic, SwizzleCodes) {
  const float rgba[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(cindral::SwizzleComponent(rgba, cindral::kIdentitySwizzle, c), rgba[c]);
  }
  // Three bits per output component, the first output in the lowest bits. Codes 0 to 3 pick a
  // source channel; the codes above 3 used here give constants and ignore the source.
  const int32_t swizzle = 2 | (5 << 3) | (6 << 6) | (7 << 9);  // b, 1, 0, 1
  EXPECT_EQ(cindral::SwizzleComponent(rgba, swizzle, 0), 0.3f);
  EXPECT_EQ(cindral::SwizzleComponent(rgba, swizzle, 1), 1.0f);
  EXPECT_EQ(cindral::SwizzleComponent(rgba, swizzle, 2), 0.0f);
  EXPECT_EQ(cindral::SwizzleComponent(rgba, swizzle, 3), 1.0f);
}

// [SECTION] GPU passes
Rgba GuestRange(Rgba c, bool on) {
  if (!on) return c;
  for (int i = 0; i < 3; ++i)
    c.v[i] = std::clamp(c.v[i], 0.0f, 31.875f);
  c.v[3] = std::round(std::clamp(c.v[3], 0.0f, 1.0f) * 3.0f) / 3.0f;
  return c;
}

// CPU model of swap_red_blue; green and alpha stay in place.
Rgba Swap(Rgba c, bool on) {
  if (on) std::swap(c.v[0], c.v[2]);
  return c;
}

// Fixture shared by the GPU tests: it owns one blitter on the base class's device, makes and reads
// back textures, and compares a whole target with a CPU function. Tests follow one path: build a
// source from known values, clear a target, blit, read back, compare.
class BlitterTest : public gfx_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // Initialize takes the device by reference, so without a device the set-up stops here rather
    // than dereference null.
    if (!device_) return;
    ASSERT_TRUE(blitter_.Initialize(*device_));
  }
  void TearDown() override {
    // The blitter lets go of its device objects before the base class tears down its own state, so
    // this order must be kept.
    blitter_.Reset();
    GpuTest::TearDown();
  }

  // Makes a 2D texture, with initial contents only when `data` is given. The data must be tightly
  // packed rows, h of them, because the row pitch is computed from the width: 16 RGBA32_FLOAT
  // texels give 256 bytes.
  std::shared_ptr<gfx::Texture> Texture(TextureFormat format, uint32_t w, uint32_t h, uint32_t bind,
                                        const void* data = nullptr, uint32_t samples = 1) {
    gfx::TextureDesc desc;
    desc.name = "blit test";
    desc.width = w;
    desc.height = h;
    desc.format = format;
    desc.bind_flags = bind;
    desc.sample_count = samples;
    gfx::SubresourceData sub{data, w * uint64_t{gfx::GetFormatInfo(format).block_bytes}};
    // With null data no subresource is passed at all, so the contents are undefined until
    // something clears or draws into the texture.
    auto t = device_->CreateTexture(desc, data ? &sub : nullptr);
    EXPECT_TRUE(t);
    return t;
  }
  // Makes a float target already cleared to `fill`. The default of -7 is a value that none of the
  // expected results reach, so a pixel the blit failed to write inside the rectangle shows up as
  // clearly as one it wrote outside.
  std::shared_ptr<gfx::Texture> ColorTarget(uint32_t w, uint32_t h, float fill = -7.0f) {
    auto t = Texture(TextureFormat::RGBA32_FLOAT, w, h,
                     gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE);
    const float c[4] = {fill, fill, fill, fill};
    Ctx().ClearRenderTarget(*t->GetDefaultView(gfx::ViewType::RenderTarget), c);
    return t;
  }
  // Valid only for 16-byte RGBA32_FLOAT textures, since the bytes are reinterpreted without
  // looking at the format. Pixels come back row by row, so (x, y) is at y * width + x.
  std::vector<Rgba> ReadRgba(gfx::Texture& t) {
    const std::vector<uint8_t> bytes = Ctx().ReadTexture(t, 0, 0);
    std::vector<Rgba> out(bytes.size() / sizeof(Rgba));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Rgba));
    return out;
  }
  // Used on depth textures as well: the depth read gives four bytes per pixel even for
  // D32_FLOAT_S8X24_UINT, because stencil is read separately.
  std::vector<float> ReadFloats(gfx::Texture& t) {
    const std::vector<uint8_t> bytes = Ctx().ReadTexture(t, 0, 0);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
  gfx::TextureView* Rtv(gfx::Texture& t) { return t.GetDefaultView(gfx::ViewType::RenderTarget); }
  gfx::TextureView* Srv(gfx::Texture& t) { return t.GetDefaultView(gfx::ViewType::ShaderResource); }
  gfx::TextureView* Dsv(gfx::Texture& t) { return t.GetDefaultView(gfx::ViewType::DepthStencil); }

  // Checks every target pixel: inside the rectangle against `expected`,
  // outside it still the fill.
  void ExpectPixels(const std::vector<Rgba>& got, uint32_t w, const BlitRect& rect,
                    const std::function<Rgba(int, int)>& expected, float tolerance, float fill) {
    // The index is split into coordinates by the width `w`, so `w` must be the target's full width
    // and not that of the rectangle. `expected` is called with target coordinates, and only for
    // pixels inside the rectangle.
    for (size_t i = 0; i < got.size(); ++i) {
      const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
      const bool inside =
          x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
      const Rgba want = inside ? expected(x, y) : Rgba{{fill, fill, fill, fill}};
      for (int c = 0; c < 4; ++c) {
        // A failed ASSERT leaves ExpectPixels at the first bad pixel instead of reporting
        // thousands, but the calling test carries on. A tolerance of 0 demands exact equality.
        ASSERT_NEAR(got[i].v[c], want.v[c], tolerance) << "pixel " << x << "," << y << " c" << c;
      }
    }
  }

  // GoogleTest builds a new fixture for each test, so pipelines do not carry over and the tests
  // can compare PipelineCount with exact numbers.
  cindral::Blitter blitter_;
};

// A source whose texels differ everywhere, with values outside 0-31.875.
std::vector<Rgba> Pattern(uint32_t w, uint32_t h) {
  std::vector<Rgba> p(w * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Red runs from -3 and reaches 32 at x = 7, green reaches 35.25 at y = 5, and alpha cycles
      // through -0.2, 0.1, 0.4, 0.7 and 1.0. The different slopes in x and y make an offset or a
      // swapped axis visible.
      p[y * w + x] = {{x * 5.0f - 3.0f, y * 7.0f + 0.25f, x + y * 0.5f, (x % 5) * 0.3f - 0.2f}};
    }
  }
  return p;
}

// CPU reference for a linear sampler with clamped edges, taking normalised coordinates.
Rgba Bilinear(const std::vector<Rgba>& src, int w, int h, float u, float v) {
  // Texel centres lie at half positions, hence the -0.5. For w = 16 and u = 0.125, x is 1.5:
  // halfway between texels 1 and 2.
  const float x = u * w - 0.5f, y = v * h - 0.5f;
  // floor and not a plain cast: for x = -0.25 a cast would give texel 0 and a negative weight,
  // while floor gives -1, which the clamp below turns into the edge texel.
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - x0, fy = y - y0;
  auto at = [&](int xi, int yi) {
    return src[std::clamp(yi, 0, h - 1) * w + std::clamp(xi, 0, w - 1)];
  };
  Rgba r{};
  for (int c = 0; c < 4; ++c) {
    r.v[c] = (at(x0, y0).v[c] * (1 - fx) + at(x0 + 1, y0).v[c] * fx) * (1 - fy) +
             (at(x0, y0 + 1).v[c] * (1 - fx) + at(x0 + 1, y0 + 1).v[c] * fx) * fy;
  }
  return r;
}

TEST_F(BlitterTest, ColorCopiesOneToOneThroughGuestRangeSwapAndFactor) {
  const auto pattern = Pattern(8, 6);
  auto source =
      Texture(TextureFormat::RGBA32_FLOAT, 8, 6, gfx::BIND_SHADER_RESOURCE, pattern.data());
  auto target = ColorTarget(8, 6);
  // The rectangle and the origin start at different places, so the copy must apply an offset:
  // target (1, 2) reads source (2, 1).
  const BlitRect rect{1, 2, 5, 3};
  const BlitOrigin origin{2, 1, 5, 3};
  BlitParams params;
  params.swap_red_blue = 1;
  params.float10_source = 1;
  params.color_factor = 2.0f;
  blitter_.Blit(Ctx(), Srv(*source), BlitKind::kColor, origin, Rtv(*target), rect, params);
  ExpectPixels(
      ReadRgba(*target), 8, rect,
      [&](int x, int y) {
        // The order matters: range, then swap, then factor. Source (2, 1) is (7, 7.25, 2.5, 0.4);
        // it becomes (7, 7.25, 2.5, 1/3), then (2.5, 7.25, 7, 1/3), then (5, 14.5, 14, 2/3). The
        // factor applies to alpha too and is not clamped afterwards.
        Rgba c = Swap(GuestRange(pattern[(y - 2 + 1) * 8 + (x - 1 + 2)], true), true);
        for (float& v : c.v)
          v *= 2.0f;
        return c;
      },
      1e-5f, -7.0f);
}

TEST_F(BlitterTest, ScaledAndBoxSampleBilinearWithSwizzle) {
  const auto pattern = Pattern(16, 16);
  auto source =
      Texture(TextureFormat::RGBA32_FLOAT, 16, 16, gfx::BIND_SHADER_RESOURCE, pattern.data());
  const int32_t swizzle = 2 | (1 << 3) | (0 << 6) | (5 << 9);  // b g r 1
  // Both kinds shrink 16 x 16 texels to 4 x 4 pixels with the same parameters and differ only in
  // how many samples they average per target pixel.
  for (BlitKind kind : {BlitKind::kFilteredCopy, BlitKind::kScaledColorCopy}) {
    auto target = ColorTarget(6, 6);
    const BlitRect rect{1, 1, 4, 4};
    const BlitOrigin origin{0, 0, 16, 16};
    BlitParams params;
    params.swizzle = swizzle;
    params.color_factor = 0.5f;
    blitter_.Blit(Ctx(), Srv(*source), kind, origin, Rtv(*target), rect, params);
    ExpectPixels(
        ReadRgba(*target), 6, rect,
        [&](int x, int y) {
          // Position of the pixel centre within the rectangle, from 0 to 1. As the origin covers
          // the whole source, this is also the source coordinate.
          const float u = (x - rect.x + 0.5f) / rect.width, v = (y - rect.y + 0.5f) / rect.height;
          Rgba c{};
          if (kind == BlitKind::kFilteredCopy) {
            // A single bilinear tap at the centre, so only the 2 x 2 texels around it contribute
            // although the pixel covers 4 x 4.
            c = Bilinear(pattern, 16, 16, u, v);
          } else {
            // Footprint 4 texels: 2 x 2 taps spaced 2 apart.
            const float cx = u * 16, cy = v * 16;
            for (int ty = 0; ty < 2; ++ty) {
              for (int tx = 0; tx < 2; ++tx) {
                const Rgba s = Bilinear(pattern, 16, 16, (cx - 2 + 1 + tx * 2) / 16,
                                        (cy - 2 + 1 + ty * 2) / 16);
                for (int i = 0; i < 4; ++i)
                  c.v[i] += s.v[i] / 4;
              }
            }
          }
          // The swizzle acts on the filtered colour and the factor comes last, so it scales the
          // constant as well: alpha is expected to be 0.5, not 1. The comparison below is loose
          // because GPU filter weights have limited subtexel precision, unlike the float weights
          // in Bilinear.
          Rgba out;
          for (int i = 0; i < 4; ++i)
            out.v[i] = cindral::SwizzleComponent(c.v, swizzle, i) * 0.5f;
          return out;
        },
        0.08f, -7.0f);
  }
}

TEST_F(BlitterTest, MultisampledColorAveragesSamplesEachThroughGuestRange) {
  // Four samples of one pixel with their own colours, drawn with sample masks.
  auto source = Texture(TextureFormat::RGBA32_FLOAT, 2, 2,
                        gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE, nullptr, 4);
  ASSERT_TRUE(source);
  // Without a vertex buffer, indices 0, 1 and 2 give positions (-1, -1), (3, -1) and (-1, 3): one
  // triangle that covers the whole viewport.
  const std::vector<uint32_t> vs_words = cindral::CompileGlsl(0, R"(#version 450
void main() {
  vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
})",
                                                              "test vs");
  const std::vector<uint32_t> ps_words = cindral::CompileGlsl(1, R"(#version 450
layout(push_constant) uniform Fill { vec4 color; };
layout(location = 0) out vec4 o_color;
void main() { o_color = color; })",
                                                              "test ps");
  auto vs = cindral::CreateSpirvShader(*device_, gfx::SHADER_TYPE_VERTEX, vs_words, "vs");
  auto ps = cindral::CreateSpirvShader(*device_, gfx::SHADER_TYPE_PIXEL, ps_words, "ps");
  // The values are chosen so that averaging before the range step would give a different answer:
  // red 40 is clamped to 31.875 first, making the mean 11.96875 instead of 14, and green -1 is
  // raised to 0, making it 2.25 instead of 2.
  const Rgba samples[4] = {
      {{40, 1, 2, 0.9f}}, {{2, -1, 4, 0.1f}}, {{6, 3, 8, 0.5f}}, {{8, 5, 10, 0.2f}}};
  gfx::TextureView* rtv = Rtv(*source);
  for (int s = 0; s < 4; ++s) {
    gfx::GraphicsPipelineDesc desc;
    desc.name = "fill sample";
    desc.vertex_shader = vs.get();
    desc.pixel_shader = ps.get();
    desc.num_render_targets = 1;
    desc.rtv_formats[0] = TextureFormat::RGBA32_FLOAT;
    desc.sample_count = 4;
    // Only sample s is written by this draw, so four draws with four colours leave a different
    // value in each sample. The mask is part of the pipeline, hence one pipeline per sample.
    desc.sample_mask = 1u << s;
    desc.cull_mode = gfx::CullMode::None;
    desc.depth_enable = false;
    // 16 bytes at offset 0, matching the single vec4 in the fragment shader's push constant block
    // and the SetInlineConstants call below.
    desc.inline_constants.push_back({VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16});
    auto pipeline = device_->CreateGraphicsPipeline(desc);
    ASSERT_TRUE(pipeline);
    Ctx().SetRenderTargets({&rtv, 1}, nullptr);
    Ctx().SetViewport({0, 0, 2, 2, 0, 1});
    Ctx().SetPipeline(*pipeline);
    auto binding = pipeline->CreateResourceBinding();
    Ctx().CommitResources(*binding);
    Ctx().SetInlineConstants(gfx::SHADER_TYPE_PIXEL, 0, 16, samples[s].v);
    Ctx().Draw(3);
    Ctx().Flush();
    // The pipeline and its binding go out of scope at the end of this iteration, so the GPU has to
    // finish the draw first.
    device_->IdleGPU();
  }
  // -1 asks for the average of all samples; 2 asks for that one sample, expected as (6, 3, 8,
  // 2/3).
  for (int sample : {-1, 2}) {
    auto target = ColorTarget(2, 2);
    BlitParams params;
    params.samples = 4;
    params.sample = sample;
    params.float10_source = 1;
    const BlitRect rect{0, 0, 2, 2};
    blitter_.Blit(Ctx(), Srv(*source), BlitKind::kColorMsaa, {0, 0, 2, 2}, Rtv(*target), rect,
                  params);
    Rgba want{};
    if (sample < 0) {
      for (const Rgba& s : samples) {
        // The range step is applied per sample and the mean is taken afterwards, so the averaged
        // alpha, here 0.5, need not be one of the four levels.
        const Rgba g = GuestRange(s, true);
        for (int c = 0; c < 4; ++c)
          want.v[c] += g.v[c] / 4;
      }
    } else {
      want = GuestRange(samples[sample], true);
    }
    ExpectPixels(
        ReadRgba(*target), 2, rect, [&](int, int) { return want; }, 1e-5f, -7.0f);
  }
}

// Depth values per pixel: written with kDepthToDepth from an R32_FLOAT texture.
std::vector<float> DepthPattern(uint32_t w, uint32_t h) {
  std::vector<float> d(w * h);
  for (uint32_t i = 0; i < d.size(); ++i)
    d[i] = static_cast<float>((i * 37) % 101) / 100.0f;
  return d;
}

TEST_F(BlitterTest, DepthKindsCopyAndScaleTheRedChannel) {
  const auto depth = DepthPattern(4, 4);
  auto words = Texture(TextureFormat::R32_FLOAT, 4, 4, gfx::BIND_SHADER_RESOURCE, depth.data());
  auto depth_target = Texture(TextureFormat::D32_FLOAT_S8X24_UINT, 8, 8,
                              gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE);
  Ctx().ClearDepthStencil(*Dsv(*depth_target), gfx::CLEAR_DEPTH | gfx::CLEAR_STENCIL, 1.0f, 0);
  // kDepthToDepth scales 4x4 into 8x8: each target pixel takes floor(uv * 4).
  blitter_.Blit(Ctx(), Srv(*words), BlitKind::kDepthToDepth, {0, 0, 4, 4}, Dsv(*depth_target),
                {0, 0, 8, 8}, {});
  // The later steps compare with this readback, so they test their own copy and not the first pass
  // again.
  const std::vector<float> written = ReadFloats(*depth_target);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(written[y * 8 + x], depth[(y / 2) * 4 + x / 2]);
  }
  // kDepth one to one, kDepthScaled back down to 4x4.
  auto copy = ColorTarget(8, 8);
  blitter_.Blit(Ctx(), Srv(*depth_target), BlitKind::kDepth, {0, 0, 8, 8}, Rtv(*copy), {0, 0, 8, 8},
                {});
  ExpectPixels(
      ReadRgba(*copy), 8, {0, 0, 8, 8},
      [&](int x, int y) {
        // Depth is expected in all four channels, not only in red, and exactly, since the target
        // holds full floats.
        const float d = written[y * 8 + x];
        return Rgba{{d, d, d, d}};
      },
      0.0f, 0.0f);
  auto scaled = ColorTarget(4, 4);
  blitter_.Blit(Ctx(), Srv(*depth_target), BlitKind::kDepthScaled, {0, 0, 8, 8}, Rtv(*scaled),
                {0, 0, 4, 4}, {});
  ExpectPixels(
      ReadRgba(*scaled), 4, {0, 0, 4, 4},
      [&](int x, int y) {
        // The centre of target pixel x falls at (x + 0.5) * 2 = 2x + 1, so pixel 0 takes texel 1.
        // The upscaled image consists of equal 2 x 2 blocks, which makes the result the original 4
        // x 4 pattern again.
        const float d = written[(y * 2 + 1) * 8 + x * 2 + 1];
        return Rgba{{d, d, d, d}};
      },
      0.0f, 0.0f);
}

TEST_F(BlitterTest, MultisampledDepthReadsOneSample) {
  auto depth = Texture(TextureFormat::D32_FLOAT, 2, 2,
                       gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE, nullptr, 4);
  // The clear gives all samples the same depth, so the result does not depend on which one is
  // read. 0.625 is exact in binary, which allows a tolerance of 0.
  Ctx().ClearDepthStencil(*Dsv(*depth), gfx::CLEAR_DEPTH, 0.625f, 0);
  auto target = ColorTarget(2, 2);
  BlitParams params;
  params.samples = 4;
  blitter_.Blit(Ctx(), Srv(*depth), BlitKind::kDepthMsaa, {0, 0, 2, 2}, Rtv(*target), {0, 0, 2, 2},
                params);
  ExpectPixels(
      ReadRgba(*target), 2, {0, 0, 2, 2},
      [](int, int) {
        return Rgba{{0.625f, 0.625f, 0.625f, 0.625f}};
      },
      0.0f, 0.0f);
}

TEST_F(BlitterTest, DepthStencilPacksIntoColourBytesAndBack) {
  // 160 pixels are two 80-pixel tiles, needed for the half swap on the way back. The 320 values
  // include both ends of the range, 0 and 1.
  const auto depth = DepthPattern(160, 2);
  auto words = Texture(TextureFormat::R32_FLOAT, 160, 2, gfx::BIND_SHADER_RESOURCE, depth.data());
  for (TextureFormat format :
       {TextureFormat::D24_UNORM_S8_UINT, TextureFormat::D32_FLOAT_S8X24_UINT}) {
    // Vulkan does not require support for the D24 format, so it is left out on devices that lack
    // it.
    if (!(device_->GetFormatSupport(format).bind_flags & gfx::BIND_DEPTH_STENCIL)) continue;
    for (uint8_t float24 : {0, 1}) {
      SCOPED_TRACE(testing::Message()
                   << gfx::GetFormatInfo(format).name << " float24 " << int(float24));
      auto ds = Texture(format, 160, 2, gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE);
      // The stencil value is set here and must survive the depth pass that follows; the packed red
      // byte checks it later.
      Ctx().ClearDepthStencil(*Dsv(*ds), gfx::CLEAR_DEPTH | gfx::CLEAR_STENCIL, 0.0f, 0xA7);
      blitter_.Blit(Ctx(), Srv(*words), BlitKind::kDepthToDepth, {0, 0, 160, 2}, Dsv(*ds),
                    {0, 0, 160, 2}, {});
      // The expected words are built from the depth the texture really holds and not from the
      // input, because a D24 texture has already rounded it to 24 bits.
      const std::vector<uint8_t> raw = Ctx().ReadTexture(*ds, 0, 0);
      std::vector<float> stored(160 * 2);
      for (size_t i = 0; i < stored.size(); ++i) {
        uint32_t u;
        std::memcpy(&u, raw.data() + i * 4, 4);
        stored[i] = format == TextureFormat::D24_UNORM_S8_UINT
                        ? static_cast<float>(u & 0xFFFFFF) / 16777215.0f
                        : std::bit_cast<float>(u);
      }
      // Stencil is sampled through its own view with its own format, since the default shader view
      // in use here supplies the depth. The view must stay alive until the blit, as the parameters
      // hold only a raw pointer.
      gfx::TextureViewDesc stencil_desc;
      stencil_desc.format = format == TextureFormat::D24_UNORM_S8_UINT
                                ? TextureFormat::X24_TYPELESS_G8_UINT
                                : TextureFormat::X32_TYPELESS_G8X24_UINT;
      auto stencil_view = ds->CreateView(stencil_desc);
      ASSERT_TRUE(stencil_view);
      auto packed = Texture(TextureFormat::RGBA8_UNORM, 160, 2,
                            gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE);
      BlitParams params;
      params.stencil = stencil_view.get();
      params.float24_depth = float24;
      blitter_.Blit(Ctx(), Srv(*ds), BlitKind::kDepthStencilPacked, {0, 0, 160, 2}, Rtv(*packed),
                    {0, 0, 160, 2}, params);
      const std::vector<uint8_t> bytes = Ctx().ReadTexture(*packed, 0, 0);
      std::vector<uint32_t> d24(stored.size());
      for (size_t i = 0; i < stored.size(); ++i) {
        // The integer form needs double: for depth 1.0 the sum is 16777215.5, which truncates to
        // 0xFFFFFF, whereas a float would round it up to 2^24 and overflow the 24 bits. With
        // float24 set, the same depth becomes 0xF00000.
        d24[i] =
            float24
                ? cindral::Float24FromFloat(stored[i])
                : static_cast<uint32_t>(std::clamp(double{stored[i]}, 0.0, 1.0) * 16777215.0 + 0.5);
        ASSERT_EQ(bytes[i * 4 + 0], 0xA7) << i;
        // Red carries the stencil; green, blue and alpha carry the depth from its lowest byte to
        // its highest.
        const uint32_t packed_word =
            bytes[i * 4 + 1] | (bytes[i * 4 + 2] << 8) | (bytes[i * 4 + 3] << 16);
        // The shader's float products near 2^24 round (one unit), and a D24
        // depth reaches it as a float already rounded (one more).
        const uint32_t slack = format == TextureFormat::D24_UNORM_S8_UINT ? 2 : float24 ? 0 : 1;
        // The values are unsigned, so the smaller is subtracted from the larger to keep the
        // difference from wrapping.
        ASSERT_LE(packed_word > d24[i] ? packed_word - d24[i] : d24[i] - packed_word, slack) << i;
        // From here on the word actually stored is the reference, so the rounding allowed above is
        // not counted again on the way back.
        d24[i] = packed_word;
      }
      // Back into depth with the 80-pixel tile halves swapped (tile scale 1):
      // target x takes the packed word at the other half of its tile.
      auto back = Texture(TextureFormat::D32_FLOAT_S8X24_UINT, 160, 2,
                          gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE);
      // Resetting drops the stencil view and puts the other parameters back to their defaults
      // before the opposite direction.
      params = {};
      params.float24_depth = float24;
      blitter_.Blit(Ctx(), Srv(*packed), BlitKind::kPackedToDepth, {0, 0, 160, 2}, Dsv(*back),
                    {0, 0, 160, 2}, params);
      const std::vector<float> unpacked = ReadFloats(*back);
      for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 160; ++x) {
          const int tile = x / 80 * 80;
          // Within a tile the source is 40 pixels further on, wrapping at 80: x = 0 reads 40, x =
          // 40 reads 0, and x = 95 in the second tile reads 80 + 55 = 135.
          const int from = tile + (x - tile + 40) % 80;
          const uint32_t word = d24[y * 160 + from];
          const float want = float24 ? cindral::FloatFromFloat24(word) : word / 16777215.0f;
          ASSERT_NEAR(unpacked[y * 160 + x], want, 1e-7f) << x << "," << y;
        }
      }
    }
  }
}

TEST_F(BlitterTest, PackedToDepthTileScaleTwoTakesPixel80ForPixel0) {
  // Apart from pixel 80 every word is zero, so a read from a wrong pixel gives depth 0 instead of
  // about 0.3367.
  std::vector<uint8_t> bytes(160 * 4, 0);
  bytes[80 * 4 + 1] = 0x12;  // g, b, a: the word 0x563412
  bytes[80 * 4 + 2] = 0x34;
  bytes[80 * 4 + 3] = 0x56;
  auto packed =
      Texture(TextureFormat::RGBA8_UNORM, 160, 1, gfx::BIND_SHADER_RESOURCE, bytes.data());
  auto depth = Texture(TextureFormat::D32_FLOAT, 160, 1,
                       gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE);
  BlitParams params;
  // With scale 2 the swapped halves are 80 pixels wide instead of 40, so target pixel 0 reads
  // pixel 80.
  params.tile_scale = 2.0f;
  blitter_.Blit(Ctx(), Srv(*packed), BlitKind::kPackedToDepth, {0, 0, 160, 1}, Dsv(*depth),
                {0, 0, 160, 1}, params);
  EXPECT_NEAR(ReadFloats(*depth)[0], 0x563412 / 16777215.0f, 1e-7f);
}

TEST_F(BlitterTest, GammaRampTableAndPiecewiseForms) {
  // Row 0: the table, 10 bits per channel (r at 20, g at 10, b at 0).
  // Rows 1-3: piecewise segments, base in the low 16 bits, slope above.
  std::vector<uint32_t> ramp(256 * 4);
  for (uint32_t i = 0; i < 256; ++i) {
    // The three channels follow different curves, red falling, green rising and blue wrapping at
    // 1024, so a wrong shift or a swapped channel changes the result.
    const uint32_t r = 1023 - i * 4, g = i * 4, b = (i * 7) % 1024;
    ramp[i] = (r << 20) | (g << 10) | b;
  }
  // Each channel has its own row with 128 segments; the rest of the row stays zero. The largest
  // base is 127 * 500 + 2 = 63502, which fits the low 16 bits and leaves the slope untouched.
  for (uint32_t c = 0; c < 3; ++c) {
    for (uint32_t i = 0; i < 128; ++i)
      ramp[(1 + c) * 256 + i] = ((100 + c * 50) << 16) | (i * 500 + c);
  }
  auto ramp_tex = Texture(TextureFormat::R32_UINT, 256, 4, gfx::BIND_SHADER_RESOURCE, ramp.data());
  // The third texel goes below 0 and above 1 to check that input is clamped before it becomes an
  // index. The alphas differ because the pass is expected to ignore them and write 1.
  const Rgba texels[4] = {{{0.0f, 0.5f, 1.0f, 0.3f}},
                          {{1.0f, 0.25f, 0.75f, 0.0f}},
                          {{-2.0f, 3.0f, 0.1f, 1.0f}},
                          {{0.9f, 0.01f, 0.6f, 0.5f}}};
  auto source = Texture(TextureFormat::RGBA32_FLOAT, 4, 1, gfx::BIND_SHADER_RESOURCE, texels);
  for (uint8_t form : {0, 1}) {
    auto target = ColorTarget(4, 1);
    BlitParams params;
    params.ramp = Srv(*ramp_tex);
    params.ramp_form = form;
    blitter_.Blit(Ctx(), Srv(*source), BlitKind::kGamma, {0, 0, 4, 1}, Rtv(*target), {0, 0, 4, 1},
                  params);
    ExpectPixels(
        ReadRgba(*target), 4, {0, 0, 4, 1},
        [&](int x, int) {
          Rgba out{{0, 0, 0, 1.0f}};
          for (int c = 0; c < 3; ++c) {
            const float v = std::clamp(texels[x].v[c], 0.0f, 1.0f);
            if (form == 0) {
              // Rounds to the nearest of 256 entries: 0.5 gives 128, whose green is 512 / 1023.
              const uint32_t entry = ramp[static_cast<int>(v * 255 + 0.5f)];
              out.v[c] = ((entry >> (20 - 10 * c)) & 1023) / 1023.0f;
            } else {
              // The input becomes a 10-bit number: the upper seven bits pick the segment, the
              // lower three the position in it. Blue 0.75 gives 767, segment 95 and position 7, so
              // the sum is 47502 + 7 * 200 / 8 = 47677 and the output about 0.7282. The largest
              // input, 1023, lands in the last segment, 127.
              const uint32_t n = static_cast<uint32_t>(v * 1023 + 0.5f);
              const uint32_t entry = ramp[(1 + c) * 256 + (n >> 3)];
              out.v[c] = std::clamp(
                  ((entry & 0xFFFF) + (n & 7) * (entry >> 16) * 0.125f) * 1.52737048e-05f, 0.0f,
                  1.0f);
            }
          }
          return out;
        },
        1e-5f, -7.0f);
  }
}

TEST_F(BlitterTest, FillsCoverOnlyTheRectangle) {
  auto target = ColorTarget(6, 4, 0.0f);
  // These values are exact in floating point, so the fill is compared without tolerance.
  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  const BlitRect rect{2, 1, 3, 2};
  blitter_.Clear(Ctx(), Rtv(*target), rect, colour);
  ExpectPixels(
      ReadRgba(*target), 6, rect,
      [&](int, int) {
        return Rgba{{0.25f, 0.5f, 0.75f, 1.0f}};
      },
      0.0f, 0.0f);

  auto ds = Texture(TextureFormat::D32_FLOAT_S8X24_UINT, 6, 4,
                    gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE);
  Ctx().ClearDepthStencil(*Dsv(*ds), gfx::CLEAR_DEPTH | gfx::CLEAR_STENCIL, 1.0f, 3);
  // One call writes only depth and the next only stencil, in separate places, so the loop below
  // can tell that each leaves the other aspect alone. The 0 and 0.0f passed for the disabled
  // aspects must not appear in the texture.
  blitter_.ClearDepthStencil(Ctx(), Dsv(*ds), rect, true, 0.5f, false, 0);
  blitter_.ClearDepthStencil(Ctx(), Dsv(*ds), {0, 0, 1, 1}, false, 0.0f, true, 9);
  const std::vector<float> depth = ReadFloats(*ds);
  // The last argument selects the stencil aspect, which comes back as one byte per pixel.
  const std::vector<uint8_t> stencil = Ctx().ReadTexture(*ds, 0, 0, true);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(depth[y * 6 + x], inside ? 0.5f : 1.0f) << x << "," << y;
      EXPECT_EQ(stencil[y * 6 + x], (x == 0 && y == 0) ? 9 : 3) << x << "," << y;
    }
  }
  // Stencil only on a format without stencil does nothing, and makes no pipeline.
  auto depth_only =
      Texture(TextureFormat::D32_FLOAT, 2, 2, gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE);
  const size_t pipelines = blitter_.PipelineCount();
  blitter_.ClearDepthStencil(Ctx(), Dsv(*depth_only), {0, 0, 2, 2}, false, 0.0f, true, 1);
  EXPECT_EQ(blitter_.PipelineCount(), pipelines);
}

TEST_F(BlitterTest, EmptyRectanglesAndFailedPipelines) {
  auto source = Texture(TextureFormat::RGBA8_UNORM, 2, 2, gfx::BIND_SHADER_RESOURCE);
  auto target = ColorTarget(2, 2);
  // Two blits that must be dropped before a pipeline is looked up: one has a rectangle of width 0,
  // the other asks for gamma without setting a ramp. The unchanged count shows that neither built
  // one.
  const size_t before = blitter_.PipelineCount();
  blitter_.Blit(Ctx(), Srv(*source), BlitKind::kColor, {0, 0, 2, 2}, Rtv(*target), {0, 0, 0, 2},
                {});
  blitter_.Blit(Ctx(), Srv(*source), BlitKind::kGamma, {0, 0, 2, 2}, Rtv(*target), {0, 0, 2, 2},
                {});
  EXPECT_EQ(blitter_.PipelineCount(), before);

  duv::ScopedLogCapture capture;
  // BC1 is block-compressed and cannot be a render target, so no pipeline can be made. Both
  // requests return null but only one error is logged, so a blit repeated every frame does not
  // flood the log.
  EXPECT_EQ(blitter_.GetPipeline(BlitKind::kColor, TextureFormat::BC1_UNORM, 0), nullptr);
  EXPECT_EQ(blitter_.GetPipeline(BlitKind::kColor, TextureFormat::BC1_UNORM, 0), nullptr);
  const auto errors = capture.Texts("core", spdlog::level::err);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "[cindral] blit: no pipeline for source 0 and target format 71");
}

}  // namespace

namespace {

// The same passes on a device drawing with render pass objects.
TEST(BlitterRenderPasses, PassesDrawWithoutDynamicRendering) {
  // Declared before the device, so it is destroyed after it: the device is given a pointer to this
  // log and may still report messages while shutting down.
  gfx_test::MessageLog log;
  gfx::DeviceCreateInfo info = gfx_test::TestCreateInfo(&log);
  // The feature is fixed when a device is created, which is why this test makes its own device
  // instead of using the fixture.
  info.features.dynamic_rendering = gfx::FeatureState::Disabled;
  std::string why;
  auto device = gfx::Device::Create(info, &why);
  if (!device) GTEST_FAIL() << "no Vulkan device: " << why;
  ASSERT_TRUE(test_support::ValidationActiveWhereAsked(device->PhysicalDevice()));
  EXPECT_FALSE(device->Features().dynamic_rendering);
  {
    // The inner scope destroys the blitter and the textures before the validation errors are
    // counted, so errors raised by their destruction count too.
    cindral::Blitter blitter;
    ASSERT_TRUE(blitter.Initialize(*device));
    gfx::Context& ctx = device->ImmediateContext();
    gfx::TextureDesc desc;
    desc.width = 4;
    desc.height = 4;
    desc.format = TextureFormat::RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
    auto colour = device->CreateTexture(desc);
    desc.format = TextureFormat::D32_FLOAT_S8X24_UINT;
    desc.bind_flags = gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE;
    auto depth = device->CreateTexture(desc);
    ASSERT_TRUE(colour && depth);
    const float black[4] = {0, 0, 0, 0}, green[4] = {0, 1, 0, 1};
    ctx.ClearRenderTarget(*colour->GetDefaultView(gfx::ViewType::RenderTarget), black);
    blitter.Clear(ctx, colour->GetDefaultView(gfx::ViewType::RenderTarget), {1, 1, 2, 2}, green);
    ctx.ClearDepthStencil(*depth->GetDefaultView(gfx::ViewType::DepthStencil),
                          gfx::CLEAR_DEPTH | gfx::CLEAR_STENCIL, 1.0f, 0);
    // Unlike the fixture test, this clears depth and stencil together in one call, over the left
    // two columns.
    blitter.ClearDepthStencil(ctx, depth->GetDefaultView(gfx::ViewType::DepthStencil), {0, 0, 2, 4},
                              true, 0.25f, true, 7);
    const std::vector<uint8_t> pixels = ctx.ReadTexture(*colour, 0, 0);
    const std::vector<uint8_t> depth_bytes = ctx.ReadTexture(*depth, 0, 0);
    const std::vector<uint8_t> stencil = ctx.ReadTexture(*depth, 0, 0, true);
    ASSERT_EQ(pixels.size(), 64u);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
        // Only the green byte is compared, the colour channel in which the fill differs from the
        // black clear.
        EXPECT_EQ(pixels[(y * 4 + x) * 4 + 1], inside ? 255 : 0) << x << "," << y;
        float d;
        std::memcpy(&d, &depth_bytes[(y * 4 + x) * 4], 4);
        EXPECT_EQ(d, x < 2 ? 0.25f : 1.0f) << x << "," << y;
        EXPECT_EQ(stencil[y * 4 + x], x < 2 ? 7 : 0) << x << "," << y;
      }
    }
    // Waits for the GPU before the blitter and the textures go out of scope.
    device->IdleGPU();
  }
  EXPECT_EQ(device->ValidationErrorCount(), 0u);
  // The mutex guards the list against messages arriving from another thread while it is read.
  std::lock_guard lock(log.mutex);
  for (const std::string& e : log.errors)
    ADD_FAILURE() << e;
}

}  // namespace

namespace {

TEST_F(BlitterTest, PreparedPipelinesAreCompiledOnTheCompileThreadsAndReadyWhenItReturns) {
  // The check for asynchronous pipelines below only makes sense on a device that has compile
  // threads.
  ASSERT_GT(device_->CompileThreadCount(), 0u);
  // The keys share a format or a kind in pairs, so a count of 3 shows that both belong to a
  // pipeline's identity.
  const std::pair<BlitKind, TextureFormat> keys[] = {
      {BlitKind::kColor, TextureFormat::RGBA8_UNORM},
      {BlitKind::kFilteredCopy, TextureFormat::RGBA8_UNORM},
      {BlitKind::kColor, TextureFormat::RGBA16_FLOAT},
  };
  blitter_.Prepare(keys);
  EXPECT_EQ(blitter_.PipelineCount(), 3u);
  for (const auto& [kind, format] : keys) {
    cindral::Blitter::PipelineEntry* entry = blitter_.GetPipeline(kind, format, 0);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->pipeline, nullptr);
    EXPECT_TRUE(entry->pipeline->Asynchronous());
    // Nothing waits between Prepare and this check, so Prepare itself must not return until the
    // compile threads are done.
    EXPECT_EQ(entry->pipeline->Status(), gfx::PipelineStatus::Ready);
  }
  // Prepared again: nothing new.
  blitter_.Prepare(keys);
  // This count also covers the GetPipeline calls in the loop: they found the prepared entries and
  // added none.
  EXPECT_EQ(blitter_.PipelineCount(), 3u);
}

}  // namespace
