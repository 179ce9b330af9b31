/*
 * Builds the names by which the pipeline cache and the shader translator refer to textures,
 * samplers and pipelines, and hashes pipeline descriptions. The names are unpacked from the bit
 * fields of binding words and depend on nothing else.
 */
#include "draw/pipeline_names.h"

#include <xxhash.h>

namespace cindral {

size_t PipelineDescHash::operator()(const PipelineDesc& desc) const {
  // Covers every byte of the struct, as its comparison does, so the gaps must be zero for equal
  // descriptions to hash alike.
  return static_cast<size_t>(XXH3_64bits(&desc, sizeof(desc)));
}

std::string ResourceName(uint32_t stage, bool texture, uint32_t slot) {
  std::string name = stage == 0 ? "xe_vs_" : "xe_ps_";
  name += texture ? 't' : 's';
  name += std::to_string(slot);
  return name;
}

std::string TextureVariableName(uint32_t binding) {
  // Word 0xC5 has fetch constant 5, dimension 2 and the signed bit, giving "xe_texture5_3d_s".
  // Dimensions 0 and 1 both become "2d".
  const uint32_t dimension = binding >> 5 & 3;
  std::string name = "xe_texture" + std::to_string(binding & 31) + "_";
  name += dimension == 3 ? "cube" : dimension == 2 ? "3d" : "2d";
  name += binding >> 7 & 1 ? "_s" : "_u";
  return name;
}

std::string SamplerVariableName(uint32_t binding) {
  static constexpr char kFilter[4] = {'p', 'l', 'b', 'f'};
  std::string name = "xe_sampler" + std::to_string(binding & 31) + "_";
  name += kFilter[binding >> 5 & 3];
  name += kFilter[binding >> 7 & 3];
  name += kFilter[binding >> 9 & 3];
  // From 1 to 6 the field is a power of two plus one: 3 gives 1 << 2, "_a4". 0 gives "_a0", and 7
  // adds nothing.
  const uint32_t anisotropy = binding >> 11 & 7;
  if (anisotropy == 0) {
    name += "_a0";
  } else if (anisotropy != 7) {
    name += "_a" + std::to_string(1u << (anisotropy - 1));
  }
  return name;
}

bool KeepsTranslatorName(std::string_view resource_name) {
  return resource_name.starts_with("xe_texture") || resource_name.starts_with("xe_sampler");
}

std::string PipelineName(bool motion, size_t count) {
  return (motion ? "Cindral motion pipeline " : "Cindral draw pipeline ") + std::to_string(count);
}

}  // namespace cindral
