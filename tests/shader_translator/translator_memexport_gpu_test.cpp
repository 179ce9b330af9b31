// Memory export on the test device: a guest vertex shader writes eA from a
// constant (through the multiply-add with the stream constant) and eM0-eM3
// from constants, and the bytes it stores into the shared memory are
// compared with bytes worked out by hand from the export rules.  Memory
// starts filled with a pattern, so neighbouring bytes that a sub-word store
// must keep show it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "gpu_harness.h"
#include "microcode_assembler.h"
#include "translator_test_util.h"

namespace duv::graphics {
namespace {

using namespace ucode_asm;
using Translator = SpirvShaderTranslator;
using Vec4 = std::array<float, 4>;

constexpr uint32_t kPattern = 0xA5A5A5A5;
constexpr uint32_t kBaseWord = 16;
constexpr uint32_t kWords = 4096;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Stream {
  uint32_t base_words = kBaseWord;
  uint32_t index = 0;
  uint32_t count = 64;
  uint32_t endian = 0;
  uint32_t format = 0;
  bool is_signed = false;
  bool integer = false;
  bool swap_red_blue = false;
  bool valid = true;
};

Vec4 ExportAddress(const Stream& s) {
  uint32_t x = ((s.valid ? 1u : 0u) << 30) | s.base_words;
  uint32_t y = (150u << 23) | s.index;
  uint32_t z = (150u << 23) | s.endian | (s.format << 8) | (uint32_t(s.is_signed) << 16) |
               (uint32_t(s.integer) << 17) | (uint32_t(s.swap_red_blue) << 19);
  uint32_t w = (150u << 23) | s.count;
  return {std::bit_cast<float>(x), std::bit_cast<float>(y), std::bit_cast<float>(z),
          std::bit_cast<float>(w)};
}

// eA = c1 * c1 + c0 (c1 is zero); eMi = c(2 + i); the position is c1.
std::vector<uint32_t> VertexProgram(uint32_t data_count) {
  std::vector<Instruction> instructions = {Alu({.vector_opcode = kAluVectorMad,
                                                .vector_dest = 32,
                                                .vector_mask = 0xF,
                                                .is_export = true,
                                                .sources = {C(1), C(1), C(0)}})};
  for (uint32_t i = 0; i < data_count; ++i) {
    instructions.push_back(Alu({.vector_dest = 33 + i,
                                .vector_mask = 0xF,
                                .is_export = true,
                                .sources = {C(2 + i), C(2 + i), R(0)}}));
  }
  instructions.push_back(Alu(
      {.vector_dest = 62, .vector_mask = 0xF, .is_export = true, .sources = {C(1), C(1), R(0)}}));
  Program program;
  program.ExecEnd(instructions);
  return program.Build();
}

std::vector<uint32_t> PixelProgram() {
  Program program;
  program.ExecEnd({Alu(
      {.vector_dest = 0, .vector_mask = 0xF, .is_export = true, .sources = {R(0), R(0), R(0)}})});
  return program.Build();
}

struct ExportCase {
  std::string name;
  Stream stream;
  std::vector<Vec4> data;                // eM0, eM1, ...
  std::map<uint32_t, uint32_t> changed;  // word index -> expected word; the rest keep kPattern
  uint32_t range_limit = 0xFFFFFFFF;     // the device's storage buffer range
};

class MemoryExportOnDevice : public ::testing::Test {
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

  void Run(const ExportCase& c) {
    ASSERT_NE(harness_, nullptr) << setup_error_;
    size_t messages_before = harness_->messages().size();
    Translator::Features features(false);
    features.spirv_version_word = 0x00010500;
    features.storage_buffer_range_limit = c.range_limit;
    features.host_32bit_indices = true;
    features.vertex_memory_writes = true;
    Translator translator(features);
    auto vertex = test::AnalyzedShader(ShaderType::kVertex, VertexProgram(uint32_t(c.data.size())));
    auto pixel = test::AnalyzedShader(ShaderType::kPixel, PixelProgram());
    test::TranslationResult vs =
        test::Translate(translator, *vertex,
                        translator.DefaultVertexShaderModification(vertex->register_count(), 0));
    test::TranslationResult ps = test::Translate(
        translator, *pixel, translator.DefaultPixelShaderModification(pixel->register_count()));
    ASSERT_TRUE(vs.valid && ps.valid) << c.name;
    ASSERT_EQ(test::ValidateSpirv(vs.words, 0x00010500), "") << c.name;
    std::string error;
    ASSERT_TRUE(harness_->MakePipeline(vs.words, ps.words, &error)) << c.name << ": " << error;

    test::DrawConstants constants;
    constants.system.assign(544, 0);
    uint32_t flags = 1u << 10 | 7u << 16;
    std::memcpy(constants.system.data(), &flags, 4);
    Vec4 address = ExportAddress(c.stream);
    constants.vertex_float.assign(address.begin(), address.end());
    constants.vertex_float.insert(constants.vertex_float.end(), 4, 0.0f);
    for (const Vec4& d : c.data)
      constants.vertex_float.insert(constants.vertex_float.end(), d.begin(), d.end());
    constants.shared_memory.assign(kWords, kPattern);
    std::vector<Vec4> pixels;
    ASSERT_TRUE(harness_->Draw(constants, {0, 0, 0, 0}, &pixels, &error))
        << c.name << ": " << error;
    std::vector<uint32_t> memory = harness_->SharedMemoryWords();
    for (uint32_t i = 0; i < kWords; ++i) {
      auto it = c.changed.find(i);
      uint32_t expected = it == c.changed.end() ? kPattern : it->second;
      EXPECT_EQ(memory[i], expected) << c.name << ", word " << i << std::hex << ": 0x" << memory[i]
                                     << ", expected 0x" << expected;
    }
    for (size_t i = messages_before; i < harness_->messages().size(); ++i)
      ADD_FAILURE() << c.name << ": " << harness_->messages()[i];
  }

  static test::GpuHarness* harness_;
  static std::string setup_error_;
};

test::GpuHarness* MemoryExportOnDevice::harness_ = nullptr;
std::string MemoryExportOnDevice::setup_error_;

uint32_t Bits(float f) {
  return std::bit_cast<uint32_t>(f);
}
uint32_t ByteSwap(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
// The byte orders of 32-bit words: 1 swaps the bytes of each half, 2 all
// four, 3 exchanges the halves.
uint32_t Swap32(uint32_t v, uint32_t endian) {
  switch (endian) {
    case 1:
      return ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
    case 2:
      return ByteSwap(v);
    case 3:
      return (v << 16) | (v >> 16);
    default:
      return v;
  }
}

Stream Format(uint32_t format, uint32_t endian = 0) {
  Stream s;
  s.format = format;
  s.endian = endian;
  return s;
}

// One element of each 32-bit-or-wider format: the words of the element at
// kBaseWord as the hand conversion gives them, before the byte swap.
struct WideRow {
  const char* name;
  Stream stream;
  Vec4 data;
  std::vector<uint32_t> words;  // the converted words (zeros after them)
  uint32_t stored = 0;          // words the element size stores; 0: as many as given
};

TEST_F(MemoryExportOnDevice, WideFormatsInEveryByteOrder) {
  Stream signed_8888 = Format(6);
  signed_8888.is_signed = true;
  Stream signed_16x4 = Format(26);
  signed_16x4.is_signed = true;
  Stream integer_1616 = Format(25);
  integer_1616.integer = true;
  Stream signed_integer_8888 = Format(6);
  signed_integer_8888.is_signed = true;
  signed_integer_8888.integer = true;
  Stream signed_2101010 = Format(7);
  signed_2101010.is_signed = true;
  const std::vector<WideRow> rows = {
      // 1 * 255 = 255; 0.5 * 255 + 0.5 = 128; NaN becomes 0.
      {"8_8_8_8 unsigned", Format(6), {1, 0.5f, 0, kNaN}, {0x000080FF}},
      {"8_8_8_8_A", Format(14), {1, 0.5f, 0, kNaN}, {0x000080FF}},
      {"8_8_8_8_AS_16_16_16_16", Format(50), {0, 0, 0, 1}, {0xFF000000}},
      // -127 - 0.5 truncates to -127 (0x81); 0.5 * 127 + 0.5 = 64; 127.
      {"8_8_8_8 signed", signed_8888, {-1, 0.5f, 1, 0}, {0x007F4081}},
      // 1023, 0, 511.5 + 0.5 = 512, 3.
      {"2_10_10_10", Format(7), {1, 0, 0.5f, 1}, {0xE00003FF}},
      // Scales 511 and 1: -511 - 0.5 truncates to -511 (0x201); 255.5 + 0.5
      // = 256; 511; -1 - 0.5 truncates to -1 (0b11).
      {"2_10_10_10 signed", signed_2101010, {-1, 0.5f, 1, -1}, {0xDFF40201}},
      {"2_10_10_10_AS_16_16_16_16", Format(54), {0, 1, 0, 0}, {0x000FFC00}},
      // 2047 | 1024 << 11 | 1023 << 22.
      {"10_11_11", Format(16), {1, 0.5f, 1, 0}, {2047u | (1024u << 11) | (1023u << 22)}},
      {"10_11_11_AS_16_16_16_16", Format(55), {0, 0, 1, 0}, {1023u << 22}},
      // 1023 | 1024 << 10 | 2047 << 21.
      {"11_11_10", Format(17), {1, 0.5f, 1, 0}, {1023u | (1024u << 10) | (2047u << 21)}},
      {"11_11_10_AS_16_16_16_16", Format(56), {1, 0, 0, 0}, {1023u}},
      {"16_16", Format(25), {1, 0.5f, 0, 0}, {0x8000FFFF}},
      {"16_16 integer keeps raw values", integer_1616, {7, 300, 0, 0}, {(300u << 16) | 7u}},
      // Signed integers round halves away from zero: -2.5 to -3 (0xFD),
      // 2.5 to 3, -0.4 to 0, 100 stays (0x64).
      {"8_8_8_8 signed integer", signed_integer_8888, {-2.5f, 2.5f, -0.4f, 100}, {0x640003FD}},
      // -32767 (0x8001), 32767, 16383.5 + 0.5 = 16384, 0.
      {"16_16_16_16 signed", signed_16x4, {-1, 1, 0.5f, 0}, {0x7FFF8001, 0x00004000}},
      {"16_16_FLOAT", Format(31), {1, -2, 0, 0}, {0xC0003C00}},
      {"16_16_16_16_FLOAT", Format(32), {1, -2, 0.5f, 65504}, {0xC0003C00, 0x7BFF3800}},
      // The float forms keep all four components' bits; the element size
      // decides how many are stored.
      {"32_FLOAT",
       Format(36),
       {1.25f, 2, 3, 4},
       {Bits(1.25f), Bits(2.0f), Bits(3.0f), Bits(4.0f)},
       1},
      {"32_32_FLOAT",
       Format(37),
       {1.25f, -3, 3, 4},
       {Bits(1.25f), Bits(-3.0f), Bits(3.0f), Bits(4.0f)},
       2},
      {"32_32_32_32_FLOAT",
       Format(38),
       {1.25f, -3, 5e-20f, 1e30f},
       {Bits(1.25f), Bits(-3.0f), Bits(5e-20f), Bits(1e30f)}},
  };
  for (const WideRow& row : rows) {
    for (uint32_t endian = 0; endian < 6; ++endian) {
      // The element's words stand in four (zeros after them); 8 in 64
      // exchanges the words of each pair, 8 in 128 reverses the four, both
      // then reverse the bytes of each word.  The element size decides how
      // many words are stored.
      std::array<uint32_t, 4> words{};
      uint32_t n = row.stored ? row.stored : uint32_t(row.words.size());
      for (size_t k = 0; k < row.words.size(); ++k)
        words[k] = row.words[k];
      if (endian == 4) words = {words[1], words[0], words[3], words[2]};
      if (endian == 5) words = {words[3], words[2], words[1], words[0]};
      ExportCase c{
          std::string(row.name) + ", endian " + std::to_string(endian), row.stream, {row.data}, {}};
      c.stream.endian = endian;
      for (uint32_t k = 0; k < n; ++k)
        c.changed[kBaseWord + k] = Swap32(words[k], endian >= 4 ? 2 : endian);
      Run(c);
    }
  }
}

TEST_F(MemoryExportOnDevice, SubWordStoresKeepTheirNeighbours) {
  // k_16 at byte 64 + 2 * 3 = 70: the upper half of word 17.
  Stream k16 = Format(24);
  k16.index = 3;
  Run({"16 at byte 70", k16, {{1, 0, 0, 0}}, {{17, 0xFFFFA5A5}}});
  // Four bytes from byte 65: 0x11, 0x22, 0x33 in word 16, 0x44 in word 17.
  Stream k8 = Format(2);
  k8.index = 1;
  k8.integer = true;
  Run({"8 integer bytes from byte 65",
       k8,
       {{17, 0, 0, 0}, {34, 0, 0, 0}, {51, 0, 0, 0}, {68, 0, 0, 0}},
       {{16, 0x332211A5}, {17, 0xA5A5A544}}});
  Stream k8b = Format(8);
  Run({"8_A", k8b, {{1, 0, 0, 0}}, {{16, 0xA5A5A5FF}}});
  Stream k8c = Format(9, 1);
  // 0xFF swapped within its half becomes 0xFF00, outside the byte mask.
  Run({"8_B with 8 in 16", k8c, {{1, 0, 0, 0}}, {{16, 0xA5A5A500}}});
  // 5_6_5: 31 | 32 << 5 = 0x041F in the lower half of word 16.
  Run({"5_6_5", Format(4), {{1, 0.5f, 0, 0}}, {{16, 0xA5A5041F}}});
  // 6_5_5: widths 5, 5, 6: 0 | 31 << 5 | 63 << 10.
  Run({"6_5_5", Format(5), {{0, 1, 1, 0}}, {{16, 0xA5A5FFE0}}});
  // 1_5_5_5: 31 | 0 | 16 << 10 | 1 << 15 (15.5 + 0.5).
  Run({"1_5_5_5", Format(3), {{1, 0, 0.5f, 1}}, {{16, 0xA5A5C01F}}});
  Run({"8_8 in 16 bits", Format(10), {{1, 0.5f, 0, 0}}, {{16, 0xA5A580FF}}});
  Run({"4_4_4_4", Format(15), {{1, 0, 1, 0.2f}}, {{16, 0xA5A53F0F}}});
  // Signed 5_6_5, scales 15, 31, 15: 15; -15.5 - 0.5 = -16 (0b110000);
  // -15 - 0.5 truncates to -15 (0b10001).
  Stream signed_565 = Format(4);
  signed_565.is_signed = true;
  Run({"5_6_5 signed", signed_565, {{1, -0.5f, -1, 0}}, {{16, 0xA5A58E0F}}});
  // Signed integers, halves away from zero: -3 (0xD), 7, -8, 0.
  Stream signed_integer_4444 = Format(15);
  signed_integer_4444.is_signed = true;
  signed_integer_4444.integer = true;
  Run({"4_4_4_4 signed integer", signed_integer_4444, {{-2.5f, 7, -8, 0.4f}}, {{16, 0xA5A5087D}}});
  // 0.5 is 0x3800; with 16 in 32 the half moves up, outside the mask.
  Run({"16_FLOAT", Format(30), {{0.5f, 9, 9, 9}}, {{16, 0xA5A53800}}});
  Run({"16_FLOAT with 8 in 16", Format(30, 1), {{0.5f, 9, 9, 9}}, {{16, 0xA5A50038}}});
  Run({"16_FLOAT with 16 in 32", Format(30, 3), {{0.5f, 9, 9, 9}}, {{16, 0xA5A50000}}});
}

TEST_F(MemoryExportOnDevice, StreamBoundsValidityAndRedBlueSwap) {
  Stream near_end = Format(36);
  near_end.index = 8;
  near_end.count = 10;
  Run({"index = count - 2 stores eM0 and eM1 only",
       near_end,
       {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}},
       {{24, Bits(1.0f)}, {25, Bits(2.0f)}}});
  Stream beyond = Format(36);
  beyond.index = 5;
  beyond.count = 5;
  Run({"an element at the count stores nothing", beyond, {{1, 0, 0, 0}}, {}});
  Stream invalid = Format(36);
  invalid.valid = false;
  Run({"an invalid eA stores nothing", invalid, {{1, 0, 0, 0}}, {}});
  Run({"an unsupported format stores nothing", Format(33), {{1, 0, 0, 0}}, {}});
  Stream swapped = Format(38);
  swapped.swap_red_blue = true;
  Run({"red and blue swap before conversion",
       swapped,
       {{1, 2, 3, 4}},
       {{16, Bits(3.0f)}, {17, Bits(2.0f)}, {18, Bits(1.0f)}, {19, Bits(4.0f)}}});
  Stream swapped_8888 = Format(6);
  swapped_8888.swap_red_blue = true;
  Run({"red and blue swap of 8_8_8_8", swapped_8888, {{1, 0, 0, 0}}, {{16, 0x00FF0000}}});
  // Elements of eM1 follow eM0: 16 bytes on for 32_32_32_32_FLOAT.
  Stream two = Format(37);
  two.index = 1;
  Run({"two 64-bit elements from element 1",
       two,
       {{1, 2, 0, 0}, {3, 4, 0, 0}},
       {{18, Bits(1.0f)}, {19, Bits(2.0f)}, {20, Bits(3.0f)}, {21, Bits(4.0f)}}});
  Stream wide = Format(38);
  Run({"two 128-bit elements",
       wide,
       {{1, 2, 3, 4}, {5, 6, 7, 8}},
       {{16, Bits(1.0f)},
        {17, Bits(2.0f)},
        {18, Bits(3.0f)},
        {19, Bits(4.0f)},
        {20, Bits(5.0f)},
        {21, Bits(6.0f)},
        {22, Bits(7.0f)},
        {23, Bits(8.0f)}}});
  // k_16 elements 1 and 2: bytes 66 (the upper half of word 16) and 68 (the
  // lower half of word 17); 0.5 * 65535 + 0.5 = 32768.
  Stream halves = Format(24);
  halves.index = 1;
  Run({"two 16-bit elements from element 1",
       halves,
       {{1, 0, 0, 0}, {0.5f, 0, 0, 0}},
       {{16, 0xFFFFA5A5}, {17, 0xA5A58000}}});
}

// Guest memory split into bindings of 2^26 words (a range below 512 MiB)
// or 2^25 words (below 256 MiB): word 0x4000001 lies in binding 1 or 2, at
// its word 1.  The harness places binding k at byte k * 4096 of its buffer.
TEST_F(MemoryExportOnDevice, SplitBindings) {
  Stream far = Format(36);
  far.base_words = 0x4000001;
  uint32_t binding_words = test::GpuHarness::kSplitBindingOffset / 4;
  Run({"two bindings", far, {{1, 0, 0, 0}}, {{binding_words + 1, Bits(1.0f)}}, 0x18000000});
  Run({"four bindings", far, {{1, 0, 0, 0}}, {{2 * binding_words + 1, Bits(1.0f)}}, 0x08000000});
  // A 16-bit store into binding 1: word 1's upper half.
  Stream half = Format(24);
  half.base_words = 0x4000001;
  half.index = 1;
  Run({"a 16-bit store into binding 1",
       half,
       {{1, 0, 0, 0}},
       {{binding_words + 1, 0xFFFFA5A5}},
       0x18000000});
}

// The memory-export compute stage (host stage kind 8) dispatched on the
// device: each invocation computes its own invocation number from what the
// prologue put into r0 and r1, and exports r0 and r1 as two elements of
// 32_32_32_32_FLOAT at elements 2d and 2d + 1.  The patch forms give the
// barycentric-like weights of the vertex within its patch and the indices of
// the patch's vertices, straight or loaded from a guest index buffer.
struct ComputeCase {
  std::string name;
  uint32_t flags = 0;
  std::vector<Instruction> to_invocation;  // r2.x = the invocation number d
  uint32_t vertex_count = 0;
  uint32_t groups = 0;
  // r0 and r1 of invocation d.
  std::function<std::array<Vec4, 2>(uint32_t)> registers;
  std::vector<uint32_t> indices{};  // the guest index buffer at word 2048 (32-bit)
};

TEST_F(MemoryExportOnDevice, ComputeStagePatchesAndIndices) {
  constexpr uint32_t kAdd = 0, kMul = 1;
  constexpr uint32_t kIndexWord = 2048;
  auto alu = [](uint32_t opcode, uint32_t dest, uint32_t mask, AluSource a, AluSource b,
                AluSource c = R(0)) {
    return Alu(
        {.vector_opcode = opcode, .vector_dest = dest, .vector_mask = mask, .sources = {a, b, c}});
  };
  // c2 = (2, -8, 3, -2).
  // Triangles: k = d mod 3 gives r0 = (k == 2, k == 1, k == 0), so
  // d = first + r0.y + 2 r0.x with first = r1.x (less 8 when loaded).
  std::vector<Instruction> triangles = {
      alu(kAdd, 2, 1, R(1, "xxxx"), R(0, "yyyy")),
      alu(kAluVectorMad, 2, 1, R(0, "xxxx"), C(2, "xxxx"), R(2, "xxxx"))};
  std::vector<Instruction> triangles_loaded = triangles;
  triangles_loaded.push_back(alu(kAdd, 2, 1, R(2, "xxxx"), C(2, "yyyy")));
  // Quads: r0 = (k is 1 or 2, k is 2 or 3, first), k = 3y + x - 2xy.
  std::vector<Instruction> quads = {
      alu(kMul, 2, 1, R(0, "xxxx"), R(0, "yyyy")),
      alu(kAluVectorMad, 2, 2, R(0, "yyyy"), C(2, "zzzz"), R(0, "xxxx")),
      alu(kAluVectorMad, 2, 2, R(2, "xxxx"), C(2, "wwww"), R(2, "yyyy")),
      alu(kAdd, 2, 1, R(0, "zzzz"), R(2, "yyyy"))};
  // No patches: the index in r0.x or in r1.x (the other is 0).
  std::vector<Instruction> plain = {alu(kAdd, 2, 1, R(0, "xxxx"), R(1, "xxxx"))};

  auto triangle_registers = [](uint32_t base) {
    return [base](uint32_t d) {
      uint32_t k = d % 3, first = d - k;
      return std::array<Vec4, 2>{
          Vec4{float(k == 2), float(k == 1), float(k == 0), 0},
          Vec4{float(first + base), float(first + 1 + base), float(first + 2 + base), 0}};
    };
  };
  std::vector<uint32_t> shifted(16);
  for (uint32_t j = 0; j < 16; ++j)
    shifted[j] = j + 8;
  const ComputeCase cases[] = {
      {"triangle patches", Translator::kSysFlagComputeMemExportTrianglePatches, triangles, 6, 7,
       triangle_registers(0)},
      {"triangle patches, 32-bit indices loaded",
       Translator::kSysFlagComputeMemExportTrianglePatches |
           Translator::kSysFlagComputeOrExpandedVertexIndexLoad |
           Translator::kSysFlagVertexIndexLoad32Bit,
       triangles_loaded, 9, 9, triangle_registers(8), shifted},
      {"quad patches", Translator::kSysFlagComputeMemExportQuadPatches, quads, 8, 9,
       [](uint32_t d) {
         uint32_t k = d % 4, first = d - k;
         return std::array<Vec4, 2>{
             Vec4{float(k == 1 || k == 2), float(k == 2 || k == 3), float(first), 0},
             Vec4{float(first + 1), float(first + 2), float(first + 3), 0}};
       }},
      {"index in r0", 0, plain, 5, 6,
       [](uint32_t d) {
         return std::array<Vec4, 2>{Vec4{float(d), 0, 0, 0}, Vec4{}};
       }},
      {"index in r1", Translator::kSysFlagComputeMemExportIndexInR1, plain, 5, 6,
       [](uint32_t d) {
         return std::array<Vec4, 2>{Vec4{}, Vec4{float(d), 0, 0, 0}};
       }},
  };
  for (const ComputeCase& c : cases) {
    ASSERT_NE(harness_, nullptr) << setup_error_;
    size_t messages_before = harness_->messages().size();
    // r2.x = 2d; eA = r2.xxxx * (0, 1, 0, 0) + c0; eM0 = r0, eM1 = r1.
    std::vector<Instruction> body = c.to_invocation;
    body.push_back(alu(kMul, 2, 1, R(2, "xxxx"), C(2, "xxxx")));
    Program program;
    program.Exec(body);
    program.ExecEnd({Alu({.vector_opcode = kAluVectorMad,
                          .vector_dest = 32,
                          .vector_mask = 0xF,
                          .is_export = true,
                          .sources = {R(2, "xxxx"), C(1), C(0)}}),
                     Alu({.vector_dest = 33,
                          .vector_mask = 0xF,
                          .is_export = true,
                          .sources = {R(0), R(0), R(0)}}),
                     Alu({.vector_dest = 34,
                          .vector_mask = 0xF,
                          .is_export = true,
                          .sources = {R(1), R(1), R(0)}})});
    Translator::Features features(false);
    features.spirv_version_word = 0x00010500;
    features.storage_buffer_range_limit = 0xFFFFFFFF;
    features.vertex_memory_writes = true;
    Translator translator(features);
    auto shader = test::AnalyzedShader(ShaderType::kVertex, program.Build());
    test::TranslationResult module =
        test::Translate(translator, *shader,
                        translator.DefaultVertexShaderModification(shader->register_count(), 8));
    ASSERT_TRUE(module.valid) << c.name;
    ASSERT_EQ(test::ValidateSpirv(module.words, 0x00010500), "") << c.name;

    test::DrawConstants constants;
    constants.system.assign(544, 0);
    auto put = [&](uint32_t offset, uint32_t value) {
      std::memcpy(constants.system.data() + offset, &value, 4);
    };
    put(0, c.flags);
    put(4, kIndexWord * 4);  // vertex_index_load_address
    put(24, c.vertex_count);
    put(500, 0xFFFFFF);
    Stream stream = Format(38);
    Vec4 address = ExportAddress(stream);
    constants.vertex_float.assign(address.begin(), address.end());
    constants.vertex_float.insert(constants.vertex_float.end(), {0, 1, 0, 0, 2, -8, 3, -2});
    constants.shared_memory.assign(kWords, kPattern);
    for (size_t j = 0; j < c.indices.size(); ++j)
      constants.shared_memory[kIndexWord + j] = c.indices[j];
    std::string error;
    ASSERT_TRUE(harness_->DispatchTranslated(module.words, constants, c.groups, &error))
        << c.name << ": " << error;
    std::vector<uint32_t> memory = harness_->SharedMemoryWords();
    std::map<uint32_t, uint32_t> expected;
    for (uint32_t d = 0; d < c.vertex_count; ++d) {
      std::array<Vec4, 2> r = c.registers(d);
      for (uint32_t i = 0; i < 8; ++i)
        expected[kBaseWord + 8 * d + i] = Bits(r[i / 4][i % 4]);
    }
    // The invocations beyond the vertex count store nothing.
    for (uint32_t i = 0; i < kIndexWord; ++i) {
      auto it = expected.find(i);
      uint32_t want = it == expected.end() ? kPattern : it->second;
      EXPECT_EQ(memory[i], want) << c.name << ", word " << i << std::hex << ": 0x" << memory[i]
                                 << ", expected 0x" << want;
      if (HasFailure()) break;
    }
    for (size_t i = messages_before; i < harness_->messages().size(); ++i)
      ADD_FAILURE() << c.name << ": " << harness_->messages()[i];
  }
}

}  // namespace
}  // namespace duv::graphics
