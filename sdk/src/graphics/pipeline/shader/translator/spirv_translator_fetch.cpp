// The SPIR-V translator: vertex fetch, texture fetch and the texture and
// sampler bindings of a translation.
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
    return b.createLoad(b.EmitAccessChain(spv::StorageClassUniform, uniform_fetch_constants_,
                                          {const_int_0_, ConstInt(int32_t(constant >> 1)),
                                           ConstInt(int32_t((constant & 1) * 2 + word))}),
                        spv::NoPrecision);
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

//-----------------------------------------------------------------------------
// [SECTION] Texture fetch
//-----------------------------------------------------------------------------

void SpirvShaderTranslator::EmitTextureFetch(const DecodedTextureFetch& fetch) {
  SpirvBuilder& b = *builder_;
  PredicateInstruction(fetch.is_predicated, fetch.predicate_condition);
  StartBlockIfTerminated();
  const DecodedOperand& operand = fetch.operands[0];
  auto load = [&](uint32_t mask) {
    return ModifyOperand(SelectComponents(LoadOperandVector(operand), operand, mask), operand);
  };

  // State for later fetches.
  switch (fetch.opcode) {
    case FetchOpcode::kSetTexLOD:
      b.createStore(load(1), var_tfetch_lod_);
      return;
    case FetchOpcode::kSetGradientH:
      b.createStore(load(7), var_tfetch_gradients_h_);
      return;
    case FetchOpcode::kSetGradientV:
      b.createStore(load(7), var_tfetch_gradients_v_);
      return;
    default:
      break;
  }

  // R: the fetched components the result reads; U: those computed here.
  uint32_t read = NeededComponents(fetch.result);
  uint32_t used = fetch.UsedResultComponents();
  if (fetch.opcode == FetchOpcode::kGetWeights) used &= 7;
  std::array<Id, 4> values{};
  auto write = [&]() {
    std::vector<Id> parts;
    for (uint32_t c = 0; c < 4; ++c) {
      if (read & (1u << c)) parts.push_back(values[c] ? values[c] : const_float_0_[0]);
    }
    Id value = parts.empty() ? 0
               : parts.size() == 1
                   ? parts[0]
                   : b.createCompositeConstruct(TypeFloatN(uint32_t(parts.size())), parts);
    WriteResult(fetch.result, value, false);
  };

  switch (fetch.opcode) {
    case FetchOpcode::kGetBCF:
      EmitTranslationError("getBCF is unimplemented", false);
      write();
      return;
    case FetchOpcode::kGetGradients: {
      if (!used) break;
      bool st_xy = used & 3, st_zw = used & 0xC;
      Id st = load(st_xy && st_zw ? 3 : st_xy ? 1 : 2);
      Id s_value = st_xy ? (st_zw ? b.createCompositeExtract(st, type_float_, 0) : st) : 0;
      Id t_value = st_zw ? (st_xy ? b.createCompositeExtract(st, type_float_, 1) : st) : 0;
      // Derivatives exist only in pixel shaders; elsewhere the gradients are
      // zero.
      if (is_pixel_shader()) {
        b.addCapability(spv::CapabilityDerivativeControl);
        auto derivative = [&](spv::Op op, Id value) {
          return b.createUnaryOp(op, type_float_, value);
        };
        if (used & 1) values[0] = derivative(spv::OpDPdxCoarse, s_value);
        if (used & 2) values[1] = derivative(spv::OpDPdyCoarse, s_value);
        if (used & 4) values[2] = derivative(spv::OpDPdxCoarse, t_value);
        if (used & 8) values[3] = derivative(spv::OpDPdyCoarse, t_value);
      }
      break;
    }
    case FetchOpcode::kGetWeights:
      if (used) EmitTextureWeights(fetch, used, values);
      break;
    case FetchOpcode::kTextureFetch:
    case FetchOpcode::kGetCompTexLOD:
      // Sampling is not translated yet: the fetched components are zero.
      break;
    default:
      EmitTranslationError("Unknown texture fetch operation", true);
      break;
  }
  write();
}

void SpirvShaderTranslator::EmitTextureWeights(const DecodedTextureFetch& fetch, uint32_t used,
                                               std::array<Id, 4>& weights) {
  SpirvBuilder& b = *builder_;
  const DecodedOperand& operand = fetch.operands[0];
  TextureDimension dimension = fetch.dimension;
  uint32_t axes = dimension == TextureDimension::k1D   ? 1
                  : dimension == TextureDimension::k3D ? 7
                                                       : 3;
  used &= axes;
  if (!used) return;
  // The coordinates of the weight axes.
  std::array<Id, 3> coordinates{};
  Id loaded = ModifyOperand(SelectComponents(LoadOperandVector(operand), operand, used), operand);
  uint32_t loaded_count = uint32_t(std::popcount(used));
  for (uint32_t i = 0, k = 0; i < 3; ++i) {
    if (!(used & (1u << i))) continue;
    coordinates[i] = loaded_count == 1 ? loaded : b.createCompositeExtract(loaded, type_float_, k);
    ++k;
  }
  // Offsets: the instruction's, plus 3/2048, minus half a texel.
  constexpr float kOffsetBias = 0.00146484375f;
  float offsets[3] = {
      fetch.offset_x + kOffsetBias - 0.5f, fetch.offset_y + kOffsetBias - 0.5f,
      dimension == TextureDimension::k3D ? fetch.offset_z + kOffsetBias - 0.5f : 0.0f};

  // Sizes, for normalized coordinates.
  uint32_t constant = fetch.operands[1].index & 31;
  auto constant_word = [&](uint32_t word) {
    uint32_t w = constant * 6 + word;
    return b.createLoad(
        b.EmitAccessChain(spv::StorageClassUniform, uniform_fetch_constants_,
                          {const_int_0_, ConstInt(int32_t(w / 4)), ConstInt(int32_t(w % 4))}),
        spv::NoPrecision);
  };
  std::array<Id, 3> sizes{};
  if (!fetch.unnormalized_coordinates) {
    Id size_word = constant_word(2);
    Id real_3d = 0;
    if (dimension == TextureDimension::k3D) {
      real_3d = b.createBinOp(spv::OpIEqual, type_bool_,
                              b.createTriOp(spv::OpBitFieldUExtract, type_uint_, constant_word(5),
                                            ConstUint(9), ConstUint(2)),
                              ConstUint(2));
    }
    auto field = [&](uint32_t offset, uint32_t width) {
      return b.createTriOp(spv::OpBitFieldUExtract, type_uint_, size_word, ConstUint(offset),
                           ConstUint(width));
    };
    // (offset, width) of each axis: 1D, 2D and cube, 3D, stacked.
    static constexpr uint32_t kFields2D[3][2] = {{0, 13}, {13, 13}, {26, 6}};
    static constexpr uint32_t kFields3D[3][2] = {{0, 11}, {11, 11}, {22, 10}};
    for (uint32_t i = 0; i < 3; ++i) {
      if (!(used & (1u << i))) continue;
      Id value;
      if (dimension == TextureDimension::k1D) {
        value = field(0, 24);
      } else if (dimension == TextureDimension::k3D) {
        value = b.createTriOp(spv::OpSelect, type_uint_, real_3d,
                              field(kFields3D[i][0], kFields3D[i][1]),
                              field(kFields2D[i][0], kFields2D[i][1]));
      } else {
        value = field(kFields2D[i][0], kFields2D[i][1]);
      }
      sizes[i] = b.createUnaryOp(spv::OpConvertUToF, type_float_,
                                 b.createBinOp(spv::OpIAdd, type_uint_, value, ConstUint(1)));
    }
  }

  // Copies of render targets at a higher host resolution.
  if (scale_from_constants || target_scale_float_x > 1.0f || target_scale_float_y > 1.0f) {
    Id scaled = b.createBinOp(
        spv::OpINotEqual, type_bool_,
        b.createBinOp(spv::OpBitwiseAnd, type_uint_,
                      LoadSystemConstant(kSystemConstantTexturesResolutionScaled, type_uint_),
                      ConstUint(1u << constant)),
        const_uint_0_);
    for (uint32_t i = 0; i < 2; ++i) {
      if (!(used & (1u << i))) continue;
      float setting = i ? target_scale_float_y : target_scale_float_x;
      if (!scale_from_constants && setting <= 1.0f) continue;
      Id factor = scale_from_constants
                      ? b.createCompositeExtract(
                            LoadSystemConstant(kSystemConstantTextureResolutionScale, type_float4_),
                            type_float_, i)
                      : ConstFloat(setting);
      Id& value = fetch.unnormalized_coordinates ? coordinates[i] : sizes[i];
      value = b.createTriOp(spv::OpSelect, type_float_, scaled,
                            b.EmitExactBinaryOp(spv::OpFMul, type_float_, value, factor), value);
    }
  }

  for (uint32_t i = 0; i < 3; ++i) {
    if (!(used & (1u << i))) continue;
    Id v = fetch.unnormalized_coordinates
               ? coordinates[i]
               : b.EmitExactBinaryOp(spv::OpFMul, type_float_, coordinates[i], sizes[i]);
    if (offsets[i] != 0.0f) {
      v = b.EmitExactBinaryOp(spv::OpFAdd, type_float_, v, ConstFloat(offsets[i]));
    }
    weights[i] = ExtInst(GLSLstd450Fract, type_float_, v);
  }
}

}  // namespace duv::graphics
