// Translated shaders run on the test device: a guest vertex shader places a
// full-screen triangle through maxa and a0-relative constants, and a guest
// pixel shader computes one case of the ALU table from its constants into
// colour target 0, which is read back.  The expected values are the guest's
// arithmetic rules worked out by hand (IEEE single precision).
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

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kFltMax = std::numeric_limits<float>::max();
// The smallest positive denormal, which a device that flushes denormals reads as zero.
constexpr float kDenormal = std::numeric_limits<float>::denorm_min();
// Marks a component whose value the case does not check.
constexpr float kAny = -12345.0f;
// The colour the target is cleared to before each draw. No case computes it, so finding it in a
// pixel means that the shader wrote nothing there.
constexpr Vec4 kClear = {-7.0f, -7.0f, -7.0f, -7.0f};

// Marks a copy of the operand as indexed. The index is a0 where the instruction sets
// constant_relative_a0, and otherwise the loop register aL, as in the loop tests below.
AluSource Relative(AluSource source) {
  source.relative = true;
  return source;
}

// r1.<mask> = vector op (a, b, c).
Instruction Vector(uint32_t opcode, AluSource a, AluSource b = R(0), AluSource c = R(0),
                   uint32_t mask = 0xF, uint32_t dest = 1) {
  // Operands an opcode does not need default to r0. Bit 0 of the mask is x, so 0b0010 writes y
  // alone, and components of r1 that no instruction writes are expected to read as 0.
  return Alu(
      {.vector_opcode = opcode, .vector_dest = dest, .vector_mask = mask, .sources = {a, b, c}});
}
// r1.<component> = scalar op (source).
Instruction Scalar(uint32_t opcode, AluSource source, uint32_t component, uint32_t dest = 1) {
  // A scalar operation reads its operands from the third source slot, and a two-operand one takes
  // them from the first two components of that source's swizzle. Component 3 gives mask 0b1000,
  // which is w.
  return Alu({.scalar_opcode = opcode,
              .scalar_dest = dest,
              .scalar_mask = 1u << component,
              .sources = {R(0), R(0), source}});
}
// r1.<mask> = c<index> (a copy through max of one operand with itself).
Instruction Copy(uint32_t index, uint32_t mask, bool predicated = false, bool condition = true) {
  // Max of a value with itself returns it unchanged, NaN included. With predicated set the copy
  // runs only where the predicate equals condition; without it condition has no effect.
  return Alu({.vector_opcode = 2,
              .vector_dest = 1,
              .vector_mask = mask,
              .sources = {C(index), C(index), R(0)},
              .is_predicated = predicated,
              .predicate_condition = condition});
}
Instruction ExportR1() {
  // With is_export set, destination 0 means colour target 0 and no longer r0. Each pixel program
  // ends here, so a case shows its result by leaving it in r1.
  return Alu(
      {.vector_dest = 0, .vector_mask = 0xF, .is_export = true, .sources = {R(1), R(1), R(0)}});
}

// Each inner list becomes one exec clause, and the export gets a final clause of its own. The
// grouping matters to cases that test what an instruction sees of earlier writes in the same
// clause.
std::vector<uint32_t> PixelProgram(const std::vector<std::vector<Instruction>>& execs) {
  Program program;
  for (const auto& exec : execs)
    program.Exec(exec);
  program.ExecEnd({ExportR1()});
  return program.Build();
}

// Filled by position, so a case that gives kept_denormals but needs no bools or loops passes {} in
// between. The name is only a pointer: a caller that builds it must keep the string alive until
// Run() returns.
struct AluCase {
  const char* name;
  std::vector<uint32_t> words;
  // Keyed by constant index. A constant that the shader reads but the case leaves out is supplied
  // as zeros.
  std::map<uint32_t, Vec4> constants;                 // guest float constants
  Vec4 expected;                                      // kClear when the pixel is killed
  std::map<uint32_t, uint32_t> bools_and_loops = {};  // word index in XeBoolLoopConstants
  // Where the device preserves specials, what it may give instead of
  // `expected` when it also keeps denormals (kAny in a component: nothing).
  Vec4 kept_denormals = {kAny, kAny, kAny, kAny};
};

// Copies the four bytes as they are, so the sign of a zero and the bits of a NaN survive. The
// offset counts bytes, and offset + 4 must not exceed the size of the buffer.
void PutFloat(std::vector<uint8_t>& bytes, uint32_t offset, float value) {
  std::memcpy(bytes.data() + offset, &value, 4);
}
void PutUint(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, 4);
}

// Builds the block as raw bytes, so the offsets have to follow the layout the translator gives its
// system constants. Whatever is not set below stays zero.
std::vector<uint8_t> SystemConstants() {
  std::vector<uint8_t> bytes(544, 0);
  // The position's w is the clip-space w; the alpha test always passes.
  PutUint(bytes, 0, 1u << 10 | 7u << 16);
  PutUint(bytes, 12, 0xFFFFFFFF);  // no line-loop closing index
  PutUint(bytes, 496, 0);
  PutUint(bytes, 500, 0xFFFFFF);
  // Three consecutive floats, at bytes 124, 128 and 132.
  for (uint32_t i = 0; i < 3; ++i)
    PutFloat(bytes, 124 + 4 * i, 1.0f);  // ndc_scale
  // Four consecutive floats, at bytes 288 to 303.
  for (uint32_t n = 0; n < 4; ++n)
    PutFloat(bytes, 288 + 4 * n, 1.0f);  // color_exp_bias
  return bytes;
}

// The constants in the packed order of the shader's float constant use.
std::vector<float> PackConstants(const Shader& shader, const std::map<uint32_t, Vec4>& constants) {
  // The shader addresses its constants by their rank among those it uses. If it reads only c0 and
  // c3, c0 takes floats 0 to 3 and c3 floats 4 to 7.
  std::vector<float> packed;
  const ShaderConstantUsage& usage = shader.constant_usage();
  for (uint32_t i = 0; i < 256; ++i) {
    // Under relative addressing the index is known only at run time, so all 256 constants are
    // packed and rank equals index. Otherwise each bitmap word covers 64 constants: c200 is bit 8
    // of word 3, as 200 = 3 x 64 + 8.
    bool used =
        shader.uses_dynamic_float_addressing() || (usage.float_bitmap[i >> 6] >> (i & 63) & 1);
    if (!used) continue;
    auto it = constants.find(i);
    // A used constant missing from the map still takes its four floats. Skipping it would shift
    // each later constant to the wrong place.
    Vec4 value = it == constants.end() ? Vec4{0, 0, 0, 0} : it->second;
    packed.insert(packed.end(), value.begin(), value.end());
  }
  return packed;
}

// exece: a0 = maxa(r0.x); oPos = c[a0]: vertex i takes constant i.
std::vector<uint32_t> VertexProgram() {
  // maxa takes the address from the w component of its operand, so the xxxx swizzle is what brings
  // the vertex index in r0.x there. Its mask of 0 leaves the registers alone and sets just a0,
  // which the export that follows reads.
  Program program;
  program.ExecEnd({Alu({.vector_opcode = 29,
                        .vector_dest = 1,
                        .vector_mask = 0,
                        .sources = {R(0, "xxxx"), R(0, "xxxx"), R(0)}}),
                   Alu({.vector_dest = 62,
                        .vector_mask = 0xF,
                        .is_export = true,
                        .constant_relative_a0 = true,
                        .sources = {Relative(C(0)), Relative(C(0)), R(0)}})});
  return program.Build();
}

// Compares bit patterns, because == would let -0 pass for +0. NaN is the exception: whatever its
// sign or payload, it satisfies an expected NaN.
bool SameValue(float actual, float expected) {
  if (expected == kAny) return true;
  if (std::isnan(expected)) return std::isnan(actual);
  return std::bit_cast<uint32_t>(actual) == std::bit_cast<uint32_t>(expected);
}

// Each test runs once for each value of the parameter, which is passed on as
// preserve_float_specials. The harness is created once and shared by all of them; Run() builds the
// shaders, pipeline and constants afresh for each case.
class TranslatorAluOnDevice : public ::testing::TestWithParam<bool> {
 protected:
  // The fixture owns the released pointer until TearDownTestSuite() deletes it. If creation fails
  // the pointer stays null and the reason is kept, so that each Run() can report it.
  static void SetUpTestSuite() {
    std::string error;
    harness_ = test::GpuHarness::Create(&error).release();
    if (!harness_) setup_error_ = error;
  }
  static void TearDownTestSuite() {
    delete harness_;
    harness_ = nullptr;
  }

  // Translates both shaders, draws and checks the pixels.
  void Run(const AluCase& c) {
    // A failed ASSERT returns from this Run() only. The calling test goes on to its next case.
    ASSERT_NE(harness_, nullptr) << setup_error_;
    // The harness collects messages over its whole life. Remembering the count here lets the loop
    // at the end report just those that this case added.
    size_t messages_before = harness_->messages().size();
    Translator::Features features(false);
    features.spirv_version_word = 0x00010500;
    features.storage_buffer_range_limit = 0xFFFFFFFF;
    features.host_32bit_indices = true;
    // Selects between the two ways the translator keeps infinities and NaN intact. The expected
    // values are the same for both, apart from the kept_denormals alternative.
    features.preserve_float_specials = GetParam();
    Translator translator(features);
    auto vertex = test::AnalyzedShader(ShaderType::kVertex, VertexProgram());
    auto pixel = test::AnalyzedShader(ShaderType::kPixel, c.words);
    test::TranslationResult vs =
        test::Translate(translator, *vertex,
                        translator.DefaultVertexShaderModification(vertex->register_count(), 0));
    test::TranslationResult ps = test::Translate(
        translator, *pixel, translator.DefaultPixelShaderModification(pixel->register_count()));
    // Translation and validation are checked before the device sees a module, so a broken shader
    // is reported as such and not as a pipeline failure.
    ASSERT_TRUE(vs.valid && ps.valid) << c.name;
    ASSERT_EQ(test::ValidateSpirv(vs.words, 0x00010500), "");
    ASSERT_EQ(test::ValidateSpirv(ps.words, 0x00010500), "") << c.name;
    std::string error;
    ASSERT_TRUE(harness_->MakePipeline(vs.words, ps.words, &error)) << c.name << ": " << error;
    test::DrawConstants constants;
    constants.system = SystemConstants();
    // The corners (-1, -1), (3, -1) and (-1, 3) make a triangle whose long edge passes through (1,
    // 1), so it covers the whole square from -1 to 1. A w of 1 leaves them unchanged by the
    // perspective division.
    constants.vertex_float =
        PackConstants(*vertex, {{0, {-1, -1, 0, 1}}, {1, {3, -1, 0, 1}}, {2, {-1, 3, 0, 1}}});
    constants.pixel_float = PackConstants(*pixel, c.constants);
    for (const auto& [index, value] : c.bools_and_loops)
      constants.bool_loop[index] = value;
    std::vector<Vec4> pixels;
    ASSERT_TRUE(harness_->Draw(constants, kClear, &pixels, &error)) << c.name << ": " << error;
    // The inputs are the same over the whole target, so each pixel has to hold the same result.
    for (const Vec4& p : pixels) {
      for (int i = 0; i < 4; ++i) {
        // Decided for each component by itself, and only where specials are preserved. With the
        // parameter false, a denormal times infinity has to give 0; with it true, 0 or the
        // infinity listed in kept_denormals will do.
        bool alternative =
            GetParam() && c.kept_denormals[i] != kAny && SameValue(p[i], c.kept_denormals[i]);
        EXPECT_TRUE(alternative || SameValue(p[i], c.expected[i]))
            << c.name << ", component "
            << "xyzw"[i] << ": " << p[i] << " (0x" << std::hex << std::bit_cast<uint32_t>(p[i])
            << "), expected " << c.expected[i] << std::dec;
      }
      // One wrong pixel is enough; the others would repeat the same message.
      if (HasFailure()) break;
    }
    for (size_t i = messages_before; i < harness_->messages().size(); ++i) {
      ADD_FAILURE() << c.name << ": " << harness_->messages()[i];
    }
  }

  static test::GpuHarness* harness_;
  static std::string setup_error_;
};

test::GpuHarness* TranslatorAluOnDevice::harness_ = nullptr;
std::string TranslatorAluOnDevice::setup_error_;

// Vector opcodes only. Scalar opcodes are numbered separately: 2 is max here but muls when given
// to Scalar(), and 24 is kill_eq here but maxasf there.
constexpr uint32_t kAdd = 0, kMul = 1, kMax = 2, kMin = 3, kSeq = 4, kSge = 6, kSne = 7;
constexpr uint32_t kFrc = 8, kTrunc = 9, kFloor = 10, kMad = 11, kCndEq = 12, kCndGe = 13;
constexpr uint32_t kDp4 = 15, kDp3 = 16, kDp2Add = 17, kSetpGtPush = 22, kKillEq = 24;
constexpr uint32_t kMaxA = 29;

TEST_P(TranslatorAluOnDevice, ZeroProductRule) {
  Run({"mul: 0 x inf, 0 x NaN and -0 x inf give +0",
       PixelProgram({{Vector(kMul, C(0), C(1))}}),
       {{0, {0, 0, -0.0f, 5}}, {1, {kInf, kNaN, kInf, 2}}},
       {0, 0, 0, 10}});
  // In w the infinity is the first factor and the zero the second, and c alone remains, 7. The z
  // component is an ordinary 1 x 3 + 1 = 4.
  Run({"mad: a 0 times NaN or inf adds c alone",
       PixelProgram({{Vector(kMad, C(0), C(1), C(2))}}),
       {{0, {0, 0, 1, kInf}}, {1, {kNaN, kInf, 3, 0}}, {2, {2, 5, 1, 7}}},
       {2, 5, 4, 7}});
  // The w components, 9 and NaN, must not enter the sum; the NaN would show in the result if they
  // did.
  Run({"dp3 of (0, 1, 1) and (inf, 1, 1) is 2",
       PixelProgram({{Vector(kDp3, C(0), C(1))}}),
       {{0, {0, 1, 1, 9}}, {1, {kInf, 1, 1, kNaN}}},
       {2, 2, 2, 2}});
  Run({"dp4 with 0 x NaN is the sum of the rest",
       PixelProgram({{Vector(kDp4, C(0), C(1))}}),
       {{0, {0, 1, 2, 3}}, {1, {kNaN, 1, 1, 1}}},
       {6, 6, 6, 6}});
  // The third operand adds its x to the two products: 0 + 6 + 1 = 7. The one result goes to all
  // four components.
  Run({"dp2add: 0 x inf + 2 x 3 + 1",
       PixelProgram({{Vector(kDp2Add, C(0), C(1), C(2))}}),
       {{0, {0, 2, 0, 0}}, {1, {kInf, 3, 0, 0}}, {2, {1, 0, 0, 0}}},
       {7, 7, 7, 7}});
  // One operand read twice: components that read the same value on both
  // sides (x * x, z * z) need no guard, the others (0 x inf) keep it.
  Run({"mul of c0.xyzw and c0.xwzy with 0 x inf in y and w",
       PixelProgram({{Vector(kMul, C(0), C(0, "xwzy"))}}),
       {{0, {3, 0, 2, kInf}}},
       {9, 0, 4, 0}});
  Run({"dp4 of c0.xyzw and c0.xwzy is 9 + 0 + 4 + 0",
       PixelProgram({{Vector(kDp4, C(0), C(0, "xwzy"))}}),
       {{0, {3, 0, 2, kInf}}},
       {13, 13, 13, 13}});
  Run({"dp3 of c0.xyz and c0.xwz is 9 + 0 + 4",
       PixelProgram({{Vector(kDp3, C(0), C(0, "xwzy"))}}),
       {{0, {3, 0, 2, kInf}}},
       {13, 13, 13, 13}});
  // mulsc multiplies a constant by a register. r2 is never written and so holds 0, which meets the
  // NaN of c1.
  Run({"muls of (0, inf) is 0; mulsc of 0 and NaN is 0",
       PixelProgram({{Scalar(2, C(0, "xy"), 0), Alu({.scalar_opcode = 42,
                                                     .scalar_dest = 1,
                                                     .scalar_mask = 2,
                                                     .sources = {R(0), R(0), R(0)},
                                                     .scalar_constant = 1,
                                                     .scalar_register = 2})}}),
       {{0, {0, kInf, 0, 0}}, {1, {kNaN, 0, 0, 0}}},
       {0, 0, 0, 0}});
}

// A denormal factor is a zero of the guest's: its product with an infinity
// is 0, never the NaN of a multiply that flushes it.  A device that keeps
// both specials and denormals may give the infinity.
TEST_P(TranslatorAluOnDevice, ZeroProductRuleWithDenormalFactors) {
  // The empty braces stand for the bools and loops. In the last row y is inf x -denormal = -inf
  // and w is -denormal x -inf = +inf, while 2 x 3 = 6 is the same in both rows.
  Run({"mul: denormal x inf and inf x -denormal give +0",
       PixelProgram({{Vector(kMul, C(0), C(1))}}),
       {{0, {kDenormal, kInf, 2, -kDenormal}}, {1, {kInf, -kDenormal, 3, -kInf}}},
       {0, 0, 6, 0},
       {},
       {kInf, -kInf, 6, kInf}});
  // With the zero rule, x is 0 + 5 and z is 0 + 2. A kept denormal makes both products infinite,
  // and adding c does not change that.
  Run({"mad: denormal x inf adds c alone",
       PixelProgram({{Vector(kMad, C(0), C(1), C(2))}}),
       {{0, {kDenormal, 1, kInf, 0}}, {1, {kInf, 2, kDenormal, 0}}, {2, {5, 1, 2, 3}}},
       {5, 3, 2, 3},
       {},
       {kInf, 3, kInf, 3}});
  Run({"dp4 with denormal x inf is the sum of the rest",
       PixelProgram({{Vector(kDp4, C(0), C(1))}}),
       {{0, {kDenormal, 1, 2, 3}}, {1, {kInf, 1, 1, 1}}},
       {6, 6, 6, 6},
       {},
       {kInf, kInf, kInf, kInf}});
  // The two swizzles put the denormal first and then second, so the rule is checked for either
  // factor.
  Run({"muls of (denormal, inf) is 0",
       PixelProgram({{Scalar(2, C(0, "xy"), 0), Scalar(2, C(0, "yx"), 1)}}),
       {{0, {kDenormal, kInf, 0, 0}}},
       {0, 0, 0, 0},
       {},
       {kInf, kInf, 0, 0}});
}

// Instructions writing some components of r1 from swizzled operands: each
// result component comes from its own operand components.
TEST_P(TranslatorAluOnDevice, PartialWritesFromSwizzledOperands) {
  // By component: x is c0.w x c1.x = inf x 5 = inf; y is 0 x NaN + 2 = 2 by the zero rule; w is
  // inf x NaN + 4 = NaN, as neither factor is zero; z is max(c0.x, c1.y) = max(2, 7) = 7.
  Run({"mul r1.x = c0.wzyx * c1; mad r1.yw = c0 * c1.zzzz + c2; max r1.z = c0.wwxw, c1.yyyy",
       PixelProgram({{Vector(kMul, C(0, "wzyx"), C(1), R(0), 0b0001),
                      Vector(kMad, C(0), C(1, "zzzz"), C(2), 0b1010),
                      Vector(kMax, C(0, "wwxw"), C(1, "yyyy"), R(0), 0b0100)}}),
       {{0, {2, 0, 3, kInf}}, {1, {5, 7, kNaN, 11}}, {2, {1, 2, 3, 4}}},
       {kInf, 2, 7, kNaN}});
}

// The same program as raw words from the bit tables: exece of two ALU
// slots; mad r1, c0, c1, c2; colour 0 = max(r1, r1).
TEST_P(TranslatorAluOnDevice, HandEncodedWords) {
  Run({"raw mad: (2, 0, -1, 0.5) x (3, inf, 4, 8) + 1",
       {0x00002001, 0x00002000, 0x00000000, 0xC80F0001, 0x00000000, 0x0B000102, 0xC80F8000,
        0x00000000, 0xC2010100},
       {{0, {2, 0, -1, 0.5f}}, {1, {3, kInf, 4, 8}}, {2, {1, 1, 1, 1}}},
       {7, 1, -3, 5}});
}

TEST_P(TranslatorAluOnDevice, MinMaxAndComparisonsWithNaN) {
  // The results follow from a >= b ? a : b. A comparison with NaN is false, so b is taken
  // whichever side holds the NaN, and -0 >= +0 is true, so the -0 of a survives.
  Run({"max: NaN in a gives b, NaN in b gives NaN, -0 >= +0 keeps a",
       PixelProgram({{Vector(kMax, C(0), C(1))}}),
       {{0, {kNaN, 1, 2, -0.0f}}, {1, {1, kNaN, 2, 0.0f}}},
       {1, kNaN, 2, -0.0f}});
  Run({"maxa writes max with the same rules to r1.xyz (r1.w stays 0)",
       PixelProgram({{Vector(kMaxA, C(0), C(1), R(0), 0b0111)}}),
       {{0, {kNaN, 1, -0.0f, 2}}, {1, {1, kNaN, 0.0f, 9}}},
       {1, kNaN, -0.0f, 0}});
  // Here the rule is a < b ? a : b. The zeros compare equal, so b is taken and the result is +0,
  // the opposite of max.
  Run({"min: NaN in a gives b, NaN in b gives NaN, -0 < +0 is false",
       PixelProgram({{Vector(kMin, C(0), C(1))}}),
       {{0, {kNaN, 1, 2, -0.0f}}, {1, {1, kNaN, 3, 0.0f}}},
       {1, kNaN, 2, 0.0f}});
  // NaN equals nothing, not even itself, so seq gives 0 and sne gives 1 for it. The two masks put
  // seq in x and y, sne in z and w.
  Run({"seq and sne with NaN",
       PixelProgram(
           {{Vector(kSeq, C(0), C(1), R(0), 0b0011), Vector(kSne, C(0), C(1), R(0), 0b1100)}}),
       {{0, {kNaN, 1, kNaN, 1}}, {1, {kNaN, 1, kNaN, 1}}},
       {0, 1, 1, 0}});
  Run({"sge with NaN is 0",
       PixelProgram({{Vector(kSge, C(0), C(1))}}),
       {{0, {kNaN, 1, 2, 3}}, {1, {1, kNaN, 2, 4}}},
       {0, 0, 1, 0}});
  Run({"cndge selects b for -0, cndeq for -0 too, NaN selects c",
       PixelProgram(
           {{Vector(kCndGe, C(0), C(1), C(2), 0b0011), Vector(kCndEq, C(0), C(1), C(2), 0b1100)}}),
       {{0, {-0.0f, kNaN, -0.0f, kNaN}}, {1, {1, 1, 1, 1}}, {2, {2, 2, 2, 2}}},
       {1, 2, 1, 2}});
  // The swizzles place the NaN first for maxs and second for mins. Both comparisons fail and both
  // return their second operand: 1 for maxs, NaN for mins.
  Run({"maxs and mins of (NaN, 1) and seqs, snes of NaN",
       PixelProgram({{Scalar(5, C(0, "xy"), 0), Scalar(6, C(0, "yx"), 1), Scalar(7, C(0, "x"), 2),
                      Scalar(10, C(0, "x"), 3)}}),
       {{0, {kNaN, 1, 0, 0}}},
       {1, kNaN, 0, 1}});
}

TEST_P(TranslatorAluOnDevice, RoundingAtNegativesAndHalves) {
  Run({"floor",
       PixelProgram({{Vector(kFloor, C(0))}}),
       {{0, {-1.5f, -0.5f, 2.5f, -2.0f}}},
       {-2, -1, 2, -2}});
  Run({"trunc keeps the sign of a zero",
       PixelProgram({{Vector(kTrunc, C(0))}}),
       {{0, {-1.5f, -0.5f, 2.5f, -2.0f}}},
       {-1, -0.0f, 2, -2}});
  // The fraction is x - floor(x), so it is never negative: -1.5 - (-2) = 0.5 and -0.25 - (-1) =
  // 0.75.
  Run({"frc",
       PixelProgram({{Vector(kFrc, C(0))}}),
       {{0, {-1.5f, -0.25f, 2.5f, -2.0f}}},
       {0.5f, 0.75f, 0.5f, 0}});
  Run({"floors, truncs and frcs",
       PixelProgram({{Scalar(13, C(0, "x"), 0), Scalar(12, C(0, "y"), 1), Scalar(11, C(0, "z"), 2),
                      Scalar(12, C(0, "w"), 3)}}),
       {{0, {-0.5f, -0.5f, -0.5f, 1.5f}}},
       {-1, -0.0f, 0.5f, 1}});
}

TEST_P(TranslatorAluOnDevice, ReciprocalAndLogarithmClampsAndFlushes) {
  // The same two inputs go through both forms. 1 / +0 and 1 / -0 are infinities of opposite sign,
  // and the sign must survive both the clamp and the flush.
  Run({"rcpc clamps to +-FLT_MAX, rcpf flushes to +-0",
       PixelProgram({{Scalar(17, C(0, "x"), 0), Scalar(17, C(0, "y"), 1), Scalar(18, C(0, "x"), 2),
                      Scalar(18, C(0, "y"), 3)}}),
       {{0, {0.0f, -0.0f, 0, 0}}},
       {kFltMax, -kFltMax, 0.0f, -0.0f}});
  Run({"rcp of 0 is inf; rsqc, rsqf and rsq of 0",
       PixelProgram({{Scalar(19, C(0, "x"), 0), Scalar(20, C(0, "x"), 1), Scalar(21, C(0, "x"), 2),
                      Scalar(22, C(0, "x"), 3)}}),
       {{0, {0.0f, 0, 0, 0}}},
       {kInf, kFltMax, 0.0f, kInf}});
  // z and w are ordinary reciprocals, 1 / 4 and 1 / -2. They show that the clamping form changes
  // nothing but infinities.
  Run({"logc of 0 is -FLT_MAX, log of 0 is -inf; exact values pass",
       PixelProgram({{Scalar(15, C(0, "x"), 0), Scalar(16, C(0, "x"), 1), Scalar(19, C(0, "y"), 2),
                      Scalar(17, C(0, "z"), 3)}}),
       {{0, {0.0f, 4.0f, -2.0f, 0}}},
       {-kFltMax, -kInf, 0.25f, -0.5f}});
}

// The predicate itself cannot be read back, so the cases make it visible through copies of c3 =
// (5, 6, 7, 8) that run only for one state of it.
TEST_P(TranslatorAluOnDevice, PredicateOperations) {
  // Each setp_*_push compares b.w (predicate) and b.x (result) with 0, where
  // a.w and a.x are 0: it holds for -1, 0 and 1 in its own pattern.
  struct Row {
    uint32_t opcode;
    const char* name;
    // Indexed by v + 1, so the entries stand for -1, 0 and 1.
    bool holds[3];
  };
  for (const Row& row :
       {Row{20, "setp_eq_push", {false, true, false}}, Row{21, "setp_ne_push", {true, false, true}},
        Row{22, "setp_gt_push", {false, false, true}},
        Row{23, "setp_ge_push", {false, true, true}}}) {
    for (int v = -1; v <= 1; ++v) {
      bool holds = row.holds[v + 1];
      std::string name = std::string(row.name) + " of " + std::to_string(v);
      // Where the comparison holds, x is 0 and the copy puts 6 in y. Where it fails, x is a.x + 1
      // = 1 and y stays 0.
      Run({name.c_str(),
           PixelProgram(
               {{Vector(row.opcode, C(0), C(1), R(0), 0b0001), Copy(3, 0b0010, true, true)}}),
           {{0, {0, 9, 9, 0}}, {1, {float(v), 9, 9, float(v)}}, {3, {5, 6, 7, 8}}},
           {holds ? 0.0f : 1.0f, holds ? 6.0f : 0.0f, 0, 0}});
    }
  }
  Run({"setp_gt_push sets the predicate and gives 0; predicated writes follow it",
       PixelProgram({{Vector(kSetpGtPush, C(0), C(1), R(0), 0b0001), Copy(3, 0b0010, true, true),
                      Copy(3, 0b0100, true, false)}}),
       {{0, {0, 9, 9, 0}}, {1, {1, 9, 9, 1}}, {3, {5, 6, 7, 8}}},
       {0, 6, 0, 0}});
  // The result is 0 only if a.x is 0 and the comparison holds. Here a.x is 3, so the count goes up
  // by one to 4 although b.x is positive.
  Run({"setp_gt_push with a.x = 3 gives 4",
       PixelProgram({{Vector(kSetpGtPush, C(0), C(1), R(0), 0b0001)}}),
       {{0, {3, 9, 9, 0}}, {1, {1, 9, 9, 1}}},
       {4, 0, 0, 0}});
  // The operation takes one off: 1 - 1 = 0 sets the predicate and y is copied, 3 - 1 = 2 clears it
  // and w stays 0.
  Run({"setp_pop of 1 sets (0), of 3 clears (2)",
       PixelProgram({{Scalar(32, C(0, "x"), 0), Copy(3, 0b0010, true, true),
                      Scalar(32, C(0, "y"), 2), Copy(3, 0b1000, true, true)}}),
       {{0, {1, 3, 0, 0}}, {3, {5, 6, 7, 8}}},
       {0, 6, 2, 0}});
  // The order matters, since the last predicate write decides the copy. The inversion of 1 comes
  // last, gives 0 and sets the predicate, so w becomes 8.
  Run({"setp_inv of 0, 1 and 5",
       PixelProgram({{Scalar(31, C(0, "x"), 0), Scalar(31, C(0, "z"), 2), Scalar(31, C(0, "y"), 1),
                      Copy(3, 0b1000, true, true)}}),
       {{0, {0, 1, 5, 0}}, {3, {5, 6, 7, 8}}},
       {1, 0, 5, 8}});
  Run({"setp_clr gives FLT_MAX and skips an instruction predicated on true",
       PixelProgram(
           {{Scalar(33, C(0, "x"), 0), Copy(3, 0b0010, true, true), Copy(3, 0b0100, true, false)}}),
       {{3, {5, 6, 7, 8}}},
       {kFltMax, 0, 7, 0}});
  // Here the condition sits on the clause, not on the instruction. The first conditional clause
  // runs and writes y; after the clear, the one on true leaves z at 0 and the one on false writes
  // w. The second setp_eq also overwrites x with 1.
  Run({"a predicated exec after a predicate write sees the new value",
       [] {
         Program program;
         program.Exec({Scalar(27, C(0, "x"), 0)});  // setp_eq: 0 == 0, set
         program.ExecIf(IfPredicate(true), {Copy(3, 0b0010)});
         program.Exec({Scalar(27, C(0, "y"), 0)});  // 1 == 0: clear, value 1
         program.ExecIf(IfPredicate(true), {Copy(3, 0b0100)});
         program.ExecIf(IfPredicate(false), {Copy(3, 0b1000)});
         program.ExecEnd({ExportR1()});
         return program.Build();
       }(),
       {{0, {0, 1, 0, 0}}, {3, {5, 6, 7, 8}}},
       {1, 6, 0, 8}});
}

// Each program copies c3 into r1 after the kill, so a surviving pixel shows (5, 6, 7, 8) and a
// killed one keeps the clear colour.
TEST_P(TranslatorAluOnDevice, Kill) {
  // kill_* of (v, v, v, v) against 0 for v = -1, 0 and 1.
  struct Row {
    uint32_t opcode;
    const char* name;
    bool kills[3];
  };
  for (const Row& row :
       {Row{24, "kill_eq", {false, true, false}}, Row{25, "kill_gt", {false, false, true}},
        Row{26, "kill_ge", {false, true, true}}, Row{27, "kill_ne", {true, false, true}}}) {
    for (int v = -1; v <= 1; ++v) {
      std::string name = std::string(row.name) + " of " + std::to_string(v);
      float f = float(v);
      Run({name.c_str(),
           PixelProgram({{Vector(row.opcode, C(0), C(1), R(0), 0), Copy(3, 0xF)}}),
           {{0, {f, f, f, f}}, {1, {0, 0, 0, 0}}, {3, {5, 6, 7, 8}}},
           row.kills[v + 1] ? kClear : Vec4{5, 6, 7, 8}});
    }
  }
  // Only z matches, 3 against 3: one component for which the comparison holds is enough to kill
  // the pixel.
  Run({"kill_eq with one equal component kills",
       PixelProgram({{Vector(kKillEq, C(0), C(1), R(0), 0), Copy(3, 0xF)}}),
       {{0, {1, 2, 3, 4}}, {1, {9, 9, 3, 9}}, {3, {5, 6, 7, 8}}},
       kClear});
  Run({"kill_eq with no equal component (NaN included) does not kill",
       PixelProgram({{Vector(kKillEq, C(0), C(1), R(0), 0), Copy(3, 0xF)}}),
       {{0, {1, 2, kNaN, 4}}, {1, {9, 9, kNaN, 9}}, {3, {5, 6, 7, 8}}},
       {5, 6, 7, 8}});
  Run({"kills_gt of a positive value kills",
       PixelProgram({{Scalar(36, C(0, "x"), 0), Copy(3, 0xF)}}),
       {{0, {0.5f, 0, 0, 0}}, {3, {5, 6, 7, 8}}},
       kClear});
  // The copy leaves out x, so the kill's own result, 0 for a pixel that survives, stays visible
  // there.
  Run({"kills_one of 2 does not kill",
       PixelProgram({{Scalar(39, C(0, "x"), 0), Copy(3, 0b1110)}}),
       {{0, {2, 0, 0, 0}}, {3, {5, 6, 7, 8}}},
       {0, 6, 7, 8}});
}

TEST_P(TranslatorAluOnDevice, AddressRegisterAndRelativeConstants) {
  // Sets a0 in one clause and reads c[a0 + n] in the next, so the address has to last across
  // clauses. The opcode counts only for the scalar form; the vector form is always maxa, which
  // takes c0.w.
  auto program = [](uint32_t opcode, bool vector, AluSource relative) {
    Program p;
    AluFields fields{
        .vector_opcode = kMaxA, .vector_dest = 2, .vector_mask = 0, .sources = {C(0), C(0), R(0)}};
    if (!vector) {
      fields = AluFields{.scalar_opcode = opcode,
                         .scalar_dest = 2,
                         .scalar_mask = 1,
                         .sources = {R(0), R(0), C(0, "xy")}};
    }
    p.Exec({Alu(fields)});
    p.Exec({Alu({.vector_opcode = kMax,
                 .vector_dest = 1,
                 .vector_mask = 0xF,
                 .constant_relative_a0 = true,
                 .sources = {relative, relative, R(0)}})});
    p.ExecEnd({ExportR1()});
    return p.Build();
  };
  std::map<uint32_t, Vec4> markers;
  // Each constant holds its own index, so the colour read back names the constant that was
  // fetched. c0 is left out because it carries the input of the address operation.
  for (uint32_t i = 1; i < 256; ++i)
    markers[i] = {float(i), float(i), float(i), float(i)};
  auto with = [&](Vec4 c0) {
    auto m = markers;
    m[0] = c0;
    return m;
  };
  // maxa rounds to the nearest integer, so 1.5 gives 2 and the read is c[10 + 2].
  Run({"maxa of 1.5 sets a0 to 2",
       program(0, true, Relative(C(10))),
       with({0, 0, 0, 1.5f}),
       {12, 12, 12, 12}});
  // 300.7 would round to 301, but the address is limited to 255.
  Run({"maxa of 300.7 sets a0 to 255",
       program(0, true, Relative(C(0))),
       with({0, 0, 0, 300.7f}),
       {255, 255, 255, 255}});
  Run({"maxa of -250.2 sets a0 to -250",
       program(0, true, Relative(C(254))),
       with({0, 0, 0, -250.2f}),
       {4, 4, 4, 4}});
  // maxas rounds -0.5 up to 0 where maxasf below takes the floor, -1. Both use the first
  // component: the maximum of -0.5 and 0 would give 0 for maxasf too.
  Run({"maxas of -0.5 sets a0 to 0",
       program(23, false, Relative(C(5))),
       with({-0.5f, 0, 0, 0}),
       {5, 5, 5, 5}});
  Run({"maxasf of -0.5 sets a0 to -1",
       program(24, false, Relative(C(5))),
       with({-0.5f, 0, 0, 0}),
       {4, 4, 4, 4}});
}

// Loop constant: count in bits 0-7, aL start in 8-15, aL step in 16-23.
constexpr uint32_t LoopConstant(uint32_t count, uint32_t start, int32_t step) {
  // The step is signed, and the mask keeps its upper bits out of the rest of the word: -2 becomes
  // 0xFE, so LoopConstant(3, 6, -2) is 0x00FE0603.
  return count | (start << 8) | ((uint32_t(step) & 0xFF) << 16);
}
constexpr uint32_t kLoopWord0 = 8;  // loop constant 0 after the 8 bool words

TEST_P(TranslatorAluOnDevice, LoopsAndAL) {
  // 0: exec (nothing); 1: loop start 0, skip to 4; 2: exec r1 += c[aL]; 3: loop end 0 to 2;
  // 4: exece.
  auto single = [] {
    // Loop and jump targets are positions in the sequence of clauses, counted from 0. The first
    // exec has an empty mask and writes nothing, but it takes position 0, so removing it would
    // shift the targets.
    Program p;
    p.Exec({Copy(200, 0)});
    p.Add(LoopStart(0, 4));
    p.Exec({Vector(kAdd, R(1), Relative(C(0)))});
    p.Add(LoopEnd(0, 2));
    p.ExecEnd({ExportR1()});
    return p.Build();
  }();
  // x sums distinct powers of two and so tells which constants were added, while y counts the
  // passes.
  std::map<uint32_t, Vec4> powers;
  for (uint32_t i = 0; i < 8; ++i) {
    float v = float(1u << i);
    powers[i] = {v, 1, v, 0};
  }
  // 1 + 2 + 4 + 8 + 16 = 31 in x, and five passes in y.
  Run({"five iterations over aL 0 to 4",
       single,
       powers,
       {31, 5, 31, 0},
       {{kLoopWord0, LoopConstant(5, 0, 1)}}});
  Run({"aL from 6 down by 2",
       single,
       powers,
       {64 + 16 + 4, 3, 64 + 16 + 4, 0},
       {{kLoopWord0, LoopConstant(3, 6, -2)}}});
  Run({"one iteration", single, powers, {1, 1, 1, 0}, {{kLoopWord0, LoopConstant(1, 0, 1)}}});
  Run({"a count of 0 skips the body",
       single,
       powers,
       {0, 0, 0, 0},
       {{kLoopWord0, LoopConstant(0, 0, 1)}}});
  // Nested: outer loop 1 (3 times), inner loop 0 (2 times); the inner adds
  // c[aL] where the inner aL starts at 1; the outer adds c7 once per pass.
  auto nested = [] {
    Program p;
    p.Exec({Copy(200, 0)});
    p.Add(LoopStart(1, 7));                        // 1
    p.Exec({Vector(kAdd, R(1), C(7))});            // 2
    p.Add(LoopStart(0, 6));                        // 3
    p.Exec({Vector(kAdd, R(1), Relative(C(0)))});  // 4
    p.Add(LoopEnd(0, 4));                          // 5
    p.Add(LoopEnd(1, 2));                          // 6
    p.ExecEnd({ExportR1()});                       // 7
    return p.Build();
  }();
  std::map<uint32_t, Vec4> values = {{1, {1, 0, 0, 0}}, {2, {2, 0, 0, 0}}, {7, {0, 100, 0, 0}}};
  // Each outer pass adds c1 + c2 = 3 in x and 100 in y; three passes give 9 and 300. This needs
  // the inner loop to start afresh at aL = 1 each time and the outer count to survive it.
  Run({"nested loops restore the outer aL and count",
       nested,
       values,
       {9, 300, 0, 0},
       {{kLoopWord0, LoopConstant(2, 1, 1)}, {kLoopWord0 + 1, LoopConstant(3, 0, 1)}}});
}

TEST_P(TranslatorAluOnDevice, ExecConditionsAndJumps) {
  auto bool_execs = [] {
    Program p;
    p.Exec({Copy(200, 0)});
    p.ExecIf(IfBool(37, true), {Vector(kAdd, R(1), C(1))});
    p.ExecIf(IfBool(37, true), {Vector(kAdd, R(1), C(1))});
    p.ExecIf(IfBool(37, false), {Vector(kAdd, R(1), C(2))});
    p.ExecEnd({ExportR1()});
    return p.Build();
  }();
  std::map<uint32_t, Vec4> values = {{1, {1, 2, 3, 4}}, {2, {10, 20, 30, 40}}};
  // Bool 37: word 1 of bool_constants' first uvec4, bit 5.
  Run({"two execs on a true bool run, the false one does not",
       bool_execs,
       values,
       {2, 4, 6, 8},
       {{1, 1u << 5}}});
  // Sets the neighbouring bit, 4, so a wrong bit position would show as well.
  Run({"with the bool false only the last runs",
       bool_execs,
       values,
       {10, 20, 30, 40},
       {{1, 1u << 4}}});

  // The jump goes to clause 3, the export, and so passes over the add. The bool is bit 0 of word
  // 0.
  auto jump = [] {
    Program p;
    p.Exec({Copy(1, 0xF)});              // 0: r1 = c1
    p.Add(Jump(3, IfBool(0, true)));     // 1
    p.Exec({Vector(kAdd, R(1), C(2))});  // 2: r1 += c2
    p.ExecEnd({ExportR1()});             // 3
    return p.Build();
  }();
  Run({"a conditional jump taken skips the add", jump, values, {1, 2, 3, 4}, {{0, 1}}});
  Run({"not taken, the add runs", jump, values, {11, 22, 33, 44}, {{0, 0}}});

  auto backward = [] {
    // 0: exec r1 += c1, setp_gt: (r1.x - 3 > 0)? ... predicated jump back.
    Program p;
    // The clause works as a loop body that reads its own results: r1.x becomes 1, 2, 3, 4 and r2.x
    // = r1.x - 3 becomes -2, -1, 0, 1. Zero is not greater than zero, so the fourth pass is the
    // last. The predicate's result goes to r3 to keep r1 clean.
    p.Exec({Vector(kAdd, R(1), C(1)),  // 0
            Alu({.vector_opcode = kAdd,
                 .vector_dest = 2,
                 .vector_mask = 1,
                 .sources = {R(1, "xxxx"), C(3), R(0)}}),
            Scalar(29, R(2, "x"), 0, 3)});  // p = r2.x > 0
    p.Add(Jump(0, IfPredicate(false)));     // 1
    p.ExecEnd({ExportR1()});                // 2
    return p.Build();
  }();
  Run({"a predicated backward jump loops until r1.x exceeds 3",
       backward,
       {{1, {1, 2, 3, 4}}, {3, {-3, 0, 0, 0}}},
       {4, 8, 12, 16}});
}

// Registers read again within one exec see every earlier write of it:
// partial writes, both halves of one instruction, a write through aL, and
// writes that a predicated run may skip.
TEST_P(TranslatorAluOnDevice, RegistersReadBackWithinAnExec) {
  auto copy_to_r2 = [](uint32_t index, uint32_t mask, bool relative = false,
                       bool predicated = false, bool condition = false) {
    return Alu({.vector_opcode = kMax,
                .vector_dest = 2,
                .vector_dest_relative = relative,
                .vector_mask = mask,
                .sources = {C(index), C(index), R(0)},
                .is_predicated = predicated,
                .predicate_condition = condition});
  };
  // With these values the first program runs as follows: r2 = (1, 2, 3, 4); the paired instruction
  // makes y 22, z 33 and w 1 + 2 = 3 from the old r2; x becomes 22 + 33 = 55 and the relative
  // write makes w 8. r1 is then (55, 22, 33, 8), and its y is replaced by 8 + 55 = 63.
  std::map<uint32_t, Vec4> values = {
      {0, {0, 0, 0, 0}}, {1, {1, 2, 3, 4}}, {2, {10, 20, 30, 40}}, {3, {5, 6, 7, 8}}};
  // r2 = c1; r2.yz = r2 + c2 and r2.w = r2.x + r2.y (the old r2);
  // r2.x = r2.y + r2.z; r[aL + 2].w = c3 (aL is 0 outside loops);
  // r1 = r2 + c0, then r1.y = r[aL + 2].w + r2.x.
  Run({"partial, paired and relative writes",
       PixelProgram(
           {{copy_to_r2(1, 0xF),
             Alu({.vector_opcode = kAdd,
                  .vector_dest = 2,
                  .vector_mask = 0b0110,
                  .scalar_opcode = 0,
                  .scalar_dest = 2,
                  .scalar_mask = 0b1000,
                  .sources = {R(2), C(2), R(2, "xy")}}),
             Scalar(0, R(2, "yz"), 0, 2), copy_to_r2(3, 0b1000, true), Vector(kAdd, R(2), C(0)),
             Alu({.scalar_opcode = 0,
                  .scalar_dest = 1,
                  .scalar_mask = 0b0010,
                  .sources = {R(0), R(0), Relative(R(2, "wx"))}})}}),
       values,
       {55, 63, 33, 8}});
  // The predicate starts false: a run on !p writes r2.x, one on p does not.
  Run({"a predicated write that runs",
       PixelProgram({{copy_to_r2(1, 0xF), copy_to_r2(3, 0b0001, false, true, false),
                      Vector(kAdd, R(2), C(2))}}),
       values,
       {15, 22, 33, 44}});
  // The skipped write must leave the earlier one in place: x is 1 + 10 = 11 here and 5 + 10 = 15
  // in the case above.
  Run({"a predicated write that is skipped",
       PixelProgram({{copy_to_r2(1, 0xF), copy_to_r2(3, 0b0001, false, true, true),
                      Vector(kAdd, R(2), C(2))}}),
       values,
       {11, 22, 33, 44}});
}

INSTANTIATE_TEST_SUITE_P(Specials, TranslatorAluOnDevice, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // These become part of the test names, so they have to differ and may
                           // hold only letters, digits and underscores.
                           return info.param ? "ExecutionModeKeepsSpecials" : "BitPatternChecks";
                         });

}  // namespace
}  // namespace duv::graphics
