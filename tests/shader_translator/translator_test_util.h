// Helpers of the translator tests: analysing and translating microcode, and
// validating modules with the SPIR-V validator.
#pragma once

#include <spirv-tools/libspirv.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "duv/graphics/shader.h"
#include "duv/graphics/spirv_shader_translator.h"
#include "duv/string_buffer.h"

namespace duv::graphics::test {

// Turns guest microcode into SPIR-V words and checks or prints them. AnalyzedShader makes a shader
// and runs the analysis that translation relies on, and Translate then runs the translator on one
// modification and copies the outcome into a TranslationResult. ValidateSpirv and Disassemble work
// on those words alone, with no shader or translator needed.
struct TranslationResult {
  bool valid = false;
  std::vector<TranslationError> errors;
  std::vector<uint32_t> words;
};

inline std::unique_ptr<SpirvShader> AnalyzedShader(ShaderType type,
                                                   const std::vector<uint32_t>& words) {
  auto shader = std::make_unique<SpirvShader>(type, 0x1234, words.data(), words.size(), false);
  duv::string::StringBuffer text;
  shader->AnalyzeUcode(text, {});
  return shader;
}

inline TranslationResult Translate(SpirvShaderTranslator& translator, Shader& shader,
                                   uint64_t modification) {
  Shader::Translation& translation = shader.TranslationFor(modification);
  TranslationResult result;
  result.valid = translator.TranslateAnalyzedShader(translation);
  result.errors = translation.errors;
  // The translator's binary is counted in bytes and the result in 32-bit words, hence the division
  // and the multiplication by 4 below.
  result.words.resize(translation.translated_binary.size() / 4);
  if (!result.words.empty()) {
    std::memcpy(result.words.data(), translation.translated_binary.data(), result.words.size() * 4);
  }
  return result;
}

// Shader and translator are locals that end with the call. Use the overload above when the shader
// must be inspected afterwards or translated again.
inline TranslationResult Translate(ShaderType type, const std::vector<uint32_t>& words,
                                   uint64_t modification,
                                   const SpirvShaderTranslator::Features& features) {
  auto shader = AnalyzedShader(type, words);
  SpirvShaderTranslator translator(features);
  return Translate(translator, *shader, modification);
}

// The validator's messages; empty when the module is valid.  The system
// constants are a tightly packed block, which needs scalar block layout.
inline std::string ValidateSpirv(const std::vector<uint32_t>& words, uint32_t spirv_version_word) {
  // SPIR-V 1.4 (0x00010400) falls in the middle case, and the Vulkan 1.1 environment accepts
  // modules only up to 1.3.
  spv_target_env env = spirv_version_word >= 0x00010500   ? SPV_ENV_VULKAN_1_2
                       : spirv_version_word >= 0x00010300 ? SPV_ENV_VULKAN_1_1
                                                          : SPV_ENV_VULKAN_1_0;
  spvtools::SpirvTools tools(env);
  std::string messages;
  tools.SetMessageConsumer(
      [&](spv_message_level_t, const char*, const spv_position_t& position, const char* message) {
        messages += "word " + std::to_string(position.index) + ": " + message + "\n";
      });
  spvtools::ValidatorOptions options;
  options.SetScalarBlockLayout(true);
  // A failure that reported nothing still gives a non-empty string, so callers can compare with ""
  // alone.
  if (!tools.Validate(words.data(), words.size(), options) && messages.empty()) {
    messages = "invalid";
  }
  return messages;
}

// Friendly names print ids by their debug names instead of bare numbers.
inline std::string Disassemble(const std::vector<uint32_t>& words) {
  spvtools::SpirvTools tools(SPV_ENV_UNIVERSAL_1_5);
  std::string text;
  tools.Disassemble(words, &text,
                    SPV_BINARY_TO_TEXT_OPTION_INDENT | SPV_BINARY_TO_TEXT_OPTION_NO_HEADER |
                        SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES);
  return text;
}

}  // namespace duv::graphics::test
