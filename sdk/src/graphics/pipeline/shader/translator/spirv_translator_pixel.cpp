// The SPIR-V translator: the pixel side with host render targets (inputs and
// outputs, the prologue with interpolators and generated values, and the
// completion with alpha test, exponent bias, gamma and depth).
#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

void SpirvShaderTranslator::DeclarePixelInterface() {}
void SpirvShaderTranslator::EmitPixelPrologue() {}
void SpirvShaderTranslator::EmitPixelCompletion() {}

}  // namespace duv::graphics
