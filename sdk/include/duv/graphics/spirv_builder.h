// The builder of every translated SPIR-V module: glslang's spv::Builder with
// the few operations the translator needs again and again.
//
//   - an instruction with four id operands,
//   - arithmetic decorated NoContraction, which a driver may not fuse or
//     reassociate (guest arithmetic is exact, never a fused multiply-add),
//   - calls into an imported extended instruction set,
//   - structured if/else and switch constructs that keep the predecessor and
//     successor lists of their blocks and place every block after the header
//     that dominates it.
//
// Contents
//   [SECTION] Builder
//   [SECTION] If/else construct
//   [SECTION] Switch construct
#pragma once

#include <glslang/SPIRV/SpvBuilder.h>

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace duv::graphics {

//-----------------------------------------------------------------------------
// [SECTION] Builder
//-----------------------------------------------------------------------------

class SpirvBuilder : public spv::Builder {
 public:
  class IfElseBlock;
  class SwitchBlock;

  SpirvBuilder(unsigned int spirv_version, unsigned int generator_word,
               spv::SpvBuildLogger* logger = nullptr)
      : spv::Builder(spirv_version, generator_word, logger) {}
  // Out of line: glslang is built without run-time type information, so the
  // vtable lives in the one file built the same way.
  ~SpirvBuilder() override;

  // A block ends in OpBranch, OpBranchConditional, OpSwitch, OpKill,
  // OpReturn, OpReturnValue or OpUnreachable.
  static bool IsBlockTerminated(const spv::Block& block);
  bool IsBuildPointTerminated() const { return IsBlockTerminated(*getBuildPoint()); }

  // A new block of the current function with a fresh id, not yet added to
  // the function's block list.
  spv::Block* MakeBlock();
  // OpBranch from the current block, with its edge.
  void BranchTo(spv::Block& target);

  // An instruction of four id operands (OpBitFieldInsert, a two-way OpPhi);
  // OpSpecConstantOp in spec-constant code generation.
  spv::Id EmitFourOperandOp(spv::Op op, spv::Id result_type, spv::Id a, spv::Id b, spv::Id c,
                            spv::Id d);
  // Unary and binary operations decorated NoContraction.
  spv::Id EmitExactUnaryOp(spv::Op op, spv::Id result_type, spv::Id a);
  spv::Id EmitExactBinaryOp(spv::Op op, spv::Id result_type, spv::Id a, spv::Id b);
  // OpExtInst of `instruction` in the imported set `instruction_set`.
  spv::Id EmitExtInst(spv::Id result_type, spv::Id instruction_set, uint32_t instruction,
                      spv::Id a);
  spv::Id EmitExtInst(spv::Id result_type, spv::Id instruction_set, uint32_t instruction, spv::Id a,
                      spv::Id b);
  spv::Id EmitExtInst(spv::Id result_type, spv::Id instruction_set, uint32_t instruction, spv::Id a,
                      spv::Id b, spv::Id c);

  // OpSelectionMerge in the current block (the base keeps it protected).
  void EmitSelectionMerge(spv::Block& merge, uint32_t selection_control) {
    createSelectionMerge(&merge, selection_control);
  }
  // OpBranchConditional with optional branch weights (both 0: none), with
  // both edges.
  void EmitConditionalBranch(spv::Id condition, spv::Block& true_block, spv::Block& false_block,
                             uint32_t true_weight = 0, uint32_t false_weight = 0);
  // OpPhi of (value, predecessor label) pairs.
  spv::Id EmitPhi(spv::Id type, const std::vector<std::pair<spv::Id, spv::Id>>& incoming);
  // A new array type of its own (never shared with another array of the
  // same element and size), decorated ArrayStride when `stride` is not 0.
  spv::Id MakeDistinctArrayType(spv::Id element, uint32_t size, uint32_t stride);
  // -- The guest's small unsigned floats: 7e3 (3 exponent, 7 mantissa bits)
  // of its 10:10:10:2 float colours and 20e4 (4 and 20) of its float depth.
  // A value may be a float or its bits as uint.

  // NClamp to [0, 31.875] (NaN gives 0), then ClampedFloat32To7e3.
  spv::Id Float32To7e3(spv::Id value, spv::Id glsl_std_450);
  // The 10-bit 7e3 of a value already in [0, 31.875], rounded to nearest even.
  spv::Id ClampedFloat32To7e3(spv::Id value, spv::Id glsl_std_450);
  // The 7e3 field at `bit_offset` of a uint word as a float, or as the
  // float's bits when `as_uint`.
  spv::Id Float7e3To32(spv::Id word, uint32_t bit_offset, bool as_uint, spv::Id glsl_std_450);
  // The 24-bit 20e4 of a value already in [0, 2) ([0, 1) when `halved`),
  // truncated or rounded to nearest even.
  spv::Id Float32To20e4(spv::Id value, bool round, bool halved, spv::Id glsl_std_450);
  // The 20e4 field at `bit_offset` of a uint word as a float (or its bits);
  // half the field's value when `halved`.
  spv::Id Float20e4To32(spv::Id word, uint32_t bit_offset, bool halved, bool as_uint,
                        spv::Id glsl_std_450);

  // OpAccessChain into `base` (glslang's own maker reads its access-chain
  // state rather than its arguments).  Struct indices are int constants.
  spv::Id EmitAccessChain(spv::StorageClass storage_class, spv::Id base,
                          const std::vector<spv::Id>& indices);
  // The type of the instruction that defines `id`, 0 when none does.
  spv::Id TypeOfId(spv::Id id) const;

  // The blocks of `function` that the module will hold: the base writes a
  // function's blocks in structured order from its entry, following
  // branches and the merge and continue targets of headers, and leaves out
  // every block it does not reach that way.
  static std::unordered_set<const spv::Block*> BlocksWritten(const spv::Function& function);
  // Removes the decorations of results made in blocks that will not be
  // written (they would name ids the module never defines).
  void RemoveDecorationsOfUnwrittenBlocks(const spv::Function& function);

 private:
  // Pointer types by (storage class, pointee): the base's lookup walks them
  // all.
  std::unordered_map<uint64_t, spv::Id> pointer_types_;
};

//-----------------------------------------------------------------------------
// [SECTION] If/else construct (a stack object of the code that opens it)
//-----------------------------------------------------------------------------

class SpirvBuilder::IfElseBlock {
 public:
  // Opens the if; the then block becomes current.  Weights of 0 and 0
  // write none.
  IfElseBlock(spv::Id condition, uint32_t selection_control, SpirvBuilder& builder,
              uint32_t then_weight = 0, uint32_t else_weight = 0);
  IfElseBlock(const IfElseBlock&) = delete;
  IfElseBlock& operator=(const IfElseBlock&) = delete;

  // Ends the then part and makes a new else block current.
  void StartElse(bool branch_to_merge = true);
  // Ends the open part, writes the header's branch and makes the merge block
  // current.  Pass false only where the current block was just ended.
  void Finish(bool branch_to_merge = true);
  // After Finish: OpPhi of then_value (then path) and else_value.
  spv::Id MergeValue(spv::Id then_value, spv::Id else_value);

  spv::Id then_exit_label() const { return then_exit_label_; }
  spv::Id else_exit_label() const { return else_exit_label_; }

 private:
  SpirvBuilder& builder_;
  spv::Id condition_;
  uint32_t selection_control_;
  uint32_t then_weight_;
  uint32_t else_weight_;
  spv::Function* function_;
  spv::Block* header_block_;
  spv::Block* then_block_;
  spv::Block* else_block_ = nullptr;
  spv::Block* merge_block_;
  spv::Id then_exit_label_;
  spv::Id else_exit_label_;
};

//-----------------------------------------------------------------------------
// [SECTION] Switch construct (a stack object of the code that opens it)
//-----------------------------------------------------------------------------

class SpirvBuilder::SwitchBlock {
 public:
  // Opens the switch on a 32-bit integer; the header stays current until a
  // segment starts.
  SwitchBlock(spv::Id selector, uint32_t selection_control, SpirvBuilder& builder);
  SwitchBlock(const SwitchBlock&) = delete;
  SwitchBlock& operator=(const SwitchBlock&) = delete;

  void StartDefault();
  void StartCase(uint32_t literal);
  // One more literal for the case started last.
  void AddCaseLiteral(uint32_t literal);
  // Ends the open segment, writes OpSelectionMerge and OpSwitch and makes
  // the merge block current.
  void Finish();

  spv::Id default_exit_label() const { return default_exit_label_; }

 private:
  enum class Segment { kNone, kDefault, kCase, kFinished };
  void EndSegment();

  SpirvBuilder& builder_;
  spv::Id selector_;
  uint32_t selection_control_;
  spv::Function* function_;
  spv::Block* header_block_;
  spv::Block* merge_block_;
  spv::Block* default_block_ = nullptr;
  std::vector<std::pair<uint32_t, spv::Id>> cases_;
  spv::Id default_exit_label_;
  Segment segment_ = Segment::kNone;
};

}  // namespace duv::graphics
