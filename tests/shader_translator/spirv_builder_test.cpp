// The builder's structured constructs and exact operations, checked on the
// blocks' edges and on the disassembly of small modules.
#include <gtest/gtest.h>

#include <string>

#include "duv/graphics/spirv_builder.h"
#include "translator_test_util.h"

namespace duv::graphics {
namespace {

// A fragment module with one function whose body the test fills.
class BuilderModule {
 public:
  // Opens main and leaves the build point in its entry block, so a test can emit instructions
  // straight away. The condition is the negation of a false constant, hence true, and as it is
  // computed in the entry block it may be used in whatever block a test opens later.
  BuilderModule() : b(0x00010300, 0x001A0001) {
    b.addCapability(spv::CapabilityShader);
    b.setMemoryModel(spv::AddressingModelLogical, spv::MemoryModelGLSL450);
    main = b.makeFunctionEntry(spv::NoPrecision, b.makeVoidType(), "main", {}, {}, {}, &entry);
    condition = b.createUnaryOp(spv::OpLogicalNot, b.makeBoolType(), b.makeBoolConstant(false));
  }
  // Closes and serialises the module, so it is called once, after the last instruction and after
  // each construct is finished. A return is added only if the current block has no terminator yet,
  // because a block may hold just one.
  std::string Finish() {
    if (!b.IsBuildPointTerminated()) b.makeReturn(true);
    b.addExecutionMode(main, spv::ExecutionModeOriginUpperLeft);
    b.addEntryPoint(spv::ExecutionModelFragment, main, "main");
    std::vector<unsigned int> words;
    b.dump(words);
    std::vector<uint32_t> module(words.begin(), words.end());
    validation = test::ValidateSpirv(module, 0x00010300);
    return test::Disassemble(module);
  }
  SpirvBuilder b;
  spv::Function* main = nullptr;
  spv::Block* entry = nullptr;
  spv::Id condition = 0;
  // Empty until Finish() stores the validator's message, and still empty for a valid module, so
  // comparing it with "" says something only after Finish().
  std::string validation;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The kill terminates the then branch, so no edge leads from there to the merge block. The header
// is then the predecessor that a phi in the merge block has to name.
TEST(SpirvBuilderIf, ThenEndingInKillKeepsTheHeaderAsExit) {
  BuilderModule m;
  spv::Block* header = m.b.getBuildPoint();
  SpirvBuilder::IfElseBlock if_block(m.condition, spv::SelectionControlDontFlattenMask, m.b);
  m.b.createNoResultOp(spv::OpKill);
  if_block.Finish(true);
  EXPECT_EQ(if_block.then_exit_label(), header->getId());
  // An ASSERT, because the next check indexes the second successor.
  ASSERT_EQ(header->getSuccessors().size(), 2u);
  EXPECT_EQ(header->getSuccessors()[1], m.b.getBuildPoint()) << "the header reaches the merge";
  std::string text = m.Finish();
  EXPECT_EQ(m.validation, "");
  EXPECT_TRUE(Contains(text, "OpSelectionMerge")) << text;
  EXPECT_TRUE(Contains(text, "DontFlatten"));
}

TEST(SpirvBuilderIf, MergeValueNamesTheNestedMergeBlock) {
  BuilderModule m;
  spv::Id float_type = m.b.makeFloatType(32);
  SpirvBuilder::IfElseBlock outer(m.condition, spv::SelectionControlMaskNone, m.b, 2, 1);
  spv::Id then_value = m.b.createBinOp(spv::OpFAdd, float_type, m.b.makeFloatConstant(1.0f),
                                       m.b.makeFloatConstant(2.0f));
  {
    SpirvBuilder::IfElseBlock inner(m.condition, spv::SelectionControlMaskNone, m.b);
    inner.Finish();
  }
  // Read before StartElse() moves the build point. inner.Finish() has left it in the inner merge
  // block, and the outer then branch leaves from there, not from the block it began in.
  spv::Id nested_merge = m.b.getBuildPoint()->getId();
  outer.StartElse();
  outer.Finish();
  EXPECT_EQ(outer.then_exit_label(), nested_merge);
  // A phi has to name the real predecessors of its block. Pairing then_value with the block where
  // the outer branch began would make the validation below fail.
  spv::Id phi = outer.MergeValue(then_value, m.b.makeFloatConstant(5.0f));
  (void)phi;
  std::string text = m.Finish();
  EXPECT_EQ(m.validation, "");
  // Weights 2 and 1 give five operands; 0 and 0 give three.
  EXPECT_TRUE(Contains(text, " 2 1\n")) << text;
  EXPECT_TRUE(Contains(text, "OpPhi %float"));
}

TEST(SpirvBuilderSwitch, CasesWithoutDefaultAndSharedLiterals) {
  BuilderModule m;
  spv::Block* header = m.b.getBuildPoint();
  // The selector 3 matches none of the literals 1, 7 and 2, so without a default case the header
  // itself branches to the merge block.
  SpirvBuilder::SwitchBlock switch_block(m.b.makeIntConstant(3), spv::SelectionControlMaskNone,
                                         m.b);
  switch_block.StartCase(1);
  switch_block.AddCaseLiteral(7);
  switch_block.StartCase(2);
  m.b.makeReturn(false);
  switch_block.Finish();
  spv::Block* merge = m.b.getBuildPoint();
  bool header_reaches_merge = false;
  for (spv::Block* s : header->getSuccessors())
    header_reaches_merge |= s == merge;
  EXPECT_TRUE(header_reaches_merge);
  EXPECT_EQ(switch_block.default_exit_label(), header->getId());
  std::string text = m.Finish();
  EXPECT_EQ(m.validation, "");
  // The two literals of the first case name one label.
  size_t at = text.find("OpSwitch");
  ASSERT_NE(at, std::string::npos);
  std::string line = text.substr(at, text.find('\n', at) - at);
  size_t one = line.find(" 1 %"), seven = line.find(" 7 %");
  ASSERT_NE(one, std::string::npos) << line;
  ASSERT_NE(seven, std::string::npos) << line;
  // one + 3 is the position of the label's % sign, and the cut ends at the next space: in "1 %10 7
  // %10 2 %11" both cuts give "%10". For a label at the end of the line find() gives npos, and
  // substr() stops at the end.
  EXPECT_EQ(line.substr(one + 3, line.find(' ', one + 3) - one - 3),
            line.substr(seven + 3, line.find(' ', seven + 3) - seven - 3))
      << line;
}

TEST(SpirvBuilderExact, OperationAndDecoration) {
  BuilderModule m;
  spv::Id float_type = m.b.makeFloatType(32);
  spv::Id product = m.b.EmitExactBinaryOp(spv::OpFMul, float_type, m.b.makeFloatConstant(3.0f),
                                          m.b.makeFloatConstant(2.0f));
  spv::Id negated = m.b.EmitExactUnaryOp(spv::OpFNegate, float_type, product);
  (void)negated;
  std::string text = m.Finish();
  EXPECT_EQ(m.validation, "");
  // Looks for the decoration on the product's own id. NoContraction forbids fusing the multiply
  // with a later add, which would skip the rounding in between.
  EXPECT_TRUE(Contains(text, "OpDecorate %" + std::to_string(product) + " NoContraction")) << text;
  EXPECT_TRUE(Contains(text, "OpFNegate"));
}

}  // namespace
}  // namespace duv::graphics
