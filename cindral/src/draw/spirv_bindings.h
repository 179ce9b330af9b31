// The translated shaders' resources in gfx's one descriptor set. The
// translator spreads a module's resources over sets (guest memory, the
// constant blocks, the textures and samplers); gfx binds a pipeline's
// resources in set 0 (pushed, or a set of their own where they do not fit one
// push), so each (set, binding) moves to a fixed binding of set 0 that both
// stages of a pipeline agree on. Each stage has room for 64 textures and
// samplers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/pipeline.h"

namespace cindral {

// Bindings in set 0. The buffers are shared by the stages (the float
// constants have one per stage, and a motion vertex shader a second one of
// last frame's); textures and samplers follow in the translator's order,
// from a base of each stage. The vertex float constants stay off binding 3:
// lavapipe's command thread crashes on a vertex shader's uniform block there
// while guest memory is bound as an array of storage buffers.
namespace flat {
inline constexpr uint32_t kSharedMemory = 0, kEdram = 1, kSystemConstants = 2, kMotionConstants = 3,
                          kFloatConstantsPixel = 4, kBoolLoopConstants = 5, kFetchConstants = 6,
                          kFloatConstantsVertex = 7, kFloatConstantsPrevious = 8,
                          kVertexResources = 9, kPixelResources = 73, kEnd = 137;
}  // namespace flat

// The game pipelines' shared signature names each stage's textures and
// samplers by their place: a shader renamed for it has its textures at the
// stage's base and its samplers after the signature's texture slots, so that
// every pipeline of the signature agrees on each slot's binding.
namespace signature_slots {
inline constexpr uint32_t kTextures[2] = {8, 32}, kSamplers[2] = {8, 16};
}  // namespace signature_slots

// The first binding of a stage's textures and samplers.
inline constexpr uint32_t StageResourceBase(uint32_t stage) {
  return stage ? flat::kPixelResources : flat::kVertexResources;
}

// The name of a motion vertex shader's block of last frame's float constants.
inline constexpr const char* kPreviousFloatConstantsName = "xe_uniform_float_constants_previous";

struct FlatResource {
  uint32_t binding = 0;  // in set 0
  gfx::ResourceKind kind = gfx::ResourceKind::UniformBuffer;
  uint32_t count = 1;           // array elements
  uint32_t resource_index = 0;  // textures and samplers: place in the translator's list
  std::string name;
};

// Rewrites the module's DescriptorSet and Binding decorations in place (stage
// 0 vertex, 1 pixel) and lists what it binds, by binding. With
// `signature_slots` (a module renamed for the shared signature) its samplers
// take the signature's sampler slots. False, with the module unchanged, when
// it is malformed or a resource falls outside the table.
bool FlattenTranslatedBindings(std::vector<uint32_t>& module, uint32_t stage,
                               std::vector<FlatResource>& out, bool signature_slots = false);

}  // namespace cindral
