// Vertex fetches run on the test device: guest vertex data stands in the
// shared memory, a guest vertex shader fetches one element and passes it to
// interpolator 0, and the guest pixel shader writes that interpolator to the
// float target, which is read back.  Every vertex of the full-screen
// triangle fetches the same element, so every pixel holds it exactly.  The
// expected values follow the guest's conversion rules worked out by hand
// (the normalising factors are single-precision constants).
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

constexpr Vec4 kClear = {-7.0f, -7.0f, -7.0f, -7.0f};
constexpr uint32_t kBaseWord = 16;  // where fetch constant 0 points

// The guest's byte orders: 1 swaps the bytes of each half, 2 reverses the
// four bytes, 3 exchanges the halves.  Each is its own inverse.
uint32_t GuestSwap(uint32_t word, uint32_t endian) {
  switch (endian) {
    case 1:
      return ((word & 0x00FF00FFu) << 8) | ((word >> 8) & 0x00FF00FFu);
    case 2:
      return (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
    case 3:
      return (word << 16) | (word >> 16);
    default:
      return word;
  }
}

// x * factor with one rounding, as a single-precision multiply.
float Scaled(float x, double range) {
  volatile float factor = float(1.0 / range);
  volatile float product = x * factor;
  return product;
}
// Full-range form: x * f + f / 2, each rounded.
float FullRange(float x, double range) {
  volatile float factor = float(1.0 / range);
  volatile float product = x * factor;
  volatile float sum = product + factor * 0.5f;
  return sum;
}
float Clamped(float x, double range) {
  return std::fmax(Scaled(x, range), -1.0f);
}

struct FetchCase {
  std::string name;
  std::vector<VertexFetchFields> fetches;  // result register 2
  std::vector<uint32_t> element;           // words from kBaseWord + 2 on, in logical order
  Vec4 expected;
  float index = 1.0f;  // r3.x, the fetches' index operand
  // The device's storage buffer range; below 512 MiB guest memory is split
  // into bindings, and fetch constant 0 then points into binding 1 (2^26
  // words each, a range below 512 MiB) or 2 (2^25 words, below 256 MiB).
  uint32_t range_limit = 0xFFFFFFFF;
};

VertexFetchFields Full(uint32_t data_format, std::string_view swizzle = "xyzw") {
  VertexFetchFields f;
  f.address_register = 3;
  f.result_register = 2;
  f.result_swizzle = swizzle;
  f.data_format = data_format;
  f.stride_words = 2;
  return f;
}
VertexFetchFields With(VertexFetchFields f, auto change) {
  change(f);
  return f;
}

std::vector<uint32_t> VertexProgram(const std::vector<VertexFetchFields>& fetches) {
  Program program;
  // r3 = c4 (the index).
  program.Exec({Alu({.vector_opcode = kAluVectorMax,
                     .vector_dest = 3,
                     .vector_mask = 0xF,
                     .sources = {C(4), C(4), R(0)}})});
  std::vector<Instruction> fetch_instructions;
  for (const VertexFetchFields& f : fetches)
    fetch_instructions.push_back(VertexFetch(f));
  program.Exec(fetch_instructions);
  // a0 = r0.x; position = c[a0]; interpolator 0 = r2.
  program.ExecEnd({Alu({.vector_opcode = 29,
                        .vector_dest = 1,
                        .vector_mask = 0,
                        .sources = {R(0, "xxxx"), R(0, "xxxx"), R(0)}}),
                   Alu({.vector_dest = 62,
                        .vector_mask = 0xF,
                        .is_export = true,
                        .constant_relative_a0 = true,
                        .sources = {AluSource{false, 0, "xyzw", false, false, true},
                                    AluSource{false, 0, "xyzw", false, false, true}, R(0)}}),
                   Alu({.vector_dest = 0,
                        .vector_mask = 0xF,
                        .is_export = true,
                        .sources = {R(2), R(2), R(0)}})});
  return program.Build();
}

std::vector<uint32_t> PixelProgram() {
  Program program;
  program.ExecEnd({Alu(
      {.vector_dest = 0, .vector_mask = 0xF, .is_export = true, .sources = {R(0), R(0), R(0)}})});
  return program.Build();
}

std::vector<uint8_t> SystemConstants() {
  std::vector<uint8_t> bytes(544, 0);
  auto put = [&](uint32_t offset, uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
  };
  // The position's w is the clip-space w; the alpha test always passes.
  put(0, 1u << 10 | 7u << 16);
  put(12, 0xFFFFFFFF);  // no line-loop closing index
  put(500, 0xFFFFFF);   // index maximum
  for (uint32_t i = 0; i < 3; ++i)
    put(124 + 4 * i, std::bit_cast<uint32_t>(1.0f));  // ndc_scale
  for (uint32_t n = 0; n < 4; ++n)
    put(288 + 4 * n, std::bit_cast<uint32_t>(1.0f));  // color_exp_bias
  return bytes;
}

bool SameBits(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

class VertexFetchOnDevice : public ::testing::Test {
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

  // Runs a case in every byte order (the words are stored swapped so that
  // the fetch's swap restores them).
  void Run(const FetchCase& c) {
    ASSERT_NE(harness_, nullptr) << setup_error_;
    for (uint32_t endian = 0; endian < 4; ++endian)
      RunEndian(c, endian);
  }

  void RunEndian(const FetchCase& c, uint32_t endian) {
    std::string where = c.name + ", endian " + std::to_string(endian);
    size_t messages_before = harness_->messages().size();
    Translator::Features features(false);
    features.spirv_version_word = 0x00010500;
    features.storage_buffer_range_limit = c.range_limit;
    features.host_32bit_indices = true;
    Translator translator(features);
    auto vertex = test::AnalyzedShader(ShaderType::kVertex, VertexProgram(c.fetches));
    auto pixel = test::AnalyzedShader(ShaderType::kPixel, PixelProgram());
    test::TranslationResult vs = test::Translate(
        translator, *vertex,
        translator.DefaultVertexShaderModification(vertex->register_count(), 0) | 1);
    test::TranslationResult ps = test::Translate(
        translator, *pixel, translator.DefaultPixelShaderModification(pixel->register_count()) | 1);
    ASSERT_TRUE(vs.valid && ps.valid) << where;
    ASSERT_EQ(test::ValidateSpirv(vs.words, 0x00010500), "") << where;
    std::string error;
    ASSERT_TRUE(harness_->MakePipeline(vs.words, ps.words, &error)) << where << ": " << error;

    test::DrawConstants constants;
    constants.system = SystemConstants();
    std::vector<float> floats(5 * 4, 0.0f);
    const float positions[3][4] = {{-1, -1, 0, 1}, {3, -1, 0, 1}, {-1, 3, 0, 1}};
    for (uint32_t i = 0; i < 3; ++i)
      std::memcpy(&floats[i * 4], positions[i], 16);
    floats[16] = c.index;
    // Every float constant is in use (a0-relative), so they pack unchanged.
    floats.resize(256 * 4, 0.0f);
    constants.vertex_float = floats;
    // Constant 0: base kBaseWord; constant 3 (the mini fetch's): elsewhere.
    // Guest word 0x4000000 + w of a split memory is word w of binding 1 or
    // 2, which the harness places at byte 4096 or 8192 of its buffer.
    uint32_t binding = c.range_limit >= 0x20000000 ? 0 : c.range_limit >= 0x10000000 ? 1 : 2;
    uint32_t base_word = binding ? 0x4000000 + kBaseWord : kBaseWord;
    uint32_t buffer_word = binding * (test::GpuHarness::kSplitBindingOffset / 4) + kBaseWord;
    constants.fetch[0] = (base_word << 2) | 3;
    constants.fetch[1] = endian;
    constants.fetch[6] = (1000u << 2) | 3;
    constants.fetch[7] = endian;
    constants.shared_memory.assign(buffer_word + 64, 0xDEADBEEFu);
    for (size_t i = 0; i < c.element.size(); ++i)
      constants.shared_memory[buffer_word + 2 + i] = GuestSwap(c.element[i], endian);
    std::vector<Vec4> pixels;
    ASSERT_TRUE(harness_->Draw(constants, kClear, &pixels, &error)) << where << ": " << error;
    for (const Vec4& p : pixels) {
      for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(SameBits(p[i], c.expected[i]))
            << where << ", component "
            << "xyzw"[i] << ": " << p[i] << " (0x" << std::hex << std::bit_cast<uint32_t>(p[i])
            << "), expected " << c.expected[i] << " (0x" << std::bit_cast<uint32_t>(c.expected[i])
            << ")" << std::dec;
      }
      if (HasFailure()) break;
    }
    for (size_t i = messages_before; i < harness_->messages().size(); ++i)
      ADD_FAILURE() << where << ": " << harness_->messages()[i];
  }

  static test::GpuHarness* harness_;
  static std::string setup_error_;
};

test::GpuHarness* VertexFetchOnDevice::harness_ = nullptr;
std::string VertexFetchOnDevice::setup_error_;

constexpr uint32_t k8888 = 6, k2101010 = 7, k101111 = 16, k111110 = 17, k1616 = 25, k16161616 = 26,
                   k1616Float = 31, k16161616Float = 32, k32 = 33, k3232 = 34, k32323232 = 35,
                   k32Float = 36, k3232Float = 37, k32323232Float = 38, k323232Float = 57;

auto Signed = [](VertexFetchFields& f) { f.is_signed = true; };
auto SignedFull = [](VertexFetchFields& f) {
  f.is_signed = true;
  f.signed_full_range = true;
};
auto Integer = [](VertexFetchFields& f) { f.is_integer = true; };

TEST_F(VertexFetchOnDevice, PackedFixedPointForms) {
  // Bytes from the least significant up: FF 00 FF 80.
  Run({"8_8_8_8 unsigned", {Full(k8888)}, {0x80FF00FF}, {1.0f, 0.0f, 1.0f, Scaled(128, 255)}});
  // Bytes 80 7F 00 81: -128, 127, 0, -127.
  Run({"8_8_8_8 signed, clamp mode",
       {With(Full(k8888), Signed)},
       {0x81007F80},
       {-1.0f, Clamped(127, 127), 0.0f, Clamped(-127, 127)}});
  Run({"8_8_8_8 signed, full range",
       {With(Full(k8888), SignedFull)},
       {0x81007F80},
       {FullRange(-128, 127.5), FullRange(127, 127.5), FullRange(0, 127.5),
        FullRange(-127, 127.5)}});
  // x = 1023, y = 512, z = 1, w = 3.
  Run({"2_10_10_10 unsigned: w is the top two bits",
       {Full(k2101010)},
       {1023u | (512u << 10) | (1u << 20) | (3u << 30)},
       {1.0f, Scaled(512, 1023), Scaled(1, 1023), Scaled(3, 3)}});
  // x = -512, y = 511, z = -1, w = -2 (binary 10).
  Run({"2_10_10_10 signed, clamp mode",
       {With(Full(k2101010), Signed)},
       {0x200u | (511u << 10) | (0x3FFu << 20) | (2u << 30)},
       {-1.0f, Clamped(511, 511), Clamped(-1, 511), -1.0f}});
  // x = 2047 (11 bits), y = 1024, z = 1023 (10 bits); w does not exist.
  Run({"10_11_11 with w read gives w = 0",
       {Full(k101111)},
       {2047u | (1024u << 11) | (1023u << 22)},
       {1.0f, Scaled(1024, 2047), 1.0f, 0.0f}});
  // x = 1023 (10 bits), y = 3, z = 2047 (11 bits).
  Run({"11_11_10 unsigned",
       {Full(k111110, "zyx1")},
       {1023u | (3u << 10) | (2047u << 21)},
       {1.0f, Scaled(3, 2047), 1.0f, 1.0f}});
  Run({"16_16 integer: the raw values, z and w zero-filled",
       {With(Full(k1616), Integer)},
       {0xFFFF0007},
       {7.0f, 65535.0f, 0.0f, 0.0f}});
  Run({"16_16 signed integer",
       {With(Full(k1616),
             [](VertexFetchFields& f) {
               f.is_signed = true;
               f.is_integer = true;
             })},
       {0x8000FFFF},
       {-1.0f, -32768.0f, 0.0f, 0.0f}});
  Run({"16_16_16_16 signed clamp mode over two words",
       {With(Full(k16161616), Signed)},
       {0x7FFF8000, 0x00010000},
       {-1.0f, 1.0f, 0.0f, Clamped(1, 32767)}});
  Run({"16_16_16_16 unsigned, only z and w read",
       {Full(k16161616, "zw01")},
       {0xDEADBEEF, 0xFFFF8000},
       {Scaled(32768, 65535), 1.0f, 0.0f, 1.0f}});
}

TEST_F(VertexFetchOnDevice, FloatAndIntegerForms) {
  Run({"16_16_FLOAT", {Full(k1616Float)}, {0xC0003C00}, {1.0f, -2.0f, 0.0f, 0.0f}});
  Run({"16_16_16_16_FLOAT",
       {Full(k16161616Float)},
       {0xC0003C00, 0x7BFF3800},
       {1.0f, -2.0f, 0.5f, 65504.0f}});
  Run({"16_16_16_16_FLOAT, y and w alone",
       {Full(k16161616Float, "yw00")},
       {0xC0003C00, 0x7BFF3800},
       {-2.0f, 65504.0f, 0.0f, 0.0f}});
  Run({"32 signed normalised: 0x80000000 is -1",
       {With(Full(k32), Signed)},
       {0x80000000},
       {-1.0f, 0.0f, 0.0f, 0.0f}});
  Run({"32_32 unsigned normalised",
       {Full(k3232)},
       {0xFFFFFFFF, 0x80000000},
       {1.0f, 0.5f, 0.0f, 0.0f}});
  Run({"32_32 signed full range adds 2^-32",
       {With(Full(k3232), SignedFull)},
       {0x00000000, 0x40000000},
       {0x1p-32f, 0.5f + 0x1p-32f, 0.0f, 0.0f}});
  Run({"32_32_32_32 signed integer",
       {With(Full(k32323232),
             [](VertexFetchFields& f) {
               f.is_signed = true;
               f.is_integer = true;
             })},
       {0xFFFFFFFB, 7, 0, 100000},
       {-5.0f, 7.0f, 0.0f, 100000.0f}});
  Run({"32_FLOAT", {Full(k32Float)}, {std::bit_cast<uint32_t>(1.25f)}, {1.25f, 0.0f, 0.0f, 0.0f}});
  Run({"32_32_FLOAT",
       {Full(k3232Float)},
       {std::bit_cast<uint32_t>(-3.5f), std::bit_cast<uint32_t>(1e30f)},
       {-3.5f, 1e30f, 0.0f, 0.0f}});
  Run({"32_32_32_FLOAT: w zero-filled",
       {Full(k323232Float)},
       {std::bit_cast<uint32_t>(1.0f), std::bit_cast<uint32_t>(2.0f),
        std::bit_cast<uint32_t>(3.0f)},
       {1.0f, 2.0f, 3.0f, 0.0f}});
  Run({"32_32_32_32_FLOAT swizzled",
       {Full(k32323232Float, "wzyx")},
       {std::bit_cast<uint32_t>(1.0f), std::bit_cast<uint32_t>(2.0f), std::bit_cast<uint32_t>(3.0f),
        std::bit_cast<uint32_t>(4.0f)},
       {4.0f, 3.0f, 2.0f, 1.0f}});
}

TEST_F(VertexFetchOnDevice, ExponentAdjustment) {
  Run({"exp_adjust -1 halves 8_8_8_8",
       {With(Full(k8888), [](VertexFetchFields& f) { f.exp_adjust = -1; })},
       {0x000000FF},
       {0.5f, 0.0f, 0.0f, 0.0f}});
  Run({"exp_adjust 3 on 32_FLOAT",
       {With(Full(k32Float), [](VertexFetchFields& f) { f.exp_adjust = 3; })},
       {std::bit_cast<uint32_t>(1.5f)},
       {12.0f, 0.0f, 0.0f, 0.0f}});
  Run({"exp_adjust 4 on integer 16_16",
       {With(Full(k1616),
             [](VertexFetchFields& f) {
               f.is_integer = true;
               f.exp_adjust = 4;
             })},
       {0x00030002},
       {32.0f, 48.0f, 0.0f, 0.0f}});
}

TEST_F(VertexFetchOnDevice, AddressingIndexRoundingAndMiniFetches) {
  // Stride 1 from the base: index 2.5 reads word base + 2 unrounded, base + 3
  // rounded.
  auto stride1 = [](bool rounded) {
    return With(Full(k32Float), [rounded](VertexFetchFields& f) {
      f.stride_words = 1;
      f.is_index_rounded = rounded;
    });
  };
  std::vector<uint32_t> words = {std::bit_cast<uint32_t>(10.0f), std::bit_cast<uint32_t>(11.0f),
                                 std::bit_cast<uint32_t>(12.0f), std::bit_cast<uint32_t>(13.0f)};
  Run({"index 2.5 without rounding", {stride1(false)}, words, {10.0f, 0, 0, 0}, 2.5f});
  Run({"index 2.5 rounded", {stride1(true)}, words, {11.0f, 0, 0, 0}, 2.5f});
  Run({"stride 0 reads the base whatever the index",
       {With(Full(k32Float),
             [](VertexFetchFields& f) {
               f.stride_words = 0;
               f.offset_words = 2;
             })},
       words,
       {10.0f, 0, 0, 0},
       77.0f});
  Run({"offset_words moves the element",
       {With(Full(k3232Float), [](VertexFetchFields& f) { f.offset_words = 1; })},
       words,
       {11.0f, 12.0f, 0, 0}});
  // A full fetch at element base + 2 into r2.x; a mini fetch of another
  // constant and format, offset 1, into r2.yzw: words base + 3 to base + 5.
  Run({"a mini fetch reuses the full fetch's element address",
       {Full(k32Float, "x___"), With(Full(k323232Float, "_xyz"),
                                     [](VertexFetchFields& f) {
                                       f.is_mini = true;
                                       f.fetch_constant = 3;
                                       f.offset_words = 1;
                                     })},
       words,
       {10.0f, 11.0f, 12.0f, 13.0f}});
  // The same with both fetches of constant 0, whose words the two read.
  Run({"a mini fetch of the full fetch's constant",
       {Full(k32Float, "x___"), With(Full(k323232Float, "_xyz"),
                                     [](VertexFetchFields& f) {
                                       f.is_mini = true;
                                       f.offset_words = 1;
                                     })},
       words,
       {10.0f, 11.0f, 12.0f, 13.0f}});
}

TEST_F(VertexFetchOnDevice, SplitGuestMemory) {
  std::vector<uint32_t> words = {std::bit_cast<uint32_t>(1.5f), std::bit_cast<uint32_t>(-2.0f),
                                 std::bit_cast<uint32_t>(3.25f), std::bit_cast<uint32_t>(4.0f)};
  FetchCase c{"two bindings", {Full(k32323232Float)}, words, {1.5f, -2.0f, 3.25f, 4.0f}};
  c.range_limit = 0x18000000;
  Run(c);
  c.name = "four bindings";
  c.range_limit = 0x08000000;
  Run(c);
}

}  // namespace
}  // namespace duv::graphics
