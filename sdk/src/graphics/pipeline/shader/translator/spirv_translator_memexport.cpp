// The SPIR-V translator: memory export, the guest's writes of eM registers
// to the stream that eA describes.
#include <glslang/SPIRV/GLSL.std.450.h>

#include <array>
#include <memory>
#include <vector>

#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {
namespace {

enum class ExportConversion { kPacked, kPacked16x4, kHalf, kFloat };

struct ExportFormat {
  std::vector<uint32_t> values;  // format numbers of the row
  ExportConversion conversion;
  std::vector<uint32_t> widths;  // packed forms; half and float: the component count
  uint32_t size_class;           // log2 of the element size in bytes
};

const std::vector<ExportFormat>& ExportFormats() {
  using C = ExportConversion;
  static const std::vector<ExportFormat> formats = {
      {{2, 8, 9}, C::kPacked, {8}, 0},
      {{3}, C::kPacked, {5, 5, 5, 1}, 1},
      {{4}, C::kPacked, {5, 6, 5}, 1},
      {{5}, C::kPacked, {5, 5, 6}, 1},
      {{6, 14, 50}, C::kPacked, {8, 8, 8, 8}, 2},
      {{7, 54}, C::kPacked, {10, 10, 10, 2}, 2},
      {{10}, C::kPacked, {8, 8}, 1},
      {{15}, C::kPacked, {4, 4, 4, 4}, 1},
      {{16, 55}, C::kPacked, {11, 11, 10}, 2},
      {{17, 56}, C::kPacked, {10, 11, 11}, 2},
      {{24}, C::kPacked, {16}, 1},
      {{25}, C::kPacked, {16, 16}, 2},
      {{26}, C::kPacked16x4, {16, 16, 16, 16}, 3},
      {{30}, C::kHalf, {1}, 1},
      {{31}, C::kHalf, {2}, 2},
      {{32}, C::kHalf, {4}, 3},
      {{36}, C::kFloat, {1}, 2},
      {{37}, C::kFloat, {2}, 3},
      {{38}, C::kFloat, {4}, 4},
  };
  return formats;
}

}  // namespace

SpirvShaderTranslator::Id SpirvShaderTranslator::SwapMemExportEndian(Id value, Id endian) {
  SpirvBuilder& b = *builder_;
  auto select = [&](Id condition, Id a, Id c) {
    Id conditions =
        b.createCompositeConstruct(TypeBoolN(4), {condition, condition, condition, condition});
    return b.createTriOp(spv::OpSelect, type_uint4_, conditions, a, c);
  };
  auto equals = [&](uint32_t mode) {
    return b.createBinOp(spv::OpIEqual, type_bool_, endian, ConstUint(mode));
  };
  // 8 in 64 exchanges the words of each 64-bit half, 8 in 128 reverses all
  // four; both then swap the bytes of each word.
  Id is_8in64 = equals(4), is_8in128 = equals(5);
  value = select(is_8in64,
                 b.createRvalueSwizzle(spv::NoPrecision, type_uint4_, value, {1, 0, 3, 2}), value);
  value = select(is_8in128,
                 b.createRvalueSwizzle(spv::NoPrecision, type_uint4_, value, {3, 2, 1, 0}), value);
  Id endian32 = b.createTriOp(spv::OpSelect, type_uint_,
                              b.createBinOp(spv::OpLogicalOr, type_bool_, is_8in64, is_8in128),
                              ConstUint(2), endian);
  return SwapEndian32(value, endian32);
}

void SpirvShaderTranslator::WriteSharedMemory(Id value, Id dword_index, Id mask) {
  SpirvBuilder& b = *builder_;
  spv::StorageClass storage_class = features_.spirv_version_word >= 0x00010300
                                        ? spv::StorageClassStorageBuffer
                                        : spv::StorageClassUniform;
  Id not_mask = 0;
  if (mask) {
    value = b.createBinOp(spv::OpBitwiseAnd, type_uint_, value, mask);
    not_mask = b.createUnaryOp(spv::OpNot, type_uint_, mask);
  }
  auto store = [&](Id pointer) {
    if (!mask) {
      b.createStore(value, pointer);
      return;
    }
    // The bytes outside the mask belong to other elements, possibly of other
    // invocations: they are never written.
    b.createOp(spv::OpAtomicAnd, type_uint_, {pointer, ConstUint(1), ConstUint(0), not_mask});
    b.createOp(spv::OpAtomicOr, type_uint_, {pointer, ConstUint(1), ConstUint(0), value});
  };
  if (shared_memory_binding_count_ == 1) {
    // Guest physical memory is 512 MiB: an address beyond it wraps instead
    // of writing past the buffer.
    Id index = b.createBinOp(spv::OpBitwiseAnd, type_int_, dword_index, ConstInt(0x07FFFFFF));
    store(b.EmitAccessChain(storage_class, buffer_shared_memory_, {const_int_0_, index}));
    return;
  }
  uint32_t shift = shared_memory_binding_count_ == 2 ? 26 : 25;
  uint32_t index_mask = shared_memory_binding_count_ == 2 ? 0x3FFFFFF : 0x1FFFFFF;
  Id binding =
      b.createBinOp(spv::OpShiftRightLogical, type_uint_,
                    b.createUnaryOp(spv::OpBitcast, type_uint_, dword_index), ConstUint(shift));
  Id element =
      b.createBinOp(spv::OpBitwiseAnd, type_int_, dword_index, ConstInt(int32_t(index_mask)));
  SpirvBuilder::SwitchBlock switch_block(binding, spv::SelectionControlDontFlattenMask, b);
  for (uint32_t i = 0; i < shared_memory_binding_count_; ++i) {
    switch_block.StartCase(i);
    store(b.EmitAccessChain(storage_class, buffer_shared_memory_,
                            {ConstInt(int32_t(i)), const_int_0_, element}));
  }
  switch_block.Finish();
}

void SpirvShaderTranslator::ExportToMemory(uint8_t memexport_mask) {
  if (!may_write_memory_) return;
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 5; ++i) {
    if ((memexport_mask & (1u << i)) && var_memexport_data_[i]) mask |= 1u << i;
  }
  if (!mask) return;
  SpirvBuilder& b = *builder_;
  StartBlockIfTerminated();
  std::unique_ptr<SpirvBuilder::IfElseBlock> enable_if, kill_if;
  if (memory_export_condition_) {
    enable_if = std::make_unique<SpirvBuilder::IfElseBlock>(
        memory_export_condition_, spv::SelectionControlDontFlattenMask, b);
  }
  if (var_kill_pixel_) {
    kill_if = std::make_unique<SpirvBuilder::IfElseBlock>(
        b.createUnaryOp(spv::OpLogicalNot, type_bool_,
                        b.createLoad(var_kill_pixel_, spv::NoPrecision)),
        spv::SelectionControlDontFlattenMask, b);
  }
  const spv::Function& element_function = MemoryExportElementFunction();
  Id address = b.createLoad(var_memexport_address_, spv::NoPrecision);
  Id written = b.createLoad(var_memexport_data_written_, spv::NoPrecision);
  for (uint32_t i = 0; i < 5; ++i) {
    if (!(mask & (1u << i))) continue;
    CallFunction(element_function, address, b.createLoad(var_memexport_data_[i], spv::NoPrecision),
                 ConstUint(i), written);
  }
  if (kill_if) kill_if->Finish();
  if (enable_if) enable_if->Finish();
}

spv::Function& SpirvShaderTranslator::MemoryExportElementFunction() {
  if (memexport_element_function_) return *memexport_element_function_;
  SpirvBuilder& b = *builder_;
  spv::Block* resume = b.getBuildPoint();
  spv::Function* function = StartHelperFunction(
      type_void_, {type_float4_, type_float4_, type_uint_, type_uint_}, "xe_memexport_element");
  memexport_element_function_ = function;
  Id element = function->getParamId(2);
  Id data_written = function->getParamId(3);
  Id uvec4 = type_uint4_;
  auto uvec4_constant = [&](uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    return b.makeCompositeConstant(uvec4, {ConstUint(x), ConstUint(y), ConstUint(z), ConstUint(w)});
  };
  auto bits = [&](Id value, uint32_t bit) {
    return b.createBinOp(spv::OpINotEqual, type_bool_,
                         b.createBinOp(spv::OpBitwiseAnd, type_uint_, value, ConstUint(bit)),
                         const_uint_0_);
  };

  Id a = b.createUnaryOp(spv::OpBitcast, uvec4, function->getParamId(0));
  Id valid = b.createUnaryOp(spv::OpAll, type_bool_,
                             b.createBinOp(spv::OpIEqual, TypeBoolN(4),
                                           b.createBinOp(spv::OpShiftRightLogical, uvec4, a,
                                                         uvec4_constant(30, 23, 23, 23)),
                                           uvec4_constant(1, 150, 150, 150)));
  SpirvBuilder::IfElseBlock valid_if(valid, spv::SelectionControlDontFlattenMask, b, 2, 1);
  Id ax = b.createCompositeExtract(a, type_uint_, 0);
  Id ay = b.createCompositeExtract(a, type_uint_, 1);
  Id az = b.createCompositeExtract(a, type_uint_, 2);
  Id aw = b.createCompositeExtract(a, type_uint_, 3);

  Id swap = bits(az, 0x80000);
  Id d = function->getParamId(1);
  d = b.createTriOp(spv::OpSelect, type_float4_,
                    b.createCompositeConstruct(TypeBoolN(4), {swap, swap, swap, swap}),
                    b.createRvalueSwizzle(spv::NoPrecision, type_float4_, d, {2, 1, 0, 3}), d);
  Id is_signed = bits(az, 0x10000);
  Id normalized = b.createBinOp(
      spv::OpIEqual, type_bool_,
      b.createBinOp(spv::OpBitwiseAnd, type_uint_, az, ConstUint(0x20000)), const_uint_0_);

  Id format = b.createTriOp(spv::OpBitFieldUExtract, type_uint_, az, ConstUint(8), ConstUint(6));
  auto component = [&](Id vector, Id type, uint32_t i) {
    return b.createCompositeExtract(vector, type, i);
  };
  auto start_case = [&](SpirvBuilder::SwitchBlock& format_switch, const ExportFormat& row) {
    format_switch.StartCase(row.values[0]);
    for (size_t k = 1; k < row.values.size(); ++k)
      format_switch.AddCaseLiteral(row.values[k]);
  };

  // The scales of the packed formats' normalized forms, per component:
  // 2^(w - 1) - 1 signed, 2^w - 1 unsigned (1 beyond the format's
  // components, which are not stored).
  Id scale_signed, scale_unsigned;
  {
    std::vector<std::pair<Id, Id>> signed_scales, unsigned_scales;
    SpirvBuilder::SwitchBlock scale_switch(format, spv::SelectionControlDontFlattenMask, b);
    for (const ExportFormat& row : ExportFormats()) {
      if (row.conversion != ExportConversion::kPacked &&
          row.conversion != ExportConversion::kPacked16x4) {
        continue;
      }
      start_case(scale_switch, row);
      std::array<Id, 4> s_parts, u_parts;
      for (uint32_t k = 0; k < 4; ++k) {
        uint32_t w = k < row.widths.size() ? row.widths[k] : 0;
        s_parts[k] = w ? ConstFloat(float((1u << (w - 1)) - 1)) : const_float_1_[0];
        u_parts[k] = w ? ConstFloat(float((uint64_t{1} << w) - 1)) : const_float_1_[0];
      }
      Id label = b.getBuildPoint()->getId();
      signed_scales.emplace_back(
          b.makeCompositeConstant(type_float4_, {s_parts[0], s_parts[1], s_parts[2], s_parts[3]}),
          label);
      unsigned_scales.emplace_back(
          b.makeCompositeConstant(type_float4_, {u_parts[0], u_parts[1], u_parts[2], u_parts[3]}),
          label);
    }
    scale_switch.Finish();
    Id header = scale_switch.default_exit_label();
    signed_scales.emplace_back(const_float_1_[3], header);
    unsigned_scales.emplace_back(const_float_1_[3], header);
    scale_signed = b.EmitPhi(type_float4_, signed_scales);
    scale_unsigned = b.EmitPhi(type_float4_, unsigned_scales);
  }

  // The packed formats' integers, of all four components at once: NaN to 0,
  // then the signed or unsigned, normalized or integer rounding (halves
  // away from zero).
  Id u;
  {
    Id v = b.createTriOp(spv::OpSelect, type_float4_,
                         b.createUnaryOp(spv::OpIsNan, TypeBoolN(4), d), const_float_0_[3], d);
    SpirvBuilder::IfElseBlock signed_if(is_signed, spv::SelectionControlDontFlattenMask, b);
    Id signed_value;
    {
      SpirvBuilder::IfElseBlock normalized_if(normalized, spv::SelectionControlDontFlattenMask, b);
      Id scaled = b.EmitExactBinaryOp(
          spv::OpFMul, type_float4_,
          ExtInst(GLSLstd450FClamp, type_float4_, v, ConstFloatN(-1.0f, 4), const_float_1_[3]),
          scale_signed);
      normalized_if.Finish();
      signed_value = normalized_if.MergeValue(scaled, v);
      Id half = b.createTriOp(
          spv::OpSelect, type_float4_,
          b.createBinOp(spv::OpFOrdLessThan, TypeBoolN(4), signed_value, const_float_0_[3]),
          ConstFloatN(-0.5f, 4), ConstFloatN(0.5f, 4));
      signed_value = b.createUnaryOp(
          spv::OpBitcast, uvec4,
          b.createUnaryOp(spv::OpConvertFToS, TypeIntN(4),
                          b.EmitExactBinaryOp(spv::OpFAdd, type_float4_, signed_value, half)));
    }
    signed_if.StartElse();
    Id unsigned_value;
    {
      SpirvBuilder::IfElseBlock normalized_if(normalized, spv::SelectionControlDontFlattenMask, b);
      Id scaled = b.EmitExactBinaryOp(
          spv::OpFMul, type_float4_,
          ExtInst(GLSLstd450FClamp, type_float4_, v, const_float_0_[3], const_float_1_[3]),
          scale_unsigned);
      normalized_if.Finish();
      unsigned_value = normalized_if.MergeValue(scaled, v);
      unsigned_value = b.createUnaryOp(
          spv::OpConvertFToU, uvec4,
          b.EmitExactBinaryOp(spv::OpFAdd, type_float4_, unsigned_value, ConstFloatN(0.5f, 4)));
    }
    signed_if.Finish();
    u = signed_if.MergeValue(signed_value, unsigned_value);
  }
  auto words = [&](Id x, Id y) {
    return b.createCompositeConstruct(uvec4,
                                      {x, y ? y : const_uint_0_, const_uint_0_, const_uint_0_});
  };

  // The format switch: eM as up to four words.
  std::vector<std::pair<Id, Id>> converted, size_classes;
  {
    SpirvBuilder::SwitchBlock format_switch(format, spv::SelectionControlDontFlattenMask, b);
    for (const ExportFormat& row : ExportFormats()) {
      start_case(format_switch, row);
      Id p = 0;
      switch (row.conversion) {
        case ExportConversion::kPacked: {
          uint32_t n = uint32_t(row.widths.size());
          Id r = component(u, type_uint_, 0);
          uint32_t offset = row.widths[0];
          for (uint32_t k = 1; k < n; ++k) {
            r = b.EmitFourOperandOp(spv::OpBitFieldInsert, type_uint_, r,
                                    component(u, type_uint_, k), ConstUint(offset),
                                    ConstUint(row.widths[k]));
            offset += row.widths[k];
          }
          p = words(r, 0);
          break;
        }
        case ExportConversion::kPacked16x4: {
          auto pair = [&](uint32_t k) {
            return b.EmitFourOperandOp(spv::OpBitFieldInsert, type_uint_,
                                       component(u, type_uint_, k), component(u, type_uint_, k + 1),
                                       ConstUint(16), ConstUint(16));
          };
          p = words(pair(0), pair(2));
          break;
        }
        case ExportConversion::kHalf: {
          Id vec2 = TypeFloatN(2);
          uint32_t n = row.widths[0];
          Id xy = n == 1 ? b.createCompositeConstruct(
                               vec2, {component(d, type_float_, 0), const_float_0_[0]})
                         : b.createRvalueSwizzle(spv::NoPrecision, vec2, d, {0, 1});
          Id low = ExtInst(GLSLstd450PackHalf2x16, type_uint_, xy);
          Id high = n == 4 ? ExtInst(GLSLstd450PackHalf2x16, type_uint_,
                                     b.createRvalueSwizzle(spv::NoPrecision, vec2, d, {2, 3}))
                           : 0;
          p = words(low, high);
          break;
        }
        case ExportConversion::kFloat:
          p = b.createUnaryOp(spv::OpBitcast, uvec4, d);
          break;
      }
      Id label = b.getBuildPoint()->getId();
      converted.emplace_back(p, label);
      size_classes.emplace_back(ConstUint(row.size_class), label);
    }
    format_switch.Finish();
    Id header = format_switch.default_exit_label();
    converted.emplace_back(const_uint4_0_, header);
    size_classes.emplace_back(ConstUint(5), header);
  }
  // The phis first, in the switch's merge block; then the byte swap.
  Id p = b.EmitPhi(uvec4, converted);
  Id size_class = b.EmitPhi(type_uint_, size_classes);
  Id endian = b.createTriOp(spv::OpBitFieldUExtract, type_uint_, az, const_uint_0_, ConstUint(3));
  p = SwapMemExportEndian(p, endian);

  // Only a written eM register before the end of the stream is stored.
  Id index = b.createTriOp(spv::OpBitFieldUExtract, type_uint_, ay, const_uint_0_, ConstUint(23));
  Id count = b.createTriOp(spv::OpBitFieldUExtract, type_uint_, aw, const_uint_0_, ConstUint(23));
  Id remaining = ExtInst(
      GLSLstd450SClamp, type_int_,
      b.createBinOp(spv::OpISub, type_int_, b.createUnaryOp(spv::OpBitcast, type_int_, count),
                    b.createUnaryOp(spv::OpBitcast, type_int_, index)),
      const_int_0_, ConstInt(5));
  Id written =
      b.createTriOp(spv::OpBitFieldUExtract, type_uint_, data_written, const_uint_0_, remaining);
  Id address = b.createBinOp(spv::OpIAdd, type_uint_,
                             b.createBinOp(spv::OpShiftLeftLogical, type_uint_, ax, ConstUint(2)),
                             b.createBinOp(spv::OpShiftLeftLogical, type_uint_, index, size_class));
  auto plus = [&](Id value, Id add) { return b.createBinOp(spv::OpIAdd, type_uint_, value, add); };
  auto as_int = [&](Id value) { return b.createUnaryOp(spv::OpBitcast, type_int_, value); };
  SpirvBuilder::IfElseBlock written_if(
      b.createBinOp(
          spv::OpINotEqual, type_bool_,
          b.createTriOp(spv::OpBitFieldUExtract, type_uint_, written, element, ConstUint(1)),
          const_uint_0_),
      spv::SelectionControlDontFlattenMask, b, 2, 1);
  {
    Id x = component(p, type_uint_, 0);
    SpirvBuilder::SwitchBlock store_switch(size_class, spv::SelectionControlDontFlattenMask, b);
    for (uint32_t s = 0; s <= 4; ++s) {
      store_switch.StartCase(s);
      if (s == 0) {
        Id byte = plus(address, element);
        Id shift = b.EmitFourOperandOp(spv::OpBitFieldInsert, type_uint_, const_uint_0_, byte,
                                       ConstUint(3), ConstUint(2));
        WriteSharedMemory(
            b.createBinOp(spv::OpShiftLeftLogical, type_uint_, x, shift),
            as_int(b.createBinOp(spv::OpShiftRightLogical, type_uint_, byte, ConstUint(2))),
            b.createBinOp(spv::OpShiftLeftLogical, type_uint_, ConstUint(0xFF), shift));
      } else if (s == 1) {
        Id half = plus(b.createBinOp(spv::OpShiftRightLogical, type_uint_, address, ConstUint(1)),
                       element);
        Id shift = b.EmitFourOperandOp(spv::OpBitFieldInsert, type_uint_, const_uint_0_, half,
                                       ConstUint(4), ConstUint(1));
        WriteSharedMemory(
            b.createBinOp(spv::OpShiftLeftLogical, type_uint_, x, shift),
            as_int(b.createBinOp(spv::OpShiftRightLogical, type_uint_, half, ConstUint(1))),
            b.createBinOp(spv::OpShiftLeftLogical, type_uint_, ConstUint(0xFFFF), shift));
      } else {
        // Element i starts at word i * (the element's word count).
        uint32_t word_count = 1u << (s - 2);
        Id word = plus(
            b.createBinOp(spv::OpShiftRightLogical, type_uint_, address, ConstUint(2)),
            s == 2 ? element
                   : b.createBinOp(spv::OpShiftLeftLogical, type_uint_, element, ConstUint(s - 2)));
        for (uint32_t k = 0; k < word_count; ++k) {
          WriteSharedMemory(k ? component(p, type_uint_, k) : x,
                            as_int(k ? plus(word, ConstUint(k)) : word), 0);
        }
      }
    }
    store_switch.Finish();
  }
  written_if.Finish();
  valid_if.Finish();
  EndHelperFunction(0, resume);
  return *function;
}

}  // namespace duv::graphics
