// The SPIR-V translator: memory export, the guest's writes of eM registers
// to the stream that eA describes.
#include <glslang/SPIRV/GLSL.std.450.h>

#include <array>
#include <memory>
#include <vector>

#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {
namespace {

// These numbers are stored in the format words and compared again in the shader by MemExportWords.
// They must fit the three bits reserved for them.
enum ExportConversion : uint32_t { kPacked, kPacked16x4, kHalf, kFloat, kNoConversion };

struct ExportFormat {
  uint32_t values[3];  // format numbers of the row (0 after the last)
  ExportConversion conversion;
  uint32_t widths[4];   // packed forms: the components' bit widths
  uint32_t size_class;  // log2 of the element size in bytes
};

// In the packed rows the widths add up to the element size of 8 * 2^size_class bits: 5 + 5 + 5 + 1
// = 16 for class 1. Half and float rows leave them at 0, as their components are converted without
// them.
constexpr ExportFormat kExportFormats[] = {
    {{2, 8, 9}, kPacked, {8}, 0},
    {{3}, kPacked, {5, 5, 5, 1}, 1},
    {{4}, kPacked, {5, 6, 5}, 1},
    {{5}, kPacked, {5, 5, 6}, 1},
    {{6, 14, 50}, kPacked, {8, 8, 8, 8}, 2},
    {{7, 54}, kPacked, {10, 10, 10, 2}, 2},
    {{10}, kPacked, {8, 8}, 1},
    {{15}, kPacked, {4, 4, 4, 4}, 1},
    {{16, 55}, kPacked, {11, 11, 10}, 2},
    {{17, 56}, kPacked, {10, 11, 11}, 2},
    {{24}, kPacked, {16}, 1},
    {{25}, kPacked, {16, 16}, 2},
    {{26}, kPacked16x4, {16, 16, 16, 16}, 3},
    {{30}, kHalf, {}, 1},
    {{31}, kHalf, {}, 2},
    {{32}, kHalf, {}, 3},
    {{36}, kFloat, {}, 2},
    {{37}, kFloat, {}, 3},
    {{38}, kFloat, {}, 4},
};

// Each of the 64 format numbers as one word: the packed components' widths
// (5 bits each from bit 0), the size class (bits 20-22, 5 for a format that
// stores nothing) and the conversion (bits 24-26).
constexpr uint32_t kExportSizeClassShift = 20, kExportConversionShift = 24;

// Starts with all numbers marked as no format, then overwrites those in the table. Number 6
// becomes 0x242108: four widths of 8 in bits 0 to 19 and size class 2 at bit 20. A width is at
// most 16, so five bits hold it, and the four widths end just below the size class.
constexpr std::array<uint32_t, 64> ExportFormatWords() {
  std::array<uint32_t, 64> words{};
  words.fill((5u << kExportSizeClassShift) | (uint32_t(kNoConversion) << kExportConversionShift));
  for (const ExportFormat& row : kExportFormats) {
    uint32_t word = (row.size_class << kExportSizeClassShift) |
                    (uint32_t(row.conversion) << kExportConversionShift);
    for (uint32_t k = 0; k < 4; ++k)
      word |= row.widths[k] << (5 * k);
    for (uint32_t value : row.values) {
      // A 0 is padding in a row, so number 0 can't be given a format and its word remains the one
      // for no format. MemExportElementFormat relies on that when it compares against entry 0.
      if (value) words[value] = word;
    }
  }
  return words;
}

constexpr std::array<uint32_t, 64> kExportFormatWords = ExportFormatWords();

}  // namespace

SpirvShaderTranslator::Id SpirvShaderTranslator::SwapMemExportEndian(Id value, Id endian) {
  SpirvBuilder& b = *builder_;
  auto select = [&](Id condition, Id a, Id c) {
    // Before SPIR-V 1.4 a select between vectors needs a condition per component, so the scalar is
    // repeated.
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
  // Words 0 1 2 3 become 1 0 3 2 here, or 3 2 1 0 below. The endian value matches at most one of
  // the two modes, so the second select never reorders the result of the first.
  value = select(is_8in64,
                 b.createRvalueSwizzle(spv::NoPrecision, type_uint4_, value, {1, 0, 3, 2}), value);
  value = select(is_8in128,
                 b.createRvalueSwizzle(spv::NoPrecision, type_uint4_, value, {3, 2, 1, 0}), value);
  // After the words have moved, what is left of both wide modes is the byte reversal of mode 2.
  // Other modes go to SwapEndian32 unchanged.
  Id endian32 = b.createTriOp(spv::OpSelect, type_uint_,
                              b.createBinOp(spv::OpLogicalOr, type_bool_, is_8in64, is_8in128),
                              ConstUint(2), endian);
  // Word by word: the one-word swap is made for the vertex index and fetches
  // anyway.
  std::array<Id, 4> words;
  for (uint32_t k = 0; k < 4; ++k)
    words[k] = SwapEndian32(b.createCompositeExtract(value, type_uint_, k), endian32);
  return b.createCompositeConstruct(type_uint4_, {words[0], words[1], words[2], words[3]});
}

// Stores one word at a dword index. A mask of 0 means no mask id and gives a plain store; with a
// mask, just the bits it covers change.
void SpirvShaderTranslator::WriteSharedMemory(Id value, Id dword_index, Id mask) {
  SpirvBuilder& b = *builder_;
  // The storage class for storage buffers entered the core with SPIR-V 1.3; before that such
  // buffers are declared in the Uniform class. The pointer type below has to agree with the
  // variable.
  spv::StorageClass storage_class = features_.spirv_version_word >= 0x00010300
                                        ? spv::StorageClassStorageBuffer
                                        : spv::StorageClassUniform;
  Id not_mask = 0;
  if (mask) {
    // Bits outside the mask are cleared so that the later OR can't set any in neighboring
    // elements.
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
    // The AND has cleared the element's bits and the OR now fills them in. Each step leaves the
    // other bits alone, so invocations that write different bytes of one word don't undo each
    // other, as a load, change and store could.
    b.createOp(spv::OpAtomicOr, type_uint_, {pointer, ConstUint(1), ConstUint(0), value});
  };
  // The chains end at a word of a binding's runtime array.
  Id pointer_type = b.makePointer(storage_class, type_uint_);
  if (state_.shared_memory_binding_count == 1) {
    // Guest physical memory is 512 MiB: an address beyond it wraps instead
    // of writing past the buffer.
    Id index = b.createBinOp(spv::OpBitwiseAnd, type_int_, dword_index, ConstInt(0x07FFFFFF));
    store(b.EmitAccessChainOfType(pointer_type, state_.buffer_shared_memory, const_int_0_, index));
    return;
  }
  // Two bindings split the 2^27 guest dwords into halves of 2^26, otherwise the parts have 2^25.
  // With two bindings, dword 0x4000001 is element 1 of binding 1.
  uint32_t shift = state_.shared_memory_binding_count == 2 ? 26 : 25;
  uint32_t index_mask = state_.shared_memory_binding_count == 2 ? 0x3FFFFFF : 0x1FFFFFF;
  Id binding =
      b.createBinOp(spv::OpShiftRightLogical, type_uint_,
                    b.createUnaryOp(spv::OpBitcast, type_uint_, dword_index), ConstUint(shift));
  Id element =
      b.createBinOp(spv::OpBitwiseAnd, type_int_, dword_index, ConstInt(int32_t(index_mask)));
  SpirvBuilder::SwitchBlock switch_block(binding, spv::SelectionControlDontFlattenMask, b);
  // One case per binding keeps the index into the binding array constant. A binding number past
  // the last one matches no case, so nothing is stored for it.
  for (uint32_t i = 0; i < state_.shared_memory_binding_count; ++i) {
    switch_block.StartCase(i);
    store(b.createOp(spv::OpAccessChain, pointer_type,
                     {state_.buffer_shared_memory, ConstInt(int32_t(i)), const_int_0_, element}));
  }
  switch_block.Finish();
}

// Emits one call per eM register in the mask, inside up to two nested conditions. The mask says
// what may have been written when the code is translated; the variable loaded below says what this
// invocation really wrote.
void SpirvShaderTranslator::ExportToMemory(uint8_t memexport_mask) {
  if (!state_.may_write_memory) return;
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 5; ++i) {
    if ((memexport_mask & (1u << i)) && state_.var_memexport_data[i]) mask |= 1u << i;
  }
  // Nothing has been emitted so far, so an export without usable registers leaves no empty block
  // or branch behind.
  if (!mask) return;
  SpirvBuilder& b = *builder_;
  StartBlockIfTerminated();
  // A null pointer stands for a condition that this shader doesn't have, in which case the code is
  // emitted without that branch.
  std::unique_ptr<SpirvBuilder::IfElseBlock> enable_if, kill_if;
  if (state_.memory_export_condition) {
    enable_if = std::make_unique<SpirvBuilder::IfElseBlock>(
        state_.memory_export_condition, spv::SelectionControlDontFlattenMask, b);
  }
  // An invocation already marked as killed must leave no trace in memory.
  if (state_.var_kill_pixel) {
    kill_if = std::make_unique<SpirvBuilder::IfElseBlock>(
        b.createUnaryOp(spv::OpLogicalNot, type_bool_,
                        b.createLoad(state_.var_kill_pixel, spv::NoPrecision)),
        spv::SelectionControlDontFlattenMask, b);
  }
  // Building the function on first use switches the builder away and back, so the loads that
  // follow still land inside the conditions.
  const spv::Function& element_function = MemoryExportElementFunction();
  Id address = b.createLoad(state_.var_memexport_address, spv::NoPrecision);
  Id written = b.createLoad(state_.var_memexport_data_written, spv::NoPrecision);
  for (uint32_t i = 0; i < 5; ++i) {
    if (!(mask & (1u << i))) continue;
    CallFunction(element_function, address,
                 b.createLoad(state_.var_memexport_data[i], spv::NoPrecision), ConstUint(i),
                 written);
  }
  // The blocks are nested, so the inner one has to be closed first.
  if (kill_if) kill_if->Finish();
  if (enable_if) enable_if->Finish();
}

// Builds the function that stores one eM register as one element of the stream. It takes eA, the
// register's value, the register's number and the mask of written registers. Export sites share
// this one copy, so everything that depends on eA is decided at run time by selects and a final
// switch.
spv::Function& SpirvShaderTranslator::MemoryExportElementFunction() {
  if (state_.memexport_element_function) return *state_.memexport_element_function;
  SpirvBuilder& b = *builder_;
  spv::Block* resume = b.getBuildPoint();
  spv::Function* function = StartHelperFunction(
      type_void_, {type_float4_, type_float4_, type_uint_, type_uint_}, "xe_memexport_element");
  state_.memexport_element_function = function;
  Id element = function->getParamId(2);
  Id data_written = function->getParamId(3);
  Id uvec4 = type_uint4_;
  auto uvec4_constant = [&](uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    return b.makeCompositeConstant(uvec4, {ConstUint(x), ConstUint(y), ConstUint(z), ConstUint(w)});
  };

  Id a = b.createUnaryOp(spv::OpBitcast, uvec4, function->getParamId(0));
  // The top bits of y, z and w must be those of a positive float with biased exponent 150. Such a
  // float is 2^23 + n with n in its low 23 bits, which is why fields can be read straight from the
  // bits below. The top two bits of x must be 01.
  Id valid = b.createUnaryOp(spv::OpAll, type_bool_,
                             b.createBinOp(spv::OpIEqual, TypeBoolN(4),
                                           b.createBinOp(spv::OpShiftRightLogical, uvec4, a,
                                                         uvec4_constant(30, 23, 23, 23)),
                                           uvec4_constant(1, 150, 150, 150)));
  // Nothing before the stores has a side effect: an invalid eA, like an
  // element that is not stored, only chooses no store in the end.
  Id ax = b.createCompositeExtract(a, type_uint_, 0);
  Id ay = b.createCompositeExtract(a, type_uint_, 1);
  Id az = b.createCompositeExtract(a, type_uint_, 2);
  Id aw = b.createCompositeExtract(a, type_uint_, 3);

  MemExportElement e = MemExportElementFormat(az, function->getParamId(1));
  Id u = MemExportIntegers(e);
  Id p = MemExportWords(e, u);
  // Then the byte swap.
  Id endian = b.createTriOp(spv::OpBitFieldUExtract, type_uint_, az, const_uint_0_, ConstUint(3));
  // The swap works on finished memory words, so it has to follow the packing and come before any
  // shift into place within a word.
  p = SwapMemExportEndian(p, endian);

  // Only a written eM register before the end of the stream is stored.
  Id index = b.createTriOp(spv::OpBitFieldUExtract, type_uint_, ay, const_uint_0_, ConstUint(23));
  Id count = b.createTriOp(spv::OpBitFieldUExtract, type_uint_, aw, const_uint_0_, ConstUint(23));
  // The clamp is signed because the index may lie past the count; an unsigned difference would
  // then wrap to a huge number and allow all five elements. With index 10 and count 12, 2 remain.
  Id remaining = ExtInst(
      GLSLstd450SClamp, type_int_,
      b.createBinOp(spv::OpISub, type_int_, b.createUnaryOp(spv::OpBitcast, type_int_, count),
                    b.createUnaryOp(spv::OpBitcast, type_int_, index)),
      const_int_0_, ConstInt(5));
  // Extracting that many low bits drops the registers past the end: 2 remaining keeps bits 0 and
  // 1, and 0 remaining gives 0.
  Id written =
      b.createTriOp(spv::OpBitFieldUExtract, type_uint_, data_written, const_uint_0_, remaining);
  // A byte address: the shift of x by 2 also pushes out its two marker bits, so 0x40000100 becomes
  // 0x400. Index 3 with 4-byte elements adds 12. The element's own number is added later, by
  // StoreMemExportElement.
  Id address = b.createBinOp(
      spv::OpIAdd, type_uint_, b.createBinOp(spv::OpShiftLeftLogical, type_uint_, ax, ConstUint(2)),
      b.createBinOp(spv::OpShiftLeftLogical, type_uint_, index, e.size_class));
  // The stores by the size class; 5, which has none, when eA is invalid or
  // the element is not stored.
  Id stored = b.createBinOp(spv::OpLogicalAnd, type_bool_, valid,
                            b.createBinOp(spv::OpINotEqual, type_bool_,
                                          b.createTriOp(spv::OpBitFieldUExtract, type_uint_,
                                                        written, element, ConstUint(1)),
                                          const_uint_0_));
  StoreMemExportElement(p, address, element, e.size_class, stored);
  EndHelperFunction(0, resume);
  return *function;
}

// Decodes z of eA: bits 8 to 13 are the format number, bit 16 marks signed, bit 17 set turns
// normalization off, and bit 19 exchanges x and z of the data. The byte order in bits 0 to 2 is
// read by the caller.
SpirvShaderTranslator::MemExportElement SpirvShaderTranslator::MemExportElementFormat(Id az,
                                                                                      Id data) {
  SpirvBuilder& b = *builder_;
  Id uvec4 = type_uint4_;
  auto bits = [&](Id value, uint32_t bit) {
    return b.createBinOp(spv::OpINotEqual, type_bool_,
                         b.createBinOp(spv::OpBitwiseAnd, type_uint_, value, ConstUint(bit)),
                         const_uint_0_);
  };
  MemExportElement e;
  Id swap = bits(az, 0x80000);
  Id d = data;
  e.data = b.createTriOp(spv::OpSelect, type_float4_,
                         b.createCompositeConstruct(TypeBoolN(4), {swap, swap, swap, swap}),
                         b.createRvalueSwizzle(spv::NoPrecision, type_float4_, d, {2, 1, 0, 3}), d);
  Id is_signed = bits(az, 0x10000);
  e.normalized = b.createBinOp(spv::OpIEqual, type_bool_,
                               b.createBinOp(spv::OpBitwiseAnd, type_uint_, az, ConstUint(0x20000)),
                               const_uint_0_);
  e.is_signed4 =
      b.createCompositeConstruct(TypeBoolN(4), {is_signed, is_signed, is_signed, is_signed});

  // The format's word from a table of all 64 format numbers.
  Id format = b.createTriOp(spv::OpBitFieldUExtract, type_uint_, az, ConstUint(8), ConstUint(6));
  Id info;
  {
    // Most numbers are no format: their constant is looked up once.
    // (The words are used nowhere else: made by the builder directly.)
    Id none = b.makeUintConstant(kExportFormatWords[0]);
    std::vector<Id> entries(kExportFormatWords.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      uint32_t word = kExportFormatWords[i];
      entries[i] = word == kExportFormatWords[0] ? none : b.makeUintConstant(word);
    }
    // A stride of 0 means no stride decoration, as the table is a function variable without a
    // buffer layout.
    Id table_type = b.makeArrayType(type_uint_, ConstUint(uint32_t(entries.size())), 0);
    // SPIR-V can extract from a constant only with literal indices. The table is therefore the
    // initializer of a variable, which an access chain can index at run time.
    Id table =
        b.createVariable(spv::NoPrecision, spv::StorageClassFunction, table_type,
                         "xe_memexport_formats", b.makeCompositeConstant(table_type, entries));
    info = b.createLoad(b.EmitAccessChain(spv::StorageClassFunction, table, {format}),
                        spv::NoPrecision);
  }
  // The offsets and sizes here and below must mirror the packing in ExportFormatWords.
  e.size_class = b.createTriOp(spv::OpBitFieldUExtract, type_uint_, info,
                               ConstUint(kExportSizeClassShift), ConstUint(3));
  e.conversion = b.createTriOp(spv::OpBitFieldUExtract, type_uint_, info,
                               ConstUint(kExportConversionShift), ConstUint(3));
  e.widths = b.createBinOp(
      spv::OpBitwiseAnd, uvec4,
      b.createBinOp(spv::OpShiftRightLogical, uvec4,
                    b.createCompositeConstruct(uvec4, {info, info, info, info}),
                    b.makeCompositeConstant(
                        uvec4, {ConstUint(0), ConstUint(5), ConstUint(10), ConstUint(15)})),
      b.MakeSmearedConstant(uvec4, ConstUint(31)));
  return e;
}

// Turns each component into an integer for its bit width, without cutting it to that width. The
// result matters to the packed conversions alone; for the others it is computed and then not
// selected.
spv::Id SpirvShaderTranslator::MemExportIntegers(const MemExportElement& e) {
  SpirvBuilder& b = *builder_;
  Id uvec4 = type_uint4_;
  const Id d = e.data, is_signed4 = e.is_signed4;
  Id uvec4_1 = b.MakeSmearedConstant(uvec4, ConstUint(1));
  // The largest unsigned value of each width: 255 for 8 bits, and 0 for an absent component of
  // width 0.
  Id ones =
      b.createBinOp(spv::OpISub, uvec4,
                    b.createBinOp(spv::OpShiftLeftLogical, uvec4, uvec4_1, e.widths), uvec4_1);
  // Signed components use half of that rounded down, 127 for 8 bits, so -1 and 1 scale to -127 and
  // 127.
  Id scale = b.createUnaryOp(
      spv::OpConvertUToF, type_float4_,
      b.createTriOp(spv::OpSelect, uvec4, is_signed4,
                    b.createBinOp(spv::OpShiftRightLogical, uvec4, ones, uvec4_1), ones));
  // A NaN becomes 0 first, because neither the clamp nor the conversion to an integer has a
  // defined result for it.
  Id v = b.createTriOp(spv::OpSelect, type_float4_, b.createUnaryOp(spv::OpIsNan, TypeBoolN(4), d),
                       const_float_0_[3], d);
  Id low = b.createTriOp(spv::OpSelect, type_float4_, is_signed4, ConstFloatN(-1.0f, 4),
                         const_float_0_[3]);
  Id scaled = b.EmitExactBinaryOp(
      spv::OpFMul, type_float4_, ExtInst(GLSLstd450FClamp, type_float4_, v, low, const_float_1_[3]),
      scale);
  // Without normalization the number is taken as it stands, with no clamp to the width.
  Id x = b.createTriOp(spv::OpSelect, type_float4_,
                       b.createCompositeConstruct(
                           TypeBoolN(4), {e.normalized, e.normalized, e.normalized, e.normalized}),
                       scaled, v);
  // The conversions truncate, so half a unit away from zero is added first to round to nearest.
  // For 8 bits, signed -0.5 scales to -63.5 and becomes -64; unsigned 0.5 scales to 127.5 and
  // becomes 128.
  Id half = b.createTriOp(
      spv::OpSelect, type_float4_,
      b.createBinOp(spv::OpLogicalAnd, TypeBoolN(4), is_signed4,
                    b.createBinOp(spv::OpFOrdLessThan, TypeBoolN(4), x, const_float_0_[3])),
      ConstFloatN(-0.5f, 4), ConstFloatN(0.5f, 4));
  Id rounded = b.EmitExactBinaryOp(spv::OpFAdd, type_float4_, x, half);
  // Both conversions are emitted and one is picked. The signed result keeps its two's complement
  // bits, whose low part is what the packing inserts.
  return b.createTriOp(spv::OpSelect, uvec4, is_signed4,
                       b.createUnaryOp(spv::OpBitcast, uvec4,
                                       b.createUnaryOp(spv::OpConvertFToS, TypeIntN(4), rounded)),
                       b.createUnaryOp(spv::OpConvertFToU, uvec4, rounded));
}

// Builds the words of each conversion side by side and selects by the one in the format word, so
// no branches are needed. Unused words are 0 except for floats; the size class later limits how
// many of them are stored.
spv::Id SpirvShaderTranslator::MemExportWords(const MemExportElement& e, Id u) {
  SpirvBuilder& b = *builder_;
  Id uvec4 = type_uint4_;
  const Id d = e.data, widths = e.widths, size_class = e.size_class;
  auto component = [&](Id vector, Id type, uint32_t i) {
    return b.createCompositeExtract(vector, type, i);
  };
  // Packed: the components one after another from bit 0; an absent
  // component has width 0 and inserts nothing.
  Id packed = component(u, type_uint_, 0);
  Id offset = component(widths, type_uint_, 0);
  for (uint32_t k = 1; k < 4; ++k) {
    Id width = component(widths, type_uint_, k);
    // For 10_10_10_2 the offsets run 10, 20, 30. For 16_16_16_16 they would pass 32, where the
    // insert has no defined result, but then the select below takes pair() instead.
    packed = b.EmitFourOperandOp(spv::OpBitFieldInsert, type_uint_, packed,
                                 component(u, type_uint_, k), offset, width);
    if (k < 3) offset = b.createBinOp(spv::OpIAdd, type_uint_, offset, width);
  }
  // 16_16_16_16: two components in each of two words.
  auto pair = [&](uint32_t k) {
    return b.EmitFourOperandOp(spv::OpBitFieldInsert, type_uint_, component(u, type_uint_, k),
                               component(u, type_uint_, k + 1), ConstUint(16), ConstUint(16));
  };
  // Half floats: 16_FLOAT (size class 1) packs x with 0; 16_16_16_16_FLOAT
  // (3) also z and w into the second word.
  Id vec2 = TypeFloatN(2);
  Id y = b.createTriOp(spv::OpSelect, type_float_,
                       b.createBinOp(spv::OpIEqual, type_bool_, size_class, ConstUint(1)),
                       const_float_0_[0], component(d, type_float_, 1));
  // The first float lands in the low 16 bits, matching the order in which vertex fetches unpack
  // halves.
  Id half_low = ExtInst(GLSLstd450PackHalf2x16, type_uint_,
                        b.createCompositeConstruct(vec2, {component(d, type_float_, 0), y}));
  Id half_high = b.createTriOp(spv::OpSelect, type_uint_,
                               b.createBinOp(spv::OpIEqual, type_bool_, size_class, ConstUint(3)),
                               ExtInst(GLSLstd450PackHalf2x16, type_uint_,
                                       b.createRvalueSwizzle(spv::NoPrecision, vec2, d, {2, 3})),
                               const_uint_0_);
  auto is = [&](ExportConversion kind) {
    return b.createBinOp(spv::OpIEqual, type_bool_, e.conversion, ConstUint(kind));
  };
  Id is_packed_16x4 = is(kPacked16x4), is_half = is(kHalf);
  Id x = b.createTriOp(spv::OpSelect, type_uint_, is_packed_16x4, pair(0),
                       b.createTriOp(spv::OpSelect, type_uint_, is_half, half_low, packed));
  Id y_word =
      b.createTriOp(spv::OpSelect, type_uint_, is_packed_16x4, pair(2),
                    b.createTriOp(spv::OpSelect, type_uint_, is_half, half_high, const_uint_0_));
  // Floats keep all four components' bits.  A format of no conversion
  // stores nothing, whatever p holds.
  auto smear_bool = [&](Id condition) {
    return b.createCompositeConstruct(TypeBoolN(4), {condition, condition, condition, condition});
  };
  auto words = [&](Id first, Id second) {
    return b.createCompositeConstruct(
        uvec4, {first, second ? second : const_uint_0_, const_uint_0_, const_uint_0_});
  };
  // The float bits come from the data itself, not from the integers, so NaNs and values beyond the
  // normalized range pass through unchanged.
  return b.createTriOp(spv::OpSelect, uvec4, smear_bool(is(kFloat)),
                       b.createUnaryOp(spv::OpBitcast, uvec4, d), words(x, y_word));
}

// Stores an element that is already packed and swapped. Elements smaller than a word share it with
// others and need a mask; larger ones own their words and use plain stores.
void SpirvShaderTranslator::StoreMemExportElement(Id p, Id address, Id element, Id size_class,
                                                  Id stored) {
  SpirvBuilder& b = *builder_;
  auto component = [&](Id vector, Id type, uint32_t i) {
    return b.createCompositeExtract(vector, type, i);
  };
  auto plus = [&](Id value, Id add) { return b.createBinOp(spv::OpIAdd, type_uint_, value, add); };
  auto as_int = [&](Id value) { return b.createUnaryOp(spv::OpBitcast, type_int_, value); };
  // With guest memory split into bindings, each store chooses its binding:
  // a function for whole words and one for masked ones, made on first use.
  std::array<spv::Function*, 2> store_functions{};
  auto store = [&](Id value, Id dword_index, Id mask) {
    // With one binding a store is short enough to emit in place.
    if (state_.shared_memory_binding_count == 1) {
      WriteSharedMemory(value, dword_index, mask);
      return;
    }
    spv::Function*& store_function = store_functions[mask ? 1 : 0];
    if (!store_function) {
      // This starts a function while the element function is still being built, so its block is
      // saved here and resumed after the helper ends.
      spv::Block* store_resume = b.getBuildPoint();
      std::vector<Id> parameters = {type_uint_, type_int_};
      if (mask) parameters.push_back(type_uint_);
      store_function =
          StartHelperFunction(type_void_, parameters,
                              mask ? "xe_store_shared_memory_masked" : "xe_store_shared_memory");
      WriteSharedMemory(store_function->getParamId(0), store_function->getParamId(1),
                        mask ? store_function->getParamId(2) : 0);
      EndHelperFunction(0, store_resume);
    }
    if (mask) {
      CallFunction(*store_function, value, dword_index, mask);
    } else {
      CallFunction(*store_function, value, dword_index);
    }
  };
  Id x = component(p, type_uint_, 0);
  // No case exists for 5, so an invalid eA, an unwritten register, an element past the end and an
  // unknown format all fall through without a store.
  SpirvBuilder::SwitchBlock store_switch(
      b.createTriOp(spv::OpSelect, type_uint_, stored, size_class, ConstUint(5)),
      spv::SelectionControlDontFlattenMask, b);
  // Bytes and halves (size class s of 0 or 1): unit number u = address /
  // 2^s + element, in word u / 2^(2 - s) at bit 8 * 2^s * (u mod 2^(2 - s)).
  store_switch.StartCase(0);
  store_switch.AddCaseLiteral(1);
  {
    // Counting in units of the element size lets bytes and halves share one case. Bytes at address
    // 6, element 1: unit 7, which is word 1 at bit 24. Halves at address 6, element 1: unit 4,
    // which is word 2 at bit 0.
    Id unit =
        plus(b.createBinOp(spv::OpShiftRightLogical, type_uint_, address, size_class), element);
    Id units_per_word_log2 = b.createBinOp(spv::OpISub, type_uint_, ConstUint(2), size_class);
    // The insert multiplies and takes the remainder in one step: it puts the low 2 - s bits of the
    // unit at bit s + 3. That gives 0, 8, 16 or 24 for bytes and 0 or 16 for halves.
    Id shift = b.EmitFourOperandOp(spv::OpBitFieldInsert, type_uint_, const_uint_0_, unit,
                                   plus(size_class, ConstUint(3)), units_per_word_log2);
    Id unit_mask =
        b.createTriOp(spv::OpSelect, type_uint_,
                      b.createBinOp(spv::OpIEqual, type_bool_, size_class, const_uint_0_),
                      ConstUint(0xFF), ConstUint(0xFFFF));
    // Bits of x above the element may still be set after the shift; WriteSharedMemory clears them
    // with the mask.
    store(b.createBinOp(spv::OpShiftLeftLogical, type_uint_, x, shift),
          as_int(b.createBinOp(spv::OpShiftRightLogical, type_uint_, unit, units_per_word_log2)),
          b.createBinOp(spv::OpShiftLeftLogical, type_uint_, unit_mask, shift));
  }
  for (uint32_t s = 2; s <= 4; ++s) {
    store_switch.StartCase(s);
    // Element i starts at word i * (the element's word count).
    uint32_t word_count = 1u << (s - 2);
    // The address is a multiple of 4 for these sizes, so the shift loses nothing. With 8-byte
    // elements at address 0x20, element 2 starts at word 8 + 2 * 2 = 12 and fills words 12 and 13.
    Id word = plus(
        b.createBinOp(spv::OpShiftRightLogical, type_uint_, address, ConstUint(2)),
        s == 2 ? element
               : b.createBinOp(spv::OpShiftLeftLogical, type_uint_, element, ConstUint(s - 2)));
    for (uint32_t k = 0; k < word_count; ++k) {
      // Each word finds its own binding, so an element may continue from one binding into the
      // next.
      store(k ? component(p, type_uint_, k) : x, as_int(k ? plus(word, ConstUint(k)) : word), 0);
    }
  }
  store_switch.Finish();
}

}  // namespace duv::graphics
