// The SPIR-V translator: operand loading, result storing, per-instruction
// predication and the piecewise-linear gamma conversions.
#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {}  // namespace duv::graphics
