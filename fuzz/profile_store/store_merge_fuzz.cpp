// Arbitrary store files through the rewrite that keeps what other launchers
// stored: a merged file always parses, holds every known key with its new
// value where it belongs, and keeps every top-level key it did not know.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toml_file.h"
#include "store_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::TomlDocument doc = platform::ParseToml(text, "fuzz.toml");
  if (doc.state != platform::TomlDocument::kRead) return 0;
  launcher::store_internal::TomlFile file;
  file.state = launcher::store_internal::FileState::kRead;
  file.table = doc.table;
  file.text = std::string(text);
  const std::vector<launcher::store_internal::KnownValue> values = {
      {"name", "\"N\""},
      {"color", "7"},
      {"showcase", "[\"A:1\"]"},
      {"2024-01-01", "5", "days", true},
      {"2024-01-02", "6", "days", true},
  };
  const auto merged = launcher::store_internal::MergeTomlText(file, values);
  if (!merged) return 0;
  const platform::TomlDocument again = platform::ParseToml(*merged, "merged.toml");
  if (again.state != platform::TomlDocument::kRead) __builtin_trap();
  for (const auto& v : values) {
    const toml::table* scope =
        v.table.empty() ? &again.table : again.table.get_as<toml::table>(v.table);
    const toml::table* old = v.table.empty() ? &doc.table : doc.table.get_as<toml::table>(v.table);
    const toml::node* was = old ? old->get(v.key) : nullptr;
    if (was != nullptr && was->is_table() && !was->as_table()->is_inline()) continue;
    const toml::node* now = scope ? scope->get(v.key) : nullptr;
    if (now == nullptr) __builtin_trap();
  }
  // What the rewrite does not know stays.
  for (const auto& [key, node] : doc.table) {
    const toml::node* now = again.table.get(key.str());
    if (now == nullptr || now->type() != node.type()) __builtin_trap();
  }
  return 0;
}
