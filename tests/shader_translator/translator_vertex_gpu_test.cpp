// The vertex side on the test device: a guest vertex shader fetches its
// position from a table in the shared memory by the index the prologue
// leaves in r0.x, so the pixels a draw covers show which guest indices its
// vertices got.  The target sums the fragments of each pixel, so gaps and
// double-covered pixels (at a rectangle's diagonal) show as 0 and 2.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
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

constexpr uint32_t kTableWord = 256;    // guest vertex positions, four floats each
constexpr uint32_t kIndexAddress = 64;  // guest index buffer (bytes)

// Rows top to bottom, one character per pixel: the fragments drawn into it.
using Coverage = std::array<const char*, 4>;
constexpr Coverage kAll = {"1111", "1111", "1111", "1111"};
constexpr Coverage kNone = {"0000", "0000", "0000", "0000"};
constexpr Coverage kLeftHalf = {"1100", "1100", "1100", "1100"};
constexpr Coverage kRightHalf = {"0011", "0011", "0011", "0011"};
constexpr Coverage kBottomRight = {"0000", "0000", "0011", "0011"};

// A triangle over the whole target, and a position no pixel sees.
constexpr Vec4 kFull0 = {-1, -1, 0, 1}, kFull1 = {3, -1, 0, 1}, kFull2 = {-1, 3, 0, 1};
constexpr Vec4 kAway = {9, 9, 0, 1};

struct VertexCase {
  std::string name;
  uint32_t kind = 0;                    // host stage kind
  std::map<uint32_t, Vec4> table;       // guest index -> position; others kAway
  std::vector<uint32_t> index_words;    // at kIndexAddress
  std::map<uint32_t, uint32_t> system;  // byte offset -> word
  uint32_t first_vertex = 0, vertex_count = 3;
  Coverage expected;
  uint64_t modification_bits = 0;       // or-ed into the vertex modification
  std::vector<Instruction> extra = {};  // before the exports
  Vec4 c1 = {0, 0, 0, 0};
  bool host_32bit_indices = true;
};

std::vector<uint32_t> VertexProgram(const std::vector<Instruction>& extra) {
  Program program;
  VertexFetchFields fetch;
  fetch.address_register = 0;
  fetch.result_register = 1;
  fetch.data_format = 38;  // k_32_32_32_32_FLOAT
  fetch.stride_words = 4;
  std::vector<Instruction> first = {VertexFetch(fetch)};
  program.Exec(first);
  std::vector<Instruction> last = extra;
  last.push_back(Alu(
      {.vector_dest = 62, .vector_mask = 0xF, .is_export = true, .sources = {R(1), R(1), R(0)}}));
  last.push_back(Alu(
      {.vector_dest = 0, .vector_mask = 0xF, .is_export = true, .sources = {C(0), C(0), R(0)}}));
  program.ExecEnd(last);
  return program.Build();
}

std::vector<uint32_t> PixelProgram() {
  Program program;
  program.ExecEnd({Alu(
      {.vector_dest = 0, .vector_mask = 0xF, .is_export = true, .sources = {R(0), R(0), R(0)}})});
  return program.Build();
}

enum : uint32_t {
  kFlags = 0,
  kLoadAddress = 4,
  kEndian = 8,
  kClosing = 12,
  kBase = 16,
  kClipPlane0 = 28,
  kNdcScale = 124,
  kNdcOffset = 140,
  kPointDiameter = 156,
  kPointToNdc = 164,
  kIndexMin = 496,
  kIndexMax = 500,
};
constexpr uint32_t kWNotReciprocal = 1u << 10;
constexpr uint32_t kAlphaAlways = 7u << 16;
constexpr uint32_t kColorExpBias = 288;

uint32_t Bits(float f) {
  return std::bit_cast<uint32_t>(f);
}

class VertexSideOnDevice : public ::testing::Test {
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

  void Run(const VertexCase& c) {
    ASSERT_NE(harness_, nullptr) << setup_error_;
    size_t messages_before = harness_->messages().size();
    Translator::Features features(false);
    features.spirv_version_word = 0x00010500;
    features.storage_buffer_range_limit = 0xFFFFFFFF;
    features.host_32bit_indices = c.host_32bit_indices;
    Translator translator(features);
    auto vertex = test::AnalyzedShader(ShaderType::kVertex, VertexProgram(c.extra));
    auto pixel = test::AnalyzedShader(ShaderType::kPixel, PixelProgram());
    uint64_t vertex_modification =
        translator.DefaultVertexShaderModification(vertex->register_count(), c.kind) | 1 |
        c.modification_bits;
    test::TranslationResult vs = test::Translate(translator, *vertex, vertex_modification);
    test::TranslationResult ps = test::Translate(
        translator, *pixel, translator.DefaultPixelShaderModification(pixel->register_count()) | 1);
    ASSERT_TRUE(vs.valid && ps.valid) << c.name;
    ASSERT_EQ(test::ValidateSpirv(vs.words, 0x00010500), "") << c.name;
    harness_->triangle_strip = c.kind == 9 || c.kind == 10;
    harness_->additive_blend = true;
    std::string error;
    bool made = harness_->MakePipeline(vs.words, ps.words, &error);
    harness_->triangle_strip = harness_->additive_blend = false;
    ASSERT_TRUE(made) << c.name << ": " << error;

    test::DrawConstants constants;
    constants.system.assign(544, 0);
    std::map<uint32_t, uint32_t> system = {
        {kFlags, kWNotReciprocal},    {kClosing, 0xFFFFFFFF},      {kIndexMax, 0xFFFFFF},
        {kNdcScale, Bits(1.0f)},      {kNdcScale + 4, Bits(1.0f)}, {kNdcScale + 8, Bits(1.0f)},
        {kLoadAddress, kIndexAddress}};
    for (const auto& [offset, value] : c.system)
      system[offset] = value;
    // The alpha test always passes; the colour exponent bias is 1.
    system[kFlags] |= kAlphaAlways;
    for (uint32_t n = 0; n < 4; ++n)
      system[kColorExpBias + 4 * n] = Bits(1.0f);
    for (const auto& [offset, value] : system)
      std::memcpy(constants.system.data() + offset, &value, 4);
    constants.vertex_float = {1, 1, 1, 1, c.c1[0], c.c1[1], c.c1[2], c.c1[3]};
    constants.fetch[0] = (kTableWord << 2) | 3;
    constants.fetch[1] = 0;
    constants.shared_memory.assign(kTableWord + 4 * 64, 0);
    for (uint32_t i = 0; i < 64; ++i) {
      auto it = c.table.find(i);
      Vec4 p = it == c.table.end() ? kAway : it->second;
      for (uint32_t k = 0; k < 4; ++k)
        constants.shared_memory[kTableWord + 4 * i + k] = Bits(p[k]);
    }
    for (size_t i = 0; i < c.index_words.size(); ++i)
      constants.shared_memory[kIndexAddress / 4 + i] = c.index_words[i];
    constants.first_vertex = c.first_vertex;
    constants.vertex_count = c.vertex_count;
    std::vector<Vec4> pixels;
    ASSERT_TRUE(harness_->Draw(constants, {0, 0, 0, 0}, &pixels, &error))
        << c.name << ": " << error;
    std::string actual, expected;
    for (uint32_t y = 0; y < 4; ++y) {
      for (uint32_t x = 0; x < 4; ++x) {
        float v = pixels[y * 4 + x][0];
        actual += v == 0.0f ? '0' : v == 1.0f ? '1' : v == 2.0f ? '2' : '?';
        expected += c.expected[y][x];
      }
      actual += '/';
      expected += '/';
    }
    EXPECT_EQ(actual, expected) << c.name;
    for (size_t i = messages_before; i < harness_->messages().size(); ++i)
      ADD_FAILURE() << c.name << ": " << harness_->messages()[i];
  }

  static test::GpuHarness* harness_;
  static std::string setup_error_;
};

test::GpuHarness* VertexSideOnDevice::harness_ = nullptr;
std::string VertexSideOnDevice::setup_error_;

// Guest memory bytes of a 32-bit index in a byte order (1: bytes of each
// half swapped; 2: all four reversed; 3: halves exchanged).
uint32_t Stored(uint32_t index, uint32_t endian) {
  switch (endian) {
    case 1:
      return ((index & 0x00FF00FFu) << 8) | ((index >> 8) & 0x00FF00FFu);
    case 2:
      return (index >> 24) | ((index >> 8) & 0xFF00u) | ((index << 8) & 0xFF0000u) | (index << 24);
    case 3:
      return (index << 16) | (index >> 16);
    default:
      return index;
  }
}

TEST_F(VertexSideOnDevice, IndexPrologue) {
  Run({"host indices as they are", 0, {{0, kFull0}, {1, kFull1}, {2, kFull2}}, {}, {}, 0, 3, kAll});
  Run({"the base index moves them",
       0,
       {{5, kFull0}, {6, kFull1}, {7, kFull2}},
       {},
       {{kBase, 5}},
       0,
       3,
       kAll});
  Run({"index plus base wraps to 24 bits before the clamp",
       0,
       {{3, kFull0}, {4, kFull1}, {5, kFull2}},
       {},
       {{kBase, 0x01000003}},
       0,
       3,
       kAll});
  // Loaded indices 0, 20 and 5 clamped to [2, 8].
  Run({"the clamp pulls indices into [min, max]",
       0,
       {{2, kFull0}, {8, kFull1}, {5, kFull2}},
       {0, 20, 5},
       {{kFlags, kWNotReciprocal | 1}, {kIndexMin, 2}, {kIndexMax, 8}},
       0,
       3,
       kAll,
       0,
       {},
       {},
       false});
  // Host vertices 1, 2, 3 with closing index 3: guest 1, 2 and 0.
  Run({"the line-loop closing index reads guest vertex 0",
       0,
       {{1, kFull0}, {2, kFull1}, {0, kFull2}},
       {},
       {{kClosing, 3}},
       1,
       3,
       kAll});
  for (uint32_t endian = 0; endian < 4; ++endian) {
    Run({"32-bit indices loaded from guest memory, endian " + std::to_string(endian),
         0,
         {{9, kFull0}, {3, kFull1}, {6, kFull2}},
         {Stored(9, endian), Stored(3, endian), Stored(6, endian)},
         {{kFlags, kWNotReciprocal | 1}, {kEndian, endian}},
         0,
         3,
         kAll,
         0,
         {},
         {},
         false});
  }
  Run({"without the load flag the host index is only swapped",
       0,
       {{0, kFull0}, {1, kFull1}, {2, kFull2}},
       {7, 8, 9},
       {},
       0,
       3,
       kAll,
       0,
       {},
       {},
       false});
}

// Host vertices 0, 1 and 2 of a strip of four draw a rectangle's first
// three corners, vertex 3 the completed one.
TEST_F(VertexSideOnDevice, RectangleFourthCorner) {
  auto rect = [](std::string name, Vec4 p0, Vec4 p1, Vec4 p2, Coverage expected,
                 uint32_t first = 0) {
    uint32_t g = first / 4 * 3;
    return VertexCase{name, 10, {{g, p0}, {g + 1, p1}, {g + 2, p2}}, {}, {}, first, 4, expected};
  };
  Run(rect("right angle at vertex 0, the whole target", {-1, -1, 0, 1}, {1, -1, 0, 1},
           {-1, 1, 0, 1}, kAll));
  // p0 = (-1, 1), p1 = (-1, -1), p2 = (0, -1): the longest edge is p2-p0,
  // r = 1 and the fourth corner p2 + p0 - p1 = (0, 1).
  Run(rect("right angle at vertex 1", {-1, 1, 0, 1}, {-1, -1, 0, 1}, {0, -1, 0, 1}, kLeftHalf));
  // Legs of equal length: d12 = d20 = 1 < d01 = 2, r = 2, corner (1, 1).
  Run(rect("right angle at vertex 2", {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 0, 1}, kBottomRight));
  // A diamond |x| + |y| <= 1.2: corner r = 0 at the bottom, fourth (0, 1.2).
  Run(rect("a rotated square", {0, -1.2f, 0, 1}, {1.2f, 0, 0, 1}, {-1.2f, 0, 0, 1},
           {"0110", "1111", "1111", "0110"}));
  Run(rect("host vertices 4 to 7 use guest vertices 3 to 5", {1, 1, 0, 1}, {0, 1, 0, 1},
           {1, -1, 0, 1}, kRightHalf, 4));
  // 16-bit guest indices 2, 7, 5 (little halves first), loaded by flag bit 1.
  Run({"guest indices loaded as 16-bit elements",
       10,
       {{2, {-1, -1, 0, 1}}, {7, {1, -1, 0, 1}}, {5, {-1, 1, 0, 1}}},
       {(7u << 16) | 2u, 5u},
       {{kFlags, kWNotReciprocal | 2}},
       0,
       4,
       kAll});
  Run({"guest indices loaded as 32-bit elements, endian 2",
       10,
       {{2, {-1, -1, 0, 1}}, {7, {1, -1, 0, 1}}, {5, {-1, 1, 0, 1}}},
       {Stored(2, 2), Stored(7, 2), Stored(5, 2)},
       {{kFlags, kWNotReciprocal | 2 | 4}, {kEndian, 2}},
       0,
       4,
       kAll});
}

TEST_F(VertexSideOnDevice, PointSprites) {
  // Centre (-0.5, 0), constant diameter (1, 2) times 0.5 per unit: corners
  // at x -1 and 0, y -1 and 1.
  std::map<uint32_t, uint32_t> sprite = {{kPointDiameter, Bits(1.0f)},
                                         {kPointDiameter + 4, Bits(2.0f)},
                                         {kPointToNdc, Bits(0.5f)},
                                         {kPointToNdc + 4, Bits(0.5f)}};
  Run({"a sprite from the constant diameter",
       9,
       {{0, {-0.5f, 0, 0, 1}}},
       {},
       sprite,
       0,
       4,
       kLeftHalf});
  Run({"host vertices 4 to 7 belong to guest point 1",
       9,
       {{1, {0.5f, 0, 0, 1}}},
       {},
       sprite,
       4,
       4,
       kRightHalf});

  // With a user clip plane the sprite's distances are those of its centre,
  // or, in sprite clip modes 2 and 3, those of each corner.  The sprite
  // covers x from -1 to 0 (columns 0 and 1, centres -0.75 and -0.25).
  constexpr uint64_t kOnePlane = uint64_t{1} << 25, kAsCull = uint64_t{1} << 28;
  auto mode = [](uint64_t m) { return m << 30; };
  std::map<uint32_t, uint32_t> clipped = sprite;
  // x + 0.6 >= 0: 0.1 at the centre, -0.4 and 0.6 at the corners.
  clipped[kClipPlane0] = Bits(1.0f);
  clipped[kClipPlane0 + 12] = Bits(0.6f);
  constexpr Coverage kColumn1 = {"0100", "0100", "0100", "0100"};
  Run({"clip distance of the centre",
       9,
       {{0, {-0.5f, 0, 0, 1}}},
       {},
       clipped,
       0,
       4,
       kLeftHalf,
       kOnePlane | mode(1)});
  Run({"clip distances of the corners (mode 2)",
       9,
       {{0, {-0.5f, 0, 0, 1}}},
       {},
       clipped,
       0,
       4,
       kColumn1,
       kOnePlane | mode(2)});
  Run({"clip distances of the corners (mode 3)",
       9,
       {{0, {-0.5f, 0, 0, 1}}},
       {},
       clipped,
       0,
       4,
       kColumn1,
       kOnePlane | mode(3)});
  // As cull distances, -x - 0.6: -0.1 at the centre culls the sprite unless
  // the corners (0.4 and -0.6) are evaluated, which mode 3 alone does.
  std::map<uint32_t, uint32_t> culled = sprite;
  culled[kClipPlane0] = Bits(-1.0f);
  culled[kClipPlane0 + 12] = Bits(-0.6f);
  Run({"cull distance of the centre (mode 2)",
       9,
       {{0, {-0.5f, 0, 0, 1}}},
       {},
       culled,
       0,
       4,
       kNone,
       kOnePlane | kAsCull | mode(2)});
  Run({"cull distances of the corners (mode 3)",
       9,
       {{0, {-0.5f, 0, 0, 1}}},
       {},
       culled,
       0,
       4,
       kLeftHalf,
       kOnePlane | kAsCull | mode(3)});
}

TEST_F(VertexSideOnDevice, KillClipPlanesAndNdcTransform) {
  // oPts.z = c1.x: the vertex kill.
  std::vector<Instruction> kill = {Alu(
      {.vector_dest = 63, .vector_mask = 0b100, .is_export = true, .sources = {C(1), C(1), R(0)}})};
  std::map<uint32_t, Vec4> full = {{0, kFull0}, {1, kFull1}, {2, kFull2}};
  Run({"a kill value of 1 gives w NaN: nothing is drawn",
       0,
       full,
       {},
       {},
       0,
       3,
       kNone,
       0,
       kill,
       {1, 1, 1, 1}});
  Run({"a kill value of -0 keeps the vertex",
       0,
       full,
       {},
       {},
       0,
       3,
       kAll,
       0,
       kill,
       {-0.0f, -0.0f, -0.0f, -0.0f}});
  // One clip plane (1, 0, 0, 0): x >= 0 stays.
  Run({"a user clip plane",
       0,
       full,
       {},
       {{kClipPlane0, Bits(1.0f)}},
       0,
       3,
       kRightHalf,
       uint64_t{1} << 25});
  Run({"a user clip plane as a cull distance keeps the straddling triangle",
       0,
       full,
       {},
       {{kClipPlane0, Bits(1.0f)}},
       0,
       3,
       kAll,
       (uint64_t{1} << 25) | (uint64_t{1} << 28)});
  // Kill by cull distance: the last cull distance is -1 for a killed vertex;
  // one killed vertex of three leaves the triangle.
  Run({"kill as a cull distance of every vertex culls the triangle",
       0,
       full,
       {},
       {},
       0,
       3,
       kNone,
       uint64_t{1} << 29,
       kill,
       {1, 1, 1, 1}});
  // (x, y) * 0.5 + 0.5: the triangle (0, 0), (2, 0), (0, 2).
  Run({"the NDC scale and offset",
       0,
       full,
       {},
       {{kNdcScale, Bits(0.5f)},
        {kNdcScale + 4, Bits(0.5f)},
        {kNdcOffset, Bits(0.5f)},
        {kNdcOffset + 4, Bits(0.5f)}},
       0,
       3,
       kBottomRight});
}

}  // namespace
}  // namespace duv::graphics
