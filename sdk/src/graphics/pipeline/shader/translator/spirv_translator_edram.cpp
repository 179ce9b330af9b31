// The SPIR-V translator: the interlocked render-target path, where pixel
// shaders address the guest's render-target memory themselves (addressing,
// depth and stencil, pixel formats, blending, completion).
#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {}  // namespace duv::graphics
