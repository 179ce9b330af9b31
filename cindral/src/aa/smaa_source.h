// The renderer's SMAA 1x library in GLSL: luma edge detection, the
// blending-weight calculation (edge searches along rows and columns and the
// area lookup) and neighbourhood blending. The includer defines SMAA_GLSL_4,
// a preset, SMAA_RT_METRICS and, to leave out one stage's functions,
// SMAA_INCLUDE_VS or SMAA_INCLUDE_PS as 0.
#pragma once

namespace cindral {

const char* SmaaLibrary();

}  // namespace cindral
