// The SPIR-V translator: the scalar half of ALU instructions, with the
// address-register loads, the predicate operations and the scalar kills.
#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {}  // namespace duv::graphics
