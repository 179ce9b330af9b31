// The motion variant of translated vertex shaders: a shader that transforms
// its position by four float constants gets a second float-constant block,
// the two position outputs and a new entry that runs it twice, and the
// result passes the validator; the shaders that cannot have a variant get
// none.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "draw/shader_cache.h"
#include "draw/spirv_rewrite.h"
#include "microcode_assembler.h"
#include "translator_test_util.h"

namespace cindral {
namespace {

using namespace duv::graphics;
using namespace duv::graphics::ucode_asm;

constexpr uint32_t kOpEntryPoint = 15, kOpName = 5, kOpVariable = 59, kOpLoad = 61,
                   kOpAccessChain = 65, kOpDecorate = 71, kOpSelect = 169, kOpFunction = 54;
constexpr uint32_t kVulkan12 = (1u << 22) | (2u << 12), kVulkan11 = (1u << 22) | (1u << 12);

// vfetch r1.xyz1 from vf95; r2.x..w = dp4(r1, c4..c7); oPos = r2; o0 = r1.
std::vector<uint32_t> TransformingShader() {
  Program vs;
  vs.Exec({VertexFetch({.result_register = 1,
                        .result_swizzle = "xyz1",
                        .fetch_constant = 95,
                        .data_format = 57,
                        .stride_words = 3})});
  vs.Add(Alloc(AllocKind::kPosition));
  std::vector<Instruction> alu;
  for (uint32_t row = 0; row < 4; ++row) {
    alu.push_back(Alu({.vector_opcode = 15,  // dp4
                       .vector_dest = 2,
                       .vector_mask = 1u << row,
                       .sources = {R(1), C(4 + row)}}));
  }
  alu.push_back(Alu({.vector_dest = kExportPosition,
                     .vector_mask = 0xF,
                     .is_export = true,
                     .sources = {R(2), R(2)}}));
  vs.Exec(alu);
  vs.Add(Alloc(AllocKind::kInterpolators));
  vs.ExecEnd({Alu({.vector_dest = kExportInterpolator0,
                   .vector_mask = 0xF,
                   .is_export = true,
                   .sources = {R(1), R(1)}})});
  return vs.Build();
}

// oPos = vfetch r1 alone: no float constants.
std::vector<uint32_t> PlainShader() {
  Program vs;
  vs.Exec({VertexFetch({.result_register = 1,
                        .result_swizzle = "xyz1",
                        .fetch_constant = 95,
                        .data_format = 57,
                        .stride_words = 3})});
  vs.Add(Alloc(AllocKind::kPosition));
  vs.ExecEnd({Alu({.vector_dest = kExportPosition,
                   .vector_mask = 0xF,
                   .is_export = true,
                   .sources = {R(1), R(1)}})});
  return vs.Build();
}

std::vector<uint32_t> Translated(const std::vector<uint32_t>& microcode, uint32_t api_version) {
  const SpirvShaderTranslator::Features features = TranslatorFeaturesFor(api_version, 1u << 27);
  auto shader = test::AnalyzedShader(ShaderType::kVertex, microcode);
  SpirvShaderTranslator translator(features);
  // Interpolator 0 written (the draw path's bits 0-15).
  const uint64_t modification =
      translator.DefaultVertexShaderModification(0, 0 /* host vertex shader */) | 1;
  test::TranslationResult result = test::Translate(translator, *shader, modification);
  EXPECT_TRUE(result.valid);
  return result.words;
}

struct Instr {
  uint32_t op;
  std::vector<uint32_t> w;
};
std::vector<Instr> Instructions(const std::vector<uint32_t>& module) {
  std::vector<Instr> out;
  for (size_t at = 5; at < module.size();) {
    const uint32_t n = module[at] >> 16;
    if (n == 0 || at + n > module.size()) {
      ADD_FAILURE() << "malformed at " << at;
      break;
    }
    out.push_back(
        {module[at] & 0xFFFF, {module.begin() + long(at), module.begin() + long(at + n)}});
    at += n;
  }
  return out;
}
std::string StringAt(const std::vector<uint32_t>& w, size_t from) {
  std::string s;
  for (size_t i = from; i < w.size(); ++i) {
    for (int b = 0; b < 4; ++b) {
      const char c = char(w[i] >> (8 * b) & 0xFF);
      if (!c) return s;
      s += c;
    }
  }
  return s;
}
uint32_t IdNamed(const std::vector<uint32_t>& module, const std::string& name) {
  for (const Instr& i : Instructions(module)) {
    if (i.op == kOpName && StringAt(i.w, 2) == name) return i.w[1];
  }
  return 0;
}
// Decoration `decoration`'s value on `id`, or -1.
int64_t Decoration(const std::vector<uint32_t>& module, uint32_t id, uint32_t decoration) {
  for (const Instr& i : Instructions(module)) {
    if (i.op == kOpDecorate && i.w.size() >= 4 && i.w[1] == id && i.w[2] == decoration)
      return i.w[3];
  }
  return -1;
}
// Loads of the block variable's access chains.
size_t LoadsThrough(const std::vector<uint32_t>& module, uint32_t variable) {
  std::set<uint32_t> chains;
  size_t loads = 0;
  for (const Instr& i : Instructions(module)) {
    if ((i.op == kOpAccessChain || i.op == 66) && i.w.size() >= 4 && i.w[3] == variable)
      chains.insert(i.w[2]);
    if (i.op == kOpLoad && i.w.size() >= 4 && chains.count(i.w[3])) ++loads;
  }
  return loads;
}

TEST(AddMotionOutputsTest, AddsTheLastFramesBlockTheTwoPositionsAndAValidEntry) {
  const std::vector<uint32_t> module = Translated(TransformingShader(), kVulkan12);
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(test::ValidateSpirv(module, module[1]), "");
  const uint32_t constants = IdNamed(module, "xe_uniform_float_constants");
  ASSERT_NE(constants, 0u);
  const size_t loads = LoadsThrough(module, constants);
  ASSERT_GE(loads, 1u);

  const std::vector<uint32_t> motion = AddMotionOutputs(module.data(), module.size(), 30, 31);
  ASSERT_FALSE(motion.empty());
  EXPECT_EQ(test::ValidateSpirv(motion, motion[1]), "") << test::Disassemble(motion);

  // The new block: same set, the binding after the set's highest.
  const uint32_t previous = IdNamed(motion, "xe_uniform_float_constants_previous");
  ASSERT_NE(previous, 0u);
  const int64_t set = Decoration(module, constants, 34);
  ASSERT_GE(set, 0);
  EXPECT_EQ(Decoration(motion, previous, 34), set);
  int64_t highest = -1;
  for (const Instr& i : Instructions(module)) {
    if (i.op == kOpDecorate && i.w.size() >= 4 && i.w[2] == 34 && i.w[3] == uint32_t(set))
      highest = std::max(highest, Decoration(module, i.w[1], 33));
  }
  EXPECT_EQ(Decoration(motion, previous, 33), highest + 1);
  EXPECT_NE(IdNamed(motion, "XeFloatConstantsPrevious"), 0u);
  // The outputs at their locations.
  EXPECT_EQ(Decoration(motion, IdNamed(motion, "xe_out_motion_previous"), 30), 30);
  EXPECT_EQ(Decoration(motion, IdNamed(motion, "xe_out_motion_current"), 30), 31);
  // Each load of a float constant is made twice and chosen by the flag; the
  // new block is loaded as often as the old one.
  const auto selects = [](const std::vector<uint32_t>& m) {
    size_t n = 0;
    for (const Instr& i : Instructions(m))
      n += i.op == kOpSelect;
    return n;
  };
  EXPECT_EQ(selects(motion), selects(module) + loads);
  EXPECT_EQ(LoadsThrough(motion, previous), loads);
  EXPECT_EQ(LoadsThrough(motion, constants), loads);
  // The entry point names the new function, listed four more variables and
  // the new function is the module's last.
  const auto before = Instructions(module), after = Instructions(motion);
  const auto entry_of = [](const std::vector<Instr>& list) {
    return *std::find_if(list.begin(), list.end(),
                         [](const Instr& i) { return i.op == kOpEntryPoint; });
  };
  const Instr old_entry = entry_of(before), new_entry = entry_of(after);
  EXPECT_EQ(new_entry.w.size(), old_entry.w.size() + 4);
  EXPECT_NE(new_entry.w[2], old_entry.w[2]);
  uint32_t last_function = 0;
  for (const Instr& i : after) {
    if (i.op == kOpFunction) last_function = i.w[2];
  }
  EXPECT_EQ(last_function, new_entry.w[2]);
  const std::set<uint32_t> interface(new_entry.w.end() - 4, new_entry.w.end());
  EXPECT_TRUE(interface.count(previous));
  EXPECT_TRUE(interface.count(IdNamed(motion, "xe_out_motion_previous")));
  EXPECT_TRUE(interface.count(IdNamed(motion, "xe_out_motion_current")));
  // Every id below the new bound.
  EXPECT_GT(motion[3], module[3] + 11);
}

TEST(AddMotionOutputsTest, ShadersThatCannotHaveAVariantGetNone) {
  const std::vector<uint32_t> module = Translated(TransformingShader(), kVulkan12);
  ASSERT_FALSE(module.empty());
  struct Case {
    const char* name;
    std::vector<uint32_t> module;
    uint32_t previous, current;
  };
  std::vector<Case> cases;
  cases.push_back({"SPIR-V 1.3", Translated(TransformingShader(), kVulkan11), 30, 31});
  cases.push_back({"no float constants", Translated(PlainShader(), kVulkan12), 30, 31});
  // An output already at one of the two locations.
  int64_t used_location = -1;
  for (const Instr& i : Instructions(module)) {
    if (i.op == kOpVariable && i.w.size() >= 4 && i.w[3] == 3) {
      const int64_t location = Decoration(module, i.w[2], 30);
      if (location >= 0) used_location = location;
    }
  }
  ASSERT_GE(used_location, 0) << "the translation has an output with a location";
  cases.push_back({"an output at the previous location", module, uint32_t(used_location), 31});
  cases.push_back({"an output at the current location", module, 30, uint32_t(used_location)});
  // A float-constant pointer used by something other than a load: the first
  // load through a chain turned into a copy from it.
  {
    std::vector<uint32_t> copied = module;
    const uint32_t constants = IdNamed(module, "xe_uniform_float_constants");
    std::set<uint32_t> chains;
    for (size_t at = 5; at < copied.size();) {
      const uint32_t n = copied[at] >> 16, op = copied[at] & 0xFFFF;
      if ((op == kOpAccessChain || op == 66) && copied[at + 3] == constants)
        chains.insert(copied[at + 2]);
      if (op == kOpLoad && n == 4 && chains.count(copied[at + 3])) {
        // OpCopyMemory (target, source) and an OpNop to keep the length.
        copied[at] = 3u << 16 | 63;
        copied[at + 1] = copied[at + 2];
        copied[at + 2] = copied[at + 3];
        copied[at + 3] = 1u << 16 | 0;
        break;
      }
      at += n;
    }
    ASSERT_NE(copied, module);
    cases.push_back({"a chain copied from", copied, 30, 31});
  }
  std::vector<uint32_t> malformed = module;
  malformed[5] = (malformed[5] & 0xFFFF) | 0xFFFFu << 16;
  cases.push_back({"malformed", malformed, 30, 31});
  cases.push_back({"header only", {module.begin(), module.begin() + 5}, 30, 31});
  for (const Case& c : cases) {
    ASSERT_FALSE(c.module.empty()) << c.name;
    EXPECT_TRUE(AddMotionOutputs(c.module.data(), c.module.size(), c.previous, c.current).empty())
        << c.name;
  }
}

}  // namespace
}  // namespace cindral
