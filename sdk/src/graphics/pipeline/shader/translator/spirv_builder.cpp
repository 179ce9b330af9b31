// SpirvBuilder: exact arithmetic, extended instructions and structured
// if/else and switch constructs on glslang's spv::Builder.
#include "duv/graphics/spirv_builder.h"

#include <glslang/SPIRV/GLSL.std.450.h>

#include <memory>

namespace duv::graphics {

namespace {

std::unique_ptr<spv::Instruction> NewInstruction(spv::Id id, spv::Id type, spv::Op op) {
  return std::make_unique<spv::Instruction>(id, type, op);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Builder
//-----------------------------------------------------------------------------

SpirvBuilder::~SpirvBuilder() = default;

bool SpirvBuilder::IsBlockTerminated(const spv::Block& block) {
  const auto& instructions = block.getInstructions();
  if (instructions.empty()) return false;
  spv::Op op = instructions.back()->getOpCode();
  return op >= spv::OpBranch && op <= spv::OpUnreachable;
}

spv::Block* SpirvBuilder::MakeBlock() {
  return new spv::Block(getUniqueId(), getBuildPoint()->getParent());
}

void SpirvBuilder::BranchTo(spv::Block& target) {
  createBranch(&target);
}

spv::Id SpirvBuilder::EmitFourOperandOp(spv::Op op, spv::Id result_type, spv::Id a, spv::Id b,
                                        spv::Id c, spv::Id d) {
  if (isInSpecConstCodeGenMode()) {
    return createSpecConstantOp(op, result_type, {a, b, c, d}, {});
  }
  auto instruction = NewInstruction(getUniqueId(), result_type, op);
  instruction->addIdOperand(a);
  instruction->addIdOperand(b);
  instruction->addIdOperand(c);
  instruction->addIdOperand(d);
  spv::Id id = instruction->getResultId();
  getBuildPoint()->addInstruction(std::move(instruction));
  return id;
}

spv::Id SpirvBuilder::EmitExactUnaryOp(spv::Op op, spv::Id result_type, spv::Id a) {
  spv::Id id = createUnaryOp(op, result_type, a);
  addDecoration(id, spv::DecorationNoContraction);
  return id;
}

spv::Id SpirvBuilder::EmitExactBinaryOp(spv::Op op, spv::Id result_type, spv::Id a, spv::Id b) {
  spv::Id id = createBinOp(op, result_type, a, b);
  addDecoration(id, spv::DecorationNoContraction);
  return id;
}

spv::Id SpirvBuilder::EmitExtInst(spv::Id result_type, spv::Id instruction_set,
                                  uint32_t instruction, spv::Id a) {
  auto inst = NewInstruction(getUniqueId(), result_type, spv::OpExtInst);
  inst->addIdOperand(instruction_set);
  inst->addImmediateOperand(instruction);
  inst->addIdOperand(a);
  spv::Id id = inst->getResultId();
  getBuildPoint()->addInstruction(std::move(inst));
  return id;
}

spv::Id SpirvBuilder::EmitExtInst(spv::Id result_type, spv::Id instruction_set,
                                  uint32_t instruction, spv::Id a, spv::Id b) {
  auto inst = NewInstruction(getUniqueId(), result_type, spv::OpExtInst);
  inst->addIdOperand(instruction_set);
  inst->addImmediateOperand(instruction);
  inst->addIdOperand(a);
  inst->addIdOperand(b);
  spv::Id id = inst->getResultId();
  getBuildPoint()->addInstruction(std::move(inst));
  return id;
}

spv::Id SpirvBuilder::EmitExtInst(spv::Id result_type, spv::Id instruction_set,
                                  uint32_t instruction, spv::Id a, spv::Id b, spv::Id c) {
  auto inst = NewInstruction(getUniqueId(), result_type, spv::OpExtInst);
  inst->addIdOperand(instruction_set);
  inst->addImmediateOperand(instruction);
  inst->addIdOperand(a);
  inst->addIdOperand(b);
  inst->addIdOperand(c);
  spv::Id id = inst->getResultId();
  getBuildPoint()->addInstruction(std::move(inst));
  return id;
}

void SpirvBuilder::EmitConditionalBranch(spv::Id condition, spv::Block& true_block,
                                         spv::Block& false_block, uint32_t true_weight,
                                         uint32_t false_weight) {
  auto branch = std::make_unique<spv::Instruction>(spv::OpBranchConditional);
  branch->addIdOperand(condition);
  branch->addIdOperand(true_block.getId());
  branch->addIdOperand(false_block.getId());
  if (true_weight || false_weight) {
    branch->addImmediateOperand(true_weight);
    branch->addImmediateOperand(false_weight);
  }
  spv::Block* block = getBuildPoint();
  block->addInstruction(std::move(branch));
  true_block.addPredecessor(block);
  false_block.addPredecessor(block);
}

spv::Id SpirvBuilder::EmitPhi(spv::Id type,
                              const std::vector<std::pair<spv::Id, spv::Id>>& incoming) {
  auto phi = NewInstruction(getUniqueId(), type, spv::OpPhi);
  for (const auto& [value, label] : incoming) {
    phi->addIdOperand(value);
    phi->addIdOperand(label);
  }
  spv::Id id = phi->getResultId();
  getBuildPoint()->addInstruction(std::move(phi));
  return id;
}

spv::Id SpirvBuilder::MakeDistinctArrayType(spv::Id element, uint32_t size, uint32_t stride) {
  spv::Id size_id = makeUintConstant(size);
  auto type = NewInstruction(getUniqueId(), spv::NoType, spv::OpTypeArray);
  type->addIdOperand(element);
  type->addIdOperand(size_id);
  spv::Id id = type->getResultId();
  module.mapInstruction(type.get());
  constantsTypesGlobals.push_back(std::move(type));
  if (stride) addDecoration(id, spv::DecorationArrayStride, int(stride));
  return id;
}

//-----------------------------------------------------------------------------
// [SECTION] Small floats
//-----------------------------------------------------------------------------

namespace {

spv::Id AsUint(SpirvBuilder& b, spv::Id value) {
  spv::Id uint_type = b.makeUintType(32);
  return b.getTypeId(value) == uint_type ? value
                                         : b.createUnaryOp(spv::OpBitcast, uint_type, value);
}

}  // namespace

spv::Id SpirvBuilder::Float32To7e3(spv::Id value, spv::Id glsl_std_450) {
  spv::Id float_type = makeFloatType(32);
  if (getTypeId(value) != float_type) value = createUnaryOp(spv::OpBitcast, float_type, value);
  value = EmitExtInst(float_type, glsl_std_450, GLSLstd450NClamp, value, makeFloatConstant(0.0f),
                      makeFloatConstant(31.875f));
  return ClampedFloat32To7e3(value, glsl_std_450);
}

spv::Id SpirvBuilder::ClampedFloat32To7e3(spv::Id value, spv::Id glsl_std_450) {
  spv::Id uint_type = makeUintType(32);
  spv::Id u = AsUint(*this, value);
  spv::Id m = EmitFourOperandOp(spv::OpBitFieldInsert, uint_type, u, makeUintConstant(1),
                                makeUintConstant(23), makeUintConstant(9));
  spv::Id shift = EmitExtInst(
      uint_type, glsl_std_450, GLSLstd450UMin,
      createBinOp(spv::OpISub, uint_type, makeUintConstant(125),
                  createBinOp(spv::OpShiftRightLogical, uint_type, u, makeUintConstant(23))),
      makeUintConstant(24));
  spv::Id d = createBinOp(spv::OpShiftRightLogical, uint_type, m, shift);
  // The bits shifted out below the rounding bit decide a tie.
  spv::Id sticky = createBinOp(spv::OpINotEqual, makeBoolType(),
                               createBinOp(spv::OpShiftLeftLogical, uint_type, d, shift), m);
  d = createBinOp(
      spv::OpBitwiseOr, uint_type, d,
      createTriOp(spv::OpSelect, uint_type, sticky, makeUintConstant(1), makeUintConstant(0)));
  spv::Id n = createBinOp(spv::OpISub, uint_type, u, makeUintConstant(0x3E000000));
  spv::Id v = createTriOp(
      spv::OpSelect, uint_type,
      createBinOp(spv::OpULessThan, makeBoolType(), u, makeUintConstant(0x3E800000)), d, n);
  spv::Id odd =
      createTriOp(spv::OpBitFieldUExtract, uint_type, v, makeUintConstant(16), makeUintConstant(1));
  v = createBinOp(spv::OpIAdd, uint_type,
                  createBinOp(spv::OpIAdd, uint_type, v, makeUintConstant(0x7FFF)), odd);
  return createTriOp(spv::OpBitFieldUExtract, uint_type, v, makeUintConstant(16),
                     makeUintConstant(10));
}

spv::Id SpirvBuilder::Float7e3To32(spv::Id word, uint32_t bit_offset, bool as_uint,
                                   spv::Id glsl_std_450) {
  spv::Id uint_type = makeUintType(32);
  spv::Id bool_type = makeBoolType();
  spv::Id e = createTriOp(spv::OpBitFieldUExtract, uint_type, word,
                          makeUintConstant(bit_offset + 7), makeUintConstant(3));
  spv::Id m = createTriOp(spv::OpBitFieldUExtract, uint_type, word, makeUintConstant(bit_offset),
                          makeUintConstant(7));
  spv::Id zero = makeUintConstant(0);
  spv::Id e_zero = createBinOp(spv::OpIEqual, bool_type, e, zero);
  spv::Id m_zero = createBinOp(spv::OpIEqual, bool_type, m, zero);
  // A denormal: the leading one moves to bit 7, the exponent follows it.
  spv::Id s = EmitExtInst(uint_type, glsl_std_450, GLSLstd450FindUMsb, m);
  spv::Id denormal_e = createBinOp(spv::OpISub, uint_type, s, makeUintConstant(6));
  spv::Id denormal_m = createBinOp(spv::OpShiftLeftLogical, uint_type, m,
                                   createBinOp(spv::OpISub, uint_type, makeUintConstant(7), s));
  spv::Id is_denormal = createBinOp(spv::OpLogicalAnd, bool_type, e_zero,
                                    createUnaryOp(spv::OpLogicalNot, bool_type, m_zero));
  spv::Id is_zero = createBinOp(spv::OpLogicalAnd, bool_type, e_zero, m_zero);
  e = createTriOp(spv::OpSelect, uint_type, is_denormal, denormal_e, e);
  m = createTriOp(spv::OpSelect, uint_type, is_denormal, denormal_m, m);
  e = createTriOp(spv::OpSelect, uint_type, is_zero, makeUintConstant(uint32_t(-124)), e);
  spv::Id bits =
      createBinOp(spv::OpShiftLeftLogical, uint_type,
                  EmitFourOperandOp(spv::OpBitFieldInsert, uint_type, m,
                                    createBinOp(spv::OpIAdd, uint_type, e, makeUintConstant(124)),
                                    makeUintConstant(7), makeUintConstant(8)),
                  makeUintConstant(16));
  return as_uint ? bits : createUnaryOp(spv::OpBitcast, makeFloatType(32), bits);
}

spv::Id SpirvBuilder::Float32To20e4(spv::Id value, bool round, bool halved, spv::Id glsl_std_450) {
  spv::Id uint_type = makeUintType(32);
  uint32_t k = halved ? 1 : 0;
  spv::Id u = AsUint(*this, value);
  spv::Id m = EmitFourOperandOp(spv::OpBitFieldInsert, uint_type, u, makeUintConstant(1),
                                makeUintConstant(23), makeUintConstant(9));
  spv::Id shift = EmitExtInst(
      uint_type, glsl_std_450, GLSLstd450UMin,
      createBinOp(spv::OpISub, uint_type, makeUintConstant(113 - k),
                  createBinOp(spv::OpShiftRightLogical, uint_type, u, makeUintConstant(23))),
      makeUintConstant(24));
  spv::Id d = createBinOp(spv::OpShiftRightLogical, uint_type, m, shift);
  if (round) {
    // The bits shifted out below the three rounding bits decide a tie.
    spv::Id sticky = createBinOp(spv::OpINotEqual, makeBoolType(),
                                 createBinOp(spv::OpShiftLeftLogical, uint_type, d, shift), m);
    d = createBinOp(
        spv::OpBitwiseOr, uint_type, d,
        createTriOp(spv::OpSelect, uint_type, sticky, makeUintConstant(1), makeUintConstant(0)));
  }
  spv::Id n = createBinOp(spv::OpISub, uint_type, u, makeUintConstant(0x38000000 - k * 0x800000));
  spv::Id v = createTriOp(
      spv::OpSelect, uint_type,
      createBinOp(spv::OpULessThan, makeBoolType(), u, makeUintConstant(0x38800000 - k * 0x800000)),
      d, n);
  if (round) {
    spv::Id odd = createTriOp(spv::OpBitFieldUExtract, uint_type, v, makeUintConstant(3),
                              makeUintConstant(1));
    v = createBinOp(spv::OpIAdd, uint_type,
                    createBinOp(spv::OpIAdd, uint_type, v, makeUintConstant(3)), odd);
    // Values just below the top round up to the largest code, not past it.
    v = EmitExtInst(uint_type, glsl_std_450, GLSLstd450UMin, v, makeUintConstant(0x7FFFFFF));
  }
  return createTriOp(spv::OpBitFieldUExtract, uint_type, v, makeUintConstant(3),
                     makeUintConstant(24));
}

spv::Id SpirvBuilder::Float20e4To32(spv::Id word, uint32_t bit_offset, bool halved, bool as_uint,
                                    spv::Id glsl_std_450) {
  spv::Id uint_type = makeUintType(32);
  spv::Id bool_type = makeBoolType();
  uint32_t k = halved ? 1 : 0;
  spv::Id e = createTriOp(spv::OpBitFieldUExtract, uint_type, word,
                          makeUintConstant(bit_offset + 20), makeUintConstant(4));
  spv::Id m = createTriOp(spv::OpBitFieldUExtract, uint_type, word, makeUintConstant(bit_offset),
                          makeUintConstant(20));
  spv::Id zero = makeUintConstant(0);
  spv::Id e_zero = createBinOp(spv::OpIEqual, bool_type, e, zero);
  spv::Id m_zero = createBinOp(spv::OpIEqual, bool_type, m, zero);
  spv::Id s = EmitExtInst(uint_type, glsl_std_450, GLSLstd450FindUMsb, m);
  spv::Id denormal_e = createBinOp(spv::OpISub, uint_type, s, makeUintConstant(19));
  spv::Id denormal_m = createBinOp(spv::OpShiftLeftLogical, uint_type, m,
                                   createBinOp(spv::OpISub, uint_type, makeUintConstant(20), s));
  spv::Id is_denormal = createBinOp(spv::OpLogicalAnd, bool_type, e_zero,
                                    createUnaryOp(spv::OpLogicalNot, bool_type, m_zero));
  spv::Id is_zero = createBinOp(spv::OpLogicalAnd, bool_type, e_zero, m_zero);
  e = createTriOp(spv::OpSelect, uint_type, is_denormal, denormal_e, e);
  m = createTriOp(spv::OpSelect, uint_type, is_denormal, denormal_m, m);
  e = createTriOp(spv::OpSelect, uint_type, is_zero, makeUintConstant(uint32_t(-int32_t(112 - k))),
                  e);
  spv::Id bits = createBinOp(
      spv::OpShiftLeftLogical, uint_type,
      EmitFourOperandOp(spv::OpBitFieldInsert, uint_type, m,
                        createBinOp(spv::OpIAdd, uint_type, e, makeUintConstant(112 - k)),
                        makeUintConstant(20), makeUintConstant(8)),
      makeUintConstant(3));
  return as_uint ? bits : createUnaryOp(spv::OpBitcast, makeFloatType(32), bits);
}

spv::Id SpirvBuilder::EmitAccessChain(spv::StorageClass storage_class, spv::Id base,
                                      const std::vector<spv::Id>& indices) {
  spv::Id type = getContainedTypeId(getTypeId(base));
  for (spv::Id index : indices) {
    if (getTypeClass(type) == spv::OpTypeStruct) {
      const spv::Instruction* constant = module.getInstruction(index);
      type = getContainedTypeId(type, int(constant->getImmediateOperand(0)));
    } else {
      type = getContainedTypeId(type);
    }
  }
  auto [pointer, inserted] = pointer_types_.try_emplace((uint64_t(storage_class) << 32) | type, 0);
  if (inserted) pointer->second = makePointer(storage_class, type);
  auto chain = NewInstruction(getUniqueId(), pointer->second, spv::OpAccessChain);
  chain->addIdOperand(base);
  for (spv::Id index : indices)
    chain->addIdOperand(index);
  spv::Id id = chain->getResultId();
  getBuildPoint()->addInstruction(std::move(chain));
  return id;
}

std::unordered_set<const spv::Block*> SpirvBuilder::BlocksWritten(const spv::Function& function) {
  std::unordered_map<spv::Id, const spv::Block*> by_label;
  for (spv::Block* block : function.getBlocks())
    by_label[block->getId()] = block;
  std::unordered_set<const spv::Block*> written;
  std::vector<const spv::Block*> pending = {function.getEntryBlock()};
  while (!pending.empty()) {
    const spv::Block* block = pending.back();
    pending.pop_back();
    if (!block || !written.insert(block).second) continue;
    for (const spv::Block* successor : block->getSuccessors())
      pending.push_back(successor);
    if (const spv::Instruction* merge = block->getMergeInstruction()) {
      auto target = by_label.find(merge->getIdOperand(0));
      if (target != by_label.end()) pending.push_back(target->second);
      if (merge->getOpCode() == spv::OpLoopMerge) {
        auto continue_target = by_label.find(merge->getIdOperand(1));
        if (continue_target != by_label.end()) pending.push_back(continue_target->second);
      }
    }
  }
  return written;
}

void SpirvBuilder::RemoveDecorationsOfUnwrittenBlocks(const spv::Function& function) {
  std::unordered_set<const spv::Block*> written = BlocksWritten(function);
  std::unordered_set<spv::Id> dropped;
  for (const spv::Block* block : function.getBlocks()) {
    if (written.count(block)) continue;
    for (const auto& instruction : block->getInstructions()) {
      if (instruction->getResultId()) dropped.insert(instruction->getResultId());
    }
  }
  if (dropped.empty()) return;
  std::erase_if(decorations, [&](const std::unique_ptr<spv::Instruction>& decoration) {
    return decoration->getNumOperands() > 0 && dropped.count(decoration->getIdOperand(0));
  });
}

spv::Id SpirvBuilder::TypeOfId(spv::Id id) const {
  const spv::Instruction* instruction = module.getInstruction(id);
  return instruction ? instruction->getTypeId() : 0;
}

//-----------------------------------------------------------------------------
// [SECTION] If/else construct
//-----------------------------------------------------------------------------

SpirvBuilder::IfElseBlock::IfElseBlock(spv::Id condition, uint32_t selection_control,
                                       SpirvBuilder& builder, uint32_t then_weight,
                                       uint32_t else_weight)
    : builder_(builder),
      condition_(condition),
      selection_control_(selection_control),
      then_weight_(then_weight),
      else_weight_(else_weight),
      function_(&builder.getBuildPoint()->getParent()),
      header_block_(builder.getBuildPoint()) {
  // The then block takes its id before the merge block.
  then_block_ = new spv::Block(builder_.getUniqueId(), *function_);
  merge_block_ = new spv::Block(builder_.getUniqueId(), *function_);
  then_exit_label_ = header_block_->getId();
  else_exit_label_ = header_block_->getId();
  function_->addBlock(then_block_);
  builder_.setBuildPoint(then_block_);
}

void SpirvBuilder::IfElseBlock::StartElse(bool branch_to_merge) {
  if (branch_to_merge && !builder_.IsBuildPointTerminated()) {
    then_exit_label_ = builder_.getBuildPoint()->getId();
    builder_.BranchTo(*merge_block_);
  }
  else_block_ = new spv::Block(builder_.getUniqueId(), *function_);
  function_->addBlock(else_block_);
  builder_.setBuildPoint(else_block_);
}

void SpirvBuilder::IfElseBlock::Finish(bool branch_to_merge) {
  if (branch_to_merge && !builder_.IsBuildPointTerminated()) {
    (else_block_ ? else_exit_label_ : then_exit_label_) = builder_.getBuildPoint()->getId();
    builder_.BranchTo(*merge_block_);
  }
  builder_.setBuildPoint(header_block_);
  builder_.EmitSelectionMerge(*merge_block_, selection_control_);
  builder_.EmitConditionalBranch(condition_, *then_block_,
                                 else_block_ ? *else_block_ : *merge_block_, then_weight_,
                                 else_weight_);
  function_->addBlock(merge_block_);
  builder_.setBuildPoint(merge_block_);
}

spv::Id SpirvBuilder::IfElseBlock::MergeValue(spv::Id then_value, spv::Id else_value) {
  return builder_.EmitFourOperandOp(spv::OpPhi, builder_.TypeOfId(then_value), then_value,
                                    then_exit_label_, else_value, else_exit_label_);
}

//-----------------------------------------------------------------------------
// [SECTION] Switch construct
//-----------------------------------------------------------------------------

SpirvBuilder::SwitchBlock::SwitchBlock(spv::Id selector, uint32_t selection_control,
                                       SpirvBuilder& builder)
    : builder_(builder),
      selector_(selector),
      selection_control_(selection_control),
      function_(&builder.getBuildPoint()->getParent()),
      header_block_(builder.getBuildPoint()) {
  merge_block_ = new spv::Block(builder_.getUniqueId(), *function_);
  default_exit_label_ = header_block_->getId();
}

void SpirvBuilder::SwitchBlock::EndSegment() {
  if ((segment_ == Segment::kDefault || segment_ == Segment::kCase) &&
      !builder_.IsBuildPointTerminated()) {
    if (segment_ == Segment::kDefault) default_exit_label_ = builder_.getBuildPoint()->getId();
    builder_.BranchTo(*merge_block_);
  }
  segment_ = Segment::kNone;
}

void SpirvBuilder::SwitchBlock::StartDefault() {
  EndSegment();
  default_block_ = new spv::Block(builder_.getUniqueId(), *function_);
  function_->addBlock(default_block_);
  default_block_->addPredecessor(header_block_);
  builder_.setBuildPoint(default_block_);
  segment_ = Segment::kDefault;
}

void SpirvBuilder::SwitchBlock::StartCase(uint32_t literal) {
  EndSegment();
  auto* block = new spv::Block(builder_.getUniqueId(), *function_);
  function_->addBlock(block);
  cases_.emplace_back(literal, block->getId());
  block->addPredecessor(header_block_);
  builder_.setBuildPoint(block);
  segment_ = Segment::kCase;
}

void SpirvBuilder::SwitchBlock::AddCaseLiteral(uint32_t literal) {
  cases_.emplace_back(literal, cases_.back().second);
}

void SpirvBuilder::SwitchBlock::Finish() {
  EndSegment();
  builder_.setBuildPoint(header_block_);
  builder_.EmitSelectionMerge(*merge_block_, selection_control_);
  auto instruction = std::make_unique<spv::Instruction>(spv::OpSwitch);
  instruction->addIdOperand(selector_);
  if (default_block_) {
    instruction->addIdOperand(default_block_->getId());
  } else {
    instruction->addIdOperand(merge_block_->getId());
    merge_block_->addPredecessor(header_block_);
  }
  for (const auto& [literal, label] : cases_) {
    instruction->addImmediateOperand(literal);
    instruction->addIdOperand(label);
  }
  header_block_->addInstruction(std::move(instruction));
  function_->addBlock(merge_block_);
  builder_.setBuildPoint(merge_block_);
  segment_ = Segment::kFinished;
}

}  // namespace duv::graphics
