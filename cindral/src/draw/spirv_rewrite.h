// Word-level rewrites of SPIR-V modules after translation or compilation:
// naming bindings so that pipelines find them by name, and renaming a
// translated shader's textures and samplers to the slots of the shared
// resource signature, and deriving a vertex shader's motion variant. No
// SPIR-V library: one pass to gather, one to write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cindral {

struct SpirvBindingName {
  uint32_t set = 0;
  uint32_t binding = 0;
  uint32_t kind = 0;  // 1: the push-constant block; else a descriptor
  std::string name;
};

// A copy of the module with an OpName for every variable an entry matches
// (and for the variable's pointee type); an OpSource is added when the module
// has none. Never refuses.
std::vector<uint32_t> NameSpirvBindings(const uint32_t* words, size_t count,
                                        const std::vector<SpirvBindingName>& names);

// Renames the images and samplers of descriptor set `set` to prefix + "t" +
// binding and prefix + "s" + (binding - textures). False, with the module
// unchanged, when it is malformed, has another kind of resource in the set,
// more than the maximum textures or samplers, textures not at bindings 0 to
// T-1 and samplers after them, or no OpName at all.
bool RenameSpirvBindings(std::vector<uint32_t>& module, uint32_t set, std::string_view prefix,
                         uint32_t max_textures, uint32_t max_samplers);

// The motion variant of a translated vertex shader (SPIR-V 1.4 or later):
// its entry point runs the shader twice, first with every float constant
// read from a second block, "XeFloatConstantsPrevious" (the same set, the
// binding after the set's highest), then with the current ones, and writes
// the two clip positions to the outputs at `previous_location` and
// `current_location`. Empty when the shader cannot have one: an older
// version, no float-constant block or per-vertex position, an output already
// at one of the locations, a float-constant pointer used other than by an
// access chain and loads through it, or a malformed module.
std::vector<uint32_t> AddMotionOutputs(const uint32_t* words, size_t count,
                                       uint32_t previous_location, uint32_t current_location);

}  // namespace cindral
