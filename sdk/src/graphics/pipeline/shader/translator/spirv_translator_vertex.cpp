// The SPIR-V translator: the vertex side (interface variables, the index
// prologue, the epilogue with clip-space position, clip and cull distances,
// point sprites, and rectangle-list completion).
#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

void SpirvShaderTranslator::DeclareVertexInterface() {}
void SpirvShaderTranslator::EmitVertexPrologue() {}
void SpirvShaderTranslator::EmitVertexEpilogue() {}
void SpirvShaderTranslator::CompleteRectangle() {}

}  // namespace duv::graphics
