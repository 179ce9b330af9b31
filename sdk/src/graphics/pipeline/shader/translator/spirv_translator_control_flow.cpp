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
  // Lays down the fixed frame of main: the entry branches to the loop header, the header to a body
  // block, and with a dispatch the body switches on the address while the build point moves on to
  // case 0. CompleteMainLoop has to follow once the guest program is emitted, because the switch,
  // its merge block and the loop exit are left open here.
  SpirvBuilder& b = *builder_;
  // Rectangle lists end the guest program inside the loop, at a block that
  // an exece nested in an exec condition can reach only as the break of the
  // address switch: they always have the dispatch.
  bool has_labels = !current_shader().label_targets().empty() ||
                    host_stage_kind() == HostStageKind::kRectangleList;
  // Taken before the branch below, because the header's phi must name the label of the block that
  // control came from.
  spv::Block* entry = b.getBuildPoint();
  state_.dispatch_loop_head = b.MakeBlock();
  state_.dispatch_loop_latch = b.MakeBlock();
  state_.dispatch_loop_exit = b.MakeBlock();
  state_.program_end_block = host_stage_kind() == HostStageKind::kRectangleList
                                 ? b.MakeBlock()
                                 : state_.dispatch_loop_exit;
  // The header's phi uses a value that gets defined later, in the latch. Reserving its id now lets
  // the phi refer forward; CompleteDispatchLatch emits the defining instruction under this same
  // id.
  if (has_labels) state_.next_address_value = b.getUniqueId();

  b.BranchTo(*state_.dispatch_loop_head);
  state_.main_function->addBlock(state_.dispatch_loop_head);
  b.setBuildPoint(state_.dispatch_loop_head);
  Id address = 0;
  // On the first pass the address is 0, the start of the guest program; on later passes it is the
  // value the latch collected from the branches into it.
  if (has_labels) {
    address =
        b.EmitPhi(type_int_, {{const_int_0_, entry->getId()},
                              {state_.next_address_value, state_.dispatch_loop_latch->getId()}});
  }
  // A block can hold just one merge instruction. The header spends its own on the loop, so the
  // switch and its selection merge need a separate body block.
  b.createLoopMerge(state_.dispatch_loop_exit, state_.dispatch_loop_latch,
                    spv::LoopControlDontUnrollMask, {});
  spv::Block* body = b.MakeBlock();
  b.BranchTo(*body);
  state_.main_function->addBlock(body);
  b.setBuildPoint(body);
  if (has_labels) {
    state_.dispatch_switch_block = body;
    state_.dispatch_switch_exit = b.MakeBlock();
    // Kept apart from its block because the cases become known as EmitLabel meets them. Until
    // CompleteMainLoop appends the finished switch, the body block has no terminator.
    dispatch_switch_ = std::make_unique<spv::Instruction>(spv::OpSwitch);
    dispatch_switch_->addIdOperand(address);
    // This is the default target: an address without a case of its own leads out of the switch to
    // the end of the program.
    dispatch_switch_->addIdOperand(state_.dispatch_switch_exit->getId());
    spv::Block* case_0 = b.MakeBlock();
    dispatch_switch_->addImmediateOperand(0);
    dispatch_switch_->addIdOperand(case_0->getId());
    // The edge is recorded by hand since the switch is not in the block yet; without it the
    // control-flow graph would show no way into the case.
    case_0->addPredecessor(body);
    state_.main_function->addBlock(case_0);
    b.setBuildPoint(case_0);
  }
}

void SpirvShaderTranslator::CompleteMainLoop() {
  SpirvBuilder& b = *builder_;
  bool has_labels = state_.dispatch_switch_block != nullptr;
  // The last guest block falls out of the switch. A block that an exece or a jump has already
  // ended must not get a second terminator.
  if (!b.IsBuildPointTerminated()) {
    b.BranchTo(has_labels ? *state_.dispatch_switch_exit : *state_.program_end_block);
  }
  if (has_labels) {
    // Returns to the body block. The selection merge must stand directly before the switch, so
    // both are added here, when the operand list holds all the cases.
    b.setBuildPoint(state_.dispatch_switch_block);
    b.EmitSelectionMerge(*state_.dispatch_switch_exit, spv::SelectionControlDontFlattenMask);
    state_.dispatch_switch_exit->addPredecessor(state_.dispatch_switch_block);
    b.AddInstruction(*state_.dispatch_switch_block, *dispatch_switch_);
    dispatch_switch_.reset();
    state_.main_function->addBlock(state_.dispatch_switch_exit);
    b.setBuildPoint(state_.dispatch_switch_exit);
    b.BranchTo(*state_.program_end_block);
  }
  if (state_.program_end_block != state_.dispatch_loop_exit) {
    // Rectangle lists complete each guest vertex inside the loop, and may
    // restart the guest program from there: they complete the continue
    // block and leave the loop themselves.
    state_.main_function->addBlock(state_.program_end_block);
    b.setBuildPoint(state_.program_end_block);
    return;
  }
  CompleteDispatchLatch();
  state_.main_function->addBlock(state_.dispatch_loop_exit);
  b.setBuildPoint(state_.dispatch_loop_exit);
}

void SpirvShaderTranslator::CompleteDispatchLatch() {
  SpirvBuilder& b = *builder_;
  bool has_labels = state_.dispatch_switch_block != nullptr;
  state_.main_function->addBlock(state_.dispatch_loop_latch);
  b.setBuildPoint(state_.dispatch_loop_latch);
  if (has_labels) {
    // Blocks that control never reaches (code after an exece, for example)
    // are left out of the module, so their branches are no incoming edges.
    std::unordered_set<Id> reachable_labels;
    for (const spv::Block* block : b.BlocksWritten(*state_.main_function)) {
      reachable_labels.insert(const_cast<spv::Block*>(block)->getId());
    }
    // A phi must list exactly the blocks that branch to it, so a pair left over from a dropped
    // block would make the module invalid.
    std::erase_if(state_.next_address_sources, [&](const std::pair<Id, Id>& source) {
      return !reachable_labels.count(source.second);
    });
    auto value = std::make_unique<spv::Instruction>(
        state_.next_address_value, type_int_,
        state_.next_address_sources.empty() ? spv::OpCopyObject : spv::OpPhi);
    // A phi without incoming edges could not define the id that the header already refers to. A
    // copy of -1 defines it instead, as the latch must still exist as the loop's continue target.
    if (state_.next_address_sources.empty()) {
      value->addIdOperand(ConstInt(-1));
    } else {
      for (const auto& [constant, label] : state_.next_address_sources) {
        value->addIdOperand(constant);
        value->addIdOperand(label);
      }
    }
    b.AddInstruction(*state_.dispatch_loop_latch, *value);
  }
  b.BranchTo(*state_.dispatch_loop_head);
}

// Records the label of the current block together with the address, then ends that block. The pair
// becomes one incoming edge of the latch's phi, so the block must still be open when this is
// called; two jumps to one address from different blocks give two pairs.
void SpirvShaderTranslator::BranchToAddress(uint32_t address) {
  state_.next_address_sources.emplace_back(ConstInt(int32_t(address)),
                                           builder_->getBuildPoint()->getId());
  builder_->BranchTo(*state_.dispatch_loop_latch);
}

void SpirvShaderTranslator::EmitLabel(uint32_t cf_index) {
  // Address 0 got its case in StartMainLoop, and without a dispatch there is no switch to add a
  // case to.
  if (cf_index == 0 || !dispatch_switch_) return;
  // Open if-blocks are closed first: a case inside one would let a jump enter the construct
  // without passing its header.
  EndExecCondition();
  SpirvBuilder& b = *builder_;
  spv::Block* block = b.MakeBlock();
  dispatch_switch_->addImmediateOperand(cf_index);
  dispatch_switch_->addIdOperand(block->getId());
  block->addPredecessor(state_.dispatch_switch_block);
  // Straight execution falls into the new case. Structured SPIR-V permits that only toward the
  // case next in the switch's operands, which holds because cases are appended in the order they
  // are emitted.
  if (!b.IsBuildPointTerminated()) b.BranchTo(*block);
  state_.main_function->addBlock(block);
  b.setBuildPoint(block);
}

//-----------------------------------------------------------------------------
// [SECTION] Exec conditions and predication
//-----------------------------------------------------------------------------

void SpirvShaderTranslator::StartUnreachableBlock() {
  // Gives instructions that follow a terminator a block to go to. No branch leads here, so
  // whatever is emitted into it does not run.
  SpirvBuilder& b = *builder_;
  spv::Block* block = b.MakeBlock();
  block->setUnreachable();
  state_.main_function->addBlock(block);
  b.setBuildPoint(block);
}

// The parameter is a reference so that the state field itself becomes null, which is how the other
// methods see that nothing is open. A body that already ended with a jump gets no branch, but the
// exit is still entered from the side where the condition failed.
void SpirvShaderTranslator::CloseBlock(spv::Block*& block) {
  SpirvBuilder& b = *builder_;
  if (!b.IsBuildPointTerminated()) b.BranchTo(*block);
  state_.main_function->addBlock(block);
  b.setBuildPoint(block);
  block = nullptr;
}

void SpirvShaderTranslator::EndPredicatedRun() {
  if (state_.predicated_run_exit) CloseBlock(state_.predicated_run_exit);
}

// A predicated run is nested in the exec's if-block and has to close before it. The change flag is
// cleared because the next predicate condition loads the value afresh.
void SpirvShaderTranslator::EndExecCondition() {
  EndPredicatedRun();
  if (state_.exec_if_exit) CloseBlock(state_.exec_if_exit);
  state_.predicate_changed = false;
}

// The 256 booleans are single bits in two vectors of four words. Index 205, for example, is vector
// 205 >> 7 = 1, component (205 >> 5) & 3 = 2 and bit 205 & 31 = 13.
SpirvShaderTranslator::Id SpirvShaderTranslator::LoadBoolConstant(uint32_t bool_index) {
  SpirvBuilder& b = *builder_;
  bool_index &= 0xFF;
  Id pointer = b.EmitAccessChain(
      spv::StorageClassUniform, state_.uniform_bool_loop_constants,
      {const_int_0_, ConstInt(int32_t(bool_index >> 7)), ConstInt(int32_t((bool_index >> 5) & 3))});
  Id word = b.createLoad(pointer, spv::NoPrecision);
  Id bit = b.createBinOp(spv::OpBitwiseAnd, type_uint_, word, ConstUint(1u << (bool_index & 31)));
  return b.createBinOp(spv::OpINotEqual, type_bool_, bit, const_uint_0_);
}

// Loop constants are whole words, four to a vector, in the second member of the same buffer:
// constant 14 is component 2 of vector 3.
SpirvShaderTranslator::Id SpirvShaderTranslator::LoadLoopConstant(uint32_t loop_constant) {
  SpirvBuilder& b = *builder_;
  loop_constant &= 31;
  Id pointer = b.EmitAccessChain(
      spv::StorageClassUniform, state_.uniform_bool_loop_constants,
      {ConstInt(1), ConstInt(int32_t(loop_constant >> 2)), ConstInt(int32_t(loop_constant & 3))});
  return b.createLoad(pointer, spv::NoPrecision);
}

// Kind 1 tests a boolean constant, kind 2 the predicate, and 0 means no condition. When the open
// if-block already tests the same thing it is left open, so a run of execs shares one branch;
// otherwise it is closed and a new one is opened, with the build point inside its body.
void SpirvShaderTranslator::MatchExecCondition(uint32_t kind, uint32_t bool_index, bool condition) {
  if (kind == 1) {
    if (state_.exec_if_exit && state_.exec_if_bool_index == int32_t(bool_index) &&
        state_.exec_if_value == condition) {
      return;
    }
    EndExecCondition();
  } else if (kind == 2) {
    // Once the predicate has been written, the open block stands for the old value, so even an
    // identical test has to be loaded and branched on again.
    if (state_.exec_if_exit && state_.exec_if_bool_index == -1 &&
        state_.exec_if_value == condition && !state_.predicate_changed) {
      return;
    }
    EndExecCondition();
  } else {
    if (state_.exec_if_exit || state_.predicated_run_exit) EndExecCondition();
    return;
  }
  StartBlockIfTerminated();
  SpirvBuilder& b = *builder_;
  Id value;
  if (kind == 1) {
    value = LoadBoolConstant(bool_index);
    state_.exec_if_bool_index = int32_t(bool_index);
  } else {
    value = b.createLoad(state_.var_predicate, spv::NoPrecision);
    // Marks a predicate condition; kind 1 stores the boolean's own index here, so the two kinds
    // are told apart by this field alone.
    state_.exec_if_bool_index = -1;
  }
  state_.exec_if_value = condition;
  state_.exec_if_exit = b.MakeBlock();
  b.EmitSelectionMerge(*state_.exec_if_exit, spv::SelectionControlDontFlattenMask);
  spv::Block* body = b.MakeBlock();
  // An inverted condition swaps the branch targets instead of negating the value: with an expected
  // false and a set bit, control goes straight to the exit.
  if (condition) {
    b.EmitConditionalBranch(value, *body, *state_.exec_if_exit);
  } else {
    b.EmitConditionalBranch(value, *state_.exec_if_exit, *body);
  }
  state_.main_function->addBlock(body);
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
  // An ending exec leaves from inside its condition's block, so the program goes on where the
  // condition failed. The branch goes to the switch's merge block, the way out of a case, or
  // without a dispatch to the program's end.
  if (exec.is_end) {
    // The end applies to the whole exec, not to the last predicated instructions in it, so their
    // block is closed first.
    EndPredicatedRun();
    SpirvBuilder& b = *builder_;
    if (!b.IsBuildPointTerminated()) {
      b.BranchTo(state_.dispatch_switch_exit ? *state_.dispatch_switch_exit
                                             : *state_.program_end_block);
    }
  }
  // If the exec changed the predicate it was conditional on, this closes the stale block and opens
  // one on the new value; with an unchanged condition the block stays open for the next exec.
  MatchExecCondition(ConditionKind(exec.condition), exec.bool_index, exec.condition_value);
}

//-----------------------------------------------------------------------------
// [SECTION] Loops, jumps and allocs
//-----------------------------------------------------------------------------

void SpirvShaderTranslator::EmitLoopStart(const DecodedLoopStart& loop_start) {
  // The counter and aL stacks are changed outside any exec condition. Each stack is a
  // four-component vector with the innermost loop in x, so a push shifts the rest by one and drops
  // w. In the constant, bits 0-7 are the count, 8-15 the first aL and 16-23 the signed step:
  // 0x00FF0503 runs three times with aL 5, 4 and 3.
  EndExecCondition();
  StartBlockIfTerminated();
  SpirvBuilder& b = *builder_;
  Id constant = LoadLoopConstant(loop_start.loop_constant);

  // Push the counter and aL of the new loop.
  Id counts = b.createLoad(state_.var_loop_count, spv::NoPrecision);
  Id count =
      b.createTriOp(spv::OpBitFieldUExtract, type_uint_, constant, ConstUint(0), ConstUint(8));
  b.createStore(b.createCompositeConstruct(type_uint4_,
                                           {count, b.createCompositeExtract(counts, type_uint_, 0),
                                            b.createCompositeExtract(counts, type_uint_, 1),
                                            b.createCompositeExtract(counts, type_uint_, 2)}),
                state_.var_loop_count);
  Id addresses = b.createLoad(state_.var_loop_address, spv::NoPrecision);
  Id new_al;
  // A repeat goes on with the aL of the enclosing loop, so x is duplicated instead of being set
  // from the constant.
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
      state_.var_loop_address);

  // EmitLoopEnd tests the count after an iteration, so a count of 0 has to be caught here or the
  // body would run once.
  Id skip = b.createBinOp(spv::OpIEqual, type_bool_, count, const_uint_0_);
  spv::Block* skip_block = b.MakeBlock();
  spv::Block* continue_here = b.MakeBlock();
  b.EmitSelectionMerge(*continue_here, spv::SelectionControlMaskNone);
  b.EmitConditionalBranch(skip, *skip_block, *continue_here, 1, 2);
  state_.main_function->addBlock(skip_block);
  b.setBuildPoint(skip_block);
  BranchToAddress(loop_start.address);
  state_.main_function->addBlock(continue_here);
  b.setBuildPoint(continue_here);
}

// Counts the iteration down, then either stores the new count and aL and jumps back, or pops both
// stacks and goes on. The values loaded here serve both paths.
void SpirvShaderTranslator::EmitLoopEnd(const DecodedLoopEnd& loop_end) {
  EndExecCondition();
  StartBlockIfTerminated();
  SpirvBuilder& b = *builder_;
  Id counts = b.createLoad(state_.var_loop_count, spv::NoPrecision);
  Id addresses = b.createLoad(state_.var_loop_address, spv::NoPrecision);
  Id remaining = b.createBinOp(spv::OpISub, type_uint_,
                               b.createCompositeExtract(counts, type_uint_, 0), ConstUint(1));
  Id again_value;
  bool branch_is_exit = false;
  if (!loop_end.is_predicated_break) {
    again_value = b.createBinOp(spv::OpINotEqual, type_bool_, remaining, const_uint_0_);
  } else {
    Id predicate = b.createLoad(state_.var_predicate, spv::NoPrecision);
    // The break happens when the predicate equals condition_value. For true the computed value
    // therefore means leaving (count used up or predicate set), for false it means staying (count
    // left and predicate set); branch_is_exit tells which target comes first.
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

  state_.main_function->addBlock(again_block);
  b.setBuildPoint(again_block);
  b.createStore(b.createCompositeInsert(remaining, counts, type_uint4_, 0), state_.var_loop_count);
  Id constant = LoadLoopConstant(loop_end.loop_constant);
  // The step is signed, so 0xFF in bits 16-23 counts aL down by one.
  Id step = b.createTriOp(spv::OpBitFieldSExtract, type_int_,
                          b.createUnaryOp(spv::OpBitcast, type_int_, constant), ConstUint(16),
                          ConstUint(8));
  Id new_al = b.createBinOp(spv::OpIAdd, type_int_,
                            b.createCompositeExtract(addresses, type_int_, 0), step);
  b.createStore(b.createCompositeInsert(new_al, addresses, type_int4_, 0), state_.var_loop_address);
  BranchToAddress(loop_end.address);

  state_.main_function->addBlock(exit_block);
  // Shuffle indices 1 to 3 take y, z and w of the old vector and index 4 the first zero, so counts
  // of (1, 3, 0, 0) become (3, 0, 0, 0) and the enclosing loop's count is in x again.
  b.setBuildPoint(exit_block);
  // Pop.
  b.createStore(b.createOp(spv::OpVectorShuffle, type_uint4_,
                           {spv::IdImmediate(true, counts), spv::IdImmediate(true, const_uint4_0_),
                            spv::IdImmediate(false, 1), spv::IdImmediate(false, 2),
                            spv::IdImmediate(false, 3), spv::IdImmediate(false, 4)}),
                state_.var_loop_count);
  b.createStore(
      b.createOp(spv::OpVectorShuffle, type_int4_,
                 {spv::IdImmediate(true, addresses), spv::IdImmediate(true, const_int4_0_),
                  spv::IdImmediate(false, 1), spv::IdImmediate(false, 2),
                  spv::IdImmediate(false, 3), spv::IdImmediate(false, 4)}),
      state_.var_loop_address);
}

void SpirvShaderTranslator::EmitJump(const DecodedJump& jump) {
  // Opens or keeps the if-block of the jump's condition and jumps from inside it; where the
  // condition fails, control reaches the block's exit and goes on with the next instruction.
  MatchExecCondition(ConditionKind(jump.condition), jump.bool_index, jump.condition_value);
  EndPredicatedRun();
  // A block that has already ended under the same condition makes this jump unreachable, so
  // nothing is recorded for the latch.
  if (builder_->IsBuildPointTerminated()) return;
  BranchToAddress(jump.target);
}

void SpirvShaderTranslator::EmitAlloc(const DecodedAlloc& alloc, uint8_t pending_memexport_mask) {
  bool export_alloc =
      alloc.kind == AllocKind::kMemoryExport && current_shader().memexport_data_written();
  // Returning before EndExecCondition keeps a shared exec condition open across allocs that have
  // nothing to do with memory export.
  if (!pending_memexport_mask && !export_alloc) return;
  EndExecCondition();
  if (!state_.may_write_memory) return;
  SpirvBuilder& b = *builder_;
  StartBlockIfTerminated();
  // The data of the export that ends here is written out before the registers are reset, so values
  // from it cannot leak into the next one.
  if (pending_memexport_mask) {
    ExportToMemory(pending_memexport_mask);
    b.createStore(const_uint_0_, state_.var_memexport_data_written);
    for (uint32_t i = 0; i < 5; ++i) {
      if ((pending_memexport_mask & (1u << i)) && state_.var_memexport_data[i]) {
        b.createStore(const_float_0_[3], state_.var_memexport_data[i]);
      }
    }
  }
  if (export_alloc) b.createStore(const_float_0_[3], state_.var_memexport_address);
}

}  // namespace duv::graphics
