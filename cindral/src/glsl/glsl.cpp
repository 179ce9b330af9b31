#include "glsl/glsl.h"

#include <mutex>
#include <string>

#include <glslang/Include/glslang_c_interface.h>
#include <glslang/Public/resource_limits_c.h>

#include "device/log.h"

namespace cindral {
namespace {

void InitializeGlslangOnce() {
  // glslang's process state is set up once and never torn down: other
  // threads may still compile while the process exits.
  static std::once_flag once;
  std::call_once(once, [] { glslang_initialize_process(); });
}

struct ShaderDeleter {
  void operator()(glslang_shader_t* s) const { glslang_shader_delete(s); }
};
struct ProgramDeleter {
  void operator()(glslang_program_t* p) const { glslang_program_delete(p); }
};

}  // namespace

// glslang's C interface: its C++ classes are built without RTTI, which the
// sanitizers' vptr checks of a C++ caller cannot link against.
std::vector<uint32_t> CompileGlsl(int stage, std::string_view source, std::string_view name) {
  InitializeGlslangOnce();
  const glslang_stage_t language = stage == 0   ? GLSLANG_STAGE_VERTEX
                                   : stage == 2 ? GLSLANG_STAGE_COMPUTE
                                                : GLSLANG_STAGE_FRAGMENT;
  const std::string text(source);
  const auto messages =
      static_cast<glslang_messages_t>(GLSLANG_MSG_SPV_RULES_BIT | GLSLANG_MSG_VULKAN_RULES_BIT);
  glslang_input_t input{};
  input.language = GLSLANG_SOURCE_GLSL;
  input.stage = language;
  input.client = GLSLANG_CLIENT_VULKAN;
  input.client_version = GLSLANG_TARGET_VULKAN_1_1;
  input.target_language = GLSLANG_TARGET_SPV;
  input.target_language_version = GLSLANG_TARGET_SPV_1_3;
  input.code = text.c_str();
  input.default_version = 450;
  input.default_profile = GLSLANG_NO_PROFILE;
  input.force_default_version_and_profile = false;
  input.forward_compatible = false;
  input.messages = messages;
  input.resource = glslang_default_resource();
  // No include callbacks: every #include fails, so sources are always the
  // complete texts their callers assembled.
  std::unique_ptr<glslang_shader_t, ShaderDeleter> shader(glslang_shader_create(&input));
  if (!shader || !glslang_shader_preprocess(shader.get(), &input) ||
      !glslang_shader_parse(shader.get(), &input)) {
    CoreLog().error("[cindral] GLSL {}: {}", name,
                    shader ? glslang_shader_get_info_log(shader.get()) : "");
    return {};
  }
  std::unique_ptr<glslang_program_t, ProgramDeleter> program(glslang_program_create());
  glslang_program_add_shader(program.get(), shader.get());
  if (!glslang_program_link(program.get(), messages)) {
    CoreLog().error("[cindral] GLSL {} (link): {}", name,
                    glslang_program_get_info_log(program.get()));
    return {};
  }
  glslang_spv_options_t options{};  // the generator's defaults: no optimiser, no debug info
  glslang_program_SPIRV_generate_with_options(program.get(), language, &options);
  std::vector<uint32_t> spirv(glslang_program_SPIRV_get_size(program.get()));
  glslang_program_SPIRV_get(program.get(), spirv.data());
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
