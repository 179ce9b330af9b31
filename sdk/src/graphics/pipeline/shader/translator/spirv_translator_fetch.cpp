// The SPIR-V translator: vertex fetch.
#include <glslang/SPIRV/GLSL.std.450.h>

#include <array>
#include <bit>
#include <vector>

#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

//-----------------------------------------------------------------------------
// [SECTION] Vertex formats
//-----------------------------------------------------------------------------

SpirvShaderTranslator::VertexFormatLayout SpirvShaderTranslator::VertexFormat(
    uint32_t data_format) {
  using K = VertexFormatKind;
  // A layout gives, for component i, the word that holds it, its bit offset there and its width.
  // The half, integer and float kinds leave offset and width out, since their conversions don't
  // read them. Components count up from the low bits: k_10_11_11 has an 11-bit x at bit 0, y at
  // bit 11 and a 10-bit z at bit 22.
  switch (data_format) {
    case 6:  // k_8_8_8_8
      return {K::kPacked, 4, {0, 0, 0, 0}, {0, 8, 16, 24}, {8, 8, 8, 8}};
    case 7:  // k_2_10_10_10
      return {K::kPacked, 4, {0, 0, 0, 0}, {0, 10, 20, 30}, {10, 10, 10, 2}};
    case 16:  // k_10_11_11
      return {K::kPacked, 3, {0, 0, 0, 0}, {0, 11, 22, 0}, {11, 11, 10, 0}};
    case 17:  // k_11_11_10
      return {K::kPacked, 3, {0, 0, 0, 0}, {0, 10, 21, 0}, {10, 11, 11, 0}};
    case 25:  // k_16_16
      return {K::kPacked, 2, {0, 0, 0, 0}, {0, 16, 0, 0}, {16, 16, 0, 0}};
    case 26:  // k_16_16_16_16
      // z and w sit in the second word, so a fetch that uses z alone loads word 1 and skips word
      // 0.
      return {K::kPacked, 4, {0, 0, 1, 1}, {0, 16, 0, 16}, {16, 16, 16, 16}};
    case 31:  // k_16_16_FLOAT
      return {K::kHalf, 2, {0, 0, 0, 0}};
    case 32:  // k_16_16_16_16_FLOAT
      return {K::kHalf, 4, {0, 0, 1, 1}};
    case 33:  // k_32
      return {K::kInt32, 1, {0, 1, 2, 3}};
    case 34:  // k_32_32
      return {K::kInt32, 2, {0, 1, 2, 3}};
    case 35:  // k_32_32_32_32
      return {K::kInt32, 4, {0, 1, 2, 3}};
    case 36:  // k_32_FLOAT
      return {K::kFloat32, 1, {0, 1, 2, 3}};
    case 37:  // k_32_32_FLOAT
      return {K::kFloat32, 2, {0, 1, 2, 3}};
    case 57:  // k_32_32_32_FLOAT
      return {K::kFloat32, 3, {0, 1, 2, 3}};
    case 38:  // k_32_32_32_32_FLOAT
      return {K::kFloat32, 4, {0, 1, 2, 3}};
    default:
      return {};
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Vertex fetch
//-----------------------------------------------------------------------------

SpirvShaderTranslator::Id SpirvShaderTranslator::LoadFetchConstantWord(uint32_t word) {
  // The constants are uniform: a word loaded earlier in the block holds.
  BlockValues& values = CurrentBlockValues();
  BlockValue& value = values.fetch_constant_words[word];
  // A cached id counts while its generation matches the block's. Elsewhere the earlier load might
  // not dominate the new use, which SPIR-V forbids, so the word is loaded again.
  if (value.generation != values.block_generation) {
    SpirvBuilder& b = *builder_;
    // The block's member 0 is an array of uvec4: the chain ends at a uint.
    if (!state_.type_pointer_uniform_uint) {
      state_.type_pointer_uniform_uint = b.makePointer(spv::StorageClassUniform, type_uint_);
    }
    // Four words make one vector: word 13 is component 1 of vector 3.
    Id pointer = b.createOp(spv::OpAccessChain, state_.type_pointer_uniform_uint,
                            {state_.uniform_fetch_constants, const_int_0_,
                             ConstInt(int32_t(word / 4)), ConstInt(int32_t(word % 4))});
    value.id = b.createLoad(pointer, spv::NoPrecision);
    value.generation = values.block_generation;
  }
  return value.id;
}

SpirvShaderTranslator::Id SpirvShaderTranslator::VertexFieldConstant(uint32_t bits) {
  // Id 0 marks a constant not made yet. The index is a bit offset or a field width from the format
  // table, so it is at most 30.
  Id& id = state_.vertex_field_constants[bits];
  if (!id) id = ConstUint(bits);
  return id;
}

spv::Function& SpirvShaderTranslator::VertexFetchWordFunction() {
  if (!state_.vertex_fetch_word_function) {
    // uint (int address, int offset, uint fetch_constant_word_1): the word
    // at address + offset in the byte order of the constant's low bits.
    SpirvBuilder& b = *builder_;
    // Building the helper moves the builder into another function; the saved block is where the
    // caller's code goes on afterwards.
    spv::Block* resume = b.getBuildPoint();
    spv::Function* function =
        StartHelperFunction(type_uint_, {type_int_, type_int_, type_uint_}, "xe_vertex_fetch_word");
    state_.vertex_fetch_word_function = function;
    Id word = LoadSharedMemoryDword(
        b.createBinOp(spv::OpIAdd, type_int_, function->getParamId(0), function->getParamId(1)));
    // Word 1 of the constant carries more than the byte order, so all but its two low bits are
    // masked off here and callers can pass the word as it is.
    word = SwapEndian32(
        word, b.createBinOp(spv::OpBitwiseAnd, type_uint_, function->getParamId(2), ConstUint(3)));
    EndHelperFunction(word, resume);
  }
  return *state_.vertex_fetch_word_function;
}

// Works out which words the used components need, loads those, converts them by the format's kind,
// then applies the exponent and fills in components the format lacks. Throughout, a value holds
// just the used components, packed together in order: with x, y and w used it is a three-component
// vector.
void SpirvShaderTranslator::EmitVertexFetch(const DecodedVertexFetch& fetch) {
  SpirvBuilder& b = *builder_;
  PredicateInstruction(fetch.is_predicated, fetch.predicate_condition);

  VertexFormatLayout format = VertexFormat(fetch.data_format);
  uint32_t used = NeededComponents(fetch.result);
  uint32_t format_used = used & ((1u << format.components) - 1);
  uint32_t words_needed = 0;
  // For k_16_16_16_16 with only z used, format_used is 0b0100 and word[2] is 1, so words_needed
  // becomes 0b10.
  for (uint32_t i = 0; i < 4; ++i) {
    if (format_used & (1u << i)) words_needed |= 1u << format.word[i];
  }
  // A mini fetch that loads nothing can stop here. A full fetch can't: it must still compute and
  // store its address, because later mini fetches read it.
  if (fetch.is_mini && !words_needed) {
    WriteResult(fetch.result, 0, false);
    return;
  }
  StartBlockIfTerminated();
  Id address = VertexFetchAddress(fetch);
  if (!words_needed) {
    WriteResult(fetch.result, 0, false);
    return;
  }

  // The needed words, in increasing order, each loaded and swapped by one
  // call.
  const spv::Function& word_function = VertexFetchWordFunction();
  // Mini fetches come through here too, so their operands[1] must also name the fetch constant:
  // the stored address doesn't carry the byte order.
  Id endian_word = VertexFetchConstantWord(fetch.operands[1].index, 1);
  // by_index is addressed by word number and has gaps; loaded holds the same ids without gaps. The
  // packed and half conversions use the first, the 32-bit ones the second.
  VertexFetchWords words;
  for (uint32_t k = 0; k < 4; ++k) {
    if (!(words_needed & (1u << k))) continue;
    words.by_index[k] = CallFunction(word_function, address,
                                     ConstInt(int32_t(k) + fetch.offset_words), endian_word);
    words.loaded[words.count++] = words.by_index[k];
  }

  uint32_t n = uint32_t(std::popcount(format_used));
  Id value = 0;
  switch (format.kind) {
    case VertexFormatKind::kPacked:
      value = ConvertPackedVertexComponents(fetch, format, format_used, words);
      break;
    case VertexFormatKind::kHalf: {
      std::array<Id, 4> parts{};
      uint32_t part_count = 0;
      for (uint32_t pair = 0; pair < 2; ++pair) {
        // Each word unpacks to two floats, the low half first. With x, y and z used, pair 0 stays
        // a two-component vector and pair 1 is cut down to the scalar z.
        uint32_t pair_used = (format_used >> (pair * 2)) & 3;
        if (!pair_used) continue;
        Id unpacked = ExtInst(GLSLstd450UnpackHalf2x16, TypeFloatN(2), words.by_index[pair]);
        if (pair_used != 3) {
          unpacked = b.createCompositeExtract(unpacked, type_float_, pair_used == 1 ? 0 : 1);
        }
        parts[part_count++] = unpacked;
      }
      // A composite vector may be built from smaller vectors and scalars, so two parts can give
      // two, three or four components. A lone part already has the right type.
      value = part_count == 1 ? parts[0] : ConstructVector(TypeFloatN(n), parts, 2);
      break;
    }
    case VertexFormatKind::kInt32: {
      bool is_signed = fetch.is_signed;
      value = LoadedWordVector(words, TypeUintN(n));
      if (is_signed) value = b.createUnaryOp(spv::OpBitcast, TypeIntN(n), value);
      value = b.createUnaryOp(is_signed ? spv::OpConvertSToF : spv::OpConvertUToF, TypeFloatN(n),
                              value);
      if (fetch.is_integer) break;
      // The divisors are 2^31 and 2^32 because a float can't hold 2^31 - 1 or 2^32 - 1. The lowest
      // signed value gives exactly -1, so no clamp is needed as in the packed conversion.
      value = ScaleVertexValue(value, n, is_signed ? 0x1p-31f : 0x1p-32f);
      // Full range maps v to (2v + 1) / (2^32 - 1), about v * 2^-31 + 2^-32: 0 and -1 land at
      // equal distances on either side of zero.
      if (is_signed && fetch.signed_full_range) {
        value = b.EmitExactBinaryOp(spv::OpFAdd, TypeFloatN(n), value, ConstFloatN(0x1p-32f, n));
      }
      break;
    }
    case VertexFormatKind::kFloat32:
      value = b.createUnaryOp(spv::OpBitcast, TypeFloatN(n), LoadedWordVector(words, TypeUintN(n)));
      break;
    case VertexFormatKind::kNone:
      break;
  }

  if (value && fetch.exp_adjust) {
    // 2^exp_adjust (-32 to 31), exact.
    int32_t e = fetch.exp_adjust;
    // The shift is done in 64 bits because -e can reach 32. An adjustment of -3 gives 0.125.
    // Integer fetches are scaled as well, since they leave the switch and not the method.
    float factor = e >= 0 ? float(uint64_t{1} << e) : float(1.0 / double(uint64_t{1} << -e));
    value = ScaleVertexValue(value, n, factor);
  }
  // Components the format lacks lie above those it has, so zeros appended at the end keep the
  // order. k_16_16 with x, z and w used gives (x, 0, 0).
  uint32_t missing = uint32_t(std::popcount(used & ~format_used));
  if (value && missing) {
    value =
        b.createCompositeConstruct(TypeFloatN(n + missing), {value, const_float_0_[missing - 1]});
  }
  WriteResult(fetch.result, value, false);
}

SpirvShaderTranslator::Id SpirvShaderTranslator::VertexFetchConstantWord(uint32_t constant,
                                                                         uint32_t word) {
  // Constant 96 lies beyond the block and reads as an element at address 0
  // in the default byte order.
  if (constant >= 96) return const_uint_0_;
  // Each constant takes two words, so constants 0 to 95 cover words 0 to 191.
  return LoadFetchConstantWord(constant * 2 + word);
}

SpirvShaderTranslator::Id SpirvShaderTranslator::VertexFetchAddress(
    const DecodedVertexFetch& fetch) {
  SpirvBuilder& b = *builder_;
  Id address;
  uint32_t block_generation = CurrentBlockValues().block_generation;
  if (fetch.is_mini) {
    // The id of the last full fetch's address can be used directly within its block; in another
    // block it might not dominate, so the variable is read.
    return vfetch_address_value_.generation == block_generation
               ? vfetch_address_value_.id
               : b.createLoad(state_.var_vfetch_address, spv::NoPrecision);
  }
  // Dropping the two low bits turns a byte address into a dword index, the unit in which stride
  // and offset are counted.
  address = b.createUnaryOp(
      spv::OpBitcast, type_int_,
      b.createBinOp(spv::OpShiftRightLogical, type_uint_,
                    VertexFetchConstantWord(fetch.operands[1].index, 0), ConstUint(2)));
  // With a stride of 0 the index operand isn't even loaded: each vertex reads the same element.
  if (fetch.stride_words) {
    const DecodedOperand& operand = fetch.operands[0];
    Id index = ModifyOperand(SelectComponents(LoadOperandVector(operand), operand, 1), operand);
    if (fetch.is_index_rounded) {
      index = b.EmitExactBinaryOp(spv::OpFAdd, type_float_, index, ConstFloat(0.5f));
    }
    // The conversion truncates toward zero, so the floor has to come first: -0.5 must become -1,
    // not 0. With rounding, 2.5 becomes 3.
    index = b.createUnaryOp(spv::OpConvertFToS, type_int_,
                            ExtInst(GLSLstd450Floor, type_float_, index));
    if (fetch.stride_words > 1) {
      index = b.createBinOp(spv::OpIMul, type_int_, index, ConstInt(int32_t(fetch.stride_words)));
    }
    address = b.createBinOp(spv::OpIAdd, type_int_, address, index);
  }
  // The fetch's own offset is left out of the stored address, because EmitVertexFetch adds it per
  // word; a following mini fetch applies its own offset to the same base.
  b.createStore(address, state_.var_vfetch_address);
  vfetch_address_value_ = {address, block_generation};
  return address;
}

// The count must be 2 to 4, as anything else would use all four parts. Callers handle a single
// part themselves, since SPIR-V has no one-component vectors.
SpirvShaderTranslator::Id SpirvShaderTranslator::ConstructVector(Id type,
                                                                 const std::array<Id, 4>& parts,
                                                                 uint32_t count) {
  SpirvBuilder& b = *builder_;
  if (count == 2) return b.createCompositeConstruct(type, {parts[0], parts[1]});
  if (count == 3) return b.createCompositeConstruct(type, {parts[0], parts[1], parts[2]});
  return b.createCompositeConstruct(type, {parts[0], parts[1], parts[2], parts[3]});
}

// Fits formats with one word per component, where the loaded words are the used components in
// order. A single word comes back as a scalar and vector_type is ignored.
SpirvShaderTranslator::Id SpirvShaderTranslator::LoadedWordVector(const VertexFetchWords& words,
                                                                  Id vector_type) {
  return words.count == 1 ? words.loaded[0]
                          : ConstructVector(vector_type, words.loaded, words.count);
}

SpirvShaderTranslator::Id SpirvShaderTranslator::ScaleVertexValue(Id value, uint32_t n,
                                                                  float factor) {
  // OpVectorTimesScalar doesn't accept a scalar as its first operand, hence OpFMul for one
  // component.
  return builder_->EmitExactBinaryOp(n == 1 ? spv::OpFMul : spv::OpVectorTimesScalar, TypeFloatN(n),
                                     value, ConstFloat(factor));
}

SpirvShaderTranslator::Id SpirvShaderTranslator::ConvertPackedVertexComponents(
    const DecodedVertexFetch& fetch, const VertexFormatLayout& format, uint32_t format_used,
    VertexFetchWords& words) {
  SpirvBuilder& b = *builder_;
  uint32_t n = uint32_t(std::popcount(format_used));
  Id float_type = TypeFloatN(n);
  bool is_signed = fetch.is_signed;
  Id scalar_type = is_signed ? type_int_ : type_uint_;
  std::array<Id, 4> parts{};
  std::array<float, 4> factors{}, halves{};
  bool same_factors = true;
  uint32_t part_count = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if (!(format_used & (1u << i))) continue;
    // The reference lets the signed cast replace the word in the caller's by_index, so further
    // fields of the same word reuse one cast. The cast is needed because a bit field extract must
    // have the type of its base.
    Id& word = words.by_index[format.word[i]];
    if (is_signed && b.getTypeId(word) != type_int_) {
      word = b.createUnaryOp(spv::OpBitcast, type_int_, word);
    }
    parts[part_count] = b.createTriOp(is_signed ? spv::OpBitFieldSExtract : spv::OpBitFieldUExtract,
                                      scalar_type, word, VertexFieldConstant(format.offset[i]),
                                      VertexFieldConstant(format.width[i]));
    // 2^w and 2^(w - 1), exact (widths are 2 to 16 bits).
    double power = double(1u << format.width[i]), half_power = power * 0.5;
    // For 8 bits the range is 255 unsigned, 127.5 signed full range and 127 signed otherwise.
    double range = !is_signed                ? power - 1.0
                   : fetch.signed_full_range ? half_power - 0.5
                                             : half_power - 1.0;
    factors[part_count] = float(1.0 / range);
    // Half a step makes the full range symmetric: for 8 bits, -128 gives (-128 + 0.5) / 127.5 = -1
    // and 127 gives 1.
    halves[part_count] = factors[part_count] * 0.5f;
    // In k_2_10_10_10 the factors agree until the 2-bit w is used as well.
    same_factors = same_factors && factors[part_count] == factors[0];
    ++part_count;
  }
  Id value = n == 1 ? parts[0] : ConstructVector(is_signed ? TypeIntN(n) : TypeUintN(n), parts, n);
  value = b.createUnaryOp(is_signed ? spv::OpConvertSToF : spv::OpConvertUToF, float_type, value);
  if (fetch.is_integer) return value;
  // Components of one width share a scalar factor.
  auto constant_vector = [&](const std::array<float, 4>& values) {
    if (n == 1 || same_factors) return ConstFloatN(values[0], n);
    std::array<Id, 4> members{};
    for (uint32_t i = 0; i < n; ++i)
      members[i] = ConstFloat(values[i]);
    if (n == 2) return b.makeCompositeConstant(float_type, {members[0], members[1]});
    if (n == 3) return b.makeCompositeConstant(float_type, {members[0], members[1], members[2]});
    return b.makeCompositeConstant(float_type, {members[0], members[1], members[2], members[3]});
  };
  value = same_factors
              ? ScaleVertexValue(value, n, factors[0])
              : b.EmitExactBinaryOp(spv::OpFMul, float_type, value, constant_vector(factors));
  if (is_signed && fetch.signed_full_range) {
    value = b.EmitExactBinaryOp(spv::OpFAdd, float_type, value, constant_vector(halves));
  } else if (is_signed) {
    // Without full range the lowest value overshoots: for 8 bits, -128 / 127 is about -1.008 and
    // is held at -1.
    value = ExtInst(GLSLstd450FMax, float_type, value, ConstFloatN(-1.0f, n));
  }
  return value;
}

}  // namespace duv::graphics
