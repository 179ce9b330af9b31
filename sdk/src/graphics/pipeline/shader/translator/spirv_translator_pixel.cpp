// The SPIR-V translator: the pixel side with host render targets (inputs and
// outputs, the prologue with interpolators and generated values, and the
// completion with alpha test, alpha to coverage, exponent bias, gamma and
// float24 depth).
#include <glslang/SPIRV/GLSL.std.450.h>

#include <string>

#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

namespace {

// One bit for each of the four colour targets, used to mask color_targets_written() when asking
// whether the shader writes any target at all.
constexpr uint32_t kAllColorTargets = 0xF;

}  // namespace

// True only when nothing in the shader can change the outcome of the depth test: a kill, a depth
// write or a memory export each rules it out, as does the interlock path. CompletePixelShaderMain
// skips the alpha test and alpha to coverage when this holds, because both can discard the pixel.
bool SpirvShaderTranslator::HostEarlyFragmentTests() const {
  const Shader& shader = current_shader();
  return !interlocked_render_target_emulation && pixel_modification().depth_handling() == 1 &&
         !shader.kills_pixels() && !shader.writes_depth() && !shader.memexport_data_written();
}

// Decided at translation time from static facts only. Whether coverage is really derived from
// alpha is a run-time choice made in EmitAlphaToCoverage. Bit 0 is tested because the alpha comes
// from colour target 0 and no other target.
bool SpirvShaderTranslator::AlphaToCoveragePossible() const {
  return !empty_pixel_shader_mode_ && (current_shader().color_targets_written() & 1) &&
         !HostEarlyFragmentTests();
}

SpirvShaderTranslator::Id SpirvShaderTranslator::LoadPixelPositionScaleReciprocal(
    uint32_t component) {
  SpirvBuilder& b = *builder_;
  Id pointer = b.EmitAccessChain(spv::StorageClassUniform, state_.uniform_system_constants,
                                 {ConstInt(int32_t(kSystemConstantPixelPositionScaleReciprocal)),
                                  ConstInt(int32_t(component))});
  return b.createLoad(pointer, spv::NoPrecision);
}

// Extracts a two-bit field holding the base-2 logarithm of the sample count, so 0, 1 and 2 stand
// for one, two and four samples.
SpirvShaderTranslator::Id SpirvShaderTranslator::LoadMsaaSamplesLog2() {
  return builder_->createTriOp(spv::OpBitFieldUExtract, type_uint_, state_.system_flags,
                               ConstUint(kSysFlagMsaaSamplesShift), ConstUint(2));
}

// Declares inputs and outputs before the body is emitted. The conditions here have to stay in step
// with the code that loads the variables: StartPixelShaderMain, EmitAlphaToCoverage and
// CompletePixelShaderMain use these ids without declaring anything themselves. Some ids also serve
// as flags, where zero means the feature is absent, as with input_sample_id, output_sample_mask
// and the output_fragment_data entries.
void SpirvShaderTranslator::DeclarePixelShaderInterface() {
  SpirvBuilder& b = *builder_;
  const Shader& shader = current_shader();
  PixelModification m = pixel_modification();
  bool interlock = interlocked_render_target_emulation;
  bool generated_values = ParamGenSlot() != 0xFFFFFFFF;
  bool from_point = generated_values && m.generated_values_from_point();
  uint32_t depth_handling = m.depth_handling();
  // Depth must be converted here but the shader supplies none, so each sample's own interpolated
  // depth is needed. A shader that writes depth has one value for the whole pixel and does not
  // need this.
  bool per_sample_depth =
      !interlock && (depth_handling == 2 || depth_handling == 3) && !shader.writes_depth();
  bool alpha_to_coverage = AlphaToCoveragePossible();

  if (interlock) {
    b.addExtension("SPV_EXT_fragment_shader_interlock");
    // The StorageBuffer storage class is core from SPIR-V 1.3. Below that, the same buffer is
    // expressed as a Uniform variable whose block carries BufferBlock, so the decoration and the
    // storage class must change together.
    bool storage_buffer = features_.spirv_version_word >= 0x00010300;
    Id array = b.makeRuntimeArray(type_uint_);
    b.addDecoration(array, spv::DecorationArrayStride, 4);
    Id block = b.makeStructType({array}, "XeEdram");
    b.addMemberName(block, 0, "edram");
    b.addMemberDecoration(block, 0, spv::DecorationOffset, 0);
    b.addMemberDecoration(block, 0, spv::DecorationCoherent);
    b.addMemberDecoration(block, 0, spv::DecorationRestrict);
    b.addDecoration(block, storage_buffer ? spv::DecorationBlock : spv::DecorationBufferBlock);
    state_.buffer_edram =
        b.createVariable(spv::NoPrecision,
                         storage_buffer ? spv::StorageClassStorageBuffer : spv::StorageClassUniform,
                         block, "xe_edram");
    b.addDecoration(state_.buffer_edram, spv::DecorationDescriptorSet, 0);
    b.addDecoration(state_.buffer_edram, spv::DecorationBinding, 1);
    // From SPIR-V 1.4 the entry point must list every global variable it uses, not just the Input
    // and Output ones.
    if (features_.spirv_version_word >= 0x00010400) AddInterfaceVariable(state_.buffer_edram);
  }

  if (!empty_pixel_shader_mode_) {
    // Locations are packed rather than equal to the interpolator index. If bits 0, 2 and 5 are
    // passed, they get locations 0, 1 and 2, and the point coordinates take 3. The stage that
    // feeds this shader has to number its outputs the same way.
    int location = 0;
    for (uint32_t i = 0; i < 16; ++i) {
      if (!(m.passed_interpolators() & (1u << i))) continue;
      std::string name = "xe_in_interpolator_" + std::to_string(i);
      Id input =
          b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_float4_, name.c_str());
      b.addDecoration(input, spv::DecorationLocation, location++);
      if (m.centroid_interpolators() & (1u << i)) b.addDecoration(input, spv::DecorationCentroid);
      state_.input_interpolators[i] = input;
      AddInterfaceVariable(input);
    }
    if (from_point) {
      state_.input_point_coord = b.createVariable(spv::NoPrecision, spv::StorageClassInput,
                                                  TypeFloatN(2), "xe_in_point_coordinates");
      b.addDecoration(state_.input_point_coord, spv::DecorationLocation, location);
      AddInterfaceVariable(state_.input_point_coord);
    }
  }

  // A scaled target needs the fragment position to pick the one host pixel per guest pixel that
  // may export memory. At a scale of 1 on both axes that test is not emitted, so the input is not
  // needed for it.
  bool scaled_export = shader.memexport_data_written() && !empty_pixel_shader_mode_ &&
                       (target_scale_x > 1 || target_scale_y > 1);
  if (generated_values || interlock || scaled_export || alpha_to_coverage || per_sample_depth) {
    state_.input_frag_coord =
        b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_float4_, "gl_FragCoord");
    b.addDecoration(state_.input_frag_coord, spv::DecorationBuiltIn, spv::BuiltInFragCoord);
    AddInterfaceVariable(state_.input_frag_coord);
  }
  // Generated values made from a point never read the facing, so the input is left out in that
  // case.
  if (interlock || (generated_values && !from_point)) {
    state_.input_front_facing =
        b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_bool_, "gl_FrontFacing");
    b.addDecoration(state_.input_front_facing, spv::DecorationBuiltIn, spv::BuiltInFrontFacing);
    AddInterfaceVariable(state_.input_front_facing);
  }
  // The SampleId built-in requires this capability, so it has to be added whenever input_sample_id
  // is declared below.
  if (interlock || per_sample_depth || (alpha_to_coverage && features_.sample_mask_writes)) {
    b.addCapability(spv::CapabilitySampleRateShading);
  }
  if (per_sample_depth) {
    state_.input_sample_id =
        b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_int_, "gl_SampleID");
    b.addDecoration(state_.input_sample_id, spv::DecorationBuiltIn, spv::BuiltInSampleId);
    // Vulkan requires integer inputs of a fragment shader to be flat, since they cannot be
    // interpolated.
    b.addDecoration(state_.input_sample_id, spv::DecorationFlat);
    AddInterfaceVariable(state_.input_sample_id);
  }
  // The SampleMask built-in is defined as an array of 32-bit integers. One element covers up to 32
  // samples, which is why later code accesses only index 0.
  Id type_int_array_1 = b.makeArrayType(type_int_, b.makeUintConstant(1), 0);
  if (interlock) {
    state_.input_sample_mask = b.createVariable(spv::NoPrecision, spv::StorageClassInput,
                                                type_int_array_1, "gl_SampleMaskIn");
    b.addDecoration(state_.input_sample_mask, spv::DecorationBuiltIn, spv::BuiltInSampleMask);
    b.addDecoration(state_.input_sample_mask, spv::DecorationFlat);
    AddInterfaceVariable(state_.input_sample_mask);
    // No Output variables exist on the interlock path. StartPixelShaderMain creates function-local
    // variables for colour and depth instead, and CompleteInterlockedPixelShader takes over at the
    // end.
    return;
  }

  if (!empty_pixel_shader_mode_) {
    for (uint32_t n = 0; n < 4; ++n) {
      if (!(shader.color_targets_written() & (1u << n))) continue;
      std::string name = "xe_out_fragment_data_" + std::to_string(n);
      Id output =
          b.createVariable(spv::NoPrecision, spv::StorageClassOutput, type_float4_, name.c_str());
      b.addDecoration(output, spv::DecorationLocation, int(n));
      b.addDecoration(output, spv::DecorationInvariant);
      state_.output_fragment_data[n] = output;
      AddInterfaceVariable(output);
    }
  }
  // Modes 2 and 3 need the output even if the shader never writes depth, because
  // CompletePixelShaderMain stores the converted depth there.
  if (shader.writes_depth() || depth_handling == 2 || depth_handling == 3) {
    state_.output_frag_depth =
        b.createVariable(spv::NoPrecision, spv::StorageClassOutput, type_float_, "gl_FragDepth");
    b.addDecoration(state_.output_frag_depth, spv::DecorationBuiltIn, spv::BuiltInFragDepth);
    AddInterfaceVariable(state_.output_frag_depth);
  }
  // Without support for sample mask writes this id stays unset, and CompletePixelShaderMain then
  // emits no alpha to coverage at all.
  if (alpha_to_coverage && features_.sample_mask_writes) {
    state_.output_sample_mask = b.createVariable(spv::NoPrecision, spv::StorageClassOutput,
                                                 type_int_array_1, "gl_SampleMask");
    b.addDecoration(state_.output_sample_mask, spv::DecorationBuiltIn, spv::BuiltInSampleMask);
    AddInterfaceVariable(state_.output_sample_mask);
  }
}

// Emits the prologue: kill state, interlock locals, the export condition, the initial registers
// and the cleared outputs. An empty pixel shader stops after the interlock setup, since it has no
// registers to fill.
void SpirvShaderTranslator::StartPixelShaderMain() {
  SpirvBuilder& b = *builder_;
  const Shader& shader = current_shader();
  PixelModification m = pixel_modification();
  bool interlock = interlocked_render_target_emulation;
  if (shader.kills_pixels()) {
    if (features_.kill_demotes_to_helper) {
      b.addExtension("SPV_EXT_demote_to_helper_invocation");
      b.addCapability(spv::CapabilityDemoteToHelperInvocationEXT);
    } else {
      // Without demotion a kill is only recorded in this flag, which starts false.
      // CompletePixelShaderMain tests it and issues the real OpKill once the body has run.
      state_.var_kill_pixel =
          b.createVariable(spv::NoPrecision, spv::StorageClassFunction, type_bool_,
                           "xe_var_kill_pixel", b.makeBoolConstant(false));
    }
  }
  if (interlock) {
    if (shader.writes_depth()) {
      state_.var_fragment_depth =
          b.createVariable(spv::NoPrecision, spv::StorageClassFunction, type_float_,
                           "xe_var_fragment_depth", const_float_0_[0]);
    }
    if (!empty_pixel_shader_mode_) {
      for (uint32_t n = 0; n < 4; ++n) {
        if (!(shader.color_targets_written() & (1u << n))) continue;
        std::string name = "xe_var_fragment_data_" + std::to_string(n);
        state_.var_fragment_data[n] =
            b.createVariable(spv::NoPrecision, spv::StorageClassFunction, type_float4_,
                             name.c_str(), const_float_0_[3]);
      }
      if (shader.color_targets_written() & kAllColorTargets) {
        state_.var_fsi_color_written =
            b.createVariable(spv::NoPrecision, spv::StorageClassFunction, type_uint_,
                             "xe_var_fsi_color_written", const_uint_0_);
      }
    }
  }
  // Placed ahead of the return for empty shaders so that they can take the early form too.
  if (interlock && InterlockEarlyForm()) StartInterlockEarlyForm();
  if (empty_pixel_shader_mode_) return;

  // Memory export: only the centre host pixel of each guest pixel, and on
  // per-sample shading one chosen sample.
  if (shader.memexport_data_written()) {
    // Zero means no restriction. The first joined term becomes the condition and later ones are
    // combined with a logical AND, so with no scaling and no per-sample shading the export stays
    // unconditional.
    Id condition = 0;
    auto join = [&](Id term) {
      condition = condition ? b.createBinOp(spv::OpLogicalAnd, type_bool_, condition, term) : term;
    };
    if (target_scale_x > 1 || target_scale_y > 1) {
      Id position = b.createLoad(state_.input_frag_coord, spv::NoPrecision);
      uint32_t scales[2] = {target_scale_x, target_scale_y};
      for (uint32_t axis = 0; axis < 2; ++axis) {
        if (scales[axis] <= 1) continue;
        Id p = b.createUnaryOp(spv::OpConvertFToU, type_uint_,
                               b.createCompositeExtract(position, type_float_, axis));
        // The conversion to integer drops the half-pixel centre. With a scale of 3, guest pixel 4
        // covers host pixels 12 to 14, and only 13 passes, because 13 mod 3 equals 3 >> 1, which
        // is 1. With a scale of 2 the odd pixel is chosen.
        join(b.createBinOp(spv::OpIEqual, type_bool_,
                           b.createBinOp(spv::OpUMod, type_uint_, p, ConstUint(scales[axis])),
                           ConstUint(scales[axis] >> 1)));
      }
    }
    if (state_.input_sample_id) {
      // 0 with one sample; with two, sample 1 of a two-sample target or
      // sample 3 of the four a two-sample draw is stored as; 3 with four.
      Id samples_log2 = LoadMsaaSamplesLog2();
      Id two_samples = ConstUint(two_sample_render_targets ? 1 : 3);
      Id chosen = b.createTriOp(
          spv::OpSelect, type_uint_,
          b.createBinOp(spv::OpIEqual, type_bool_, samples_log2, ConstUint(0)), ConstUint(0),
          b.createTriOp(spv::OpSelect, type_uint_,
                        b.createBinOp(spv::OpIEqual, type_bool_, samples_log2, ConstUint(1)),
                        two_samples, ConstUint(3)));
      Id sample = b.createUnaryOp(spv::OpBitcast, type_uint_,
                                  b.createLoad(state_.input_sample_id, spv::NoPrecision));
      join(b.createBinOp(spv::OpIEqual, type_bool_, sample, chosen));
    }
    state_.memory_export_condition = condition;
  }

  uint32_t param_gen = ParamGenSlot();
  uint32_t passed = m.passed_interpolators();
  ForgetRegisterValues();
  // Every register gets a defined value: the interpolator of the same index for the first 16 if it
  // was passed, zero otherwise. The register for generated values is skipped here and filled
  // below. With no such register, param_gen is 0xFFFFFFFF and matches no index.
  for (uint32_t r = 0; r < register_count(); ++r) {
    if (r == param_gen) continue;
    Id value = const_float_0_[3];
    if (r < 16 && (passed & (1u << r)))
      value = b.createLoad(state_.input_interpolators[r], spv::NoPrecision);
    b.createStore(value, b.EmitAccessChain(spv::StorageClassFunction, state_.var_registers,
                                           {ConstInt(int32_t(r))}));
  }

  // Packs several facts into one register. The magnitudes of x and y are the pixel position, z and
  // w are the point coordinates, and the sign bits are flags: x for a back face, y for a point, z
  // for a line.
  if (param_gen != 0xFFFFFFFF) {
    bool from_point = m.generated_values_from_point();
    Id position = b.createLoad(state_.input_frag_coord, spv::NoPrecision);
    // Sets the bit through an integer OR, so a coordinate of 0 becomes negative zero and still
    // carries its flag. Code reading the flag has to look at the sign bit, as a comparison with
    // zero would miss it.
    auto sign_set = [&](Id value) {
      return b.createUnaryOp(spv::OpBitcast, type_float_,
                             b.createBinOp(spv::OpBitwiseOr, type_uint_,
                                           b.createUnaryOp(spv::OpBitcast, type_uint_, value),
                                           ConstUint(0x80000000u)));
    };
    Id xy[2];
    float scale_floats[2] = {target_scale_float_x, target_scale_float_y};
    for (uint32_t axis = 0; axis < 2; ++axis) {
      Id value = ExtInst(GLSLstd450Floor, type_float_,
                         b.createCompositeExtract(position, type_float_, axis));
      Id scale = 0;
      // The scale from the constants takes precedence over the one fixed at translation. The floor
      // comes first, so host position 7.5 at a scale of 2 gives 7 * 0.5 = 3.5, and the fraction is
      // kept. If neither source applies, no multiplication is emitted.
      if (scale_from_constants) {
        scale = LoadPixelPositionScaleReciprocal(axis);
      } else if (scale_floats[axis] > 1.0f) {
        scale = ConstFloat(1.0f / scale_floats[axis]);
      }
      if (scale) value = b.EmitExactBinaryOp(spv::OpFMul, type_float_, value, scale);
      // Clears the sign bit so that it is free to serve as a flag.
      xy[axis] = ExtInst(GLSLstd450FAbs, type_float_, value);
    }
    Id z, w;
    if (from_point) {
      xy[1] = sign_set(xy[1]);
      // NClamp also turns a NaN coordinate into 0, so z and w stay within 0 to 1.
      Id point = ExtInst(GLSLstd450NClamp, TypeFloatN(2),
                         b.createLoad(state_.input_point_coord, spv::NoPrecision),
                         const_float_0_[1], const_float_1_[1]);
      z = b.createCompositeExtract(point, type_float_, 0);
      w = b.createCompositeExtract(point, type_float_, 1);
    } else {
      Id polygonal = b.createBinOp(spv::OpINotEqual, type_bool_,
                                   b.createBinOp(spv::OpBitwiseAnd, type_uint_, state_.system_flags,
                                                 ConstUint(kSysFlagPrimitivePolygonal)),
                                   const_uint_0_);
      Id back = b.createUnaryOp(spv::OpLogicalNot, type_bool_,
                                b.createLoad(state_.input_front_facing, spv::NoPrecision));
      // The sign is set only for a back-facing polygon. Other primitive types keep x positive
      // whatever the facing input says.
      xy[0] = b.createTriOp(spv::OpSelect, type_float_,
                            b.createBinOp(spv::OpLogicalAnd, type_bool_, polygonal, back),
                            sign_set(xy[0]), xy[0]);
      Id line = b.createBinOp(spv::OpINotEqual, type_bool_,
                              b.createBinOp(spv::OpBitwiseAnd, type_uint_, state_.system_flags,
                                            ConstUint(kSysFlagPrimitiveLine)),
                              const_uint_0_);
      // 0x80000000 is the bit pattern of negative zero, so lines and other primitives differ in z
      // by the sign bit alone.
      z = b.createTriOp(spv::OpSelect, type_float_, line, ConstFloatBits(0x80000000u),
                        const_float_0_[0]);
      w = const_float_0_[0];
    }
    ForgetRegisterValues();
    b.createStore(b.createCompositeConstruct(type_float4_, {xy[0], xy[1], z, w}),
                  b.EmitAccessChain(spv::StorageClassFunction, state_.var_registers,
                                    {ConstInt(int32_t(param_gen))}));
  }

  if (!interlock) {
    // An Output variable is undefined until written, and the shader body may skip a component or a
    // whole target on some paths. The interlock path does not need this, as its locals have
    // initialisers.
    for (Id output : state_.output_fragment_data) {
      if (output) b.createStore(const_float_0_[3], output);
    }
    if (state_.output_frag_depth) b.createStore(const_float_0_[0], state_.output_frag_depth);
  }
}

// The three function bits select comparisons that may pass: 1 for less, 2 for equal, 4 for
// greater. Function 6 with alpha and reference both 0.5 passes through the equal term. Function 0
// enables no term and kills every pixel, while 7 skips the test. The alpha is read from output 0,
// so this must run before the exponent bias is applied there.
void SpirvShaderTranslator::EmitAlphaTest() {
  SpirvBuilder& b = *builder_;
  Id function = b.createTriOp(spv::OpBitFieldUExtract, type_uint_, state_.system_flags,
                              ConstUint(kSysFlagAlphaTestFunctionShift), ConstUint(3));
  SpirvBuilder::IfElseBlock test(
      b.createBinOp(spv::OpINotEqual, type_bool_, function, ConstUint(7)),
      spv::SelectionControlDontFlattenMask, b);
  Id color = b.createLoad(state_.output_fragment_data[0], spv::NoPrecision);
  Id alpha = b.createCompositeExtract(color, type_float_, 3);
  Id reference = LoadSystemConstant(kSystemConstantAlphaTestReference, type_float_);
  // Function 5 is less plus greater, but combining those two ordered comparisons would reject NaN,
  // so it gets a branch of its own.
  SpirvBuilder::IfElseBlock not_equal(
      b.createBinOp(spv::OpIEqual, type_bool_, function, ConstUint(5)),
      spv::SelectionControlDontFlattenMask, b, 1, 2);
  // Not equal passes a NaN alpha; every other comparison fails it.
  Id pass_not_equal = b.createBinOp(spv::OpFUnordNotEqual, type_bool_, alpha, reference);
  not_equal.StartElse();
  auto term = [&](uint32_t bit, spv::Op op) {
    Id enabled = b.createBinOp(
        spv::OpINotEqual, type_bool_,
        b.createBinOp(spv::OpBitwiseAnd, type_uint_, function, ConstUint(bit)), const_uint_0_);
    return b.createBinOp(spv::OpLogicalAnd, type_bool_, enabled,
                         b.createBinOp(op, type_bool_, alpha, reference));
  };
  Id pass_other =
      b.createBinOp(spv::OpLogicalOr, type_bool_,
                    b.createBinOp(spv::OpLogicalOr, type_bool_, term(1, spv::OpFOrdLessThan),
                                  term(2, spv::OpFOrdEqual)),
                    term(4, spv::OpFOrdGreaterThan));
  not_equal.Finish();
  Id pass = not_equal.MergeValue(pass_not_equal, pass_other);
  SpirvBuilder::IfElseBlock kill(b.createUnaryOp(spv::OpLogicalNot, type_bool_, pass),
                                 spv::SelectionControlMaskNone, b);
  b.createNoResultOp(spv::OpKill);
  // OpKill already terminates the block, so no branch to the merge block may follow it.
  kill.Finish(false);
  test.Finish();
}

// Builds the sample mask from the alpha of target 0. A zero constant skips everything and leaves
// the full mask stored by the caller. Otherwise its low eight bits hold four two-bit dither
// values, one for each pixel of a 2x2 quad.
void SpirvShaderTranslator::EmitAlphaToCoverage() {
  SpirvBuilder& b = *builder_;
  Id alpha_to_mask = LoadSystemConstant(kSystemConstantAlphaToMask, type_uint_);
  SpirvBuilder::IfElseBlock enabled(
      b.createBinOp(spv::OpINotEqual, type_bool_, alpha_to_mask, const_uint_0_),
      spv::SelectionControlDontFlattenMask, b);
  Id alpha = b.createCompositeExtract(
      b.createLoad(state_.output_fragment_data[0], spv::NoPrecision), type_float_, 3);
  Id position = b.createLoad(state_.input_frag_coord, spv::NoPrecision);
  Id x = b.createUnaryOp(spv::OpConvertFToU, type_uint_,
                         b.createCompositeExtract(position, type_float_, 0));
  Id y = b.createUnaryOp(spv::OpConvertFToU, type_uint_,
                         b.createCompositeExtract(position, type_float_, 1));
  Id one = ConstUint(1);
  // The low bit of x and the low bit of y form an index from 0 to 3. Pixel (5, 2) gives 1, and
  // doubling that selects bits 2 and 3 of the constant.
  Id quad_index = b.createBinOp(
      spv::OpBitwiseOr, type_uint_, b.createBinOp(spv::OpBitwiseAnd, type_uint_, x, one),
      b.createBinOp(spv::OpShiftLeftLogical, type_uint_,
                    b.createBinOp(spv::OpBitwiseAnd, type_uint_, y, one), one));
  Id dither = b.createUnaryOp(
      spv::OpConvertUToF, type_float_,
      b.createTriOp(spv::OpBitFieldUExtract, type_uint_, alpha_to_mask,
                    b.createBinOp(spv::OpShiftLeftLogical, type_uint_, quad_index, one),
                    ConstUint(2)));
  Id mask_var = b.createVariable(spv::NoPrecision, spv::StorageClassFunction, type_uint_,
                                 "xe_var_alpha_to_mask", const_uint_0_);
  // Guest samples in ascending order: threshold offset and host mask bit.
  struct Sample {
    float offset;
    uint32_t host_bit;
  };
  // A sample is covered when alpha reaches its offset minus dither times step. With four samples
  // and a dither of 2, the thresholds are 0.625, 0.125, 0.375 and 0.875, so an alpha of 0.5 sets
  // host bits 2 and 1, a mask of 6. With the steps used below every threshold stays above 0 and at
  // most 1, so alpha 0 covers nothing and alpha 1 covers everything. A NaN alpha covers nothing.
  auto emit_samples = [&](float step, std::initializer_list<Sample> samples) {
    Id mask = const_uint_0_;
    Id threshold_step = b.EmitExactBinaryOp(spv::OpFMul, type_float_, dither, ConstFloat(step));
    for (const Sample& sample : samples) {
      Id threshold =
          b.EmitExactBinaryOp(spv::OpFSub, type_float_, ConstFloat(sample.offset), threshold_step);
      Id covered = b.createBinOp(spv::OpFOrdGreaterThanEqual, type_bool_, alpha, threshold);
      mask = b.createBinOp(spv::OpBitwiseOr, type_uint_, mask,
                           b.createTriOp(spv::OpSelect, type_uint_, covered,
                                         ConstUint(1u << sample.host_bit), const_uint_0_));
    }
    b.createStore(mask, mask_var);
  };
  SpirvBuilder::SwitchBlock samples(LoadMsaaSamplesLog2(), spv::SelectionControlDontFlattenMask, b);
  samples.StartDefault();
  emit_samples(0.25f, {{1.0f, 0}});
  samples.StartCase(1);
  // The thresholds are the same in both branches and only the host bits differ: guest samples 0
  // and 1 are host samples 1 and 0 of a real two-sample target, or samples 0 and 3 when stored
  // with four.
  if (two_sample_render_targets) {
    emit_samples(0.125f, {{0.5f, 1}, {1.0f, 0}});
  } else {
    emit_samples(0.125f, {{0.5f, 0}, {1.0f, 3}});
  }
  samples.StartCase(2);
  // The two middle samples are swapped: guest sample 1 is host bit 2 and guest sample 2 is host
  // bit 1.
  emit_samples(0.0625f, {{0.75f, 0}, {0.25f, 2}, {0.5f, 1}, {1.0f, 3}});
  samples.Finish();
  Id mask = b.createLoad(mask_var, spv::NoPrecision);
  // A pixel with no covered sample is discarded outright.
  SpirvBuilder::IfElseBlock kill(b.createBinOp(spv::OpIEqual, type_bool_, mask, const_uint_0_),
                                 spv::SelectionControlMaskNone, b);
  b.createNoResultOp(spv::OpKill);
  kill.Finish(false);
  b.createStore(
      b.createUnaryOp(spv::OpBitcast, type_int_, mask),
      b.EmitAccessChain(spv::StorageClassOutput, state_.output_sample_mask, {ConstInt(0)}));
  enabled.Finish();
}

// Emits the epilogue in an order that matters: recorded kills, then alpha test and alpha to
// coverage on the shader's own alpha, then bias and gamma, which overwrite the outputs, and
// finally depth.
void SpirvShaderTranslator::CompletePixelShaderMain() {
  SpirvBuilder& b = *builder_;
  const Shader& shader = current_shader();
  if (interlocked_render_target_emulation) {
    CompleteInterlockedPixelShader();
    return;
  }
  if (state_.var_kill_pixel) {
    SpirvBuilder::IfElseBlock kill(b.createLoad(state_.var_kill_pixel, spv::NoPrecision),
                                   spv::SelectionControlMaskNone, b);
    b.createNoResultOp(spv::OpKill);
    kill.Finish(false);
  }
  if (interlocked_render_target_emulation) return;

  if (state_.output_fragment_data[0] && !HostEarlyFragmentTests()) {
    if (state_.output_sample_mask) {
      // Once declared, the mask output needs a value on every path. All bits set is the default
      // that remains when alpha to coverage is switched off at run time.
      b.createStore(ConstInt(-1), b.EmitAccessChain(spv::StorageClassOutput,
                                                    state_.output_sample_mask, {ConstInt(0)}));
    }
    EmitAlphaTest();
    if (state_.output_sample_mask) EmitAlphaToCoverage();
  }

  for (uint32_t n = 0; n < 4; ++n) {
    Id output = state_.output_fragment_data[n];
    if (!output) continue;
    Id bias = b.createLoad(
        b.EmitAccessChain(spv::StorageClassUniform, state_.uniform_system_constants,
                          {ConstInt(int32_t(kSystemConstantColorExpBias)), ConstInt(int32_t(n))}),
        spv::NoPrecision);
    // The constant is used directly as a multiplier, with no power of two computed here, and it
    // scales alpha along with the colour.
    Id color = b.EmitExactBinaryOp(spv::OpVectorTimesScalar, type_float4_,
                                   b.createLoad(output, spv::NoPrecision), bias);
    static constexpr uint32_t kRgb[] = {0, 1, 2};
    Id rgb = b.EmitVectorShuffle(TypeFloatN(3), color, color, kRgb, 3);
    // Each target has its own flag bit, so target 2 tests the shift plus 2. Gamma is applied after
    // the bias and only to red, green and blue.
    Id gamma = b.createBinOp(spv::OpINotEqual, type_bool_,
                             b.createBinOp(spv::OpBitwiseAnd, type_uint_, state_.system_flags,
                                           ConstUint(1u << (kSysFlagColorTargetGammaShift + n))),
                             const_uint_0_);
    SpirvBuilder::IfElseBlock encode(gamma, spv::SelectionControlDontFlattenMask, b);
    Id encoded = PwlGammaEncode(rgb, false);
    encode.Finish();
    rgb = encode.MergeValue(encoded, rgb);
    // Shuffle indices run on from the first vector into the second. The first has three
    // components, so index 6 is component 3 of color, the biased alpha without gamma.
    static constexpr uint32_t kRgbAndAlpha[] = {0, 1, 2, 6};
    b.createStore(b.EmitVectorShuffle(type_float4_, rgb, color, kRgbAndAlpha, 4), output);
  }

  uint32_t depth_handling = pixel_modification().depth_handling();
  // In other modes a depth written by the shader is left exactly as it stored it.
  if (state_.output_frag_depth && (depth_handling == 2 || depth_handling == 3)) {
    Id z;
    if (shader.writes_depth()) {
      z = b.createLoad(state_.output_frag_depth, spv::NoPrecision);
    } else {
      Id position_z = b.createCompositeExtract(
          b.createLoad(state_.input_frag_coord, spv::NoPrecision), type_float_, 2);
      // Doubles the interpolated depth and clamps it, so 0.25 becomes 0.5 and anything from 0.5
      // upwards becomes 1. Depth written by the shader itself is taken without this doubling.
      z = ExtInst(GLSLstd450NClamp, type_float_,
                  b.EmitExactBinaryOp(spv::OpFMul, type_float_, position_z, ConstFloat(2.0f)),
                  const_float_0_[0], const_float_1_[0]);
      // Loaded so that the shader runs per sample.
      b.createLoad(state_.input_sample_id, spv::NoPrecision);
    }
    // Converting to the 20e4 form and straight back leaves the output with a value that has been
    // through the narrower format. Mode 3 differs from mode 2 only in the flag passed here.
    Id converted = b.Float32To20e4(z, depth_handling == 3, false, ext_inst_glsl_std_450_);
    z = b.Float20e4To32(converted, 0, true, false, ext_inst_glsl_std_450_);
    b.createStore(z, state_.output_frag_depth);
  }
}

}  // namespace duv::graphics
