// The SPIR-V translator: memory export, the guest's writes of eM registers
// to the stream that eA describes.
#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

void SpirvShaderTranslator::ExportToMemory(uint8_t) {}

}  // namespace duv::graphics
