// Arbitrary text through the one bounded TOML entry every reader uses: it
// must never crash or run out of stack, and what it accepts nests no deeper
// than its limit.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/toml_file.h"

namespace {

// The depth of the deepest node below `node` (itself counted).
size_t Depth(const toml::node& node) {
  size_t deepest = 0;
  if (const toml::table* table = node.as_table()) {
    for (const auto& [key, child] : *table)
      deepest = std::max(deepest, Depth(child));
  } else if (const toml::array* array = node.as_array()) {
    for (const toml::node& child : *array)
      deepest = std::max(deepest, Depth(child));
  }
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const platform::TomlDocument doc = platform::ParseToml(text, "fuzz.toml");
  if (doc.state == platform::TomlDocument::kRead) {
    // The root itself is one level more than its keys.
    if (Depth(doc.table) > platform::kTomlMaxDepth + 1) __builtin_trap();
  } else if (doc.message.rfind("fuzz.toml:", 0) != 0) {
    __builtin_trap();  // every refusal names the source and the line
  }
  // Refusal by the nesting check happens exactly at the limit.
  const size_t line = platform::FindTooDeepNesting(text);
  if (line != 0 && doc.state == platform::TomlDocument::kRead) __builtin_trap();
  return 0;
}
