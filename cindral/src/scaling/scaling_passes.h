// The GLSL of the scaling passes: a portability header, the pass
// libraries (CAS, FSR 1's EASU and RCAS, the image scaler) and the entry
// points around them.
#pragma once

#include <string>

#include "scaling/scaling.h"

namespace cindral {

// The whole text of a pixel pass's shader; empty for the compute passes.
std::string ScalingPixelSource(ScalingPass pass);
// The whole text of an image-scaler compute pass (empty for the others),
// with `thread_group_size` threads per group.
std::string NisComputeSource(ScalingPass pass, uint32_t thread_group_size);
// The full-screen triangle from the vertex index alone.
const char* ScalingVertexSource();

}  // namespace cindral
