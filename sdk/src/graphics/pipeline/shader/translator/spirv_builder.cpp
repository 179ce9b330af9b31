// SpirvBuilder: exact arithmetic, extended instructions and structured
// if/else and switch constructs on glslang's spv::Builder.
#include "duv/graphics/spirv_builder.h"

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
