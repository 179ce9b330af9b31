// The SPIR-V translator: the pixel side with host render targets (inputs and
// outputs, the prologue with interpolators and generated values, and the
// completion with alpha test, exponent bias, gamma and depth).
//
// What stands here is the core of each step: the interpolator inputs, the
// colour and depth outputs, the interpolators copied into the registers and
// the deferred kill.
#include <string>

#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

void SpirvShaderTranslator::DeclarePixelShaderInterface() {
  SpirvBuilder& b = *builder_;
  const Shader& shader = current_shader();
  PixelModification m = pixel_modification();
  if (!empty_pixel_shader_mode_) {
    int location = 0;
    for (uint32_t i = 0; i < 16; ++i) {
      if (!(m.passed_interpolators() & (1u << i))) continue;
      std::string name = "xe_in_interpolator_" + std::to_string(i);
      Id input =
          b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_float4_, name.c_str());
      b.addDecoration(input, spv::DecorationLocation, location++);
      if (m.centroid_interpolators() & (1u << i)) b.addDecoration(input, spv::DecorationCentroid);
      input_interpolators_[i] = input;
      AddInterfaceVariable(input);
    }
    for (uint32_t n = 0; n < 4; ++n) {
      if (!(shader.color_targets_written() & (1u << n))) continue;
      std::string name = "xe_out_fragment_data_" + std::to_string(n);
      Id output =
          b.createVariable(spv::NoPrecision, spv::StorageClassOutput, type_float4_, name.c_str());
      b.addDecoration(output, spv::DecorationLocation, int(n));
      b.addDecoration(output, spv::DecorationInvariant);
      output_fragment_data_[n] = output;
      AddInterfaceVariable(output);
    }
  }
  uint32_t depth_handling = m.depth_handling();
  if (shader.writes_depth() || depth_handling == 2 || depth_handling == 3) {
    output_frag_depth_ =
        b.createVariable(spv::NoPrecision, spv::StorageClassOutput, type_float_, "gl_FragDepth");
    b.addDecoration(output_frag_depth_, spv::DecorationBuiltIn, spv::BuiltInFragDepth);
    AddInterfaceVariable(output_frag_depth_);
  }
}

void SpirvShaderTranslator::StartPixelShaderMain() {
  SpirvBuilder& b = *builder_;
  const Shader& shader = current_shader();
  if (shader.kills_pixels()) {
    if (features_.kill_demotes_to_helper) {
      b.addExtension("SPV_EXT_demote_to_helper_invocation");
      b.addCapability(spv::CapabilityDemoteToHelperInvocationEXT);
    } else {
      var_kill_pixel_ = b.createVariable(spv::NoPrecision, spv::StorageClassFunction, type_bool_,
                                         "xe_var_kill_pixel", b.makeBoolConstant(false));
    }
  }
  if (empty_pixel_shader_mode_) return;
  uint32_t param_gen = ParamGenSlot();
  uint32_t passed = pixel_modification().passed_interpolators();
  for (uint32_t r = 0; r < register_count(); ++r) {
    if (r == param_gen) continue;
    Id value = const_float_0_[3];
    if (r < 16 && (passed & (1u << r)))
      value = b.createLoad(input_interpolators_[r], spv::NoPrecision);
    b.createStore(value, b.EmitAccessChain(spv::StorageClassFunction, var_registers_,
                                           {ConstInt(int32_t(r))}));
  }
}

void SpirvShaderTranslator::CompletePixelShaderMain() {
  SpirvBuilder& b = *builder_;
  if (var_kill_pixel_) {
    SpirvBuilder::IfElseBlock kill(b.createLoad(var_kill_pixel_, spv::NoPrecision),
                                   spv::SelectionControlMaskNone, b);
    b.createNoResultOp(spv::OpKill);
    kill.Finish(false);
  }
}

}  // namespace duv::graphics
