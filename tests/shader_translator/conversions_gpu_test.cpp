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
#include <random>

#include "duv/graphics/spirv_shader_translator.h"
#include "duv/graphics/xenos_conversions.h"
#include "gpu_harness.h"
#include "translator_test_util.h"

namespace duv::graphics {

// Builds small compute modules around single helpers of SpirvShaderTranslator, runs them on the
// device and compares the words that come back with CPU functions. SpirvShaderTranslatorTestAccess
// sets up a translator's internal state by hand, declares the buffer and the invocation index,
// emits one helper call and stores the result. The tests validate the module, then pass a vector
// of words to GpuHarness::RunCompute, which replaces its contents with the results. The modules
// have a local size of 64, so the number of invocations must be a multiple of 64.
class SpirvShaderTranslatorTestAccess {
 public:
  // A compute module over the guest memory binding (set 0 binding 0): word i
  // becomes SwapEndian32(LoadSharedMemoryDword(i + 0x08000000), endian);
  // the added bit lies beyond the 512 MiB of guest memory.
  static std::vector<uint32_t> SwapModule(uint32_t endian) {
    SpirvShaderTranslator::Features features(false);
    features.spirv_version_word = 0x00010500;
    // The store at the end indexes shared memory as one block, with {0, word}; the limit is set to
    // the largest value the field holds.
    features.storage_buffer_range_limit = 0xFFFFFFFF;
    SpirvShaderTranslator t(features);
    // The builder has to exist before anything is declared, because the types, constants and
    // helpers below are all emitted into it.
    t.builder_ = std::make_unique<SpirvBuilder>(features.spirv_version_word, 0x001A0001);
    SpirvBuilder& b = *t.builder_;
    b.addCapability(spv::CapabilityShader);
    t.ext_inst_glsl_std_450_ = b.import("GLSL.std.450");
    b.setMemoryModel(spv::AddressingModelLogical, spv::MemoryModelGLSL450);
    // Must come before the variables and constants below, which use the type ids it sets.
    t.DeclareTypesAndConstants();
    // Set before DeclareSharedMemory, because this module also stores into the buffer declared
    // there.
    t.state_.may_write_memory = true;
    t.DeclareSharedMemory();
    // The array of vector types is indexed by size less one, so [2] is the three-component vector
    // that the built-in requires.
    spv::Id invocation = b.createVariable(spv::NoPrecision, spv::StorageClassInput,
                                          t.type_uint_vectors_[2], "gl_GlobalInvocationID");
    b.addDecoration(invocation, spv::DecorationBuiltIn, spv::BuiltInGlobalInvocationId);
    spv::Block* entry = nullptr;
    spv::Function* main =
        b.makeFunctionEntry(spv::NoPrecision, t.type_void_, "main", {}, {}, {}, &entry);
    t.state_.main_function = main;
    // Only x is used, which is enough because the harness is given a single group count.
    spv::Id index =
        b.createCompositeExtract(b.createLoad(invocation, spv::NoPrecision), t.type_uint_, 0);
    spv::Id int_index = b.createUnaryOp(spv::OpBitcast, t.type_int_, index);
    // The bit is 0x08000000 words, or 0x20000000 bytes = 512 MiB. The load has to drop it: the
    // test expects word i back, not a word from beyond the buffer.
    spv::Id word = t.LoadSharedMemoryDword(
        b.createBinOp(spv::OpIAdd, t.type_int_, int_index, t.ConstInt(0x08000000)));
    spv::Id swapped = t.SwapEndian32(word, t.ConstUint(endian));
    // Stores to the plain index without the added bit. Each invocation reads and writes only its
    // own word, so working in place needs no synchronisation.
    b.createStore(swapped,
                  b.EmitAccessChain(spv::StorageClassStorageBuffer, t.state_.buffer_shared_memory,
                                    {t.const_int_0_, int_index}));
    b.makeReturn(true);
    b.addExecutionMode(main, spv::ExecutionModeLocalSize, 64, 1, 1);
    spv::Instruction* entry_point = b.addEntryPoint(spv::ExecutionModelGLCompute, main, "main");
    // From SPIR-V 1.4 on, an entry point must list every global variable it uses, not only inputs
    // and outputs. The shared memory ids were collected by the translator; the invocation index
    // was made here and has to be added by hand.
    for (spv::Id id : t.state_.interface_ids)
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
    k32To20e4Rounded,
    k32To7e3
  };
  // A compute module: word i of the buffer at set 0 binding 0 goes through
  // the conversion and is written back.
  static std::vector<uint32_t> ConversionModule(Conversion conversion) {
    // The storage buffer is declared directly here, and not through DeclareSharedMemory, because
    // the conversions need no guest memory.
    SpirvShaderTranslator::Features features(false);
    features.spirv_version_word = 0x00010500;
    SpirvShaderTranslator t(features);
    t.builder_ = std::make_unique<SpirvBuilder>(features.spirv_version_word, 0x001A0001);
    SpirvBuilder& b = *t.builder_;
    b.addCapability(spv::CapabilityShader);
    t.ext_inst_glsl_std_450_ = b.import("GLSL.std.450");
    b.setMemoryModel(spv::AddressingModelLogical, spv::MemoryModelGLSL450);
    t.DeclareTypesAndConstants();
    // A storage buffer needs an explicit layout: the array stride, the member offset and the Block
    // decoration below. Without them the module does not pass validation.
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
    // One pointer serves both the load and the final store, so word i is replaced in place by its
    // result.
    spv::Id pointer =
        b.EmitAccessChain(spv::StorageClassStorageBuffer, buffer, {t.const_int_0_, index});
    spv::Id word = b.createLoad(pointer, spv::NoPrecision);
    // The same bits seen as a float; conversions that start from a packed code use the integer
    // word instead.
    spv::Id value = b.createUnaryOp(spv::OpBitcast, t.type_float_, word);
    spv::Id ext = t.ext_inst_glsl_std_450_;
    spv::Id result = 0;
    switch (conversion) {
      case Conversion::kGammaDecode:
        // The gamma helpers give floats, which are cast back to integers because the buffer holds
        // integers. The results of the other conversions are stored as they come.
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
        // This case hands over the integer word and the rounded one below the float, so both kinds
        // of argument are exercised.
        result = b.Float32To20e4(word, false, false, ext);
        break;
      case Conversion::k32To20e4Rounded:
        result = b.Float32To20e4(value, true, false, ext);
        break;
      case Conversion::k32To7e3:
        result = b.Float32To7e3(value, ext);
        break;
    }
    b.createStore(result, pointer);
    b.makeReturn(true);
    b.addExecutionMode(main, spv::ExecutionModeLocalSize, 64, 1, 1);
    // Without this mode the device may ignore the sign of zero and treat NaN and infinity as it
    // likes. The inputs contain such values, and the results are compared bit for bit.
    b.addExecutionMode(main, spv::ExecutionModeSignedZeroInfNanPreserve, 32);
    b.addCapability(spv::CapabilitySignedZeroInfNanPreserve);
    spv::Instruction* entry_point = b.addEntryPoint(spv::ExecutionModelGLCompute, main, "main");
    entry_point->addIdOperand(buffer);
    entry_point->addIdOperand(invocation);
    std::vector<unsigned int> words;
    b.dump(words);
    return words;
  }

  // A compute module over the buffer at set 0 binding 0 in records of 32
  // words, record i for invocation i.  Pack and unpack: word 0 the format
  // flags, 1-4 a colour, 5-6 two packed words; out: 8-9 the packed colour,
  // 10-13 the unpacked words.  Blend: 0-3 source, 4-7 destination, 8-11
  // constant, 12-17 colour and alpha operation, source and destination
  // factor, 18 clamp, 19-20 the range; out: 24-26 colour, 27 alpha.
  enum class EdramHelper { kPackUnpack, kBlend };
  // Both helpers share one frame and one record size. The word positions used here must stay the
  // same as those the two tests fill in and read back, or values change meaning without an error.
  static std::vector<uint32_t> EdramHelperModule(EdramHelper helper) {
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
    // The first word of this invocation's record: invocation 3 starts at word 96.
    spv::Id base = b.createBinOp(
        spv::OpIMul, t.type_uint_,
        b.createCompositeExtract(b.createLoad(invocation, spv::NoPrecision), t.type_uint_, 0),
        t.ConstUint(32));
    // Emits a new address computation on each call. The argument is known while the module is
    // built, but the base only when it runs.
    auto pointer = [&](uint32_t i) {
      return b.EmitAccessChain(
          spv::StorageClassStorageBuffer, buffer,
          {t.const_int_0_, b.createBinOp(spv::OpIAdd, t.type_uint_, base, t.ConstUint(i))});
    };
    auto word = [&](uint32_t i) { return b.createLoad(pointer(i), spv::NoPrecision); };
    auto value = [&](uint32_t i) {
      return b.createUnaryOp(spv::OpBitcast, t.type_float_, word(i));
    };
    // Takes an integer or a float id and casts when needed, because a store must have exactly the
    // element type of the buffer.
    auto put = [&](uint32_t i, spv::Id v) {
      if (b.getTypeId(v) != t.type_uint_) v = b.createUnaryOp(spv::OpBitcast, t.type_uint_, v);
      b.createStore(v, pointer(i));
    };
    auto vec = [&](uint32_t i, uint32_t n) {
      std::vector<spv::Id> parts;
      for (uint32_t k = 0; k < n; ++k)
        parts.push_back(value(i + k));
      return n == 1 ? parts[0] : b.createCompositeConstruct(t.TypeFloatN(n), parts);
    };
    if (helper == EdramHelper::kPackUnpack) {
      // The format is read at run time, so one module covers every format and the helpers have to
      // choose between them on the device.
      spv::Id format = word(0);
      auto [p0, p1] = t.PackEdramColor(vec(1, 4), format);
      put(8, p0);
      put(9, p1);
      // Unpacks the words 5 and 6 given by the test and not the ones packed just above, so an
      // error in packing cannot be cancelled by the same error in unpacking.
      std::array<spv::Id, 4> unpacked = t.UnpackEdramColor(word(5), word(6), format);
      for (uint32_t k = 0; k < 4; ++k)
        put(10 + k, unpacked[k]);
    } else {
      // A SPIR-V bool has no defined form in memory, so the flag is stored as a word and compared
      // with zero.
      spv::Id clamp = b.createBinOp(spv::OpINotEqual, t.type_bool_, word(18), t.const_uint_0_);
      spv::Id low = value(19), high = value(20);
      // The colour part works on three components at once and needs its limits as vectors; the
      // alpha part below takes the scalars.
      spv::Id low3 = b.smearScalar(spv::NoPrecision, low, t.TypeFloatN(3));
      spv::Id high3 = b.smearScalar(spv::NoPrecision, high, t.TypeFloatN(3));
      spv::Id rgb = t.EdramBlend(clamp, low3, high3, vec(0, 3), value(3), vec(4, 3), value(7),
                                 vec(8, 3), value(11), word(12), word(13), word(14));
      // The colour operands are 0, meaning no id, and the limits are scalars: this is the call for
      // the alpha part, which works on one component.
      spv::Id alpha = t.EdramBlend(clamp, low, high, 0, value(3), 0, value(7), 0, value(11),
                                   word(15), word(16), word(17));
      for (uint32_t k = 0; k < 3; ++k)
        put(24 + k, b.createCompositeExtract(rgb, t.type_float_, k));
      put(27, alpha);
    }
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
  // Includes both ends: 255 gives the 256 values 0/255 to 255/255.
  for (uint32_t c = 0; c <= codes; ++c)
    inputs.push_back(float(c) / float(codes));
  // The divisor is a power of two, so each grid point is an exact float.
  for (uint32_t i = 0; i <= (1u << 20); ++i)
    inputs.push_back(float(i) / float(1u << 20));
  for (float x : {-1.0f, -0.0f, 1.5f, 1e30f, -std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                  std::nextafter(1.0f, 2.0f), std::numeric_limits<float>::denorm_min()}) {
    inputs.push_back(x);
  }
  // Fills the last group with a plain value. With 255 codes there are 256 + 1048577 + 9 = 1048842
  // values, and 54 more make 1048896, a multiple of 64.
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
  // A failed ASSERT leaves only this function; a test that calls it several times goes on with the
  // next call.
  ASSERT_EQ(test::ValidateSpirv(module, 0x00010500), "") << name;
  std::string error;
  auto harness = test::GpuHarness::Create(&error);
  ASSERT_NE(harness, nullptr) << error;
  size_t mismatches = 0;
  // A piece takes 2^20 / 64 = 16384 groups. All 2^24 codes at once would take 262144, more than
  // the 65535 groups per dimension that Vulkan guarantees.
  constexpr size_t kPiece = size_t{1} << 20;
  for (size_t start = 0; start < inputs.size(); start += kPiece) {
    size_t count = std::min(kPiece, inputs.size() - start);
    // A copy, because the run overwrites it and the inputs are needed again for the CPU side.
    std::vector<uint32_t> data(inputs.begin() + start, inputs.begin() + start + count);
    // The zeros only complete the last group; the comparison stops at count and does not look at
    // their results.
    while (data.size() % 64)
      data.push_back(0);
    ASSERT_TRUE(harness->RunCompute(module, &data, uint32_t(data.size() / 64), &error)) << error;
    for (size_t i = 0; i < count; ++i) {
      uint32_t expected = cpu(inputs[start + i]);
      // The counter goes up only when the words differ, thanks to the short circuit. The first ten
      // are reported one by one, and the total is checked after the loop.
      if (data[i] != expected && mismatches++ < 10) {
        ADD_FAILURE() << name << " of 0x" << std::hex << inputs[start + i] << ": device 0x"
                      << data[i] << ", CPU 0x" << expected;
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << name;
  // The message is put together only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(harness->messages().empty()) << harness->messages().front();
}

std::vector<uint32_t> FloatWords(const std::vector<float>& values) {
  std::vector<uint32_t> words;
  // Copies the bits, so negative zero, denormals and NaN reach the device unchanged.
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
  // A 7e3 code has ten bits, three of exponent and seven of mantissa, so 1024 entries are the
  // complete set.
  std::vector<uint32_t> codes(1024);
  for (uint32_t i = 0; i < 1024; ++i)
    codes[i] = i;
  CheckOnDevice(
      Conversion::k7e3To32, codes,
      [](uint32_t c) { return std::bit_cast<uint32_t>(Float7e3To32(c)); }, "7e3");
}

TEST(ConversionsOnDevice, Every20e4CodeToFloatAndBack) {
  // A 20e4 code has 24 bits, and CheckOnDevice runs the complete set in sixteen pieces.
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
    // The largest code has no successor and therefore no midpoint, which leaves 2^25 - 1 values in
    // all.
    if (c + 1 < codes.size()) {
      // The sum is formed in double to be exact. A code has at most 21 significant bits and a
      // midpoint one more, which still fits the 24 of a float, so the cast below keeps a true tie.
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
  // Exponent field 113 is the binade that starts at 2^-14, the others lie below it, down to 2^-41
  // for field 86.
  for (uint32_t e = 86; e <= 113; ++e) {
    // Walks mantissas in short runs with jumps between them: 0 to 15, then 15 + 2029 = 2044 to
    // 2047, then 4076 to 4079. After the first run each one covers the low hex digits C to F, so
    // neighbouring low bits are tried across the whole binade.
    for (uint32_t m = 0; m < (1u << 23); m += (m & 0xF) == 0xF ? 2029 : 1)
      values.push_back(e << 23 | m);
  }
  // The last 256 floats below 2.0, where rounding up would carry out of the format.
  for (uint32_t bits = 0x3FFFFF00; bits <= 0x3FFFFFFF; ++bits)
    values.push_back(bits);
  CheckOnDevice(
      Conversion::k32To20e4, values,
      [](uint32_t x) { return Float32To20e4(std::bit_cast<float>(x), false); }, "to 20e4");
  CheckOnDevice(
      Conversion::k32To20e4Rounded, values,
      [](uint32_t x) { return Float32To20e4(std::bit_cast<float>(x), true); }, "to 20e4, rounded");
}

// The 7e3 code nearest to a float's exact value, ties to the even code:
// NaN, zero and negative values give 0, 31.875 and above the largest code.
// Below 0.25 the codes are 2^-9 apart; from 0.25 on each binade of the
// float holds 128 codes.
uint32_t Exact7e3(uint32_t bits) {
  float x = std::bit_cast<float>(bits);
  // Written as a negated comparison so that NaN, which compares false with everything, also gives
  // 0.
  if (!(x > 0.0f)) return 0;
  if (x >= 31.875f) return 0x3FF;
  // The value is positive here, so the shift leaves the exponent field without a sign bit.
  int e = int(bits >> 23);
  // Normal floats get their implicit leading one; denormals have none, and their exponent counts
  // as 1 on the next line.
  uint64_t mantissa = e ? (bits & 0x7FFFFF) | 0x800000 : bits & 0x7FFFFF;
  int exponent = (e ? e : 1) - 150;  // x = mantissa * 2^exponent
  bool small = x < 0.25f;
  // The distance between neighbouring codes as a power of two. Both forms give -9 at 0.25, so the
  // spacing does not jump there.
  int step = small ? -9 : (e - 127) - 7;
  // How many low mantissa bits are lost. From 0.25 up it is always 16, as (e - 134) - (e - 150).
  // Below that it starts at 17 and grows by one with each binade.
  int shift = step - exponent;
  uint64_t q;
  if (shift <= 0) {
    q = mantissa << -shift;
  } else if (shift >= 63) {
    // So far down that the value is much less than half a code. The branch also keeps the shifts
    // below the width of the 64-bit word, where they would be undefined.
    q = 0;
  } else {
    q = mantissa >> shift;
    uint64_t rest = mantissa & ((uint64_t{1} << shift) - 1), half = uint64_t{1} << (shift - 1);
    // Rounds up above the half, and on an exact half only when q is odd.
    if (rest > half || (rest == half && (q & 1))) ++q;
  }
  // For 1.0, e is 127 and q is 0x800000 >> 16 = 128, so the code is 2 * 128 + 128 = 384. The
  // leading one is part of q. If rounding carries q to 256, the sum is the first code of the next
  // binade, so no special case is needed.
  uint64_t code = small ? q : uint64_t(e - 127 + 2) * 128 + q;
  return uint32_t(std::min<uint64_t>(code, 0x3FF));
}

// Every float of [0.0625, 0.25), where the codes are denormal and the bits
// shifted out below the rounding bit decide a tie, a sample of every other
// binade up to 32, and the special values.
TEST(ConversionsOnDevice, To7e3AgreesWithExactRounding) {
  std::vector<uint32_t> values;
  // Exponent fields 123 and 124 in full, 2^24 floats, so no tie in the two binades is missed.
  for (uint32_t bits = 123u << 23; bits < 125u << 23; ++bits)
    values.push_back(bits);
  for (uint32_t e = 100; e <= 132; ++e) {
    // Same pattern of short runs as in the 20e4 test: 15 + 4093 = 4108 again ends in the hex digit
    // C.
    for (uint32_t m = 0; m < (1u << 23); m += (m & 0xF) == 0xF ? 4093 : 1)
      values.push_back(e << 23 | m);
  }
  for (float x : {0.0f, -0.0f, -1.0f, 31.875f, 32.0f, 1e30f, std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::denorm_min()})
    values.push_back(std::bit_cast<uint32_t>(x));
  // The expected value comes from the integer arithmetic above, not from a conversion function of
  // the library.
  CheckOnDevice(Conversion::k32To7e3, values, Exact7e3, "to 7e3");
}

// Guest memory words through each endian mode: 1 swaps the bytes of each
// half, 2 all four bytes, 3 the halves; 0 leaves them.
TEST(GuestMemoryOnDevice, LoadAndSwapEndian) {
  std::string error;
  auto harness = test::GpuHarness::Create(&error);
  ASSERT_NE(harness, nullptr) << error;
  // For 0x11223344 the modes 0 to 3 give 0x11223344, 0x22114433, 0x44332211 and 0x33441122. The
  // four results differ, so one mode cannot pass for another.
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
    // The mode is a constant inside the module, so each mode needs a module of its own.
    std::vector<uint32_t> module = SpirvShaderTranslatorTestAccess::SwapModule(c.endian);
    ASSERT_EQ(test::ValidateSpirv(module, 0x00010500), "") << c.endian;
    std::vector<uint32_t> data(256);
    // Mixes the index into the words, so a load from a wrong address shows as well as a wrong
    // swap. The product wraps modulo 2^32: word 0 is 0x11223344 and word 1 is 0x23446688.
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

// CPU references of the render-target formats and the blend, written from
// the format and factor tables.
namespace edram_reference {

float Bits(uint32_t u) {
  return std::bit_cast<float>(u);
}
uint32_t Word(float f) {
  return std::bit_cast<uint32_t>(f);
}
float NClamp01(float x) {
  // NaN is handled first, because std::max and std::min would pass it through in this argument
  // order.
  return std::isnan(x) ? 0.0f : std::min(std::max(x, 0.0f), 1.0f);
}
uint32_t Unorm(float x, float scale) {
  float scaled = NClamp01(x) * scale;
  // Rounds halves up by adding 0.5 and cutting off: 0.5 at scale 255 is 127.5 and gives 128.
  return uint32_t(scaled + 0.5f);
}
// Exact nearest-even 7e3 of a value clamped to [0, 31.875].
uint32_t To7e3(float x) {
  double v = std::isnan(x) ? 0.0 : std::min(std::max(double(x), 0.0), 31.875);
  // Codes are 2^-9 apart here, so the value times 512 is the code. A value that rounds up to 128
  // gets the code of 0.25, which is correct.
  if (v < 0.25) return uint32_t(std::nearbyint(std::ldexp(v, 9)));
  int e = std::ilogb(v);
  // nearbyint follows the current rounding mode, which by default is nearest with ties to even.
  double m = std::nearbyint((std::ldexp(v, -e) - 1.0) * 128.0);
  // The mantissa was rounded up to the next power of two, so it becomes 0 and the exponent takes
  // the carry.
  if (m == 128.0) {
    m = 0;
    ++e;
  }
  // The exponent runs from -2 to 4 and is stored as 1 to 7. For 31.875 that is 7 << 7 | 127 =
  // 1023, the largest code.
  return uint32_t(e + 3) << 7 | uint32_t(m);
}
uint32_t Fixed16(float x) {
  float v = std::isnan(x) ? 0.0f : std::min(std::max(x, -32.0f), 32.0f);
  float scaled = v * (32767.0f / 32.0f);
  // Moves halves away from zero, because the cast below cuts toward zero for both signs.
  float rounded = scaled + (scaled < 0.0f ? -0.5f : 0.5f);
  // Through a signed integer to keep two's complement: -32 becomes -32767 and is stored as 0x8001.
  return uint32_t(int32_t(rounded)) & 0xFFFF;
}
float Unfixed16(uint32_t field) {
  // The 16-bit casts drop the upper half and extend the sign, so callers may pass a whole word
  // without masking it.
  float value = float(int16_t(uint16_t(field))) * (32.0f / 32767.0f);
  // Field 0x8000 is -32768, which scales to slightly below -32 and is brought back to the limit.
  return std::max(value, -32.0f);
}
// Halves of values that a half holds exactly (the tests use only those).
uint32_t ToHalf(float x) {
  // Zero has no binary exponent for ilogb to return, so it is answered first, with its sign kept.
  if (x == 0.0f) return std::signbit(x) ? 0x8000 : 0;
  uint32_t sign = std::signbit(x) ? 0x8000 : 0;
  double v = std::fabs(double(x));
  int e = std::ilogb(v);
  // Below 2^-14 a half is denormal and counts in units of 2^-24.
  if (e < -14) return sign | uint32_t(std::ldexp(v, 24));
  // For 1.5 the exponent is 0 and the fraction 0.5, giving 15 << 10 | 512 = 0x3E00.
  return sign | uint32_t(e + 15) << 10 | uint32_t((std::ldexp(v, -e) - 1.0) * 1024.0);
}
float FromHalf(uint32_t h) {
  float sign = (h & 0x8000) ? -1.0f : 1.0f;
  // Exponent field 31 gets no special treatment, so the caller must keep infinities and NaN out;
  // the pack test does so by clearing bit 14.
  uint32_t e = (h >> 10) & 31, m = h & 1023;
  if (e == 0) return sign * float(std::ldexp(double(m), -24));
  return sign * float(std::ldexp(1.0 + m / 1024.0, int(e) - 15));
}

std::array<uint32_t, 2> Pack(uint32_t format, const std::array<float, 4>& c) {
  switch (format) {
    case 96:
    case 97: {
      std::array<float, 3> rgb = {c[0], c[1], c[2]};
      // Format 97 differs from 96 only by the gamma curve on the three colour components; alpha
      // stays linear.
      if (format == 97) {
        for (float& x : rgb)
          x = LinearToPwlGamma(x);
      }
      return {Unorm(rgb[0], 255) | Unorm(rgb[1], 255) << 8 | Unorm(rgb[2], 255) << 16 |
                  Unorm(c[3], 255) << 24,
              0};
    }
    case 98:
    case 106:
      return {Unorm(c[0], 1023) | Unorm(c[1], 1023) << 10 | Unorm(c[2], 1023) << 20 |
                  Unorm(c[3], 3) << 30,
              0};
    case 67:
    case 76:
      // The colour components are 7e3 floats, but alpha is still a two-bit fraction: 0.5 * 3 + 0.5
      // gives 2.
      return {To7e3(c[0]) | To7e3(c[1]) << 10 | To7e3(c[2]) << 20 | Unorm(c[3], 3) << 30, 0};
    case 100:
    case 117:
      return {Fixed16(c[0]) | Fixed16(c[1]) << 16, Fixed16(c[2]) | Fixed16(c[3]) << 16};
    case 6:
    case 23:
      return {ToHalf(c[0]) | ToHalf(c[1]) << 16, ToHalf(c[2]) | ToHalf(c[3]) << 16};
    case 31:
      return {Word(c[0]), Word(c[1])};
    default:
      // Also the answer for format values without a case: the first component's bits and a zero
      // second word.
      return {Word(c[0]), 0};
  }
}

std::array<float, 4> Unpack(uint32_t format, uint32_t w0, uint32_t w1) {
  // Takes n bits from position `at`. n must stay below 32, since shifting a 32-bit one by 32 is
  // undefined; the widest field here is 10.
  auto field = [](uint32_t w, uint32_t at, uint32_t n) { return (w >> at) & ((1u << n) - 1); };
  switch (format) {
    case 96:
    case 97: {
      std::array<float, 4> c;
      for (uint32_t i = 0; i < 4; ++i)
        c[i] = float(field(w0, 8 * i, 8)) * (1.0f / 255);
      if (format == 97) {
        for (uint32_t i = 0; i < 3; ++i)
          c[i] = PwlGammaToLinear(c[i]);
      }
      return c;
    }
    case 98:
    case 106:
      // Multiplies by the rounded reciprocal. A division could differ in the last bit, and the
      // caller compares bits.
      return {float(field(w0, 0, 10)) * (1.0f / 1023), float(field(w0, 10, 10)) * (1.0f / 1023),
              float(field(w0, 20, 10)) * (1.0f / 1023), float(field(w0, 30, 2)) * (1.0f / 3)};
    case 67:
    case 76:
      return {Float7e3To32(field(w0, 0, 10)), Float7e3To32(field(w0, 10, 10)),
              Float7e3To32(field(w0, 20, 10)), float(field(w0, 30, 2)) * (1.0f / 3)};
    case 100:
      // Components the format does not store read as 0 for blue and 1 for alpha, and w1 is
      // ignored.
      return {Unfixed16(w0), Unfixed16(w0 >> 16), 0.0f, 1.0f};
    case 117:
      return {Unfixed16(w0), Unfixed16(w0 >> 16), Unfixed16(w1), Unfixed16(w1 >> 16)};
    case 6:
      return {FromHalf(w0 & 0xFFFF), FromHalf(w0 >> 16), 0.0f, 1.0f};
    case 23:
      return {FromHalf(w0 & 0xFFFF), FromHalf(w0 >> 16), FromHalf(w1 & 0xFFFF), FromHalf(w1 >> 16)};
    case 31:
      return {Bits(w0), Bits(w1), 0.0f, 1.0f};
    default:
      return {Bits(w0), 0.0f, 0.0f, 1.0f};
  }
}

struct BlendInputs {
  std::array<float, 4> source, destination, constant;
  uint32_t color_op, color_source, color_destination, alpha_op, alpha_source, alpha_destination;
  bool clamp;
  float low, high;
};

float ClampIf(float x, bool clamp, float low, float high) {
  if (!clamp) return x;
  // NaN becomes 0 only when clamping is on; without the clamp it passes through unchanged.
  if (std::isnan(x)) x = 0.0f;
  return std::min(std::max(x, low), high);
}

// One component of a blend part: `value` times the factor's multiplier.
float Term(float value, uint32_t factor, bool color, uint32_t i, const BlendInputs& in) {
  // Returns before the multiplication, because NaN or infinity times zero would be NaN. The clamp
  // is skipped too.
  if (factor == 0) return 0.0f;
  float as = in.source[3], ad = in.destination[3], ka = in.constant[3];
  // In the alpha part the colour factors use alpha values, so codes 4 and 6, for example, give the
  // same multiplier there.
  float cs = color ? in.source[i] : as, cd = color ? in.destination[i] : ad;
  float k = color ? in.constant[i] : ka;
  float m;
  switch (factor) {
    case 1:
      m = 1.0f;
      break;
    case 4:
      m = cs;
      break;
    case 5:
      m = 1.0f - cs;
      break;
    case 6:
      m = as;
      break;
    case 7:
      m = 1.0f - as;
      break;
    case 8:
      m = cd;
      break;
    case 9:
      m = 1.0f - cd;
      break;
    case 10:
      m = ad;
      break;
    case 11:
      m = 1.0f - ad;
      break;
    case 12:
      m = k;
      break;
    case 13:
      m = 1.0f - k;
      break;
    case 14:
      m = ka;
      break;
    case 15:
      m = 1.0f - ka;
      break;
    case 16: {
      float other = 1.0f - ad;
      // If one operand of the minimum is NaN, the other one is taken. std::min alone would depend
      // on the argument order. The alpha part uses this same multiplier.
      m = std::isnan(as) ? other : std::isnan(other) ? as : std::min(as, other);
      break;
    }
    // Codes without a case, among them 2, 3 and 17, count as a multiplier of 1.
    default:
      m = 1.0f;
      break;
  }
  // The clamp applies to the product and not to the multiplier alone.
  return ClampIf(value * m, in.clamp, in.low, in.high);
}

float Blend(bool color, uint32_t i, const BlendInputs& in) {
  uint32_t op = color ? in.color_op : in.alpha_op;
  uint32_t sf = color ? in.color_source : in.alpha_source;
  uint32_t df = color ? in.color_destination : in.alpha_destination;
  float src = in.source[color ? i : 3], dst = in.destination[color ? i : 3];
  // Minimum and maximum work on the bare values: factors and clamp play no part.
  if (op == 2) return std::min(src, dst);
  if (op == 3) return std::max(src, dst);
  float s = Term(src, sf, color, i, in), d = Term(dst, df, color, i, in);
  if (op == 1) return s - d;
  if (op == 4) return d - s;
  // Operation 0, and also 5, which has no line of its own. The sum is not clamped again, so two
  // terms of 1 give 2.
  return s + d;
}

}  // namespace edram_reference

bool SameFloatBits(uint32_t device, float expected) {
  float actual = std::bit_cast<float>(device);
  // A NaN may carry different payload bits on the device, so any NaN will do. Other values must
  // match exactly, including the sign of zero.
  if (std::isnan(expected)) return std::isnan(actual);
  return device == std::bit_cast<uint32_t>(expected);
}

// Every format-flag value (and two outside the table) packs random colours
// and unpacks random words as the format table says.
TEST(EdramHelpersOnDevice, PackAndUnpackEveryFormat) {
  using namespace edram_reference;
  // 14 and 0 have no case in Pack or Unpack and test the default path. With 4096 records each, the
  // 13 entries make 53248 records, exactly 832 groups of 64, so no padding is needed.
  const uint32_t formats[] = {96, 97, 98, 106, 67, 76, 100, 117, 6, 23, 31, 14, 0};
  // A fixed seed, so a failure comes back on the next run.
  std::mt19937 random(1234);
  // Each range goes past the limits of the formats it is used for, 0 to 1, -32 to 32 and 0 to
  // 31.875, so clamping is tested at both ends.
  std::uniform_real_distribution<float> unit(-0.25f, 1.25f), wide(-40.0f, 40.0f), big(-2.0f, 40.0f);
  std::vector<uint32_t> data;
  std::vector<std::array<float, 4>> colors;
  std::vector<std::array<uint32_t, 3>> inputs;
  for (uint32_t format : formats) {
    for (uint32_t n = 0; n < 4096; ++n) {
      std::array<float, 4> c;
      uint32_t w0 = random(), w1 = random();
      for (float& x : c) {
        if (format == 100 || format == 117)
          x = wide(random);
        else if (format == 67 || format == 76)
          x = big(random);
        else
          x = unit(random);
      }
      if (format == 6 || format == 23) {
        // Values a half holds exactly, and words without infinities or NaN.
        for (float& x : c)
          x = FromHalf(random() & 0xFFFF & ~0x4000u);
        // Clears the top exponent bit of both halves in the word, which keeps the exponent field
        // at 15 or below.
        w0 &= ~0x40004000u;
        w1 &= ~0x40004000u;
      }
      if (format == 31 || format == 14 || format == 0) {
        // Words that are not NaN.
        w0 &= ~0x40000000u;
        w1 &= ~0x40000000u;
      }
      // The first four records of a format are fixed: NaN, a value below the range, one above it
      // and one inside.
      if (n < 4) c = {std::numeric_limits<float>::quiet_NaN(), -1.0f, 1.5f, 0.5f};
      // These formats keep the float's own bits or a half, and the packed words are compared
      // without an exception for NaN, so they get plain values that a half holds exactly.
      if ((format == 6 || format == 23 || format == 31 || format == 14 || format == 0) && n < 4)
        c = {0.5f, -1.0f, 1.5f, 0.25f};
      std::array<uint32_t, 32> record{};
      record[0] = format;
      for (uint32_t k = 0; k < 4; ++k)
        record[1 + k] = std::bit_cast<uint32_t>(c[k]);
      record[5] = w0;
      record[6] = w1;
      data.insert(data.end(), record.begin(), record.end());
      colors.push_back(c);
      inputs.push_back({format, w0, w1});
    }
  }
  std::vector<uint32_t> module = SpirvShaderTranslatorTestAccess::EdramHelperModule(
      SpirvShaderTranslatorTestAccess::EdramHelper::kPackUnpack);
  ASSERT_EQ(test::ValidateSpirv(module, 0x00010500), "");
  std::string error;
  auto harness = test::GpuHarness::Create(&error);
  ASSERT_NE(harness, nullptr) << error;
  ASSERT_TRUE(harness->RunCompute(module, &data, uint32_t(colors.size() / 64), &error)) << error;
  size_t mismatches = 0;
  for (size_t i = 0; i < colors.size(); ++i) {
    const uint32_t* out = &data[i * 32];
    auto [format, w0, w1] = inputs[i];
    std::array<uint32_t, 2> packed = Pack(format, colors[i]);
    // Only these formats have their second packed word compared; for the others just the first
    // word counts.
    bool wide_format = format == 117 || format == 23 || format == 31;
    bool pack_ok = out[8] == packed[0] && (!wide_format || out[9] == packed[1]);
    std::array<float, 4> unpacked = Unpack(format, w0, w1);
    bool unpack_ok = true;
    for (uint32_t k = 0; k < 4; ++k)
      unpack_ok = unpack_ok && SameFloatBits(out[10 + k], unpacked[k]);
    if ((!pack_ok || !unpack_ok) && mismatches++ < 10) {
      ADD_FAILURE() << "format " << format << " colour (" << colors[i][0] << ", " << colors[i][1]
                    << ", " << colors[i][2] << ", " << colors[i][3] << "): packed 0x" << std::hex
                    << out[8] << " 0x" << out[9] << ", expected 0x" << packed[0] << " 0x"
                    << packed[1] << "; words 0x" << w0 << " 0x" << w1 << std::dec << " unpacked ("
                    << std::bit_cast<float>(out[10]) << ", " << std::bit_cast<float>(out[11])
                    << ", " << std::bit_cast<float>(out[12]) << ", "
                    << std::bit_cast<float>(out[13]) << "), expected (" << unpacked[0] << ", "
                    << unpacked[1] << ", " << unpacked[2] << ", " << unpacked[3] << ")";
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_TRUE(harness->messages().empty()) << harness->messages().front();
}

// Both blend parts over the 5 operations (and one outside them), every
// factor code 0-16 (and one outside), random values, with and without the
// clamp; a NaN source with a zero source factor leaves the destination term.
TEST(EdramHelpersOnDevice, BlendEveryOperationAndFactor) {
  using namespace edram_reference;
  std::mt19937 random(99);
  std::uniform_real_distribution<float> value(-0.5f, 1.5f);
  std::vector<BlendInputs> cases;
  // 6 operations, 18 by 18 factors and 2 clamp settings make 3888 cases.
  for (uint32_t op = 0; op <= 5; ++op) {
    for (uint32_t sf = 0; sf <= 17; ++sf) {
      for (uint32_t df = 0; df <= 17; ++df) {
        for (int clamp = 0; clamp < 2; ++clamp) {
          BlendInputs in;
          for (float& x : in.source)
            x = value(random);
          for (float& x : in.destination)
            x = value(random);
          for (float& x : in.constant)
            x = value(random);
          in.color_op = op;
          in.color_source = sf;
          in.color_destination = df;
          // Alpha gets another operation than colour, and its two factors are swapped, so a shader
          // that mixes up the two sets gives wrong results here.
          in.alpha_op = (op + 2) % 6;
          in.alpha_source = df;
          in.alpha_destination = sf;
          in.clamp = clamp;
          // The random values run from -0.5 to 1.5, so this range cuts some of them off when the
          // clamp is on.
          in.low = 0.0f;
          in.high = 1.0f;
          cases.push_back(in);
        }
      }
    }
  }
  // The empty braces set the remaining fields to zero, so the clamp is off and cannot hide a NaN.
  BlendInputs nan_source{};
  nan_source.source = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), 0.5f,
                       std::numeric_limits<float>::quiet_NaN()};
  nan_source.destination = {0.25f, 0.5f, 0.75f, 0.125f};
  nan_source.constant = {0, 0, 0, 0};
  nan_source.color_op = nan_source.alpha_op = 0;
  nan_source.color_source = nan_source.alpha_source = 0;
  nan_source.color_destination = nan_source.alpha_destination = 1;
  nan_source.low = 0.0f;
  nan_source.high = 1.0f;
  // 3888 leaves a remainder of 48, so sixteen copies are added and make 3904 cases. The check
  // after the loop depends on the last record being one of them.
  while (cases.size() % 64)
    cases.push_back(nan_source);
  std::vector<uint32_t> data;
  for (const BlendInputs& in : cases) {
    std::array<uint32_t, 32> record{};
    for (uint32_t k = 0; k < 4; ++k) {
      record[k] = std::bit_cast<uint32_t>(in.source[k]);
      record[4 + k] = std::bit_cast<uint32_t>(in.destination[k]);
      record[8 + k] = std::bit_cast<uint32_t>(in.constant[k]);
    }
    // These positions are the ones that the blend part of EdramHelperModule reads.
    record[12] = in.color_op;
    record[13] = in.color_source;
    record[14] = in.color_destination;
    record[15] = in.alpha_op;
    record[16] = in.alpha_source;
    record[17] = in.alpha_destination;
    record[18] = in.clamp;
    record[19] = std::bit_cast<uint32_t>(in.low);
    record[20] = std::bit_cast<uint32_t>(in.high);
    data.insert(data.end(), record.begin(), record.end());
  }
  std::vector<uint32_t> module = SpirvShaderTranslatorTestAccess::EdramHelperModule(
      SpirvShaderTranslatorTestAccess::EdramHelper::kBlend);
  ASSERT_EQ(test::ValidateSpirv(module, 0x00010500), "");
  std::string error;
  auto harness = test::GpuHarness::Create(&error);
  ASSERT_NE(harness, nullptr) << error;
  ASSERT_TRUE(harness->RunCompute(module, &data, uint32_t(cases.size() / 64), &error)) << error;
  size_t mismatches = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const uint32_t* out = &data[i * 32];
    const BlendInputs& in = cases[i];
    for (uint32_t k = 0; k < 4; ++k) {
      // Components 0 to 2 use the colour settings and 3 the alpha settings, matching output words
      // 24 to 26 and 27.
      float expected = Blend(k < 3, k, in);
      if (!SameFloatBits(out[24 + k], expected) && mismatches++ < 10) {
        ADD_FAILURE() << "case " << i << " op " << (k < 3 ? in.color_op : in.alpha_op)
                      << " factors " << (k < 3 ? in.color_source : in.alpha_source) << ", "
                      << (k < 3 ? in.color_destination : in.alpha_destination) << " clamp "
                      << in.clamp << " component " << k << ": " << std::bit_cast<float>(out[24 + k])
                      << ", expected " << expected;
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // The zero factor does not multiply the NaN: the destination term alone.
  const uint32_t* last = &data[(cases.size() - 1) * 32];
  EXPECT_EQ(std::bit_cast<float>(last[24]), 0.25f);
  EXPECT_EQ(std::bit_cast<float>(last[27]), 0.125f);
  EXPECT_TRUE(harness->messages().empty()) << harness->messages().front();
}

}  // namespace
}  // namespace duv::graphics
