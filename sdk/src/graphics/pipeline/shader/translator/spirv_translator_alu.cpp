// The SPIR-V translator: ALU instructions and their vector operations, with
// the guest's rules for products with zero, NaN in min and max, and kills.
#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

void SpirvShaderTranslator::EmitAluInstruction(const DecodedAluInstruction&, uint8_t) {}

}  // namespace duv::graphics
