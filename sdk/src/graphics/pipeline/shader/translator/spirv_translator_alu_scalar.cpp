// The SPIR-V translator: the scalar half of ALU instructions, with the
// address-register loads, the predicate operations and the scalar kills.
#include <glslang/SPIRV/GLSL.std.450.h>

#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

namespace {

// Emits the scalar half of an ALU instruction and returns its value as one float id.
// LoadScalarOperands reduces the operands to two scalars, a and c, and the opcode then selects a
// short expression or one of the methods for muls_prev2, predicates and kills. The previous scalar
// is read here but stored by EmitAluInstruction after both halves, so an operation using it sees
// an earlier instruction's value. An id of 0 tells that caller no new value was made.
constexpr uint32_t kFltMaxBits = 0x7F7FFFFF;
constexpr uint32_t kNegativeFltMaxBits = 0xFF7FFFFF;
constexpr uint32_t kInfinityBits = 0x7F800000;
constexpr uint32_t kNegativeInfinityBits = 0xFF800000;

// The values are compared directly with the instruction's opcode field, so position is meaning:
// kOpcode41 holds slot 41 open, and without it the entries from kMulsc0 on would shift down by
// one.
enum ScalarOpcode : uint32_t {
  kAdds = 0,
  kAddsPrev,
  kMuls,
  kMulsPrev,
  kMulsPrev2,
  kMaxs,
  kMins,
  kSeqs,
  kSgts,
  kSges,
  kSnes,
  kFrcs,
  kTruncs,
  kFloors,
  kExp,
  kLogc,
  kLog,
  kRcpc,
  kRcpf,
  kRcp,
  kRsqc,
  kRsqf,
  kRsq,
  kMaxAs,
  kMaxAsf,
  kSubs,
  kSubsPrev,
  kSetpEq,
  kSetpNe,
  kSetpGt,
  kSetpGe,
  kSetpInv,
  kSetpPop,
  kSetpClr,
  kSetpRstr,
  kKillsEq,
  kKillsGt,
  kKillsGe,
  kKillsNe,
  kKillsOne,
  kSqrt,
  kOpcode41,
  kMulsc0,
  kMulsc1,
  kAddsc0,
  kAddsc1,
  kSubsc0,
  kSubsc1,
  kSin,
  kCos,
  kRetainPrev,
};

}  // namespace

SpirvShaderTranslator::Id SpirvShaderTranslator::EmitScalarOperation(
    const DecodedAluInstruction& instruction, uint8_t memexport_mask, bool& predicate_written) {
  SpirvBuilder& b = *builder_;
  uint32_t opcode = instruction.scalar_opcode;
  // Returning 0 makes EmitAluInstruction keep the stored previous scalar, and load it if a
  // register is to receive it.
  if (opcode == kRetainPrev) return 0;
  if (opcode == kOpcode41 || opcode > kRetainPrev) {
    EmitTranslationError("Unknown ALU scalar operation", true);
    return 0;
  }
  StartBlockIfTerminated();
  const DecodedOperand* ops = instruction.scalar_operands;

  const ScalarOperands operands = LoadScalarOperands(instruction);
  const Id a = operands.a, c = operands.c;
  const bool same_component = operands.same_component;
  // A lambda, so the load is emitted only for the opcodes that use the previous scalar.
  auto prev = [&]() { return b.createLoad(state_.var_previous_scalar, spv::NoPrecision); };
  auto exact = [&](spv::Op op, Id x, Id y) { return b.EmitExactBinaryOp(op, type_float_, x, y); };
  auto zero = const_float_0_[0];
  auto one = const_float_1_[0];
  auto select = [&](Id condition, Id x, Id y) { return SelectFloat(condition, x, y); };
  // Replaces an infinity by the largest finite number of the same sign, so the reciprocal of zero
  // becomes about 3.4e38. Other values, NaN included, pass through.
  auto clamp_infinities = [&](Id v) {
    v = select(FloatEqualsBits(v, kNegativeInfinityBits), ConstFloatBits(kNegativeFltMaxBits), v);
    return select(FloatEqualsBits(v, kInfinityBits), ConstFloatBits(kFltMaxBits), v);
  };
  // Replaces an infinity by the zero of the same sign. The negative case is selected as the
  // integer 0x80000000 and cast back, which keeps the sign bit in the result.
  auto flush_infinities = [&](Id v) {
    v = select(FloatEqualsBits(v, kInfinityBits), zero, v);
    Id bits = b.createTriOp(spv::OpSelect, type_uint_, FloatEqualsBits(v, kNegativeInfinityBits),
                            ConstUint(0x80000000), b.createUnaryOp(spv::OpBitcast, type_uint_, v));
    return b.createUnaryOp(spv::OpBitcast, type_float_, bits);
  };
  // Floors, then limits to -256 through 255 before converting, because OpConvertFToS is undefined
  // outside the integer's range. Rounding to nearest is left to the caller, which adds 0.5 first.
  auto address_register = [&](Id value) {
    Id clamped =
        ExtInst(GLSLstd450NClamp, type_float_, ExtInst(GLSLstd450Floor, type_float_, value),
                ConstFloat(-256.0f), ConstFloat(255.0f));
    b.createStore(b.createUnaryOp(spv::OpConvertFToS, type_int_, clamped),
                  state_.var_address_register);
  };
  auto max_value = [&]() { return same_component ? a : AluOperation(AluFunction::kMax, a, c); };

  switch (opcode) {
    case kAdds:
      return exact(spv::OpFAdd, a, c);
    case kAddsPrev:
      return exact(spv::OpFAdd, a, prev());
    case kMuls:
    // The constant variants need no code of their own: where a and c come from was settled when
    // the operands were loaded.
    case kMulsc0:
    case kMulsc1:
      return AluOperation(AluFunction::kMul, a, c);
    case kMulsPrev:
      return AluOperation(AluFunction::kMul, a, prev());
    case kMulsPrev2:
      return EmitMulsPrev2(ops[0], a, c);
    case kMaxs:
      return max_value();
    case kMins:
      return same_component ? a : AluOperation(AluFunction::kMin, a, c);
    case kSeqs:
    case kSgts:
    case kSges:
    case kSnes:
      // The scalar comparisons are against zero, not c. The offset from kSeqs is carried over to
      // kSeq, so kSges, 9 - 7 = 2, becomes kSge; both enums need the same order.
      return AluOperation(AluFunction(uint32_t(AluFunction::kSeq) + opcode - kSeqs), a, zero);
    case kFrcs:
      return ExtInst(GLSLstd450Fract, type_float_, a);
    case kTruncs:
      return ExtInst(GLSLstd450Trunc, type_float_, a);
    case kFloors:
      return ExtInst(GLSLstd450Floor, type_float_, a);
    case kExp:
      return ExtInst(GLSLstd450Exp2, type_float_, a);
    case kLogc: {
      // Only negative infinity is replaced here, unlike clamp_infinities; a positive infinity is
      // returned as it is.
      Id v = ExtInst(GLSLstd450Log2, type_float_, a);
      return select(FloatEqualsBits(v, kNegativeInfinityBits), ConstFloatBits(kNegativeFltMaxBits),
                    v);
    }
    case kLog:
      return ExtInst(GLSLstd450Log2, type_float_, a);
    case kRcpc:
      return clamp_infinities(b.EmitExactBinaryOp(spv::OpFDiv, type_float_, one, a));
    case kRcpf:
      return flush_infinities(b.EmitExactBinaryOp(spv::OpFDiv, type_float_, one, a));
    case kRcp:
      return b.EmitExactBinaryOp(spv::OpFDiv, type_float_, one, a);
    case kRsqc:
      return clamp_infinities(ExtInst(GLSLstd450InverseSqrt, type_float_, a));
    case kRsqf:
      return flush_infinities(ExtInst(GLSLstd450InverseSqrt, type_float_, a));
    case kRsq:
      return ExtInst(GLSLstd450InverseSqrt, type_float_, a);
    case kMaxAs:
      // This opcode rounds to nearest while kMaxAsf rounds down: for a = 2.7 the address is
      // floor(3.2) = 3 here and 2 there. The returned maximum uses the unrounded a in both.
      address_register(exact(spv::OpFAdd, a, ConstFloat(0.5f)));
      return max_value();
    case kMaxAsf:
      address_register(a);
      return max_value();
    case kSubs:
      return exact(spv::OpFSub, a, c);
    case kSubsPrev:
      return exact(spv::OpFSub, a, prev());
    case kSetpEq:
    case kSetpNe:
    case kSetpGt:
    case kSetpGe:
    case kSetpInv:
    case kSetpPop:
    case kSetpClr:
    case kSetpRstr:
      // Makes EmitAluInstruction end the predicated run after this instruction. The flag is raised
      // for the whole group, since each setp stores a predicate.
      predicate_written = true;
      return EmitScalarSetp(opcode, a);
    case kKillsEq:
    case kKillsGt:
    case kKillsGe:
    case kKillsNe:
    case kKillsOne:
      return EmitScalarKill(opcode, a, memexport_mask);
    case kSqrt:
      return ExtInst(GLSLstd450Sqrt, type_float_, a);
    case kAddsc0:
    case kAddsc1:
      return exact(spv::OpFAdd, a, c);
    case kSubsc0:
    case kSubsc1:
      return exact(spv::OpFSub, a, c);
    case kSin:
      return ExtInst(GLSLstd450Sin, type_float_, a);
    case kCos:
      return ExtInst(GLSLstd450Cos, type_float_, a);
    default:
      return 0;
  }
}

// An operand count other than 1 or 2 leaves the defaults of ScalarOperands in place. When
// same_component is set, the caller returns a for min and max without a comparison.
SpirvShaderTranslator::ScalarOperands SpirvShaderTranslator::LoadScalarOperands(
    const DecodedAluInstruction& instruction) {
  const DecodedOperand* ops = instruction.scalar_operands;
  // a and b are components 0 and 1 of the one operand, or component 0 of
  // each of the two.
  ScalarOperands operands;
  if (instruction.scalar_operand_count == 1) {
    Id vec = LoadOperandVector(ops[0]);
    auto [first, second] = ScalarOperandPair(vec, ops[0]);
    operands.a = first;
    operands.c = second;
    // Here sameness is judged by the ids: equal ids are one SPIR-V value. With two operands,
    // loaded separately, their descriptions are compared instead, and bit 0 stands for the single
    // component read.
    operands.same_component = first == second;
  } else if (instruction.scalar_operand_count == 2) {
    Id vec0 = LoadOperandVector(ops[0]);
    Id vec1 = LoadOperandVector(ops[1]);
    operands.a = OperandComponents(vec0, ops[0], 1);
    operands.c = OperandComponents(vec1, ops[1], 1);
    operands.same_component = (EqualOperandComponents(ops[0], ops[1]) & 1) != 0;
  }
  return operands;
}

// Returns a times the previous scalar if that scalar and c are finite, the scalar is not -FLT_MAX,
// and c is above zero; otherwise -FLT_MAX. With a = 3, previous scalar 2 and c = 1 the result is
// 6; with c = 0 it is -FLT_MAX.
SpirvShaderTranslator::Id SpirvShaderTranslator::EmitMulsPrev2(const DecodedOperand& operand, Id a,
                                                               Id c) {
  SpirvBuilder& b = *builder_;
  auto prev = [&]() { return b.createLoad(state_.var_previous_scalar, spv::NoPrecision); };
  auto fabs = [&](Id x) { return ExtInst(GLSLstd450FAbs, type_float_, x); };
  auto compare = [&](spv::Op op, Id x, Id y) { return FloatCompare(op, x, y); };
  auto zero = const_float_0_[0];
  Id p = prev();
  Id negative_fltmax = ConstFloatBits(kNegativeFltMaxBits);
  Id neg_abs_p = b.EmitExactUnaryOp(spv::OpFNegate, type_float_, fabs(p));
  Id neg_abs_b;
  // c already carries the operand's modifiers. With both absolute and negated it is -|v| itself,
  // and with absolute alone a negation is enough, so the extra instructions are left out.
  if (operand.is_absolute && operand.is_negated) {
    neg_abs_b = c;
  } else if (operand.is_absolute) {
    neg_abs_b = b.EmitExactUnaryOp(spv::OpFNegate, type_float_, c);
  } else {
    neg_abs_b = b.EmitExactUnaryOp(spv::OpFNegate, type_float_, fabs(c));
  }
  // This test is needed beside the next one, because -|p| >= -FLT_MAX also holds for p = -FLT_MAX.
  // A NaN passes here but fails the next, ordered comparison, which rejects infinities too.
  Id ok = compare(spv::OpFUnordNotEqual, p, negative_fltmax);
  ok = b.createBinOp(spv::OpLogicalAnd, type_bool_, ok,
                     compare(spv::OpFOrdGreaterThanEqual, neg_abs_p, negative_fltmax));
  ok = b.createBinOp(spv::OpLogicalAnd, type_bool_, ok,
                     compare(spv::OpFOrdGreaterThanEqual, neg_abs_b, negative_fltmax));
  ok = b.createBinOp(spv::OpLogicalAnd, type_bool_, ok, compare(spv::OpFOrdGreaterThan, c, zero));
  SpirvBuilder::IfElseBlock if_block(ok, spv::SelectionControlMaskNone, b);
  Id product = AluOperation(AluFunction::kMul, a, p);
  if_block.Finish();
  return if_block.MergeValue(product, negative_fltmax);
}

// Stores the predicate and returns a counter that is 0 whenever the predicate is true.
SpirvShaderTranslator::Id SpirvShaderTranslator::EmitScalarSetp(uint32_t opcode, Id a) {
  SpirvBuilder& b = *builder_;
  auto exact = [&](spv::Op op, Id x, Id y) { return b.EmitExactBinaryOp(op, type_float_, x, y); };
  auto zero = const_float_0_[0];
  auto one = const_float_1_[0];
  auto select = [&](Id condition, Id x, Id y) { return SelectFloat(condition, x, y); };
  auto compare = [&](spv::Op op, Id x, Id y) { return FloatCompare(op, x, y); };
  auto set_predicate = [&](Id predicate) {
    b.createStore(predicate, state_.var_predicate);
    return predicate;
  };
  switch (opcode) {
    case kSetpEq:
    case kSetpNe:
    case kSetpGt:
    case kSetpGe: {
      spv::Op op = opcode == kSetpEq   ? spv::OpFOrdEqual
                   : opcode == kSetpNe ? spv::OpFUnordNotEqual
                   : opcode == kSetpGt ? spv::OpFOrdGreaterThan
                                       : spv::OpFOrdGreaterThanEqual;
      Id predicate = set_predicate(compare(op, a, zero));
      return select(predicate, zero, one);
    }
    case kSetpInv: {
      Id predicate = set_predicate(compare(spv::OpFOrdEqual, a, one));
      // An a of 1 becomes 0 with a true predicate and an a of 0 becomes 1 with a false one. Any
      // other counter is kept and leaves the predicate false.
      return select(predicate, zero, select(compare(spv::OpFOrdEqual, a, zero), one, a));
    }
    case kSetpPop: {
      // Undoes one level of the count: a = 3 gives 2 and a false predicate, a = 1 gives 0 and a
      // true one. Results below zero are returned as 0.
      Id t = exact(spv::OpFSub, a, one);
      Id predicate = set_predicate(compare(spv::OpFOrdLessThanEqual, t, zero));
      return select(predicate, zero, t);
    }
    case kSetpClr:
      set_predicate(b.makeBoolConstant(false));
      // FLT_MAX acts as a counter that does not run down: subtracting 1 in kSetpPop rounds back to
      // FLT_MAX, and kSetpRstr finds it nonzero, so the predicate stays false.
      return ConstFloatBits(kFltMaxBits);
    case kSetpRstr: {
      Id predicate = set_predicate(compare(spv::OpFOrdEqual, a, zero));
      return select(predicate, zero, a);
    }
    default:
      return 0;
  }
}

// Tests a against zero, or against one for kKillsOne, which takes the default case. A NaN kills
// under kKillsNe and under no other opcode. The zero returned also becomes the new previous
// scalar, whether or not the pixel was killed.
SpirvShaderTranslator::Id SpirvShaderTranslator::EmitScalarKill(uint32_t opcode, Id a,
                                                                uint8_t memexport_mask) {
  auto zero = const_float_0_[0];
  auto one = const_float_1_[0];
  auto compare = [&](spv::Op op, Id x, Id y) { return FloatCompare(op, x, y); };
  Id condition;
  switch (opcode) {
    case kKillsEq:
      condition = compare(spv::OpFOrdEqual, a, zero);
      break;
    case kKillsGt:
      condition = compare(spv::OpFOrdGreaterThan, a, zero);
      break;
    case kKillsGe:
      condition = compare(spv::OpFOrdGreaterThanEqual, a, zero);
      break;
    case kKillsNe:
      condition = compare(spv::OpFUnordNotEqual, a, zero);
      break;
    default:
      condition = compare(spv::OpFOrdEqual, a, one);
      break;
  }
  KillIf(condition, memexport_mask);
  return zero;
}

}  // namespace duv::graphics
