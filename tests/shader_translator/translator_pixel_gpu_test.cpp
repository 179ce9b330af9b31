// Translated pixel shaders drawing into host render targets on the test
// device: the completion's alpha test, exponent bias and gamma, the kill
// paths, the generated pixel parameters and the interpolators at their
// packed locations.  A guest vertex shader places a full-screen triangle and
// writes interpolators from its constants; the pixels are read back and
// compared with values worked out by hand from the guest's rules.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include "duv/graphics/xenos_conversions.h"
#include "gpu_harness.h"
#include "microcode_assembler.h"
#include "translator_test_util.h"

namespace duv::graphics {
namespace {

using namespace ucode_asm;
using Translator = SpirvShaderTranslator;
using Vec4 = std::array<float, 4>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr Vec4 kClear = {-7.0f, -7.0f, -7.0f, -7.0f};
constexpr uint32_t kFlagWNotReciprocal = 1u << 10;
constexpr uint32_t kFlagPrimitivePolygonal = 1u << 11;
constexpr uint32_t kFlagPrimitiveLine = 1u << 12;
constexpr uint32_t kAlphaAlways = 7u << 16;

void PutFloat(std::vector<uint8_t>& bytes, uint32_t offset, float value) {
  std::memcpy(bytes.data() + offset, &value, 4);
}
void PutUint(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, 4);
}

struct PixelState {
  uint32_t flags = kFlagWNotReciprocal | kAlphaAlways;
  float alpha_reference = 0.0f;
  Vec4 exp_bias = {1, 1, 1, 1};
  uint32_t alpha_to_mask = 0;
};

std::vector<uint8_t> SystemConstants(const PixelState& state) {
  std::vector<uint8_t> bytes(544, 0);
  PutUint(bytes, 0, state.flags);
  PutUint(bytes, 12, 0xFFFFFFFF);  // no line-loop closing index
  PutUint(bytes, 500, 0xFFFFFF);   // vertex_index_max
  for (uint32_t i = 0; i < 3; ++i)
    PutFloat(bytes, 124 + 4 * i, 1.0f);  // ndc_scale
  PutFloat(bytes, 272, state.alpha_reference);
  PutUint(bytes, 276, state.alpha_to_mask);
  for (uint32_t n = 0; n < 4; ++n)
    PutFloat(bytes, 288 + 4 * n, state.exp_bias[n]);
  return bytes;
}

std::vector<float> PackConstants(const Shader& shader, const std::map<uint32_t, Vec4>& constants) {
  std::vector<float> packed;
  const ShaderConstantUsage& usage = shader.constant_usage();
  for (uint32_t i = 0; i < 256; ++i) {
    bool used =
        shader.uses_dynamic_float_addressing() || (usage.float_bitmap[i >> 6] >> (i & 63) & 1);
    if (!used) continue;
    auto it = constants.find(i);
    Vec4 value = it == constants.end() ? Vec4{0, 0, 0, 0} : it->second;
    packed.insert(packed.end(), value.begin(), value.end());
  }
  return packed;
}

AluSource Relative(AluSource source) {
  source.relative = true;
  return source;
}

// a0 = maxa(r0.x); oPos = c[a0] (vertex i takes constant i); interpolator
// i of `interpolators` = c(4 + i).
std::vector<uint32_t> VertexProgram(uint32_t interpolators) {
  std::vector<Instruction> slots = {Alu({.vector_opcode = 29,
                                         .vector_dest = 1,
                                         .vector_mask = 0,
                                         .sources = {R(0, "xxxx"), R(0, "xxxx"), R(0)}}),
                                    Alu({.vector_dest = 62,
                                         .vector_mask = 0xF,
                                         .is_export = true,
                                         .constant_relative_a0 = true,
                                         .sources = {Relative(C(0)), Relative(C(0)), R(0)}})};
  for (uint32_t i = 0; i < 16; ++i) {
    if (!(interpolators & (1u << i))) continue;
    slots.push_back(Alu({.vector_dest = i,
                         .vector_mask = 0xF,
                         .is_export = true,
                         .sources = {C(4 + i), C(4 + i), R(0)}}));
  }
  Program program;
  program.ExecEnd(slots);
  return program.Build();
}

// Colour 0 = r<reg> (max of the register with itself keeps a NaN).
Instruction ExportRegister(uint32_t reg) {
  return Alu(
      {.vector_dest = 0, .vector_mask = 0xF, .is_export = true, .sources = {R(reg), R(reg), R(0)}});
}
// r1 = c<index>.
Instruction CopyConstant(uint32_t index) {
  return Alu({.vector_dest = 1, .vector_mask = 0xF, .sources = {C(index), C(index), R(0)}});
}

struct PixelCase {
  std::string name;
  std::vector<uint32_t> pixel_words;
  std::map<uint32_t, Vec4> pixel_constants;
  PixelState state;
  // The colour at pixel (x, y); kClear when the pixel is killed.
  std::function<Vec4(uint32_t x, uint32_t y)> expected;
  uint64_t pixel_modification_bits = 0;
  uint32_t interpolators = 0;
  std::map<uint32_t, Vec4> interpolator_values = {};
  bool demote = false;
  float tolerance = 0.0f;
  // Draws through DrawToTargets when set.
  std::optional<test::TargetDraw> target = {};
  // The depth at pixel (x, y), with a depth target.
  std::function<float(uint32_t x, uint32_t y)> expected_depth = {};
  Vec4 clear = kClear;
  float vertex_z = 0.0f;
  // Clip-space positions of the three vertices when not the full screen.
  std::optional<std::array<Vec4, 3>> positions = {};
  // A vertex shader of the case's own in place of the one that places the
  // triangle, with its host stage kind and further modification bits, a
  // strip of `vertex_count` vertices, and system constants set on top.
  std::vector<uint32_t> vertex_words = {};
  uint32_t host_stage_kind = 0;
  uint64_t vertex_modification_bits = 0;
  bool strip = false;
  uint32_t vertex_count = 3;
  std::map<uint32_t, float> system_floats = {};
};

bool SameValue(float actual, float expected, float tolerance) {
  if (std::isnan(expected)) return std::isnan(actual);
  if (tolerance > 0.0f) return std::fabs(actual - expected) <= tolerance;
  return std::bit_cast<uint32_t>(actual) == std::bit_cast<uint32_t>(expected);
}

class TranslatorPixelOnDevice : public ::testing::Test {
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

  void Run(const PixelCase& c) {
    ASSERT_NE(harness_, nullptr) << setup_error_;
    size_t messages_before = harness_->messages().size();
    Translator::Features features(false);
    features.spirv_version_word = 0x00010500;
    features.storage_buffer_range_limit = 0xFFFFFFFF;
    features.host_32bit_indices = true;
    features.preserve_float_specials = true;
    features.kill_demotes_to_helper = c.demote;
    features.sample_mask_writes = true;
    Translator translator(features);
    auto vertex = test::AnalyzedShader(ShaderType::kVertex, c.vertex_words.empty()
                                                                ? VertexProgram(c.interpolators)
                                                                : c.vertex_words);
    auto pixel = test::AnalyzedShader(ShaderType::kPixel, c.pixel_words);
    uint64_t vertex_modification =
        translator.DefaultVertexShaderModification(vertex->register_count(), c.host_stage_kind) |
        c.interpolators | c.vertex_modification_bits;
    // A register count in the case's bits replaces the shader's own.
    uint32_t registers = uint32_t(c.pixel_modification_bits >> 32) & 0xFF;
    if (!registers) registers = pixel->register_count();
    uint64_t pixel_modification = translator.DefaultPixelShaderModification(registers) |
                                  c.interpolators | (c.pixel_modification_bits & ~(0xFFull << 32));
    test::TranslationResult vs = test::Translate(translator, *vertex, vertex_modification);
    test::TranslationResult ps = test::Translate(translator, *pixel, pixel_modification);
    ASSERT_TRUE(vs.valid && ps.valid) << c.name;
    ASSERT_EQ(test::ValidateSpirv(vs.words, 0x00010500), "") << c.name;
    ASSERT_EQ(test::ValidateSpirv(ps.words, 0x00010500), "") << c.name;
    std::string error;
    harness_->triangle_strip = c.strip;
    bool made = harness_->MakePipeline(vs.words, ps.words, &error);
    harness_->triangle_strip = false;
    ASSERT_TRUE(made) << c.name << ": " << error;
    test::DrawConstants constants;
    constants.system = SystemConstants(c.state);
    for (const auto& [offset, value] : c.system_floats)
      PutFloat(constants.system, offset, value);
    constants.vertex_count = c.vertex_count;
    std::map<uint32_t, Vec4> vertex_constants = {
        {0, {-1, -1, c.vertex_z, 1}}, {1, {3, -1, c.vertex_z, 1}}, {2, {-1, 3, c.vertex_z, 1}}};
    if (c.positions) {
      for (uint32_t i = 0; i < 3; ++i)
        vertex_constants[i] = (*c.positions)[i];
    }
    for (const auto& [i, value] : c.interpolator_values)
      vertex_constants[4 + i] = value;
    constants.vertex_float = PackConstants(*vertex, vertex_constants);
    constants.pixel_float = PackConstants(*pixel, c.pixel_constants);
    std::vector<Vec4> pixels;
    test::TargetPixels targets;
    if (c.target) {
      ASSERT_TRUE(harness_->DrawToTargets(vs.words, ps.words, constants, *c.target, c.clear,
                                          &targets, &error))
          << c.name << ": " << error;
      pixels = targets.color;
    } else {
      ASSERT_TRUE(harness_->Draw(constants, c.clear, &pixels, &error)) << c.name << ": " << error;
    }
    for (uint32_t y = 0; y < test::GpuHarness::kHeight; ++y) {
      for (uint32_t x = 0; x < test::GpuHarness::kWidth; ++x) {
        const Vec4& p = pixels[y * test::GpuHarness::kWidth + x];
        Vec4 expected = c.expected(x, y);
        for (int i = 0; i < 4; ++i) {
          EXPECT_TRUE(SameValue(p[i], expected[i], c.tolerance))
              << c.name << ", pixel (" << x << ", " << y << ") component "
              << "xyzw"[i] << ": " << p[i] << " (0x" << std::hex << std::bit_cast<uint32_t>(p[i])
              << "), expected " << expected[i] << std::dec;
        }
      }
      if (HasFailure()) break;
    }
    if (c.expected_depth) {
      ASSERT_EQ(targets.depth.size(), size_t{test::GpuHarness::kWidth * test::GpuHarness::kHeight})
          << c.name << ": no depth target";
      for (uint32_t y = 0; y < test::GpuHarness::kHeight; ++y) {
        for (uint32_t x = 0; x < test::GpuHarness::kWidth; ++x) {
          float d = targets.depth[y * test::GpuHarness::kWidth + x];
          float expected = c.expected_depth(x, y);
          EXPECT_EQ(std::bit_cast<uint32_t>(d), std::bit_cast<uint32_t>(expected))
              << c.name << ", depth at (" << x << ", " << y << "): " << d << ", expected "
              << expected;
        }
      }
    }
    for (size_t i = messages_before; i < harness_->messages().size(); ++i) {
      ADD_FAILURE() << c.name << ": " << harness_->messages()[i];
    }
  }

  static test::GpuHarness* harness_;
  static std::string setup_error_;
};

test::GpuHarness* TranslatorPixelOnDevice::harness_ = nullptr;
std::string TranslatorPixelOnDevice::setup_error_;

std::function<Vec4(uint32_t, uint32_t)> Everywhere(Vec4 value) {
  return [value](uint32_t, uint32_t) { return value; };
}

TEST_F(TranslatorPixelOnDevice, AlphaTestFunctionsAndNan) {
  // Reference 0.5; bit 0 passes below it, bit 1 at it, bit 2 above it;
  // function 5 (not equal) passes a NaN, the others fail it (7 has no test).
  const float alphas[] = {0.25f, 0.5f, 0.75f, kNaN};
  for (uint32_t function = 0; function < 8; ++function) {
    for (int which = 0; which < 4; ++which) {
      float alpha = alphas[which];
      bool pass;
      if (function == 7) {
        pass = true;
      } else if (function == 5) {
        pass = which != 1;
      } else {
        pass = which == 3 ? false : bool(function & (1u << which));
      }
      Vec4 color = {0.125f, 0.25f, 0.375f, alpha};
      PixelState state;
      state.flags = kFlagWNotReciprocal | function << 16;
      state.alpha_reference = 0.5f;
      Program program;
      program.ExecEnd({CopyConstant(0), ExportRegister(1)});
      Run({"alpha function " + std::to_string(function) + ", alpha " + std::to_string(alpha),
           program.Build(),
           {{0, color}},
           state,
           Everywhere(pass ? color : kClear)});
    }
  }
}

TEST_F(TranslatorPixelOnDevice, ExpBiasBeforeGamma) {
  Program program;
  program.ExecEnd({CopyConstant(0), ExportRegister(1)});
  PixelState state;
  state.exp_bias = {4.0f, 1.0f, 1.0f, 1.0f};
  // (0.1, 0.2, 0.3, 0.3) x 4 without gamma.
  Run({"bias 4",
       program.Build(),
       {{0, {0.1f, 0.2f, 0.3f, 0.3f}}},
       state,
       Everywhere({0.1f * 4, 0.2f * 4, 0.3f * 4, 0.3f * 4})});
  // With gamma on target 0: L = 1023 x 0.4 = 409.2 -> floor(L / 4) + 64 = 166;
  // 818.4 -> floor(L / 8) + 128 = 230; 1.2 clamps to 1 -> 255; alpha stays.
  state.flags |= 1u << 19;
  Run({"bias 4 then gamma",
       program.Build(),
       {{0, {0.1f, 0.2f, 0.3f, 0.3f}}},
       state,
       Everywhere({166.0f / 255, 230.0f / 255, 1.0f, 0.3f * 4}),
       0,
       0,
       {},
       false,
       1e-6f});
  // Gamma on target 1 only leaves target 0 linear.
  state.flags = kFlagWNotReciprocal | kAlphaAlways | 1u << 20;
  Run({"gamma of another target",
       program.Build(),
       {{0, {0.1f, 0.2f, 0.3f, 0.3f}}},
       state,
       Everywhere({0.1f * 4, 0.2f * 4, 0.3f * 4, 0.3f * 4})});
}

TEST_F(TranslatorPixelOnDevice, KillAndDemote) {
  constexpr uint32_t kKillEq = 24;
  for (bool demote : {false, true}) {
    Program program;
    program.ExecEnd({Alu({.vector_opcode = kKillEq,
                          .vector_dest = 2,
                          .vector_mask = 0,
                          .sources = {C(0), C(1), R(0)}}),
                     CopyConstant(2), ExportRegister(1)});
    std::string mode = demote ? "demote" : "deferred kill";
    Run({mode + ": equal component kills",
         program.Build(),
         {{0, {1, 2, 3, 4}}, {1, {9, 2, 9, 9}}, {2, {0.5f, 0.5f, 0.5f, 1}}},
         PixelState{},
         Everywhere(kClear),
         0,
         0,
         {},
         demote});
    Run({mode + ": no equal component",
         program.Build(),
         {{0, {1, 2, 3, 4}}, {1, {9, 9, 9, 9}}, {2, {0.5f, 0.5f, 0.5f, 1}}},
         PixelState{},
         Everywhere({0.5f, 0.5f, 0.5f, 1}),
         0,
         0,
         {},
         demote});
  }
}

constexpr uint64_t GeneratedValues(uint32_t reg, bool from_point = false) {
  return uint64_t{1} << 40 | uint64_t{reg} << 41 | uint64_t{from_point} << 45;
}

float WithSign(float value) {
  return std::bit_cast<float>(std::bit_cast<uint32_t>(value) | 0x80000000u);
}

TEST_F(TranslatorPixelOnDevice, GeneratedPixelParameters) {
  Program program;
  program.ExecEnd({ExportRegister(0)});
  std::vector<uint32_t> words = program.Build();
  PixelState state;
  // Pixel centres at x + 0.5 floor to x; a polygon's z and w are +0.
  Run({"position",
       words,
       {},
       state,
       [](uint32_t x, uint32_t y) {
         return Vec4{float(x), float(y), 0.0f, 0.0f};
       },
       GeneratedValues(0)});
  // The triangle (0, 0), (2w, 0), (0, 2h) in framebuffer space has a
  // negative area, so with the default counter-clockwise front face it is
  // back-facing: a polygon's x gets its sign bit.
  state.flags |= kFlagPrimitivePolygonal;
  Run({"back-facing polygon",
       words,
       {},
       state,
       [](uint32_t x, uint32_t y) {
         return Vec4{WithSign(float(x)), float(y), 0.0f, 0.0f};
       },
       GeneratedValues(0)});
  // A line: z is -0.
  state.flags = kFlagWNotReciprocal | kAlphaAlways | kFlagPrimitiveLine;
  Run({"line",
       words,
       {},
       state,
       [](uint32_t x, uint32_t y) {
         return Vec4{float(x), float(y), -0.0f, 0.0f};
       },
       GeneratedValues(0)});
}

TEST_F(TranslatorPixelOnDevice, InterpolatorsAtPackedLocations) {
  // Interpolators 1 and 3 pass (Locations 0 and 1); registers 1 and 3 hold
  // them, registers 0 and 2 are zero.
  const std::map<uint32_t, Vec4> values = {{1, {1, 2, 3, 4}}, {3, {5, 6, 7, 8}}};
  for (uint32_t reg = 0; reg < 4; ++reg) {
    Program program;
    program.ExecEnd({ExportRegister(reg)});
    Vec4 expected = reg == 1 ? values.at(1) : reg == 3 ? values.at(3) : Vec4{0, 0, 0, 0};
    Run({"register " + std::to_string(reg),
         program.Build(),
         {},
         PixelState{},
         Everywhere(expected),
         uint64_t{4} << 32,
         0b1010,
         values});
  }
  // Generated values in register 1 take its place over interpolator 1.
  Program program;
  program.ExecEnd({ExportRegister(1)});
  Run({"generated values over interpolator 1",
       program.Build(),
       {},
       PixelState{},
       [](uint32_t x, uint32_t y) {
         return Vec4{float(x), float(y), 0.0f, 0.0f};
       },
       uint64_t{4} << 32 | GeneratedValues(1),
       0b1010,
       values});
}

constexpr uint64_t DepthHandling(uint32_t handling) {
  return uint64_t{handling} << 46;
}

// The interpolated depth is doubled, clamped to [0, 1], converted to the
// guest's 24-bit float (truncated with handling 2, rounded with 3) and
// written as half the converted value.
TEST_F(TranslatorPixelOnDevice, Float24DepthWrittenHalved) {
  Program program;
  program.ExecEnd({CopyConstant(0), ExportRegister(1)});
  std::vector<uint32_t> words = program.Build();
  // z = 1/4 + 5.75 x 2^-22: doubled, 1/2 x (1 + 5.75 x 2^-20), between the
  // codes of mantissa 5 and 6.
  float z = 0.25f + 5.75f * std::ldexp(1.0f, -22);
  float truncated = 0.25f * (1.0f + 5.0f * std::ldexp(1.0f, -20));
  float rounded = 0.25f * (1.0f + 6.0f * std::ldexp(1.0f, -20));
  const Vec4 color = {0.5f, 0.25f, 0.125f, 1.0f};
  for (uint32_t handling : {2u, 3u}) {
    PixelCase c{"depth handling " + std::to_string(handling),
                words,
                {{0, color}},
                PixelState{},
                Everywhere(color),
                DepthHandling(handling)};
    c.target = test::TargetDraw{.samples = 1, .depth = true, .depth_clear = 1.0f};
    float expected = handling == 2 ? truncated : rounded;
    c.expected_depth = [expected](uint32_t, uint32_t) { return expected; };
    c.vertex_z = z;
    Run(c);
  }
  // 0.6 doubles past 1: clamped to 1.0 (code 0xF00000), written as 0.5.
  PixelCase c{"clamped", words, {{0, color}}, PixelState{}, Everywhere(color), DepthHandling(2)};
  c.target = test::TargetDraw{.samples = 1, .depth = true, .depth_clear = 1.0f};
  c.expected_depth = [](uint32_t, uint32_t) { return 0.5f; };
  c.vertex_z = 0.6f;
  Run(c);
}

// Alpha to coverage: guest sample s of n is covered when alpha >= offset(s)
// - d x step(n), d the pixel's dither offset.  The dither word 0xE4 gives the
// pixel at (x, y) d = (y & 1) x 2 + (x & 1).  Colour (1, 1, 1, a) over a
// clear of 0 resolves to (k / 4, ..., a k / 4) for k covered samples; a pixel
// with none is killed.
TEST_F(TranslatorPixelOnDevice, AlphaToCoverageFourSamples) {
  Program program;
  program.ExecEnd({CopyConstant(0), ExportRegister(1)});
  std::vector<uint32_t> words = program.Build();
  // Four samples, offsets 0.75, 0.25, 0.5, 1.0, step 0.0625; covered counts
  // by dither offset d = 0..3, worked out from the thresholds.
  struct Row {
    float alpha;
    uint32_t covered[4];
  };
  const Row rows[] = {
      {0.1f, {0, 0, 0, 1}}, {0.3f, {1, 1, 1, 1}}, {0.6f, {2, 2, 2, 3}}, {0.9f, {3, 3, 4, 4}}};
  for (const Row& row : rows) {
    PixelState state;
    state.flags = kFlagWNotReciprocal | kAlphaAlways | 2u << 13;
    state.alpha_to_mask = 0xE4;
    float alpha = row.alpha;
    uint32_t covered[4] = {row.covered[0], row.covered[1], row.covered[2], row.covered[3]};
    PixelCase c{"four samples, alpha " + std::to_string(alpha),
                words,
                {{0, {1, 1, 1, alpha}}},
                state,
                [alpha, covered](uint32_t x, uint32_t y) {
                  float k = float(covered[(y & 1) * 2 + (x & 1)]) / 4;
                  return Vec4{k, k, k, alpha * k};
                }};
    c.target = test::TargetDraw{.samples = 4};
    c.clear = {0, 0, 0, 0};
    c.tolerance = 1e-6f;
    Run(c);
  }
  // A zero dither word leaves every sample.
  PixelState state;
  state.flags = kFlagWNotReciprocal | kAlphaAlways | 2u << 13;
  PixelCase c{"off", words, {{0, {1, 1, 1, 0.1f}}}, state, Everywhere({1, 1, 1, 0.1f})};
  c.target = test::TargetDraw{.samples = 4};
  c.clear = {0, 0, 0, 0};
  c.tolerance = 1e-6f;
  Run(c);
}

// The guest-to-host sample bits: alpha 0.3 covers only guest sample 1, host
// sample 2, at (0.125, 0.625) of the pixel in the standard four-sample
// positions (host sample 1 is at (0.875, 0.375)).  A triangle whose right edge
// runs down x = 2.5 covers the left half of column 2, so that column keeps
// one sample; with guest sample 1 on host sample 1 it would be killed.
TEST_F(TranslatorPixelOnDevice, AlphaToCoverageHostSampleBits) {
  Program program;
  program.ExecEnd({CopyConstant(0), ExportRegister(1)});
  PixelState state;
  state.flags = kFlagWNotReciprocal | kAlphaAlways | 2u << 13;
  state.alpha_to_mask = 0xE4;
  PixelCase c{"left half of column 2",
              program.Build(),
              {{0, {1, 1, 1, 0.3f}}},
              state,
              [](uint32_t x, uint32_t) {
                return x < 3 ? Vec4{0.25f, 0.25f, 0.25f, 0.075f} : Vec4{0, 0, 0, 0};
              }};
  c.target = test::TargetDraw{.samples = 4};
  c.clear = {0, 0, 0, 0};
  c.tolerance = 1e-6f;
  c.positions =
      std::array<Vec4, 3>{Vec4{-5, -1, 0, 1}, Vec4{0.25f, -1, 0, 1}, Vec4{0.25f, 7, 0, 1}};
  Run(c);
}

// One sample: threshold 1.0 - d x 0.25; alpha 0.6 survives d = 2 and 3.
TEST_F(TranslatorPixelOnDevice, AlphaToCoverageOneSample) {
  Program program;
  program.ExecEnd({CopyConstant(0), ExportRegister(1)});
  PixelState state;
  state.alpha_to_mask = 0xE4;
  const Vec4 color = {1, 0.5f, 0.25f, 0.6f};
  Run({"one sample", program.Build(), {{0, color}}, state, [color](uint32_t, uint32_t y) {
         return (y & 1) ? color : kClear;
       }});
}

// A point drawn as a sprite over the whole target (constant diameter 4
// pixels, 0.25 units of the normalised device range per pixel): host vertex
// i is the corner (i & 2, i & 1), with those point coordinates, so the
// pixel at (x, y) sees the coordinates ((x + 0.5) / 4, (y + 0.5) / 4).  The
// generated values from a point hold the position with y's sign bit set and
// the coordinates in z and w.
TEST_F(TranslatorPixelOnDevice, PointCoordinatesOnASprite) {
  Program program;
  program.ExecEnd({ExportRegister(0)});
  PixelCase c{
      "sprite", program.Build(), {}, PixelState{}, [](uint32_t x, uint32_t y) {
        return Vec4{float(x), WithSign(float(y)), (float(x) + 0.5f) / 4, (float(y) + 0.5f) / 4};
      }};
  c.pixel_modification_bits = GeneratedValues(0, true);
  c.vertex_words = VertexProgram(0);
  c.host_stage_kind = 9;                           // point list as sprites
  c.vertex_modification_bits = uint64_t{1} << 16;  // the point output
  c.strip = true;
  c.vertex_count = 4;
  c.positions = std::array<Vec4, 3>{Vec4{0, 0, 0, 1}, Vec4{0, 0, 0, 1}, Vec4{0, 0, 0, 1}};
  c.system_floats = {{156, 4.0f}, {160, 4.0f}, {164, 0.25f}, {168, 0.25f}};
  Run(c);
}

// Depth handling 3 without a depth of the shader's own reads the sample
// index, so the host runs the shader once per sample and each invocation
// converts the depth at its own sample: on a four-sample target sloped by
// z = 1/4 + x / 64 + y / 128, sample 0 (at (0.375, 0.125) of the pixel)
// holds half the rounded 20e4 of twice the depth there, not of the depth at
// the pixel centre that a shader run once per pixel would write.
TEST_F(TranslatorPixelOnDevice, SampleIndexRunsTheShaderPerSample) {
  Program program;
  program.ExecEnd({CopyConstant(0), ExportRegister(1)});
  const Vec4 color = {0.5f, 0.25f, 0.125f, 1.0f};
  auto z = [](float x, float y) { return 0.25f + x / 64 + y / 128; };
  PixelCase c{"per-sample depth", program.Build(),   {{0, color}},
              PixelState{},       Everywhere(color), DepthHandling(3)};
  c.target = test::TargetDraw{.samples = 4, .depth = true, .depth_clear = 1.0f};
  c.clear = {0, 0, 0, 0};
  c.positions = std::array<Vec4, 3>{Vec4{-1, -1, z(0, 0), 1}, Vec4{3, -1, z(8, 0), 1},
                                    Vec4{-1, 3, z(0, 8), 1}};
  c.expected_depth = [z](uint32_t x, uint32_t y) {
    float at_sample_0 = z(float(x) + 0.375f, float(y) + 0.125f);
    return 0.5f * Float20e4To32(Float32To20e4(2.0f * at_sample_0, true));
  };
  Run(c);
}

}  // namespace
}  // namespace duv::graphics
