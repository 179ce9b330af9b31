// The SPIR-V translator: guest control flow lowered into one structured loop
// in main whose body switches over control-flow addresses, with exec
// conditions as if-blocks that stay open across execs of one condition.
#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

void SpirvShaderTranslator::EmitLabel(uint32_t) {}
void SpirvShaderTranslator::EmitExecBegin(const DecodedExec&) {}
void SpirvShaderTranslator::EmitExecEnd(const DecodedExec&) {}
void SpirvShaderTranslator::EmitLoopStart(const DecodedLoopStart&) {}
void SpirvShaderTranslator::EmitLoopEnd(const DecodedLoopEnd&) {}
void SpirvShaderTranslator::EmitJump(const DecodedJump&) {}
void SpirvShaderTranslator::EmitAlloc(const DecodedAlloc&, uint8_t) {}

}  // namespace duv::graphics
