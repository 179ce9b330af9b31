// Names and hashes of the pipeline cache: the resource signature's slot
// names, the translator's texture and sampler variable names, and the hash
// of a pipeline description, the cache's key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "draw/pipeline_key.h"

namespace cindral {

// XXH3-64 (seed 0) of the 96 bytes; equality is the bytes compared.
struct PipelineDescHash {
  size_t operator()(const PipelineDesc& desc) const;
};

// The signature's slot: "xe_vs_" or "xe_ps_", "t" or "s", the slot number.
std::string ResourceName(uint32_t stage, bool texture, uint32_t slot);

// The translator's texture variable of a texture binding word (fetch constant
// bits 0-4, dimension bits 5-6, signed bit 7): "xe_texture5_2d_u".
std::string TextureVariableName(uint32_t binding);

// The translator's sampler variable of a sampler binding word (fetch constant
// bits 0-4, magnification bits 5-6, minification 7-8, mip 9-10, anisotropy
// 11-13): "xe_sampler3_lpl_a4".
std::string SamplerVariableName(uint32_t binding);

// Whether a shader resource keeps the translator's name, so that the shader
// does not fit the shared resource signature.
bool KeepsTranslatorName(std::string_view resource_name);

// "Cindral draw pipeline 1", "Cindral motion pipeline 2": by the count of
// descriptions in the cache, the new one included.
std::string PipelineName(bool motion, size_t count);

}  // namespace cindral
