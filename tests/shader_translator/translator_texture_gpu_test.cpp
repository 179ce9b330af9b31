// Texture fetches sampling real images on the test device: 1D, 2D, 3D,
// stacked and cube textures with point and linear filtering, offsets,
// unnormalized coordinates, each level-of-detail mode, the layer filter of
// stacked textures, the sign codes, the swizzle emulation, the exponent
// adjustment and getCompTexLOD.  The images are bound as the translation's
// published binding lists say; every expected value is the texel, or the
// filtered value, worked out by hand from the guest's sampling rules.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "gpu_harness.h"
#include "microcode_assembler.h"
#include "translator_test_util.h"

namespace duv::graphics {
namespace {

using namespace ucode_asm;
using Translator = SpirvShaderTranslator;
using Vec4 = std::array<float, 4>;

// The offset every fetch adds, in texels.
constexpr float kBias = 0.00146484375f;
constexpr uint32_t kIdentitySwizzle = 0 | 1 << 3 | 2 << 6 | 3 << 9;

// position = c[a0] with a0 = r0.x; interpolator 0 = the position.
std::vector<uint32_t> VertexProgram() {
  AluSource relative = C(0);
  relative.relative = true;
  Program program;
  program.ExecEnd({Alu({.vector_opcode = 29,
                        .vector_dest = 1,
                        .vector_mask = 0,
                        .sources = {R(0, "xxxx"), R(0, "xxxx"), R(0)}}),
                   Alu({.vector_dest = 62,
                        .vector_mask = 0xF,
                        .is_export = true,
                        .constant_relative_a0 = true,
                        .sources = {relative, relative, R(0)}}),
                   Alu({.vector_dest = 0,
                        .vector_mask = 0xF,
                        .is_export = true,
                        .constant_relative_a0 = true,
                        .sources = {relative, relative, R(0)}})});
  return program.Build();
}

// r1 = c0 (the coordinates), r3 = c1 and r4 = c2 (state values); the state
// instructions; r2 = the fetch; colour 0 = r2.  With a second fetch, r5 =
// that fetch (in the same exec) and colour 0 = r2 + r5.
std::vector<uint32_t> PixelProgram(const std::vector<TextureFetchFields>& state,
                                   TextureFetchFields fetch,
                                   std::optional<TextureFetchFields> second = std::nullopt) {
  Program program;
  auto copy = [](uint32_t dest, uint32_t constant) {
    return Alu({.vector_opcode = kAluVectorMax,
                .vector_dest = dest,
                .vector_mask = 0xF,
                .sources = {C(constant), C(constant), R(0)}});
  };
  program.Exec({copy(1, 0), copy(3, 1), copy(4, 2)});
  if (!state.empty()) {
    std::vector<Instruction> group;
    for (const TextureFetchFields& f : state)
      group.push_back(TextureFetch(f));
    program.Exec(group);
  }
  fetch.result_register = 2;
  if (second) {
    second->result_register = 5;
    program.Exec({TextureFetch(fetch), TextureFetch(*second)});
    program.ExecEnd({Alu({.vector_opcode = 0,  // add
                          .vector_dest = 0,
                          .vector_mask = 0xF,
                          .is_export = true,
                          .sources = {R(2), R(5), R(0)}})});
    return program.Build();
  }
  program.Exec({TextureFetch(fetch)});
  program.ExecEnd({Alu(
      {.vector_dest = 0, .vector_mask = 0xF, .is_export = true, .sources = {R(2), R(2), R(0)}})});
  return program.Build();
}

// A guest texture's host image: RGBA32F texels (both views the same), or
// RGBA8 bytes seen as UNORM by the unsigned view and SNORM by the signed one.
struct Image {
  VkImageViewType view_type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
  uint32_t width = 1, height = 1, depth = 1, levels = 1;
  std::vector<float> floats;
  std::vector<uint8_t> bytes;
};

struct SamplingCase {
  std::string name{};
  TextureFetchFields fetch{};
  Vec4 coordinates{};  // c0
  std::array<uint32_t, 6> constant{};
  Vec4 expected{};
  float tolerance = 1e-6f;
  std::vector<TextureFetchFields> state{};  // run before the fetch, on r3 and r4
  Vec4 state_h{}, state_v{};                // c1 and c2
  uint32_t signs = 0;                       // sign codes, x in bits 0-1
  uint32_t swizzle = kIdentitySwizzle;
  bool host_swizzle = false;
  // The translator's resolution scale of x, and whether fetch constant 0 is
  // a copy at that scale.
  float scale_x = 1.0f;
  bool resolution_scaled = false;
  // The sampler settings the fetch constant gives (filter code 3).
  VkFilter keep_filter = VK_FILTER_NEAREST;
  VkSamplerMipmapMode keep_mip = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // A second fetch from another fetch constant (unsigned, not swizzled)
  // with its words: the expected value is then the sum of both.
  std::optional<TextureFetchFields> second{};
  std::array<uint32_t, 6> second_constant{};
};

// Word 2 of a fetch constant: 2D and cube sizes, stacked layers, 3D sizes.
uint32_t Size2D(uint32_t width, uint32_t height, uint32_t layers = 1) {
  return (width - 1) | (height - 1) << 13 | (layers - 1) << 26;
}
uint32_t Size3D(uint32_t width, uint32_t height, uint32_t depth) {
  return (width - 1) | (height - 1) << 11 | (depth - 1) << 22;
}
// Word 4: the LOD bias in 1/32 (bits 12-21) and the volume filters.
uint32_t Word4(int32_t bias_32nds, bool vol_mag_linear = false, bool vol_min_linear = false) {
  return (uint32_t(bias_32nds) & 0x3FF) << 12 | uint32_t(vol_mag_linear) |
         uint32_t(vol_min_linear) << 1;
}
// Word 5: the dimension in bits 9-10.
uint32_t Word5(TextureDimension dimension) {
  return uint32_t(dimension) << 9;
}
// Word 3: the exponent adjustment.
uint32_t Word3(int32_t exp_adjust) {
  return (uint32_t(exp_adjust) & 63) << 13;
}

class TextureSamplingOnDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    harness_ = test::GpuHarness::Create(&error).release();
    if (!harness_) setup_error_ = error;
  }
  static void TearDownTestSuite() {
    delete harness_;
    harness_ = nullptr;
  }

  // A view of `image` as a binding word asks for it.
  static test::TestTexture View(const Image& image, bool is_signed) {
    test::TestTexture t;
    t.view_type = image.view_type;
    t.width = image.width;
    t.height = image.height;
    t.depth = image.depth;
    t.levels = image.levels;
    if (!image.floats.empty()) {
      t.format = VK_FORMAT_R32G32B32A32_SFLOAT;
      t.texels.resize(image.floats.size() * 4);
      std::memcpy(t.texels.data(), image.floats.data(), t.texels.size());
    } else {
      t.format = is_signed ? VK_FORMAT_R8G8B8A8_SNORM : VK_FORMAT_R8G8B8A8_UNORM;
      t.texels = image.bytes;
    }
    return t;
  }
  static Image Dummy(VkImageViewType type) {
    Image image;
    image.view_type = type;
    if (type == VK_IMAGE_VIEW_TYPE_CUBE) image.depth = 6;
    image.floats.assign(image.depth * 4, -5.0f);
    return image;
  }

  // The 2D (array), 3D and cube images of the case; missing ones are bound
  // as dummies of -5.
  Image array_, volume_, cube_;

  void Run(const SamplingCase& c) {
    ASSERT_NE(harness_, nullptr) << setup_error_;
    size_t messages_before = harness_->messages().size();
    Translator::Features features(false);
    features.spirv_version_word = 0x00010500;
    features.storage_buffer_range_limit = 0xFFFFFFFF;
    features.host_32bit_indices = true;
    features.host_texture_swizzle = c.host_swizzle;
    Translator translator(features);
    translator.target_scale_float_x = c.scale_x;
    auto vertex = test::AnalyzedShader(ShaderType::kVertex, VertexProgram());
    auto pixel = test::AnalyzedShader(ShaderType::kPixel, PixelProgram(c.state, c.fetch, c.second));
    test::TranslationResult vs = test::Translate(
        translator, *vertex,
        translator.DefaultVertexShaderModification(vertex->register_count(), 0) | 1);
    test::TranslationResult ps = test::Translate(
        translator, *pixel, translator.DefaultPixelShaderModification(pixel->register_count()) | 1);
    ASSERT_TRUE(vs.valid && ps.valid) << c.name;
    ASSERT_EQ(test::ValidateSpirv(ps.words, 0x00010500), "") << c.name;
    std::string error;
    ASSERT_TRUE(harness_->MakePipeline(vs.words, ps.words, &error)) << c.name << ": " << error;

    test::DrawConstants constants;
    constants.system.assign(544, 0);
    auto put = [&](uint32_t offset, uint32_t value) {
      std::memcpy(constants.system.data() + offset, &value, 4);
    };
    put(0, 1u << 10 | 7u << 16);  // w as given; the alpha test always passes
    put(12, 0xFFFFFFFF);
    put(500, 0xFFFFFF);
    for (uint32_t i = 0; i < 3; ++i)
      put(124 + 4 * i, std::bit_cast<uint32_t>(1.0f));
    for (uint32_t i = 0; i < 4; ++i)
      put(288 + 4 * i, std::bit_cast<uint32_t>(1.0f));
    // The fetch constant's sign codes (8 bits each, four to a word) and
    // swizzle (12 bits each, two to a word).
    const uint32_t n = c.fetch.fetch_constant;
    put(172, c.resolution_scaled ? 1u << n : 0);
    put(176 + 4 * (n / 4), (c.signs & 0xFF) << (8 * (n % 4)));
    put(208 + 4 * (n / 2), (c.swizzle & 0xFFF) << (12 * (n % 2)));
    constants.vertex_float.assign(256 * 4, 0.0f);
    const float positions[3][4] = {{-1, -1, 0, 1}, {3, -1, 0, 1}, {-1, 3, 0, 1}};
    for (uint32_t i = 0; i < 3; ++i)
      std::memcpy(&constants.vertex_float[i * 4], positions[i], 16);
    constants.pixel_float.assign(c.coordinates.begin(), c.coordinates.end());
    constants.pixel_float.insert(constants.pixel_float.end(), c.state_h.begin(), c.state_h.end());
    constants.pixel_float.insert(constants.pixel_float.end(), c.state_v.begin(), c.state_v.end());
    for (uint32_t i = 0; i < 6; ++i)
      constants.fetch[6 * n + i] = c.constant[i];
    if (c.second) {
      const uint32_t m = c.second->fetch_constant;
      uint32_t swizzle_word;
      std::memcpy(&swizzle_word, constants.system.data() + 208 + 4 * (m / 2), 4);
      put(208 + 4 * (m / 2), swizzle_word | kIdentitySwizzle << (12 * (m % 2)));
      for (uint32_t i = 0; i < 6; ++i)
        constants.fetch[6 * m + i] = c.second_constant[i];
    }

    // The bindings, as the shader publishes them.
    for (uint32_t word : pixel->texture_binding_words) {
      bool is_signed = (word >> 7) & 1;
      switch ((word >> 5) & 3) {
        case 2:
          constants.pixel_textures.textures.push_back(
              View(volume_.floats.empty() && volume_.bytes.empty() ? Dummy(VK_IMAGE_VIEW_TYPE_3D)
                                                                   : volume_,
                   is_signed));
          break;
        case 3:
          constants.pixel_textures.textures.push_back(View(
              cube_.floats.empty() && cube_.bytes.empty() ? Dummy(VK_IMAGE_VIEW_TYPE_CUBE) : cube_,
              is_signed));
          break;
        default:
          constants.pixel_textures.textures.push_back(View(
              array_.floats.empty() && array_.bytes.empty() ? Dummy(VK_IMAGE_VIEW_TYPE_2D_ARRAY)
                                                            : array_,
              is_signed));
          break;
      }
    }
    for (uint32_t word : pixel->sampler_binding_words) {
      auto filter = [&](uint32_t code) {
        return code == 3 ? c.keep_filter : code == 1 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
      };
      uint32_t mip = (word >> 9) & 3;
      constants.pixel_textures.samplers.push_back({filter((word >> 5) & 3), filter((word >> 7) & 3),
                                                   mip == 3   ? c.keep_mip
                                                   : mip == 1 ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                              : VK_SAMPLER_MIPMAP_MODE_NEAREST});
    }

    std::vector<Vec4> pixels;
    ASSERT_TRUE(harness_->Draw(constants, {-7, -7, -7, -7}, &pixels, &error))
        << c.name << ": " << error;
    for (const Vec4& p : pixels) {
      for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(p[i], c.expected[i], c.tolerance) << c.name << ", component "
                                                      << "xyzw"[i];
      }
      if (HasFailure()) break;
    }
    for (size_t i = messages_before; i < harness_->messages().size(); ++i)
      ADD_FAILURE() << c.name << ": " << harness_->messages()[i];
  }

  static test::GpuHarness* harness_;
  static std::string setup_error_;
};

test::GpuHarness* TextureSamplingOnDevice::harness_ = nullptr;
std::string TextureSamplingOnDevice::setup_error_;

TextureFetchFields Fetch(TextureDimension dimension, uint32_t filter = kTextureFilterPoint) {
  TextureFetchFields f;
  f.dimension = dimension;
  f.coordinate_register = 1;
  f.mag_filter = f.min_filter = filter;
  f.mip_filter = kTextureFilterPoint;
  return f;
}

// A 4 x 4 float texture whose texel (i, j) is (i, j, i + 4j, 1) / 16 (one
// layer, one level).
Image Grid4x4() {
  Image image;
  image.width = image.height = 4;
  for (uint32_t j = 0; j < 4; ++j) {
    for (uint32_t i = 0; i < 4; ++i) {
      image.floats.insert(image.floats.end(), {i / 16.0f, j / 16.0f, (i + 4 * j) / 16.0f, 1.0f});
    }
  }
  return image;
}
Vec4 GridTexel(uint32_t i, uint32_t j) {
  return {i / 16.0f, j / 16.0f, (i + 4 * j) / 16.0f, 1};
}

// Linear filtering of the grid between texel centres: the position in
// texels, less half a texel, gives the two texels and the weight.
Vec4 GridLinear(float u, float v) {
  float s = u - 0.5f, t = v - 0.5f;
  float i0 = std::floor(s), j0 = std::floor(t);
  float a = s - i0, b = t - j0;
  Vec4 r{};
  for (uint32_t k = 0; k < 4; ++k) {
    auto texel = [&](float i, float j) {
      return GridTexel(uint32_t(std::clamp(i, 0.0f, 3.0f)), uint32_t(std::clamp(j, 0.0f, 3.0f)))[k];
    };
    float top = texel(i0, j0) * (1 - a) + texel(i0 + 1, j0) * a;
    float bottom = texel(i0, j0 + 1) * (1 - a) + texel(i0 + 1, j0 + 1) * a;
    r[k] = top * (1 - b) + bottom * b;
  }
  return r;
}

TEST_F(TextureSamplingOnDevice, TwoDimensionalPointLinearAndOffsets) {
  array_ = Grid4x4();
  const std::array<uint32_t, 6> constant = {0, 0, Size2D(4, 4), 0, 0, Word5(TextureDimension::k2D)};
  // (0.375, 0.625) is texel (1.5 + 3/2048, 2.5 + 3/2048): texel (1, 2).
  Run({"point at a texel centre",
       Fetch(TextureDimension::k2D),
       {0.375f, 0.625f, 0, 0},
       constant,
       GridTexel(1, 2)});
  TextureFetchFields offset = Fetch(TextureDimension::k2D);
  offset.offset_x_halves = 2;   // +1 texel
  offset.offset_y_halves = -3;  // -1.5 texels
  Run({"offsets", offset, {0.375f, 0.625f, 0, 0}, constant, GridTexel(2, 1)});
  TextureFetchFields unnormalized = Fetch(TextureDimension::k2D);
  unnormalized.unnormalized_coordinates = true;
  Run({"unnormalized", unnormalized, {3.5f, 0.5f, 0, 0}, constant, GridTexel(3, 0)});
  // A copy at twice the resolution in x: the offset counts in guest texels,
  // half a host texel.  1.25 + 1 texels is texel 2; 1.25 + 0.5 texel 1.
  TextureFetchFields one_texel = Fetch(TextureDimension::k2D);
  one_texel.offset_x_halves = 2;
  SamplingCase scaled{"offset of a resolution-scaled copy",
                      one_texel,
                      {1.25f / 4, 0.625f, 0, 0},
                      constant,
                      GridTexel(1, 2)};
  scaled.scale_x = 2.0f;
  scaled.resolution_scaled = true;
  Run(scaled);
  scaled.name = "offset of a texture that is not a scaled copy";
  scaled.resolution_scaled = false;
  scaled.expected = GridTexel(2, 2);
  Run(scaled);
  // Linear: the position in texels is x × 4 + 3/2048 in each axis.
  Run({"linear",
       Fetch(TextureDimension::k2D, kTextureFilterLinear),
       {0.3f, 0.45f, 0, 0},
       constant,
       GridLinear(0.3f * 4 + kBias, 0.45f * 4 + kBias),
       1e-5f});
  // Filters left to the fetch constant (here linear).
  SamplingCase keep{"filters of the fetch constant",
                    Fetch(TextureDimension::k2D, 3),
                    {0.3f, 0.45f, 0, 0},
                    constant,
                    GridLinear(0.3f * 4 + kBias, 0.45f * 4 + kBias),
                    1e-5f};
  keep.keep_filter = VK_FILTER_LINEAR;
  Run(keep);
  // 1D: layer 0 of the array, y = 0.
  Image row;
  row.width = 4;
  for (uint32_t i = 0; i < 4; ++i)
    row.floats.insert(row.floats.end(), {float(i), 10.0f + i, 0, 1});
  array_ = row;
  Run({"1D",
       Fetch(TextureDimension::k1D),
       {0.6f, 0.9f, 0.9f, 0},
       {0, 0, 3, 0, 0, 0},
       {2, 12, 0, 1}});
  TextureFetchFields unnormalized_1d = Fetch(TextureDimension::k1D, kTextureFilterLinear);
  unnormalized_1d.unnormalized_coordinates = true;
  // (x + 3/2048) / 4 then linear: 2.25 + 3/2048 texels less half a texel,
  // texels 1 and 2 at weight 0.75 + 3/2048.
  float w = 0.75f + kBias;
  Run({"1D unnormalized linear",
       unnormalized_1d,
       {2.25f, 0, 0, 0},
       {0, 0, 3, 0, 0, 0},
       {1 + w, 11 + w, 0, 1},
       1e-5f});
}

// Fetches of one kind share the code that samples; each keeps its own fetch
// constant (sizes, exponent), offsets and used components.
TEST_F(TextureSamplingOnDevice, TwoFetchesOfOneKindFromTwoConstants) {
  array_ = Grid4x4();
  // Fetch constant 0, 4 x 4: (0.375, 0.625) one texel to the right is
  // (2.5 + 3/2048, 2.5 + 3/2048), texel (2, 2).
  TextureFetchFields first = Fetch(TextureDimension::k2D);
  first.offset_x_halves = 2;
  SamplingCase c{"two fetch constants",
                 first,
                 {0.375f, 0.625f, 0, 0},
                 {0, 0, Size2D(4, 4), 0, 0, Word5(TextureDimension::k2D)}};
  // Fetch constant 5 gives 2 x 2 (the image has 4 x 4 texels) and an
  // exponent of +1; one guest texel up is half the image: (1.5 + 3/1024,
  // 0.5 + 3/1024) host texels, texel (1, 0), doubled, w not fetched (1).
  TextureFetchFields second = Fetch(TextureDimension::k2D);
  second.fetch_constant = 5;
  second.offset_y_halves = -2;
  second.result_swizzle = "xyz1";
  c.second = second;
  c.second_constant = {0, 0, Size2D(2, 2), Word3(1), 0, Word5(TextureDimension::k2D)};
  Vec4 a = GridTexel(2, 2), b = GridTexel(1, 0);
  c.expected = {a[0] + 2 * b[0], a[1] + 2 * b[1], a[2] + 2 * b[2], a[3] + 1};
  Run(c);
}

// Three levels 4 x 4, 2 x 2 and 1 x 1 of one colour each: level L is
// (L, 10 + L, 0, 1).
Image Levels() {
  Image image;
  image.width = image.height = 4;
  image.levels = 3;
  for (uint32_t level = 0; level < 3; ++level) {
    uint32_t size = 4 >> level;
    for (uint32_t k = 0; k < size * size; ++k) {
      image.floats.insert(image.floats.end(), {float(level), 10.0f + level, 0, 1});
    }
  }
  return image;
}
Vec4 Level(float level) {
  return {level, 10 + level, 0, 1};
}

TEST_F(TextureSamplingOnDevice, LevelOfDetail) {
  array_ = Levels();
  auto constant = [](int32_t bias_32nds) {
    return std::array<uint32_t, 6>{
        0, 0, Size2D(4, 4), 0, Word4(bias_32nds), Word5(TextureDimension::k2D)};
  };
  TextureFetchFields explicit_lod = Fetch(TextureDimension::k2D);
  explicit_lod.use_computed_lod = false;
  Run({"explicit: no bias is level 0", explicit_lod, {0.5f, 0.5f, 0, 0}, constant(0), Level(0)});
  Run({"explicit: the fetch constant's bias of 1",
       explicit_lod,
       {0.5f, 0.5f, 0, 0},
       constant(32),
       Level(1)});
  TextureFetchFields instruction_bias = explicit_lod;
  instruction_bias.lod_bias_sixteenths = 16;
  Run({"explicit: the instruction's bias adds",
       instruction_bias,
       {0.5f, 0.5f, 0, 0},
       constant(32),
       Level(2)});
  TextureFetchFields register_lod = explicit_lod;
  register_lod.use_register_lod = true;
  TextureFetchFields set_lod;
  set_lod.opcode = FetchOpcode::kSetTexLOD;
  set_lod.coordinate_register = 3;
  SamplingCase from_register{"explicit: setTexLOD 2 with a bias of -1",
                             register_lod,
                             {0.5f, 0.5f, 0, 0},
                             constant(-32),
                             Level(1)};
  from_register.state = {set_lod};
  from_register.state_h = {2, 0, 0, 0};
  Run(from_register);
  TextureFetchFields linear_mips = explicit_lod;
  linear_mips.mip_filter = kTextureFilterLinear;
  // 1.25 = 40/32: a quarter of the way from level 1 to level 2.
  Run({"explicit with linear mips",
       linear_mips,
       {0.5f, 0.5f, 0, 0},
       constant(40),
       Level(1.25f),
       1e-5f});

  // Computed from register gradients: 2D takes the vertical register as the
  // x direction and the horizontal one as y; 0.5 of the texture per pixel is
  // 2 texels, level 1.
  TextureFetchFields gradients = Fetch(TextureDimension::k2D);
  gradients.use_register_gradients = true;
  TextureFetchFields set_h, set_v;
  set_h.opcode = FetchOpcode::kSetGradientH;
  set_h.coordinate_register = 3;
  set_v.opcode = FetchOpcode::kSetGradientV;
  set_v.coordinate_register = 4;
  SamplingCase register_gradients{
      "register gradients of 2 texels", gradients, {0.5f, 0.5f, 0, 0}, constant(0), Level(1)};
  register_gradients.state = {set_h, set_v};
  register_gradients.state_h = {0, 0, 0, 0};
  register_gradients.state_v = {0.5f, 0, 0, 0};
  Run(register_gradients);
  // Gradients of 4 texels with a bias of -1: scaled by 1/2, level 1.
  register_gradients.name = "register gradients of 4 texels, bias -1";
  register_gradients.constant = constant(-32);
  register_gradients.state_v = {1.0f, 0, 0, 0};
  Run(register_gradients);
  // In a vertex shader the same fetch is not computed unless it has
  // register gradients; here it is a pixel shader with implicit
  // derivatives: r0 (the position) grows by 0.5 per pixel, 2 texels.
  TextureFetchFields implicit = Fetch(TextureDimension::k2D);
  implicit.coordinate_register = 0;
  Run({"derivatives of the position", implicit, {0, 0, 0, 0}, constant(0), Level(1)});
  Run({"derivatives with a bias of +1", implicit, {0, 0, 0, 0}, constant(32), Level(2)});
}

TEST_F(TextureSamplingOnDevice, GetCompTexLod) {
  array_ = Levels();
  TextureFetchFields query;
  query.opcode = FetchOpcode::kGetCompTexLOD;
  query.dimension = TextureDimension::k2D;
  query.coordinate_register = 0;
  query.result_swizzle = "x001";
  const std::array<uint32_t, 6> constant = {0, 0, Size2D(4, 4), 0, 0, Word5(TextureDimension::k2D)};
  // 2 texels per pixel: level 1 relative to the base.
  Run({"of the position on 4 x 4", query, {0, 0, 0, 0}, constant, {1, 0, 0, 1}, 1e-2f});
  // Every component signed: the signed view is queried (the same size).
  SamplingCase all_signed{"all signed", query, {0, 0, 0, 0}, constant, {1, 0, 0, 1}, 1e-2f};
  all_signed.signs = 0x55;
  Run(all_signed);
  // 3D fetches query the 3D view of a real 3D texture (x, y and z; 8 wide,
  // 4 texels per pixel) and the 2D array of a stacked one (x and y; 4 wide).
  TextureFetchFields query_3d = query;
  query_3d.dimension = TextureDimension::k3D;
  Image volume;
  volume.view_type = VK_IMAGE_VIEW_TYPE_3D;
  volume.width = volume.height = volume.depth = 8;
  volume.floats.assign(4 * 512, 0.5f);
  volume_ = volume;
  Run({"3D, real",
       query_3d,
       {0, 0, 0, 0},
       {0, 0, Size3D(8, 8, 8), 0, 0, Word5(TextureDimension::k3D)},
       {2, 0, 0, 1},
       1e-2f});
  Run({"3D, stacked",
       query_3d,
       {0, 0, 0, 0},
       {0, 0, Size2D(4, 4, 4), 0, 0, Word5(TextureDimension::k2D)},
       {1, 0, 0, 1},
       1e-2f});
  // With an explicit level of detail the query is refused: zeros.
  query.use_computed_lod = false;
  Run({"explicit LOD gives zero", query, {0, 0, 0, 0}, constant, {0, 0, 0, 1}});
}

// The piecewise-linear gamma decoding, step by step in single precision.
float PwlDecode(float x) {
  float scale, offset;
  if (x >= 96.0f / 255.0f) {
    scale = x >= 192.0f / 255.0f ? 1.0f / 128.0f : 1.0f / 256.0f;
    offset = x >= 192.0f / 255.0f ? -1024.0f : -256.0f;
  } else {
    scale = x >= 64.0f / 255.0f ? 1.0f / 512.0f : 1.0f / 1024.0f;
    offset = x >= 64.0f / 255.0f ? -64.0f : 0.0f;
  }
  volatile float t = x * 261120.0f;
  t = t * scale;
  t = t + offset;
  volatile float truncated = std::trunc(t * scale);
  volatile float sum = t + truncated;
  return sum * 0.0009775171f;
}

TEST_F(TextureSamplingOnDevice, SignsSwizzlesAndExponent) {
  // One texel of bytes (0x80, 0xFF, 0x50, 0xE8).  The gamma curve's
  // segments start at 64/255, 96/255 and 192/255; 0x50 and 0xE8 lie inside
  // segments, away from a truncation step.
  Image texel;
  texel.bytes = {0x80, 0xFF, 0x50, 0xE8};
  array_ = texel;
  const std::array<uint32_t, 6> constant = {0, 0, Size2D(1, 1), 0, 0, Word5(TextureDimension::k2D)};
  const float u[4] = {128 / 255.0f, 1.0f, 80 / 255.0f, 232 / 255.0f};
  // SNORM: -128 (clamped to -1), -1, 80 and -24, over 127.
  const float s[4] = {-1.0f, -1 / 127.0f, 80 / 127.0f, -24 / 127.0f};
  TextureFetchFields fetch = Fetch(TextureDimension::k2D);
  auto with_signs = [&](std::string name, uint32_t signs, Vec4 expected, bool host = false) {
    SamplingCase c{std::move(name), fetch, {0.5f, 0.5f, 0, 0}, constant, expected, 2e-6f};
    c.signs = signs;
    c.host_swizzle = host;
    return c;
  };
  Run(with_signs("unsigned", 0x00, {u[0], u[1], u[2], u[3]}));
  Run(with_signs("all signed", 0x55, {s[0], s[1], s[2], s[3]}));
  // x signed, y biased, z gamma, w unsigned.
  Run(with_signs("mixed", 1 | 2 << 2 | 3 << 4, {s[0], u[1] * 2 - 1, PwlDecode(u[2]), u[3]}));
  Run(with_signs("biased", 0xAA, {u[0] * 2 - 1, 1.0f, u[2] * 2 - 1, u[3] * 2 - 1}));
  Run(with_signs("gamma", 0xF0, {u[0], u[1], PwlDecode(u[2]), PwlDecode(u[3])}));
  // With host swizzles the signed components come through the sign switch.
  Run(with_signs("mixed, host swizzle", 1 | 2 << 2 | 3 << 4,
                 {s[0], u[1] * 2 - 1, PwlDecode(u[2]), u[3]}, true));
  Run(with_signs("all signed, host swizzle", 0x55, {s[0], s[1], s[2], s[3]}, true));

  // Swizzle: x from w, y the constant 0, z the constant 1, w from x; signs
  // name the swizzled components.
  SamplingCase swizzled = with_signs("swizzle with constants", 1 << 6, {u[3], 0, 1, s[0]});
  swizzled.swizzle = 3 | 4 << 3 | 5 << 6 | 0 << 9;
  Run(swizzled);
  // The exponent adjustment scales everything, the constants too.
  swizzled.name = "swizzle with exp_adjust -1";
  swizzled.constant[3] = Word3(-1);
  swizzled.expected = {u[3] / 2, 0, 0.5f, s[0] / 2};
  Run(swizzled);
  SamplingCase scaled = with_signs("exp_adjust +3", 0, {u[0] * 8, u[1] * 8, u[2] * 8, u[3] * 8});
  scaled.constant[3] = Word3(3);
  Run(scaled);
  // Fetch constant 5: its sign codes in bits 8-15 of their word, its
  // swizzle in bits 12-23 of its word.
  SamplingCase fifth = swizzled;
  fifth.name = "fetch constant 5, swizzle, signs and exp_adjust";
  fifth.fetch.fetch_constant = 5;
  Run(fifth);

  // Only some components fetched: the views those components need.  z
  // signed, w biased (x and y are constants of the result swizzle).
  SamplingCase z_and_w = with_signs("z signed and w biased used", 2 | 2 << 2 | 1 << 4 | 2 << 6,
                                    {0, 1, s[2], u[3] * 2 - 1});
  z_and_w.fetch.result_swizzle = "01zw";
  Run(z_and_w);
  // y alone, signed: every used component signed, the others unsigned.
  SamplingCase y_signed = with_signs("only y used, signed", 1 << 2, {1, s[1], 0, 0});
  y_signed.fetch.result_swizzle = "1y00";
  Run(y_signed);
  y_signed.name = "only y used, signed, host swizzle";
  y_signed.host_swizzle = true;
  Run(y_signed);

  // Gamma in every segment: 0x20, 0x50, 0xA0 and 0xE8.
  texel.bytes = {0x20, 0x50, 0xA0, 0xE8};
  array_ = texel;
  Run(with_signs("gamma in each segment", 0xFF,
                 {PwlDecode(32 / 255.0f), PwlDecode(80 / 255.0f), PwlDecode(160 / 255.0f),
                  PwlDecode(232 / 255.0f)}));
}

TEST_F(TextureSamplingOnDevice, VolumesAndStackedLayers) {
  // Four slices (or layers) of 2 x 2, slice k of colour (k, 10 + k, 0, 1).
  Image slices;
  slices.width = slices.height = 2;
  slices.depth = 4;
  for (uint32_t k = 0; k < 4; ++k) {
    for (uint32_t t = 0; t < 4; ++t)
      slices.floats.insert(slices.floats.end(), {float(k), 10.0f + k, 0, 1});
  }
  auto slice = [](float k) { return Vec4{k, 10 + k, 0, 1}; };
  Image volume = slices;
  volume.view_type = VK_IMAGE_VIEW_TYPE_3D;
  volume_ = volume;
  array_ = Dummy(VK_IMAGE_VIEW_TYPE_2D_ARRAY);
  const std::array<uint32_t, 6> real_3d = {0, 0, Size3D(2, 2, 4),
                                           0, 0, Word5(TextureDimension::k3D)};
  TextureFetchFields fetch = Fetch(TextureDimension::k3D);
  fetch.use_computed_lod = false;
  Run({"real 3D, point", fetch, {0.5f, 0.5f, 0.625f, 0}, real_3d, slice(2)});
  TextureFetchFields linear = fetch;
  linear.mag_filter = linear.min_filter = kTextureFilterLinear;
  // z in texels: 0.5 × 4 + 3/2048, less half a slice: slices 1 and 2.
  Run({"real 3D, linear", linear, {0.5f, 0.5f, 0.5f, 0}, real_3d, slice(1.5f + kBias), 1e-5f});
  // The layer filter does not apply to a real 3D texture.
  TextureFetchFields real_with_layer_filter = fetch;
  real_with_layer_filter.vol_mag_filter = real_with_layer_filter.vol_min_filter =
      kTextureFilterLinear;
  Run({"real 3D ignores the layer filter",
       real_with_layer_filter,
       {0.5f, 0.5f, 0.625f, 0},
       real_3d,
       slice(2)});

  // The same slices as stacked layers: z × layers + 3/2048 in layers.
  array_ = slices;
  volume_ = Dummy(VK_IMAGE_VIEW_TYPE_3D);
  auto stacked = [](uint32_t word_4) {
    return std::array<uint32_t, 6>{0, 0, Size2D(2, 2, 4), 0, word_4, Word5(TextureDimension::k2D)};
  };
  TextureFetchFields point_layers = fetch;
  point_layers.vol_mag_filter = point_layers.vol_min_filter = kTextureFilterPoint;
  // 0.6875 × 4 = 2.75 layers.
  Run({"stacked, point layers", point_layers, {0.5f, 0.5f, 0.6875f, 0}, stacked(0), slice(2)});
  TextureFetchFields linear_layers = fetch;
  linear_layers.vol_mag_filter = linear_layers.vol_min_filter = kTextureFilterLinear;
  // t = 2.75 + 3/2048 - 0.5: layers 2 and 3, 0.25 + 3/2048 of the way.
  Run({"stacked, linear layers",
       linear_layers,
       {0.5f, 0.5f, 0.6875f, 0},
       stacked(0),
       slice(2.25f + kBias),
       1e-5f});
  TextureFetchFields keep_layers = fetch;
  keep_layers.vol_mag_filter = keep_layers.vol_min_filter = 3;
  Run({"stacked, the fetch constant's linear",
       keep_layers,
       {0.5f, 0.5f, 0.6875f, 0},
       stacked(Word4(0, true, false)),
       slice(2.25f + kBias),
       1e-5f});
  Run({"stacked, the fetch constant's point",
       keep_layers,
       {0.5f, 0.5f, 0.6875f, 0},
       stacked(Word4(0, false, true)),
       slice(2)});
  TextureFetchFields unnormalized = linear_layers;
  unnormalized.unnormalized_coordinates = true;
  // Unnormalized z stays in layers: 1.25 + 3/2048 - 0.5.
  Run({"stacked, unnormalized",
       unnormalized,
       {1.0f, 1.0f, 1.25f, 0},
       stacked(0),
       slice(0.75f + kBias),
       1e-5f});

  // Computed level of detail from register gradients: the footprint across
  // layers picks the minification (below one layer) or the magnification
  // filter; here magnification is linear and minification point.
  TextureFetchFields gradients = Fetch(TextureDimension::k3D);
  gradients.use_register_gradients = true;
  gradients.vol_mag_filter = kTextureFilterLinear;
  gradients.vol_min_filter = kTextureFilterPoint;
  TextureFetchFields set_h, set_v;
  set_h.opcode = FetchOpcode::kSetGradientH;
  set_h.coordinate_register = 3;
  set_v.opcode = FetchOpcode::kSetGradientV;
  set_v.coordinate_register = 4;
  SamplingCase small{"stacked, footprint below a layer: point",
                     gradients,
                     {0.5f, 0.5f, 0.6875f, 0},
                     stacked(0),
                     slice(2)};
  small.state = {set_h, set_v};
  small.state_h = {0, 0, 0.125f, 0};  // half a layer of 4
  Run(small);
  SamplingCase large = small;
  large.name = "stacked, footprint of two layers: linear";
  large.state_h = {0, 0, 0.5f, 0};
  large.expected = slice(2.25f + kBias);
  large.tolerance = 1e-5f;
  Run(large);
}

TEST_F(TextureSamplingOnDevice, CubeFaces) {
  // Six faces of 2 x 2, face f of colour (f, 10 + f, 0, 1).
  Image cube;
  cube.view_type = VK_IMAGE_VIEW_TYPE_CUBE;
  cube.width = cube.height = 2;
  cube.depth = 6;
  for (uint32_t f = 0; f < 6; ++f) {
    for (uint32_t t = 0; t < 4; ++t)
      cube.floats.insert(cube.floats.end(), {float(f), 10.0f + f, 0, 1});
  }
  cube_ = cube;
  auto face = [](float f) { return Vec4{f, 10 + f, 0, 1}; };
  const std::array<uint32_t, 6> constant = {0, 0, Size2D(2, 2),
                                            0, 0, Word5(TextureDimension::kCube)};
  TextureFetchFields fetch = Fetch(TextureDimension::kCube);
  fetch.use_computed_lod = false;
  for (uint32_t f = 0; f < 6; ++f) {
    Run({"face " + std::to_string(f), fetch, {1.5f, 1.5f, float(f), 0}, constant, face(float(f))});
  }
  Run({"face 7 clamps to 5", fetch, {1.5f, 1.5f, 7.0f, 0}, constant, face(5)});
  Run({"face -2 clamps to 0", fetch, {1.5f, 1.5f, -2.0f, 0}, constant, face(0)});
  TextureFetchFields offset = fetch;
  offset.offset_z_halves = 2;  // the face index + 1
  Run({"a z offset shifts the face", offset, {1.5f, 1.5f, 2.0f, 0}, constant, face(3)});

  // Texels within a face: face 4 (+Z) of texels (i + 2j) so the direction's
  // x and y signs show; s and t near 1 pick texel (0, 0), near 2 texel (1, 1).
  Image texels = cube;
  texels.floats.clear();
  for (uint32_t f = 0; f < 6; ++f) {
    for (uint32_t j = 0; j < 2; ++j) {
      for (uint32_t i = 0; i < 2; ++i)
        texels.floats.insert(texels.floats.end(), {float(f), float(i), float(j), 1});
    }
  }
  cube_ = texels;
  Run({"+Z, low s and t", fetch, {1.25f, 1.25f, 4, 0}, constant, {4, 0, 0, 1}});
  Run({"+Z, high s, low t", fetch, {1.75f, 1.25f, 4, 0}, constant, {4, 1, 0, 1}});
  Run({"+Z, low s, high t", fetch, {1.25f, 1.75f, 4, 0}, constant, {4, 0, 1, 1}});
  Run({"-X, high s, high t", fetch, {1.75f, 1.75f, 1, 0}, constant, {1, 1, 1, 1}});

  // Computed level of detail: the length of the direction's gradient times
  // half the width, in texels per pixel.  Faces of 4 x 4 with three levels,
  // level L of colour (face, L, 0, 1).
  Image levels = cube;
  levels.width = levels.height = 4;
  levels.levels = 3;
  levels.floats.clear();
  for (uint32_t level = 0; level < 3; ++level) {
    uint32_t size = 4 >> level;
    for (uint32_t f = 0; f < 6; ++f) {
      for (uint32_t t = 0; t < size * size; ++t)
        levels.floats.insert(levels.floats.end(), {float(f), float(level), 0, 1});
    }
  }
  cube_ = levels;
  const std::array<uint32_t, 6> constant_4x4 = {0, 0, Size2D(4, 4),
                                                0, 0, Word5(TextureDimension::kCube)};
  TextureFetchFields gradients = Fetch(TextureDimension::kCube);
  gradients.use_register_gradients = true;
  TextureFetchFields set_h, set_v;
  set_h.opcode = FetchOpcode::kSetGradientH;
  set_h.coordinate_register = 3;
  set_v.opcode = FetchOpcode::kSetGradientV;
  set_v.coordinate_register = 4;
  for (auto [length, level] : {std::pair{0.5f, 0.0f}, {1.0f, 1.0f}, {2.0f, 2.0f}}) {
    SamplingCase c{"cube gradient of length " + std::to_string(length),
                   gradients,
                   {1.5f, 1.5f, 2, 0},
                   constant_4x4,
                   {2, level, 0, 1}};
    c.state = {set_h, set_v};
    // Along the direction's y and z: the length is what counts.
    c.state_v = {0, length * 0.6f, length * 0.8f, 0};
    Run(c);
  }
}

// A vertex shader samples (set 2, an explicit level of detail) and passes
// the value on; the pixel shader writes it.
TEST_F(TextureSamplingOnDevice, VertexShaderFetch) {
  ASSERT_NE(harness_, nullptr) << setup_error_;
  size_t messages_before = harness_->messages().size();
  // a0 = r0.x; r1 = c[a0] (the position); r2 = tfetch of c4; interpolator 0
  // = r2.
  AluSource relative = C(0);
  relative.relative = true;
  Program vertex_program;
  vertex_program.Exec({Alu({.vector_opcode = 29,
                            .vector_dest = 1,
                            .vector_mask = 0,
                            .sources = {R(0, "xxxx"), R(0, "xxxx"), R(0)}}),
                       Alu({.vector_opcode = kAluVectorMax,
                            .vector_dest = 1,
                            .vector_mask = 0xF,
                            .constant_relative_a0 = true,
                            .sources = {relative, relative, R(0)}}),
                       Alu({.vector_opcode = kAluVectorMax,
                            .vector_dest = 3,
                            .vector_mask = 0xF,
                            .sources = {C(4), C(4), R(0)}})});
  TextureFetchFields fetch = Fetch(TextureDimension::k2D);
  fetch.coordinate_register = 3;
  fetch.result_register = 2;
  vertex_program.Exec({TextureFetch(fetch)});
  vertex_program.ExecEnd({Alu({.vector_dest = 62,
                               .vector_mask = 0xF,
                               .is_export = true,
                               .sources = {R(1), R(1), R(0)}}),
                          Alu({.vector_dest = 0,
                               .vector_mask = 0xF,
                               .is_export = true,
                               .sources = {R(2), R(2), R(0)}})});
  Program pixel_program;
  pixel_program.ExecEnd({Alu(
      {.vector_dest = 0, .vector_mask = 0xF, .is_export = true, .sources = {R(0), R(0), R(0)}})});
  Translator::Features features(false);
  features.spirv_version_word = 0x00010500;
  features.storage_buffer_range_limit = 0xFFFFFFFF;
  features.host_32bit_indices = true;
  Translator translator(features);
  auto vertex = test::AnalyzedShader(ShaderType::kVertex, vertex_program.Build());
  auto pixel = test::AnalyzedShader(ShaderType::kPixel, pixel_program.Build());
  test::TranslationResult vs =
      test::Translate(translator, *vertex,
                      translator.DefaultVertexShaderModification(vertex->register_count(), 0) | 1);
  test::TranslationResult ps = test::Translate(
      translator, *pixel, translator.DefaultPixelShaderModification(pixel->register_count()) | 1);
  ASSERT_TRUE(vs.valid && ps.valid);
  ASSERT_EQ(test::ValidateSpirv(vs.words, 0x00010500), "");
  ASSERT_EQ(vertex->texture_binding_words, (std::vector<uint32_t>{1 << 5, 1 << 5 | 1 << 7}));
  std::string error;
  ASSERT_TRUE(harness_->MakePipeline(vs.words, ps.words, &error)) << error;

  test::DrawConstants constants;
  constants.system.assign(544, 0);
  auto put = [&](uint32_t offset, uint32_t value) {
    std::memcpy(constants.system.data() + offset, &value, 4);
  };
  put(0, 1u << 10 | 7u << 16);
  put(12, 0xFFFFFFFF);
  put(500, 0xFFFFFF);
  for (uint32_t i = 0; i < 3; ++i)
    put(124 + 4 * i, std::bit_cast<uint32_t>(1.0f));
  for (uint32_t i = 0; i < 4; ++i)  // the colour targets' exponent bias
    put(288 + 4 * i, std::bit_cast<uint32_t>(1.0f));
  put(208, kIdentitySwizzle);
  constants.vertex_float.assign(256 * 4, 0.0f);
  const float positions[3][4] = {{-1, -1, 0, 1}, {3, -1, 0, 1}, {-1, 3, 0, 1}};
  for (uint32_t i = 0; i < 3; ++i)
    std::memcpy(&constants.vertex_float[i * 4], positions[i], 16);
  // c4: texel (2, 1) of the grid.
  constants.vertex_float[16] = 0.625f;
  constants.vertex_float[17] = 0.375f;
  constants.fetch[2] = Size2D(4, 4);
  constants.fetch[5] = Word5(TextureDimension::k2D);
  Image grid = Grid4x4();
  constants.vertex_textures.textures = {View(grid, false), View(grid, true)};
  constants.vertex_textures.samplers = {{}};
  std::vector<Vec4> pixels;
  ASSERT_TRUE(harness_->Draw(constants, {-7, -7, -7, -7}, &pixels, &error)) << error;
  Vec4 expected = GridTexel(2, 1);
  for (const Vec4& p : pixels) {
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(p[i], expected[i], 1e-6f) << "component "
                                            << "xyzw"[i];
    if (HasFailure()) break;
  }
  for (size_t i = messages_before; i < harness_->messages().size(); ++i)
    ADD_FAILURE() << harness_->messages()[i];
}

}  // namespace
}  // namespace duv::graphics
