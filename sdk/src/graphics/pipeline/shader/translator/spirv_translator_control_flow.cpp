// The SPIR-V translator: guest control flow lowered into one structured loop
// in main whose body switches over control-flow addresses, with exec
// conditions as if-blocks that stay open across execs of one condition.
//
// A jump, a loop-back or a loop skip passes the address to go to into the
// loop's continue block, whose OpPhi feeds the header's; the header selects
// the case of that address.
#include <memory>
#include <unordered_set>

#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

//-----------------------------------------------------------------------------
// [SECTION] Main loop and address dispatch
//-----------------------------------------------------------------------------

void SpirvShaderTranslator::StartMainLoop() {
  SpirvBuilder& b = *builder_;
  // Rectangle lists end the guest program inside the loop, at a block that
  // an exece nested in an exec condition can reach only as the break of the
  // address switch: they always have the dispatch.
  bool has_labels = !current_shader().label_targets().empty() ||
                    host_stage_kind() == HostStageKind::kRectangleList;
  spv::Block* entry = b.getBuildPoint();
  dispatch_loop_head_ = b.MakeBlock();
  dispatch_loop_latch_ = b.MakeBlock();
  dispatch_loop_exit_ = b.MakeBlock();
  program_end_block_ =
      host_stage_kind() == HostStageKind::kRectangleList ? b.MakeBlock() : dispatch_loop_exit_;
  if (has_labels) next_address_value_ = b.getUniqueId();

  b.BranchTo(*dispatch_loop_head_);
  main_function_->addBlock(dispatch_loop_head_);
  b.setBuildPoint(dispatch_loop_head_);
  Id address = 0;
  if (has_labels) {
    address = b.EmitPhi(type_int_, {{const_int_0_, entry->getId()},
                                    {next_address_value_, dispatch_loop_latch_->getId()}});
  }
  b.createLoopMerge(dispatch_loop_exit_, dispatch_loop_latch_, spv::LoopControlDontUnrollMask, {});
  spv::Block* body = b.MakeBlock();
  b.BranchTo(*body);
  main_function_->addBlock(body);
  b.setBuildPoint(body);
  if (has_labels) {
    dispatch_switch_block_ = body;
    dispatch_switch_exit_ = b.MakeBlock();
    dispatch_switch_ = std::make_unique<spv::Instruction>(spv::OpSwitch);
    dispatch_switch_->addIdOperand(address);
    dispatch_switch_->addIdOperand(dispatch_switch_exit_->getId());
    spv::Block* case_0 = b.MakeBlock();
    dispatch_switch_->addImmediateOperand(0);
    dispatch_switch_->addIdOperand(case_0->getId());
    case_0->addPredecessor(body);
    main_function_->addBlock(case_0);
    b.setBuildPoint(case_0);
  }
}

void SpirvShaderTranslator::CompleteMainLoop() {
  SpirvBuilder& b = *builder_;
  bool has_labels = dispatch_switch_block_ != nullptr;
  if (!b.IsBuildPointTerminated()) {
    b.BranchTo(has_labels ? *dispatch_switch_exit_ : *program_end_block_);
  }
  if (has_labels) {
    b.setBuildPoint(dispatch_switch_block_);
    b.EmitSelectionMerge(*dispatch_switch_exit_, spv::SelectionControlDontFlattenMask);
    dispatch_switch_exit_->addPredecessor(dispatch_switch_block_);
    b.AddInstruction(*dispatch_switch_block_, *dispatch_switch_);
    dispatch_switch_.reset();
    main_function_->addBlock(dispatch_switch_exit_);
    b.setBuildPoint(dispatch_switch_exit_);
    b.BranchTo(*program_end_block_);
  }
  if (program_end_block_ != dispatch_loop_exit_) {
    // Rectangle lists complete each guest vertex inside the loop, and may
    // restart the guest program from there: they complete the continue
    // block and leave the loop themselves.
    main_function_->addBlock(program_end_block_);
    b.setBuildPoint(program_end_block_);
    return;
  }
  CompleteDispatchLatch();
  main_function_->addBlock(dispatch_loop_exit_);
  b.setBuildPoint(dispatch_loop_exit_);
}

void SpirvShaderTranslator::CompleteDispatchLatch() {
  SpirvBuilder& b = *builder_;
  bool has_labels = dispatch_switch_block_ != nullptr;
  main_function_->addBlock(dispatch_loop_latch_);
  b.setBuildPoint(dispatch_loop_latch_);
  if (has_labels) {
    // Blocks that control never reaches (code after an exece, for example)
    // are left out of the module, so their branches are no incoming edges.
    std::unordered_set<Id> reachable_labels;
    for (const spv::Block* block : b.BlocksWritten(*main_function_)) {
      reachable_labels.insert(const_cast<spv::Block*>(block)->getId());
    }
    std::erase_if(next_address_sources_, [&](const std::pair<Id, Id>& source) {
      return !reachable_labels.count(source.second);
    });
    auto value = std::make_unique<spv::Instruction>(
        next_address_value_, type_int_,
        next_address_sources_.empty() ? spv::OpCopyObject : spv::OpPhi);
    if (next_address_sources_.empty()) {
      value->addIdOperand(ConstInt(-1));
    } else {
      for (const auto& [constant, label] : next_address_sources_) {
        value->addIdOperand(constant);
        value->addIdOperand(label);
      }
    }
    b.AddInstruction(*dispatch_loop_latch_, *value);
  }
  b.BranchTo(*dispatch_loop_head_);
}

void SpirvShaderTranslator::BranchToAddress(uint32_t address) {
  next_address_sources_.emplace_back(ConstInt(int32_t(address)),
                                     builder_->getBuildPoint()->getId());
  builder_->BranchTo(*dispatch_loop_latch_);
}

void SpirvShaderTranslator::EmitLabel(uint32_t cf_index) {
  if (cf_index == 0 || !dispatch_switch_) return;
  EndExecCondition();
  SpirvBuilder& b = *builder_;
  spv::Block* block = b.MakeBlock();
  dispatch_switch_->addImmediateOperand(cf_index);
  dispatch_switch_->addIdOperand(block->getId());
  block->addPredecessor(dispatch_switch_block_);
  if (!b.IsBuildPointTerminated()) b.BranchTo(*block);
  main_function_->addBlock(block);
  b.setBuildPoint(block);
}

//-----------------------------------------------------------------------------
// [SECTION] Exec conditions and predication
//-----------------------------------------------------------------------------

void SpirvShaderTranslator::StartUnreachableBlock() {
  SpirvBuilder& b = *builder_;
  spv::Block* block = b.MakeBlock();
  block->setUnreachable();
  main_function_->addBlock(block);
  b.setBuildPoint(block);
}

void SpirvShaderTranslator::CloseBlock(spv::Block*& block) {
  SpirvBuilder& b = *builder_;
  if (!b.IsBuildPointTerminated()) b.BranchTo(*block);
  main_function_->addBlock(block);
  b.setBuildPoint(block);
  block = nullptr;
}

void SpirvShaderTranslator::EndPredicatedRun() {
  if (predicated_run_exit_) CloseBlock(predicated_run_exit_);
}

void SpirvShaderTranslator::EndExecCondition() {
  EndPredicatedRun();
  if (exec_if_exit_) CloseBlock(exec_if_exit_);
  predicate_changed_ = false;
}

SpirvShaderTranslator::Id SpirvShaderTranslator::LoadBoolConstant(uint32_t bool_index) {
  SpirvBuilder& b = *builder_;
  bool_index &= 0xFF;
  Id pointer = b.EmitAccessChain(
      spv::StorageClassUniform, uniform_bool_loop_constants_,
      {const_int_0_, ConstInt(int32_t(bool_index >> 7)), ConstInt(int32_t((bool_index >> 5) & 3))});
  Id word = b.createLoad(pointer, spv::NoPrecision);
  Id bit = b.createBinOp(spv::OpBitwiseAnd, type_uint_, word, ConstUint(1u << (bool_index & 31)));
  return b.createBinOp(spv::OpINotEqual, type_bool_, bit, const_uint_0_);
}

SpirvShaderTranslator::Id SpirvShaderTranslator::LoadLoopConstant(uint32_t loop_constant) {
  SpirvBuilder& b = *builder_;
  loop_constant &= 31;
  Id pointer = b.EmitAccessChain(
      spv::StorageClassUniform, uniform_bool_loop_constants_,
      {ConstInt(1), ConstInt(int32_t(loop_constant >> 2)), ConstInt(int32_t(loop_constant & 3))});
  return b.createLoad(pointer, spv::NoPrecision);
}

void SpirvShaderTranslator::MatchExecCondition(uint32_t kind, uint32_t bool_index, bool condition) {
  if (kind == 1) {
    if (exec_if_exit_ && exec_if_bool_index_ == int32_t(bool_index) &&
        exec_if_value_ == condition) {
      return;
    }
    EndExecCondition();
  } else if (kind == 2) {
    if (exec_if_exit_ && exec_if_bool_index_ == -1 && exec_if_value_ == condition &&
        !predicate_changed_) {
      return;
    }
    EndExecCondition();
  } else {
    if (exec_if_exit_ || predicated_run_exit_) EndExecCondition();
    return;
  }
  StartBlockIfTerminated();
  SpirvBuilder& b = *builder_;
  Id value;
  if (kind == 1) {
    value = LoadBoolConstant(bool_index);
    exec_if_bool_index_ = int32_t(bool_index);
  } else {
    value = b.createLoad(var_predicate_, spv::NoPrecision);
    exec_if_bool_index_ = -1;
  }
  exec_if_value_ = condition;
  exec_if_exit_ = b.MakeBlock();
  b.EmitSelectionMerge(*exec_if_exit_, spv::SelectionControlDontFlattenMask);
  spv::Block* body = b.MakeBlock();
  if (condition) {
    b.EmitConditionalBranch(value, *body, *exec_if_exit_);
  } else {
    b.EmitConditionalBranch(value, *exec_if_exit_, *body);
  }
  main_function_->addBlock(body);
  b.setBuildPoint(body);
}

static uint32_t ConditionKind(ControlFlowCondition condition) {
  switch (condition) {
    case ControlFlowCondition::kBoolConstant:
      return 1;
    case ControlFlowCondition::kPredicate:
      return 2;
    default:
      return 0;
  }
}

void SpirvShaderTranslator::EmitExecBegin(const DecodedExec& exec) {
  MatchExecCondition(ConditionKind(exec.condition), exec.bool_index, exec.condition_value);
  // An exec that keeps the condition still open may follow a jump that ended
  // the condition's block; its instructions go to a block of their own.
  StartBlockIfTerminated();
}

void SpirvShaderTranslator::EmitExecEnd(const DecodedExec& exec) {
  if (exec.is_end) {
    EndPredicatedRun();
    SpirvBuilder& b = *builder_;
    if (!b.IsBuildPointTerminated()) {
      b.BranchTo(dispatch_switch_exit_ ? *dispatch_switch_exit_ : *program_end_block_);
    }
  }
  MatchExecCondition(ConditionKind(exec.condition), exec.bool_index, exec.condition_value);
}

//-----------------------------------------------------------------------------
// [SECTION] Loops, jumps and allocs
//-----------------------------------------------------------------------------

void SpirvShaderTranslator::EmitLoopStart(const DecodedLoopStart& loop_start) {
  EndExecCondition();
  StartBlockIfTerminated();
  SpirvBuilder& b = *builder_;
  Id constant = LoadLoopConstant(loop_start.loop_constant);

  // Push the counter and aL of the new loop.
  Id counts = b.createLoad(var_loop_count_, spv::NoPrecision);
  Id count =
      b.createTriOp(spv::OpBitFieldUExtract, type_uint_, constant, ConstUint(0), ConstUint(8));
  b.createStore(b.createCompositeConstruct(type_uint4_,
                                           {count, b.createCompositeExtract(counts, type_uint_, 0),
                                            b.createCompositeExtract(counts, type_uint_, 1),
                                            b.createCompositeExtract(counts, type_uint_, 2)}),
                var_loop_count_);
  Id addresses = b.createLoad(var_loop_address_, spv::NoPrecision);
  Id new_al;
  if (loop_start.is_repeat) {
    new_al = b.createCompositeExtract(addresses, type_int_, 0);
  } else {
    new_al = b.createUnaryOp(
        spv::OpBitcast, type_int_,
        b.createTriOp(spv::OpBitFieldUExtract, type_uint_, constant, ConstUint(8), ConstUint(8)));
  }
  Id old_address_x = b.createCompositeExtract(addresses, type_int_, 0);
  Id old_address_y = b.createCompositeExtract(addresses, type_int_, 1);
  Id old_address_z = b.createCompositeExtract(addresses, type_int_, 2);
  b.createStore(
      b.createCompositeConstruct(type_int4_, {new_al, old_address_x, old_address_y, old_address_z}),
      var_loop_address_);

  Id skip = b.createBinOp(spv::OpIEqual, type_bool_, count, const_uint_0_);
  spv::Block* skip_block = b.MakeBlock();
  spv::Block* continue_here = b.MakeBlock();
  b.EmitSelectionMerge(*continue_here, spv::SelectionControlMaskNone);
  b.EmitConditionalBranch(skip, *skip_block, *continue_here, 1, 2);
  main_function_->addBlock(skip_block);
  b.setBuildPoint(skip_block);
  BranchToAddress(loop_start.address);
  main_function_->addBlock(continue_here);
  b.setBuildPoint(continue_here);
}

void SpirvShaderTranslator::EmitLoopEnd(const DecodedLoopEnd& loop_end) {
  EndExecCondition();
  StartBlockIfTerminated();
  SpirvBuilder& b = *builder_;
  Id counts = b.createLoad(var_loop_count_, spv::NoPrecision);
  Id addresses = b.createLoad(var_loop_address_, spv::NoPrecision);
  Id remaining = b.createBinOp(spv::OpISub, type_uint_,
                               b.createCompositeExtract(counts, type_uint_, 0), ConstUint(1));
  Id again_value;
  bool branch_is_exit = false;
  if (!loop_end.is_predicated_break) {
    again_value = b.createBinOp(spv::OpINotEqual, type_bool_, remaining, const_uint_0_);
  } else {
    Id predicate = b.createLoad(var_predicate_, spv::NoPrecision);
    if (loop_end.condition_value) {
      again_value = b.createBinOp(
          spv::OpLogicalOr, type_bool_,
          b.createBinOp(spv::OpIEqual, type_bool_, remaining, const_uint_0_), predicate);
      branch_is_exit = true;
    } else {
      again_value = b.createBinOp(
          spv::OpLogicalAnd, type_bool_,
          b.createBinOp(spv::OpINotEqual, type_bool_, remaining, const_uint_0_), predicate);
    }
  }
  spv::Block* again_block = b.MakeBlock();
  spv::Block* exit_block = b.MakeBlock();
  b.EmitSelectionMerge(*exit_block, spv::SelectionControlMaskNone);
  if (branch_is_exit) {
    b.EmitConditionalBranch(again_value, *exit_block, *again_block, 1, 2);
  } else {
    b.EmitConditionalBranch(again_value, *again_block, *exit_block, 2, 1);
  }

  main_function_->addBlock(again_block);
  b.setBuildPoint(again_block);
  b.createStore(b.createCompositeInsert(remaining, counts, type_uint4_, 0), var_loop_count_);
  Id constant = LoadLoopConstant(loop_end.loop_constant);
  Id step = b.createTriOp(spv::OpBitFieldSExtract, type_int_,
                          b.createUnaryOp(spv::OpBitcast, type_int_, constant), ConstUint(16),
                          ConstUint(8));
  Id new_al = b.createBinOp(spv::OpIAdd, type_int_,
                            b.createCompositeExtract(addresses, type_int_, 0), step);
  b.createStore(b.createCompositeInsert(new_al, addresses, type_int4_, 0), var_loop_address_);
  BranchToAddress(loop_end.address);

  main_function_->addBlock(exit_block);
  b.setBuildPoint(exit_block);
  // Pop.
  b.createStore(b.createOp(spv::OpVectorShuffle, type_uint4_,
                           {spv::IdImmediate(true, counts), spv::IdImmediate(true, const_uint4_0_),
                            spv::IdImmediate(false, 1), spv::IdImmediate(false, 2),
                            spv::IdImmediate(false, 3), spv::IdImmediate(false, 4)}),
                var_loop_count_);
  b.createStore(
      b.createOp(spv::OpVectorShuffle, type_int4_,
                 {spv::IdImmediate(true, addresses), spv::IdImmediate(true, const_int4_0_),
                  spv::IdImmediate(false, 1), spv::IdImmediate(false, 2),
                  spv::IdImmediate(false, 3), spv::IdImmediate(false, 4)}),
      var_loop_address_);
}

void SpirvShaderTranslator::EmitJump(const DecodedJump& jump) {
  MatchExecCondition(ConditionKind(jump.condition), jump.bool_index, jump.condition_value);
  EndPredicatedRun();
  if (builder_->IsBuildPointTerminated()) return;
  BranchToAddress(jump.target);
}

void SpirvShaderTranslator::EmitAlloc(const DecodedAlloc& alloc, uint8_t pending_memexport_mask) {
  bool export_alloc =
      alloc.kind == AllocKind::kMemoryExport && current_shader().memexport_data_written();
  if (!pending_memexport_mask && !export_alloc) return;
  EndExecCondition();
  if (!may_write_memory_) return;
  SpirvBuilder& b = *builder_;
  StartBlockIfTerminated();
  if (pending_memexport_mask) {
    ExportToMemory(pending_memexport_mask);
    b.createStore(const_uint_0_, var_memexport_data_written_);
    for (uint32_t i = 0; i < 5; ++i) {
      if ((pending_memexport_mask & (1u << i)) && var_memexport_data_[i]) {
        b.createStore(const_float_0_[3], var_memexport_data_[i]);
      }
    }
  }
  if (export_alloc) b.createStore(const_float_0_[3], var_memexport_address_);
}

}  // namespace duv::graphics
