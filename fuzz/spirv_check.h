// The shader translator fuzz targets' check of what the translator emits: a
// module marked valid must pass the SPIR-V validator for the Vulkan version
// it was made for.  The validator is deterministic and costs several times
// the translation, and most inputs a campaign tries translate to a module
// seen before, so each distinct module is validated once per process; the
// first input that makes a module is the one that fails on it.
#pragma once

#include <spirv-tools/libspirv.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace fuzzing {

inline spv_target_env VulkanEnvironment(uint32_t spirv_version_word) {
  return spirv_version_word >= 0x00010500   ? SPV_ENV_VULKAN_1_2
         : spirv_version_word >= 0x00010400 ? SPV_ENV_VULKAN_1_1_SPIRV_1_4
         : spirv_version_word >= 0x00010300 ? SPV_ENV_VULKAN_1_1
                                            : SPV_ENV_VULKAN_1_0;
}

// Aborts, with the validator's messages, the microcode's disassembly and
// the module's, when `module` fails validation.
inline void CheckValidSpirv(const std::vector<uint32_t>& module, uint32_t spirv_version_word,
                            const char* what, const std::string& microcode_disassembly) {
  static const bool skipped = std::getenv("CORVANE_FUZZ_SKIP_VALIDATION") != nullptr;
  if (skipped) return;
  static std::unordered_set<uint64_t> validated;
  const std::string_view bytes(reinterpret_cast<const char*>(module.data()),
                               module.size() * sizeof(uint32_t));
  // The version is part of the key: the same words are checked against
  // each environment they are made for.
  const uint64_t key =
      std::hash<std::string_view>{}(bytes) ^ (uint64_t{spirv_version_word} * 0x9E3779B97F4A7C15);
  if (!validated.insert(key).second) return;

  spvtools::SpirvTools tools(VulkanEnvironment(spirv_version_word));
  std::string messages;
  tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&,
                               const char* message) { messages += std::string(message) + "\n"; });
  spvtools::ValidatorOptions options;
  options.SetScalarBlockLayout(true);
  if (tools.Validate(module.data(), module.size(), options)) return;
  std::string text;
  tools.Disassemble(module, &text,
                    SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES | SPV_BINARY_TO_TEXT_OPTION_NO_HEADER);
  std::fprintf(stderr, "%s fails validation:\n%s\n%s\n%s", what, messages.c_str(),
               microcode_disassembly.c_str(), text.c_str());
  std::abort();
}

}  // namespace fuzzing
