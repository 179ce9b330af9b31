#include "glsl/glsl.h"

#include <mutex>
#include <string>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include "device/log.h"

namespace cindral {
namespace {

void InitializeGlslangOnce() {
  // glslang's process state is set up once and never torn down: other
  // threads may still compile while the process exits.
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
}

}  // namespace

std::vector<uint32_t> CompileGlsl(int stage, std::string_view source, std::string_view name) {
  InitializeGlslangOnce();
  const EShLanguage language = stage == 0   ? EShLangVertex
                               : stage == 2 ? EShLangCompute
                                            : EShLangFragment;
  const std::string text(source);
  const char* strings[] = {text.c_str()};
  glslang::TShader shader(language);
  shader.setStrings(strings, 1);
  shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
  const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
  glslang::TShader::ForbidIncluder includer;
  if (!shader.parse(GetDefaultResources(), 450, ENoProfile, false, false, messages, includer)) {
    CoreLog().error("[cindral] GLSL {}: {}", name, shader.getInfoLog());
    return {};
  }
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(messages)) {
    CoreLog().error("[cindral] GLSL {} (link): {}", name, program.getInfoLog());
    return {};
  }
  std::vector<uint32_t> spirv;
  glslang::GlslangToSpv(*program.getIntermediate(language), spirv);
  return spirv;
}

std::unique_ptr<gfx::Shader> CreateSpirvShader(gfx::Device& device, gfx::ShaderStage type,
                                               std::span<const uint32_t> spirv,
                                               std::string_view name) {
  if (spirv.empty()) return nullptr;
  gfx::ShaderDesc desc;
  desc.name = std::string(name);
  desc.stage = type;
  desc.spirv = spirv;
  desc.entry_point = "main";
  return device.CreateShader(desc);
}

std::unique_ptr<gfx::Shader> CreateGlslShader(gfx::Device& device, gfx::ShaderStage type,
                                              std::string_view glsl, std::string_view name,
                                              bool combined_textures) {
  // Both texture forms reach gfx as the shader declares them; the flag only
  // matters to how a pass names its variables.
  (void)combined_textures;
  const int stage = type == gfx::SHADER_TYPE_VERTEX ? 0 : type == gfx::SHADER_TYPE_COMPUTE ? 2 : 1;
  const std::vector<uint32_t> spirv = CompileGlsl(stage, glsl, name);
  return CreateSpirvShader(device, type, spirv, name);
}

}  // namespace cindral
