// Texture instructions that touch no texture, on the test device:
// getWeights from the fetch constant's size and the coordinates, and
// getGradients of an interpolated position.  The expected values follow the
// guest's rules worked out by hand in single precision.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "gpu_harness.h"
#include "microcode_assembler.h"
#include "translator_test_util.h"

namespace duv::graphics {
namespace {

using namespace ucode_asm;
using Translator = SpirvShaderTranslator;
using Vec4 = std::array<float, 4>;

// a0 = r0.x; position = c[a0]; interpolator 0 = c[a0] too.
std::vector<uint32_t> VertexProgram() {
  // Run stores the triangle's corners in c0 to c2, so with this flag C(0) reads c[0 + a0], and
  // r0.x of 0, 1 or 2 picks one corner.
  AluSource relative = C(0);
  relative.relative = true;
  Program program;
  // The first instruction has write mask 0, so it changes no register and matters only for a0. It
  // must stay ahead of the two exports, which index through a0.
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

// r1 = c0; r2 = the texture instruction on r1 (or on r0, the interpolated
// position); colour 0 = r2.
std::vector<uint32_t> PixelProgram(TextureFetchFields fetch) {
  // The result register is forced to r2 because the export below reads r2; a value set by the test
  // case is overwritten.
  fetch.result_register = 2;
  Program program;
  // The maximum of c0 and itself is c0, so this is a plain copy into r1, where the fetch can take
  // its coordinates from a register.
  program.Exec({Alu({.vector_opcode = kAluVectorMax,
                     .vector_dest = 1,
                     .vector_mask = 0xF,
                     .sources = {C(0), C(0), R(0)}})});
  program.Exec({TextureFetch(fetch)});
  program.ExecEnd({Alu(
      {.vector_dest = 0, .vector_mask = 0xF, .is_export = true, .sources = {R(2), R(2), R(0)}})});
  return program.Build();
}

struct TextureCase {
  std::string name;
  TextureFetchFields fetch;
  Vec4 coordinates;                  // c0
  std::array<uint32_t, 6> constant;  // texture fetch constant 0
  Vec4 expected;
};

class TextureInstructionsOnDevice : public ::testing::Test {
 protected:
  // Creating the device once serves every test of the suite. If creation fails the pointer stays
  // null and the reason is kept, so that Run can fail with it.
  static void SetUpTestSuite() {
    std::string error;
    // release() takes the harness out of its smart pointer, so the raw static pointer owns it and
    // TearDownTestSuite has to delete it.
    harness_ = test::GpuHarness::Create(&error).release();
    if (!harness_) setup_error_ = error;
  }
  static void TearDownTestSuite() {
    delete harness_;
    harness_ = nullptr;
  }

  // Translates the fixed vertex program and the case's pixel program, draws once and compares
  // every pixel with the one expected colour. A failed ASSERT leaves only Run, so the test goes on
  // to its next case.
  void Run(const TextureCase& c) {
    ASSERT_NE(harness_, nullptr) << setup_error_;
    // The harness outlives the case, so its message list may hold entries from earlier ones; only
    // those added past this count are charged to this case.
    size_t messages_before = harness_->messages().size();
    Translator::Features features(false);
    features.spirv_version_word = 0x00010500;
    features.storage_buffer_range_limit = 0xFFFFFFFF;
    features.host_32bit_indices = true;
    Translator translator(features);
    auto vertex = test::AnalyzedShader(ShaderType::kVertex, VertexProgram());
    auto pixel = test::AnalyzedShader(ShaderType::kPixel, PixelProgram(c.fetch));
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
    // Takes a byte offset into the 544-byte block and copies four raw bytes, so an offset may be
    // at most 540. Floats go through bit_cast first, to keep their bit pattern.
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
    constants.vertex_float.assign(256 * 4, 0.0f);
    // One oversized triangle covers the whole clip square: its long edge is x + y = 2, which just
    // touches the corner (1, 1). Every pixel is therefore drawn, with no inner edge, and the
    // position has the same slope everywhere.
    const float positions[3][4] = {{-1, -1, 0, 1}, {3, -1, 0, 1}, {-1, 3, 0, 1}};
    for (uint32_t i = 0; i < 3; ++i)
      std::memcpy(&constants.vertex_float[i * 4], positions[i], 16);
    constants.pixel_float.assign(c.coordinates.begin(), c.coordinates.end());
    for (uint32_t i = 0; i < 6; ++i)
      constants.fetch[i] = c.constant[i];
    std::vector<Vec4> pixels;
    ASSERT_TRUE(harness_->Draw(constants, {-7, -7, -7, -7}, &pixels, &error))
        << c.name << ": " << error;
    for (const Vec4& p : pixels) {
      for (int i = 0; i < 4; ++i) {
        // Bits are compared rather than values, so a result off by one rounding step, or -0 in
        // place of 0, fails.
        EXPECT_EQ(std::bit_cast<uint32_t>(p[i]), std::bit_cast<uint32_t>(c.expected[i]))
            << c.name << ", component "
            << "xyzw"[i] << ": " << p[i] << ", expected " << c.expected[i];
      }
      // The break stands after the component loop, so a bad pixel reports all its wrong
      // components, and the other pixels, which expect the same colour, don't repeat them.
      if (HasFailure()) break;
    }
    for (size_t i = messages_before; i < harness_->messages().size(); ++i)
      ADD_FAILURE() << c.name << ": " << harness_->messages()[i];
  }

  static test::GpuHarness* harness_;
  static std::string setup_error_;
};

test::GpuHarness* TextureInstructionsOnDevice::harness_ = nullptr;
std::string TextureInstructionsOnDevice::setup_error_;

// fract(v * size + offset), each step rounded to single precision.
float Weight(float v, float size, float offset) {
  // The volatile stores force a rounding after the product and another after the sum; without them
  // the compiler could fuse both into one step and change the last bit. With v = 0.5, size = 64
  // and kOffset: 32, then 31.50146484375, and the result is 0.50146484375.
  volatile float scaled = v * size;
  volatile float moved = scaled + offset;
  // floor rounds down for negative sums too: v = 0 with kOffset gives -0.49853515625 + 1 =
  // 0.50146484375.
  return moved - std::floor(moved);
}

TextureFetchFields Weights(TextureDimension dimension) {
  TextureFetchFields f;
  f.opcode = FetchOpcode::kGetWeights;
  f.dimension = dimension;
  // r1 is where PixelProgram puts c0, the case's coordinates.
  f.coordinate_register = 1;
  f.coordinate_swizzle = "xyz";
  return f;
}

// 3/2048 minus half a texel.
constexpr float kOffset = 0.00146484375f - 0.5f;

TEST_F(TextureInstructionsOnDevice, GetWeights) {
  // 64 x 32: width - 1 in bits 0-12, height - 1 in bits 13-25.
  std::array<uint32_t, 6> size_64x32 = {0, 0, 63u | (31u << 13), 0, 0, 0};
  Run({"2D at (0.5, 0.5) of 64 x 32",
       Weights(TextureDimension::k2D),
       {0.5f, 0.5f, 0, 0},
       size_64x32,
       {0.50146484375f, 0.50146484375f, 0, 0}});
  // 0.8 has no exact single-precision form, so the expected values come from Weight, which repeats
  // the rounding, and not from a decimal literal.
  Run({"2D at (0.25, 0.8)",
       Weights(TextureDimension::k2D),
       {0.25f, 0.8f, 0, 0},
       size_64x32,
       {Weight(0.25f, 64, kOffset), Weight(0.8f, 32, kOffset), 0, 0}});
  TextureFetchFields unnormalized = Weights(TextureDimension::k2D);
  // The coordinates already count texels, so the size must not be multiplied in: 10.25 -
  // 0.49853515625 = 9.75146484375, whose fraction is 0.75146484375.
  unnormalized.unnormalized_coordinates = true;
  Run({"2D unnormalized",
       unnormalized,
       {10.25f, 3.75f, 0, 0},
       size_64x32,
       {0.75146484375f, 0.25146484375f, 0, 0}});
  TextureFetchFields offset = Weights(TextureDimension::k2D);
  // One half step adds 0.5 to x alone: 32 + 0.00146484375 leaves 0.00146484375, while y keeps its
  // half texel.
  offset.offset_x_halves = 1;
  Run({"an x offset of 0.5 cancels the half texel",
       offset,
       {0.5f, 0.5f, 0, 0},
       size_64x32,
       {Weight(0.5f, 64, 0.00146484375f), 0.50146484375f, 0, 0}});
  // 1D: width - 1 in bits 0-23.
  Run({"1D of width 1000",
       Weights(TextureDimension::k1D),
       {0.3f, 0.5f, 0.5f, 0},
       {0, 0, 999, 0, 0, 0},
       {Weight(0.3f, 1000, kOffset), 0, 0, 0}});
  // 3D: a real 3D texture (word 5 bits 9-10 = 2) of 8 x 4 x 16: width - 1
  // in bits 0-10, height - 1 in 11-21, depth - 1 in 22-31.
  uint32_t word_3d = 7u | (3u << 11) | (15u << 22);
  // Depth scales z as width scales x: 0.25 * 16 = 4, then 3.50146484375, so the weight is
  // 0.50146484375.
  Run({"3D real",
       Weights(TextureDimension::k3D),
       {0.5f, 0.5f, 0.25f, 0},
       {0, 0, word_3d, 0, 0, 2u << 9},
       {Weight(0.5f, 8, kOffset), Weight(0.5f, 4, kOffset), Weight(0.25f, 16, kOffset), 0}});
  // A stacked texture of 8 x 4 and 6 layers: the 2D fields, layers - 1 in
  // bits 26-31.
  uint32_t word_stacked = 7u | (3u << 13) | (5u << 26);
  // The layer count scales z: 0.25 * 6 = 1.5, then 1.00146484375, so the weight is 0.00146484375.
  // That differs from the 3D case above, although the coordinates are the same.
  Run({"3D stacked",
       Weights(TextureDimension::k3D),
       {0.5f, 0.5f, 0.25f, 0},
       {0, 0, word_stacked, 0, 0, 1u << 9},
       {Weight(0.5f, 8, kOffset), Weight(0.5f, 4, kOffset), Weight(0.25f, 6, kOffset), 0}});
  TextureFetchFields swizzled = Weights(TextureDimension::k2D);
  // The swizzle acts on the finished weights, not on the coordinates: x receives the weight of 0.8
  // * 32, y that of 0.25 * 64, and z and w the constants 1 and 0.
  swizzled.result_swizzle = "yx10";
  Run({"result swizzle with constants",
       swizzled,
       {0.25f, 0.8f, 0, 0},
       size_64x32,
       {Weight(0.8f, 32, kOffset), Weight(0.25f, 64, kOffset), 1, 0}});
}

TEST_F(TextureInstructionsOnDevice, GetGradientsOfThePosition) {
  // r0 holds the interpolated position: x and y grow by 0.5 per pixel.
  TextureFetchFields gradients;
  gradients.opcode = FetchOpcode::kGetGradients;
  // The source must be r0: r1 holds a constant, the same in every pixel, and its gradients would
  // all be zero.
  gradients.coordinate_register = 0;
  gradients.coordinate_swizzle = "xy";
  Run({"getGradients of (x, y)", gradients, {0, 0, 0, 0}, {}, {0.5f, 0, 0, 0.5f}});
  // With the coordinates swapped, each one changes along the other screen axis, so the two 0.5
  // values move from the outer components to the middle ones.
  gradients.coordinate_swizzle = "yx";
  Run({"getGradients of (y, x)", gradients, {0, 0, 0, 0}, {}, {0, 0.5f, 0.5f, 0}});
}

}  // namespace
}  // namespace duv::graphics
