// The SPIR-V translator: vertex fetch, texture fetch and the texture and
// sampler bindings of a translation.
#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

void SpirvShaderTranslator::EmitVertexFetch(const DecodedVertexFetch&) {}
void SpirvShaderTranslator::EmitTextureFetch(const DecodedTextureFetch&) {}

}  // namespace duv::graphics
