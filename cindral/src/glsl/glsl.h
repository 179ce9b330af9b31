// GLSL compilation of the renderer's own passes to SPIR-V.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "gfx/device.h"

namespace cindral {

// Compiles one GLSL text for Vulkan: stage 0 vertex, 2 compute, anything
// else pixel. `name` is used in the error lines only. Empty on any failure.
// Safe on any thread.
std::vector<uint32_t> CompileGlsl(int stage, std::string_view source, std::string_view name);

// Compiles `glsl` and makes a device shader of it; null on failure.
// `combined_textures` tells how the shader declares textures (combined
// samplers or separate ones with the "_sampler" suffix); gfx binds each as
// its pipeline variable says.
std::unique_ptr<gfx::Shader> CreateGlslShader(gfx::Device& device, gfx::ShaderStage type,
                                              std::string_view glsl, std::string_view name,
                                              bool combined_textures);
// The same from words already compiled.
std::unique_ptr<gfx::Shader> CreateSpirvShader(gfx::Device& device, gfx::ShaderStage type,
                                               std::span<const uint32_t> spirv,
                                               std::string_view name);

}  // namespace cindral
