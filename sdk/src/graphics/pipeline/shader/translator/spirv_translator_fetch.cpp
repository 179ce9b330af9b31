// The SPIR-V translator: vertex fetch.
#include <glslang/SPIRV/GLSL.std.450.h>

#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {
namespace {

//-----------------------------------------------------------------------------
// [SECTION] Vertex formats
//-----------------------------------------------------------------------------

enum class VertexFormatKind { kNone, kPacked, kHalf, kInt32, kFloat32 };

struct VertexFormatLayout {
  VertexFormatKind kind = VertexFormatKind::kNone;
  uint32_t components = 0;
  uint8_t word[4] = {0, 0, 0, 0};    // the element word of each component
  uint8_t offset[4] = {0, 0, 0, 0};  // bit offset in that word (packed forms)
  uint8_t width[4] = {0, 0, 0, 0};   // bit width (packed forms)
};

VertexFormatLayout VertexFormat(uint32_t data_format) {
  using K = VertexFormatKind;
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

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Vertex fetch
//-----------------------------------------------------------------------------

SpirvShaderTranslator::Id SpirvShaderTranslator::LoadFetchConstantWord(uint32_t word) {
  // The constants are uniform: a word loaded earlier in the block holds.
  BlockValues& values = CurrentBlockValues();
  BlockValue& value = values.fetch_constant_words[word];
  if (value.generation != values.block_generation) {
    SpirvBuilder& b = *builder_;
    value.id = b.createLoad(
        b.EmitAccessChain(spv::StorageClassUniform, uniform_fetch_constants_,
                          {const_int_0_, ConstInt(int32_t(word / 4)), ConstInt(int32_t(word % 4))}),
        spv::NoPrecision);
    value.generation = values.block_generation;
  }
  return value.id;
}

void SpirvShaderTranslator::EmitVertexFetch(const DecodedVertexFetch& fetch) {
  SpirvBuilder& b = *builder_;
  PredicateInstruction(fetch.is_predicated, fetch.predicate_condition);

  VertexFormatLayout format = VertexFormat(fetch.data_format);
  uint32_t used = NeededComponents(fetch.result);
  uint32_t format_used = used & ((1u << format.components) - 1);
  uint32_t words_needed = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if (format_used & (1u << i)) words_needed |= 1u << format.word[i];
  }
  if (fetch.is_mini && !words_needed) {
    WriteResult(fetch.result, 0, false);
    return;
  }
  StartBlockIfTerminated();

  // The fetch constant's two words; constant 96 lies beyond the block and
  // reads as an element at address 0 in the default byte order.
  uint32_t constant = fetch.operands[1].index;
  auto constant_word = [&](uint32_t word) -> Id {
    if (constant >= 96) return const_uint_0_;
    return LoadFetchConstantWord(constant * 2 + word);
  };

  Id address;
  if (fetch.is_mini) {
    address = b.createLoad(var_vfetch_address_, spv::NoPrecision);
  } else {
    address = b.createUnaryOp(
        spv::OpBitcast, type_int_,
        b.createBinOp(spv::OpShiftRightLogical, type_uint_, constant_word(0), ConstUint(2)));
    if (fetch.stride_words) {
      const DecodedOperand& operand = fetch.operands[0];
      Id index = ModifyOperand(SelectComponents(LoadOperandVector(operand), operand, 1), operand);
      if (fetch.is_index_rounded) {
        index = b.EmitExactBinaryOp(spv::OpFAdd, type_float_, index, ConstFloat(0.5f));
      }
      index = b.createUnaryOp(spv::OpConvertFToS, type_int_,
                              ExtInst(GLSLstd450Floor, type_float_, index));
      if (fetch.stride_words > 1) {
        index = b.createBinOp(spv::OpIMul, type_int_, index, ConstInt(int32_t(fetch.stride_words)));
      }
      address = b.createBinOp(spv::OpIAdd, type_int_, address, index);
    }
    b.createStore(address, var_vfetch_address_);
  }
  if (!words_needed) {
    WriteResult(fetch.result, 0, false);
    return;
  }

  // The words, in increasing order, and the position of each in the vector.
  std::vector<Id> loaded;
  uint32_t word_position[4] = {};
  for (uint32_t k = 0; k < 4; ++k) {
    if (!(words_needed & (1u << k))) continue;
    int32_t relative = int32_t(k) + fetch.offset_words;
    Id word_address =
        relative ? b.createBinOp(spv::OpIAdd, type_int_, address, ConstInt(relative)) : address;
    word_position[k] = uint32_t(loaded.size());
    loaded.push_back(LoadSharedMemoryDword(word_address));
  }
  uint32_t word_count = uint32_t(loaded.size());
  Id words =
      word_count == 1 ? loaded[0] : b.createCompositeConstruct(TypeUintN(word_count), loaded);
  Id endian = b.createBinOp(spv::OpBitwiseAnd, type_uint_, constant_word(1), ConstUint(3));
  words = SwapEndian32(words, endian);
  auto word_of = [&](Id vector, Id scalar_type, uint32_t k) {
    return word_count == 1 ? vector
                           : b.createCompositeExtract(vector, scalar_type, word_position[k]);
  };

  uint32_t n = uint32_t(std::popcount(format_used));
  // One scalar factor: OpFMul for a scalar, OpVectorTimesScalar for a vector.
  auto scale = [&](Id value, float factor) {
    return b.EmitExactBinaryOp(n == 1 ? spv::OpFMul : spv::OpVectorTimesScalar, TypeFloatN(n),
                               value, ConstFloat(factor));
  };
  auto constant_vector = [&](const std::vector<float>& values) {
    if (values.size() == 1) return ConstFloat(values[0]);
    std::vector<Id> parts;
    for (float v : values)
      parts.push_back(ConstFloat(v));
    return b.makeCompositeConstant(TypeFloatN(uint32_t(values.size())), parts);
  };

  Id value = 0;
  switch (format.kind) {
    case VertexFormatKind::kPacked: {
      bool is_signed = fetch.is_signed;
      Id scalar_type = is_signed ? type_int_ : type_uint_;
      if (is_signed) words = b.createUnaryOp(spv::OpBitcast, TypeIntN(word_count), words);
      std::vector<Id> parts;
      std::vector<float> factors, halves;
      int32_t previous_word = -1;
      Id word = 0;
      for (uint32_t i = 0; i < 4; ++i) {
        if (!(format_used & (1u << i))) continue;
        if (int32_t(format.word[i]) != previous_word) {
          word = word_of(words, scalar_type, format.word[i]);
          previous_word = format.word[i];
        }
        parts.push_back(b.createTriOp(is_signed ? spv::OpBitFieldSExtract : spv::OpBitFieldUExtract,
                                      scalar_type, word, ConstUint(format.offset[i]),
                                      ConstUint(format.width[i])));
        double w = format.width[i];
        double range = !is_signed                ? std::exp2(w) - 1.0
                       : fetch.signed_full_range ? std::exp2(w - 1.0) - 0.5
                                                 : std::exp2(w - 1.0) - 1.0;
        factors.push_back(float(1.0 / range));
        halves.push_back(factors.back() * 0.5f);
      }
      value = n == 1 ? parts[0]
                     : b.createCompositeConstruct(is_signed ? TypeIntN(n) : TypeUintN(n), parts);
      value = b.createUnaryOp(is_signed ? spv::OpConvertSToF : spv::OpConvertUToF, TypeFloatN(n),
                              value);
      if (fetch.is_integer) break;
      value = b.EmitExactBinaryOp(spv::OpFMul, TypeFloatN(n), value, constant_vector(factors));
      if (is_signed && fetch.signed_full_range) {
        value = b.EmitExactBinaryOp(spv::OpFAdd, TypeFloatN(n), value, constant_vector(halves));
      } else if (is_signed) {
        value = ExtInst(GLSLstd450FMax, TypeFloatN(n), value, ConstFloatN(-1.0f, n));
      }
      break;
    }
    case VertexFormatKind::kHalf: {
      std::vector<Id> parts;
      for (uint32_t pair = 0; pair < 2; ++pair) {
        uint32_t pair_used = (format_used >> (pair * 2)) & 3;
        if (!pair_used) continue;
        Id unpacked =
            ExtInst(GLSLstd450UnpackHalf2x16, TypeFloatN(2), word_of(words, type_uint_, pair));
        if (pair_used != 3) {
          unpacked = b.createCompositeExtract(unpacked, type_float_, pair_used == 1 ? 0 : 1);
        }
        parts.push_back(unpacked);
      }
      value = parts.size() == 1 ? parts[0] : b.createCompositeConstruct(TypeFloatN(n), parts);
      break;
    }
    case VertexFormatKind::kInt32: {
      bool is_signed = fetch.is_signed;
      if (is_signed) words = b.createUnaryOp(spv::OpBitcast, TypeIntN(n), words);
      value = b.createUnaryOp(is_signed ? spv::OpConvertSToF : spv::OpConvertUToF, TypeFloatN(n),
                              words);
      if (fetch.is_integer) break;
      value = scale(value, is_signed ? 0x1p-31f : 0x1p-32f);
      if (is_signed && fetch.signed_full_range) {
        value = b.EmitExactBinaryOp(spv::OpFAdd, TypeFloatN(n), value, ConstFloatN(0x1p-32f, n));
      }
      break;
    }
    case VertexFormatKind::kFloat32:
      value = b.createUnaryOp(spv::OpBitcast, TypeFloatN(n), words);
      break;
    case VertexFormatKind::kNone:
      break;
  }

  if (value && fetch.exp_adjust) {
    value = scale(value, float(std::ldexp(1.0, fetch.exp_adjust)));
  }
  uint32_t missing = uint32_t(std::popcount(used & ~format_used));
  if (value && missing) {
    value =
        b.createCompositeConstruct(TypeFloatN(n + missing), {value, const_float_0_[missing - 1]});
  }
  WriteResult(fetch.result, value, false);
}

}  // namespace duv::graphics
