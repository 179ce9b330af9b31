// The SPIR-V translator: operand loading, result storing, per-instruction
// predication and the piecewise-linear gamma conversions.
#include <glslang/SPIRV/GLSL.std.450.h>

#include <bit>

#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

namespace {

// The number of set bits, in a few arithmetic steps (std::popcount is a
// library call on the baseline instruction set).
uint32_t BitCount(uint64_t v) {
  // Each two-bit field becomes the count of its own set bits: 0b11 minus 0b01 leaves 0b10. The
  // next two steps add neighbouring fields into four-bit and then byte counts, which reach at most
  // 8 and so cannot overflow.
  v -= (v >> 1) & 0x5555555555555555ull;
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  // The multiplication adds all eight byte counts into the top byte. The largest total, 64, fits
  // there, so the shift yields the whole count.
  return uint32_t((v * 0x0101010101010101ull) >> 56);
}

// Two bits per position, with position 0 in the lowest ones: 0xE4 gives components 0, 1, 2, 3 for
// positions 0 to 3.
uint32_t OperandComponent(const DecodedOperand& operand, uint32_t position) {
  return (operand.swizzle >> (2 * position)) & 3;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Operands
//-----------------------------------------------------------------------------

uint32_t SpirvShaderTranslator::PackedFloatConstantIndex(uint32_t index) const {
  // Also keeps the word index below within 0 to 3.
  if (index > 255) return 0;
  const Shader& shader = current_shader();
  // With dynamic addressing the index is only known at run time, so the constants keep their
  // original numbering and nothing may be packed.
  if (shader.uses_dynamic_float_addressing()) return index;
  // The constants the shader uses, packed in order; one it does not use
  // reads the first.
  const uint64_t* bitmap = shader.constant_usage().float_bitmap;
  if (!(bitmap[index >> 6] & (uint64_t{1} << (index & 63)))) return 0;
  uint32_t packed = 0;
  for (uint32_t word = 0; word < (index >> 6); ++word)
    packed += BitCount(bitmap[word]);
  // Counts the used constants below this one. If 2, 5 and 70 are used, index 70 is bit 6 of word
  // 1: word 0 contributes 2, the bits below bit 6 contribute 0, and the packed index is 2. For bit
  // 0 of a word the mask is 0 and only the earlier words count.
  return packed + BitCount(bitmap[index >> 6] & ((uint64_t{1} << (index & 63)) - 1));
}

// Returns the id of a signed integer index for an access chain. Absolute indices become constants,
// with float constants remapped to their packed place, while relative ones are computed at run
// time from the address register or from component 0 of the loop address.
SpirvShaderTranslator::Id SpirvShaderTranslator::OperandIndex(AddressingMode addressing,
                                                              uint32_t index,
                                                              bool is_float_constant) {
  SpirvBuilder& b = *builder_;
  const Shader& shader = current_shader();
  if (addressing == AddressingMode::kAbsolute) {
    return ConstInt(int32_t(is_float_constant ? PackedFloatConstantIndex(index) : index));
  }
  Id base;
  if (addressing == AddressingMode::kA0Relative) {
    base = b.createLoad(state_.var_address_register, spv::NoPrecision);
  } else {
    base = b.createLoad(
        b.EmitAccessChain(spv::StorageClassFunction, state_.var_loop_address, {const_int_0_}),
        spv::NoPrecision);
  }
  if (index) base = b.createBinOp(spv::OpIAdd, type_int_, base, ConstInt(int32_t(index)));
  // A relative index can point anywhere; outside its array it would read or
  // write memory that is not the shader's, so it is kept within the array.
  uint32_t count = is_float_constant ? shader.constant_usage().float_count : register_count();
  // The clamp is signed, so a negative index ends at element 0. With a count of 0 the upper bound
  // would be -1, below the lower bound, for which the clamp has no defined result, so it is left
  // out.
  if (count) {
    base = ExtInst(GLSLstd450SClamp, type_int_, base, const_int_0_, ConstInt(int32_t(count - 1)));
  }
  return base;
}

// Absolute registers below 256 go through the per-block table of pointers, which has an entry per
// register index. Other indices get a new access chain on each call.
SpirvShaderTranslator::Id SpirvShaderTranslator::RegisterPointer(AddressingMode addressing,
                                                                 uint32_t index) {
  if (addressing == AddressingMode::kAbsolute && index < 256) {
    return AbsoluteRegisterPointer(CurrentBlockValues(), index);
  }
  SpirvBuilder& b = *builder_;
  Id element = addressing == AddressingMode::kAbsolute ? ConstInt(int32_t(index))
                                                       : OperandIndex(addressing, index, false);
  if (!state_.type_pointer_register) {
    state_.type_pointer_register = b.makePointer(spv::StorageClassFunction, type_float4_);
  }
  return b.EmitAccessChainOfType(state_.type_pointer_register, state_.var_registers, element);
}

// The caller must have checked that the index is below 256, as it selects the table entry
// directly.
SpirvShaderTranslator::Id SpirvShaderTranslator::MakeAbsoluteRegisterPointer(BlockValues& values,
                                                                             uint32_t index) {
  BlockValue& pointer = values.register_pointers[index];
  SpirvBuilder& b = *builder_;
  // The index constant is made before the pointer type: ids are numbered in
  // the order they are made.
  Id element = ConstInt(int32_t(index));
  if (!state_.type_pointer_register) {
    state_.type_pointer_register = b.makePointer(spv::StorageClassFunction, type_float4_);
  }
  pointer.id = b.EmitAccessChainOfType(state_.type_pointer_register, state_.var_registers, element);
  // Tagged with the block's generation because SPIR-V lets an id be used only where its definition
  // dominates the use: a pointer made in one branch is not valid in a sibling block. Register
  // writes don't affect it, since the pointer stays the same when the contents change.
  pointer.generation = values.block_generation;
  return pointer.id;
}

// Returns the whole vec4 before any swizzle or modifier, so operands that differ only in those can
// share one load. Absolute registers and constants are remembered for the current block, and a
// source of another kind gives id 0, which SelectComponents passes on as 0.
SpirvShaderTranslator::Id SpirvShaderTranslator::LoadOperandVectorAnew(
    const DecodedOperand& operand) {
  SpirvBuilder& b = *builder_;
  bool absolute = operand.addressing == AddressingMode::kAbsolute && operand.index < 256;
  // Registers and float constants are vec4: the load's type is known.
  if (operand.source == OperandSource::kRegister) {
    if (!state_.var_registers) return const_float_0_[3];
    // Which register a relative operand reads is unknown during translation, so its value can't be
    // filed under a register index and is loaded each time.
    if (!absolute) {
      return b.createUnaryOp(spv::OpLoad, type_float4_,
                             RegisterPointer(operand.addressing, operand.index));
    }
    BlockValues& values = CurrentBlockValues();
    BlockValue& value = values.register_values[operand.index];
    // Register contents follow the value generation, not the block generation used for pointers,
    // because a write through a relative index must invalidate the values while the pointers
    // remain good.
    if (value.generation != values.value_generation) {
      value.id = b.createUnaryOp(spv::OpLoad, type_float4_,
                                 AbsoluteRegisterPointer(values, operand.index));
      value.generation = values.value_generation;
    }
    return value.id;
  }
  if (operand.source == OperandSource::kFloatConstant) {
    if (!state_.uniform_float_constants) return const_float_0_[3];
    auto load = [&] {
      Id index = absolute ? ConstInt(int32_t(PackedFloatConstantIndex(operand.index)))
                          : OperandIndex(operand.addressing, operand.index, true);
      if (!state_.type_pointer_float_constant) {
        state_.type_pointer_float_constant = b.makePointer(spv::StorageClassUniform, type_float4_);
      }
      return b.createUnaryOp(
          spv::OpLoad, type_float4_,
          b.EmitAccessChainOfType(state_.type_pointer_float_constant,
                                  state_.uniform_float_constants, const_int_0_, index));
    };
    if (!absolute) return load();
    BlockValues& values = CurrentBlockValues();
    BlockValue& value = values.float_constants[operand.index];
    // Uniform constants don't change while the shader runs, so only a change of block makes the
    // remembered id unusable. Register writes need not be considered here.
    if (value.generation != values.block_generation) {
      value.id = load();
      value.generation = values.block_generation;
    }
    return value.id;
  }
  return 0;
}

// Set bits in the mask choose operand positions, and the result holds their swizzled components
// packed in ascending order. One set bit gives a plain float, not a vector, and an empty mask or a
// zero vector id gives 0.
SpirvShaderTranslator::Id SpirvShaderTranslator::SelectComponents(Id vec4,
                                                                  const DecodedOperand& operand,
                                                                  uint32_t component_mask) {
  component_mask &= 0xF;
  if (!component_mask || !vec4) return 0;
  // x, y, z, w in order at the four positions: the operand is the vector.
  if (component_mask == 0xF && operand.swizzle == 0xE4) return vec4;
  SpirvBuilder& b = *builder_;
  uint32_t swizzle = operand.swizzle;
  if (component_mask == 0xF) {
    // The last shift has no mask, so the swizzle must fit in eight bits; otherwise the shuffle
    // would get an index beyond the vector.
    const uint32_t components[4] = {swizzle & 3, (swizzle >> 2) & 3, (swizzle >> 4) & 3,
                                    swizzle >> 6};
    return b.EmitVectorShuffle(type_float4_, vec4, vec4, components, 4);
  }
  // Clearing the lowest set bit leaves zero only when a single bit was set. SPIR-V vectors have at
  // least two components, so this case needs an extract and not a shuffle.
  if (!(component_mask & (component_mask - 1))) {
    uint32_t c = uint32_t(std::countr_zero(component_mask));
    return b.createCompositeExtract(vec4, type_float_, (swizzle >> (2 * c)) & 3);
  }
  uint32_t components[4];
  uint32_t n = 0;
  // Each pass takes the lowest remaining bit. Mask 0b1010 with swizzle 0xE4 visits positions 1 and
  // 3, giving components {1, 3} and a two-component result.
  for (uint32_t m = component_mask; m; m &= m - 1) {
    components[n++] = (swizzle >> (2 * std::countr_zero(m))) & 3;
  }
  return b.EmitVectorShuffle(TypeFloatN(n), vec4, vec4, components, n);
}

SpirvShaderTranslator::Id SpirvShaderTranslator::ApplyOperandModifiers(Id value, bool absolute,
                                                                       bool negate) {
  SpirvBuilder& b = *builder_;
  Id type = b.getTypeId(value);
  if (!type) return value;
  // The order matters: taking the absolute value first makes an operand with both modifiers -|x|.
  // Reversed, the negation would be lost.
  if (absolute) value = ExtInst(GLSLstd450FAbs, type, value);
  if (negate) value = b.EmitExactUnaryOp(spv::OpFNegate, type, value);
  return value;
}

// Yields the operand's components at positions 0 and 1 as separate floats, each with the modifiers
// applied. If both positions select the same component, the same id is returned twice and no
// second set of instructions is emitted.
std::pair<SpirvShaderTranslator::Id, SpirvShaderTranslator::Id>
SpirvShaderTranslator::ScalarOperandPair(Id vec4, const DecodedOperand& operand, bool invert_negate,
                                         bool force_absolute) {
  SpirvBuilder& b = *builder_;
  uint32_t c0 = OperandComponent(operand, 0);
  uint32_t c1 = OperandComponent(operand, 1);
  Id first = ModifyOperand(b.createCompositeExtract(vec4, type_float_, c0), operand, invert_negate,
                           force_absolute);
  if (c0 == c1) return {first, first};
  Id second = ModifyOperand(b.createCompositeExtract(vec4, type_float_, c1), operand, invert_negate,
                            force_absolute);
  return {first, second};
}

// Bit i of the result is set when both operands read the same component of the same source with
// the same modifiers at position i. Swizzles 0xE4 and 0xE0 differ only at position 1, giving
// 0b1101. Operands with different modifiers give 0 even if their values might coincide.
uint32_t SpirvShaderTranslator::EqualOperandComponents(const DecodedOperand& a,
                                                       const DecodedOperand& b) const {
  if (a.source != b.source || a.index != b.index || a.addressing != b.addressing ||
      a.is_negated != b.is_negated || a.is_absolute != b.is_absolute) {
    return 0;
  }
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if (OperandComponent(a, i) == OperandComponent(b, i)) mask |= 1u << i;
  }
  return mask;
}

//-----------------------------------------------------------------------------
// [SECTION] Results
//-----------------------------------------------------------------------------

void SpirvShaderTranslator::WriteUsedResult(const DecodedResult& result, Id value,
                                            bool allow_export_address) {
  // The steps are: find the target pointer, split the written components into constants and those
  // from the value, clamp, merge with what the target already holds, then store the whole vector
  // at once.
  uint32_t used = result.used_mask;
  SpirvBuilder& b = *builder_;

  Id target = 0;
  // Registers are vec4; other targets are looked up.
  Id pointee = type_float4_;
  uint32_t n = 4;
  // An absolute register's value, when the block already holds it.
  BlockValue* known = nullptr;
  if (result.target == ResultTarget::kRegister) {
    if (!state_.var_registers) return;
    if (result.addressing == AddressingMode::kAbsolute && result.index < 256) {
      BlockValues& values = CurrentBlockValues();
      target = AbsoluteRegisterPointer(values, result.index);
      known = &values.register_values[result.index];
      // A stale id must be cleared before the entry is marked current. AssembleResult then sees 0
      // and loads the old contents for a partial write instead of merging into an outdated value.
      if (known->generation != values.value_generation) known->id = 0;
      known->generation = values.value_generation;
    } else {
      target = RegisterPointer(result.addressing, result.index);
      // A relative write may hit any register, so none of the values remembered for the block can
      // be relied on afterwards.
      ForgetRegisterValues();
    }
  } else {
    target = ResultTargetPointer(result, allow_export_address);
    // A target that has no variable in this shader drops the write.
    if (!target) return;
    pointee = b.getContainedTypeId(b.getTypeId(target));
    n = uint32_t(b.getNumTypeComponents(pointee));
  }

  // Components written with the constants 0 and 1 (all of them without a
  // value), and those taking the value's.
  ResultWrite write;
  write.pointee = pointee;
  write.n = n;
  // Without a value every used component is a constant, which leaves the value mask empty, so the
  // code below never touches the zero value id.
  write.constant_mask = value ? result.constant_mask : used;
  write.value_mask = used & ~write.constant_mask;

  Id value_type = value ? b.getTypeId(value) : 0;
  write.value_size = value_type == type_float4_  ? 4
                     : value_type == type_float_ ? 1
                     : value                     ? uint32_t(b.getNumTypeComponents(value_type))
                                                 : 0;
  // Depth is clamped even when the instruction does not ask for it. Constant components are
  // already 0 or 1, so a result made only of them skips the clamp. NClamp turns a NaN into 0, the
  // lower bound.
  if (write.value_mask && (result.is_clamped || result.target == ResultTarget::kDepth)) {
    uint32_t value_size = write.value_size;
    value = ExtInst(GLSLstd450NClamp, TypeFloatN(value_size), value, const_float_0_[value_size - 1],
                    const_float_1_[value_size - 1]);
  }
  write.value = value;
  MapResultComponents(result, write.value_size, write.mapped);
  Id assembled = AssembleResult(result, write, target, known ? known->id : 0);
  if (result.target == ResultTarget::kPointSize && (used & 1) && state_.uniform_system_constants) {
    assembled = ClampPointSize(assembled, pointee);
  }
  b.createStore(assembled, target);
  // The block now knows the register's full contents, so a later read or partial write in it can
  // use this id without a load.
  if (known) known->id = assembled;
}

// Returns 0 when the target doesn't exist or its index is out of range. For exported data, and for
// colors with interlocked emulation, it also emits code that marks the target as written, so call
// it only when a store will follow.
SpirvShaderTranslator::Id SpirvShaderTranslator::ResultTargetPointer(const DecodedResult& result,
                                                                     bool allow_export_address) {
  SpirvBuilder& b = *builder_;
  Id target = 0;
  switch (result.target) {
    case ResultTarget::kInterpolator:
      if (result.index < 16) target = state_.output_interpolators[result.index];
      break;
    case ResultTarget::kPosition:
      if (state_.output_per_vertex) {
        target =
            b.EmitAccessChain(spv::StorageClassOutput, state_.output_per_vertex, {const_int_0_});
      }
      break;
    case ResultTarget::kPointSize:
      target = state_.var_point_size_edge_flag_kill_vertex;
      break;
    case ResultTarget::kExportAddress:
      if (allow_export_address && current_shader().memexport_data_written()) {
        target = state_.var_memexport_address;
      }
      break;
    case ResultTarget::kExportData:
      if (result.index < 5 && state_.var_memexport_data[result.index]) {
        target = state_.var_memexport_data[result.index];
        // The mask lives in a shader variable, so the bit is set only if execution reaches this
        // write, for example inside a predicated block. Index 2 sets the value 4 and keeps the
        // bits of earlier writes.
        Id written = b.createLoad(state_.var_memexport_data_written, spv::NoPrecision);
        b.createStore(
            b.createBinOp(spv::OpBitwiseOr, type_uint_, written, ConstUint(1u << result.index)),
            state_.var_memexport_data_written);
      }
      break;
    case ResultTarget::kColor:
      if (result.index < 4) {
        // With interlocked emulation colors collect in variables, along with a run-time mask of
        // those written. Otherwise they go straight to the fragment outputs and no mask is kept.
        if (interlocked_render_target_emulation) {
          target = state_.var_fragment_data[result.index];
          if (target && state_.var_fsi_color_written) {
            Id written = b.createLoad(state_.var_fsi_color_written, spv::NoPrecision);
            b.createStore(
                b.createBinOp(spv::OpBitwiseOr, type_uint_, written, ConstUint(1u << result.index)),
                state_.var_fsi_color_written);
          }
        } else {
          target = state_.output_fragment_data[result.index];
        }
      }
      break;
    case ResultTarget::kDepth:
      target = interlocked_render_target_emulation ? state_.var_fragment_depth
                                                   : state_.output_frag_depth;
      break;
    default:
      break;
  }
  return target;
}

// For a value of size 0 or 1 the map is left as it was; AssembleResult reads it only for values of
// two or more components.
[[gnu::always_inline]] inline void SpirvShaderTranslator::MapResultComponents(
    const DecodedResult& result, uint32_t value_size, uint32_t (&mapped)[4]) {
  // The value holds the read source components in ascending order, so a
  // component takes the value's component of its source's rank among them;
  // a scalar value is every component's source, and one of four components
  // holds each source component in its own place.
  if (value_size == 4) {
    const uint32_t* selectors = result.components;
    mapped[0] = selectors[0] & 3;
    mapped[1] = selectors[1] & 3;
    mapped[2] = selectors[2] & 3;
    mapped[3] = selectors[3] & 3;
  } else if (value_size >= 2) {
    // Ranks take two bits per component. If a two-component value holds x and w and the result is
    // x, w, x, w, the ranks are 0x44 and the map is {0, 1, 0, 1}. The limit to the last component
    // keeps shuffle indices inside the value.
    uint32_t ranks = result.source_ranks;
    uint32_t last = value_size - 1;
    mapped[0] = std::min(ranks & 3, last);
    mapped[1] = std::min((ranks >> 2) & 3, last);
    mapped[2] = std::min((ranks >> 4) & 3, last);
    mapped[3] = std::min(ranks >> 6, last);
  }
}

// Builds the complete contents to store. A partial write starts from the target's present
// contents, a full write with constants combines them with the value, and a full write without
// constants needs only the value, so neither of the latter two loads the target.
[[gnu::always_inline]] inline SpirvShaderTranslator::Id SpirvShaderTranslator::AssembleResult(
    const DecodedResult& result, const ResultWrite& write, Id target, Id known_value) {
  SpirvBuilder& b = *builder_;
  const uint32_t used = result.used_mask, one_mask = result.one_mask;
  const uint32_t constant_mask = write.constant_mask, value_mask = write.value_mask;
  const uint32_t n = write.n, value_size = write.value_size;
  const Id pointee = write.pointee, value = write.value;
  const uint32_t* mapped = write.mapped;
  uint32_t all = (1u << n) - 1;
  uint32_t components[4];
  Id assembled = 0;
  if ((used & all) != all) {
    assembled = known_value ? known_value : b.createUnaryOp(spv::OpLoad, pointee, target);
    if (constant_mask) {
      for (uint32_t i = 0; i < n; ++i) {
        // Indices below n keep the old component, while n and n + 1 pick 0 and 1 from the second
        // vector. For n = 4, writing the constant 1 to w alone gives {0, 1, 2, 5}.
        components[i] = !(constant_mask & (1u << i)) ? i : (one_mask & (1u << i)) ? n + 1 : n;
      }
      assembled = b.EmitVectorShuffle(pointee, assembled, const_float2_0_1_, components, n);
    }
    if (value_mask) {
      if (value_size >= 2 && n == 4) {
        // A register's or a vec4 output's: four components known here.
        auto pick = [&](uint32_t i) { return (value_mask >> i) & 1 ? 4 + mapped[i] : i; };
        const uint32_t picked[4] = {pick(0), pick(1), pick(2), pick(3)};
        assembled = b.EmitVectorShuffle(pointee, assembled, value, picked, 4);
      } else if (value_size >= 2) {
        for (uint32_t i = 0; i < n; ++i)
          components[i] = (value_mask & (1u << i)) ? n + mapped[i] : i;
        assembled = b.EmitVectorShuffle(pointee, assembled, value, components, n);
      } else {
        for (uint32_t m = value_mask; m; m &= m - 1) {
          assembled =
              b.createCompositeInsert(value, assembled, pointee, uint32_t(std::countr_zero(m)));
        }
      }
    }
  } else if (constant_mask) {
    Id constants[4];
    for (uint32_t i = 0; i < n; ++i)
      constants[i] = (one_mask & (1u << i)) ? const_float_1_[0] : const_float_0_[0];
    if (value_mask && value_size >= 2) {
      for (uint32_t i = 0; i < n; ++i) {
        // Here the value is the first vector, so the constants start at its size and not at n:
        // with a three-component value, index 3 is 0 and index 4 is 1.
        components[i] = !(constant_mask & (1u << i)) ? mapped[i]
                        : (one_mask & (1u << i))     ? value_size + 1
                                                     : value_size;
      }
      assembled = b.EmitVectorShuffle(pointee, value, const_float2_0_1_, components, n);
    } else if (value_mask) {
      for (uint32_t i = 0; i < n; ++i) {
        if (value_mask & (1u << i)) constants[i] = value;
      }
      assembled = b.createCompositeConstruct(pointee, std::vector<Id>(constants, constants + n));
    } else if (n == 1) {
      assembled = constants[0];
    } else {
      // The components are all constants, so the vector is made as a module constant and needs no
      // instruction in the function body.
      assembled = b.makeCompositeConstant(pointee, std::vector<Id>(constants, constants + n));
    }
  } else if (n == 1) {
    assembled = value_size == 1 ? value : b.createCompositeExtract(value, type_float_, mapped[0]);
  } else if (value_size == 1) {
    assembled = b.smearScalar(spv::NoPrecision, value, pointee);
  } else {
    // A shuffle that would return the value unchanged is skipped. The sizes must match too, since
    // a longer value has the wrong type for the target even when its leading components are in
    // order.
    bool identity = value_size == n;
    for (uint32_t i = 0; i < n; ++i)
      identity &= mapped[i] == i;
    assembled = identity ? value : b.EmitVectorShuffle(pointee, value, value, mapped, n);
  }
  return assembled;
}

SpirvShaderTranslator::Id SpirvShaderTranslator::ClampPointSize(Id assembled, Id pointee) {
  SpirvBuilder& b = *builder_;
  // Signed bit patterns: a negative size ends at the minimum and a
  // positive NaN at the maximum.
  Id x = b.createUnaryOp(spv::OpBitcast, type_int_,
                         b.createCompositeExtract(assembled, type_float_, 0));
  // Comparing as integers works because the bit patterns of non-negative floats rise with their
  // values: 1.0 is 0x3F800000 and 2.0 is 0x40000000. A set sign bit makes the integer negative,
  // below such bounds.
  Id min = b.createUnaryOp(spv::OpBitcast, type_int_,
                           LoadSystemConstant(kSystemConstantPointVertexDiameterMin, type_float_));
  Id max = b.createUnaryOp(spv::OpBitcast, type_int_,
                           LoadSystemConstant(kSystemConstantPointVertexDiameterMax, type_float_));
  x = ExtInst(GLSLstd450SMin, type_int_, ExtInst(GLSLstd450SMax, type_int_, x, min), max);
  // Only component 0 is replaced; the others keep what AssembleResult put there.
  return b.createCompositeInsert(b.createUnaryOp(spv::OpBitcast, type_float_, x), assembled,
                                 pointee, 0);
}

//-----------------------------------------------------------------------------
// [SECTION] Predication and helpers
//-----------------------------------------------------------------------------

void SpirvShaderTranslator::ChangePredication(bool is_predicated, bool predicate_condition) {
  // Consecutive instructions with the same condition share one branch, called a run here, and a
  // non-null exit block means one is open. An unpredicated instruction must close it, or it would
  // be skipped along with the run.
  if (!is_predicated) {
    EndPredicatedRun();
    return;
  }
  if (state_.predicated_run_exit) {
    if (state_.predicated_run_value == predicate_condition) return;
    EndPredicatedRun();
  }
  // The enclosing exec already branches on the same predicate value, and the predicate has not
  // changed since, so another test would have the same outcome.
  if (!state_.predicate_changed && state_.exec_if_exit && state_.exec_if_bool_index == -1 &&
      state_.exec_if_value == predicate_condition) {
    return;
  }
  state_.predicated_run_value = predicate_condition;
  // The load and branch below need an open block to go into; nothing may follow a terminator in a
  // SPIR-V block.
  StartBlockIfTerminated();
  SpirvBuilder& b = *builder_;
  Id predicate = b.createLoad(state_.var_predicate, spv::NoPrecision);
  spv::Block* block = b.MakeBlock();
  state_.predicated_run_exit = b.MakeBlock();
  // SPIR-V requires the merge instruction directly before the conditional branch, so the predicate
  // is loaded ahead of it.
  b.EmitSelectionMerge(*state_.predicated_run_exit, spv::SelectionControlMaskNone);
  if (predicate_condition) {
    b.EmitConditionalBranch(predicate, *block, *state_.predicated_run_exit);
  } else {
    // For a false condition the two destinations are swapped, which avoids emitting a negation.
    b.EmitConditionalBranch(predicate, *state_.predicated_run_exit, *block);
  }
  state_.main_function->addBlock(block);
  b.setBuildPoint(block);
}

uint32_t SpirvShaderTranslator::ParamGenSlot() const {
  PixelModification m = pixel_modification();
  if (!m.generated_values_enabled()) return 0xFFFFFFFF;
  // A register outside the shader's register array counts as no slot, so callers need to test only
  // for 0xFFFFFFFF.
  return m.generated_values_register() < register_count() ? m.generated_values_register()
                                                          : 0xFFFFFFFF;
}

// Maps four linear segments, starting at 0, 64, 96 and 192 in steps of 1/255, to a 0 to 1023 scale
// and then to 0 to 1. The segment is chosen per component with selects, without branches.
SpirvShaderTranslator::Id SpirvShaderTranslator::PwlGammaDecode(Id value, bool is_clamped) {
  SpirvBuilder& b = *builder_;
  Id type = b.getTypeId(value);
  uint32_t n = uint32_t(b.getNumComponents(value));
  Id bool_type = TypeBoolN(n);
  auto k = [&](float f) { return ConstFloatN(f, n); };
  if (!is_clamped) value = ExtInst(GLSLstd450NClamp, type, value, k(0.0f), k(1.0f));
  auto ge = [&](float f) {
    return b.createBinOp(spv::OpFOrdGreaterThanEqual, bool_type, value, k(f));
  };
  Id upper = ge(96.0f / 255.0f);
  Id top = ge(192.0f / 255.0f);
  Id middle = ge(64.0f / 255.0f);
  // The nested selects rely on the order of the thresholds: the top test matters only at or above
  // the upper one, and the middle test only below it.
  auto select = [&](Id condition, Id a, Id c) {
    return b.createTriOp(spv::OpSelect, type, condition, a, c);
  };
  Id scale = select(upper, select(top, k(1.0f / 128.0f), k(1.0f / 256.0f)),
                    select(middle, k(1.0f / 512.0f), k(1.0f / 1024.0f)));
  Id offset =
      select(upper, select(top, k(-1024.0f), k(-256.0f)), select(middle, k(-64.0f), k(0.0f)));
  // 261120 is 255 * 1024, so multiplying by the scale gives 1, 2, 4 or 8 steps of the result per
  // input step. OpVectorTimesScalar accepts only vectors, hence the separate scalar form.
  Id t = n == 1 ? b.EmitExactBinaryOp(spv::OpFMul, type, value, ConstFloat(261120.0f))
                : b.EmitExactBinaryOp(spv::OpVectorTimesScalar, type, value, ConstFloat(261120.0f));
  t = b.EmitExactBinaryOp(spv::OpFMul, type, t, scale);
  t = b.EmitExactBinaryOp(spv::OpFAdd, type, t, offset);
  // The truncated term lets the top segment reach full range. Input 1.0 gives 261120 / 128 - 1024
  // = 1016; trunc(1016 / 128) adds 7, making 1023, and the final factor, about 1/1023, returns
  // 1.0. Input 64/255 gives 128 - 64 = 64 and adds nothing.
  Id truncated = ExtInst(GLSLstd450Trunc, type, b.EmitExactBinaryOp(spv::OpFMul, type, t, scale));
  Id sum = b.EmitExactBinaryOp(spv::OpFAdd, type, t, truncated);
  return b.EmitExactBinaryOp(spv::OpFMul, type, sum, k(0.0009775171f));
}

// Goes the other way, with the segments starting at 0, 64, 128 and 512 in steps of 1/1023, and
// returns a value in steps of 1/255.
SpirvShaderTranslator::Id SpirvShaderTranslator::PwlGammaEncode(Id value, bool is_clamped) {
  SpirvBuilder& b = *builder_;
  Id type = b.getTypeId(value);
  uint32_t n = uint32_t(b.getNumComponents(value));
  Id bool_type = TypeBoolN(n);
  auto k = [&](float f) { return ConstFloatN(f, n); };
  if (!is_clamped) value = ExtInst(GLSLstd450NClamp, type, value, k(0.0f), k(1.0f));
  auto ge = [&](float f) {
    return b.createBinOp(spv::OpFOrdGreaterThanEqual, bool_type, value, k(f));
  };
  Id upper = ge(128.0f / 1023.0f);
  Id top = ge(512.0f / 1023.0f);
  Id middle = ge(64.0f / 1023.0f);
  auto select = [&](Id condition, Id a, Id c) {
    return b.createTriOp(spv::OpSelect, type, condition, a, c);
  };
  Id scale =
      select(upper, select(top, k(127.875f), k(255.75f)), select(middle, k(511.5f), k(1023.0f)));
  Id offset = select(upper, select(top, k(128.0f / 255.0f), k(64.0f / 255.0f)),
                     select(middle, k(32.0f / 255.0f), k(0.0f)));
  // Truncation happens before the offset is added, so it drops only the fraction within the
  // segment. Input 1.0 gives trunc(127.875) = 127, and 127/255 + 128/255 is 1.0. Input 512/1023
  // gives 64/255 + 128/255 = 192/255, the start of the top segment in PwlGammaDecode.
  Id truncated =
      ExtInst(GLSLstd450Trunc, type, b.EmitExactBinaryOp(spv::OpFMul, type, value, scale));
  Id scaled = b.EmitExactBinaryOp(spv::OpFMul, type, truncated, k(0.003921569f));
  return b.EmitExactBinaryOp(spv::OpFAdd, type, scaled, offset);
}

}  // namespace duv::graphics
