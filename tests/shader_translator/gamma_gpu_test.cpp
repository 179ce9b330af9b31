// The shaders' piecewise-linear gamma conversions, run in a compute shader
// on the device over the same inputs as the CPU forms, agree with them bit
// for bit.
#include <gtest/gtest.h>

#include <glslang/SPIRV/GLSL.std.450.h>

#include <bit>
#include <cmath>
#include <limits>

#include "duv/graphics/spirv_shader_translator.h"
#include "duv/graphics/xenos_conversions.h"
#include "gpu_harness.h"
#include "translator_test_util.h"

namespace duv::graphics {

// Drives the translator's own members, so the tested module contains what its gamma emitters
// produce and not a copy kept in the test.
class SpirvShaderTranslatorTestAccess {
 public:
  // A compute module: word i of the buffer at set 0 binding 0, read as a
  // float, goes through the decode (or encode) and is written back.
  static std::vector<uint32_t> GammaModule(bool encode) {
    SpirvShaderTranslator::Features features(false);
    features.spirv_version_word = 0x00010500;
    SpirvShaderTranslator t(features);
    // The builder has to exist first: the import, the type declarations and the emitters below all
    // write into it.
    t.builder_ = std::make_unique<SpirvBuilder>(features.spirv_version_word, 0x001A0001);
    SpirvBuilder& b = *t.builder_;
    b.addCapability(spv::CapabilityShader);
    t.ext_inst_glsl_std_450_ = b.import("GLSL.std.450");
    b.setMemoryModel(spv::AddressingModelLogical, spv::MemoryModelGLSL450);
    t.DeclareTypesAndConstants();
    // A runtime array takes its length from the bound buffer, so one module serves both input
    // counts. The stride of 4 matches the tightly packed words of the host.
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
    // The buffer holds uints and both casts only relabel bits, so no numeric conversion touches
    // the value on its way in or out.
    spv::Id value =
        b.createUnaryOp(spv::OpBitcast, t.type_float_, b.createLoad(pointer, spv::NoPrecision));
    spv::Id result = encode ? t.PwlGammaEncode(value, false) : t.PwlGammaDecode(value, false);
    b.createStore(b.createUnaryOp(spv::OpBitcast, t.type_uint_, result), pointer);
    b.makeReturn(true);
    b.addExecutionMode(main, spv::ExecutionModeLocalSize, 64, 1, 1);
    // Without this mode a device may treat NaN, infinities and the sign of zero as it likes, and
    // the inputs contain all of these.
    b.addExecutionMode(main, spv::ExecutionModeSignedZeroInfNanPreserve, 32);
    b.addCapability(spv::CapabilitySignedZeroInfNanPreserve);
    spv::Instruction* entry_point = b.addEntryPoint(spv::ExecutionModelGLCompute, main, "main");
    // From SPIR-V 1.4 on, the interface lists every global variable the entry point uses, so the
    // storage buffer is named beside the built-in input.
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
  // Both i and 2^20 are exact as floats and the divisor is a power of two, so the 1048577 grid
  // points carry no rounding.
  for (uint32_t i = 0; i <= (1u << 20); ++i)
    inputs.push_back(float(i) / float(1u << 20));
  for (float x : {-1.0f, -0.0f, 1.5f, 1e30f, -std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                  std::nextafter(1.0f, 2.0f), std::numeric_limits<float>::denorm_min()}) {
    inputs.push_back(x);
  }
  // Fills the last workgroup of 64, since the group count is a truncating division. For decode,
  // 256 + 1048577 + 9 = 1048842 values leave a remainder of 10, so 54 are added and 16389 groups
  // cover them.
  while (inputs.size() % 64)
    inputs.push_back(0.5f);
  return inputs;
}

void CheckOnDevice(bool encode) {
  std::vector<uint32_t> module = SpirvShaderTranslatorTestAccess::GammaModule(encode);
  ASSERT_EQ(test::ValidateSpirv(module, 0x00010500), "");
  std::string error;
  auto harness = test::GpuHarness::Create(&error);
  ASSERT_NE(harness, nullptr) << error;
  std::vector<float> inputs = Inputs(encode ? 1023 : 255);
  std::vector<uint32_t> data(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i)
    data[i] = std::bit_cast<uint32_t>(inputs[i]);
  // The results replace the inputs in data, so from here data[i] is the device's answer for
  // inputs[i].
  ASSERT_TRUE(harness->RunCompute(module, &data, uint32_t(data.size() / 64), &error)) << error;
  size_t mismatches = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    float cpu = encode ? LinearToPwlGamma(inputs[i]) : PwlGammaToLinear(inputs[i]);
    // Compared as bits because NaN never equals itself as a float and -0 equals +0. The increment
    // runs only on a mismatch, so all are counted but only the first 10 are printed.
    if (std::bit_cast<uint32_t>(cpu) != data[i] && mismatches++ < 10) {
      ADD_FAILURE() << (encode ? "encode " : "decode ") << inputs[i] << ": device 0x" << std::hex
                    << data[i] << ", CPU 0x" << std::bit_cast<uint32_t>(cpu);
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_TRUE(harness->messages().empty()) << harness->messages().front();
}

TEST(GammaOnDevice, DecodeAgreesWithTheCpuForm) {
  CheckOnDevice(false);
}

TEST(GammaOnDevice, EncodeAgreesWithTheCpuForm) {
  CheckOnDevice(true);
}

}  // namespace
}  // namespace duv::graphics
