// The shaders' number conversions (piecewise-linear gamma both ways, 7e3 to
// float, float to 20e4 and back), run in a compute shader on the device over
// the same inputs as the CPU forms, agree with them bit for bit.
#include <gtest/gtest.h>

#include <glslang/SPIRV/GLSL.std.450.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "duv/graphics/spirv_shader_translator.h"
#include "duv/graphics/xenos_conversions.h"
#include "gpu_harness.h"
#include "translator_test_util.h"

namespace duv::graphics {

class SpirvShaderTranslatorTestAccess {
 public:
  // A compute module over the guest memory binding (set 0 binding 0): word i
  // becomes SwapEndian32(LoadSharedMemoryDword(i + 0x08000000), endian);
  // the added bit lies beyond the 512 MiB of guest memory.
  static std::vector<uint32_t> SwapModule(uint32_t endian) {
    SpirvShaderTranslator::Features features(false);
    features.spirv_version_word = 0x00010500;
    features.storage_buffer_range_limit = 0xFFFFFFFF;
    SpirvShaderTranslator t(features);
    t.builder_ = std::make_unique<SpirvBuilder>(features.spirv_version_word, 0x001A0001);
    SpirvBuilder& b = *t.builder_;
    b.addCapability(spv::CapabilityShader);
    t.ext_inst_glsl_std_450_ = b.import("GLSL.std.450");
    b.setMemoryModel(spv::AddressingModelLogical, spv::MemoryModelGLSL450);
    t.DeclareTypesAndConstants();
    t.may_write_memory_ = true;
    t.DeclareSharedMemory();
    spv::Id invocation = b.createVariable(spv::NoPrecision, spv::StorageClassInput,
                                          t.type_uint_vectors_[2], "gl_GlobalInvocationID");
    b.addDecoration(invocation, spv::DecorationBuiltIn, spv::BuiltInGlobalInvocationId);
    spv::Block* entry = nullptr;
    spv::Function* main =
        b.makeFunctionEntry(spv::NoPrecision, t.type_void_, "main", {}, {}, {}, &entry);
    t.main_function_ = main;
    spv::Id index =
        b.createCompositeExtract(b.createLoad(invocation, spv::NoPrecision), t.type_uint_, 0);
    spv::Id int_index = b.createUnaryOp(spv::OpBitcast, t.type_int_, index);
    spv::Id word = t.LoadSharedMemoryDword(
        b.createBinOp(spv::OpIAdd, t.type_int_, int_index, t.ConstInt(0x08000000)));
    spv::Id swapped = t.SwapEndian32(word, t.ConstUint(endian));
    b.createStore(swapped, b.EmitAccessChain(spv::StorageClassStorageBuffer,
                                             t.buffer_shared_memory_, {t.const_int_0_, int_index}));
    b.makeReturn(true);
    b.addExecutionMode(main, spv::ExecutionModeLocalSize, 64, 1, 1);
    spv::Instruction* entry_point = b.addEntryPoint(spv::ExecutionModelGLCompute, main, "main");
    for (spv::Id id : t.interface_ids_)
      entry_point->addIdOperand(id);
    entry_point->addIdOperand(invocation);
    std::vector<unsigned int> words;
    b.dump(words);
    return words;
  }

  enum class Conversion {
    kGammaDecode,
    kGammaEncode,
    k7e3To32,
    k20e4To32,
    k32To20e4,
    k32To20e4Rounded
  };
  // A compute module: word i of the buffer at set 0 binding 0 goes through
  // the conversion and is written back.
  static std::vector<uint32_t> ConversionModule(Conversion conversion) {
    SpirvShaderTranslator::Features features(false);
    features.spirv_version_word = 0x00010500;
    SpirvShaderTranslator t(features);
    t.builder_ = std::make_unique<SpirvBuilder>(features.spirv_version_word, 0x001A0001);
    SpirvBuilder& b = *t.builder_;
    b.addCapability(spv::CapabilityShader);
    t.ext_inst_glsl_std_450_ = b.import("GLSL.std.450");
    b.setMemoryModel(spv::AddressingModelLogical, spv::MemoryModelGLSL450);
    t.DeclareTypesAndConstants();
    spv::Id array = b.makeRuntimeArray(t.type_uint_);
    b.addDecoration(array, spv::DecorationArrayStride, 4);
    spv::Id block = b.makeStructType({array}, "Data");
    b.addMemberDecoration(block, 0, spv::DecorationOffset, 0);
    b.addDecoration(block, spv::DecorationBlock);
    spv::Id buffer =
        b.createVariable(spv::NoPrecision, spv::StorageClassStorageBuffer, block, "data");
    b.addDecoration(buffer, spv::DecorationDescriptorSet, 0);
    b.addDecoration(buffer, spv::DecorationBinding, 0);
    spv::Id invocation = b.createVariable(spv::NoPrecision, spv::StorageClassInput,
                                          t.type_uint_vectors_[2], "gl_GlobalInvocationID");
    b.addDecoration(invocation, spv::DecorationBuiltIn, spv::BuiltInGlobalInvocationId);
    spv::Block* entry = nullptr;
    spv::Function* main =
        b.makeFunctionEntry(spv::NoPrecision, t.type_void_, "main", {}, {}, {}, &entry);
    spv::Id index =
        b.createCompositeExtract(b.createLoad(invocation, spv::NoPrecision), t.type_uint_, 0);
    spv::Id pointer =
        b.EmitAccessChain(spv::StorageClassStorageBuffer, buffer, {t.const_int_0_, index});
    spv::Id word = b.createLoad(pointer, spv::NoPrecision);
    spv::Id value = b.createUnaryOp(spv::OpBitcast, t.type_float_, word);
    spv::Id ext = t.ext_inst_glsl_std_450_;
    spv::Id result = 0;
    switch (conversion) {
      case Conversion::kGammaDecode:
        result = b.createUnaryOp(spv::OpBitcast, t.type_uint_, t.PwlGammaDecode(value, false));
        break;
      case Conversion::kGammaEncode:
        result = b.createUnaryOp(spv::OpBitcast, t.type_uint_, t.PwlGammaEncode(value, false));
        break;
      case Conversion::k7e3To32:
        result = b.Float7e3To32(word, 0, true, ext);
        break;
      case Conversion::k20e4To32:
        result = b.Float20e4To32(word, 0, false, true, ext);
        break;
      case Conversion::k32To20e4:
        result = b.Float32To20e4(word, false, false, ext);
        break;
      case Conversion::k32To20e4Rounded:
        result = b.Float32To20e4(value, true, false, ext);
        break;
    }
    b.createStore(result, pointer);
    b.makeReturn(true);
    b.addExecutionMode(main, spv::ExecutionModeLocalSize, 64, 1, 1);
    b.addExecutionMode(main, spv::ExecutionModeSignedZeroInfNanPreserve, 32);
    b.addCapability(spv::CapabilitySignedZeroInfNanPreserve);
    spv::Instruction* entry_point = b.addEntryPoint(spv::ExecutionModelGLCompute, main, "main");
    entry_point->addIdOperand(buffer);
    entry_point->addIdOperand(invocation);
    std::vector<unsigned int> words;
    b.dump(words);
    return words;
  }
};

namespace {

// Every gamma or linear code, a dense grid over [0, 1], and values outside.
std::vector<float> Inputs(uint32_t codes) {
  std::vector<float> inputs;
  for (uint32_t c = 0; c <= codes; ++c)
    inputs.push_back(float(c) / float(codes));
  for (uint32_t i = 0; i <= (1u << 20); ++i)
    inputs.push_back(float(i) / float(1u << 20));
  for (float x : {-1.0f, -0.0f, 1.5f, 1e30f, -std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                  std::nextafter(1.0f, 2.0f), std::numeric_limits<float>::denorm_min()}) {
    inputs.push_back(x);
  }
  while (inputs.size() % 64)
    inputs.push_back(0.5f);
  return inputs;
}

using Conversion = SpirvShaderTranslatorTestAccess::Conversion;

// Runs the conversion over `inputs` (words) in pieces of 2^20 invocations and
// compares every result with `cpu`.
void CheckOnDevice(Conversion conversion, const std::vector<uint32_t>& inputs,
                   const std::function<uint32_t(uint32_t)>& cpu, const char* name) {
  std::vector<uint32_t> module = SpirvShaderTranslatorTestAccess::ConversionModule(conversion);
  ASSERT_EQ(test::ValidateSpirv(module, 0x00010500), "") << name;
  std::string error;
  auto harness = test::GpuHarness::Create(&error);
  ASSERT_NE(harness, nullptr) << error;
  size_t mismatches = 0;
  constexpr size_t kPiece = size_t{1} << 20;
  for (size_t start = 0; start < inputs.size(); start += kPiece) {
    size_t count = std::min(kPiece, inputs.size() - start);
    std::vector<uint32_t> data(inputs.begin() + start, inputs.begin() + start + count);
    while (data.size() % 64)
      data.push_back(0);
    ASSERT_TRUE(harness->RunCompute(module, &data, uint32_t(data.size() / 64), &error)) << error;
    for (size_t i = 0; i < count; ++i) {
      uint32_t expected = cpu(inputs[start + i]);
      if (data[i] != expected && mismatches++ < 10) {
        ADD_FAILURE() << name << " of 0x" << std::hex << inputs[start + i] << ": device 0x"
                      << data[i] << ", CPU 0x" << expected;
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << name;
  EXPECT_TRUE(harness->messages().empty()) << harness->messages().front();
}

std::vector<uint32_t> FloatWords(const std::vector<float>& values) {
  std::vector<uint32_t> words;
  for (float v : values)
    words.push_back(std::bit_cast<uint32_t>(v));
  return words;
}

TEST(ConversionsOnDevice, GammaDecodeAgreesWithTheCpuForm) {
  CheckOnDevice(
      Conversion::kGammaDecode, FloatWords(Inputs(255)),
      [](uint32_t x) { return std::bit_cast<uint32_t>(PwlGammaToLinear(std::bit_cast<float>(x))); },
      "decode");
}

TEST(ConversionsOnDevice, GammaEncodeAgreesWithTheCpuForm) {
  CheckOnDevice(
      Conversion::kGammaEncode, FloatWords(Inputs(1023)),
      [](uint32_t x) { return std::bit_cast<uint32_t>(LinearToPwlGamma(std::bit_cast<float>(x))); },
      "encode");
}

TEST(ConversionsOnDevice, Every7e3Code) {
  std::vector<uint32_t> codes(1024);
  for (uint32_t i = 0; i < 1024; ++i)
    codes[i] = i;
  CheckOnDevice(
      Conversion::k7e3To32, codes,
      [](uint32_t c) { return std::bit_cast<uint32_t>(Float7e3To32(c)); }, "7e3");
}

TEST(ConversionsOnDevice, Every20e4CodeToFloatAndBack) {
  std::vector<uint32_t> codes(size_t{1} << 24);
  for (uint32_t i = 0; i < codes.size(); ++i)
    codes[i] = i;
  CheckOnDevice(
      Conversion::k20e4To32, codes,
      [](uint32_t c) { return std::bit_cast<uint32_t>(Float20e4To32(c)); }, "20e4");
  // Every value a code stands for, and every midpoint between two codes
  // (the rounding cases), both ways of rounding.
  std::vector<uint32_t> values;
  values.reserve(codes.size() * 2);
  for (uint32_t c = 0; c < codes.size(); ++c) {
    float value = Float20e4To32(c);
    values.push_back(std::bit_cast<uint32_t>(value));
    if (c + 1 < codes.size()) {
      double mid = (double(value) + double(Float20e4To32(c + 1))) / 2;
      values.push_back(std::bit_cast<uint32_t>(float(mid)));
    }
  }
  CheckOnDevice(
      Conversion::k32To20e4, values,
      [](uint32_t x) { return Float32To20e4(std::bit_cast<float>(x), false); }, "to 20e4");
  CheckOnDevice(
      Conversion::k32To20e4Rounded, values,
      [](uint32_t x) { return Float32To20e4(std::bit_cast<float>(x), true); }, "to 20e4, rounded");
}

// Values between codes below 2^-14 (the bits shifted out decide a tie) and
// the top of the range (rounding up stays at the largest code): the device
// agrees with the CPU form, which the CPU tests check against exact
// arithmetic.
TEST(ConversionsOnDevice, To20e4BelowTheNormalsAndAtTheTop) {
  std::vector<uint32_t> values;
  for (uint32_t e = 86; e <= 113; ++e) {
    for (uint32_t m = 0; m < (1u << 23); m += (m & 0xF) == 0xF ? 2029 : 1)
      values.push_back(e << 23 | m);
  }
  for (uint32_t bits = 0x3FFFFF00; bits <= 0x3FFFFFFF; ++bits)
    values.push_back(bits);
  CheckOnDevice(
      Conversion::k32To20e4, values,
      [](uint32_t x) { return Float32To20e4(std::bit_cast<float>(x), false); }, "to 20e4");
  CheckOnDevice(
      Conversion::k32To20e4Rounded, values,
      [](uint32_t x) { return Float32To20e4(std::bit_cast<float>(x), true); }, "to 20e4, rounded");
}

// Guest memory words through each endian mode: 1 swaps the bytes of each
// half, 2 all four bytes, 3 the halves; 0 leaves them.
TEST(GuestMemoryOnDevice, LoadAndSwapEndian) {
  std::string error;
  auto harness = test::GpuHarness::Create(&error);
  ASSERT_NE(harness, nullptr) << error;
  struct Case {
    uint32_t endian;
    uint32_t (*expected)(uint32_t);
  } cases[] = {
      {0, [](uint32_t w) { return w; }},
      {1, [](uint32_t w) { return ((w & 0x00FF00FF) << 8) | ((w >> 8) & 0x00FF00FF); }},
      {2, [](uint32_t w) { return __builtin_bswap32(w); }},
      {3, [](uint32_t w) { return (w << 16) | (w >> 16); }},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> module = SpirvShaderTranslatorTestAccess::SwapModule(c.endian);
    ASSERT_EQ(test::ValidateSpirv(module, 0x00010500), "") << c.endian;
    std::vector<uint32_t> data(256);
    for (uint32_t i = 0; i < data.size(); ++i)
      data[i] = 0x11223344u * (i + 1) ^ (i << 24);
    std::vector<uint32_t> original = data;
    ASSERT_TRUE(harness->RunCompute(module, &data, 4, &error)) << error;
    for (uint32_t i = 0; i < data.size(); ++i) {
      ASSERT_EQ(data[i], c.expected(original[i])) << "endian " << c.endian << ", word " << i;
    }
  }
  EXPECT_TRUE(harness->messages().empty()) << harness->messages().front();
}

}  // namespace
}  // namespace duv::graphics
