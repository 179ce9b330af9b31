// The SPIR-V translator: ALU instructions and their vector operations, with
// the guest's rules for products with zero, NaN in min and max, and kills.
#include <glslang/SPIRV/GLSL.std.450.h>

#include <bit>

#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

namespace {

// Turns a decoded guest ALU instruction into SPIR-V. EmitAluInstruction runs the vector half, then
// the scalar half, and writes registers once both values exist, so neither half reads the other's
// register result. The vector half loads its operands and picks an operation by opcode; products,
// minimums, maximums and comparisons pass through AluOperation, which calls a helper function
// built once per kind and width, or emits the code in place. Beneath that, the float helpers test
// bit patterns where the device does not preserve special values. An id of 0 stands for no value.
// Translator variables carry the predicate, address register and previous scalar between
// instructions.
constexpr uint32_t kVectorAdd = 0, kVectorMul = 1, kVectorMax = 2, kVectorMin = 3;
constexpr uint32_t kVectorSeq = 4, kVectorSgt = 5, kVectorSge = 6, kVectorSne = 7;
constexpr uint32_t kVectorFrc = 8, kVectorTrunc = 9, kVectorFloor = 10, kVectorMad = 11;
constexpr uint32_t kVectorCndEq = 12, kVectorCndGe = 13, kVectorCndGt = 14;
constexpr uint32_t kVectorDp4 = 15, kVectorDp3 = 16, kVectorDp2Add = 17, kVectorCube = 18;
constexpr uint32_t kVectorMax4 = 19, kVectorSetpEqPush = 20, kVectorSetpGePush = 23;
constexpr uint32_t kVectorKillEq = 24, kVectorKillNe = 27, kVectorDst = 28, kVectorMaxA = 29;

// The comparison of a setp row (eq, ne, gt, ge in turn) or a kill row (eq,
// gt, ge, ne).
spv::Op VectorComparison(uint32_t opcode) {
  switch (opcode) {
    case kVectorSetpEqPush:
    case kVectorKillEq:
      return spv::OpFOrdEqual;
    case 22:  // setp_gt_push
    case 25:  // kill_gt
      return spv::OpFOrdGreaterThan;
    case kVectorSetpGePush:
    case 26:  // kill_ge
      return spv::OpFOrdGreaterThanEqual;
    default:  // setp_ne_push, kill_ne
      return spv::OpFUnordNotEqual;
  }
}

// Opcodes that must be emitted even when no component of their result is wanted: max_a sets the
// address register, opcodes 20 to 23 set the predicate and 24 to 27 kill. The range test relies on
// the setp and kill rows being adjacent.
bool HasSideEffect(uint32_t opcode) {
  return opcode == kVectorMaxA || (opcode >= kVectorSetpEqPush && opcode <= kVectorKillNe);
}

// Gives the index of a position inside a vector that holds just the components in mask, by
// counting the mask bits below it. The constant is a table of bit counts, one hex digit per
// four-bit value. With mask 0b1101 and position 3, below is 0b0101, digit 5 is 2, and the
// component is third in the packed vector.
uint32_t RankOfPosition(uint32_t mask, uint32_t position) {
  uint32_t below = mask & ((1u << position) - 1) & 0xF;
  return uint32_t(0x4332322132212110ull >> (4 * below)) & 0xF;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Guest comparisons and special values
//-----------------------------------------------------------------------------

SpirvShaderTranslator::Id SpirvShaderTranslator::FloatIsNan(Id value, bool negate) {
  SpirvBuilder& b = *builder_;
  uint32_t n = uint32_t(b.getNumComponents(value));
  // The constant is built at first use and kept in state_ by component count, so later tests of
  // the same width share one id.
  auto smear = [&](Id& known, uint32_t bits) {
    if (!known) known = b.MakeSmearedConstant(TypeUintN(n), ConstUint(bits));
    return known;
  };
  Id bits = b.createUnaryOp(spv::OpBitcast, TypeUintN(n), value);
  bits = b.createBinOp(spv::OpBitwiseAnd, TypeUintN(n), bits,
                       smear(state_.uint_abs_masks[n - 1], 0x7FFFFFFF));
  return b.createBinOp(negate ? spv::OpULessThanEqual : spv::OpUGreaterThan, TypeBoolN(n), bits,
                       smear(state_.uint_infinities[n - 1], 0x7F800000));
}

// Compares component by component; a and c must have the same width. Where the device preserves
// specials the single instruction is enough. Otherwise the NaN outcome is forced with integer
// tests joined to the result.
SpirvShaderTranslator::Id SpirvShaderTranslator::FloatCompare(spv::Op op, Id a, Id c) {
  SpirvBuilder& b = *builder_;
  uint32_t n = uint32_t(b.getNumComponents(a));
  Id bool_type = TypeBoolN(n);
  Id result = b.createBinOp(op, bool_type, a, c);
  if (features_.preserve_float_specials) return result;
  // The translator's own constants are never NaN.  Unordered not-equal
  // holds where either is NaN; the ordered comparisons hold only where
  // neither is.
  bool unordered = op == spv::OpFUnordNotEqual;
  // An ordered comparison is ANDed with "is not NaN", so a NaN makes it false; not-equal is ORed
  // with "is NaN", so a NaN makes it true. The negate argument below follows the same choice, and
  // the two must change together.
  spv::Op join = unordered ? spv::OpLogicalOr : spv::OpLogicalAnd;
  if (!b.isConstant(a)) result = b.createBinOp(join, bool_type, result, FloatIsNan(a, !unordered));
  if (!b.isConstant(c)) result = b.createBinOp(join, bool_type, result, FloatIsNan(c, !unordered));
  return result;
}

// Both zeros pass in either mode. In the bit test 0x80000000 and the denormal 0x00000001 have an
// empty exponent field and count as zero, while 0x00800000, the smallest normal number, does not.
SpirvShaderTranslator::Id SpirvShaderTranslator::FloatIsZero(Id value) {
  SpirvBuilder& b = *builder_;
  uint32_t n = uint32_t(b.getNumComponents(value));
  if (features_.preserve_float_specials) {
    return b.createBinOp(spv::OpFOrdEqual, TypeBoolN(n), value, const_float_0_[n - 1]);
  }
  // A denormal counts as zero: a device that flushes denormals in its
  // multiply would otherwise make 0 x inf of it.  Only the exponent field is
  // tested.
  Id& mask = state_.uint_infinities[n - 1];
  if (!mask) mask = b.MakeSmearedConstant(TypeUintN(n), ConstUint(0x7F800000));
  Id bits = b.createBinOp(spv::OpBitwiseAnd, TypeUintN(n),
                          b.createUnaryOp(spv::OpBitcast, TypeUintN(n), value), mask);
  Id& zero = state_.uint_zeros[n - 1];
  if (!zero) zero = b.MakeSmearedConstant(TypeUintN(n), const_uint_0_);
  return b.createBinOp(spv::OpIEqual, TypeBoolN(n), bits, zero);
}

// Takes a scalar, as the result type is a single bool. The two modes agree for the infinities it
// is used with, but not for every pattern: the float comparison treats both zeros as equal and
// never matches a NaN, while the integer one needs identical bits.
SpirvShaderTranslator::Id SpirvShaderTranslator::FloatEqualsBits(Id value, uint32_t bits) {
  SpirvBuilder& b = *builder_;
  if (features_.preserve_float_specials) {
    return b.createBinOp(spv::OpFOrdEqual, type_bool_, value, ConstFloatBits(bits));
  }
  return b.createBinOp(spv::OpIEqual, type_bool_,
                       b.createUnaryOp(spv::OpBitcast, type_uint_, value), ConstUint(bits));
}

// The choice is made per component, so a vector needs a bool vector of the same width as its
// condition. The result is a where the condition holds and c elsewhere.
SpirvShaderTranslator::Id SpirvShaderTranslator::SelectFloat(Id condition, Id a, Id c) {
  return builder_->createTriOp(spv::OpSelect, builder_->getTypeId(a), condition, a, c);
}

// Applies the guest rule that zero times anything is zero, including infinity and NaN. For a = 0
// and c = infinity the plain product is NaN, and the select replaces it with 0. A product of
// negative zero also becomes positive zero. It takes the factors as well, since the product alone
// no longer shows that one was zero.
SpirvShaderTranslator::Id SpirvShaderTranslator::GuardZeroProduct(Id product, Id a, Id c) {
  SpirvBuilder& b = *builder_;
  Id type = b.getTypeId(product);
  uint32_t n = uint32_t(b.getNumComponents(product));
  Id is_zero;
  if (features_.preserve_float_specials) {
    // The smaller magnitude is zero exactly when a factor is zero, so one comparison covers both.
    // NMin returns the other operand when one is NaN, so zero times NaN is still caught; FMin
    // gives no such promise.
    is_zero = b.createBinOp(spv::OpFOrdEqual, TypeBoolN(n),
                            ExtInst(GLSLstd450NMin, type, ExtInst(GLSLstd450FAbs, type, a),
                                    ExtInst(GLSLstd450FAbs, type, c)),
                            const_float_0_[n - 1]);
  } else {
    is_zero = b.createBinOp(spv::OpLogicalOr, TypeBoolN(n), FloatIsZero(a), FloatIsZero(c));
  }
  return b.createTriOp(spv::OpSelect, type, is_zero, const_float_0_[n - 1], product);
}

//-----------------------------------------------------------------------------
// [SECTION] Operations as functions of the module
//-----------------------------------------------------------------------------

SpirvShaderTranslator::Id SpirvShaderTranslator::EmitAluOperationCode(AluFunction kind, Id a, Id c,
                                                                      Id d) {
  SpirvBuilder& b = *builder_;
  Id type = b.getTypeId(a);
  uint32_t n = uint32_t(b.getNumComponents(a));
  // The zero rule is applied to separate products before any addition. For a dot product of
  // (infinity, 1, 1, 1) and (0, 1, 1, 1) the terms are 0, 1, 1 and 1, and the sum is 3 rather than
  // NaN.
  auto product = [&]() {
    return GuardZeroProduct(b.EmitExactBinaryOp(spv::OpFMul, type, a, c), a, c);
  };
  switch (kind) {
    case AluFunction::kMul:
      return product();
    case AluFunction::kMad:
      return b.EmitExactBinaryOp(spv::OpFAdd, type, product(), d);
    case AluFunction::kDot:
    case AluFunction::kDp2Add: {
      // Summed in component order.
      Id products = product();
      Id sum = b.createCompositeExtract(products, type_float_, 0);
      for (uint32_t i = 1; i < n; ++i) {
        sum = b.EmitExactBinaryOp(spv::OpFAdd, type_float_, sum,
                                  b.createCompositeExtract(products, type_float_, i));
      }
      if (kind == AluFunction::kDp2Add) sum = b.EmitExactBinaryOp(spv::OpFAdd, type_float_, sum, d);
      return sum;
    }
    // With a NaN in either operand the comparison fails and c is returned, so a NaN in a is
    // dropped and one in c is kept. The order of operands therefore matters in both max and min.
    // On a tie max returns a and min returns c.
    case AluFunction::kMax:
      return SelectFloat(FloatCompare(spv::OpFOrdGreaterThanEqual, a, c), a, c);
    case AluFunction::kMin:
      return SelectFloat(FloatCompare(spv::OpFOrdLessThan, a, c), a, c);
    case AluFunction::kSeq:
    case AluFunction::kSgt:
    case AluFunction::kSge:
    case AluFunction::kSne: {
      // Indexed by distance from kSeq, so this order must match that of the AluFunction
      // enumerators. Not-equal yields 1.0 when a is NaN, the other three yield 0.0.
      static constexpr spv::Op kComparisons[4] = {spv::OpFOrdEqual, spv::OpFOrdGreaterThan,
                                                  spv::OpFOrdGreaterThanEqual,
                                                  spv::OpFUnordNotEqual};
      Id condition = FloatCompare(kComparisons[uint32_t(kind) - uint32_t(AluFunction::kSeq)], a, c);
      return SelectFloat(condition, const_float_1_[n - 1], const_float_0_[n - 1]);
    }
    default: {
      // The order here is equal, greater-or-equal, greater, unlike the set kinds above, and has to
      // match kCndEq, kCndGe and kCndGt. A NaN in a fails each of the three tests and selects d.
      static constexpr spv::Op kComparisons[3] = {spv::OpFOrdEqual, spv::OpFOrdGreaterThanEqual,
                                                  spv::OpFOrdGreaterThan};
      Id condition = FloatCompare(kComparisons[uint32_t(kind) - uint32_t(AluFunction::kCndEq)], a,
                                  const_float_0_[n - 1]);
      return SelectFloat(condition, c, d);
    }
  }
}

// Depends on the enum order: the kinds before kMax contain products, whose zero guard makes them
// longer, and stay functions in both modes.
bool SpirvShaderTranslator::AluOperationInPlace(AluFunction kind) const {
  // Where the device keeps specials, min, max and the comparisons are a
  // comparison and a select.
  return features_.preserve_float_specials && kind >= AluFunction::kMax;
}

// The width is taken from a, and kind and width together select the cached function. A given kind
// must always be called with d or always without it, because the function's parameter list is
// fixed by the first call.
SpirvShaderTranslator::Id SpirvShaderTranslator::AluOperation(AluFunction kind, Id a, Id c, Id d) {
  if (AluOperationInPlace(kind)) return EmitAluOperationCode(kind, a, c, d);
  SpirvBuilder& b = *builder_;
  uint32_t n = uint32_t(b.getNumComponents(a));
  // Four slots per kind, one per component count: a kind numbered 1 with three components uses
  // slot 1 * 4 + 3 - 1 = 6. Being a reference, the assignment below fills the cache itself.
  spv::Function*& function = state_.alu_functions[uint32_t(kind) * 4 + n - 1];
  if (!function) {
    // Rows follow the enum order. The null entries are widths that are not requested: dot products
    // are called with three or four components, and dp2add with two.
    static constexpr const char* kNames[uint32_t(AluFunction::kCount)][4] = {
        {"xe_mul", "xe_mul_2", "xe_mul_3", "xe_mul_4"},
        {"xe_mad", "xe_mad_2", "xe_mad_3", "xe_mad_4"},
        {nullptr, nullptr, "xe_dp3", "xe_dp4"},
        {nullptr, "xe_dp2add", nullptr, nullptr},
        {"xe_max", "xe_max_2", "xe_max_3", "xe_max_4"},
        {"xe_min", "xe_min_2", "xe_min_3", "xe_min_4"},
        {"xe_seq", "xe_seq_2", "xe_seq_3", "xe_seq_4"},
        {"xe_sgt", "xe_sgt_2", "xe_sgt_3", "xe_sgt_4"},
        {"xe_sge", "xe_sge_2", "xe_sge_3", "xe_sge_4"},
        {"xe_sne", "xe_sne_2", "xe_sne_3", "xe_sne_4"},
        {"xe_cndeq", "xe_cndeq_2", "xe_cndeq_3", "xe_cndeq_4"},
        {"xe_cndge", "xe_cndge_2", "xe_cndge_3", "xe_cndge_4"},
        {"xe_cndgt", "xe_cndgt_2", "xe_cndgt_3", "xe_cndgt_4"},
    };
    Id type = b.getTypeId(a);
    bool to_scalar = kind == AluFunction::kDot || kind == AluFunction::kDp2Add;
    std::vector<Id>& parameters = alu_function_parameters_;
    parameters.assign({type, type});
    if (d) parameters.push_back(b.getTypeId(d));
    // The block being built is remembered before the helper's body is begun, and EndHelperFunction
    // receives it, so that the call below is emitted in the caller's code and not inside the
    // helper.
    spv::Block* resume = b.getBuildPoint();
    function = StartHelperFunction(to_scalar ? type_float_ : type, parameters,
                                   kNames[uint32_t(kind)][n - 1]);
    Id value = EmitAluOperationCode(kind, function->getParamId(0), function->getParamId(1),
                                    d ? function->getParamId(2) : 0);
    EndHelperFunction(value, resume);
  }
  // OpFunctionCall's operands: the function, then the arguments.
  Id result_type = function->getReturnType();
  return d ? b.EmitFourOperandOp(spv::OpFunctionCall, result_type, function->getId(), a, c, d)
           : b.createTriOp(spv::OpFunctionCall, result_type, function->getId(), a, c);
}

//-----------------------------------------------------------------------------
// [SECTION] Instructions
//-----------------------------------------------------------------------------

void SpirvShaderTranslator::EmitAluInstruction(const DecodedAluInstruction& instruction,
                                               uint8_t memexport_mask) {
  if (instruction.IsNop()) return;
  SpirvBuilder& b = *builder_;
  PredicateInstruction(instruction.is_predicated, instruction.predicate_condition);
  // The halves set these flags to true and never clear them, so they have to start as false.
  bool vector_predicate = false, scalar_predicate = false;
  // Both halves are evaluated before either WriteResult call. If the vector half wrote its
  // register first, a scalar operand naming that register would read the new value.
  Id vector_value = EmitVectorOperation(instruction, memexport_mask, vector_predicate);
  Id scalar_value = EmitScalarOperation(instruction, memexport_mask, scalar_predicate);
  StartBlockIfTerminated();
  // A scalar half that makes a value also replaces the previous scalar, even if no register
  // receives it. The store waits until here so that operations reading the previous scalar get the
  // older one. With no new value the stored one is loaded, but only if the write mask asks for it.
  if (scalar_value) {
    b.createStore(scalar_value, state_.var_previous_scalar);
  } else if (instruction.scalar_result.UsedWriteMask()) {
    scalar_value = b.createLoad(state_.var_previous_scalar, spv::NoPrecision);
  }
  WriteResult(instruction.vector_result, vector_value, instruction.MemExportStreamConstant() != -1);
  WriteResult(instruction.scalar_result, scalar_value, false);
  // The run is ended after this instruction's own writes, which still belong to the old predicate.
  // Instructions that follow need a test of the new value.
  if (vector_predicate || scalar_predicate) {
    state_.predicate_changed = true;
    EndPredicatedRun();
  }
}

// Emits the kill inside a branch on one bool. The order within it matters: pending memory exports
// go first, because a demoted invocation's later memory writes have no effect.
void SpirvShaderTranslator::KillIf(Id condition, uint8_t memexport_mask) {
  SpirvBuilder& b = *builder_;
  SpirvBuilder::IfElseBlock if_block(condition, spv::SelectionControlMaskNone, b);
  if (state_.may_write_memory) ExportToMemory(memexport_mask);
  if (state_.var_kill_pixel) b.createStore(b.makeBoolConstant(true), state_.var_kill_pixel);
  // Demotion does not end the block: the invocation goes on as a helper, so neighbouring pixels
  // can still take derivatives from it, and the code after the branch remains reachable.
  if (features_.kill_demotes_to_helper && is_pixel_shader()) {
    b.addExtension("SPV_EXT_demote_to_helper_invocation");
    b.addCapability(spv::CapabilityDemoteToHelperInvocationEXT);
    b.createNoResultOp(spv::OpDemoteToHelperInvocationEXT);
  }
  if_block.Finish(true);
}

// The width of the result depends on the opcode. Element-wise operations return four components,
// dst and cube return just the needed ones packed together, and dot products, max4, setp and kills
// return one float. An id of 0 means there is nothing to write.
SpirvShaderTranslator::Id SpirvShaderTranslator::EmitVectorOperation(
    const DecodedAluInstruction& instruction, uint8_t memexport_mask, bool& predicate_written) {
  SpirvBuilder& b = *builder_;
  uint32_t opcode = instruction.vector_opcode;
  uint32_t needed = NeededComponents(instruction.vector_result);
  if (!needed && !HasSideEffect(opcode)) return 0;

  StartBlockIfTerminated();
  const DecodedOperand* ops = instruction.vector_operands;
  VectorOperands operands{ops, {}, needed};
  // EmitCube reads the direction from operand 0 alone, so loading the second operand would emit
  // instructions without a user.
  uint32_t load_count = opcode == kVectorCube ? 1 : instruction.vector_operand_count;
  for (uint32_t i = 0; i < load_count && i < 3; ++i)
    operands.loaded[i] = LoadOperandVector(ops[i]);
  auto read = [&](uint32_t i, uint32_t mask) { return ReadVectorOperand(operands, i, mask); };
  auto exact = [&](spv::Op op, Id t, Id x, Id y) { return b.EmitExactBinaryOp(op, t, x, y); };
  // Element-wise operations work on all four components and the result's
  // store takes the needed ones: an operand read whole needs no shuffle, a
  // store of one of four components needs no more instructions than one of
  // a scalar, and the function of an operation serves every write mask.
  auto operation = [&](AluFunction kind, uint32_t operand_count) {
    // Separate statements fix the order in which the reads emit their instructions; C++ leaves the
    // order of call arguments open.
    Id a = read(0, 0xF);
    Id c = read(1, 0xF);
    return AluOperation(kind, a, c, operand_count > 2 ? read(2, 0xF) : 0);
  };
  auto unary = [&](uint32_t extended_instruction) {
    return ExtInst(extended_instruction, type_float4_, read(0, 0xF));
  };
  // Whether a and b read the same value in every needed component: max and
  // min of them are a.
  auto all_same = [&]() { return SameVectorOperands(operands); };

  switch (opcode) {
    case kVectorAdd: {
      Id a = read(0, 0xF);
      return exact(spv::OpFAdd, type_float4_, a, read(1, 0xF));
    }
    case kVectorMul:
      return operation(AluFunction::kMul, 2);
    case kVectorMax:
    case kVectorMin:
      if (all_same()) return read(0, 0xF);
      return operation(opcode == kVectorMax ? AluFunction::kMax : AluFunction::kMin, 2);
    case kVectorSeq:
    case kVectorSgt:
    case kVectorSge:
    case kVectorSne:
      // Maps an opcode to a kind by its offset in the row: kVectorSge is 6, 6 - 4 = 2, and kSeq +
      // 2 is kSge. The opcode row and the enum must keep the same order.
      return operation(AluFunction(uint32_t(AluFunction::kSeq) + opcode - kVectorSeq), 2);
    case kVectorFrc:
      return unary(GLSLstd450Fract);
    case kVectorTrunc:
      return unary(GLSLstd450Trunc);
    case kVectorFloor:
      return unary(GLSLstd450Floor);
    case kVectorMad:
      return operation(AluFunction::kMad, 3);
    case kVectorCndEq:
    case kVectorCndGe:
    case kVectorCndGt:
      return operation(AluFunction(uint32_t(AluFunction::kCndEq) + opcode - kVectorCndEq), 3);
    case kVectorDp4:
      return AluOperation(AluFunction::kDot, read(0, 0xF), read(1, 0xF));
    case kVectorDp3:
      return AluOperation(AluFunction::kDot, read(0, 0x7), read(1, 0x7));
    case kVectorDp2Add:
      return AluOperation(AluFunction::kDp2Add, read(0, 0x3), read(1, 0x3), read(2, 0x1));
    case kVectorMax4:
      return EmitMax4(operands);
    case kVectorDst:
      return EmitDst(operands);
    case kVectorMaxA:
      return EmitMaxA(operands);
    case kVectorCube:
      return EmitCube(operands);
    default:
      if (opcode >= kVectorSetpEqPush && opcode <= kVectorSetpGePush) {
        predicate_written = true;
        return EmitSetpPush(operands, opcode);
      }
      if (opcode >= kVectorKillEq && opcode <= kVectorKillNe) {
        // One component meeting the comparison is enough to kill, and the write mask plays no
        // part: four components are compared even when the result is unused.
        Id condition =
            b.createUnaryOp(spv::OpAny, type_bool_,
                            FloatCompare(VectorComparison(opcode), read(0, 15), read(1, 15)));
        KillIf(condition, memexport_mask);
        return const_float_0_[0];
      }
      EmitTranslationError("Unknown ALU vector operation", true);
      return 0;
  }
}

// Returns the components in mask packed without gaps, so a component's index can differ from its
// position. ComponentOfRead finds it again, given the same mask.
SpirvShaderTranslator::Id SpirvShaderTranslator::ReadVectorOperand(const VectorOperands& operands,
                                                                   uint32_t i, uint32_t mask) {
  return OperandComponents(operands.loaded[i], operands.ops[i], mask);
}

// True when the operands agree in at least the needed components; agreement elsewhere is ignored.
// With needed 0b0011 and equal components 0b0111 the intersection is 0b0011, so they count as the
// same.
bool SpirvShaderTranslator::SameVectorOperands(const VectorOperands& operands) const {
  return (EqualOperandComponents(operands.ops[0], operands.ops[1]) & operands.needed) ==
         operands.needed;
}

// The mask must be the one the value was read with, and must contain position. A one-component
// read is already a scalar, and OpCompositeExtract cannot be applied to it.
SpirvShaderTranslator::Id SpirvShaderTranslator::ComponentOfRead(Id value, uint32_t mask,
                                                                 uint32_t position) {
  if (ComponentCount(mask) == 1) return value;
  return builder_->createCompositeExtract(value, type_float_, RankOfPosition(mask, position));
}

SpirvShaderTranslator::Id SpirvShaderTranslator::EmitMax4(const VectorOperands& operands) {
  SpirvBuilder& b = *builder_;
  const DecodedOperand* ops = operands.ops;
  Id a = ModifyOperand(operands.loaded[0], ops[0]);
  uint32_t sources = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    // Gathers the distinct source components behind the swizzle, so a repeated one is not compared
    // twice: .xxyz gives 0b0111 and two NMax instructions instead of three. A shorter operand
    // repeats its last component. Dropping repeats is sound because the maximum of a value with
    // itself is that value.
    sources |= 1u << ops[0].components[std::min(i, ops[0].component_count - 1)];
  }
  Id value = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!(sources & (1u << c))) continue;
    Id ac = b.createCompositeExtract(a, type_float_, c);
    // NMax passes over a NaN when the other operand is a number, so the result is NaN only if each
    // source component is. This differs from the two-operand max above, which returns its second
    // operand.
    value = value ? ExtInst(GLSLstd450NMax, type_float_, value, ac) : ac;
  }
  return value;
}

SpirvShaderTranslator::Id SpirvShaderTranslator::EmitDst(const VectorOperands& operands) {
  SpirvBuilder& b = *builder_;
  const uint32_t needed = operands.needed;
  uint32_t a_mask = needed & 0b0110;
  uint32_t c_mask = needed & 0b1010;
  Id a = a_mask ? ReadVectorOperand(operands, 0, a_mask) : 0;
  Id c = c_mask ? ReadVectorOperand(operands, 1, c_mask) : 0;
  std::vector<Id> parts;
  if (needed & 1) parts.push_back(const_float_1_[0]);
  if (needed & 2) {
    Id ay = ComponentOfRead(a, a_mask, 1);
    Id cy = ComponentOfRead(c, c_mask, 1);
    parts.push_back(AluOperation(AluFunction::kMul, ay, cy));
  }
  if (needed & 4) parts.push_back(ComponentOfRead(a, a_mask, 2));
  if (needed & 8) parts.push_back(ComponentOfRead(c, c_mask, 3));
  return parts.size() == 1 ? parts[0]
                           : b.createCompositeConstruct(TypeFloatN(ComponentCount(needed)), parts);
}

SpirvShaderTranslator::Id SpirvShaderTranslator::EmitMaxA(const VectorOperands& operands) {
  SpirvBuilder& b = *builder_;
  Id a = ReadVectorOperand(operands, 0, 0xF);
  // Adding 0.5 before the floor rounds to the nearest integer, with halves going up: 2.5 gives 3
  // and -1.5 gives -1.
  Id rounded =
      ExtInst(GLSLstd450Floor, type_float_,
              b.EmitExactBinaryOp(spv::OpFAdd, type_float_,
                                  b.createCompositeExtract(a, type_float_, 3), ConstFloat(0.5f)));
  // The clamp must come before the conversion, since OpConvertFToS is undefined for values an
  // integer cannot hold. NClamp also turns NaN into -256.
  Id clamped =
      ExtInst(GLSLstd450NClamp, type_float_, rounded, ConstFloat(-256.0f), ConstFloat(255.0f));
  b.createStore(b.createUnaryOp(spv::OpConvertFToS, type_int_, clamped),
                state_.var_address_register);
  // The address register is already stored by now, so this shortcut skips just the maximum and not
  // the side effect.
  if (!operands.needed) return 0;
  if (SameVectorOperands(operands)) return a;
  return AluOperation(AluFunction::kMax, a, ReadVectorOperand(operands, 1, 0xF));
}

// The w components decide the predicate and the x components the returned counter. The predicate
// becomes true when a.w is 0 and c.w passes the comparison with 0.
SpirvShaderTranslator::Id SpirvShaderTranslator::EmitSetpPush(const VectorOperands& operands,
                                                              uint32_t opcode) {
  SpirvBuilder& b = *builder_;
  const uint32_t needed = operands.needed;
  // Without a wanted result, w is the one component read, and ComponentOfRead then returns the
  // scalar as it is.
  uint32_t mask = needed ? 0b1001 : 0b1000;
  Id a = ReadVectorOperand(operands, 0, mask);
  Id c = ReadVectorOperand(operands, 1, mask);
  spv::Op op = VectorComparison(opcode);
  Id predicate =
      b.createBinOp(spv::OpLogicalAnd, type_bool_,
                    FloatCompare(spv::OpFOrdEqual, ComponentOfRead(a, mask, 3), const_float_0_[0]),
                    FloatCompare(op, ComponentOfRead(c, mask, 3), const_float_0_[0]));
  b.createStore(predicate, state_.var_predicate);
  if (!needed) return 0;
  Id ax = ComponentOfRead(a, mask, 0);
  Id push = b.createBinOp(spv::OpLogicalAnd, type_bool_,
                          FloatCompare(spv::OpFOrdEqual, ax, const_float_0_[0]),
                          FloatCompare(op, ComponentOfRead(c, mask, 0), const_float_0_[0]));
  // The counter is 0 when a.x is 0 and c.x passes, through -1 + 1, and a.x + 1 otherwise. So a.x =
  // 0 with a failing c.x gives 1, and a.x = 2 gives 3 whatever c.x holds.
  return b.EmitExactBinaryOp(spv::OpFAdd, type_float_, SelectFloat(push, ConstFloat(-1.0f), ax),
                             const_float_1_[0]);
}

// Selects the axis with the largest magnitude and returns two face coordinates, twice the major
// axis and a face number from 0 to 5. For the direction (0.2, 0.1, -1) Z is major and negative, so
// the result is (-0.1, -0.2, -2, 5). Components outside needed emit no selects or merges.
SpirvShaderTranslator::Id SpirvShaderTranslator::EmitCube(const VectorOperands& operands) {
  SpirvBuilder& b = *builder_;
  const DecodedOperand* ops = operands.ops;
  const uint32_t needed = operands.needed;
  Id type = needed ? TypeFloatN(ComponentCount(needed)) : 0;
  auto read = [&](uint32_t i, uint32_t mask) { return ReadVectorOperand(operands, i, mask); };
  auto exact = [&](spv::Op op, Id t, Id x, Id y) { return b.EmitExactBinaryOp(op, t, x, y); };
  // cube: the direction arrives as .zzxy: X at position z, Y at w, Z at x.
  Id a = read(0, 0b1101);
  // The read packs positions x, z and w into indices 0, 1 and 2, so index 1 is X, 2 is Y and 0 is
  // Z.
  Id x = b.createCompositeExtract(a, type_float_, 1);
  Id y = b.createCompositeExtract(a, type_float_, 2);
  Id z = b.createCompositeExtract(a, type_float_, 0);
  bool already_absolute = ops[0].is_absolute && !ops[0].is_negated;
  Id abs_x = already_absolute ? x : ExtInst(GLSLstd450FAbs, type_float_, x);
  Id abs_y = already_absolute ? y : ExtInst(GLSLstd450FAbs, type_float_, y);
  Id abs_z = already_absolute ? z : ExtInst(GLSLstd450FAbs, type_float_, z);
  bool need_x = needed & 1, need_y = needed & 2, need_z = needed & 4, need_w = needed & 8;
  auto negate = [&](Id v) { return b.EmitExactUnaryOp(spv::OpFNegate, type_float_, v); };
  // The negations are emitted ahead of the branch, where they dominate its arms: -y serves both
  // the Z and X cases, and -z both the Y and X cases.
  Id neg_y = need_x ? negate(y) : 0;
  Id neg_x = need_y ? negate(x) : 0;
  Id neg_z = (need_x || need_y) ? negate(z) : 0;
  auto ge = [&](Id p, Id q) { return FloatCompare(spv::OpFOrdGreaterThanEqual, p, q); };
  auto lt0 = [&](Id p) { return FloatCompare(spv::OpFOrdLessThan, p, const_float_0_[0]); };
  // Greater-or-equal settles ties in favour of Z, then Y, then X. For (1, 1, 1) Z is major, and a
  // NaN magnitude makes its comparisons false and moves the choice along.
  Id z_major = b.createBinOp(spv::OpLogicalAnd, type_bool_, ge(abs_z, abs_y), ge(abs_z, abs_x));
  Id out[4] = {};
  {
    SpirvBuilder::IfElseBlock z_block(z_major, spv::SelectionControlMaskNone, b);
    Id z_y = 0, z_w = 0;
    if (need_y || need_w) {
      Id s = lt0(z);
      if (need_y) z_y = SelectFloat(s, neg_x, x);
      if (need_w) z_w = SelectFloat(s, ConstFloat(5.0f), ConstFloat(4.0f));
    }
    z_block.StartElse();
    // The inner branch lies wholly within the outer else arm. Its merged values are collected
    // while that arm is still open, so the outer merge can use them as the arm's results.
    Id inner[4] = {};
    {
      Id y_major = ge(abs_y, abs_x);
      SpirvBuilder::IfElseBlock y_block(y_major, spv::SelectionControlMaskNone, b);
      Id y_x = 0, y_w = 0;
      if (need_x || need_w) {
        Id s = lt0(y);
        if (need_x) y_x = SelectFloat(s, neg_z, z);
        if (need_w) y_w = SelectFloat(s, ConstFloat(3.0f), ConstFloat(2.0f));
      }
      y_block.StartElse();
      Id x_y = 0, x_w = 0;
      if (need_y || need_w) {
        Id s = lt0(x);
        if (need_y) x_y = SelectFloat(s, z, neg_z);
        if (need_w) x_w = SelectFloat(s, ConstFloat(1.0f), ConstFloat(0.0f));
      }
      y_block.Finish();
      if (need_x) inner[0] = y_block.MergeValue(y_x, neg_y);
      if (need_y) inner[1] = y_block.MergeValue(x, x_y);
      if (need_z) inner[2] = y_block.MergeValue(y, x);
      if (need_w) inner[3] = y_block.MergeValue(y_w, x_w);
    }
    z_block.Finish();
    // MergeValue takes the value of the first arm, then that of the else arm, and can be used once
    // Finish has opened the merge block.
    if (need_x) out[0] = z_block.MergeValue(neg_y, inner[0]);
    if (need_y) out[1] = z_block.MergeValue(z_y, inner[1]);
    if (need_z) out[2] = z_block.MergeValue(z, inner[2]);
    if (need_w) out[3] = z_block.MergeValue(z_w, inner[3]);
  }
  if (need_z) out[2] = exact(spv::OpFMul, type_float_, out[2], ConstFloat(2.0f));
  std::vector<Id> parts;
  for (uint32_t c = 0; c < 4; ++c) {
    if (needed & (1u << c)) parts.push_back(out[c]);
  }
  return parts.size() == 1 ? parts[0] : b.createCompositeConstruct(type, parts);
}

}  // namespace duv::graphics
