#include "draw/spirv_rewrite.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace cindral {
namespace {

constexpr uint32_t kOpSourceContinued = 2, kOpSource = 3, kOpSourceExtension = 4, kOpName = 5,
                   kOpString = 7, kOpExtension = 10, kOpExtInstImport = 11, kOpMemoryModel = 14,
                   kOpEntryPoint = 15, kOpExecutionMode = 16, kOpCapability = 17, kOpTypeImage = 25,
                   kOpTypeSampler = 26, kOpTypePointer = 32, kOpVariable = 59, kOpDecorate = 71,
                   kOpExecutionModeId = 331;
constexpr uint32_t kDecorationBinding = 33, kDecorationDescriptorSet = 34;
constexpr uint32_t kStoragePushConstant = 9;
constexpr size_t kHeaderWords = 5;

bool InPreamble(uint32_t op) {
  return op == kOpCapability || op == kOpExtension || op == kOpExtInstImport ||
         op == kOpMemoryModel || op == kOpEntryPoint || op == kOpExecutionMode ||
         op == kOpExecutionModeId;
}

// Source-level debug instructions: they come before every OpName.
bool IsSourceDebug(uint32_t op) {
  return op == kOpSourceContinued || op == kOpSource || op == kOpSourceExtension || op == kOpString;
}

void PutString(std::vector<uint32_t>& out, std::string_view text) {
  const size_t words = text.size() / 4 + 1;
  const size_t at = out.size();
  out.resize(at + words, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    out[at + i / 4] |= uint32_t(static_cast<uint8_t>(text[i])) << (8 * (i % 4));
  }
}

void PutName(std::vector<uint32_t>& out, uint32_t id, std::string_view name) {
  const size_t at = out.size();
  out.push_back(0);
  out.push_back(id);
  PutString(out, name);
  out[at] = uint32_t(out.size() - at) << 16 | kOpName;
}

struct Variable {
  uint32_t type = 0, id = 0, storage = 0;
};

struct Gathered {
  bool malformed = false;
  bool has_source = false;
  size_t preamble_end = 0;  // first instruction after the preamble
  size_t names_at = 0;      // after the source-level debug instructions that follow it
  size_t first_name = 0;    // word index of the first OpName, 0 when none
  std::unordered_map<uint32_t, uint32_t> set_of, binding_of;
  std::unordered_map<uint32_t, uint32_t> pointee_of;  // pointer type -> pointee
  std::unordered_set<uint32_t> images, samplers;
  std::unordered_map<uint32_t, size_t> name_at;  // id -> word index of its OpName
  std::vector<Variable> variables;
};

Gathered Gather(const uint32_t* words, size_t count) {
  Gathered g;
  g.preamble_end = g.names_at = count;
  bool preamble = true, source_debug = false;
  size_t at = kHeaderWords;
  while (at < count) {
    const uint32_t n = words[at] >> 16, op = words[at] & 0xFFFF;
    if (n == 0 || n > count - at) {
      g.malformed = true;
      break;
    }
    const uint32_t* w = words + at;
    if (preamble && !InPreamble(op)) {
      preamble = false;
      source_debug = true;
      g.preamble_end = g.names_at = at;
    }
    if (source_debug) {
      if (IsSourceDebug(op)) {
        g.names_at = at + n;
      } else {
        source_debug = false;
      }
    }
    switch (op) {
      case kOpSource:
        g.has_source = true;
        break;
      case kOpName:
        if (n >= 2) {
          if (!g.first_name) g.first_name = at;
          g.name_at.emplace(w[1], at);
        }
        break;
      case kOpDecorate:
        if (n >= 4 && w[2] == kDecorationDescriptorSet) g.set_of[w[1]] = w[3];
        if (n >= 4 && w[2] == kDecorationBinding) g.binding_of[w[1]] = w[3];
        break;
      case kOpTypePointer:
        if (n >= 4) g.pointee_of[w[1]] = w[3];
        break;
      case kOpTypeImage:
        if (n > 1) g.images.insert(w[1]);
        break;
      case kOpTypeSampler:
        if (n > 1) g.samplers.insert(w[1]);
        break;
      case kOpVariable:
        if (n >= 4) g.variables.push_back({w[1], w[2], w[3]});
        break;
      default:
        break;
    }
    at += n;
  }
  return g;
}

}  // namespace

std::vector<uint32_t> NameSpirvBindings(const uint32_t* words, size_t count,
                                        const std::vector<SpirvBindingName>& names) {
  std::vector<uint32_t> module(words, words + count);
  if (count <= 4) return module;
  const Gathered g = Gather(words, count);

  std::vector<uint32_t> source;
  if (!g.has_source) source = {3u << 16 | kOpSource, 0, 0};
  std::vector<uint32_t> added;
  for (const SpirvBindingName& entry : names) {
    for (const Variable& v : g.variables) {
      bool match;
      if (entry.kind == 1) {
        match = v.storage == kStoragePushConstant;
      } else {
        const auto set = g.set_of.find(v.id);
        const auto binding = g.binding_of.find(v.id);
        match = set != g.set_of.end() && binding != g.binding_of.end() &&
                set->second == entry.set && binding->second == entry.binding;
      }
      if (!match) continue;
      PutName(added, v.id, entry.name);
      if (const auto pointee = g.pointee_of.find(v.type); pointee != g.pointee_of.end()) {
        PutName(added, pointee->second, entry.name);
      }
    }
  }
  // The new OpSource opens the debug section; the names follow the source
  // instructions already there, where the module's layout wants them.
  module.insert(module.begin() + static_cast<std::ptrdiff_t>(g.names_at), added.begin(),
                added.end());
  module.insert(module.begin() + static_cast<std::ptrdiff_t>(g.preamble_end), source.begin(),
                source.end());
  return module;
}

bool RenameSpirvBindings(std::vector<uint32_t>& module, uint32_t set, std::string_view prefix,
                         uint32_t max_textures, uint32_t max_samplers) {
  if (module.size() < kHeaderWords) return false;
  const Gathered g = Gather(module.data(), module.size());
  if (g.malformed) return false;

  struct Resource {
    uint32_t id, binding;
    bool image;
  };
  std::vector<Resource> resources;
  uint32_t textures = 0, samplers = 0;
  for (const Variable& v : g.variables) {
    const auto s = g.set_of.find(v.id);
    const auto b = g.binding_of.find(v.id);
    const auto pointee = g.pointee_of.find(v.type);
    if (s == g.set_of.end() || s->second != set || b == g.binding_of.end() ||
        pointee == g.pointee_of.end()) {
      continue;
    }
    const bool image = g.images.count(pointee->second) != 0;
    if (!image && !g.samplers.count(pointee->second)) return false;
    resources.push_back({v.id, b->second, image});
    ++(image ? textures : samplers);
  }
  if (textures > max_textures || samplers > max_samplers) return false;
  for (const Resource& r : resources) {
    if (r.image ? r.binding >= textures
                : r.binding < textures || r.binding - textures >= samplers) {
      return false;
    }
  }
  if (!g.first_name) return false;

  std::unordered_map<uint32_t, std::string> new_names;
  for (const Resource& r : resources) {
    new_names[r.id] = std::string(prefix) + (r.image ? "t" : "s") +
                      std::to_string(r.image ? r.binding : r.binding - textures);
  }
  std::vector<uint32_t> out(module.begin(), module.begin() + kHeaderWords);
  out.reserve(module.size() + resources.size() * 4);
  size_t at = kHeaderWords;
  while (at < module.size()) {
    const uint32_t n = module[at] >> 16, op = module[at] & 0xFFFF;
    if (at == g.first_name) {
      for (const Resource& r : resources) {
        if (!g.name_at.count(r.id)) PutName(out, r.id, new_names[r.id]);
      }
    }
    if (op == kOpName && n >= 2) {
      if (const auto name = new_names.find(module[at + 1]); name != new_names.end()) {
        PutName(out, name->first, name->second);
        at += n;
        continue;
      }
    }
    out.insert(out.end(), module.begin() + static_cast<std::ptrdiff_t>(at),
               module.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  module = std::move(out);
  return true;
}

}  // namespace cindral
