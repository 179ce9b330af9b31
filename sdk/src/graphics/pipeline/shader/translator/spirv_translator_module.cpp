// The SPIR-V translator: the frame every translated module shares (types,
// constant blocks, guest memory, translator variables), the set-up and finish
// of a translation and the guest-memory access helpers.
#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

void SpirvShaderTranslator::BeginTranslation() {}

std::vector<uint8_t> SpirvShaderTranslator::FinishTranslation() {
  return {};
}

void SpirvShaderTranslator::AfterTranslation() {}

std::vector<uint32_t> SpirvShaderTranslator::EmptyPixelShader(uint32_t) {
  return {};
}

}  // namespace duv::graphics
